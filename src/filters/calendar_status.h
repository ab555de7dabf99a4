#pragma once

#include "filters/calendar_source.h"

#include <QString>
#include <chrono>
#include <optional>

namespace kavro {

// How the news updater has fared with the calendar in this run.
struct CalendarStatus {
    // When the calendar itself last gave the events written to the news file
    // (ms since the epoch); empty until then.
    std::optional<qint64> updated_at;
    // The latest failed attempt when no calendar came after it, and why.
    std::optional<qint64> failed_at;
    CalendarFailure failure;

    bool operator==(const CalendarStatus&) const = default;
};

// Everything the calendar notice is decided on.
struct CalendarView {
    CalendarStatus updater;
    bool filter_enabled = false;
    // The last write of the news file as last read (ms), when it was read:
    // a calendar from an earlier run, until this run has one of its own.
    std::optional<qint64> file_time;
    // The news file was unreadable and kept aside in this run, and nothing
    // has been read from it since.
    bool file_kept_aside = false;
};

// A calendar last had this long ago, with the attempts since then failing,
// is told as stale.
inline constexpr std::chrono::milliseconds kCalendarStaleAfter{5 * 60 * 1000};

// The line the news block shows about the calendar, translated; empty while
// the calendar is current:
//   - the latest attempt failed and the calendar known is older than
//     `stale_after`: "Календарь не обновлялся с {time} ({reason})" (Moscow
//     time), its blackouts still applying;
//   - the latest attempt failed and no calendar is known at all: that none
//     was received and why, and, with the filter on, that it blocks nothing;
//   - the news file was kept aside and no calendar came since: that none is
//     known until the next update (with the filter on: that it blocks
//     nothing until then).
QString calendar_notice(const CalendarView& view, qint64 now_ms,
                        std::chrono::milliseconds stale_after = kCalendarStaleAfter);

// The cause of a failure in the user's words, translated.
QString calendar_failure_text(const CalendarFailure& failure);

} // namespace kavro
