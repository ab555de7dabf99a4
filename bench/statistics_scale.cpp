// The statistics tab of the real window, on screen, with a large history
// (100,000 trade records by default) in the statistics file.
//
// The window is the program's own: MainWindow with its form, its
// stylesheets, the statistics view and the equity chart, the real writer
// thread of the statistics store and the program's log. It runs on a real X
// server: without a display the benchmark starts itself again inside
// xvfb-run. The history is written by a child process, so that nothing of it
// is in this process's memory or caches when the window starts, as after a
// start of the program.
//
// Named lines ("name value"), for n records (the suffix is n / 1000 and
// "k"):
//   open_tab_ms_<n>k               the statistics tab chosen right after the
//                                  window is shown, until its rows and its
//                                  chart are drawn (the window's first read of
//                                  the file counts);
//   first_record_ms_<n>k           the first trade the engine queues after
//                                  start-up, until the writer has it on disk;
//   change_visible_ms_<n>k         median over trades recorded by the
//                                  program (a new pending trade, then its
//                                  completion), from the queueing until the
//                                  row and the chart show it and are painted;
//   change_visible_max_ms_<n>k     the slowest of them;
//   gui_stall_ms_p99_<n>k          the GUI thread's longest stall while one
//                                  such change comes in (a 1 ms heartbeat of
//                                  the event loop: the longest gap beyond it),
//                                  99th percentile over the changes;
//   filter_visible_ms_<n>k         the account filter changed and "Применить"
//                                  clicked, until rows and chart show the new
//                                  selection (median of the changes made);
//   other_program_visible_ms_<n>k  another process has replaced the file,
//                                  until the tab shows it (median);
//   rss_mb_<n>k                    resident memory with the tab open and used;
//   rss_growth_mb_1000_trades      resident memory after 1,000 more trades
//                                  recorded by the program, less before
//                                  (and both figures);
//   rss_mb_after_other_program     resident memory after the changes made by
//                                  another process;
//   delete_visible_ms_<n>k         the dollar account's trades listed, then
//                                  deleted as the user deletes them, until
//                                  the list and the chart show what is left
//                                  (delete_count_<n>k: how many went);
// and, as the baselines in the same run:
//   baseline_rss_mb_empty          the same window with an empty statistics
//                                  file, shown (a child process);
//   baseline_parse_ms_<n>k         a bare parse of the file's bytes into a JSON
//                                  document (the floor of a read that parses);
//   baseline_paint_ms              one paint of the shown window with nothing
//                                  changed.
//
//   bench_statistics_scale [records]        (default 100000)

#include "filters/calendar_source.h"
#include "statistics/gui/equity_panel.h"
#include "statistics/gui/statistics_view.h"
#include "statistics/statistic_store.h"
#include "storage/error.h"
#include "storage/json.h"
#include "storage/logging.h"
#include "storage/paths.h"
#include "storage/process_guard.h"
#include "ui/main_window.h"
#include "widgets/message_box.h"

#include <QApplication>
#include <QComboBox>
#include <QDateTime>
#include <QEventLoop>
#include <QProcess>
#include <QPushButton>
#include <QTabWidget>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

using namespace kavro;
using Steady = std::chrono::steady_clock;

namespace {

class NoCalendar : public CalendarSource {
public:
    std::vector<CalendarRow> fetch(const CalendarRequest&) override {
        throw Error("no calendar in the benchmark");
    }
};

double ms_since(Steady::time_point t) {
    return std::chrono::duration<double, std::milli>(Steady::now() - t).count();
}

double rss_mb() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0)
            return std::atof(line.c_str() + 6) / 1024.0;
    return 0;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0.0 : v[v.size() / 2];
}

double percentile(std::vector<double> v, double p) {
    std::sort(v.begin(), v.end());
    if (v.empty())
        return 0.0;
    const auto at = static_cast<std::size_t>(p * static_cast<double>(v.size() - 1) + 0.5);
    return v[std::min(at, v.size() - 1)];
}

QString record_time(int i) {
    // One trade every 10 minutes, oldest first, from the start of 2024.
    const QDateTime t = QDateTime(QDate(2024, 1, 1), QTime(0, 0)).addSecs(600LL * i);
    return t.toString(QStringLiteral("dd-MM-yyyy HH:mm:ss"));
}

