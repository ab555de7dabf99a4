// The signal path from the terminal's HTTP request to the "option_send" frame
// at the platform, measured end to end with real sockets: an HTTP client
// sends signals to the real receiver of a window-less host that hands them to
// the engine, which talks to the platform stand-in over TLS. In the same run:
//   - the same path done bare: a minimal cpp-httplib server whose handler
//     writes one frame through a minimal QWebSocket client to the stand-in;
//   - the product with an empty statistics file and with one of 100,000
//     records;
//   - a mode-2 continuation: finish report sent by the stand-in -> the next
//     option's "option_send" frame at the stand-in;
//   - the statistics writer's time per change at 1,000 and 100,000 records,
//     the flush to disk counted apart.
// The product's signals are recorded in the signal journal, as in the program.
// Every figure is printed as a named line ("ratio_empty 1.8").
//
//   bench_signal_latency [signals] [continuations]   (defaults 600 and 200)

#include "engine/option_series.h"
#include "engine/platform_messages.h"
#include "engine/ws_client.h"
#include "intake/signal_journal.h"
#include "intake/signal_receiver.h"
#include "intake/signal_trace.h"
#include "intake/trade_signal.h"
#include "platform_sim.h"
#include "statistics/statistic_store.h"
#include "storage/logging.h"
#include "storage/paths.h"
#include "storage/settings_files.h"

#include <QCoreApplication>
#include <QDir>
#include <QMetaObject>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QThread>
#include <QWebSocket>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <httplib.h>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

using namespace kavro;
using Steady = std::chrono::steady_clock;
using namespace std::chrono_literals;

namespace {

const QString kUser = QStringLiteral("1");
const QString kToken = QStringLiteral("bench-token");

// ---- measurements ---------------------------------------------------------------

struct Figures {
    double p50_ms = 0;
    double p99_ms = 0;
    std::size_t count = 0;
};

Figures figures(std::vector<double> ms) {
    Figures f;
    f.count = ms.size();
    // With no samples the figures stay 0; going on would let size() - 1 wrap around and index past
    // the end.
    if (ms.empty())
        return f;
    std::sort(ms.begin(), ms.end());
    const auto at = [&](double q) {
        // Rounds to the nearest rank: 600 sorted samples give index 300 for the median and index
        // 593 for p99, so six samples lie above the p99 figure.
        return ms[std::min(ms.size() - 1, static_cast<std::size_t>(q * double(ms.size() - 1) + 0.5))];
    };
    f.p50_ms = at(0.5);
    f.p99_ms = at(0.99);
    return f;
}

double ms_between(Steady::time_point a, Steady::time_point b) {
    return std::chrono::duration<double, std::milli>(b - a).count();
}

// When "option_send" frames reach the stand-in, in arrival order.
class FrameArrivals {
public:
    void on_frame(const QString& text) {
        if (!text.startsWith(QLatin1String("option_send")))
            return;
        {
            std::lock_guard lock(m_);
            // The time is taken under the lock, so the queue order and the order of the times
            // agree even if frames came in from several threads.
            arrivals_.push_back(Steady::now());
        }
        cv_.notify_all();
    }
    std::optional<Steady::time_point> next(std::chrono::milliseconds timeout) {
        std::unique_lock lock(m_);
        if (!cv_.wait_for(lock, timeout, [&] { return !arrivals_.empty(); }))
            return std::nullopt;
        const auto t = arrivals_.front();
        arrivals_.pop_front();
        return t;
    }
    // Callers empty the queue just before they send, so that an arrival left over from an earlier
    // signal is not taken for the new one.
    void clear() {
        std::lock_guard lock(m_);
        arrivals_.clear();
    }

private:
    std::mutex m_;
    std::condition_variable cv_;
    std::deque<Steady::time_point> arrivals_;
};

// ---- the window-less host ------------------------------------------------------

class BenchHost final : public EngineHost {
public:
    bool trading_paused() const override { return false; }
    std::shared_ptr<const Json> settings() const override { return settings_; }
    std::pair<bool, std::optional<Json>> isInNewsBlackout(const QString&) const override {
        return {false, std::nullopt};
    }
    int selected_mm_mode() const override { return mode.load(); }
    // Only the newest line is kept; the driver prints it when a signal produced no option. The
    // lock is needed because the driver thread reads the line while engine code may be writing it.
    void log_message(const QString& line) override {
        std::lock_guard lock(m_);
        last_ = line;
    }
    QString last_line() const {
        std::lock_guard lock(m_);
        return last_;
    }
    QMap<QString, QString> account_labels() const override {
        return {{QStringLiteral("demo"), QStringLiteral("Демо аккаунт")}};
    }
    void stop_client_thread() override {}

