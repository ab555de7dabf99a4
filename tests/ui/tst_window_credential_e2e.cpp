// The whole road of a signal through the real window: a temporary data
// directory, the platform stand-in over verified TLS on loopback, the token in
// a private Secret Service, the fields typed and the table saved, Start, an
// HTTP GET to the signal receiver, the option opened at the stand-in, its
// finish report, the statistics record completed, Stop and close. Also the
// window's side of a failed connection, of the engine giving up, and of a
// signal that finds the connection down.
//
// With KAVRO_SCREENSHOT_DIR set, the end-to-end test also saves a picture of
// the connected window there (scripts/screenshots).

#include "intake/port_scan.h"
#include "platform_sim.h"
#include "statistics/statistic_store.h"
#include "storage/credential_store.h"
#include "storage/json.h"
#include "storage/logging.h"
#include "storage/settings_files.h"
#include "statistics/gui/statistics_view.h"
#include "support/engine_test_options.h"
#include "support/http_client.h"
#include "support/test_env.h"
#include "trading_window_rig.h"

#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QPushButton>
#include <QRandomGenerator>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTableView>
#include <QTemporaryDir>
#include <algorithm>
#include <thread>

using namespace kavro;
using namespace kavro::test;
using namespace std::chrono_literals;
using sim::PlatformSim;
using sim::SimOptions;

namespace {

const QString kUser = QStringLiteral("4711");
const QString kToken = QStringLiteral("TKN-e2e-7f3a91-secret");

// Index of the first event-log line at or after `from` that contains `part`.
int find_line(const QStringList& lines, const QString& part, int from = 0) {
    for (int i = std::max(0, from); i < lines.size(); ++i)
        if (lines[i].contains(part))
            return i;
    return -1;
}


} // namespace

class TestWindowEndToEnd : public QObject {
    Q_OBJECT

    TradingWindowRig rig_{kUser, kToken};

private slots:
    void initTestCase() {
        if (!rig_.set_up_case())
            QSKIP("needs the private Secret Service of scripts/with-secret-service");
    }
    void init() { rig_.set_up(); }
    void cleanup() { rig_.tear_down(); }

    void signal_becomes_an_option_and_its_result_a_statistics_record();
    void connection_failure_returns_to_idle_with_its_cause();
    void engine_giving_up_stops_trading_on_the_gui_thread();
    void stop_request_of_a_dropped_engine_spares_the_next();
    void signal_while_the_connection_is_down();
    void statistics_tab_follows_a_trade_without_a_click();
    void token_never_logged(); // keep last: reads the log of every test above
};

