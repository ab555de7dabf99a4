/*
 * Turns stored trades into two things: a running net result per currency over close time, for a
 * chart, and CSV bytes for a file. The overloads that take Json first make StoredTrade copies and
 * then run the StoredTrade overload, so the rules live in one place. An export builds text cells
 * per trade, adjusts them when the form is for a spreadsheet, and passes them to csv_bytes for
 * quoting and encoding. decimate works on a finished curve and thins it without losing its peaks
 * and dips. The functions keep no state between calls.
 */
#include "statistics/equity_export.h"

#include "statistics/statistic_summary.h"
#include "statistics/statistic_view_data.h"
#include "storage/decimal_math.h"
#include "storage/json.h"

#include <algorithm>
#include <optional>

namespace kavro {

namespace {

// Days from 1970-01-01 to the given civil date (proleptic Gregorian).
qint64 days_from_civil(qint64 y, qint64 m, qint64 d) {
    // January and February count as the end of the previous year, so a leap day is the last day of
    // its year and needs no special case. 1970-01-01 becomes year 1969: era 4, yoe 369, doy 306,
    // doe 135080, and 4 * 146097 + 135080 - 719468 = 0.
    y -= m <= 2;
    // Division truncates towards zero, so a negative year is first moved down by 399 to land in
    // the right 400-year era.
    const qint64 era = (y >= 0 ? y : y - 399) / 400;
    const qint64 yoe = y - era * 400;
    const qint64 doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const qint64 doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

// The record's close time as the wall-clock time read as UTC, in ms.
std::optional<qint64> close_ms(const StoredTrade& record) {
    const TradeValue close = record.find("close_time");
    if (!close.is_string())
        return std::nullopt;
    const auto key = trade_time_key(close.text());
    if (!key)
        return std::nullopt;
    // The key's last three digits are dropped, then fields are peeled off from the right, so the
    // order of these steps matters: 20260305140700 gives second 0, minute 7, hour 14, day 5, month
    // 3, year 2026.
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

std::map<QString, std::vector<EquityPoint>> equity_curves(std::span<const StoredTrade* const> records) {
    struct Closed {
        qint64 ms;
        double money; // what it adds to the net result
        bool profit;  // to the gross profit, else to the gross loss
        std::string currency;
    };
    // Losses are added with their sign, so net() is a plain sum: a win of 8.5 and a loss of -10
    // give -1.5. Floating-point sums depend on order and grouping, which is why the two stay apart
    // as in the summary.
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
    for (const StoredTrade* record : records) {
        if (record == nullptr || !record->is_object())
            continue;
        TradeOutcome outcome;
        try {
            outcome = trade_outcome(*record);
        } catch (const std::exception&) {
            continue; // the summary cannot count it either
        }
        // A pending trade has no result yet, so it gives neither a point nor money.
        if (outcome.kind == TradeOutcome::Pending)
            continue;
        // A closed trade that does not count in money still gets a point with 0.0 added, so the
        // curve stays level there.
        Closed c{0, outcome.counts_in_money() ? outcome.result : 0.0,
                 outcome.kind == TradeOutcome::Win, result_currency(*record)};
        if (outcome.counts_in_money())
            in_file_order[c.currency].add(c);
        else
            in_file_order[c.currency];
        // A trade without a readable close time cannot be placed on the curve, but its money is
        // already in in_file_order and so shows up in the last point. The currency must be used
        // above, before c is moved away.
        if (const auto ms = close_ms(*record)) {
            c.ms = *ms;
            closed.push_back(std::move(c));
        }
    }
    // Close times have whole seconds, so ties happen; the stable sort keeps tied trades in the
    // order of the records.
    std::stable_sort(closed.begin(), closed.end(),
                     [](const Closed& a, const Closed& b) { return a.ms < b.ms; });
    // A currency gets its entry together with its first point, so points.back() below has a point
    // to take.
    std::map<QString, std::vector<EquityPoint>> curves;
    std::map<std::string, Sums> running;
    for (const Closed& c : closed) {
        Sums& sums = running[c.currency];
        sums.add(c);
        // Only the point is rounded, not the running sums, so rounding errors do not pile up from
        // trade to trade.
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
    // Anything but an array leaves the list empty and gives an empty map.
    if (trades.is_array()) {
        records.reserve(trades.size());
        for (const Json& record : trades)
            records.push_back(&record);
    }
    return equity_curves(std::span<const Json* const>(records));
}

std::map<QString, std::vector<EquityPoint>> equity_curves(std::span<const Json* const> records) {
    // The copies are a named local because their pointers are read during the call below.
    const StoredCopies stored(records);
    return equity_curves(stored.pointers);
}

std::vector<EquityPoint> decimate(const std::vector<EquityPoint>& points, std::size_t max_points) {
    // Four is the least that holds the first point, the last one and one slice's low and high.
    max_points = std::max<std::size_t>(max_points, 4);
    if (points.size() <= max_points)
        return points;
    std::vector<EquityPoint> out;
    out.reserve(max_points);
    out.push_back(points.front());
    // Two points per slice between the fixed first and last.
    const std::size_t inner = points.size() - 2;
    // With 10 points and a limit of 6, inner is 8 and slices is 2, covering indexes 1 to 4 and 5
    // to 8. An odd limit leaves one place unused.
    const std::size_t slices = (max_points - 2) / 2;
    for (std::size_t s = 0; s < slices; ++s) {
        const std::size_t from = 1 + inner * s / slices;
        const std::size_t to = 1 + inner * (s + 1) / slices; // exclusive
        if (from >= to)
            continue;
        std::size_t lo = from;
        std::size_t hi = from;
        for (std::size_t i = from; i < to; ++i) {
            // Strict comparisons keep the earliest of equal values, so a flat slice leaves lo ==
            // hi and adds one point.
            if (points[i].value < points[lo].value)
                lo = i;
            if (points[i].value > points[hi].value)
                hi = i;
        }
        // The lower index goes first, whichever extreme it is, to keep the points in time order.
        out.push_back(points[std::min(lo, hi)]);
        if (lo != hi)
            out.push_back(points[std::max(lo, hi)]);
    }
    out.push_back(points.back());
    return out;
}

namespace {

QString csv_field(const QString& field, QChar separator) {
    const bool quote = field.contains(separator) || field.contains(QLatin1Char('"')) ||
                       field.contains(QLatin1Char('\n')) || field.contains(QLatin1Char('\r')) ||
                       (!field.isEmpty() && (field.front().isSpace() || field.back().isSpace()));
    if (!quote)
        return field;
    QString quoted = field;
    // Inner quotes are doubled before the outer ones are added: a"b becomes "a""b".
    quoted.replace(QLatin1Char('"'), QStringLiteral("\"\""));
    return QLatin1Char('"') + quoted + QLatin1Char('"');
}

void append_line(QString& out, const QStringList& fields, QChar separator) {
    for (int i = 0; i < fields.size(); ++i) {
        if (i > 0)
            out += separator;
        out += csv_field(fields[i], separator);
    }
    out += QStringLiteral("\r\n");
}

// The columns whose cells are numbers once the record has closed.
bool number_column(int column) {
    return column == 5 || column == 7 || column == POINTS_COLUMN || column == 9 ||
           column == RESULT_COLUMN;
}

// A plain decimal number as the spreadsheet's locale writes it; any other
// text (the hourglass, "N/A") as it is.
QString spreadsheet_number(const QString& text, QChar decimal) {
    // Only text that parses as a number may have its points replaced: 12.50 becomes 12,50 with a
    // comma as decimal.
    if (!parse_decimal(text))
        return text;
    QString out = text.trimmed();
    out.replace(QLatin1Char('.'), decimal);
    return out;
}

// A record time ("05-03-2026 14:07:00") in the one form every spreadsheet
// locale reads as the same date ("2026-03-05 14:07:00"; an English one would
// take 05-03 for the 3rd of May). Any other text as it is.
QString spreadsheet_time(const QString& text) {
    const QDateTime t = QDateTime::fromString(text, QStringLiteral("dd-MM-yyyy HH:mm:ss"));
    return t.isValid() ? t.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")) : text;
}

// A text that a spreadsheet would read as a formula is kept as text.
QString spreadsheet_text(const QString& text) {
    if (text.isEmpty())
        return text;
    // A lone "-" stays as it is, while "-x" gets an apostrophe in front.
    const QChar first = text.front();
    const bool formula = first == QLatin1Char('=') || first == QLatin1Char('+') ||
                         first == QLatin1Char('@') || first == QLatin1Char('\t') ||
                         first == QLatin1Char('\r') ||
                         (first == QLatin1Char('-') && text.size() > 1);
    return formula ? QLatin1Char('\'') + text : text;
}

// "-100.0$" -> ("-100.0", "$"): the number and the sign after it.
std::pair<QString, QString> split_result(const QString& shown) {
    QString number = shown.trimmed();
    QString sign;
    // Stripping stops at the last digit or point. "N/A" is stripped to nothing, so the original
    // text comes back with an empty sign.
    while (!number.isEmpty() && !number.back().isDigit() && number.back() != QLatin1Char('.')) {
        sign.prepend(number.back());
        number.chop(1);
    }
    if (number.isEmpty() || !parse_decimal(number))
        return {shown, QString()};
    return {number, sign.trimmed()};
}

// Stands in for the sign when the result cell shows none; an unknown account type gives an empty
// cell.
QString account_currency(const StoredTrade& record) {
    const TradeValue kind = record.find("type_account");
    if (!kind.is_string())
        return {};
    const std::string_view k = kind.text();
    if (k == "demo" || k == "real_dollar")
        return QStringLiteral("$");
    if (k == "real_rub")
        return QStringLiteral("\u20BD");
    return {};
}

} // namespace

QByteArray csv_bytes(const QStringList& header, const std::vector<QStringList>& rows) {
    return csv_bytes(header, rows, CsvDialect{});
}

QByteArray csv_bytes(const QStringList& header, const std::vector<QStringList>& rows,
                     const CsvDialect& dialect) {
    QString out;
    append_line(out, header, dialect.separator);
    for (const QStringList& row : rows)
        append_line(out, row, dialect.separator);
    QByteArray bytes = out.toUtf8();
    if (dialect.byte_order_mark)
        bytes.prepend("\xEF\xBB\xBF");
    return bytes;
}

CsvDialect spreadsheet_dialect(const QString& language) {
    // With a decimal comma the separator has to differ, or every 12,50 would need quotes.
    if (language == QLatin1String("ru"))
        return {QLatin1Char(';'), QLatin1Char(','), true};
    return {QLatin1Char(','), QLatin1Char('.'), true};
}

QByteArray export_csv_bytes(std::span<const StoredTrade* const> newest_first,
                            const QStringList& header, const QString& currency_title,
                            const AccountLabels& labels, CsvForm form, const QString& language) {
    const bool spreadsheet = form == CsvForm::Spreadsheet;
    const CsvDialect dialect = spreadsheet ? spreadsheet_dialect(language) : CsvDialect{};
    // The header must hold TRADE_COLUMN_COUNT titles, since the currency's title and cell are both
    // appended after those columns.
    QStringList titles = header;
    if (spreadsheet)
        titles << currency_title;
    std::vector<QStringList> lines;
    lines.reserve(newest_first.size());
    for (const StoredTrade* record : newest_first) {
        if (record == nullptr)
            continue;
        QStringList cells;
        QString currency;
        for (int c = 0; c < TRADE_COLUMN_COUNT; ++c) {
            QString cell = trade_cell_text(*record, c, labels);
            if (spreadsheet) {
                if (c == RESULT_COLUMN) {
                    auto [number, sign] = split_result(cell);
                    currency = sign;
                    cell = number;
                }
                // Numbers are taken first: "-100.0" passed to spreadsheet_text would get an
                // apostrophe and stop being a number.
                if (number_column(c) && parse_decimal(cell))
                    cell = spreadsheet_number(cell, dialect.decimal);
                else if (c == 2 || c == 4)
                    cell = spreadsheet_text(spreadsheet_time(cell));
                else
                    cell = spreadsheet_text(cell);
            }
            cells << cell;
        }
        if (spreadsheet)
            cells << (currency.isEmpty() ? account_currency(*record) : spreadsheet_text(currency));
        lines.push_back(std::move(cells));
    }
    return csv_bytes(titles, lines, dialect);
}

QByteArray export_csv_bytes(std::span<const Json* const> newest_first, const QStringList& header,
                            const QString& currency_title, const AccountLabels& labels,
                            CsvForm form, const QString& language) {
    const StoredCopies stored(newest_first);
    return export_csv_bytes(stored.pointers, header, currency_title, labels, form, language);
}

} // namespace kavro
