#pragma once

#include "storage/json.h"

#include <QDateTime>
#include <QString>
#include <QStringList>
#include <QTime>
#include <optional>

namespace kavro {

// Rules of the allowed-pairs and weekly-schedule panel that need no widget.

// The built-in pair list, shaped like the platform's answer:
// {"only_pair_list": "ok", "pair_list": {"EURUSD": {"percent": 81, "float": 5}, ...}}
// with the 28 pairs the panel shows before a connection.
Json builtin_pair_list();

// The pair names of a pair-list object, in its order. A null object, or one
// without a non-empty "pair_list" object (logged), gives the built-in names.
QStringList pair_names(const Json& pair_list);

// Where the pair at `index` of `count` goes in the three-column grid, filled
// column by column: rows = ceil(count / 3), column = index / rows, row =
// index % rows.
struct GridCell {
    int row = 0;
    int column = 0;
    bool operator==(const GridCell&) const = default;
};
int pair_grid_rows(int count);
GridCell pair_grid_cell(int index, int count);

// A pair without a stored value starts off when its name ends with "BO" or
// "OTC", on otherwise.
bool default_pair_state(const QString& name);

// The interval a click on "add" appends: 30 minutes after the end of the
// day's last row (09:00 when the day has none), one hour long, both wrapping
// past midnight.
struct ScheduleInterval {
    QTime start;
    QTime end;
};
ScheduleInterval next_interval(std::optional<QTime> last_end);

// "HH:MM" of a stored interval, one or two digits each, as the trade gate
// reads it; nothing when it does not read.
std::optional<QTime> read_schedule_time(const Json& value);

// The stored pairs/schedule/theme object made fit for the panel:
//   - "pairs" an object of booleans (other values dropped);
//   - when the object has a "schedule": all seven days "0" to "6", each with
//     a boolean "enabled" and a list "intervals" of {"start", "end"} that
//     read as times; whatever is missing or does not read is taken from the
//     default object (enabled, 00:00 to 23:59);
//   - every other member as stored.
// `repairs` gets one line per completed or dropped entry.
struct PanelSettings {
    Json settings = Json::object();
    bool has_schedule = false; // the stored object had a "schedule"
    QStringList repairs;
};
PanelSettings read_panel_settings(const Json& stored);

// The first moment from `now` on at which the weekly schedule of a
// pairs/schedule/theme object admits trading (as the trade gate reads it), in
// Moscow time, looking a week ahead; nothing when no enabled day has an
// interval. An interval whose end is before its start admits nothing.
std::optional<QDateTime> next_schedule_opening(const Json& settings, const QDateTime& now);

} // namespace kavro