    // Written by the driver thread before each signal and read through selected_mm_mode(), hence
    // atomic.
    std::atomic<int> mode{0};

private:
    mutable std::mutex m_;
    QString last_;
    // Built once and never reassigned, so settings() can hand out the same immutable object
    // without a lock. The schedule has the keys "0" to "6", each enabled with one interval from
    // 00:00 to 23:59, so no weekday is left out.
    std::shared_ptr<const Json> settings_ = [] {
        Json schedule = Json::object();
        for (int day = 0; day <= 6; ++day)
            schedule[std::to_string(day)] = {
                {"enabled", true},
                {"intervals", Json::array({Json{{"start", "00:00"}, {"end", "23:59"}}})}};
        return std::make_shared<const Json>(
            Json{{"pairs", Json::object()}, {"schedule", schedule}, {"theme", "light"}});
    }();
};

// Receives the receiver's signals on the thread it lives in (the main
// thread, as the window does) and hands them to the engine.
// The window's hand-over of a signal, without the window: normalised, traced
// for the signal journal, handed to the engine; the record then goes to the
// journal's own thread, as in the program.
class SignalSink : public QObject {
public:
    SignalSink(std::shared_ptr<OptionSeries> engine, SignalJournal& journal)
        : engine_(std::move(engine)), journal_(journal) {}
    void on_signal(const TradeSignal& received) {
        // Normalising works on a copy, because the record below needs the pair and direction both
        // as received and as normalised.
        TradeSignal signal = received;
        const bool supported = normalize_signal(signal);
        SignalRecord record = signal_record(
            received.pair, received.direct,
            supported ? std::optional(std::pair(signal.pair, signal.direct)) : std::nullopt,
            QDateTime::currentDateTimeUtc());
        if (supported) {
            // The scope covers just the engine call and ends with this block, before the record is
            // moved into the journal.
            SignalTraceScope trace(record, signal.received_at);
            try {
                engine_->mt4_signal(signal);
            } catch (const std::exception& e) {
                // The exception is stopped here because Qt does not support exceptions leaving a
                // slot. It is logged and noted in the trace, and the record still reaches the
                // journal below.
                klog::exception("Exception occurred", e);
                signal_trace::failed(QString::fromUtf8(e.what()));
            }
        } else {
            // An unsupported signal never gets to the engine but is journalled all the same, with
            // this mark as its reason.
            record.test = QString::fromLatin1(journal_test::kUnsupported);
        }
        journal_.add(std::move(record));
    }

private:
    std::shared_ptr<OptionSeries> engine_;
    SignalJournal& journal_;
};

// Port 0 lets the operating system choose a free port. The probe closes its socket on return,
// which leaves the number for the caller to bind.
int free_port() {
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

// Builds the report for a single option. The result sum carries the sign: a lost stake of 10 is
// passed as -10 with sum 10, a win as 8.1.
Json finish_report(const QString& option_id, const QString& symbol, const QString& result,
                   double result_sum, double sum) {
    Json info{{"finish_current_result", sstr(result)},
              {"option_id", sstr(option_id)},
              {"finish_current_result_sum", result_sum},
              {"sum", sum},
              {"time_close", "4 March 12:01:00"},
              {"price_open", 1.1},
              {"close_price", 1.10025},
              {"symbol", sstr(symbol)}};
    return Json{{"finish_option", "ok"}, {"info_finish_option", Json::array({info})}};
}

void write_table() {
    // Row 1: a win ends the series, a loss opens row 2; row 2 ends it.
    Json table = Json::object();
    // Keys count from 0 while on_win and on_loss count rows from 1, with 0 for the end of the
    // series. So on_loss 2 leads to the entry under "1": a lost 10 is followed by an option of 20.
    table["0"] = Json{{"investment", "10"}, {"expiration", "00:01:00"}, {"mm_type", "0"},
                      {"on_win", 0},        {"on_loss", 2},            {"take_profit", "1000000000000000"},
                      {"stop_loss", "0"}};
    table["1"] = Json{{"investment", "20"}, {"expiration", "00:05:00"}, {"mm_type", "0"},
                      {"on_win", 0},        {"on_loss", 0},            {"take_profit", "1000000000000000"},
                      {"stop_loss", "0"}};
    save_money_management_data(table);
}

// The paths must be switched before write_table(), which saves to whatever instance folder is
// current. The driver calls this again to change between the empty and the large history while the
// engine keeps running.
void use_data_dir(const QString& dir) {
    QDir().mkpath(dir + QStringLiteral("/logs"));
    set_instance_paths({dir, dir + QStringLiteral("/logs"), dir});
    write_table();
}

Json synthetic_history(int records) {
    Json data{{"summary", Json::object()}, {"trades", Json::array()}};
    Json& trades = data["trades"];
    for (int i = 0; i < records; ++i) {
        Json r = Json::object();
        // These ids start at 50000000, well away from the small numbers writer_times() uses for
        // its own options.
        r["option_id"] = std::to_string(50000000 + i);
        r["status"] = "completed";
        // Values vary with the index so that the records are not all alike: record 0 is a GBPJPY
        // SELL of 10 that loses, record 1 a EURUSD BUY of 11 that wins, and the volume runs from
        // 10 to 59.
        const Json v = pending_trade_values(
            "demo", i % 2 ? "EURUSD" : "GBPJPY", "05-03-2026 14:07:00", "00:01:00",
            i % 3 ? "BUY" : "SELL", 10.0 + i % 50, "81%");
        for (auto it = v.begin(); it != v.end(); ++it)
            r[it.key()] = it.value();
        // Set after the copy loop, so these closing values replace any of the same name that the
        // pending trade brought along.
        r["close_time"] = "05-03-2026 14:08:00";
        r["open_price"] = 1.08512;
        r["close_price"] = 1.0851;
        r["points"] = 2e-05;
        r["result"] = i % 2 ? "8.1$" : "-10.0$";
        trades.push_back(std::move(r));
    }
    return data;
}

// ---- the bare path ------------------------------------------------------------

// An HTTP server whose handler writes one frame to a WebSocket client of the
// stand-in, nothing else.
class BarePath {
public:
    BarePath(const QString& platform_url, int port) {
        thread_.start();
        ws_ = new QWebSocket;
        // A QWebSocket has to be used on the thread it lives on. It is moved first, and from then
        // on it is touched through invokeMethod, which queues the work to that thread.
        ws_->moveToThread(&thread_);
        const QString url = wire::connect_address(platform_url, kUser, kToken);
        QMetaObject::invokeMethod(ws_, [this, url] {
            ws_->setSslConfiguration(platform_ssl_configuration());
            QObject::connect(ws_, &QWebSocket::textMessageReceived, ws_, [this](const QString&) {
                greeted_ = true;
            });
            QObject::connect(ws_, QOverload<QAbstractSocket::SocketError>::of(&QWebSocket::error),
                             ws_, [this](QAbstractSocket::SocketError) {
                                 std::fprintf(stderr, "bare client: %s\n",
                                              qPrintable(ws_->errorString()));
                             });
            ws_->open(QUrl(url));
        });
        frame_ = wire::option_send_frame(QStringLiteral("EURUSD"), QStringLiteral("up"), 1.0,
                                         QStringLiteral("demo"), QStringLiteral("00"),
                                         QStringLiteral("01"), QStringLiteral("00"),
                                         QStringLiteral("2"));
        server_.Get("/", [this](const httplib::Request& req, httplib::Response& res) {
            QWebSocket* ws = ws_;
            const QString frame = frame_;
            // The handler runs on a server thread, so it only posts the send and answers without
            // waiting for it. The lambda holds its own copies of the pointer and the frame.
            QMetaObject::invokeMethod(ws, [ws, frame] { ws->sendTextMessage(frame); });
            res.set_content(req.get_param_value("pair") + ":" + req.get_param_value("direct"),
                            "text/html; charset=utf-8");
        });
        server_.bind_to_port("127.0.0.1", port);
        // listen_after_bind() blocks until stop(), so it gets a thread of its own. The port is
        // already bound by then.
        listener_ = std::thread([this] { server_.listen_after_bind(); });
        while (!greeted_.load())
            std::this_thread::sleep_for(1ms);
    }
    ~BarePath() {
        // The order matters. Once the listener is joined, no handler can post to the socket any
        // more; the socket is then closed on its own thread, and that thread must have finished
        // before the QThread member is destroyed.
        server_.stop();
        listener_.join();
        QMetaObject::invokeMethod(ws_, [ws = ws_] {
            ws->close();
            ws->deleteLater();
        });
        thread_.quit();
        thread_.wait();
    }

private:
    QThread thread_;
    QWebSocket* ws_ = nullptr;
    QString frame_;
    std::atomic<bool> greeted_{false};
    httplib::Server server_;
    std::thread listener_;
};

// ---- the driver --------------------------------------------------------------

struct Signal {
    QString pair;
    QString direct;
    int mode;
};

// N signals over the five modes as they are typically used: mostly single
// options (modes 0 and 1), series on pairs of their own (2 and 4), now and
// then the shared series of mode 3.
std::vector<Signal> signal_mix(int n) {
    const QStringList pairs{"EURUSD", "GBPUSD", "USDJPY", "AUDUSD", "USDCAD", "EURJPY",
                            "GBPJPY", "EURGBP", "NZDUSD", "USDCHF"};
    // Both lists have ten entries, so a pair keeps its mode through the whole run: AUDUSD and
    // EURGBP use mode 2, EURJPY mode 4 and USDCHF mode 3. Out of ten signals four are in mode 0
    // and two in mode 1.
    static const int modes[] = {0, 0, 1, 2, 0, 4, 1, 2, 0, 3};
    std::vector<Signal> out;
    for (int i = 0; i < n; ++i)
        out.push_back(Signal{pairs[i % pairs.size()], i % 2 ? QStringLiteral("up")
                                                            : QStringLiteral("dn"),
                             modes[i % 10]});
    return out;
}

// Meant for a thread other than the main one: it blocks on HTTP answers and arrivals, while the
// main thread's event loop has to run to pass the received signals on to the engine.
class Driver {
public:
    Driver(sim::PlatformSim& sim, FrameArrivals& frames, BenchHost& host,
           std::shared_ptr<OptionSeries> engine, int port)
        : sim_(sim), frames_(frames), host_(host), engine_(std::move(engine)), port_(port) {}

    // Sends the signals one after the other over one kept-alive connection;
    // each latency is request sent -> its "option_send" at the stand-in.
    std::vector<double> send_signals(const std::vector<Signal>& mix, int& lost) {
        httplib::Client client("127.0.0.1", port_);
        client.set_keep_alive(true);
        // Sends small requests at once instead of letting TCP hold them back to be merged, which
        // would add to the latency.
        client.set_tcp_nodelay(true);
        std::vector<double> out;
        for (const Signal& s : mix) {
            // Mode 3 shares one series between pairs, so it waits until no pair is blocked; modes
            // 2 and 4 wait for their own pair only, and modes 0 and 1 do not wait.
            if (s.mode == 3 || s.mode == 2 || s.mode == 4)
                wait_unblocked(s.mode == 3 ? QString() : s.pair);
            host_.mode = s.mode;
            frames_.clear();
            const std::size_t opened_before = sim_.opened().size();
            const std::string target = "/?pair=" + sstr(s.pair) + "&direct=" + sstr(s.direct);
            const auto sent = Steady::now();
            const auto answer = client.Get(target.c_str());
            if (!answer || answer->status != 200) {
                ++lost;
                continue;
            }
            // The latency ends at the time stored with the frame, not when this call returns, so a
            // slow HTTP answer does not lengthen it.
            const auto arrived = frames_.next(10s);
            if (!arrived) {
                std::fprintf(stderr, "no option for %s:%s in mode %d: %s\n", qPrintable(s.pair),
                             qPrintable(s.direct), s.mode, qPrintable(host_.last_line()));
                ++lost;
                continue;
            }
            out.push_back(ms_between(sent, *arrived));
            if (s.mode >= 2) {
                // The stand-in has the option once it has answered.
                for (int k = 0; k < 5000 && sim_.opened().size() <= opened_before; ++k)
                    std::this_thread::sleep_for(1ms);
                finish_newest(s.pair, "win");
                // Results are matched to series in the current mode: let this
                // one end before the mode changes.
                wait_unblocked(s.pair);
            }
        }
        return out;
    }

    // Mode 2: a loss report for the running option opens row 2 at once.
    std::vector<double> continuations(int n, int& lost) {
        httplib::Client client("127.0.0.1", port_);
        client.set_keep_alive(true);
        std::vector<double> out;
        host_.mode = 2;
        for (int i = 0; i < n; ++i) {
            const QString pair = i % 2 ? QStringLiteral("EURUSD") : QStringLiteral("GBPUSD");
            wait_unblocked(pair);
            frames_.clear();
            const std::string target = "/?pair=" + sstr(pair) + "&direct=up";
            // Takes the frame of row 1 out of the queue. The HTTP request only opens the series
            // here and is not timed.
            if (!client.Get(target.c_str()) || !frames_.next(30s)) {
                ++lost;
                continue;
            }
            const auto option = newest(pair);
            if (!option) {
                ++lost;
                continue;
            }
            // The clock starts at the loss report, so the next arrival to be counted is the frame
            // of row 2.
            frames_.clear();
            const auto sent = Steady::now();
            sim_.send_to_all(qstr(finish_report(option->option_id, pair, "loss", -10, 10).dump()));
            const auto arrived = frames_.next(30s);
            if (!arrived) {
                ++lost;
                continue;
            }
            out.push_back(ms_between(sent, *arrived));
            // Wait for the continuation to be recorded by the stand-in, then end it.
            for (int k = 0; k < 3000; ++k) {
                // A different id for the same pair means that row 2 is listed. Without this wait
                // the win below could go to the option of row 1, which is already finished.
                const auto now_newest = newest(pair);
                if (now_newest && now_newest->option_id != option->option_id)
                    break;
                std::this_thread::sleep_for(1ms);
            }
            // Either result ends the series at row 2; the wait at the top of the loop sees to it
            // that the pair is free before it is used again.
            finish_newest(pair, "win");
        }
        return out;
    }

private:
    std::optional<sim::SimOption> newest(const QString& pair) const {
        // Works on a copy of the list and searches it from the end, so the latest option of the
        // pair is found first. It is returned by value because the copy goes away.
        const auto all = sim_.opened();
        for (auto it = all.rbegin(); it != all.rend(); ++it)
            if (it->pair == pair)
                return *it;
        return std::nullopt;
    }

    void finish_newest(const QString& pair, const char* result) {
        if (const auto o = newest(pair))
            sim_.send_to_all(
                qstr(finish_report(o->option_id, pair, QString::fromLatin1(result), 8.1, o->sum)
                         .dump()));
    }

    // Until the pair (or, empty, every pair) is free for a new series.
    void wait_unblocked(const QString& pair) {
        // Polls for 30000 pauses of 1 ms and then returns all the same, without telling the
        // caller. The lock is released before each pause so that the engine can take it and
        // unblock the pair.
        for (int i = 0; i < 30000; ++i) {
            {
                std::lock_guard lock(engine_->series_lock);
                if (pair.isEmpty() ? engine_->block_mt_pairs.empty()
                                   : !engine_->block_mt_pairs.count(pair))
                    return;
            }
            std::this_thread::sleep_for(1ms);
        }
    }

    sim::PlatformSim& sim_;
    FrameArrivals& frames_;
    BenchHost& host_;
    std::shared_ptr<OptionSeries> engine_;
    int port_;
};

std::vector<double> bare_signals(int port, FrameArrivals& frames, int n) {
    httplib::Client client("127.0.0.1", port);
    client.set_keep_alive(true);
    client.set_tcp_nodelay(true);
    std::vector<double> out;
    for (int i = 0; i < n; ++i) {
        frames.clear();
        const auto sent = Steady::now();
        // A request or frame that fails is left out of the samples, so the result may hold fewer
        // than n values.
        if (!client.Get("/?pair=EURUSD&direct=up"))
            continue;
        if (const auto arrived = frames.next(30s))
            out.push_back(ms_between(sent, *arrived));
    }
    return out;
}

// The writer's time per change on a file of `records`, the flush to disk apart.
void writer_times(const QString& root, int records) {
    const QString dir = root + QStringLiteral("/writer-%1").arg(records);
    QDir().mkpath(dir);
    set_instance_paths({dir, dir, dir});
    save_statistic_data(synthetic_history(records));
    // The sums are divided by this count at the end, so the figures of both sizes are per change
    // and can be compared.
    const int changes = records >= 100000 ? 20 : 200;
    const Json pending = pending_trade_values("demo", "EURUSD", "05-03-2026 14:07:00", "00:01:00",
                                              "BUY", 10.0, "81%");
    const Json completion =
        completion_values("05-03-2026 14:08:00", 1.1, 1.2, -0.1, "1.62$", false);
    add_pending_option_to_statistic(Json("warm-up"), pending); // the file read once
    double work_ms = 0;
    double sync_ms = 0;
    for (int i = 0; i < changes; ++i) {
        // Two changes share an id: pass 0 adds option "0", pass 1 completes it, pass 2 adds "1".
        // Half of the changes are therefore new records and half are updates.
        const Json id(std::to_string(i / 2));
        const auto start = Steady::now();
        if (i % 2 == 0)
            add_pending_option_to_statistic(id, pending);
        else
            update_option_in_statistic(id, completion);
        const double total = ms_between(start, Steady::now());
        // Has to be read right after the change, since it tells of the last save only. A change of
        // 12 ms with 9 ms of flushing counts as 3 ms of work.
        const double sync = std::chrono::duration<double, std::milli>(
                                last_statistic_save_times().sync)
                                .count();
        work_ms += total - sync;
        sync_ms += sync;
    }
    std::printf("writer_ms_per_change_%d %.2f\n", records, work_ms / changes);
    std::printf("writer_sync_ms_per_change_%d %.2f\n", records, sync_ms / changes);
    std::fflush(stdout);
}

void print_figures(const char* name, const Figures& f) {
    std::printf("%s_p50_ms %.3f\n%s_p99_ms %.3f\n", name, f.p50_ms, name, f.p99_ms);
}

} // namespace

int main(int argc, char** argv) {
    qputenv("SSL_CERT_FILE", sim::PlatformSim::ca_file().toLocal8Bit());
    QCoreApplication app(argc, argv);
    // The signal type has to be known to Qt's meta-type system before it can travel through the
    // queued connection below.
    register_trade_signal_type();
    // Small or unreadable arguments are raised to 500 signals and 10 continuations, so that the
    // p99 figures rest on some samples: "100" still runs 500.
    const int n = argc > 1 ? std::max(500, QString::fromLocal8Bit(argv[1]).toInt()) : 600;
    const int continuation_count =
        argc > 2 ? std::max(10, QString::fromLocal8Bit(argv[2]).toInt()) : 200;
    const int warmup = 40;

    QTemporaryDir root;
    const QString empty_dir = root.filePath(QStringLiteral("empty"));
    const QString history_dir = root.filePath(QStringLiteral("history"));
    use_data_dir(history_dir);
    std::printf("writing a statistics file of 100,000 records...\n");
    std::fflush(stdout);
    // Written before the engine exists and while the history folder is current; the folder is then
    // switched back to the empty one for the start.
    save_statistic_data(synthetic_history(100000));
    std::printf("statistics_file_mb %.1f\n",
                double(QFileInfo(history_dir + QStringLiteral("/statistic_data.json")).size()) /
                    1e6);
    use_data_dir(empty_dir);
    klog::setup_file(root.filePath(QStringLiteral("log.txt")), klog::kMaxLogBytes, 1, false);

    sim::SimOptions so;
    so.user_id = kUser;
    so.token = kToken;
    so.m_demo = 1e12;
    sim::PlatformSim sim(so);
    // The driver sends the finish reports itself, which lets it choose the moment and the result
    // of each one.
    sim.set_finish_reports(false);
    FrameArrivals frames;
    sim.set_on_received([&frames](const QString& text) { frames.on_frame(text); });

    BenchHost host;
    AuthData auth;
    auth.selected_type_account = QStringLiteral("demo");
    EngineOptions eo;
    // The engine gets a fixed time, so the run does not depend on the weekday it is started on.
    // The journal records still carry the real time.
    eo.clock = std::make_shared<ManualClock>(
        QDateTime(QDate(2026, 3, 4), QTime(9, 0), Qt::UTC)); // a Wednesday at noon in Moscow
    auto engine = OptionSeries::create(auth, host, sim.url(), kUser, kToken, eo);
    engine->get_only_pair_list();

    // The product: the real receiver, its signals on this thread.
    const int product_port = free_port();
    SignalReceiverOptions ro;
    ro.first_port = product_port;
    // With a single port to try, the receiver can only end up on the one the driver is told about.
    ro.port_count = 1;
    ro.listen_host = [] { return QStringLiteral("127.0.0.1"); };
    SignalServerThread receiver(ro);
    SignalJournal journal(root.filePath(QString::fromLatin1(SIGNAL_JOURNAL_FILE)));
    journal.set_secret(kToken);
    SignalSink sink(engine, journal);
    // The receiver is a thread of its own; the queued connection makes on_signal run on the main
    // thread, and only while its event loop is being run.
    QObject::connect(&receiver, &SignalServerThread::data_received, &sink, &SignalSink::on_signal,
                     Qt::QueuedConnection);
    receiver.start();
    // The port stays negative until the receiver listens. Events are processed meanwhile, and the
    // driver does not start before there is a port to connect to.
    while (receiver.port() < 0)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);

