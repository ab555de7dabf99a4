/*
 * Passes jobs from posting threads to one thread through a mutex-guarded queue; a stop flag under
 * the same mutex ends the loop and turns later posts away.
 */
#include "statistics/serial_worker.h"

#include "storage/logging.h"

#include <exception>

namespace kavro {

// thread_ is declared last, so the mutex, queue and flag exist before run() uses them.
SerialWorker::SerialWorker() : thread_([this] { run(); }) {}

SerialWorker::~SerialWorker() {
    // Outlives the lock below, so destructors of unstarted jobs run with the mutex free, after the
    // join.
    std::deque<std::function<void()>> dropped;
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        dropped.swap(jobs_);
    }
    wake_.notify_all();
    thread_.join();
}

void SerialWorker::post(std::function<void()> job) {
    {
        std::lock_guard lock(mutex_);
        if (stopping_)
            return;
        jobs_.push_back(std::move(job));
    }
    wake_.notify_one();
}

void SerialWorker::run() {
    for (;;) {
        std::function<void()> job;
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
            if (stopping_)
                return;
            job = std::move(jobs_.front());
            jobs_.pop_front();
        }
        // The mutex is free here, so a job may itself call post() without deadlock.
        try {
            job();
        } catch (const std::exception& e) {
            klog::exception("Exception occurred", e);
        } catch (...) {
            klog::error("Exception occurred: an unknown error in a background job");
        }
        job = nullptr; // whatever the job held goes here, off the caller's thread
    }
}

} // namespace kavro
