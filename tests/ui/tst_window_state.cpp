// The window remembers itself: size, place, maximised state, splitters, the
// open tab and the statistics filter and period come back when the window is
// closed and opened again in the same instance folder; a place that no
// longer fits the screen is brought onto it; a damaged state file is kept
// aside and told, and a lost one is a first start.

#include "filters/calendar_source.h"
#include "statistics/gui/statistics_view.h"
#include "statistics/statistic_store.h"
#include "storage/logging.h"
#include "storage/window_state.h"
#include "support/test_env.h"
#include "ui/window_memory.h"
#include "widgets/themes.h"
#include "window_fixture.h"

#include <QComboBox>
#include <QDateTimeEdit>
#include <QDir>
#include <QFile>
#include <QHeaderView>
#include <QLineEdit>
#include <QSignalSpy>
#include <QSplitter>
#include <QTabBar>
#include <QTabWidget>
#include <QTableView>
#include <QTemporaryDir>

using namespace kavro;
using namespace kavro::test;

namespace {

// The fetch fails each time, so a window built with this source gets no calendar rows and a test
// depends on nothing outside its own folder.
class NoCalendar : public CalendarSource {
public:
    std::vector<CalendarRow> fetch(const CalendarRequest&) override {
        throw Error("no calendar in this test");
    }
};

// Wide enough for the places most tests use: 140,90 with size 1500 by 820 ends at 1640 by 910, so
// a restored window has no reason to be moved.
const QRect kLargeScreen(0, 0, 3000, 2000);

// One completed trade as the statistics file holds it. Only the id and the account kind vary, so
// the account filter alone decides which trades are listed: the asset matches a search for "eur",
// and the opening on 1 March 2026 lies inside the period from 1 February to 2 March that the tests
// set.
Json trade(const char* id, const char* kind) {
    return Json{{"option_id", id},
                {"status", "completed"},
                {"type_account", kind},
                {"asset", "EURUSD"},
                {"open_time", "01-03-2026 10:00:00"},
                {"expiration", "00:01:00"},
                {"close_time", "01-03-2026 10:01:00"},
                {"open_price", 1.1},
                {"trade_type", "BUY"},
                {"close_price", 1.2},
                {"points", -0.1},
                {"volume", 100.0},
                {"refund", 0},
                {"percentage", "81%"},
                {"result", "81.0$"},
                {"loss_refund", false}};
}

// Searches the whole widget tree by object name and returns null when no splitter has that name.
QSplitter* splitter(MainWindow& w, const char* name) {
    return w.findChild<QSplitter*>(QString::fromLatin1(name));
}

QTabWidget* tabs(MainWindow& w) {
    return w.findChild<QTabWidget*>(QStringLiteral("tabWidget"));
}

} // namespace

// Each test plays one or more starts of the program in one data folder: make_window() builds a
// window on the current folder, clock and screen, close_window() ends it, and the next
// make_window() reads what was left on disk. init() replaces the folder, so no state passes from
// one test or data row to the next.
class TestWindowState : public QObject {
    Q_OBJECT

    QTemporaryDir logs_;
    std::unique_ptr<TempDataDir> data_;
    std::unique_ptr<WindowParts> parts_;
    // Read through the callback at the moment a window asks for it, so assigning it between two
    // windows is like changing the monitor between two starts.
    QRect screen_ = kLargeScreen;

    // Needs init() to have run. The screen callback captures this test object, which outlives the
    // windows that its methods hold in local variables.
    std::unique_ptr<MainWindow> make_window() {
        MainWindowDeps deps = parts_->deps();
        deps.calendar_source = [] { return std::make_shared<NoCalendar>(); };
        // An hour is far beyond the length of a test, so the delay does not run out while a test
        // looks at the message boxes.
        deps.disclaimer_delay = std::chrono::hours(1);
        deps.available_screen = [this](const QRect&) { return screen_; };
        return std::make_unique<MainWindow>(QStringLiteral("ru"), deps);
    }

    // Closes the window as the user does and waits until its state is on
    // disk.
    void close_window(std::unique_ptr<MainWindow>& w) {
        // The caller's own pointer is taken by reference and left null. The old window is
        // destroyed before the caller can build the next one, so the two never share the folder at
        // the same time.
        w->close();
        w.reset();
    }

