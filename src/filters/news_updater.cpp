/*
 * Runs a background loop that fetches the calendar for two days, keeps the rows with a clock time,
 * writes them to the news file and records the outcome. The loop works on a State shared between
 * the NewsUpdater and its thread, so either may go first. A failed pass is noted by failed() and
 * followed by the failure pause instead of the normal period. stop() clears the running flag, then
 * wakes or cancels whatever the thread is blocked in.
 */
#include "filters/news_updater.h"

#include "storage/error.h"
#include "storage/logging.h"
#include "storage/settings_files.h"

#include <QThread>
#include <atomic>
#include <cstdio>
#include <mutex>

namespace kavro {

namespace {

void print_line(std::FILE* stream, const QString& line) {
    const QByteArray text = line.toUtf8() + '\n';
    std::fwrite(text.constData(), 1, static_cast<std::size_t>(text.size()), stream);
    std::fflush(stream);
}

} // namespace

CalendarRequest news_request(const QDateTime& now) {
    const QDate today = to_moscow(now).date();
    return CalendarRequest{QString::fromLatin1(CALENDAR_TIME_ZONE), calendar_date_text(today),
                           calendar_date_text(today.addDays(1))};
}

Json news_events(const std::vector<CalendarRow>& rows) {
    Json list = Json::array();
    for (const CalendarRow& row : rows) {
        // Only the colon is looked for; whether the text is a real time is settled when the
        // blackout rule reads it.
        if (!row.time.contains(QLatin1Char(':')))
            continue;
        Json event = Json::object();
        event["id"] = row.id;
        event["date"] = sstr(row.date);
        event["time"] = sstr(row.time);
        event["importance"] = sstr(row.importance);
        event["currency"] = sstr(row.currency);
        event["event"] = sstr(row.event);
        // The blackout rule takes its minutes from the settings, not from these two members.
        event["before"] = 0;
        event["after"] = 0;
        list.push_back(std::move(event));
    }
    return list;
}

// The thread holds its own reference, so this outlives a NewsUpdater whose thread is slow to end.
// `running` goes from true to false and not back; `status` is read and written under its mutex;
// the console functions are called on the updater's thread.
struct NewsUpdater::State {
    std::shared_ptr<CalendarSource> source;
    NewsUpdaterOptions options;
    std::atomic<bool> running{true};
    mutable std::mutex status_mutex;
    CalendarStatus status;

    void out(const QString& line) const {
        if (options.console)
            options.console(line);
        else
            print_line(stdout, line);
    }
    void err(const QString& text) const {
        if (options.console_error)
            options.console_error(text);
        else
            print_line(stderr, text);
    }

    // One cycle; throws when any step fails.
    void cycle() {
        const CalendarRequest request = news_request(options.clock->now_utc());
        out(QStringLiteral("Получение новостей с %1 по %2")
                .arg(request.first_date, request.last_date));
        const std::vector<CalendarRow> rows = source->fetch(request);
        out(QStringLiteral("Получено %1 новостей").arg(rows.size()));
        const Json events = news_events(rows);
        out(QStringLiteral("Обработано %1 новостей").arg(events.size()));
        // A stop that came during the fetch keeps the file as it was.
        if (!running.load())
            return;
        // Saved before the status is touched, so a write that throws leaves updated_at alone. The
        // lock is taken after the slow steps, so they do not hold up status().
        save_news(events);
        // Events answered from a copy older than the latest failure do not
        // end that failure: the calendar itself has not answered since.
        const qint64 updated = source->obtained_at().value_or(options.clock->now_ms());
        std::lock_guard lock(status_mutex);
        status.updated_at = updated;
        // With a failure at 12:00:10, a copy obtained at 11:59:00 leaves it standing; an answer
        // obtained at 12:00:20 clears it.
        if (!status.failed_at || *status.failed_at <= updated) {
            if (status.failed_at)
                klog::info("The economic calendar answers again");
            status.failed_at.reset();
            status.failure = {};
        }
    }

    void failed(const std::exception& e) {
        const auto* calendar = dynamic_cast<const CalendarError*>(&e);
        const CalendarFailure failure =
            calendar != nullptr
                ? calendar->failure()
                : CalendarFailure{CalendarFailure::Other, QString::fromStdString(e.what())};
        std::lock_guard lock(status_mutex);
        // The log gets a failure once, not at every retry while it lasts.
        if (!status.failed_at || !(status.failure == failure))
            klog::warning(std::string("The economic calendar cannot be updated: ") +
                          std::string(e.what()).substr(0, 400));
        // Moved on by every repeat, even one that is not logged, because cycle() compares against
        // the latest failure.
        status.failed_at = options.clock->now_ms();
        status.failure = failure;
    }

    void run() {
        while (running.load()) {
            std::chrono::milliseconds pause = options.period;
            try {
                cycle();
            } catch (const std::exception& e) {
                // stop() cancels the fetch, which can surface here as an exception; it is not
                // recorded as a failure.
                if (!running.load())
                    break;
                failed(e);
                const auto* own = dynamic_cast<const Error*>(&e);
                out(QStringLiteral("Ошибка обновления новостей: %1")
                        .arg(QString::fromStdString(e.what())));
                err(QString::fromStdString(exception_kind(e) + ": " + e.what() + "\n" +
                                           (own ? own->trace() : current_trace())));
                pause = options.failure_pause;
            }
            if (!running.load())
                break;
            options.wait->wait_for(pause);
        }
    }
};

NewsUpdater::NewsUpdater(std::shared_ptr<CalendarSource> source, NewsUpdaterOptions options)
    : state_(std::make_shared<State>()) {
    if (!options.clock)
        options.clock = default_clock();
    if (!options.wait)
        options.wait = std::make_shared<SystemWait>();
    state_->source = std::move(source);
    state_->options = std::move(options);
    // The lambda takes a copy of the shared pointer and not `this`, so the thread does not touch
    // the NewsUpdater. The state is filled in before start() because the loop reads it at once.
    auto state = state_;
    thread_ = QThread::create([state] { state->run(); });
    thread_->setObjectName(QStringLiteral("news-updater"));
    thread_->start();
}

NewsUpdater::~NewsUpdater() {
    stop();
}

bool NewsUpdater::running() const {
    return state_->running.load();
}

CalendarStatus NewsUpdater::status() const {
    std::lock_guard lock(state_->status_mutex);
    return state_->status;
}

bool NewsUpdater::stop() {
    // stopped_ and ended_ are plain members, so stop() and the destructor must not run on two
    // threads at once.
    if (stopped_)
        return ended_;
    stopped_ = true;
    // The flag falls first, so that a thread woken from its pause or thrown out of its fetch finds
    // it false and leaves.
    state_->running = false;
    state_->options.wait->interrupt();
    state_->source->cancel();
    ended_ = thread_->wait(static_cast<unsigned long>(state_->options.stop_wait.count()));
    if (ended_) {
        delete thread_;
    } else {
        // Still inside a call that would not end: leave the thread to finish
        // on its own; the state it runs on is shared with it, and the object
        // goes once the thread has ended.
        QObject::connect(thread_, &QThread::finished, thread_, &QObject::deleteLater);
        // The thread may have ended between the timed-out wait and the connect; its signal would
        // then be missed, so the deletion is asked for here as well.
        if (thread_->isFinished())
            thread_->deleteLater();
    }
    thread_ = nullptr;
    return ended_;
}

} // namespace kavro
