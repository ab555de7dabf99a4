// The signal path from the terminal's HTTP request to the "option_send" frame
// at the platform, measured end to end with real sockets and real threads, on
// the program's own path as the user meets it: the real receiver hands the
// signal to the real window (offscreen), whose dispatch takes it to the
// engine thread, which talks to the platform stand-in over TLS. The log is set
// up as the program sets it up at start-up (file and console, default level)
// and the signal journal records every signal. Against it, in the same run:
//   - the bare path: a minimal cpp-httplib server whose handler writes one
//     frame through a minimal QWebSocket client to the stand-in.
// Bare and program take turns in alternating blocks, so that whatever else
// the machine does meets both alike. Measured:
//   - single signals far apart (a random pause of up to 60 ms before each),
//     p50 and p99, bare and program (empty statistics file);
//   - the same close together (up to 5 ms) and back to back;
//   - the program with a statistics file of 100,000 records;
//   - with that file, a signal sent while the statistics writer rewrites it,
//     against one sent while the writer is idle (ratio_during_rewrite);
//   - bursts of 5 signals sent at once: the 5th frame, program against bare;
//   - the program while the GUI thread is busy 50 ms out of every 60;
//   - a mode-2 continuation: finish report sent by the stand-in -> the next
//     option's "option_send" frame at the stand-in;
//   - the statistics writer's time per change at 1,000 and 100,000 records,
//     the flush to disk counted apart.
// Every figure is a named line on standard output ("ratio_p50 1.4"); the
// program's console log goes to standard error, as in the program.
//
// The token goes to the credential store at Start: run it inside a private
// Secret Service,
//   scripts/with-secret-service build/bench/bench_signal_latency [signals] [bursts] [continuations]
// (defaults 400, 30 and 100; more give steadier figures).

