/*
 * Runs posted functions one after another on a single background thread. post() appends to a queue
 * in a shared State, and the thread's loop takes the front task, runs it without the lock and
 * comes back for the next. stop() sets a flag the loop checks before it takes more work, then
 * joins the thread or releases it.
 */
#include "engine/task_thread.h"

#include "storage/logging.h"

#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <thread>

namespace kavro {

// Shared with the thread, so a thread released by stop() never touches a
// destroyed object.
struct TaskThread::State {
    std::string name;
    // Guards tasks, stopping, running_task and ended. name is set before the thread starts and not
    // changed afterwards, so the thread reads it without the lock.
    mutable std::mutex m;
    std::condition_variable cv;
    std::deque<std::function<void()>> tasks;
    bool stopping = false;
    bool running_task = false;
    // Set as the loop's last step; stop() waits on it because std::thread::join has no time limit.
    bool ended = false;
    std::thread thread;
};

TaskThread::TaskThread(std::string name) : state_(std::make_shared<State>()) {
    state_->name = std::move(name);
    // The thread holds its own reference to the State, which therefore outlives a TaskThread
    // destroyed while a task still runs.
    const std::shared_ptr<State> s = state_;
    s->thread = std::thread([s] {
        for (;;) {
            std::function<void()> task;
            {
                std::unique_lock lock(s->m);
                s->cv.wait(lock, [&] { return s->stopping || !s->tasks.empty(); });
                // Checked before the queue, so a stop wins over waiting tasks.
                if (s->stopping)
                    break;
                task = std::move(s->tasks.front());
                s->tasks.pop_front();
                // Set under the same lock that removes the task, so no moment shows it neither
                // queued nor running.
                s->running_task = true;
            }
            try {
                // Runs without the lock, so a task may itself call post(), queued() or stop().
                task();
            } catch (const std::exception& e) {
                klog::exception("Exception occurred", e);
            } catch (...) {
                klog::error("Exception occurred in the " + s->name + " thread");
            }
            task = nullptr; // whatever it held goes before the next one runs
            {
                std::lock_guard lock(s->m);
                s->running_task = false;
            }
            s->cv.notify_all();
        }
        {
            std::lock_guard lock(s->m);
            s->ended = true;
        }
        s->cv.notify_all();
    });
}

TaskThread::~TaskThread() {
    stop();
}

void TaskThread::post(std::function<void()> task) {
    {
        std::lock_guard lock(state_->m);
        // A refused task is destroyed with the parameter, after the lock is released.
        if (state_->stopping)
            return;
        state_->tasks.push_back(std::move(task));
    }
    state_->cv.notify_all();
}

std::size_t TaskThread::queued() const {
    std::lock_guard lock(state_->m);
    return state_->tasks.size();
}

bool TaskThread::busy() const {
    std::lock_guard lock(state_->m);
    return state_->running_task;
}

bool TaskThread::stop(std::chrono::milliseconds wait) {
    std::deque<std::function<void()>> dropped;
    bool ended = false;
    {
        std::unique_lock lock(state_->m);
        state_->stopping = true;
        dropped.swap(state_->tasks);
        state_->cv.notify_all();
        // Called from a task on this very thread, where waiting or joining would block forever.
        // The loop leaves once that task returns.
        if (state_->thread.get_id() == std::this_thread::get_id()) {
            state_->thread.detach();
            return false;
        }
        // The wait gives up the lock, which the thread needs to set ended.
        ended = state_->cv.wait_for(lock, wait, [&] { return state_->ended; });
    }
    dropped.clear(); // outside the lock: a task's captures may do work when released
    if (state_->thread.joinable()) {
        // After ended the thread has almost nothing left to do, so the join is short. One of the
        // two branches must run: destroying a std::thread that is still joinable terminates the
        // process.
        if (ended)
            state_->thread.join();
        else
            state_->thread.detach();
    }
    return ended;
}

} // namespace kavro
