#pragma once

#include "replay/mm_replay.h"
#include "storage/json.h"

#include <QString>
#include <QStringList>
#include <array>
#include <utility>
#include <vector>

namespace kavro {

// When the signals win: the outcomes by weekday and hour of their opening
// (Moscow time), one grid per currency, and the weekly schedule that leaves
// out the hours that lost.

struct HeatCell {
    int trades = 0;
    int wins = 0;
    double net = 0; // the sum of the results
    // Won share in percent; 0 without trades.
    double win_rate() const { return trades > 0 ? 100.0 * wins / trades : 0.0; }
};

struct HeatGrid {
    QString currency;
    // [weekday: 0 Monday .. 6 Sunday][hour 0..23]
    std::array<std::array<HeatCell, 24>, 7> cells{};
};

// The currency signs of the outcomes, in the order they first appear.
QStringList heat_currencies(const std::vector<ReplayOutcome>& outcomes);
// The grid of the outcomes in one currency.
HeatGrid heat_grid(const std::vector<ReplayOutcome>& outcomes, const QString& currency);
// Weekday (0 Monday) and hour of a moment in Moscow time (UTC+3).
std::pair<int, int> moscow_weekday_hour(qint64 ms);

// The proposal "switch off the hours whose win rate is below min_rate % over
// at least min_trades trades": the schedule ("0" Monday .. "6" Sunday, each
// {"enabled", "intervals": [{"start": "HH:MM", "end": "HH:MM"}]}) with those
// hours cut out of the intervals of their day. Days switched off and hours
// outside every interval stay as they are; a day missing from the schedule
// counts as enabled all day.
struct ScheduleProposal {
    Json schedule = Json::object();
    std::vector<std::pair<int, int>> hours_off; // (weekday, hour) that were cut out
};
ScheduleProposal propose_schedule(const Json& schedule, const HeatGrid& grid, double min_rate,
                                  int min_trades);

} // namespace kavro