    // Follows the current data folder, so the path differs from test to test.
    QString state_file() const { return data_->file(QString::fromLatin1(WINDOW_STATE_FILE)); }

private slots:
    void initTestCase() {
        // The log gets a folder that lives as long as the whole test class, because the data
        // folder is replaced before every test.
        klog::setup_file(logs_.filePath(QStringLiteral("log.txt")), klog::kMaxLogBytes, 1, false);
    }
    void init() {
        data_ = std::make_unique<TempDataDir>();
        parts_ = std::make_unique<WindowParts>();
        // One test shrinks the screen; without this line the tests after it would run on the small
        // one.
        screen_ = kLargeScreen;
    }

    // The first window lives in the inner block, and the values it is left with are copied out to
    // be compared with the second one. They are read back from the widgets wherever the layout may
    // alter what was asked for.
    void comes_back_the_same() {
        QDateTime from;
        QDateTime to;
        QRect geometry;
        QList<int> main_sizes;
        QList<int> trading_sizes;
        QVERIFY(save_statistic_data(
            Json{{"summary", Json::object()},
                 {"trades", Json::array({trade("1", "demo"), trade("2", "real_dollar")})}}));
        {
            auto w = make_window();
            QVERIFY(!QFile::exists(state_file())); // a first start
            w->show();
            QVERIFY(QTest::qWaitForWindowExposed(w.get()));
            w->setGeometry(140, 90, 1500, 820);
            QSplitter* main = splitter(*w, "mainSplitter");
            QSplitter* trading = splitter(*w, "tradingSplitter");
            QVERIFY(main != nullptr && trading != nullptr);
            // A splitter has no useful sizes until it is laid out. value(0) gives 0 for an empty
            // list, where an index would fail.
            QTRY_VERIFY(main->sizes().value(0) > 0);
            const QList<int> m = main->sizes();
            // The sum of the two panes is kept, so the splitter need not rescale them: sizes of
            // 1000 and 480 would become 1060 and 420.
            main->setSizes({m[0] + m[1] - 420, 420});
            const QList<int> t = trading->sizes();
            QList<int> moved = t;
            // Moves 40 pixels from the second pane to the first and leaves any further panes as
            // they are, again with the same total.
            moved[0] = t[0] + 40;
            moved[1] = t[1] - 40;
            trading->setSizes(moved);
            // QSplitter may adjust requested sizes to the panes' minimum sizes, so the sizes it
            // really took are the ones to expect later.
            main_sizes = main->sizes();
            trading_sizes = trading->sizes();
            geometry = w->geometry();

            // The statistics tab is found by the table it contains, not by a fixed index. Leaving
            // it open also puts the trading splitter in a hidden tab when the window closes.
            for (int i = 0; i < tabs(*w)->count(); ++i)
                if (tabs(*w)->widget(i)->isAncestorOf(w->form().trades_table))
                    tabs(*w)->setCurrentIndex(i);
            MainWindow::set_combo_by_data(w->form().type_account_statistic,
                                          QStringLiteral("real_dollar"));
            from = QDateTime(QDate(2026, 2, 1), QTime(9, 30));
            to = QDateTime(QDate(2026, 3, 2), QTime(18, 0));
            w->form().dateTimeEdit_1->setDateTime(from);
            w->form().dateTimeEdit_2->setDateTime(to);
            w->findChild<QLineEdit*>(QStringLiteral("pairSearch"))->setText(QStringLiteral("eur"));
            // Column 11, descending: the same order that the saved filter test writes as
            // sort_column and sort_descending.
            w->statistics_view().set_trade_sort({11, true});
            close_window(w);
        }
        QVERIFY(QFile::exists(state_file()));

        auto w = make_window();
        // Restored before it is shown.
        QCOMPARE(w->geometry(), geometry);
        w->show();
        QVERIFY(QTest::qWaitForWindowExposed(w.get()));
        QCOMPARE(w->geometry(), geometry);
        QVERIFY(!w->isMaximized());
        // The sizes settle only when the layout has run, hence the retry instead of a single
        // comparison.
        QTRY_COMPARE(splitter(*w, "mainSplitter")->sizes(), main_sizes);
        QVERIFY(tabs(*w)->currentWidget()->isAncestorOf(w->form().trades_table));
        // The trading tab's splitter, in the tab behind, until it is opened.
        QCOMPARE(w->window_memory().capture().splitters.at(QStringLiteral("tradingSplitter")),
                 trading_sizes);
        tabs(*w)->setCurrentIndex(tabs(*w)->indexOf(w->findChild<QWidget*>("tab_trading")));
        QTRY_COMPARE(splitter(*w, "tradingSplitter")->sizes(), trading_sizes);
        QCOMPARE(w->form().type_account_statistic->currentData().toString(),
                 QStringLiteral("real_dollar"));
        QCOMPARE(w->form().dateTimeEdit_1->dateTime(), from);
        QCOMPARE(w->form().dateTimeEdit_2->dateTime(), to);
        QCOMPARE(w->findChild<QLineEdit*>(QStringLiteral("pairSearch"))->text(),
                 QStringLiteral("eur"));
        QCOMPARE(w->statistics_view().trade_sort(), (TradeSort{11, true}));
        QCOMPARE(w->form().trades_table->horizontalHeader()->sortIndicatorSection(), 11);
        // The list follows the restored filter.
        QTRY_VERIFY(w->statistics_view().shown_rows() &&
                    w->statistics_view().shown_rows()->newest_first.size() == 1);
        // Both trades match the search and the period; trade 1 is on the demo account, so only
        // trade 2 passes the restored account filter.
        QCOMPARE(w->statistics_view().shown_rows()->newest_first[0]->json().at("option_id"), "2");
        // Restoring a readable state must not raise a message.
        QVERIFY(parts_->boxes->shown().isEmpty());
    }

