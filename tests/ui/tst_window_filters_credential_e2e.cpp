// The trading filters through the real window, without a restart: the
// platform stand-in over verified TLS, the token in a private Secret
// Service, signals as HTTP GETs to the receiver. A pair unchecked in the side
// panel refuses the next signal; a news blackout set in the news table
// refuses a signal with the event's title; and a mode-2 continuation, opened
// from the engine's worker thread, is refused by each filter changed in the
// panel after its series began.

#include "engine/trading_rig.h"
#include "filters/calendar_source.h"
#include "filters/gui/side_panel.h"
#include "intake/port_scan.h"
#include "platform_sim.h"
#include "storage/credential_store.h"
#include "storage/error.h"
#include "storage/logging.h"
#include "storage/settings_files.h"
#include "support/engine_test_options.h"
#include "support/http_client.h"
#include "support/test_env.h"
#include "trading_window_rig.h"

#include <QCheckBox>
#include <QPushButton>
#include <QSpinBox>
#include <QTemporaryDir>
#include <thread>

using namespace kavro;
using namespace kavro::test;
using namespace std::chrono_literals;
using sim::PlatformSim;
using sim::SimOptions;

namespace {

const QString kUser = QStringLiteral("4711");
const QString kToken = QStringLiteral("TKN-filters-52c9e0-secret");
const char kTitle[] = "Решение ФРС по процентной ставке";



// The calendar's file with one event at 12:05 today (the window's clock
// stands at 12:00).
void write_one_event() {
    save_news(Json::array({Json{{"id", 90210},
                                {"date", "2026-03-04"},
                                {"time", "12:05"},
                                {"importance", "high"},
                                {"currency", "USD"},
                                {"event", kTitle},
                                {"before", 0},
                                {"after", 0}}}));
}

QString refusal(const QString& pair, const QString& reason) {
    return QStringLiteral("Торговля запрещена настройками для ") + pair + QStringLiteral(": ") +
           reason;
}

} // namespace

class TestWindowFiltersEndToEnd : public QObject {
    Q_OBJECT

    TradingWindowRig rig_{kUser, kToken};

    // What a user does to black out trading around the event: minutes before
    // it typed into the news table, then the filter switched on.
    void set_blackout(MainWindow& w) {
        write_one_event();
        w.updateNewsTable(); // what the 10-second timer runs
        NewsBlock* news = w.side_panel()->news_block();
        QCOMPARE(news->news_table()->rowCount(), 1);
        QSpinBox* before = news->spin(0, NewsBlock::Before);
        before->selectAll();
        QTest::keyClicks(before, QStringLiteral("10"));
        QCOMPARE(before->value(), 10);
        if (!news->news_filter_toggle()->isChecked())
            QTest::mouseClick(news->news_filter_toggle(), Qt::LeftButton);
        QVERIFY(news->news_filter_enabled());
    }

private slots:
    void initTestCase() {
        if (!rig_.set_up_case())
            QSKIP("needs the private Secret Service of scripts/with-secret-service");
    }
    void init() { rig_.set_up(); }
    void cleanup() { rig_.tear_down(); }

    void unchecked_pair_and_news_blackout_refuse_signals();
    void continuation_refused_by_each_filter_data();
    void continuation_refused_by_each_filter();
    void token_never_logged(); // keep last
};

