#include "engine/trade_gate.h"

#include "filters/pairs_schedule.h"
#include "intake/signal_trace.h"
#include "storage/error.h"
#include "storage/logging.h"
#include "storage/texts.h"

#include <QCoreApplication>
#include <QRegularExpression>
#include <QTime>
#include <cmath>
#include <cstdlib>

namespace kavro {

namespace {

// A missing key, or a value that is not an object, gives a shared null, so lookups can be chained
// without checks between them. The reference otherwise points into the given object and must not
// outlive it.
const Json& member(const Json& object, const char* key) {
    static const Json null_value;
    if (!object.is_object())
        return null_value;
    const auto it = object.find(key);
    return it == object.end() ? null_value : *it;
}

// "HH:MM" of a schedule interval (one or two digits each) as a time of day.
QTime schedule_time(const Json& interval, const char* key) {
    static const QRegularExpression re(QStringLiteral("^(\\d{1,2}):(\\d{1,2})$"));
    const Json& v = member(interval, key);
    if (v.is_string()) {
        const auto m = re.match(qstr(v.get<std::string>()));
        if (m.hasMatch()) {
            // The pattern lets "24:00" or "12:75" through; QTime finds them invalid and they end
            // in the error below.
            const QTime t(m.captured(1).toInt(), m.captured(2).toInt());
            if (t.isValid())
                return t;
        }
    }
    throw Error(std::string("schedule interval \"") + key +
                "\" does not read as HH:MM: " + dump_json(v, {-1, false}));
}

QString reason_text(const QString& reason) {
    if (reason == QLatin1String("news"))
        return translate("MainWindow", "Новостной фильтр");
    if (reason == QLatin1String("wrong_pair"))
        return translate("MainWindow", "Разрешенные валютные пары");
    // What remains is "wrong_time"; should_trade deals with "pause" before it asks for a text.
    return translate("MainWindow", "Расписание");
}

// A whole number for the unblock delay: absent counts as 0; a number (cut to
// whole) or a text of digits; anything else cannot be used.
std::optional<std::int64_t> whole_field(const Json& data, const char* key) {
    if (!data.is_object() || !data.contains(key))
        return 0;
    const Json& v = data[key];
    // Unsigned values take the double path below, where the limit of 1e12 catches those too large
    // for a signed 64-bit integer.
    if (v.is_number_integer() && !v.is_number_unsigned())
        return v.get<std::int64_t>();
    if (v.is_number()) {
        const double d = v.get<double>();
        if (!std::isfinite(d) || std::fabs(d) > 1e12)
            return std::nullopt;
        // The cut is towards zero: 90.9 gives 90 and -1.5 gives -1.
        return static_cast<std::int64_t>(d);
    }
    if (v.is_string()) {
        static const QRegularExpression re(QStringLiteral("^[+-]?\\d{1,12}$"));
        // Texts may have outer spaces and leading zeros, so " 05 " gives 5; "1.5" is refused
        // although the number 1.5 is accepted.
        const QString text = qstr(v.get<std::string>()).trimmed();
        if (re.match(text).hasMatch())
            return text.toLongLong();
    }
    return std::nullopt;
}

std::optional<std::int64_t> seconds_to_expiration(const Json& mt4_data, const Clock& clock) {
    const Json& kind = member(mt4_data, "type_exp");
    const bool candle = (kind.is_string() && kind.get<std::string>() == "1") ||
                        (kind.is_number_integer() && kind.get<std::int64_t>() == 1);
    const auto h = whole_field(mt4_data, "exp_time_H");
    const auto m = whole_field(mt4_data, "exp_time_M");
    const auto s = whole_field(mt4_data, "exp_time_S");
    if (!h || !m || !s)
        return std::nullopt;
    // Any kind other than 1, a missing one included, is a duration: 0 h, 1 min, 30 s gives 90. The
    // fields have no upper limits here, so 90 minutes is a valid value.
    if (!candle)
        return *h * 3600 + *m * 60 + *s;
    if (*h < 0 || *h > 23 || *m < 0 || *m > 59 || *s < 0 || *s > 59)
        return std::nullopt;
    const QDateTime now = clock.now_moscow();
    QDateTime target(now.date(),
                     QTime(static_cast<int>(*h), static_cast<int>(*m), static_cast<int>(*s)),
                     now.timeZone());
    // At 14:59:30 a target of 15:00:00 is 30 seconds away. At exactly 15:00:00 it counts as passed
    // and moves to tomorrow, giving 86400.
    if (target <= now)
        target = target.addDays(1);
    // Whole seconds, rounded down: 29.6 seconds left gives 29.
    return now.msecsTo(target) / 1000;
}

} // namespace

GateResult _should_trade(const EngineHost& host, const QString& pair, const Clock& clock) {
    if (host.trading_paused())
        return {false, QStringLiteral("pause"), std::nullopt};

    const std::shared_ptr<const Json> settings = host.settings();
    static const Json empty = Json::object();
    const Json& current = settings ? *settings : empty;
    const Json& pairs = member(current, "pairs");
    if (host.settings_held() || !member(current, "schedule").is_object() ||
        !(pairs.is_null() || pairs.is_object()))
        return {false, QStringLiteral("held"), std::nullopt};

    const auto [blackout, event] = host.isInNewsBlackout(pair);
    if (blackout) {
        std::optional<QString> message;
        if (event) {
            const Json& text = member(*event, "event");
            if (text.is_string())
                message = qstr(text.get<std::string>());
            else if (!text.is_null())
                message = qstr(dump_json(text, {-1, false}));
        }
        return {false, QStringLiteral("news"), message};
    }

    const Json& allowed = member(pairs, sstr(pair).c_str());
    if (allowed.is_boolean() && !allowed.get<bool>())
        return {false, QStringLiteral("wrong_pair"), std::nullopt};

    const QDateTime now = clock.now_moscow();
    const std::string weekday = std::to_string(now.date().dayOfWeek() - 1);
    const Json& day = member(member(current, "schedule"), weekday.c_str());
    const Json& enabled = member(day, "enabled");
    if (!enabled.is_boolean() || !enabled.get<bool>())
        return {false, QStringLiteral("wrong_time"), std::nullopt};
    const Json& intervals = member(day, "intervals");
    if (!intervals.is_null() && !intervals.is_array())
        throw Error("schedule of day " + weekday + " has intervals that are not a list");
    const QTime time_of_day = now.time();
    if (intervals.is_array()) {
        for (const Json& interval : intervals) {
            const QTime start = schedule_time(interval, "start");
            const QTime end = schedule_time(interval, "end");
            if (start <= time_of_day && time_of_day <= end)
                return {true, QString(), std::nullopt};
        }
    }
    return {false, QStringLiteral("wrong_time"), std::nullopt};
}

bool should_trade(EngineHost& host, const QString& pair, const Clock& clock) {
    const GateResult result = _should_trade(host, pair, clock);
    if (result.allowed)
        return true;
    const auto coloured = [](const QString& html) -> QString {
        return QStringLiteral("<span style='color:%1'>%2</span>")
            .arg(QLatin1String(kRefusalColour), html);
    };
    if (result.reason == QLatin1String("pause")) {
        klog::info("Торговля запрещена - пауза!");
        signal_trace::refused(journal_test::kPause,
                              translate("MainWindow", "Торговля приостановлена."));
        return false;
    }
    if (result.reason == QLatin1String("held")) {
        const QString text =
            fill(translate("MainWindow", "Сигнал {pair} не торгуется: разрешённые пары, "
                                         "расписание или настройки новостей не подтверждены. "
                                         "Проверьте их на боковой панели и нажмите "
                                         "«Сохранить настройки»."),
                 QStringLiteral("pair"), pair);
        klog::warning(text);
        signal_trace::refused(journal_test::kSchedule, text);
        host.log_message(QStringLiteral("<span style='color:red'>") + text.toHtmlEscaped() +
                         QStringLiteral("</span>"));
        return false;
    }
    const auto line = [&](const QString& shown_pair, const QString& message) -> QString {
        return translate("MainWindow", "Торговля запрещена настройками для") + QLatin1Char(' ') +
               shown_pair + QStringLiteral(": ") + reason_text(result.reason) + QLatin1Char(' ') +
               message;
    };
    const QString message = result.message.value_or(QString());
    klog::warning(line(pair, message));
    if (signal_trace::active())
        signal_trace::refused(result.reason == QLatin1String("news")         ? journal_test::kNews
                              : result.reason == QLatin1String("wrong_pair") ? journal_test::kPairs
                                                                             : journal_test::kSchedule,
                              line(pair, message).simplified());
    // The pair and the news event's title come from outside: text, not markup.
    QString shown = line(pair.toHtmlEscaped(), message.toHtmlEscaped()).trimmed();
    const QString hint = refusal_hint(result, pair, host, clock);
    if (!hint.isEmpty())
        shown += QStringLiteral(" — ") + hint.toHtmlEscaped();
    host.log_message(coloured(shown));
    return false;
}

QString refusal_hint(const GateResult& result, const QString& pair, const EngineHost& host,
                     const Clock& clock) {
    if (result.reason == QLatin1String("wrong_pair"))
        return fill(translate("MainWindow", "флажок {pair} снят на боковой панели"),
                    QStringLiteral("pair"), pair);
    if (result.reason == QLatin1String("news")) {
        const std::optional<QDateTime> end = host.news_blackout_end(pair);
        if (!end)
            return translate("MainWindow", "до конца дня");
        return fill(translate("MainWindow", "до {time} МСК"), QStringLiteral("time"),
                    to_moscow(*end).toString(QStringLiteral("HH:mm")));
    }
    if (result.reason == QLatin1String("wrong_time")) {
        const std::shared_ptr<const Json> settings = host.settings();
        const std::optional<QDateTime> opens =
            settings ? next_schedule_opening(*settings, clock.now_moscow()) : std::nullopt;
        if (!opens)
            return translate("MainWindow", "в расписании нет открытых интервалов");
        static const char* const weekdays[] = {
            QT_TRANSLATE_NOOP("MainWindow", "Пн"), QT_TRANSLATE_NOOP("MainWindow", "Вт"),
            QT_TRANSLATE_NOOP("MainWindow", "Ср"), QT_TRANSLATE_NOOP("MainWindow", "Чт"),
            QT_TRANSLATE_NOOP("MainWindow", "Пт"), QT_TRANSLATE_NOOP("MainWindow", "Сб"),
            QT_TRANSLATE_NOOP("MainWindow", "Вс")};
        const QDateTime at = to_moscow(*opens);
        return fill(fill(translate("MainWindow", "следующее открытие: {day} {time} МСК"),
                         QStringLiteral("day"), translated(weekdays[at.date().dayOfWeek() - 1])),
                    QStringLiteral("time"), at.toString(QStringLiteral("HH:mm")));
    }
    return {};
}

std::int64_t unblock_delay_seconds(const Json& mt4_data, const Clock& clock) {
    const auto seconds = seconds_to_expiration(mt4_data, clock);
    // Covers both a delay that could not be computed and one that is zero or negative, such as a
    // duration with no time fields.
    return seconds && *seconds > 0 ? *seconds : 60;
}

// ---------------------------------------------------------------------------

UnblockTimers::UnblockTimers(std::shared_ptr<const Clock> clock) : clock_(std::move(clock)) {}

UnblockTimers::~UnblockTimers() {
    shutdown();
    if (thread_.joinable())
        thread_.detach(); // only when the last callback destroyed its own timers
}

const Clock& UnblockTimers::clock() const {
    if (clock_)
        return *clock_;
    // The default clock lives as long as the process (or the test that set it).
    return *default_clock();
}

void UnblockTimers::start(std::chrono::milliseconds delay, std::function<void()> callback) {
    std::unique_lock lock(mutex_);
    if (stopped_) {
        lock.unlock();
        return; // dropped here, outside the lock
    }
    // The key is a deadline, not a delay: 62000 ms started at clock reading 5000 is stored under
    // 67000. Equal deadlines stay in the order they were added.
    queue_.emplace(clock().monotonic_ms() + delay.count(), std::move(callback));
    // The new entry may be due before the one the thread sleeps for; the changed number ends that
    // sleep and the thread looks at the front again.
    ++generation_;
    // A new thread first blocks on the mutex held here, so it sees the queue with the entry in it.
    if (!thread_.joinable())
        thread_ = std::thread([this] { run(); });
    cv_.notify_all();
}

void UnblockTimers::wake() {
    std::lock_guard lock(mutex_);
    // Notifying alone would not do: the timed wait in run() goes back to sleep unless this number
    // has changed.
    ++generation_;
    cv_.notify_all();
}

void UnblockTimers::shutdown() {
    std::multimap<qint64, std::function<void()>> dropped;
    std::thread worker;
    {
        std::lock_guard lock(mutex_);
        stopped_ = true;
        dropped.swap(queue_);
        // Taking the thread out under the lock leaves nothing to join for a second shutdown().
        // From a callback the thread stays in place, as it cannot join itself, and its loop ends
        // after that callback.
        if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id())
            worker = std::move(thread_);
        cv_.notify_all();
    }
    // Joined without the lock, which the thread must take once more to leave its loop.
    if (worker.joinable())
        worker.join();
    // `dropped` releases what the callbacks held, here, without the lock.
}

