#include "engine/expiration_rules.h"

#include "storage/error.h"
#include "storage/logging.h"

#include <QTime>
#include <cmath>

namespace kavro {

namespace {

// A whole number written with ASCII digits only, at most nine of them (no
// sign, no blanks); nullopt otherwise.
std::optional<int> whole_number(const QString& text) {
    // Nine digits give at most 999999999, so the int below cannot overflow.
    if (text.isEmpty() || text.size() > 9)
        return std::nullopt;
    int value = 0;
    for (const QChar c : text) {
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return std::nullopt;
        value = value * 10 + (c.unicode() - '0');
    }
    return value;
}

QString expiration_text(const Json& deal) {
    if (!deal.is_object() || !deal.contains("expiration"))
        throw Error("money-management row has no \"expiration\"");
    const Json& v = deal["expiration"];
    if (v.is_string())
        return qstr(v.get<std::string>());
    // A JSON number 5 is read just like the text "5".
    if (v.is_number_integer())
        return QString::number(v.get<std::int64_t>());
    throw Error("expiration is not a text: " + dump_json(v, {-1, false}));
}

std::optional<double> window_value(const ReducedPayoutIntervals& intervals, int key) {
    const auto it = intervals.find(key);
    if (it == intervals.end())
        return std::nullopt;
    return it->second;
}

} // namespace

Expiration get_expiration(const Json& deal, const Clock& clock) {
    const QString text = expiration_text(deal);
    Expiration exp;
    if (text.contains(QLatin1Char(':'))) {
        exp.w_type_exp = QStringLiteral("2");
        exp.deal_time = text.split(QLatin1Char(':'));
        if (exp.deal_time.size() != 3)
            throw Error("expiration \"" + sstr(text) + "\" is not hours:minutes:seconds");
        std::int64_t seconds = 0;
        const int weights[3] = {3600, 60, 1};
        for (int i = 0; i < 3; ++i) {
            const auto part = whole_number(exp.deal_time[i]);
            if (!part)
                throw Error("expiration \"" + sstr(text) + "\" is not hours:minutes:seconds");
            seconds += std::int64_t{*part} * weights[i];
        }
        exp.time_delta = std::chrono::seconds(seconds);
    } else {
        const auto minutes = whole_number(text);
        if (!minutes)
            throw Error("expiration \"" + sstr(text) + "\" is not a candle length in minutes");
        const auto close = count_expiration_type_1(*minutes, clock);
        if (!close)
            throw Error("no candle close within two hours for a candle of " + sstr(text) +
                        " minutes");
        exp.w_type_exp = QStringLiteral("1");
        exp.deal_time = close->split(QLatin1Char(':'));
        exp.time_delta = std::chrono::minutes(*minutes);
    }
    klog::debug_later([deal_time = exp.deal_time]() -> QString {
        return QStringLiteral("deal_time=[") + deal_time.join(QStringLiteral(", ")) +
               QLatin1Char(']');
    });
    return exp;
}

std::optional<QString> count_expiration_type_1(int candle_long_in_minutes, const Clock& clock) {
    // A step of zero or less would never carry the loop below past 120.
    if (candle_long_in_minutes <= 0)
        return std::nullopt;
    const QDateTime now = clock.now_moscow();
    const QDateTime limit = now.addSecs(61);
    const QDateTime hour_start(now.date(), QTime(now.time().hour(), 0), now.timeZone());
    // With a length of 5 at 14:03:30 the limit is 14:04:31 and 14:05:00 is chosen; at 14:04:00 the
    // limit is 14:05:01, so the result is 14:10:00. Lengths above 120 try just the start of the
    // hour, which has already passed, and give nullopt.
    for (int d = 0; d <= 120; d += candle_long_in_minutes) {
        const QDateTime candidate = hour_start.addSecs(std::int64_t{d} * 60);
        if (candidate > limit)
            return candidate.toString(QStringLiteral("HH:mm:ss"));
    }
    return std::nullopt;
}

bool check_unix_interval(std::int64_t point_time_unix,
                         const std::vector<std::pair<double, double>>& intervals) {
    const auto t = static_cast<double>(point_time_unix);
    for (const auto& [start, end] : intervals)
        if (start < t && t < end)
            return true;
    return false;
}

bool check_weekend_overlap(const QDateTime& point_time) {
    // Qt numbers the days from Monday = 1 to Sunday = 7, so this covers 6 and 7.
    return point_time.date().dayOfWeek() >= Qt::Saturday;
}

std::vector<std::pair<double, double>>
payout_windows(const ReducedPayoutIntervals& unix_intervals) {
    std::vector<std::pair<double, double>> windows;
    for (int i = 1; i <= 19; i += 2) {
        const auto start = window_value(unix_intervals, i);
        const auto end = window_value(unix_intervals, i + 1);
        // NaN has to be caught before the zero test, which it would pass; every later comparison
        // with it is false, so the window would silently block nothing. Keys 3 and 4 are reported
        // as window 2.
        if ((start && std::isnan(*start)) || (end && std::isnan(*end)))
            throw Error("reduced-payout window " + std::to_string((i + 1) / 2) +
                        " has a value that is not a number");
        if (start && end && *start != 0 && *end != 0)
            windows.emplace_back(*start, *end);
    }
    return windows;
}

std::pair<bool, QString>
check_availability_time_range(const std::vector<std::chrono::seconds>& serial_start_points,
                              const ReducedPayoutIntervals& unix_intervals, const Clock& clock) {
    // Built before the loop, so a NaN bound throws even when the first moment falls on a weekend
    // or the list of offsets is empty.
    const auto windows = payout_windows(unix_intervals);
    // The clock is read once, so the offsets share one starting moment. The zone set here decides
    // which weekday each moment falls on.
    const QDateTime now = QDateTime::fromMSecsSinceEpoch(clock.now_ms(), moscow_weekday_zone());
    for (const auto offset : serial_start_points) {
        const QDateTime point = now.addSecs(offset.count());
        if (check_weekend_overlap(point))
            return {false, QStringLiteral("weekend")};
        // Whole seconds, fractions cut off.
        if (check_unix_interval(point.toMSecsSinceEpoch() / 1000, windows))
            return {false, QStringLiteral("low")};
    }
    return {true, QString()};
}

} // namespace kavro