void TestWindowFiltersEndToEnd::unchecked_pair_and_news_blackout_refuse_signals() {
    PlatformSim sim(rig_.sim_options());
    auto w = std::make_unique<MainWindow>(QStringLiteral("ru"), rig_.deps());
    w->show();
    rig_.connect(*w, sim, {"0;10;00:01:00;1;1;100000;100"});
    QVERIFY(!QTest::currentTestFailed());

    // EURUSD unchecked in the panel: its next signal is refused.
    pair_box(*w, QStringLiteral("EURUSD"))->click();
    QCOMPARE(http_get(rig_.receiver_port, "/?pair=EURUSD&direct=up").status, 200);
    QTRY_COMPARE_WITH_TIMEOUT(
        lines_containing(*w, refusal("EURUSD", QStringLiteral("Разрешенные валютные пары"))), 1,
        10000);
    // Another pair still trades.
    QCOMPARE(http_get(rig_.receiver_port, "/?pair=GBPUSD&direct=down").status, 200);
    QTRY_COMPARE_WITH_TIMEOUT(int(sim.opened().size()), 1, 10000);
    QCOMPARE(sim.opened()[0].pair, QStringLiteral("GBPUSD"));

    // A blackout around an event at 12:05, ten minutes before: refused with
    // the event's title.
    set_blackout(*w);
    QCOMPARE(http_get(rig_.receiver_port, "/?pair=GBPUSD&direct=up").status, 200);
    const QString news_line =
        refusal("GBPUSD", QStringLiteral("Новостной фильтр ")) + QString::fromUtf8(kTitle);
    QTRY_COMPARE_WITH_TIMEOUT(lines_containing(*w, news_line), 1, 10000);
    QCOMPARE(int(sim.opened().size()), 1);

    // The filter switched off again: the same signal trades.
    QTest::mouseClick(w->side_panel()->news_block()->news_filter_toggle(), Qt::LeftButton);
    QCOMPARE(http_get(rig_.receiver_port, "/?pair=GBPUSD&direct=up").status, 200);
    QTRY_COMPARE_WITH_TIMEOUT(int(sim.opened().size()), 2, 10000);
    QCOMPARE(lines_containing(*w, news_line), 1);

    QVERIFY(w->close());
}

void TestWindowFiltersEndToEnd::continuation_refused_by_each_filter_data() {
    QTest::addColumn<QString>("filter");
    QTest::addColumn<QString>("reason");
    QTest::newRow("pair unchecked") << "pair"
                                    << "Разрешенные валютные пары";
    QTest::newRow("news blackout") << "news" << QString("Новостной фильтр ") + kTitle;
    QTest::newRow("day switched off") << "schedule"
                                      << "Расписание";
}

void TestWindowFiltersEndToEnd::continuation_refused_by_each_filter() {
    QFETCH(QString, filter);
    QFETCH(QString, reason);
    PlatformSim sim(rig_.sim_options());
    sim.set_finish_reports(false); // the result is handed over below
    auto w = std::make_unique<MainWindow>(QStringLiteral("ru"), rig_.deps());
    // Mode 2: a loss in row 1 opens row 2 at once.
    rig_.connect(*w, sim, {"2;10;00:01:00;0;2;100000;100", "2;20;00:01:00;0;0;100000;100"});
    QVERIFY(!QTest::currentTestFailed());

    QCOMPARE(http_get(rig_.receiver_port, "/?pair=GBPUSD&direct=up").status, 200);
    QTRY_COMPARE_WITH_TIMEOUT(int(sim.opened().size()), 1, 10000);

    // The filter changes in the panel while the option runs.
    if (filter == QLatin1String("pair")) {
        pair_box(*w, QStringLiteral("GBPUSD"))->click();
    } else if (filter == QLatin1String("news")) {
        set_blackout(*w);
    } else {
        // The window's clock stands on a Wednesday.
        w->side_panel()->schedule_settings()[QStringLiteral("Ср")].active->click();
    }
    QVERIFY(!QTest::currentTestFailed());

    // The loss arrives on an engine thread, as the finished-options worker
    // hands it over: the continuation passes the gate there and is refused.
    const auto opened = sim.opened();
    const std::shared_ptr<OptionSeries> engine = w->bot();
    std::thread worker([&] {
        engine->option_finished(finish_report(opened[0].option_id, QStringLiteral("GBPUSD"),
                                              QStringLiteral("loss"), -10.0, 10.0));
    });
    worker.join();
    QTRY_COMPARE_WITH_TIMEOUT(lines_containing(*w, refusal("GBPUSD", reason)), 1, 10000);
    QCOMPARE(int(sim.opened().size()), 1);
    QVERIFY(w->close());
}

void TestWindowFiltersEndToEnd::token_never_logged() {
    const QString log = rig_.log_text();
    QVERIFY(!log.isEmpty());
    QVERIFY2(!log.contains(kToken), "the token reached the log file");
}

QTEST_MAIN(TestWindowFiltersEndToEnd)
#include "tst_window_filters_credential_e2e.moc"
