// The platform stand-in as a program, for the demo:
//   platform-sim --port 8765 --user 42 --token demo-token --time-scale 0.05
// prints the address to give the client and serves until interrupted (Ctrl+C).

#include "platform_sim.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <cstdio>

// Returns 2 for an unusable option value and 1 when the simulator can't start; otherwise the exit
// code is that of the event loop.
int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Stand-in of the trading platform (WebSocket over TLS on 127.0.0.1)"));
    parser.addHelpOption();
    const QCommandLineOption port({QStringLiteral("port")}, QStringLiteral("Port (0: any free)."),
                                  QStringLiteral("port"), QStringLiteral("0"));
    const QCommandLineOption user({QStringLiteral("user")}, QStringLiteral("Accepted userId."),
                                  QStringLiteral("id"), QStringLiteral("42"));
    const QCommandLineOption token({QStringLiteral("token")}, QStringLiteral("Accepted token."),
                                   QStringLiteral("token"), QStringLiteral("sim-token"));
    const QCommandLineOption cert({QStringLiteral("cert")},
                                  QStringLiteral("Server certificate (PEM)."),
                                  QStringLiteral("file"));
    const QCommandLineOption key({QStringLiteral("key")}, QStringLiteral("Server key (PEM)."),
                                 QStringLiteral("file"));
    // The factor multiplies the wait before a finish report: with 0.05 a 60-second option is
    // reported after 3 seconds. The closing time written in the report isn't scaled.
    const QCommandLineOption scale({QStringLiteral("time-scale")},
                                   QStringLiteral("Expirations last this fraction of their time."),
                                   QStringLiteral("factor"), QStringLiteral("1"));
    const QCommandLineOption seed({QStringLiteral("seed")},
                                  QStringLiteral("Seed of the random results."),
                                  QStringLiteral("n"), QStringLiteral("1"));
    parser.addOptions({port, user, token, cert, key, scale, seed});
    // Handles --help and unknown options itself by ending the program, so the code below sees only
    // parsed values.
    parser.process(app);

    kavro::sim::SimOptions o;
    // Each conversion overwrites this flag, so it has to be tested before the next one runs.
    bool ok = true;
    o.port = static_cast<quint16>(parser.value(port).toUInt(&ok));
    if (!ok) {
        std::fprintf(stderr, "platform-sim: invalid --port\n");
        return 2;
    }
    o.time_scale = parser.value(scale).toDouble(&ok);
    // Zero is accepted: reports are then due as soon as the simulator's thread returns to its
    // event loop.
    if (!ok || o.time_scale < 0) {
        std::fprintf(stderr, "platform-sim: invalid --time-scale\n");
        return 2;
    }
    o.seed = parser.value(seed).toUInt(&ok);
    if (!ok) {
        std::fprintf(stderr, "platform-sim: invalid --seed\n");
        return 2;
    }
    o.user_id = parser.value(user);
    o.token = parser.value(token);
    o.cert_file = parser.value(cert);
    o.key_file = parser.value(key);
    // One file without the other is refused here, because the simulator fills each empty path
    // separately and would pair the given file with its own default.
    if (o.cert_file.isEmpty() != o.key_file.isEmpty()) {
        std::fprintf(stderr, "platform-sim: --cert and --key go together\n");
        return 2;
    }

    // The constructor throws if the certificate, key or port can't be used. The simulator serves
    // on its own thread, while exec() only keeps this one alive.
    try {
        kavro::sim::PlatformSim sim(o);
        std::printf("%s\n", qPrintable(sim.url()));
        std::printf("CA certificate: %s\n", qPrintable(kavro::sim::PlatformSim::ca_file()));
        // Piped output is buffered in blocks and exec() doesn't return while serving, so without
        // the flush a reading program would wait for the address.
        std::fflush(stdout);
        return app.exec();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
}
