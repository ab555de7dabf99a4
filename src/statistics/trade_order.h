#pragma once

#include "statistics/statistic_view_data.h"
#include "storage/json.h"

#include <QDate>
#include <QDateTime>
#include <cstddef>
#include <vector>

namespace kavro {

class Clock;

// The order of the trades list: by one column, rising or falling, or by
// default newest first (no column).
struct TradeSort {
    int column = -1;
    bool descending = false;
    bool operator==(const TradeSort&) const = default;
};

// The order after a click on a column's title: a new column sorts rising,
// a second click falling, a third goes back to newest first.
TradeSort next_trade_sort(const TradeSort& current, int column);

// The order in which `newest_first` is listed: positions into it. A stable
// sort by the value the column shows: numbers as numbers (points as shown,
// closing minus opening), times as times, percentages by their number,
// results by their amount within each currency, texts as text without
// regard to case. A cell without a value (pending, "N/A", "-" or a text
// that does not read as the column's kind) comes last in either direction;
// rows of equal value stay newest first. No column: 0, 1, 2, ...
std::vector<std::size_t> trade_sort_order(const std::vector<const StoredTrade*>& newest_first,
                                          const TradeSort& sort, const AccountLabels& labels);

// Period presets beside the period editors. A period runs from the start of
// its first day to the start of the day after its last, in Moscow time like
// the records; a week starts on Monday.
enum class PeriodPreset { Today, ThisWeek, ThisMonth, AllTime };

struct PeriodRange {
    QDateTime from;
    QDateTime to;
};

// All time is the default period: from 99999 days back to tomorrow.
PeriodRange period_preset_range(PeriodPreset preset, const QDate& today);
// The same for the Moscow date of the clock's time.
PeriodRange period_preset_range(PeriodPreset preset, const Clock& clock);

} // namespace kavro
