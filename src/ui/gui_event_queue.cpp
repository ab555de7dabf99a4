/*
 * Collects callbacks under a lock and runs them in batches on the context's thread.
 */
#include "ui/gui_event_queue.h"

#include <QThread>

namespace kavro {

void GuiEventQueue::post(std::function<void()> event) {
    {
        std::lock_guard<std::mutex> lock(lock_);
        events_.push_back(std::move(event));
    }
    if (QThread::currentThread() == context_->thread())
        flush();
    else
        QMetaObject::invokeMethod(
            context_, [this] { flush(); }, Qt::QueuedConnection);
}

void GuiEventQueue::flush() {
    std::deque<std::function<void()>> events;
    {
        std::lock_guard<std::mutex> lock(lock_);
        // Taken out under the lock but run after its release, so an event may itself call post
        // without a deadlock.
        events.swap(events_);
    }
    for (const auto& event : events)
        event();
}

} // namespace kavro
