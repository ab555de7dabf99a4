#pragma once

#include "storage/clock.h"
#include "storage/json.h"

#include <QDateTime>
#include <QString>
#include <QStringList>
#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <utility>
#include <vector>

namespace kavro {

// The platform's reduced-payout windows as the engine keeps them: the answer
// to "one_percent_time" with its keys turned into integers (null values left
// out, anything else that is not a number kept as NaN, which makes the window
// test fail when it meets it).
// Key 1 starts a window and key 2 ends it, and so on up to (19, 20); values
// are Unix times in seconds. The same alias as the platform messages declare.
using ReducedPayoutIntervals = std::map<int, double>;

// A row's expiration in the platform's terms.
struct Expiration {
    QString w_type_exp;                // "1": candle close time, "2": duration
    QStringList deal_time;             // hours, minutes, seconds
    std::chrono::seconds time_delta{}; // the duration, or N minutes for a candle row
};

// Reads the "expiration" of a money-management row: "HH:MM:SS" (kind "2",
// the parts kept exactly as written) or a candle length in minutes (kind "1",
// closing at the next qualifying candle). Throws kavro::Error when the text
// reads as neither, or when no candle of that length qualifies.
Expiration get_expiration(const Json& deal, const Clock& clock);

// The next close of a candle of the given length, "HH:MM:SS" in Moscow time:
// the first multiple of the length counted from the start of the current hour
// (up to 120 minutes ahead) that lies more than 61 seconds after now.
// nullopt when none does.
std::optional<QString> count_expiration_type_1(int candle_long_in_minutes, const Clock& clock);

// True when start < t < end for one of the windows.
bool check_unix_interval(std::int64_t point_time_unix,
                         const std::vector<std::pair<double, double>>& intervals);

// True on Saturday and Sunday in the moment's own time zone.
bool check_weekend_overlap(const QDateTime& point_time);

// The windows that count: pairs (1, 2), (3, 4), ... (19, 20) where both
// values are present and not zero, in key order. Throws kavro::Error when a
// value is not a number.
std::vector<std::pair<double, double>> payout_windows(const ReducedPayoutIntervals& unix_intervals);

// Tests the moments now + offset, in the given order: the first one on a
// weekend gives (false, "weekend"), the first one strictly inside a
// reduced-payout window gives (false, "low"); otherwise (true, "").
std::pair<bool, QString>
check_availability_time_range(const std::vector<std::chrono::seconds>& serial_start_points,
                              const ReducedPayoutIntervals& unix_intervals, const Clock& clock);

} // namespace kavro
