#pragma once

#include "engine/engine_host.h"
#include "storage/clock.h"
#include "storage/json.h"

#include <QString>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

namespace kavro {

// The answer of the trade gate for one pair at one moment.
struct GateResult {
    bool allowed = true;
    QString reason;                 // "pause", "held", "news", "wrong_pair", "wrong_time" or empty
    std::optional<QString> message; // the news event's "event" text, or nothing
};

// Pause, held settings, news blackout, allowed pairs and weekly schedule, in
// this order; the first test that fails decides. The settings are held while
// the host says so and whenever they have no "schedule" object (or a "pairs"
// member that is not an object): what the user allowed is not known, so
// nothing is traded rather than everything. Throws kavro::Error for a schedule interval
// whose "start" or "end" does not read as "HH:MM".
GateResult _should_trade(const EngineHost& host, const QString& pair, const Clock& clock);

// True when the filters allow trading the pair now. A refusal is logged: the
// pause at info level in the log file, the others as a warning there; each
// refusal is also a line of the host's event log (held settings in red,
// saying what the user has to do; the others in kRefusalColour, saying until
// when: refusal_hint).
bool should_trade(EngineHost& host, const QString& pair, const Clock& clock);

// The colour of a refused signal's event-log line: neither the white of a
// trade nor the red of a warning, readable on both themes' log.
inline constexpr char kRefusalColour[] = "#cc7a00";

// What a refusal says beyond its reason, in the interface language: for the
// schedule its next opening (weekday and time, Moscow), for the news its end
// ("до 14:45 МСК"), for a pair that its box is unchecked. Empty for other
// reasons.
QString refusal_hint(const GateResult& result, const QString& pair, const EngineHost& host,
                     const Clock& clock);

// Seconds from now to the end of an option's expiration, for the automatic
// unblocking of its pair. mt4_data: "type_exp" ("1" candle close time, "2"
// duration; default "2") and "exp_time_H", "exp_time_M", "exp_time_S" (whole
// numbers or digit texts, default 0). Kind "1" aims at the next occurrence of
// that Moscow clock time, today or tomorrow, fractions cut off. A result that
// cannot be computed or is not above 0 gives 60.
std::int64_t unblock_delay_seconds(const Json& mt4_data, const Clock& clock);

// The block lifts this long after the expiration.
inline constexpr std::int64_t kUnblockGraceSeconds = 2;

// One-shot timers on one background thread. Each callback runs once on that
// thread when its deadline on the clock has come; it is never cancelled. The
// waits are interruptible: shutdown() (also run by the destructor) stops the
// thread promptly and destroys the callbacks that have not run, on the calling
// thread. Callbacks hold whatever they need alive (the engine captures a
// shared_ptr to itself), so they are released only after running or at
// shutdown. An exception from a callback is logged and the thread goes on.
class UnblockTimers {
public:
    // A null clock means the process-wide default clock, read at every use.
    explicit UnblockTimers(std::shared_ptr<const Clock> clock = nullptr);
    ~UnblockTimers();
    UnblockTimers(const UnblockTimers&) = delete;
    UnblockTimers& operator=(const UnblockTimers&) = delete;

    // Runs the callback once, `delay` after now, measured on the clock's
    // monotonic time (a change of the system's time neither delays nor
    // hastens it). After shutdown() the callback is dropped without running.
    void start(std::chrono::milliseconds delay, std::function<void()> callback);
    // Makes the thread read the clock again (for a clock set by hand).
    void wake();
    // Stops the thread and drops the callbacks that have not run. Waits for a
    // callback that is running, unless called from that callback.
    void shutdown();
    // Callbacks that have not finished yet.
    std::size_t pending() const;

    // The process-wide timers of the engine. They stop when the application
    // object is destroyed or at process exit, whichever comes first; they
    // never keep the process alive.
    static UnblockTimers& shared();

private:
    void run();
    const Clock& clock() const;

    std::shared_ptr<const Clock> clock_;
    mutable std::mutex mutex_;
    std::condition_variable cv_;
    std::multimap<qint64, std::function<void()>> queue_;
    std::thread thread_;
    std::uint64_t generation_ = 0;
    std::size_t running_ = 0;
    bool stopped_ = false;
};

// Starts the automatic unblocking of a pair: logs "Костыль: {pair} будет
// автоматически разблокирован через {seconds} сек." at info level and runs
// lift_block on the timers kUnblockGraceSeconds after the expiration. When
// lift_block reports that it removed a block, the warning "[Костыль] Пара
// {pair} автоматически разблокирована по экспирации." is logged. Returns the
// seconds to the expiration (without the grace).
std::int64_t start_unblock_timer(UnblockTimers& timers, const QString& pair, const Json& mt4_data,
                                 const Clock& clock, std::function<bool()> lift_block);

} // namespace kavro
