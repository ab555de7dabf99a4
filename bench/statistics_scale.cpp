// The statistics tab with a growing history: 0, 1,000, 10,000 and 100,000
// trade records in the statistics file.
//
// For each size it measures, on the real window form and the real file:
// - gui_tick_unchanged_ms: GUI-thread time of one refresh tick when the file
//   did not change;
// - gui_tick_changed_ms: GUI-thread time that one changed record costs: the
//   tick, swapping the finished rows in, the summary, and painting the list;
// - gui_max_stall_ms: the longest the GUI thread was busy in one go while
//   the worker read the changed file;
// - worker_refresh_ms: reading, filtering and summarizing on the worker, and
//   worker_refresh_cpu_ms the processor time of it (the two differ on a
//   machine busy with other work);
// - worker_shared_ms: the worker's time for one refresh of a version that
//   this process saved (shared in memory, nothing parsed);
// - change_visible_engine_ms: from the moment the engine queues a change with
//   the statistics writer to the moment the view's model holds it, with the
//   view's own timer, folder watch and the store's call after a save; the
//   longer of a new pending trade (a new row) and the completion of a
//   pending one; change_visible_outside_ms the same for a rewrite by another
//   process (the file is parsed anew);
// and, as the baseline in the same run, the way of rebuilding one line-edit
// widget per cell on the GUI thread at every tick (up to 1,000 records: at
// 10,000 one such tick already takes more than a minute here).
//
// Goal at 100,000 records: both GUI-thread tick times at most 16 ms and a
// change visible within 2 s. The last two lines are
//   gui_tick_ms_100k <the larger GUI-thread tick time at 100,000 records>
//   change_visible_ms_100k <the time until the engine's change shows>
// (the engine of this process is what writes the trades; the time for a
// rewrite by another process is on the line of its size).
//
//   bench_statistics_scale [largest size]      (default 100000)

#include "statistics/gui/statistics_view.h"
#include "statistics/statistic_store.h"
#include "statistics/statistic_summary.h"
#include "statistics/statistic_view_data.h"
#include "storage/json.h"
#include "storage/logging.h"
#include "storage/paths.h"
#include "widgets/main_form.h"
#include "widgets/message_box.h"

#include <QApplication>
#include <QComboBox>
#include <QDateTimeEdit>
#include <QLineEdit>
#include <QMainWindow>
#include <QTableView>
#include <QTableWidget>
#include <QTemporaryDir>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <thread>
#include <vector>

using namespace kavro;
using Steady = std::chrono::steady_clock;

namespace {

double ms_since(Steady::time_point t) {
    return std::chrono::duration<double, std::milli>(Steady::now() - t).count();
}

// Processor time of the calling thread, in milliseconds: what a piece of
// work costs whatever else the machine runs meanwhile.
double thread_cpu_ms() {
#if defined(CLOCK_THREAD_CPUTIME_ID)
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) * 1000.0 + static_cast<double>(ts.tv_nsec) / 1e6;
#else
    return 0.0;
#endif
}

QString record_time(int i) {
    // One trade every 10 minutes, oldest first, from the start of 2024.
    const QDateTime t = QDateTime(QDate(2024, 1, 1), QTime(0, 0)).addSecs(600LL * i);
    return t.toString(QStringLiteral("dd-MM-yyyy HH:mm:ss"));
}