std::size_t UnblockTimers::pending() const {
    std::lock_guard lock(mutex_);
    // running_ is 0 or 1, since a single thread runs the callbacks.
    return queue_.size() + running_;
}

// The lock is held throughout except while waiting and while a callback runs or is released.
void UnblockTimers::run() {
    std::unique_lock lock(mutex_);
    while (!stopped_) {
        if (queue_.empty()) {
            cv_.wait(lock, [&] { return stopped_ || !queue_.empty(); });
            continue;
        }
        const qint64 now = clock().monotonic_ms();
        const auto first = queue_.begin();
        if (first->first > now) {
            const std::uint64_t seen = generation_;
            // The wait runs in real time while the deadline belongs to clock(), so its end proves
            // nothing: the loop starts over and compares again. The iterator is not used after the
            // wait, because the queue may have changed meanwhile.
            cv_.wait_for(lock, std::chrono::milliseconds(first->first - now),
                         [&] { return stopped_ || generation_ != seen; });
            continue;
        }
        std::function<void()> callback = std::move(first->second);
        // Removed before the lock is released, so a shutdown() during the callback cannot drop it
        // as one that has not run.
        queue_.erase(first);
        ++running_;
        // Without this a callback that calls start(), pending() or shutdown() would block on its
        // own lock.
        lock.unlock();
        try {
            callback();
        } catch (...) {
            klog::exception("Exception occurred");
        }
        callback = nullptr; // release what it held before taking the lock again
        lock.lock();
        --running_;
    }
}

