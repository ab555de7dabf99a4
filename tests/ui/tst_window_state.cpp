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
#include "window_fixture.h"

#include <QComboBox>
#include <QDateTimeEdit>
#include <QDir>
#include <QFile>
#include <QHeaderView>
#include <QLineEdit>
#include <QSignalSpy>
#include <QSplitter>
#include <QTabWidget>
#include <QTemporaryDir>

using namespace kavro;
using namespace kavro::test;

namespace {

class NoCalendar : public CalendarSource {
public:
    std::vector<CalendarRow> fetch(const CalendarRequest&) override {
        throw Error("no calendar in this test");
    }
};

const QRect kLargeScreen(0, 0, 3000, 2000);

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

QSplitter* splitter(MainWindow& w, const char* name) {
    return w.findChild<QSplitter*>(QString::fromLatin1(name));
}

QTabWidget* tabs(MainWindow& w) {
    return w.findChild<QTabWidget*>(QStringLiteral("tabWidget"));
}

} // namespace

class TestWindowState : public QObject {
    Q_OBJECT

    QTemporaryDir logs_;
    std::unique_ptr<TempDataDir> data_;
    std::unique_ptr<WindowParts> parts_;
    QRect screen_ = kLargeScreen;

    std::unique_ptr<MainWindow> make_window() {
        MainWindowDeps deps = parts_->deps();
        deps.calendar_source = [] { return std::make_shared<NoCalendar>(); };
        deps.disclaimer_delay = std::chrono::hours(1);
        deps.available_screen = [this](const QRect&) { return screen_; };
        return std::make_unique<MainWindow>(QStringLiteral("ru"), deps);
    }

    // Closes the window as the user does and waits until its state is on
    // disk.
    void close_window(std::unique_ptr<MainWindow>& w) {
        w->close();
        w.reset();
    }

    QString state_file() const { return data_->file(QString::fromLatin1(WINDOW_STATE_FILE)); }

private slots:
    void initTestCase() {
        klog::setup_file(logs_.filePath(QStringLiteral("log.txt")), klog::kMaxLogBytes, 1, false);
    }
    void init() {
        data_ = std::make_unique<TempDataDir>();
        parts_ = std::make_unique<WindowParts>();
        screen_ = kLargeScreen;
    }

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
            QTRY_VERIFY(main->sizes().value(0) > 0);
            const QList<int> m = main->sizes();
            main->setSizes({m[0] + m[1] - 420, 420});
            const QList<int> t = trading->sizes();
            QList<int> moved = t;
            moved[0] = t[0] + 40;
            moved[1] = t[1] - 40;
            trading->setSizes(moved);
            main_sizes = main->sizes();
            trading_sizes = trading->sizes();
            geometry = w->geometry();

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
        QCOMPARE(w->statistics_view().shown_rows()->newest_first[0]->json().at("option_id"), "2");
        QVERIFY(parts_->boxes->shown().isEmpty());
    }

    void maximised_and_the_default_period_come_back() {
        QRect normal;
        {
            auto w = make_window();
            w->show();
            w->setGeometry(200, 150, 1400, 700);
            normal = w->geometry();
            w->showMaximized();
            QTRY_VERIFY(w->isMaximized());
            close_window(w);
        }
        // The period was left as the program set it: the end goes on
        // following the date, so a later start ends its period tomorrow.
        {
            QFile f(state_file());
            QVERIFY(f.open(QIODevice::ReadOnly));
            const WindowState saved = parse_window_state(f.readAll().toStdString());
            QVERIFY(saved.maximized);
            QCOMPARE(saved.geometry, normal);
            QVERIFY(!saved.from);
            QVERIFY(!saved.to);
            QCOMPARE(saved.account, QStringLiteral("any"));
        }
        parts_->clock->advance_ms(qint64(3) * 24 * 3600 * 1000);
        auto w = make_window();
        w->show();
        QTRY_VERIFY(w->isMaximized());
        QCOMPARE(w->normalGeometry(), normal);
        const QDate today = parts_->clock->now_moscow().date();
        QCOMPARE(w->form().dateTimeEdit_2->dateTime(), QDateTime(today.addDays(1), QTime(0, 0)));
    }

    void a_place_off_the_screen_is_brought_back() {
        {
            auto w = make_window();
            w->show();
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
        QCOMPARE(w->frameGeometry().bottomRight(), screen_.bottomRight());
    }

    void a_damaged_file_is_kept_aside_and_told() {
        const QByteArray damaged("{\"geometry\": {\"x\": 1");
        {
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
        QVERIFY(!QFile::exists(state_file()));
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

    void changes_are_written_without_a_close() {
        auto w = make_window();
        w->show();
        QSignalSpy written(&w->window_memory(), &WindowMemory::written);
        MainWindow::set_combo_by_data(w->form().type_account_statistic, QStringLiteral("demo"));
        QTRY_VERIFY_WITH_TIMEOUT(!written.isEmpty(), 10000);
        QVERIFY(written.last().at(0).toBool());
        QFile f(state_file());
        QVERIFY(f.open(QIODevice::ReadOnly));
        QCOMPARE(parse_window_state(f.readAll().toStdString()).account, QStringLiteral("demo"));
    }
};

QTEST_MAIN(TestWindowState)
#include "tst_window_state.moc"