    void maximised_and_the_default_period_come_back() {
        QRect normal;
        {
            auto w = make_window();
            w->show();
            w->setGeometry(200, 150, 1400, 700);
            // Taken before maximising, since geometry() then reports the maximised rectangle.
            normal = w->geometry();
            w->showMaximized();
            QTRY_VERIFY(w->isMaximized());
            close_window(w);
        }
        // The period was left as the program set it: the end goes on
        // following the date, so a later start ends its period tomorrow.
        {
            // The file is parsed directly because a restored window could not show whether the
            // period was stored or worked out again. Absent from and to mean that no fixed dates
            // were saved.
            QFile f(state_file());
            QVERIFY(f.open(QIODevice::ReadOnly));
            const WindowState saved = parse_window_state(f.readAll().toStdString());
            QVERIFY(saved.maximized);
            QCOMPARE(saved.geometry, normal);
            QVERIFY(!saved.from);
            QVERIFY(!saved.to);
            QCOMPARE(saved.account, QStringLiteral("any"));
        }
        // Three days are 259,200,000 ms. From 4 March the clock moves to 7 March, so the period
        // must end at midnight on 8 March; an end date kept from the first start would still be 5
        // March.
        parts_->clock->advance_ms(qint64(3) * 24 * 3600 * 1000);
        auto w = make_window();
        w->show();
        QTRY_VERIFY(w->isMaximized());
        // While the window is maximised, only normalGeometry() tells the place it will return to.
        QCOMPARE(w->normalGeometry(), normal);
        // The statistics tab's contents come after the first frame.
        QTRY_VERIFY(w->findChild<StatisticsView*>() != nullptr);
        const QDate today = parts_->clock->now_moscow().date();
        QCOMPARE(w->form().dateTimeEdit_2->dateTime(), QDateTime(today.addDays(1), QTime(0, 0)));
    }

    void a_place_off_the_screen_is_brought_back() {
        {
            auto w = make_window();
            w->show();
            // The right edge lies at 3600 and the bottom at 2200, well outside the 1920 by 1040
            // screen used next, while the size itself still fits there.
            w->setGeometry(2200, 1500, 1400, 700);
            close_window(w);
        }
        // The large screen is gone: a 1920 by 1040 one is left.
        screen_ = QRect(0, 0, 1920, 1040);
        auto w = make_window();
        w->show();
        QVERIFY(QTest::qWaitForWindowExposed(w.get()));
        // Moved just far enough for its frame to be inside, size kept.
        QCOMPARE(w->size(), QSize(1400, 700));
        QVERIFY(screen_.contains(w->frameGeometry()));
        // Touching the bottom right corner proves the smallest possible move. Without a frame the
        // window would stand at 520,340, which is 1920 - 1400 and 1040 - 700; a frame shifts it
        // further in.
        QCOMPARE(w->frameGeometry().bottomRight(), screen_.bottomRight());
    }