    const int bare_port = free_port();
    int exit_code = 0;
    // Captures main()'s locals by reference, which holds because main() joins the thread before
    // they go out of scope. The join also makes exit_code ready to be read.
    std::thread driver([&] {
        Driver d(sim, frames, host, engine, product_port);
        std::vector<double> bare_ms, empty_ms, history_ms, continuation_ms;
        int lost = 0;
        std::fprintf(stderr, "bare path...\n");
        {
            // The inner block destroys the bare server and its socket before the product is
            // measured, so the two paths never run side by side.
            BarePath bare(sim.url(), bare_port);
            bare_signals(bare_port, frames, warmup);
            bare_ms = bare_signals(bare_port, frames, n);
        }
        const auto mix = signal_mix(n);
        const auto warm = signal_mix(warmup);

        // The empty and the 100,000-record file take turns in blocks, so
        // that whatever else the machine does meets both alike. Each block
        // ends once the writer has caught up, so one file's writes never
        // fall into the other's block.
        std::fprintf(stderr, "product, empty file and 100,000 records in turns...\n");
        for (const QString& dir : {empty_dir, history_dir}) {
            use_data_dir(dir);
            d.send_signals(warm, lost);
            flush_statistic_changes(120s);
        }
        const int blocks = 6;
        for (int b = 0; b < blocks; ++b) {
            // The end of one block is the start of the next, so rounding loses no signal: 500
            // signals are cut at 83, 166, 250, 333 and 416.
            const auto first = mix.begin() + static_cast<std::ptrdiff_t>(mix.size() * b / blocks);
            const auto last =
                mix.begin() + static_cast<std::ptrdiff_t>(mix.size() * (b + 1) / blocks);
            const std::vector<Signal> block(first, last);
            // The same block is sent twice, once for each file, so both sets of figures come from
            // identical signals.
            for (const bool history_turn : {false, true}) {
                use_data_dir(history_turn ? history_dir : empty_dir);
                auto& into = history_turn ? history_ms : empty_ms;
                const auto got = d.send_signals(block, lost);
                into.insert(into.end(), got.begin(), got.end());
                flush_statistic_changes(120s);
            }
        }

        std::fprintf(stderr, "continuations...\n");
        // The last block left the large history current, so the folder is switched back first.
        use_data_dir(empty_dir);
        continuation_ms = d.continuations(continuation_count, lost);
        flush_statistic_changes(60s);

        const Figures bare = figures(bare_ms);
        const Figures empty = figures(empty_ms);
        const Figures history = figures(history_ms);
        const Figures cont = figures(continuation_ms);
        std::printf("signals %d (and %d to warm up) per run, continuations %d\n", n, warmup,
                    continuation_count);
        print_figures("bare", bare);
        print_figures("empty", empty);
        print_figures("history", history);
        print_figures("continuation", cont);
        std::printf("signals_lost %d\n", lost);
        // Records are written by the journal's own thread, so they are flushed before the file
        // size is read.
        journal.flush();
        std::printf("journal_file_kb %.1f\n",
                    double(QFileInfo(journal.path()).size()) / 1024.0);
        // Both ratios compare p99 values, the first against the bare path and the second against
        // the empty file. With 2, 3 and 3.3 ms they come out as 1.50 and 1.10.
        std::printf("ratio_empty %.2f\n", empty.p99_ms / bare.p99_ms);
        std::printf("ratio_history %.2f\n", history.p99_ms / empty.p99_ms);
        std::fflush(stdout);

        // Run last because it points the instance paths at folders of its own, away from those the
        // engine worked with.
        writer_times(root.path(), 1000);
        writer_times(root.path(), 100000);
        // The counter includes the warm-up signals and the continuations, so a single loss
        // anywhere in the product runs makes the program exit with 1.
        exit_code = lost == 0 ? 0 : 1;
        // Queued to the main thread, where it ends app.exec(); the join that follows then has
        // almost nothing left to wait for.
        QMetaObject::invokeMethod(&app, [] { QCoreApplication::quit(); }, Qt::QueuedConnection);
    });
    app.exec();
    driver.join();
    // Shut down along the path of a signal: first the receiver, so that nothing new comes in, then
    // the engine, and the statistics writer last, once the engine's connection is closed.
    receiver.stop();
    receiver.wait();
    engine->close_connection();
    close_statistic_writer(60s);
    return exit_code;
}
