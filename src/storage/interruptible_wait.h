#pragma once

#include "storage/clock.h"

#include <QtGlobal>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>

namespace kavro {

// How a worker passes time between two rounds of work: a pause that another
// thread can end at once. Once interrupted, every later pause returns at once
// too, so a worker that is told to stop never falls asleep again.
class InterruptibleWait {
public:
    virtual ~InterruptibleWait() = default;
    // Pauses for `duration`; returns false when interrupted (before or during).
    virtual bool wait_for(std::chrono::milliseconds duration) = 0;
    virtual void interrupt() = 0;
    virtual bool interrupted() const = 0;
};

// Real time, measured on the steady clock, so a change of the wall clock
// neither stretches nor cuts a pause.
class SystemWait final : public InterruptibleWait {
public:
    bool wait_for(std::chrono::milliseconds duration) override;
    void interrupt() override;
    bool interrupted() const override;

private:
    mutable std::mutex mutex_;
    std::condition_variable cv_;
    bool interrupted_ = false;
};

// Time of a ManualClock: a pause lasts until the clock has been moved past its
// end through advance_ms() or set(). Tests see where the worker sleeps and
// until when, and move time on without sleeping themselves.
class ManualWait final : public InterruptibleWait {
public:
    explicit ManualWait(std::shared_ptr<ManualClock> clock) : clock_(std::move(clock)) {}

    bool wait_for(std::chrono::milliseconds duration) override;
    void interrupt() override;
    bool interrupted() const override;

    // Moves the clock on (or to `ms`) and wakes a sleeper whose pause is over.
    void advance_ms(qint64 ms);
    void set(qint64 ms);
    // The clock time at which the current pause ends; empty while no one sleeps.
    std::optional<qint64> sleeping_until() const;
    // How many pauses have begun so far.
    int pauses_started() const;

private:
    std::shared_ptr<ManualClock> clock_;
    mutable std::mutex mutex_;
    std::condition_variable cv_;
    bool interrupted_ = false;
    std::optional<qint64> until_;
    int pauses_ = 0;
};

} // namespace kavro