void TestWindowEndToEnd::signal_becomes_an_option_and_its_result_a_statistics_record() {
    PlatformSim sim(rig_.sim_options());
    sim.set_results({QStringLiteral("loss"), QStringLiteral("win")});
    auto w = std::make_unique<MainWindow>(QStringLiteral("ru"), rig_.deps());
    w->show();
    // Mode 2: a loss in row 1 opens row 2 at once; a win there ends the series.
    rig_.prepare(*w, sim, {"2;10;00:01:00;0;2;100000;100", "2;20;00:01:00;0;0;100000;100"});
    QVERIFY(!QTest::currentTestFailed());

    QSignalSpy listening(w->receiver(), &SignalServerThread::listening);
    rig_.start(*w);
    QVERIFY(w->bot());
    QVERIFY(w->receiver_started());
    QVERIFY(listening.count() == 1 || listening.wait(5000));
    QCOMPARE(listening.at(0).at(1).toInt(), rig_.receiver_port);

    // The login data went to the file, the token only to the credential store.
    const AuthData saved = load_auth_data();
    QCOMPARE(saved.token.value_or(QString()), kToken);
    QCOMPARE(saved.user_id.value_or(QString()), kUser);
    QCOMPARE(saved.selected_type_account.value_or(QString()), QStringLiteral("demo"));
    QVERIFY(!qstr(read_file(rig_.data->file(AUTH_DATA_FILE))).contains(kToken));
    QCOMPARE(w->account_type().value_or(QString()), QStringLiteral("demo"));

    // The engine needs the platform's pair list before it can open anything.
    QTRY_VERIFY_WITH_TIMEOUT(w->bot()->pair_list()->contains("pair_list"), 5000);

    // Connected, the table's cost line weighs the series against the balance.
    const double demo_balance = sim.balance(QStringLiteral("demo"));
    QVERIFY(demo_balance > 0);
    QTRY_COMPARE_WITH_TIMEOUT(w->mm_editor().series_cost_label()->text(),
                              QStringLiteral("Серия проигрышей 1 → 2: ставки $10.0, $20.0, "
                                             "всего $30.0 (%1% баланса)")
                                  .arg(QString::number(3000.0 / demo_balance, 'f', 1)),
                              5000);

    // The terminal's signal: answered at once, normalised by the window.
    const HttpAnswer a = http_get(rig_.receiver_port, "/?pair=%23EURUSD.pro&direct=up/");
    QCOMPARE(a.status, 200);
    QCOMPARE(a.body, QByteArray("#EURUSD.pro:up/"));

    QTRY_COMPARE_WITH_TIMEOUT(int(sim.opened().size()), 2, 10000);
    QVERIFY(sim.wait_for_finished(2, 5000ms));
    const auto opened = sim.opened();
    QCOMPARE(opened[0].pair, QStringLiteral("EURUSD"));
    QCOMPARE(opened[0].direction, QStringLiteral("up"));
    QCOMPARE(opened[0].account, QStringLiteral("demo"));
    QCOMPARE(opened[0].sum, 10.0);
    QCOMPARE(opened[1].sum, 20.0);

    // Both trades recorded, and completed by their finish reports.
    QTRY_VERIFY_WITH_TIMEOUT(
        [] {
            const Json trades = load_statistic_data()["trades"];
            return trades.size() == 2 && trades[0]["status"] == "completed" &&
                   trades[1]["status"] == "completed";
        }(),
        10000);
    const Json trades = load_statistic_data()["trades"];
    QCOMPARE(trades[0]["asset"], Json("EURUSD"));
    QCOMPARE(trades[0]["type_account"], Json("demo"));
    QCOMPARE(qstr(trades[0]["option_id"].dump()).remove('"'), opened[0].option_id);
    QCOMPARE(qstr(trades[1]["option_id"].dump()).remove('"'), opened[1].option_id);

    // The event log tells the story in order.
    QTRY_VERIFY_WITH_TIMEOUT(
        lines_containing(*w, QStringLiteral("Серия опционов(EURUSD:up)завершена.")) == 1, 5000);
    const QStringList lines = event_log(*w);
    const int connected = find_line(lines, QStringLiteral("Соединение установлено"));
    const int opening = find_line(lines, QStringLiteral("Открытие опциона... (EURUSD:up)"));
    const int first = find_line(lines, QStringLiteral("Опцион открыт. Актив: EURUSD"));
    const int second = find_line(lines, QStringLiteral("Опцион открыт. Актив: EURUSD"), first + 1);
    const int ended = find_line(lines, QStringLiteral("Серия опционов(EURUSD:up)завершена."));
    QVERIFY2(connected >= 0 && connected < opening && opening < first && first < second &&
                 second < ended,
             qPrintable(lines.join('\n')));
    QVERIFY(lines[connected].startsWith(QStringLiteral("2026-03-04, 12:00:00: ")));

    // A save by the user starts every series afresh.
    const auto remembered = [&w] {
        std::lock_guard lock(w->bot()->series_lock);
        return w->bot()->MT4_SIGNALS["type_2"].size();
    };
    QCOMPARE(remembered(), std::size_t(1));
    QTest::mouseClick(w->form().saveButton, Qt::LeftButton);
    QCOMPARE(rig_.parts->boxes->last_text(), QStringLiteral("Данные сохранены успешно!"));
    QTRY_COMPARE_WITH_TIMEOUT(remembered(), std::size_t(0), 5000);

    // The clock label carries the measured ping.
    QTRY_VERIFY_WITH_TIMEOUT(
        w->form().stats_overlay_time->text().contains(QRegularExpression(" Пинг: \\d+ ms$")), 5000);

    const QString shots = qEnvironmentVariable("KAVRO_SCREENSHOT_DIR");
    if (!shots.isEmpty()) {
        QDir().mkpath(shots);
        QVERIFY(w->grab().save(shots + QStringLiteral("/window-connected.png")));
    }

    // Stop: the engine goes, the receiver keeps answering and drops signals.
    QTest::mouseClick(w->form().stopButton, Qt::LeftButton);
    QVERIFY(!w->is_connected());
    QVERIFY(!w->bot());
    QVERIFY(w->trading_paused());
    QVERIFY(event_log(*w).last().endsWith(QStringLiteral("Торговля приостановлена.")));
    QVERIFY(!w->mm_editor().series_cost_label()->text().contains(QStringLiteral("баланса")));
    QVERIFY(sim.wait_for_open_connections(0, 3000ms));
    const HttpAnswer after_stop = http_get(rig_.receiver_port, "/?pair=GBPUSD&direct=down");
    QCOMPARE(after_stop.status, 200);
    QTest::qWait(100);
    QCOMPARE(int(sim.opened().size()), 2);

    // Close: the receiver stops and the application is told to end.
    QVERIFY(w->close());
    QVERIFY(!w->receiver()->isRunning());
    QCOMPARE(rig_.parts->quit_calls, 1);
}

