#pragma once

#include "filters/calendar_source.h"
#include "filters/calendar_status.h"
#include "storage/clock.h"
#include "storage/interruptible_wait.h"
#include "storage/json.h"

#include <QString>
#include <chrono>
#include <functional>
#include <memory>
#include <vector>

class QThread;

namespace kavro {

// The request of one cycle: today and tomorrow by the Moscow date of `now`,
// in the zone "GMT +3:00".
CalendarRequest news_request(const QDateTime& now);

// The news file's list from a calendar answer: the rows whose "time" holds a
// ':' (events at a set time), in the source's order, as NewsEvent objects
// with "before" and "after" 0.
Json news_events(const std::vector<CalendarRow>& rows);

struct NewsUpdaterOptions {
    // "Now" of every cycle; null: the process-wide clock.
    std::shared_ptr<const Clock> clock;
    // The pauses between cycles; null: real time.
    std::shared_ptr<InterruptibleWait> wait;
    std::chrono::milliseconds period{60000};
    std::chrono::milliseconds failure_pause{10000};
    // How long stop() waits for the thread.
    std::chrono::milliseconds stop_wait{1000};
    // The console lines (standard output) and the traceback of a failed cycle
    // (error output); null: the process's streams.
    std::function<void(const QString&)> console;
    std::function<void(const QString&)> console_error;
};

// Keeps "news.json" current: on a thread of its own, from construction until
// stop(), it asks the calendar source once a period for the events of today
// and tomorrow (Moscow time) and writes those at a set time to the news file;
// after a failed cycle it tries again after the failure pause, and the file
// keeps what the last good cycle wrote. Talks to no one but the source, the
// file and the console; the window asks for its status().
class NewsUpdater {
public:
    // Starts the thread at once, so the first fetch begins immediately.
    explicit NewsUpdater(std::shared_ptr<CalendarSource> source, NewsUpdaterOptions options = {});
    // Stops as stop() does.
    ~NewsUpdater();

    NewsUpdater(const NewsUpdater&) = delete;
    NewsUpdater& operator=(const NewsUpdater&) = delete;

    // Ends the loop: wakes its pause, cancels a fetch in progress and waits
    // for the thread at most stop_wait. Returns whether it ended in that time;
    // a thread that did not is left to end on its own and never holds up the
    // process's exit. Later calls return at once.
    bool stop();
    bool running() const;
    // How the calendar has fared so far (any thread): when a cycle last wrote
    // events the calendar gave (the time the source had them, for a source
    // that answers from a copy), and the latest failure after that.
    CalendarStatus status() const;

private:
    struct State;
    std::shared_ptr<State> state_;
    QThread* thread_ = nullptr;
    bool stopped_ = false;
    bool ended_ = false;
};

} // namespace kavro
