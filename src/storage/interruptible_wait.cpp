/*
 * Implements an interruptible pause twice, on real time and on a clock moved by hand. Both sleep
 * on a condition variable whose predicate reads state guarded by the mutex. Nothing here resets
 * the interrupted flag, so later waits find their predicate already true.
 */
#include "storage/interruptible_wait.h"

namespace kavro {

bool SystemWait::wait_for(std::chrono::milliseconds duration) {
    std::unique_lock lock(mutex_);
    cv_.wait_for(lock, duration, [this] { return interrupted_; });
    return !interrupted_;
}

void SystemWait::interrupt() {
    {
        // Changing the flag under the mutex keeps a waiter from testing it, missing the change and
        // then sleeping through the notification.
        std::lock_guard lock(mutex_);
        interrupted_ = true;
    }
    cv_.notify_all();
}

bool SystemWait::interrupted() const {
    std::lock_guard lock(mutex_);
    return interrupted_;
}

bool ManualWait::wait_for(std::chrono::milliseconds duration) {
    std::unique_lock lock(mutex_);
    // At clock time 1000 a 250 ms pause ends once the clock reads 1250.
    const qint64 until = clock_->now_ms() + duration.count();
    until_ = until;
    ++pauses_;
    cv_.notify_all();
    cv_.wait(lock, [&] { return interrupted_ || clock_->now_ms() >= until; });
    until_.reset();
    return !interrupted_;
}

void ManualWait::interrupt() {
    {
        std::lock_guard lock(mutex_);
        interrupted_ = true;
    }
    cv_.notify_all();
}

bool ManualWait::interrupted() const {
    std::lock_guard lock(mutex_);
    return interrupted_;
}

void ManualWait::advance_ms(qint64 ms) {
    {
        std::lock_guard lock(mutex_);
        clock_->advance_ms(ms);
    }
    cv_.notify_all();
}

void ManualWait::set(qint64 ms) {
    {
        std::lock_guard lock(mutex_);
        clock_->set(ms);
    }
    cv_.notify_all();
}

std::optional<qint64> ManualWait::sleeping_until() const {
    std::lock_guard lock(mutex_);
    return until_;
}

int ManualWait::pauses_started() const {
    std::lock_guard lock(mutex_);
    return pauses_;
}

} // namespace kavro