void TestWindowEndToEnd::statistics_tab_follows_a_trade_without_a_click() {
    SimOptions o = rig_.sim_options();
    o.time_scale = 0.25; // a one-minute option ends after 15 s
    o.clock = rig_.parts->clock; // its close time lies inside the tab's default period
    PlatformSim sim(o);
    sim.set_results({QStringLiteral("win")});
    auto w = std::make_unique<MainWindow>(QStringLiteral("ru"), rig_.deps());
    w->show();
    rig_.prepare(*w, sim, {"2;10;00:01:00;0;2;100000;100", "2;20;00:01:00;0;0;100000;100"});
    QVERIFY(!QTest::currentTestFailed());
    QSignalSpy listening(w->receiver(), &SignalServerThread::listening);
    rig_.start(*w);
    QVERIFY(listening.count() == 1 || listening.wait(5000));
    QTRY_VERIFY_WITH_TIMEOUT(w->bot()->pair_list()->contains("pair_list"), 5000);
    const QAbstractItemModel* trades = w->form().trades_table->model();
    QCOMPARE(trades->rowCount(), 0);

    QCOMPARE(http_get(rig_.receiver_port, "/?pair=EURUSD&direct=up").status, 200);
    const auto shown = [&](int column) { return trades->index(0, column).data().toString(); };
    // Listed as pending while the option runs...
    QTRY_VERIFY_WITH_TIMEOUT(trades->rowCount() == 1 && shown(11) == QString::fromUtf8(PENDING_MARK),
                             12000);
    QCOMPARE(shown(1), QStringLiteral("EURUSD"));
    QCOMPARE(shown(6), QStringLiteral("BUY"));
    QCOMPARE(trades->index(0, 11).data(TradesTableModel::ToneRole).toInt(),
             int(TradesTableModel::GreyResult));
    QCOMPARE(w->form().summary_table->item(0, 1)->text(), QStringLiteral("0"));
    // ...and completed when the platform reports its end, with no click.
    QVERIFY(sim.wait_for_finished(1, 30000ms));
    QTRY_VERIFY_WITH_TIMEOUT(shown(11).endsWith(QLatin1Char('$')), 10000);
    QCOMPARE(trades->rowCount(), 1);
    QCOMPARE(trades->index(0, 11).data(TradesTableModel::ToneRole).toInt(),
             int(TradesTableModel::GreenResult));
    QCOMPARE(shown(4), QStringLiteral("04-03-2026 12:01:00"));
    QTRY_COMPARE_WITH_TIMEOUT(w->form().summary_table->item(0, 1)->text(), QStringLiteral("1"),
                              10000);
    QCOMPARE(w->form().summary_table->item(4, 1)->text(), QStringLiteral("100"));
    w->close();
}

