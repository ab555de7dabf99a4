#include "statistics/equity_export.h"

#include "statistics/statistic_summary.h"
#include "statistics/statistic_view_data.h"
#include "storage/decimal_math.h"

#include <algorithm>
#include <optional>

namespace kavro {

namespace {

// Days from 1970-01-01 to the given civil date (proleptic Gregorian).
qint64 days_from_civil(qint64 y, qint64 m, qint64 d) {
    y -= m <= 2;
    const qint64 era = (y >= 0 ? y : y - 399) / 400;
    const qint64 yoe = y - era * 400;
    const qint64 doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const qint64 doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

// The record's close time as the wall-clock time read as UTC, in ms.
std::optional<qint64> close_ms(const Json& record) {
    const auto it = record.find("close_time");
    if (it == record.end() || !it->is_string())
        return std::nullopt;
    const auto key = trade_time_key(it->get_ref<const std::string&>());
    if (!key)
        return std::nullopt;
    qint64 k = *key / 1000; // yyyyMMddHHmmss
    const qint64 second = k % 100;
    k /= 100;
    const qint64 minute = k % 100;
    k /= 100;
    const qint64 hour = k % 100;
    k /= 100;
    const qint64 day = k % 100;
    k /= 100;
    const qint64 month = k % 100;
    const qint64 year = k / 100;
    return ((days_from_civil(year, month, day) * 24 + hour) * 60 + minute) * 60000 + second * 1000;
}

} // namespace

std::map<QString, std::vector<EquityPoint>> equity_curves(std::span<const Json* const> records) {
    struct Closed {
        qint64 ms;
        double money; // what it adds to the net result
        bool profit;  // to the gross profit, else to the gross loss
        std::string currency;
    };
    struct Sums {
        double profit = 0;
        double loss = 0;
        double net() const { return profit + loss; }
        void add(const Closed& c) { (c.profit ? profit : loss) += c.money; }
    };
    std::vector<Closed> closed;
    closed.reserve(records.size());
    // The net result per currency as the summary sums it: in file order,
    // profits and losses apart.
    std::map<std::string, Sums> in_file_order;
    for (const Json* record : records) {
        if (record == nullptr || !record->is_object())
            continue;
        TradeOutcome outcome;
        try {
            outcome = trade_outcome(*record);
        } catch (const std::exception&) {
            continue; // the summary cannot count it either
        }
        if (outcome.kind == TradeOutcome::Pending)
            continue;
        Closed c{0, outcome.counts_in_money() ? outcome.result : 0.0,
                 outcome.kind == TradeOutcome::Win, result_currency(*record)};
        if (outcome.counts_in_money())
            in_file_order[c.currency].add(c);
        else
            in_file_order[c.currency];
        if (const auto ms = close_ms(*record)) {
            c.ms = *ms;
            closed.push_back(std::move(c));
        }
    }
    std::stable_sort(closed.begin(), closed.end(),
                     [](const Closed& a, const Closed& b) { return a.ms < b.ms; });
    std::map<QString, std::vector<EquityPoint>> curves;
    std::map<std::string, Sums> running;
    for (const Closed& c : closed) {
        Sums& sums = running[c.currency];
        sums.add(c);
        curves[qstr(c.currency)].push_back({c.ms, round_half_even(sums.net(), 2)});
    }
    // Sums in another order may differ in the last bits; the curve ends on
    // the summary's own figure.
    for (auto& [currency, points] : curves)
        points.back().value = round_half_even(in_file_order[sstr(currency)].net(), 2);
    return curves;
}

std::map<QString, std::vector<EquityPoint>> equity_curves(const Json& trades) {
    std::vector<const Json*> records;
    if (trades.is_array()) {
        records.reserve(trades.size());
        for (const Json& record : trades)
            records.push_back(&record);
    }
    return equity_curves(records);
}

std::vector<EquityPoint> decimate(const std::vector<EquityPoint>& points, std::size_t max_points) {
    max_points = std::max<std::size_t>(max_points, 4);
    if (points.size() <= max_points)
        return points;
    std::vector<EquityPoint> out;
    out.reserve(max_points);
    out.push_back(points.front());
    // Two points per slice between the fixed first and last.
    const std::size_t inner = points.size() - 2;
    const std::size_t slices = (max_points - 2) / 2;
    for (std::size_t s = 0; s < slices; ++s) {
        const std::size_t from = 1 + inner * s / slices;
        const std::size_t to = 1 + inner * (s + 1) / slices; // exclusive
        if (from >= to)
            continue;
        std::size_t lo = from;
        std::size_t hi = from;
        for (std::size_t i = from; i < to; ++i) {
            if (points[i].value < points[lo].value)
                lo = i;
            if (points[i].value > points[hi].value)
                hi = i;
        }
        out.push_back(points[std::min(lo, hi)]);
        if (lo != hi)
            out.push_back(points[std::max(lo, hi)]);
    }
    out.push_back(points.back());
    return out;
}

namespace {

QString csv_field(const QString& field) {
    const bool quote = field.contains(QLatin1Char(',')) || field.contains(QLatin1Char('"')) ||
                       field.contains(QLatin1Char('\n')) || field.contains(QLatin1Char('\r')) ||
                       (!field.isEmpty() && (field.front().isSpace() || field.back().isSpace()));
    if (!quote)
        return field;
    QString quoted = field;
    quoted.replace(QLatin1Char('"'), QStringLiteral("\"\""));
    return QLatin1Char('"') + quoted + QLatin1Char('"');
}

void append_line(QString& out, const QStringList& fields) {
    for (int i = 0; i < fields.size(); ++i) {
        if (i > 0)
            out += QLatin1Char(',');
        out += csv_field(fields[i]);
    }
    out += QStringLiteral("\r\n");
}

} // namespace

QByteArray csv_bytes(const QStringList& header, const std::vector<QStringList>& rows) {
    QString out;
    append_line(out, header);
    for (const QStringList& row : rows)
        append_line(out, row);
    return out.toUtf8();
}

} // namespace kavro
