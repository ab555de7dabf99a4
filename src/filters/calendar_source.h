#pragma once

#include "storage/error.h"
#include "storage/json.h"

#include <QDate>
#include <QString>
#include <optional>
#include <vector>

namespace kavro {

// One request to an economic calendar: the events from `first_date` to
// `last_date` (both included), with their times given in `time_zone`.
struct CalendarRequest {
    QString time_zone;  // "GMT +3:00"
    QString first_date; // "14/12/2026": two-digit day and month, four-digit year
    QString last_date;
};

// The zone text of every request the news updater makes: Moscow time.
inline constexpr const char CALENDAR_TIME_ZONE[] = "GMT +3:00";
// "dd/MM/yyyy", the date form of requests and of the rows' "date".
QString calendar_date_text(const QDate& date);
// Reads a request date; an invalid QDate when the text is not of that form.
QDate parse_calendar_date(const QString& text);
// Seconds east of UTC of a zone text "GMT +3:00" / "GMT -4:30" / "GMT";
// throws kavro::Error for anything else.
int parse_calendar_zone(const QString& text);

// One event as a calendar answers it.
struct CalendarRow {
    Json id;            // a text or a whole number; other parts key by its text form
    QString date;       // the event's date in the requested zone
    QString time;       // "HH:mm" in the requested zone, or a word without ':'
    QString importance; // "low", "medium", "high", or the source's own word
    QString currency;   // "USD"; may be empty
    QString event;      // the title
};

// Why a calendar could not be had, in a form the window words for the user
// (the exception's own text is the log's, in English and with details).
struct CalendarFailure {
    enum Kind {
        Other,            // detail: the cause as the source put it
        NoAddress,        // the address is not an http(s) address
        HostNotFound,     // detail: the host
        Refused,          // detail: the host
        Network,          // detail: the host
        ClosedUnanswered, // detail: the host
        Timeout,          // detail: the seconds waited
        TlsUntrusted,     // detail: the host
        TlsExpired,       // detail: the host
        TlsNotYetValid,   // detail: the host
        TlsWrongName,     // detail: the host
        TlsOther,         // detail: the host
        TooManyRedirects, // detail: the host
        HttpStatus,       // detail: the status number
        Unreadable,       // the answer is not a calendar at all
        TooLarge,         // detail: the limit in bytes
        NoUsableEntries,  // detail: how many entries there were
        EmptyWeek,        // the calendar answered an empty list
    };
    Kind kind = Other;
    QString detail;

    bool operator==(const CalendarFailure&) const = default;
};

// A failure a calendar source raises itself.
class CalendarError : public Error {
public:
    CalendarError(const std::string& what, CalendarFailure failure)
        : Error(what), failure_(std::move(failure)) {}
    const CalendarFailure& failure() const noexcept { return failure_; }

private:
    CalendarFailure failure_;
};

// An economic-calendar data source. fetch() is called on the news updater's
// own thread, one request at a time; cancel() may be called from any thread.
class CalendarSource {
public:
    virtual ~CalendarSource() = default;
    // The events of the request's dates in the source's order. Throws (a
    // kavro::Error where the source raises it itself) when it cannot answer.
    virtual std::vector<CalendarRow> fetch(const CalendarRequest& request) = 0;
    // Ends a fetch in progress at once (it throws) and makes every later
    // fetch throw without doing anything. For shutting down.
    virtual void cancel() {}
    // When the calendar itself last gave the data the latest fetch() returned
    // (ms since the epoch), for a source that answers from a copy it keeps;
    // empty: every fetch that returns has just asked the calendar.
    virtual std::optional<qint64> obtained_at() const { return std::nullopt; }
};

} // namespace kavro