#include "engine/option_series.h"
#include "engine/platform_messages.h"
#include "engine/ws_client.h"
#include "filters/calendar_source.h"
#include "intake/signal_journal.h"
#include "intake/signal_receiver.h"
#include "intake/trade_signal.h"
#include "platform_sim.h"
#include "statistics/statistic_store.h"
#include "storage/clock.h"
#include "storage/credential_store.h"
#include "storage/error.h"
#include "storage/logging.h"
#include "storage/paths.h"
#include "storage/process_guard.h"
#include "storage/settings_files.h"
#include "ui/application.h"
#include "widgets/main_form.h"
#include "ui/main_window.h"
#include "widgets/message_box.h"
#include "ui/mm_table_editor.h"
#include "widgets/themes.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLineEdit>
#include <QMetaObject>
#include <QPushButton>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <QWebSocket>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <future>
#include <httplib.h>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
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
    if (ms.empty())
        return f;
    std::sort(ms.begin(), ms.end());
    const auto at = [&](double q) {
        return ms[std::min(ms.size() - 1,
                           static_cast<std::size_t>(q * double(ms.size() - 1) + 0.5))];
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
    table["0"] = Json{
        {"investment", "10"}, {"expiration", "00:01:00"},          {"mm_type", "0"},  {"on_win", 0},
        {"on_loss", 2},       {"take_profit", "1000000000000000"}, {"stop_loss", "0"}};
    table["1"] = Json{
        {"investment", "20"}, {"expiration", "00:05:00"},          {"mm_type", "0"},  {"on_win", 0},
        {"on_loss", 0},       {"take_profit", "1000000000000000"}, {"stop_loss", "0"}};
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
        r["option_id"] = std::to_string(50000000 + i);
        r["status"] = "completed";
        const Json v =
            pending_trade_values("demo", i % 2 ? "EURUSD" : "GBPJPY", "05-03-2026 14:07:00",
                                 "00:01:00", i % 3 ? "BUY" : "SELL", 10.0 + i % 50, "81%");
        for (auto it = v.begin(); it != v.end(); ++it)
            r[it.key()] = it.value();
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
        ws_->moveToThread(&thread_);
        const QString url = wire::connect_address(platform_url, kUser, kToken);
        QMetaObject::invokeMethod(ws_, [this, url] {
            ws_->setSslConfiguration(platform_ssl_configuration());
            // As the program's client: no waiting for the previous frame's
            // acknowledgement (Nagle's algorithm).
            QObject::connect(ws_, &QWebSocket::connected, ws_, [this] {
                for (QAbstractSocket* socket : ws_->findChildren<QAbstractSocket*>())
                    socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
            });
            QObject::connect(ws_, &QWebSocket::textMessageReceived, ws_,
                             [this](const QString&) { greeted_ = true; });
            QObject::connect(ws_, QOverload<QAbstractSocket::SocketError>::of(&QWebSocket::error),
                             ws_, [this](QAbstractSocket::SocketError) {
                                 std::fprintf(stderr, "bare client: %s\n",
                                              qPrintable(ws_->errorString()));
                             });
            ws_->open(QUrl(url));
        });
        frame_ = wire::option_send_frame(
            QStringLiteral("EURUSD"), QStringLiteral("up"), 1.0, QStringLiteral("demo"),
            QStringLiteral("00"), QStringLiteral("01"), QStringLiteral("00"), QStringLiteral("2"));
        server_.Get("/", [this](const httplib::Request& req, httplib::Response& res) {
            QWebSocket* ws = ws_;
            const QString frame = frame_;
            QMetaObject::invokeMethod(ws, [ws, frame] { ws->sendTextMessage(frame); });
            res.set_content(req.get_param_value("pair") + ":" + req.get_param_value("direct"),
                            "text/html; charset=utf-8");
        });
        server_.bind_to_port("127.0.0.1", port);
        listener_ = std::thread([this] { server_.listen_after_bind(); });
        while (!greeted_.load())
            std::this_thread::sleep_for(1ms);
    }
    ~BarePath() {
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

// ---- the program ---------------------------------------------------------------

// No calendar feed: the benchmark never reaches out to the real one.
class NoCalendar : public CalendarSource {
public:
    std::vector<CalendarRow> fetch(const CalendarRequest&) override {
        throw Error("no calendar in the benchmark");
    }
};

// Replaces a field's text the way a user does: select all, then type.
void type_into(QLineEdit* edit, const QString& text) {
    edit->selectAll();
    QTest::keyClick(edit, Qt::Key_Backspace);
    QTest::keyClicks(edit, text);
}

// Runs the GUI thread's events until `done` or the time is up.
bool pump_until(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    const auto until = Steady::now() + limit;
    while (!done()) {
        if (Steady::now() > until)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return true;
}

// The program as the user runs it: the receiver made before the window, the
// window with the saved table, the login typed, Save, Start. Everything the
// benchmark knows of the program goes through this class; it lives on the
// GUI thread and its members are called there.
class Program {
public:
    Program(const QString& platform_url, int receiver_port, std::shared_ptr<const Clock> clock) {
        SignalReceiverOptions ro;
        ro.first_port = receiver_port;
        ro.port_count = 1;
        ro.listen_host = [] { return QStringLiteral("127.0.0.1"); };
        receiver_ = std::make_unique<SignalServerThread>(ro);

        MainWindowDeps deps;
        deps.clock = std::move(clock);
        deps.receiver = receiver_.get();
        deps.message_boxes = boxes_;
        deps.form_path = QStringLiteral(KAVRO_SOURCE_DIR "/resources/") + MAIN_FORM_FILE;
        deps.quit = [] {};
        deps.open_folder = [](const QString&) { return true; };
        deps.calendar_source = [] { return std::make_shared<NoCalendar>(); };
        window_ = std::make_unique<MainWindow>(QStringLiteral("ru"), std::move(deps));
        window_->show();

        const MainForm& f = window_->form();
        type_into(f.userid_edit, kUser);
        type_into(f.token_edit, kToken);
        type_into(f.urlEdit, platform_url);
        type_into(f.mt4Url, QStringLiteral("http://127.0.0.1"));
        MainWindow::set_combo_by_data(f.type_account, QStringLiteral("demo"));
    }
    ~Program() {
        window_.reset();
        receiver_->stop();
        receiver_->wait();
    }

    // The table's mode typed into its first row, Save, Start; true once
    // signals can be traded.
    bool start(int mode) {
        type_into(window_->mm_editor().cell(0, kMmTypeColumn), QString::number(mode));
        QTest::mouseClick(window_->form().saveButton, Qt::LeftButton);
        if (boxes_->last_text() != QStringLiteral("Данные сохранены успешно!")) {
            std::fprintf(stderr, "the table was not saved: %s\n", qPrintable(boxes_->last_text()));
            return false;
        }
        QTest::mouseClick(window_->form().startButton, Qt::LeftButton);
        const bool ready = pump_until(
            [&] {
                return window_->is_connected() && window_->bot() && receiver_->port() > 0 &&
                       window_->bot()->pair_list()->contains("pair_list");
            },
            20s);
        if (!ready)
            std::fprintf(stderr, "the program did not connect\n");
        return ready;
    }
    // Stop, until the engine is gone.
    bool stop() {
        QTest::mouseClick(window_->form().stopButton, Qt::LeftButton);
        return pump_until([&] { return !window_->is_connected() && !window_->bot(); }, 20s);
    }
    // The connected engine, for the driver's waits on a pair's series.
    std::shared_ptr<OptionSeries> engine() const { return window_->bot(); }
    void flush_journal() { window_->signal_journal().flush(); }
    QString journal_path() const { return window_->signal_journal().path(); }

private:
    std::shared_ptr<RecordingMessageBoxes> boxes_ = std::make_shared<RecordingMessageBoxes>();
    std::unique_ptr<SignalServerThread> receiver_;
    std::unique_ptr<MainWindow> window_;
};

// Keeps the GUI thread busy 50 ms out of every 60 while on: a timer on that
// thread whose handler busy-loops, like a heavy redraw would.
class GuiLoad {
public:
    GuiLoad() {
        timer_.setTimerType(Qt::PreciseTimer);
        timer_.setInterval(60);
        QObject::connect(&timer_, &QTimer::timeout, &timer_, [this] {
            QElapsedTimer t;
            t.start();
            while (t.elapsed() < 50) {
            }
            busy_ms_ += double(t.nsecsElapsed()) / 1e6;
        });
    }
    // From any thread.
    void set_on(bool on) {
        QMetaObject::invokeMethod(
            &timer_,
            [this, on] {
                if (on) {
                    since_ = Steady::now();
                    timer_.start();
                } else {
                    timer_.stop();
                    on_ms_ += ms_between(since_, Steady::now());
                }
            },
            Qt::BlockingQueuedConnection);
    }
    // The share of the time on that the GUI thread spent in the loop.
    double busy_share() const { return on_ms_ > 0 ? busy_ms_ / on_ms_ : 0; }

private:
    QTimer timer_;
    Steady::time_point since_;
    double busy_ms_ = 0;
    double on_ms_ = 0;
};

// ---- the driver --------------------------------------------------------------

const QStringList kPairs{"EURUSD", "GBPUSD", "USDJPY", "AUDUSD", "USDCAD",
                         "EURJPY", "GBPJPY", "EURGBP", "NZDUSD", "USDCHF"};

std::string signal_target(const QString& pair, int i) {
    return "/?pair=" + sstr(pair) + "&direct=" + (i % 2 ? "up" : "dn");
}

// Sends n signals one after the other over one kept-alive connection, each
// after a pause drawn from [0, max_gap): a terminal's signals come when the
// market says, not when the program is ready, so the pauses keep the sender
// from falling into step with the program's threads. Each latency is request
// sent -> its "option_send" at the stand-in.
std::vector<double> single_signals(int port, FrameArrivals& frames, int n,
                                   std::chrono::microseconds max_gap, std::mt19937& random,
                                   int& lost) {
    httplib::Client client("127.0.0.1", port);
    client.set_keep_alive(true);
    client.set_tcp_nodelay(true);
    std::uniform_int_distribution<long> gap(0, std::max<long>(0, long(max_gap.count()) - 1));
    std::vector<double> out;
    for (int i = 0; i < n; ++i) {
        std::this_thread::sleep_for(std::chrono::microseconds(gap(random)));
        frames.clear();
        const auto sent = Steady::now();
        const auto answer = client.Get(signal_target(kPairs[i % kPairs.size()], i).c_str());
        if (!answer || answer->status != 200) {
            ++lost;
            continue;
        }
        if (const auto arrived = frames.next(10s))
            out.push_back(ms_between(sent, *arrived));
        else
            ++lost;
    }
    return out;
}

// Five signals on five pairs sent at once, each on its own connection; the
// figure is the time from the release to the 5th "option_send".
std::optional<double> burst_of_5(int port, FrameArrivals& frames, int round, int& lost) {
    frames.clear();
    std::promise<void> go;
    std::shared_future<void> released = go.get_future().share();
    std::atomic<int> failed{0};
    std::vector<std::thread> senders;
    for (int k = 0; k < 5; ++k)
        senders.emplace_back([&, k] {
            httplib::Client client("127.0.0.1", port);
            client.set_tcp_nodelay(true);
            const std::string target = signal_target(kPairs[(round * 5 + k) % kPairs.size()], k);
            released.wait();
            const auto answer = client.Get(target.c_str());
            if (!answer || answer->status != 200)
                ++failed;
        });
    std::this_thread::sleep_for(2ms); // the senders are waiting at the release
    const auto sent = Steady::now();
    go.set_value();
    std::optional<Steady::time_point> fifth;
    for (int k = 0; k < 5 - failed.load(); ++k)
        if (!(fifth = frames.next(10s)))
            break;
    for (auto& t : senders)
        t.join();
    if (failed.load() || !fifth) {
        ++lost;
        return std::nullopt;
    }
    return ms_between(sent, *fifth);
}

// Mode-2 continuations: a loss report for the running option opens row 2 at
// once; the figure is report sent -> the continuation's "option_send".
class Continuations {
public:
    Continuations(sim::PlatformSim& sim, FrameArrivals& frames, int port)
        : sim_(sim), frames_(frames), port_(port) {}

    std::vector<double> run(const std::shared_ptr<OptionSeries>& engine, int n, int& lost) {
        httplib::Client client("127.0.0.1", port_);
        client.set_keep_alive(true);
        std::vector<double> out;
        for (int i = 0; i < n; ++i) {
            const QString pair = i % 2 ? QStringLiteral("EURUSD") : QStringLiteral("GBPUSD");
            wait_unblocked(*engine, pair);
            frames_.clear();
            const std::size_t opened_before = sim_.opened().size();
            const std::string target = "/?pair=" + sstr(pair) + "&direct=up";
            if (!client.Get(target.c_str()) || !frames_.next(30s)) {
                ++lost;
                continue;
            }
            // The stand-in has the option once it has answered.
            for (int k = 0; k < 5000 && sim_.opened().size() <= opened_before; ++k)
                std::this_thread::sleep_for(1ms);
            const auto option = newest(pair);
            if (!option) {
                ++lost;
                continue;
            }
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
                const auto now_newest = newest(pair);
                if (now_newest && now_newest->option_id != option->option_id)
                    break;
                std::this_thread::sleep_for(1ms);
            }
            if (const auto o = newest(pair))
                sim_.send_to_all(
                    qstr(finish_report(o->option_id, pair, "win", 8.1, o->sum).dump()));
        }
        wait_unblocked(*engine, QString());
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

    // Until the pair (or, empty, every pair) is free for a new series.
    static void wait_unblocked(OptionSeries& engine, const QString& pair) {
        for (int i = 0; i < 30000; ++i) {
            {
                std::lock_guard lock(engine.series_lock);
                if (pair.isEmpty() ? engine.block_mt_pairs.empty()
                                   : !engine.block_mt_pairs.count(pair))
                    return;
            }
            std::this_thread::sleep_for(1ms);
        }
    }

    sim::PlatformSim& sim_;
    FrameArrivals& frames_;
    int port_;
};

// The writer's time per change on a file of `records`, the flush to disk apart.
void writer_times(const QString& root, int records) {
    const QString dir = root + QStringLiteral("/writer-%1").arg(records);
    QDir().mkpath(dir);
    set_instance_paths({dir, dir, dir});
    save_statistic_data(synthetic_history(records));
    const int changes = records >= 100000 ? 20 : 200;
    const Json pending = pending_trade_values("demo", "EURUSD", "05-03-2026 14:07:00", "00:01:00",
                                              "BUY", 10.0, "81%");
    const Json completion =
        completion_values("05-03-2026 14:08:00", 1.1, 1.2, -0.1, "1.62$", false);
    add_pending_option_to_statistic(Json("warm-up"), pending); // the file read once
    double work_ms = 0;
    double sync_ms = 0;
    for (int i = 0; i < changes; ++i) {
        const Json id(std::to_string(i / 2));
        const auto start = Steady::now();
        if (i % 2 == 0)
            add_pending_option_to_statistic(id, pending);
        else
            update_option_in_statistic(id, completion);
        const double total = ms_between(start, Steady::now());
        const double sync =
            std::chrono::duration<double, std::milli>(last_statistic_save_times().sync).count();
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

void append(std::vector<double>& into, const std::vector<double>& got) {
    into.insert(into.end(), got.begin(), got.end());
}

double ratio(double a, double b) {
    return b > 0 ? a / b : 0;
}

} // namespace

int main(int argc, char** argv) {
    if (!qEnvironmentVariableIsSet("KAVRO_PRIVATE_SECRET_SERVICE")) {
        std::fprintf(stderr,
                     "Run it inside a private Secret Service: "
                     "scripts/with-secret-service %s [signals] [bursts] [continuations]\n",
                     argv[0]);
        return 2;
    }
    keep_large_blocks_apart(); // as the program's main does
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("SSL_CERT_FILE", sim::PlatformSim::ca_file().toLocal8Bit());
    const auto arg = [&](int i, int fallback, int least) {
        return argc > i ? std::max(least, QString::fromLocal8Bit(argv[i]).toInt()) : fallback;
    };
    const int n = arg(1, 400, 100);
    const int bursts = arg(2, 30, 10);
    const int continuation_count = arg(3, 100, 10);
    const int blocks = 8;
    const int warmup = 40;

    QTemporaryDir root;
    const QString empty_dir = root.filePath(QStringLiteral("empty"));
    const QString history_dir = root.filePath(QStringLiteral("history"));
    use_data_dir(history_dir);
    std::printf("writing a statistics file of 100,000 records...\n");
    std::fflush(stdout);
    save_statistic_data(synthetic_history(100000));
    std::printf("statistics_file_mb %.1f\n",
                double(QFileInfo(history_dir + QStringLiteral("/statistic_data.json")).size()) /
                    1e6);
    use_data_dir(empty_dir);
    // As the program at start-up: file and console, the default level.
    klog::setup({empty_dir, empty_dir + QStringLiteral("/logs"), empty_dir});
    register_resources();
    Application app(argc, argv);
    register_trade_signal_type();
    credential_store::set_timeout_ms(15000);

    sim::SimOptions so;
    so.user_id = kUser;
    so.token = kToken;
    so.m_demo = 1e12;
    sim::PlatformSim sim(so);
    sim.set_finish_reports(false);
    FrameArrivals frames;
    sim.set_on_received([&frames](const QString& text) { frames.on_frame(text); });

    const int program_port = free_port();
    // A Wednesday at noon in Moscow: inside every default trading interval.
    auto clock = std::make_shared<ManualClock>(moscow_datetime(2026, 3, 4, 12, 0));
    auto program = std::make_unique<Program>(sim.url(), program_port, clock);
    if (!program->start(0))
        return 1;
    GuiLoad gui_load;

    const int bare_port = free_port();
    int exit_code = 0;
    std::thread driver([&] {
        std::vector<double> bare_ms, program_ms, bare_dense_ms, program_dense_ms, bare_b2b_ms,
            program_b2b_ms, history_ms, busy_ms, bare_burst, program_burst, continuation_ms,
            idle_writer_ms, rewrite_ms;
        int lost = 0;
        std::mt19937 random(19);
        // Far apart: by then the program's threads have gone back to sleep,
        // and, against the GUI load's 60 ms period, anywhere in it.
        const auto sparse_gap = std::chrono::microseconds(60ms);
        const auto dense_gap = std::chrono::microseconds(5ms);
        BarePath bare(sim.url(), bare_port);
        single_signals(bare_port, frames, warmup, dense_gap, random, lost);
        single_signals(program_port, frames, warmup, dense_gap, random, lost);
        use_data_dir(history_dir);
        single_signals(program_port, frames, warmup, dense_gap, random, lost);
        flush_statistic_changes(120s);
        use_data_dir(empty_dir);
        flush_statistic_changes(120s);

        // Every kind takes its turn in each block, the order turning from
        // block to block. Each turn of the program ends once the statistics
        // writer has caught up, so that one turn's writes never fall into
        // the next.
        std::fprintf(stderr, "bare and program in turns, %d blocks...\n", blocks);
        const int per_block = std::max(1, n / blocks);
        const int bursts_per_block = std::max(1, bursts / blocks);
        int round = 0;
        const std::vector<std::function<void()>> turns{
            // Signals far apart, as a terminal sends them: the headline
            // figures, and the GUI thread's idle figure.
            [&] {
                append(bare_ms,
                       single_signals(bare_port, frames, per_block, sparse_gap, random, lost));
            },
            [&] {
                append(program_ms,
                       single_signals(program_port, frames, per_block, sparse_gap, random, lost));
                flush_statistic_changes(120s);
            },
            [&] {
                gui_load.set_on(true);
                append(busy_ms, single_signals(program_port, frames, per_block / 2, sparse_gap,
                                               random, lost));
                gui_load.set_on(false);
                flush_statistic_changes(120s);
            },
            // Signals close together, with the empty and the large file.
            [&] {
                append(bare_dense_ms,
                       single_signals(bare_port, frames, per_block / 2, dense_gap, random, lost));
            },
            [&] {
                append(program_dense_ms, single_signals(program_port, frames, per_block / 2,
                                                        dense_gap, random, lost));
                flush_statistic_changes(120s);
            },
            [&] {
                use_data_dir(history_dir);
                append(history_ms, single_signals(program_port, frames, per_block / 2, dense_gap,
                                                  random, lost));
                flush_statistic_changes(120s);
                use_data_dir(empty_dir);
            },
            // With the 100,000-record file: a signal while the statistics
            // writer rewrites the file (a completion of an unknown option,
            // which rewrites it with the same content, queued just before),
            // against one while the writer is idle, in turns.
            [&] {
                use_data_dir(history_dir);
                const Json completion =
                    completion_values("05-03-2026 14:08:00", 1.1, 1.2, -0.1, "1.62$", false);
                std::uniform_int_distribution<int> into_rewrite(1, 20);
                for (int k = 0; k < std::max(2, per_block / 4); ++k) {
                    flush_statistic_changes(120s);
                    append(idle_writer_ms,
                           single_signals(program_port, frames, 1, 0us, random, lost));
                    flush_statistic_changes(120s);
                    queue_option_completion(Json("no-such-option"), completion);
                    std::this_thread::sleep_for(std::chrono::milliseconds(into_rewrite(random)));
                    append(rewrite_ms, single_signals(program_port, frames, 1, 0us, random, lost));
                }
                flush_statistic_changes(120s);
                use_data_dir(empty_dir);
            },
            // Back to back: each signal as soon as the previous frame is out.
            [&] {
                append(bare_b2b_ms,
                       single_signals(bare_port, frames, per_block / 2, 0us, random, lost));
                append(program_b2b_ms,
                       single_signals(program_port, frames, per_block / 2, 0us, random, lost));
                flush_statistic_changes(120s);
            },
            [&] {
                for (int k = 0; k < bursts_per_block; ++k, ++round) {
                    if (const auto t = burst_of_5(bare_port, frames, round, lost))
                        bare_burst.push_back(*t);
                    if (const auto t = burst_of_5(program_port, frames, round, lost))
                        program_burst.push_back(*t);
                    flush_statistic_changes(120s);
                }
            },
        };
        for (int b = 0; b < blocks; ++b)
            for (std::size_t t = 0; t < turns.size(); ++t)
                turns[(t + std::size_t(b)) % turns.size()]();

        std::fprintf(stderr, "continuations...\n");
        bool restarted = false;
        std::shared_ptr<OptionSeries> engine;
        QMetaObject::invokeMethod(
            &app,
            [&] {
                restarted = program->stop() && program->start(2);
                engine = program->engine();
            },
            Qt::BlockingQueuedConnection);
        if (restarted && engine) {
            Continuations c(sim, frames, program_port);
            continuation_ms = c.run(engine, continuation_count, lost);
            flush_statistic_changes(60s);
        } else {
            ++lost;
        }

        const Figures bare_f = figures(bare_ms);
        const Figures program_f = figures(program_ms);
        const Figures busy_f = figures(busy_ms);
        const Figures bare_dense_f = figures(bare_dense_ms);
        const Figures program_dense_f = figures(program_dense_ms);
        const Figures history_f = figures(history_ms);
        const Figures bare_b2b_f = figures(bare_b2b_ms);
        const Figures program_b2b_f = figures(program_b2b_ms);
        const Figures bare_burst_f = figures(bare_burst);
        const Figures program_burst_f = figures(program_burst);
        const Figures cont_f = figures(continuation_ms);
        const Figures idle_writer_f = figures(idle_writer_ms);
        const Figures rewrite_f = figures(rewrite_ms);
        std::printf("signals %zu bare, %zu program, %zu gui_busy, %zu dense, %zu history, %zu "
                    "b2b, bursts %zu, continuations %zu\n",
                    bare_f.count, program_f.count, busy_f.count, program_dense_f.count,
                    history_f.count, program_b2b_f.count, program_burst_f.count, cont_f.count);
        print_figures("bare", bare_f);
        print_figures("program", program_f);
        print_figures("gui_busy", busy_f);
        print_figures("bare_dense", bare_dense_f);
        print_figures("program_dense", program_dense_f);
        print_figures("history", history_f);
        print_figures("bare_b2b", bare_b2b_f);
        print_figures("program_b2b", program_b2b_f);
        print_figures("bare_burst5", bare_burst_f);
        print_figures("program_burst5", program_burst_f);
        print_figures("continuation", cont_f);
        print_figures("writer_idle", idle_writer_f);
        print_figures("during_rewrite", rewrite_f);
        std::printf("signals_lost %d\n", lost);
        QMetaObject::invokeMethod(
            &app, [&] { program->flush_journal(); }, Qt::BlockingQueuedConnection);
        std::printf("journal_file_kb %.1f\n",
                    double(QFileInfo(program->journal_path()).size()) / 1024.0);
        std::printf("ratio_p50 %.2f\n", ratio(program_f.p50_ms, bare_f.p50_ms));
        std::printf("ratio_p99 %.2f\n", ratio(program_f.p99_ms, bare_f.p99_ms));
        std::printf("ratio_dense_p50 %.2f\n", ratio(program_dense_f.p50_ms, bare_dense_f.p50_ms));
        std::printf("ratio_b2b_p50 %.2f\n", ratio(program_b2b_f.p50_ms, bare_b2b_f.p50_ms));
        std::printf("burst5_ratio %.2f\n", ratio(program_burst_f.p50_ms, bare_burst_f.p50_ms));
        std::printf("gui_busy_share %.2f\n", gui_load.busy_share());
        std::printf("ratio_gui_busy %.2f\n", ratio(busy_f.p50_ms, program_f.p50_ms));
        std::printf("ratio_empty %.2f\n", ratio(program_dense_f.p50_ms, bare_dense_f.p50_ms));
        std::printf("ratio_history %.2f\n", ratio(history_f.p50_ms, program_dense_f.p50_ms));
        std::printf("ratio_during_rewrite %.2f\n", ratio(rewrite_f.p50_ms, idle_writer_f.p50_ms));
        std::fflush(stdout);

        writer_times(root.path(), 1000);
        writer_times(root.path(), 100000);
        exit_code = lost == 0 ? 0 : 1;
        QMetaObject::invokeMethod(
            &app, [] { QCoreApplication::quit(); }, Qt::QueuedConnection);
    });
    app.exec();
    driver.join();
    program.reset();
    close_statistic_writer(60s);
    return exit_code;
}
