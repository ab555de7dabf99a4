#pragma once

#include <QApplication>

namespace kavro {

// The Qt application of the program: an error that escapes an event handler
// is logged as "Uncaught exception" and ends only that handler; the event
// loop goes on.
class Application : public QApplication {
public:
    Application(int& argc, char** argv);
    bool notify(QObject* receiver, QEvent* event) override;
};

} // namespace kavro
