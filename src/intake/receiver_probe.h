#pragma once

#include <QString>
#include <chrono>

namespace kavro {

// What the program's check of its own receiver found.
struct ReceiverProbe {
    bool answered = false; // an HTTP answer came back
    int status = 0;
    qint64 round_trip_ms = 0;
    QString error; // why there was no answer, in the interface language
};

// Asks the receiver at host:port for GET /health as the terminal would, but
// marked as the program's own check, so it is no contact of the terminal.
// A listening host of every address ("0.0.0.0", "::") is asked on loopback.
// Blocks for at most `timeout`: call it off the GUI thread.
ReceiverProbe probe_receiver(const QString& host, int port, std::chrono::milliseconds timeout);

} // namespace kavro