// A file of `n` records: dollar, rouble and demo trades; wins, losses,
// refunds; the newest one pending.
void write_history(int n) {
    Json trades = Json::array();
    for (int i = 0; i < n; ++i) {
        const int kind = i % 7;
        const bool win = kind < 4;
        const bool refund = kind == 6;
        const char* account = i % 5 == 0 ? "real_dollar" : i % 5 == 1 ? "real_rub" : "demo";
        const std::string sign = i % 5 == 1 ? "\u20BD" : "$";
        Json r = Json::object();
        r["option_id"] = std::to_string(1000000 + i);
        r["status"] = "completed";
        r["type_account"] = account;
        r["asset"] = i % 2 ? "EURUSD" : "GBPJPY";
        r["open_time"] = sstr(record_time(i));
        r["expiration"] = "00:01:00";
        r["close_time"] = sstr(record_time(i).left(14) + QStringLiteral("1:00"));
        const double open = 1.08512 + (i % 1000) * 1e-6;
        r["open_price"] = open;
        r["trade_type"] = win ? "BUY" : "SELL";
        r["close_price"] = refund ? open : open + (win ? 0.0002 : -0.0002);
        r["points"] = refund ? 0.0 : win ? -0.0002 : 0.0002;
        r["volume"] = 100.0;
        r["refund"] = 0;
        r["percentage"] = "81%";
        r["result"] = (refund ? "100.0" : win ? "81.0" : "-100.0") + sign;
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

void use_data_dir(const QString& dir) {
    InstancePaths paths;
    paths.data_dir = dir;
    paths.logs_folder = dir + QStringLiteral("/logs");
    paths.log_dir = dir + QStringLiteral("/userlog");
    set_instance_paths(paths);
}

std::unique_ptr<MainWindow> make_window() {
    MainWindowDeps deps;
    deps.message_boxes = std::make_shared<RecordingMessageBoxes>();
    deps.form_path = QStringLiteral(KAVRO_SOURCE_DIR "/resources/") + MAIN_FORM_FILE;
    deps.quit = [] {};
    deps.open_folder = [](const QString&) { return true; };
    deps.calendar_source = [] { return std::make_shared<NoCalendar>(); };
    deps.disclaimer_delay = std::chrono::hours(24);
    auto w = std::make_unique<MainWindow>(QStringLiteral("ru"), std::move(deps));
    w->resize(1600, 1000);
    return w;
}

void show_statistics_tab(MainWindow& w) {
    auto* tabs = w.findChild<QTabWidget*>(QStringLiteral("tabWidget"));
    for (int i = 0; tabs != nullptr && i < tabs->count(); ++i)
        if (tabs->widget(i)->isAncestorOf(w.form().trades_table))
            tabs->setCurrentIndex(i);
}

// Counts the view's deliveries and the chart's redraws that followed them.
struct Deliveries {
    int rows = 0;
    int drawn_for = -1; // the delivery the chart last drew
    Deliveries(MainWindow& w) {
        QObject::connect(&w.statistics_view(), &StatisticsView::rows_shown, [this] { ++rows; });
        QObject::connect(&w.equity_panel(), &EquityPanel::curves_drawn,
                         [this] { drawn_for = rows; });
    }
    bool chart_current() const { return rows > 0 && drawn_for == rows; }
};

// Runs the event loop as the program does until `done` holds (looked at
// every millisecond), noting the longest gap of a 1 ms heartbeat beyond its
// period: how long the GUI thread could not serve anything.
template <typename F> double run_until(F done, double limit_ms, double* stall_ms) {
    QEventLoop loop;
    QTimer beat;
    beat.setTimerType(Qt::PreciseTimer);
    beat.setInterval(1);
    auto last = Steady::now();
    const auto start = last;
    bool ok = false;
    QObject::connect(&beat, &QTimer::timeout, [&] {
        const auto now = Steady::now();
        if (stall_ms)
            *stall_ms = std::max(
                *stall_ms, std::chrono::duration<double, std::milli>(now - last).count() - 1.0);
        last = now;
        if (done()) {
            ok = true;
            loop.quit();
        } else if (ms_since(start) > limit_ms) {
            loop.quit();
        }
    });
    beat.start();
    loop.exec();
    if (!ok)
        std::fprintf(stderr, "timed out after %.0f ms\n", limit_ms);
    return ms_since(start);
}

// What the user sees now: one paint of the window.
void paint(MainWindow& w) {
    w.repaint();
}

std::string newest(const MainWindow& w, const char* member) {
    const auto rows = w.statistics_view().shown_rows();
    if (!rows || rows->newest_first.empty())
        return {};
    return std::string(rows->newest_first.front()->find(member).text());
}

std::size_t listed(const MainWindow& w) {
    const auto rows = w.statistics_view().shown_rows();
    return rows ? rows->newest_first.size() : 0;
}

// Another process replaces the file (temporary file and rename, as the store
// does) with the newest record's result set to `result`.
void outside_rewrite(const std::string& result) {
    std::string text = read_file(statistic_file_path());
    const std::string key = "\"result\": \"";
    const auto at = text.rfind(key);
    const auto end = text.find('"', at + key.size());
    text.replace(at + key.size(), end - at - key.size(), result);
    replace_file(statistic_file_path(), text);
}

// A child of this executable: writes the history, or shows the window over
// an empty file and prints its resident memory.
int run_child(const QStringList& args) {
    use_data_dir(args.at(2));
    if (args.at(1) == QLatin1String("--write-history")) {
        write_history(args.at(3).toInt());
        close_statistic_writer(std::chrono::minutes(5));
        return 0;
    }
    if (args.at(1) == QLatin1String("--bare-parse")) {
        const std::string bytes = read_file(statistic_file_path());
        const auto t = Steady::now();
        const Json parsed = Json::parse(bytes);
        const double ms = ms_since(t);
        std::fprintf(stderr, "file %.1f MB, %zu records\n", double(bytes.size()) / 1e6,
                     parsed["trades"].size());
        std::printf("child_parse_ms %.1f\n", ms);
        return 0;
    }
    klog::setup_file(args.at(2) + QStringLiteral("/child.log"), klog::kMaxLogBytes, 1, false);
    auto w = make_window();
    w->show();
    show_statistics_tab(*w);
    (void)QTest::qWaitForWindowExposed(w.get());
    run_until([&] { return w->statistics_view().shown_rows() != nullptr; }, 60000, nullptr);
    QTest::qWait(500);
    paint(*w);
    std::printf("child_rss_mb %.1f\n", rss_mb());
    w.reset();
    close_statistic_writer(std::chrono::minutes(1));
    klog::shutdown();
    return 0;
}

QString run_self(const QStringList& args) {
    QProcess p;
    p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    p.start(QCoreApplication::applicationFilePath(), args);
    if (!p.waitForFinished(15 * 60 * 1000) || p.exitCode() != 0)
        throw Error("a child of the benchmark failed: " + sstr(args.join(' ')));
    // The program's console lines come first; the child's figure is last.
    const QStringList lines = QString::fromUtf8(p.readAllStandardOutput()).trimmed().split('\n');
    return lines.isEmpty() ? QString() : lines.back().section(QLatin1Char(' '), -1);
}

Json pending_now() {
    const QString now = trade_time_text(*default_clock());
    return pending_trade_values(QStringLiteral("demo"), QStringLiteral("EURUSD"), now,
                                QStringLiteral("00:01:00"), QStringLiteral("BUY"), 100.0,
                                QStringLiteral("81%"));
}

Json completion_of(int k) {
    const QString now = trade_time_text(*default_clock());
    return completion_values(now, 1.1, k % 2 ? 1.2 : 1.0, k % 2 ? -0.1 : 0.1,
                             k % 2 ? QStringLiteral("81.0$") : QStringLiteral("-100.0$"), false);
}

} // namespace

int main(int argc, char** argv) {
    // A real X server: start again inside xvfb-run when there is none.
    if (qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("KAVRO_BENCH_XVFB") &&
        qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("KAVRO_BENCH_XVFB", "1");
        std::vector<char*> args{const_cast<char*>("xvfb-run"), const_cast<char*>("-a"),
                                const_cast<char*>("-s"),
                                const_cast<char*>("-screen 0 1920x1200x24")};
        for (int i = 0; i < argc; ++i)
            args.push_back(argv[i]);
        args.push_back(nullptr);
        execvp("xvfb-run", args.data());
        std::fprintf(stderr, "xvfb-run could not be started; running offscreen\n");
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    keep_large_blocks_apart(); // as the program's main does
    QApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() > 2 && args.at(1).startsWith(QLatin1String("--")))
        return run_child(args);

    const int n = args.size() > 1 ? args.at(1).toInt() : 100000;
    const std::string k = std::to_string(n / 1000) + "k";
    std::fprintf(stderr, "display: %s\n", qgetenv("DISPLAY").constData());

    QTemporaryDir empty_dir;
    const double rss_empty = run_self({QStringLiteral("--empty-window"), empty_dir.path()}).toDouble();

    QTemporaryDir dir;
    std::fprintf(stderr, "writing %d records...\n", n);
    run_self({QStringLiteral("--write-history"), dir.path(), QString::number(n)});
    use_data_dir(dir.path());
    klog::setup_file(dir.path() + QStringLiteral("/bench.log"), klog::kMaxLogBytes, 1, false);

    // The bare parse of the file, in a child: the heap it leaves behind is
    // not the window's.
    const double parse_ms =
        run_self({QStringLiteral("--bare-parse"), dir.path()}).toDouble();

    // Start-up: the window shown, then its statistics tab chosen at once.
    auto w = make_window();
    Deliveries deliveries(*w);
    w->show();
    (void)QTest::qWaitForWindowExposed(w.get());
    const auto opened = Steady::now();
    show_statistics_tab(*w);
    double open_stall = 0;
    run_until(
        [&] { return listed(*w) == std::size_t(n) && deliveries.chart_current(); }, 600000,
        &open_stall);
    paint(*w);
    const double open_tab_ms = ms_since(opened);

    // The first record after start-up, until it is on disk.
    double first_record_ms = 0;
    {
        std::atomic<bool> written{false};
        const auto t = Steady::now();
        queue_pending_option(Json("first"), pending_now(),
                             [&](const StatisticChangeResult& r) { written = r.written; });
        run_until([&] { return written.load(); }, 600000, nullptr);
        first_record_ms = ms_since(t);
        run_until([&] { return newest(*w, "option_id") == "first"; }, 600000, nullptr);
    }

    // Trades recorded by the program: each opens (a new row), then completes
    // (its result and the chart's new last point).
    std::vector<double> visible;
    std::vector<double> stalls;
    constexpr int kTrades = 10;
    for (int t = 0; t < kTrades; ++t) {
        const std::string id = "b" + std::to_string(t);
        run_until([&] { return !w->statistics_view().busy(); }, 600000, nullptr);
        double stall = 0;
        auto at = Steady::now();
        queue_pending_option(Json(id), pending_now());
        const int before = deliveries.rows;
        run_until(
            [&] {
                return newest(*w, "option_id") == id && deliveries.rows > before &&
                       deliveries.chart_current();
            },
            600000, &stall);
        paint(*w);
        visible.push_back(ms_since(at));
        stalls.push_back(stall);

        run_until([&] { return !w->statistics_view().busy(); }, 600000, nullptr);
        stall = 0;
        at = Steady::now();
        queue_option_completion(Json(id), completion_of(t));
        run_until(
            [&] {
                return newest(*w, "option_id") == id && newest(*w, "status") == "completed" &&
                       deliveries.chart_current();
            },
            600000, &stall);
        paint(*w);
        visible.push_back(ms_since(at));
        stalls.push_back(stall);
    }
    flush_statistic_changes(std::chrono::minutes(5));

    // Filter changes as the user makes them: the account kind, then "Применить".
    std::vector<double> filter_ms;
    for (const char* account : {"demo", "real_dollar", "any"}) {
        run_until([&] { return !w->statistics_view().busy(); }, 600000, nullptr);
        const int before = deliveries.rows;
        const auto t = Steady::now();
        MainWindow::set_combo_by_data(w->form().type_account_statistic, QString::fromLatin1(account));
        QTest::mouseClick(w->form().btn_apply, Qt::LeftButton);
        run_until(
            [&] {
                return deliveries.rows > before && deliveries.chart_current() &&
                       w->statistics_view().shown_rows() &&
                       w->statistics_view().current_filter().account == QLatin1String(account);
            },
            600000, nullptr);
        paint(*w);
        filter_ms.push_back(ms_since(t));
    }

    // One paint with nothing changed.
    double paint_ms = 0;
    {
        std::vector<double> paints;
        for (int i = 0; i < 5; ++i) {
            const auto t = Steady::now();
            paint(*w);
            paints.push_back(ms_since(t));
        }
        paint_ms = median(paints);
    }
    const double rss_open = rss_mb();

    // 1,000 more trades recorded by the program, in batches of 50 that each
    // open and then complete, each batch shown before the next.
    run_until([&] { return !w->statistics_view().busy(); }, 600000, nullptr);
    const double rss_before_trades = rss_mb();
    for (int batch = 0; batch < 20; ++batch) {
        for (int i = 0; i < 50; ++i)
            queue_pending_option(Json("m" + std::to_string(batch * 50 + i)), pending_now());
        for (int i = 0; i < 50; ++i)
            queue_option_completion(Json("m" + std::to_string(batch * 50 + i)), completion_of(i));
        flush_statistic_changes(std::chrono::minutes(5));
        const std::string last = "m" + std::to_string(batch * 50 + 49);
        run_until(
            [&] {
                return newest(*w, "option_id") == last && newest(*w, "status") == "completed" &&
                       deliveries.chart_current();
            },
            600000, nullptr);
        paint(*w);
    }
    QTest::qWait(500);
    const double rss_after_trades = rss_mb();

    // Changes by another process: the file is read anew.
    std::vector<double> outside_ms;
    for (int i = 0; i < 3; ++i) {
        run_until([&] { return !w->statistics_view().busy(); }, 600000, nullptr);
        const std::string result = std::to_string(70 + i) + ".0$";
        // The change exists once the other process has put the file in place.
        outside_rewrite(result);
        const auto t = Steady::now();
        run_until([&] { return newest(*w, "result") == result && deliveries.chart_current(); },
                  600000, nullptr);
        paint(*w);
        outside_ms.push_back(ms_since(t));
    }

    const double rss_after_outside = rss_mb();

    // A deletion as the user makes it: the dollar account listed, then
    // "Удалить статистику" and "Да", until the list and the chart show
    // what is left.
    double delete_ms = 0;
    std::size_t deleted = 0;
    {
        run_until([&] { return !w->statistics_view().busy(); }, 600000, nullptr);
        int before = deliveries.rows;
        MainWindow::set_combo_by_data(w->form().type_account_statistic, QStringLiteral("real_dollar"));
        QTest::mouseClick(w->form().btn_apply, Qt::LeftButton);
        run_until(
            [&] {
                return deliveries.rows > before && deliveries.chart_current() &&
                       w->statistics_view().current_filter().account == QLatin1String("real_dollar");
            },
            600000, nullptr);
        deleted = listed(*w);
        bool finished = false;
        QObject::connect(&w->statistics_view(), &StatisticsView::deletion_finished,
                         [&](bool) { finished = true; });
        before = deliveries.rows;
        const auto t = Steady::now();
        QTest::mouseClick(w->form().delete_stats, Qt::LeftButton);
        // An empty list clears the chart at once, with the delivery itself.
        run_until([&] { return finished && deliveries.rows > before && listed(*w) == 0; }, 600000,
                  nullptr);
        paint(*w);
        delete_ms = ms_since(t);
    }

    std::printf("records %d\n", n);
    std::printf("open_tab_ms_%s %.0f\n", k.c_str(), open_tab_ms);
    std::printf("open_tab_gui_stall_ms_%s %.0f\n", k.c_str(), open_stall);
    std::printf("first_record_ms_%s %.0f\n", k.c_str(), first_record_ms);
    std::printf("change_visible_ms_%s %.0f\n", k.c_str(), median(visible));
    std::printf("change_visible_max_ms_%s %.0f\n", k.c_str(),
                *std::max_element(visible.begin(), visible.end()));
    std::printf("gui_stall_ms_p99_%s %.1f\n", k.c_str(), percentile(stalls, 0.99));
    std::printf("gui_stall_ms_p50_%s %.1f\n", k.c_str(), percentile(stalls, 0.5));
    std::printf("filter_visible_ms_%s %.0f\n", k.c_str(), median(filter_ms));
    std::printf("filter_visible_max_ms_%s %.0f\n", k.c_str(),
                *std::max_element(filter_ms.begin(), filter_ms.end()));
    std::printf("other_program_visible_ms_%s %.0f\n", k.c_str(), median(outside_ms));
    std::printf("delete_visible_ms_%s %.0f\n", k.c_str(), delete_ms);
    std::printf("delete_count_%s %zu\n", k.c_str(), deleted);
    std::printf("rss_mb_%s %.1f\n", k.c_str(), rss_open);
    std::printf("rss_mb_before_1000_trades %.1f\n", rss_before_trades);
    std::printf("rss_mb_after_1000_trades %.1f\n", rss_after_trades);
    std::printf("rss_growth_mb_1000_trades %.1f\n", rss_after_trades - rss_before_trades);
    std::printf("rss_mb_after_other_program %.1f\n", rss_after_outside);
    std::printf("baseline_rss_mb_empty %.1f\n", rss_empty);
    std::printf("baseline_parse_ms_%s %.0f\n", k.c_str(), parse_ms);
    std::printf("baseline_paint_ms %.1f\n", paint_ms);
    std::fflush(stdout);

    w.reset();
    close_statistic_writer(std::chrono::minutes(5));
    klog::shutdown();
    return 0;
}