    void a_damaged_file_is_kept_aside_and_told() {
        // JSON cut off in the middle, as an interrupted write would leave it.
        const QByteArray damaged("{\"geometry\": {\"x\": 1");
        {
            // The block closes the file, which flushes it to disk before the window reads it.
            QFile f(state_file());
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(damaged);
        }
        auto w = make_window();
        // Opened as at a first start.
        QCOMPARE(w->size(), QSize(1360, 600));
        QStringList kept =
            QDir(data_->path())
                .entryList({QString::fromLatin1(WINDOW_STATE_FILE) + QStringLiteral(".broken-*")});
        QCOMPARE(kept.size(), 1);
        {
            QFile f(data_->file(kept[0]));
            QVERIFY(f.open(QIODevice::ReadOnly));
            QCOMPARE(f.readAll(), damaged);
        }
        // The damaged file was moved away, not copied, so the next start does not meet it again.
        QVERIFY(!QFile::exists(state_file()));
        // One single box must name both the state file and its kept copy; other boxes may appear
        // beside it.
        bool told = false;
        for (const auto& shown : parts_->boxes->shown())
            told = told || (shown.text.contains(QString::fromLatin1(WINDOW_STATE_FILE)) &&
                            shown.text.contains(kept[0]));
        QVERIFY2(told, qPrintable(parts_->boxes->last_text()));
        QCOMPARE(lines_containing(*w, kept[0]), 1);

        // The next close writes a readable state; the kept copy stays.
        close_window(w);
        QFile f(state_file());
        QVERIFY(f.open(QIODevice::ReadOnly));
        QCOMPARE(parse_window_state(f.readAll().toStdString()).geometry.size(), QSize(1360, 600));
        QVERIFY(QFile::exists(data_->file(kept[0])));
    }

    // The statistics and signals tabs are made after the first frame; a tab
    // opened before that is made as it opens, before it is painted.
    void hidden_tabs_are_made_when_opened_data() {
        QTest::addColumn<QString>("page");
        QTest::newRow("statistics") << QStringLiteral("tab_statistics");
        QTest::newRow("signals") << QStringLiteral("tab_signals");
    }
    // Whichever of the two tabs is opened, the contents of both must exist afterwards, so each
    // data row checks the widgets of both pages.
    void hidden_tabs_are_made_when_opened() {
        QFETCH(QString, page);
        auto w = make_window();
        QTabWidget* t = tabs(*w);
        QCOMPARE(t->currentWidget()->objectName(), QStringLiteral("tab_trading"));
        // Listed in the tab bar, not made yet.
        QCOMPARE(t->tabText(t->indexOf(w->findChild<QWidget*>(QStringLiteral("tab_signals")))),
                 QStringLiteral("Сигналы"));
        QVERIFY(w->findChild<StatisticsView*>() == nullptr);
        QVERIFY(w->findChild<QTableView*>(QStringLiteral("signals_view")) == nullptr);

        // The user opens the tab before anything was painted.
        w->show();
        const int at = t->indexOf(w->findChild<QWidget*>(page));
        // A real click on the tab bar takes the user's path. The checks that follow do not wait,
        // so the contents must be there as soon as the click returns.
        QTest::mouseClick(t->tabBar(), Qt::LeftButton, {}, t->tabBar()->tabRect(at).center());
        QCOMPARE(t->currentIndex(), at);
        QVERIFY(w->findChild<StatisticsView*>() != nullptr);
        for (const char* name : {"pairSearch", "periodPresets", "equityChart", "exportCsvButton",
                                 "replayButton", "heatmapButton", "signals_view"})
            QVERIFY2(w->findChild<QWidget*>(QLatin1String(name)) != nullptr, name);
        // ...with the default period and the trades listed.
        const QDate today = parts_->clock->now_moscow().date();
        QCOMPARE(w->form().dateTimeEdit_2->dateTime(), QDateTime(today.addDays(1), QTime(0, 0)));
        // The trades arrive later than the widgets, so this check has to wait.
        QTRY_VERIFY(w->statistics_view().shown_rows() != nullptr);
        QCOMPARE(w->findChild<QTableView*>(QStringLiteral("signals_view"))->styleSheet(),
                 table_style(w->theme()));
    }

    void hidden_tabs_are_made_after_the_first_frame() {
        auto w = make_window();
        w->show();
        QVERIFY(QTest::qWaitForWindowExposed(w.get()));
        QTRY_VERIFY(w->findChild<StatisticsView*>() != nullptr);
        QVERIFY(w->findChild<QTableView*>(QStringLiteral("signals_view")) != nullptr);
        QCOMPARE(tabs(*w)->currentWidget()->objectName(), QStringLiteral("tab_trading"));
    }