// A file of `n` records: completed wins and losses, the newest one pending.
void write_history(int n) {
    Json trades = Json::array();
    for (int i = 0; i < n; ++i) {
        const bool win = i % 3 != 0;
        Json r = Json::object();
        r["option_id"] = std::to_string(1000000 + i);
        r["status"] = "completed";
        r["type_account"] = i % 5 == 0 ? "real_dollar" : "demo";
        r["asset"] = "EURUSD";
        r["open_time"] = sstr(record_time(i));
        r["expiration"] = "00:01:00";
        r["close_time"] = sstr(record_time(i).replace(QStringLiteral(":00:00"), QStringLiteral(":01:00")));
        r["open_price"] = 1.08512 + i * 1e-6;
        r["trade_type"] = win ? "BUY" : "SELL";
        r["close_price"] = 1.08512 + i * 1e-6 + (win ? 0.0002 : -0.0002);
        r["points"] = win ? -0.0002 : 0.0002;
        r["volume"] = 100.0;
        r["refund"] = 0;
        r["percentage"] = "81%";
        r["result"] = win ? "81.0$" : "-100.0$";
        r["loss_refund"] = false;
        trades.push_back(std::move(r));
    }
    if (n > 0) {
        Json& last = trades.back();
        for (const char* m : {"close_time", "open_price", "close_price", "points", "result"})
            last[m] = PENDING_MARK;
        last["status"] = "pending";
    }
    save_statistic_data(Json{{"summary", Json::object()}, {"trades", std::move(trades)}});
}

struct Window {
    QMainWindow main;
    MainForm form;
    StatisticsView* view = nullptr;

    Window() {
        form = load_main_form(&main, QStringLiteral(KAVRO_SOURCE_DIR "/resources/") +
                                         MAIN_FORM_FILE);
        form.type_account_statistic->addItem(QStringLiteral("any"), QStringLiteral("any"));
        StatisticsViewOptions options;
        options.boxes = std::make_shared<RecordingMessageBoxes>();
        options.account_labels = [] {
            return AccountLabels{{QStringLiteral("real_rub"), QStringLiteral("Реальный RUB")},
                                 {QStringLiteral("real_dollar"), QStringLiteral("Реальный USD")},
                                 {QStringLiteral("demo"), QStringLiteral("Демо аккаунт")}};
        };
        options.theme = [] { return QStringLiteral("dark"); };
        view = new StatisticsView(form, std::move(options), &main);
        view->set_default_period(QDate(2026, 3, 4));
        main.resize(1360, 600);
        main.show();
    }
};

