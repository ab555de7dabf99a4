#pragma once

#include <QDateTime>
#include <QTimeZone>
#include <atomic>
#include <chrono>
#include <memory>

namespace kavro {

// Where every rule takes "now" from. The system clock in the program; tests
// use ManualClock and set the time they need.
class Clock {
public:
    virtual ~Clock() = default;
    // Milliseconds since the Unix epoch.
    virtual qint64 now_ms() const = 0;
    // Milliseconds on a clock that only moves forward, whatever is done to
    // the system's time: for waits and timers. By default the same as now_ms().
    virtual qint64 monotonic_ms() const { return now_ms(); }

    QDateTime now_utc() const { return QDateTime::fromMSecsSinceEpoch(now_ms(), Qt::UTC); }
    // Wall-clock time in the fixed UTC+3 zone of the schedule, news and trades.
    QDateTime now_moscow() const;
};

class SystemClock final : public Clock {
public:
    qint64 now_ms() const override { return QDateTime::currentMSecsSinceEpoch(); }
    qint64 monotonic_ms() const override {
        return std::chrono::duration_cast<std::chrono::milliseconds>(
                   std::chrono::steady_clock::now().time_since_epoch())
            .count();
    }
};

class ManualClock final : public Clock {
public:
    explicit ManualClock(qint64 ms = 0) : ms_(ms) {}
    explicit ManualClock(const QDateTime& t) : ms_(t.toMSecsSinceEpoch()) {}
    qint64 now_ms() const override { return ms_.load(); }
    void set(qint64 ms) { ms_.store(ms); }
    void set(const QDateTime& t) { ms_.store(t.toMSecsSinceEpoch()); }
    void advance_ms(qint64 ms) { ms_.fetch_add(ms); }

private:
    std::atomic<qint64> ms_;
};

// The process-wide clock: the system clock unless a test installed another.
std::shared_ptr<const Clock> default_clock();
void set_default_clock(std::shared_ptr<const Clock> clock);

// Fixed UTC+3 without daylight saving ("Etc/GMT-3"). Qt's zone database may
// report that id as unavailable; the same fixed offset stands in for it then.
const QTimeZone& moscow_zone();
// "Europe/Moscow", used for the weekday of planned option times.
const QTimeZone& moscow_weekday_zone();

QDateTime to_moscow(const QDateTime& t);
// Builds a Moscow wall-clock time, for tests and parsing: 2026-03-05 14:07:00.
QDateTime moscow_datetime(int y, int mo, int d, int h, int mi, int s = 0, int ms = 0);

} // namespace kavro