namespace {
// The exit hooks are plain functions without arguments, so they reach the timers through this
// pointer.
UnblockTimers* g_shared_timers = nullptr;
void stop_shared_timers() {
    if (g_shared_timers)
        g_shared_timers->shutdown();
}
} // namespace

UnblockTimers& UnblockTimers::shared() {
    static UnblockTimers* const timers = [] {
        // Never deleted: a timer thread may still look at it while the
        // process ends. The hooks stop the thread before the program's own
        // objects go away.
        g_shared_timers = new UnblockTimers();
        // Both hooks may run; the second shutdown() finds an empty queue and no thread. Once
        // either has run, the shared timers stay stopped and start() drops what it is given.
        qAddPostRoutine(stop_shared_timers);
        std::atexit(stop_shared_timers);
        return g_shared_timers;
    }();
    return *timers;
}

std::int64_t start_unblock_timer(UnblockTimers& timers, const QString& pair, const Json& mt4_data,
                                 const Clock& clock, std::function<bool()> lift_block) {
    const std::int64_t seconds = unblock_delay_seconds(mt4_data, clock);
    klog::info(fill(fill(QStringLiteral("Костыль: {pair} будет автоматически разблокирован через "
                                        "{seconds} сек."),
                         QStringLiteral("pair"), pair),
                    QStringLiteral("seconds"), QString::number(seconds)));
    // With 90 seconds to the expiration the callback is due after 92. The pair is captured by copy
    // because the callback outlives this call; clock is used for the calculation alone, and the
    // deadline runs on the timers' own clock.
    timers.start(std::chrono::seconds(seconds + kUnblockGraceSeconds),
                 [pair, lift = std::move(lift_block)] {
                     // Runs on the timer thread, so lift_block must be fit to be called from
                     // there. A false result, for instance when the block is already gone, logs
                     // nothing.
                     if (lift())
                         klog::warning(fill(QStringLiteral("[Костыль] Пара {pair} автоматически "
                                                           "разблокирована по экспирации."),
                                            QStringLiteral("pair"), pair));
                 });
    return seconds;
}

} // namespace kavro
