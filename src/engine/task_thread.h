#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>

namespace kavro {

// One background thread that runs tasks one at a time, in the order they were
// posted. The window hands it everything that may wait on the network or the
// credential store (connecting, each signal's engine work), so the GUI thread
// never does.
class TaskThread {
public:
    explicit TaskThread(std::string name);
    // stop() with the default wait.
    ~TaskThread();

    TaskThread(const TaskThread&) = delete;
    TaskThread& operator=(const TaskThread&) = delete;

    // Queues a task behind the ones already queued. A task's failure is
    // logged and the next one runs. After stop() tasks are dropped.
    void post(std::function<void()> task);
    // Tasks queued and not yet started.
    std::size_t queued() const;
    // True while a task runs.
    bool busy() const;
    // Drops the queued tasks and lets the running one finish, waiting for it
    // at most `wait`; a task that is still running then ends on its own
    // (the thread is released, never killed). True when the thread ended.
    bool stop(std::chrono::milliseconds wait = std::chrono::milliseconds(3000));

private:
    struct State;
    std::shared_ptr<State> state_;
};

} // namespace kavro