// Runs the event loop in small steps until `done`, noting the longest step.
template <typename F> double pump_until(F done, double limit_ms, double* longest_step_ms) {
    const auto start = Steady::now();
    while (!done() && ms_since(start) < limit_ms) {
        const auto step = Steady::now();
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        if (longest_step_ms)
            *longest_step_ms = std::max(*longest_step_ms, ms_since(step));
        if (!done())
            std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return ms_since(start);
}

std::string newest_result(const StatisticsView& view) {
    const auto rows = view.shown_rows();
    if (!rows || rows->newest_first.empty())
        return {};
    return rows->newest_first.front()->value("result", std::string());
}

std::string newest_member(const StatisticsView& view, const char* name) {
    const auto rows = view.shown_rows();
    if (!rows || rows->newest_first.empty())
        return {};
    return rows->newest_first.front()->value(name, std::string());
}

// Another process rewrites the file (by temporary file and rename, as the
// store does) with the newest record's result set to `result`.
void outside_rewrite(const std::string& result) {
    std::string text = read_file(statistic_file_path());
    const std::string key = "\"result\": \"";
    const auto at = text.rfind(key);
    const auto end = text.find('"', at + key.size());
    text.replace(at + key.size(), end - at - key.size(), result);
    replace_file(statistic_file_path(), text);
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0.0 : v[v.size() / 2];
}

struct Figures {
    int n = 0;
    double tick_unchanged_ms = 0;
    double tick_changed_ms = 0;
    double max_stall_ms = 0;
    double worker_ms = 0;
    double worker_cpu_ms = 0;
    double worker_shared_ms = 0;
    double visible_engine_ms = 0;
    double visible_outside_ms = 0;
    double baseline_ms = -1;
};

// The widget-per-cell way: read the file and rebuild every cell on the GUI
// thread, as one tick of it would.
double baseline_tick_ms(QTableWidget& table) {
    const auto start = Steady::now();
    const Json data = load_statistic_data();
    const Json& trades = data["trades"];
    table.setRowCount(0);
    table.setRowCount(static_cast<int>(trades.size()));
    const AccountLabels labels{{QStringLiteral("real_dollar"), QStringLiteral("Реальный USD")},
                               {QStringLiteral("demo"), QStringLiteral("Демо аккаунт")}};
    int row = 0;
    for (auto it = trades.rbegin(); it != trades.rend(); ++it, ++row)
        for (int c = 0; c < TRADE_COLUMN_COUNT; ++c) {
            auto* edit = new QLineEdit(trade_cell_text(*it, c, labels));
            edit->setEnabled(false);
            edit->setAlignment(Qt::AlignCenter);
            edit->setMinimumWidth(90);
            edit->setStyleSheet(QStringLiteral("background-color: #121a3d; border-radius: 0px;"));
            table.setCellWidget(row, c, edit);
        }
    std::vector<const Json*> records;
    for (const Json& r : trades)
        records.push_back(&r);
    (void)summarize_trades(records);
    QCoreApplication::processEvents();
    return ms_since(start);
}

// Waits, with the view's own timer and folder watch running, until `shown`
// holds; gives the time from `since` and notes the longest event-loop step.
template <typename F> double visible_after(Steady::time_point since, F shown, double* stall) {
    pump_until(shown, 120000, stall);
    return std::chrono::duration<double, std::milli>(Steady::now() - since).count();
}

Figures measure(int n, bool with_baseline) {
    Figures f;
    f.n = n;
    QFile::remove(statistic_file_path());
    QFile::remove(statistic_file_path() + QStringLiteral(".bak"));
    write_history(n);

    Window w;
    w.view->start();
    w.view->update_all_statistic();
    pump_until([&] { return !w.view->busy(); }, 120000, nullptr);

    // Ticks with nothing changed.
    constexpr int kTicks = 200;
    const auto t0 = Steady::now();
    for (int i = 0; i < kTicks; ++i)
        w.view->refresh_if_changed();
    f.tick_unchanged_ms = ms_since(t0) / kTicks;

    if (n == 0)
        return f;

    // Changes by the engine of this process, queued with the statistics
    // writer as the engine does: a new trade opens (a new newest row), then
    // it completes.
    {
        pump_until([&] { return !w.view->busy(); }, 120000, nullptr);
        const std::string id = std::to_string(2000000 + n);
        const auto queued_at = Steady::now();
        queue_pending_option(Json(id),
                             pending_trade_values(QStringLiteral("demo"), QStringLiteral("EURUSD"),
                                                  record_time(n), QStringLiteral("00:01:00"),
                                                  QStringLiteral("BUY"), 100.0,
                                                  QStringLiteral("81%")));
        const double opened = visible_after(
            queued_at, [&] { return newest_member(*w.view, "option_id") == id; },
            &f.max_stall_ms);

        pump_until([&] { return !w.view->busy(); }, 120000, nullptr);
        const auto completed_at = Steady::now();
        queue_option_completion(
            Json(id), completion_values(QStringLiteral("04-03-2026 12:00:00"), 1.1, 1.2, -0.1,
                                        QStringLiteral("81.0$"), false));
        const double completed = visible_after(
            completed_at,
            [&] {
                return newest_member(*w.view, "option_id") == id &&
                       newest_member(*w.view, "status") == "completed";
            },
            &f.max_stall_ms);
        f.visible_engine_ms = std::max(opened, completed);
        flush_statistic_changes(std::chrono::minutes(2));

        // The worker's refresh of the version just saved: shared, not parsed.
        pump_until([&] { return !w.view->busy(); }, 120000, nullptr);
        const StatisticFilter filter = w.view->current_filter();
        const auto start = Steady::now();
        auto rows = build_statistic_rows(load_statistic_snapshot(), filter, AccountLabels{
            {QStringLiteral("real_dollar"), QStringLiteral("x")},
            {QStringLiteral("demo"), QStringLiteral("y")}});
        f.worker_shared_ms = ms_since(start);
    }
    // A change by another process: the whole file is parsed anew.
    {
        pump_until([&] { return !w.view->busy(); }, 120000, nullptr);
        const auto written_at = Steady::now();
        outside_rewrite("80.0$");
        f.visible_outside_ms = visible_after(
            written_at, [&] { return newest_result(*w.view) == "80.0$"; }, &f.max_stall_ms);
    }

    // The worker's time for one refresh of a file it has not read before.
    {
        pump_until([&] { return !w.view->busy(); }, 120000, nullptr);
        w.view->stop();
        outside_rewrite("79.0$");
        const StatisticFilter filter = w.view->current_filter();
        const auto start = Steady::now();
        const double cpu = thread_cpu_ms();
        auto rows = build_statistic_rows(load_statistic_snapshot(), filter, AccountLabels{
            {QStringLiteral("real_dollar"), QStringLiteral("x")},
            {QStringLiteral("demo"), QStringLiteral("y")}});
        f.worker_ms = ms_since(start);
        f.worker_cpu_ms = thread_cpu_ms() - cpu;
    }

    // The GUI-thread cost of one change, part by part: the tick that finds
    // the file changed and hands it to the worker, the delivery of the rows
    // and summary, and painting the visible rows. Median of five changes.
    std::vector<double> costs;
    for (int k = 0; k < 5; ++k) {
        outside_rewrite(k % 2 ? "78.0$" : "77.0$");
        const std::string expected = k % 2 ? "78.0$" : "77.0$";
        const auto tick = Steady::now();
        w.view->refresh_if_changed();
        double gui_ms = ms_since(tick);
        // The worker reads meanwhile; only the event-loop step that brings
        // the rows in counts.
        while (newest_result(*w.view) != expected) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            const auto step = Steady::now();
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            if (newest_result(*w.view) == expected)
                gui_ms += ms_since(step);
        }
        const auto paint = Steady::now();
        w.form.trades_table->viewport()->repaint();
        w.form.summary_table->viewport()->repaint();
        gui_ms += ms_since(paint);
        costs.push_back(gui_ms);
    }
    f.tick_changed_ms = median(costs);

    if (with_baseline) {
        QTableWidget table(0, TRADE_COLUMN_COUNT);
        table.resize(1000, 500);
        table.show();
        f.baseline_ms = baseline_tick_ms(table);
    }
    return f;
}

} // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const int largest = argc > 1 ? std::atoi(argv[1]) : 100000;

    QTemporaryDir dir;
    InstancePaths paths;
    paths.data_dir = dir.path();
    paths.logs_folder = dir.path() + QStringLiteral("/logs");
    paths.log_dir = dir.path() + QStringLiteral("/userlog");
    set_instance_paths(paths);
    klog::setup_file(dir.path() + QStringLiteral("/bench.log"), klog::kMaxLogBytes, 1, false);

    std::vector<Figures> all;
    for (const int n : {0, 1000, 10000, 100000}) {
        if (n > largest)
            break;
        all.push_back(measure(n, n <= 1000));
        const Figures& f = all.back();
        std::printf("records %d: gui_tick_unchanged_ms %.3f gui_tick_changed_ms %.3f "
                    "gui_max_stall_ms %.1f worker_refresh_ms %.1f worker_refresh_cpu_ms %.1f "
                    "worker_shared_ms %.1f change_visible_engine_ms %.0f "
                    "change_visible_outside_ms %.0f",
                    f.n, f.tick_unchanged_ms, f.tick_changed_ms, f.max_stall_ms, f.worker_ms,
                    f.worker_cpu_ms, f.worker_shared_ms, f.visible_engine_ms,
                    f.visible_outside_ms);
        if (f.baseline_ms >= 0)
            std::printf(" baseline_widget_tick_ms %.1f ratio_baseline_to_changed %.0f",
                        f.baseline_ms,
                        f.tick_changed_ms > 0 ? f.baseline_ms / f.tick_changed_ms : 0.0);
        std::printf("\n");
        std::fflush(stdout);
    }
    const Figures& last = all.back();
    std::printf("gui_tick_ms_%dk %.3f\n", last.n / 1000,
                std::max(last.tick_unchanged_ms, last.tick_changed_ms));
    std::printf("change_visible_ms_%dk %.0f\n", last.n / 1000, last.visible_engine_ms);
    klog::shutdown();
    return 0;
}