    // The saved filter, period, search and order apply whether the
    // statistics or signals tab was the open one (made before the window is
    // shown) or they are made after the first frame; until then the state
    // stays as read.
    void saved_statistics_filter_applies_data() {
        QTest::addColumn<QString>("tab");
        QTest::newRow("statistics open") << QStringLiteral("tab_statistics");
        QTest::newRow("signals open") << QStringLiteral("tab_signals");
        QTest::newRow("trading open") << QStringLiteral("tab_trading");
    }
    void saved_statistics_filter_applies() {
        QFETCH(QString, tab);
        QVERIFY(save_statistic_data(Json{
            {"summary", Json::object()},
            {"trades", Json::array({trade("1", "demo"), trade("2", "real_dollar"),
                                    trade("3", "real_dollar")})}}));
        // Written by hand instead of by a first window, so the test depends on reading alone.
        // Fields not set here keep their defaults.
        WindowState saved;
        saved.tab = tab;
        saved.account = QStringLiteral("real_dollar");
        saved.from = QStringLiteral("2026-02-01 09:30:00");
        saved.to = QStringLiteral("2026-03-02 18:00:00");
        saved.pair = QStringLiteral("eur");
        saved.sort_column = 11;
        saved.sort_descending = true;
        save_window_state(state_file(), window_state_text(saved));

        auto w = make_window();
        // An open statistics or signals tab is made before the first frame.
        const bool open = tab != QLatin1String("tab_trading");
        QCOMPARE(tabs(*w)->currentWidget()->objectName(), tab);
        // The view exists before show() exactly when the saved tab needs it.
        QCOMPARE(w->findChild<StatisticsView*>() != nullptr, open);
        // With the trading tab open there are no filter widgets to read yet. A capture at this
        // point must still return the saved values, or a write this early would replace the user's
        // filter with defaults.
        const WindowState before = w->window_memory().capture();
        QCOMPARE(before.from, saved.from);
        QCOMPARE(before.to, saved.to);
        QCOMPARE(before.pair, saved.pair);
        QCOMPARE(before.sort_column, saved.sort_column);
        QCOMPARE(before.sort_descending, saved.sort_descending);

        w->show();
        QVERIFY(QTest::qWaitForWindowExposed(w.get()));
        QTRY_VERIFY(w->findChild<StatisticsView*>() != nullptr);
        QCOMPARE(w->form().type_account_statistic->currentData().toString(),
                 QStringLiteral("real_dollar"));
        QCOMPARE(w->form().dateTimeEdit_1->dateTime(),
                 QDateTime(QDate(2026, 2, 1), QTime(9, 30)));
        QCOMPARE(w->form().dateTimeEdit_2->dateTime(), QDateTime(QDate(2026, 3, 2), QTime(18, 0)));
        QCOMPARE(w->findChild<QLineEdit*>(QStringLiteral("pairSearch"))->text(),
                 QStringLiteral("eur"));
        QCOMPARE(w->statistics_view().trade_sort(), (TradeSort{11, true}));
        QCOMPARE(w->form().trades_table->horizontalHeader()->sortIndicatorSection(), 11);
        // Trades 2 and 3 are on the chosen account; trade 1 is filtered out.
        QTRY_VERIFY(w->statistics_view().shown_rows() &&
                    w->statistics_view().shown_rows()->newest_first.size() == 2);
        // A change on the tab is followed.
        QSignalSpy written(&w->window_memory(), &WindowMemory::written);
        w->findChild<QLineEdit*>(QStringLiteral("pairSearch"))->setText(QStringLiteral("usd"));
        QTRY_VERIFY_WITH_TIMEOUT(!written.isEmpty(), 10000);
        QFile f(state_file());
        QVERIFY(f.open(QIODevice::ReadOnly));
        const WindowState after = parse_window_state(f.readAll().toStdString());
        QCOMPARE(after.pair, QStringLiteral("usd"));
        // Changing the search must leave the other saved values as they were.
        QCOMPARE(after.from, saved.from);
        QCOMPARE(after.sort_column, saved.sort_column);
    }

    void changes_are_written_without_a_close() {
        auto w = make_window();
        w->show();
        QSignalSpy written(&w->window_memory(), &WindowMemory::written);
        // The account starts as "any", so choosing "demo" is a real change.
        MainWindow::set_combo_by_data(w->form().type_account_statistic, QStringLiteral("demo"));
        QTRY_VERIFY_WITH_TIMEOUT(!written.isEmpty(), 10000);
        // The signal's argument must be true as well; its arrival alone is not enough.
        QVERIFY(written.last().at(0).toBool());
        QFile f(state_file());
        QVERIFY(f.open(QIODevice::ReadOnly));
        QCOMPARE(parse_window_state(f.readAll().toStdString()).account, QStringLiteral("demo"));
    }
};

// Supplies main() with a QApplication, which widgets need. The moc file is included below because
// the Q_OBJECT class is defined in this .cpp and not in a header.
QTEST_MAIN(TestWindowState)
#include "tst_window_state.moc"
