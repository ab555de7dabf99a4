#pragma once

#include <QObject>
#include <deque>
#include <functional>
#include <mutex>

namespace kavro {

// Runs steps reported from any thread on the thread of `context` (the GUI
// thread), in the order of the calls.
class GuiEventQueue {
public:
    explicit GuiEventQueue(QObject* context) : context_(context) {}

    // Reports from other threads wait for the context's thread; one made on
    // that thread also runs every earlier one still waiting, so the order of
    // the calls is always kept.
    void post(std::function<void()> event);

private:
    void flush();

    QObject* context_;
    std::mutex lock_;
    std::deque<std::function<void()>> events_;
};

} // namespace kavro
