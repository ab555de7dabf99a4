// Round trip of "option_send" against the platform stand-in over loopback TLS:
// through OptionSeries::_send_request, and through a bare QWebSocket client
// against the same server in the same run. Prints median and p99 of both and
// their ratio (goal: at most 1.5 at the median).
//
//   bench_send_request_rtt [requests]      (default 10000)

#include "engine/option_series.h"
#include "engine/ws_client.h"
#include "platform_sim.h"
#include "storage/paths.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QTemporaryDir>
#include <QTimer>
#include <QWebSocket>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

using namespace kavro;
using Steady = std::chrono::steady_clock;

namespace {

const QString kUser = QStringLiteral("1");
const QString kToken = QStringLiteral("bench-token");

// The engine's view of a window that does nothing.
class QuietHost final : public EngineHost {
public:
    bool trading_paused() const override { return false; }
    std::shared_ptr<const Json> settings() const override {
        return std::make_shared<const Json>(Json::object());
    }
    std::pair<bool, std::optional<Json>> isInNewsBlackout(const QString&) const override {
        return {false, std::nullopt};
    }
    int selected_mm_mode() const override { return 0; }
    void log_message(const QString&) override {}
    QMap<QString, QString> account_labels() const override {
        return {{QStringLiteral("demo"), QStringLiteral("demo")}};
    }
    void stop_client_thread() override {}
};

struct Stats {
    double median_us = 0;
    double p99_us = 0;
};

Stats stats(std::vector<double> us) {
    std::sort(us.begin(), us.end());
    // Picks the sample nearest to the quantile by rounding: with 10000 sorted samples q = 0.5
    // gives index 5000 and q = 0.99 gives index 9899. The vector must not be empty, because size()
    // - 1 would wrap around; main() asks for at least one request and checks the bare count before
    // it calls this.
    const auto at = [&](double q) {
        return us[std::min(us.size() - 1, static_cast<std::size_t>(q * (us.size() - 1) + 0.5))];
    };
    return {at(0.5), at(0.99)};
}

double elapsed_us(Steady::time_point start) {
    return std::chrono::duration<double, std::micro>(Steady::now() - start).count();
}

std::vector<double> engine_round_trips(OptionSeries& engine, const QString& frame, int n) {
    std::vector<double> out;
    out.reserve(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) {
        const auto start = Steady::now();
        // The return value is dropped, so each pass adds one sample that covers the whole call.
        engine._send_request(frame, wire::is_option_send_answer);
        out.push_back(elapsed_us(start));
    }
    return out;
}

// A plain client: one frame out, wait for the answer, next frame.
std::vector<double> bare_round_trips(const QString& url, const QString& frame, int n) {
    std::vector<double> out;
    out.reserve(static_cast<std::size_t>(n));
    QWebSocket ws;
    QEventLoop loop;
    int greeting = 0;
    Steady::time_point start;
    QObject::connect(&ws, &QWebSocket::textMessageReceived, &loop, [&](const QString& text) {
        // The second greeting starts the first request, and from then on each answer triggers the
        // next, so one request at a time is under way. The TLS handshake and the greetings come
        // before start is set and are not timed.
        if (greeting < 2) { // the two greeting frames
            if (++greeting == 2) {
                start = Steady::now();
                ws.sendTextMessage(frame);
            }
            return;
        }
        if (!wire::is_option_send_answer(text))
            return; // a ping answer or the like
        out.push_back(elapsed_us(start));
        if (static_cast<int>(out.size()) == n) {
            loop.quit();
            return;
        }
        // Restarted after the bookkeeping above, so storing a sample is not part of the next round
        // trip.
        start = Steady::now();
        ws.sendTextMessage(frame);
    });
    // An error ends the loop early and leaves fewer than n samples, which main() checks. The
    // overload is picked by hand because QWebSocket::error is both a getter and a signal.
    QObject::connect(&ws, QOverload<QAbstractSocket::SocketError>::of(&QWebSocket::error), &loop,
                     [&](QAbstractSocket::SocketError) {
                         std::fprintf(stderr, "bare client: %s\n", qPrintable(ws.errorString()));
                         loop.quit();
                     });
    ws.setSslConfiguration(platform_ssl_configuration());
    ws.open(QUrl(wire::connect_address(url, kUser, kToken)));
    loop.exec();
    ws.close();
    return out;
}

void print(const char* name, const Stats& s) {
    std::printf("%-28s median %8.1f us   p99 %8.1f us\n", name, s.median_us, s.p99_us);
}

} // namespace

int main(int argc, char** argv) {
    // Trust the stand-in's test CA.
    qputenv("SSL_CERT_FILE", sim::PlatformSim::ca_file().toLocal8Bit());
    QCoreApplication app(argc, argv);
    // Text that is not a number becomes 0 in toInt() and is raised to 1. The warm-up is capped by
    // n: 200 requests warm up with 200, the default 10000 with 500.
    const int n = argc > 1 ? std::max(1, QString::fromLocal8Bit(argv[1]).toInt()) : 10000;
    const int warmup = std::min(500, n);

    QTemporaryDir data;
    set_instance_paths({data.path(), data.path() + QStringLiteral("/logs"), data.path()});

    sim::SimOptions so;
    so.user_id = kUser;
    so.token = kToken;
    so.m_demo = 1e12; // never runs out
    sim::PlatformSim sim(so);
    sim.set_finish_reports(false);

    // Declared before the engine that is given a reference to it, so it is destroyed after the
    // engine's local pointer.
    QuietHost host;
    AuthData auth;
    auth.selected_type_account = QStringLiteral("demo");
    auto engine = OptionSeries::create(auth, host, sim.url(), kUser, kToken);
    const QString frame = wire::option_send_frame(
        QStringLiteral("EURUSD"), QStringLiteral("up"), 1.0, QStringLiteral("demo"),
        QStringLiteral("00"), QStringLiteral("01"), QStringLiteral("00"), QStringLiteral("2"));

    std::printf("%d option_send round trips over loopback TLS (after %d to warm up)\n", n, warmup);
    // The samples of both warm-up runs are thrown away. The same engine object serves both of its
    // runs, while bare_round_trips opens a new connection at each call.
    engine_round_trips(*engine, frame, warmup);
    bare_round_trips(sim.url(), frame, warmup);
    const Stats via_engine = stats(engine_round_trips(*engine, frame, n));
    const std::vector<double> bare_samples = bare_round_trips(sim.url(), frame, n);
    engine->close_connection();
    // Checked before stats(), which would index an empty vector if the bare client had failed at
    // once.
    if (static_cast<int>(bare_samples.size()) != n) {
        std::fprintf(stderr, "the bare client did not finish\n");
        return 1;
    }
    const Stats bare = stats(bare_samples);
    print("OptionSeries::_send_request", via_engine);
    print("bare QWebSocket client", bare);
    // Above 1 the engine is the slower one: medians of 150 and 100 us give 1.50. The goal is only
    // printed; the exit code does not depend on the ratio.
    const double ratio = via_engine.median_us / bare.median_us;
    std::printf("ratio at the median %.2f (goal <= 1.5), at p99 %.2f\n", ratio,
                via_engine.p99_us / bare.p99_us);
    return 0;
}
