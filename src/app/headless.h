#pragma once

#include <QCoreApplication>
#include <QString>

namespace kavro {

// The exit status when a setting needed to trade, or the token, is missing.
inline constexpr int kHeadlessMissingSetting = 2;

struct HeadlessOptions {
    // The first of the ports the signal receiver tries.
    int first_port = 80;
};

// The trading session without a window: from the saved settings of this
// copy's data folder and the token in the credential store, until SIGINT or
// SIGTERM (Ctrl+C, Ctrl+Break or a console close on Windows). The event log
// goes to standard output as "time LEVEL text" lines; what keeps it from
// trading goes to standard error as one line, with exit status 2. The paths,
// the log and the translation are set up by the caller.
int run_headless(QCoreApplication& app, const HeadlessOptions& options);

} // namespace kavro