void TestWindowEndToEnd::connection_failure_returns_to_idle_with_its_cause() {
    PlatformSim sim(rig_.sim_options());
    sim.set_greeting_frames(1);
    MainWindowDeps d = rig_.deps();
    d.engine_options.greeting_timeout = 300ms;
    auto w = std::make_unique<MainWindow>(QStringLiteral("ru"), std::move(d));
    rig_.prepare(*w, sim, {"0;10;00:01:00;1;1;100000;100"});
    QTest::mouseClick(w->form().startButton, Qt::LeftButton);
    QVERIFY(w->is_connecting());

    // No engine, so no "connected" state: idle again, Start available.
    QTRY_VERIFY_WITH_TIMEOUT(!w->is_connecting(), 10000);
    QVERIFY(!w->is_connected());
    QVERIFY(!w->bot());
    QVERIFY(!w->receiver_started());
    QVERIFY(w->form().startButton->isEnabled());
    QVERIFY(!w->form().stopButton->isEnabled());
    QCOMPARE(lines_containing(*w, sim.url() + QStringLiteral(" нет соединения: ConnectionError: "
                                                             "Vovezidion timeout")),
             1);
    QVERIFY(sim.wait_for_open_connections(0, 3000ms));

    // The platform refusing the login: its own words.
    sim.set_greeting_frames(2);
    sim.set_credentials(kUser, QStringLiteral("another-token"));
    QTest::mouseClick(w->form().startButton, Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(!w->is_connecting(), 10000);
    QVERIFY(!w->bot());
    QCOMPARE(lines_containing(*w, QStringLiteral(" нет соединения: ConnectionError: Authorization "
                                                 "failed: wrong userId or token")),
             1);
    QVERIFY(w->form().startButton->isEnabled());
}

void TestWindowEndToEnd::engine_giving_up_stops_trading_on_the_gui_thread() {
    PlatformSim sim(rig_.sim_options());
    auto w = std::make_unique<MainWindow>(QStringLiteral("ru"), rig_.deps());
    rig_.prepare(*w, sim, {"0;10;00:01:00;1;1;100000;100"});
    rig_.start(*w);
    const std::shared_ptr<OptionSeries> engine = w->bot();
    QVERIFY(engine);

    // Three errors of one kind, reported on a thread of the engine's.
    std::thread([engine] {
        for (int i = 0; i < 3; ++i)
            engine->handle_connection_error(QStringLiteral("SslHandshakeError"));
    }).join();
    // Nothing has happened on the GUI thread yet: the request is queued.
    QVERIFY(w->is_connected());
    QTRY_VERIFY_WITH_TIMEOUT(!w->is_connected(), 5000);
    QVERIFY(!w->bot());
    QVERIFY(w->trading_paused());
    // The stopped state, as after Stop.
    QVERIFY(w->form().startButton->isEnabled());
    QVERIFY(!w->form().stopButton->isEnabled());

    const QStringList lines = event_log(*w);
    const int third = find_line(lines, QStringLiteral("«SslHandshakeError». (3/3)"));
    const int gave_up =
        find_line(lines, QStringLiteral("Не удаётся установить стабильную связь с платформой."));
    const int paused = find_line(lines, QStringLiteral("Торговля приостановлена."));
    QVERIFY2(third >= 0 && third < gave_up && gave_up < paused, qPrintable(lines.join('\n')));
    QCOMPARE(lines_containing(*w, QStringLiteral("Торговля приостановлена.")), 1);
}

void TestWindowEndToEnd::stop_request_of_a_dropped_engine_spares_the_next() {
    PlatformSim sim(rig_.sim_options());
    auto w = std::make_unique<MainWindow>(QStringLiteral("ru"), rig_.deps());
    rig_.prepare(*w, sim, {"0;10;00:01:00;1;1;100000;100"});
    rig_.start(*w);

    // The engine asks to stop, but before the GUI thread gets to it the user
    // stops and starts again.
    std::thread([&w] { w->stop_client_thread(); }).join();
    QTest::mouseClick(w->form().stopButton, Qt::LeftButton);
    rig_.start(*w);
    const std::shared_ptr<OptionSeries> second = w->bot();
    QVERIFY(second);
    QTest::qWait(50);
    QCoreApplication::processEvents();
    QVERIFY(w->is_connected());
    QCOMPARE(w->bot(), second);
    QCOMPARE(lines_containing(*w, QStringLiteral("Торговля приостановлена.")), 1);
}

void TestWindowEndToEnd::signal_while_the_connection_is_down() {
    PlatformSim sim(rig_.sim_options());
    MainWindowDeps d = rig_.deps();
    d.engine_options.reconnect_timeout = 500ms;
    d.engine_options.error_pause = 60s; // the background reconnect stays out of the way
    auto w = std::make_unique<MainWindow>(QStringLiteral("ru"), std::move(d));
    rig_.prepare(*w, sim, {"0;10;00:01:00;1;1;100000;100"});
    rig_.start(*w);
    QTRY_VERIFY_WITH_TIMEOUT(w->bot()->pair_list()->contains("pair_list"), 5000);
    QSignalSpy listening(w->receiver(), &SignalServerThread::listening);
    QVERIFY(w->receiver()->port() > 0 || listening.wait(5000));

    // The platform closes the connection: the next signal reconnects first.
    sim.drop_all();
    QTRY_VERIFY_WITH_TIMEOUT(!w->bot()->is_connected(), 5000);
    QCOMPARE(http_get(rig_.receiver_port, "/?pair=EURUSD&direct=up").status, 200);
    QTRY_COMPARE_WITH_TIMEOUT(int(sim.opened().size()), 1, 10000);
    QVERIFY(sim.connections_accepted() >= 2);
    QVERIFY(rig_.log_text().contains(QStringLiteral("Client not connected! Reconnection...")));

    // Now the platform drops every new connection: a bounded number of
    // reconnections, then the signal is dropped and the user is told.
    sim.set_drop_on_connect(1000);
    sim.drop_all();
    QTRY_VERIFY_WITH_TIMEOUT(!w->bot()->is_connected(), 5000);
    const int before = int(rig_.log_text().count(QStringLiteral("Client not connected!")));
    QCOMPARE(http_get(rig_.receiver_port, "/?pair=GBPUSD&direct=down").status, 200);
    QTRY_COMPARE_WITH_TIMEOUT(
        lines_containing(*w, QStringLiteral("Сигнал GBPUSD:down пропущен: нет соединения с "
                                            "платформой.")),
        1, 10000);
    QCOMPARE(int(sim.opened().size()), 1);
    const int tries = int(rig_.log_text().count(QStringLiteral("Client not connected!"))) - before;
    QVERIFY2(tries >= 1 && tries <= 3, qPrintable(QString::number(tries)));
}

void TestWindowEndToEnd::token_never_logged() {
    const QString log = rig_.log_text();
    QVERIFY(!log.isEmpty());
    QVERIFY2(!log.contains(kToken), "the token reached the log file");
}

QTEST_MAIN(TestWindowEndToEnd)
#include "tst_window_credential_e2e.moc"
