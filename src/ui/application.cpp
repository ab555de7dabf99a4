/*
 * Wraps Qt's event delivery in a catch-all that logs whatever a handler throws and reports the
 * event as unhandled.
 */
#include "ui/application.h"

#include "storage/logging.h"

namespace kavro {

Application::Application(int& argc, char** argv) : QApplication(argc, argv) {}

bool Application::notify(QObject* receiver, QEvent* event) {
    try {
        return QApplication::notify(receiver, event);
    } catch (...) {
        klog::log_current_as_unhandled();
        return false;
    }
}

} // namespace kavro
