// The window while the platform misbehaves, through the real window, the
// platform stand-in over TLS, the real signal receiver and a private Secret
// Service: the GUI thread keeps running (a timer on it keeps firing) while
// Start waits for a silent platform and while a signal waits for an answer
// that never comes; Stop cancels a connection attempt; a lost connection is
// told and comes back; outside text in the event log stays text.

#include "intake/signal_journal.h"
#include "platform_sim.h"
#include "storage/credential_store.h"
#include "storage/logging.h"
#include "support/engine_test_options.h"
#include "support/http_client.h"
#include "support/test_env.h"
#include "trading_window_rig.h"

#include <QComboBox>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <QUrl>

using namespace kavro;
using namespace kavro::test;
using namespace std::chrono_literals;
using sim::PlatformSim;
using sim::SimOptions;

namespace {

const QString kUser = QStringLiteral("808");
// With a "/", which the window drops from a signal's direction.
const QString kToken = QStringLiteral("TKN-window/faults-5d2e-secret");

// Counts the ticks of a timer on the GUI thread: they only advance while the
// GUI thread is free to run its event loop.
class Heartbeat {
public:
    Heartbeat() {
        timer_.setInterval(10);
        QObject::connect(&timer_, &QTimer::timeout, [this] { ++ticks_; });
        timer_.start();
    }
    int ticks() const { return ticks_; }

private:
    QTimer timer_;
    int ticks_ = 0;
};

} // namespace

class TestWindowFaults : public QObject {
    Q_OBJECT

    TradingWindowRig rig_{kUser, kToken};

    // Waits as long as the program's own: only a fault ends them early.
    MainWindowDeps deps() const {
        MainWindowDeps d = rig_.deps();
        d.engine_options.greeting_timeout = 20s;
        d.engine_options.request_timeout = 20s;
        return d;
    }

private slots:
    void initTestCase() {
        if (!rig_.set_up_case())
            QSKIP("needs the private Secret Service of scripts/with-secret-service");
    }
    void init() { rig_.set_up(); }
    void cleanup() { rig_.tear_down(); }

    void start_against_a_silent_platform_keeps_the_window_live_and_stop_cancels() {
        PlatformSim sim(rig_.sim_options());
        sim.set_silent(QStringLiteral("one_percent_time"));
        auto w = std::make_unique<MainWindow>(QStringLiteral("ru"), deps());
        rig_.prepare(*w, sim, {QStringLiteral("0;10;00:01:00;1;1;100000;100")});

        Heartbeat beat;
        QTest::mouseClick(w->form().startButton, Qt::LeftButton);
        // Connecting: Start taken, Stop offered.
        QVERIFY(w->is_connecting());
        QVERIFY(!w->form().startButton->isEnabled());
        QVERIFY(w->form().stopButton->isEnabled());
        QTRY_COMPARE_WITH_TIMEOUT(sim.count_received(QStringLiteral("one_percent_time")), 1, 10000);
        // The engine waits for an answer that does not come; the GUI thread
        // keeps running meanwhile.
        const int before = beat.ticks();
        QTRY_VERIFY_WITH_TIMEOUT(beat.ticks() >= before + 20, 10000);
        QVERIFY(w->is_connecting());

        QTest::mouseClick(w->form().stopButton, Qt::LeftButton);
        QVERIFY(!w->is_connecting());
        QVERIFY(!w->is_connected());
        QVERIFY(w->form().startButton->isEnabled());
        QVERIFY(event_log(*w).last().endsWith(QStringLiteral("Торговля приостановлена.")));
        QVERIFY(sim.wait_for_open_connections(0, 5000ms));
        // The cancelled attempt does not come back as a connection.
        QTest::qWait(100);
        QVERIFY(!w->is_connected());
        QVERIFY(!w->bot());
        QCOMPARE(lines_containing(*w, QStringLiteral("Соединение установлено")), 0);
    }

    void signal_without_an_answer_keeps_the_window_and_the_receiver_live() {
        PlatformSim sim(rig_.sim_options());
        sim.set_silent(QStringLiteral("option_send"));
        auto w = std::make_unique<MainWindow>(QStringLiteral("ru"), deps());
        rig_.prepare(*w, sim, {QStringLiteral("0;10;00:01:00;1;1;100000;100")});
        rig_.start(*w);

        Heartbeat beat;
        QCOMPARE(http_get(rig_.receiver_port, "/?pair=EURUSD&direct=up").status, 200);
        // (The signal reaches the window through its event loop.)
        QTRY_COMPARE_WITH_TIMEOUT(sim.count_received(QStringLiteral("option_send")), 1, 10000);
        // A second signal waits behind the first; the terminal is answered.
        QCOMPARE(http_get(rig_.receiver_port, "/?pair=GBPUSD&direct=down").status, 200);
        const int before = beat.ticks();
        QTRY_VERIFY_WITH_TIMEOUT(beat.ticks() >= before + 20, 10000);
        w->updateTransParentTime();
        QCOMPARE(sim.count_received(QStringLiteral("option_send")), 1);

        // Stop ends the wait: the option may be open, and the user is told.
        QTest::mouseClick(w->form().stopButton, Qt::LeftButton);
        QVERIFY(!w->is_connected());
        QTRY_COMPARE_WITH_TIMEOUT(
            lines_containing(*w, QStringLiteral("Опцион EURUSD:up на $10.0, экспирация 00:01:00, "
                                                "мог открыться на платформе")),
            1, 10000);
        // The signal behind it never reaches a stopped engine, and the user
        // is told it was not traded.
        QTRY_COMPARE_WITH_TIMEOUT(
            lines_containing(*w, QStringLiteral("Сигнал GBPUSD:down пропущен: нет соединения с "
                                                "платформой.")),
            1, 10000);
        QCOMPARE(sim.count_received(QStringLiteral("option_send")), 1);
    }

    void signal_waiting_for_a_start_that_fails_is_told() {
        PlatformSim sim(rig_.sim_options());
        sim.set_silent(QStringLiteral("one_percent_time"));
        MainWindowDeps d = deps();
        d.engine_options.greeting_timeout = 1s;
        d.engine_options.request_timeout = 1s;
        auto w = std::make_unique<MainWindow>(QStringLiteral("ru"), std::move(d));
        rig_.prepare(*w, sim, {QStringLiteral("0;10;00:01:00;1;1;100000;100")});
        QTest::mouseClick(w->form().startButton, Qt::LeftButton);
        QVERIFY(w->is_connecting());
        QTRY_COMPARE_WITH_TIMEOUT(sim.count_received(QStringLiteral("one_percent_time")), 1, 10000);
        // (The receiver starts only once a Start has connected.)
        w->kavro_open(TradeSignal{QStringLiteral("EURUSD"), QStringLiteral("up")});
        QTRY_VERIFY_WITH_TIMEOUT(!w->is_connecting(), 10000);
        QTRY_COMPARE_WITH_TIMEOUT(
            lines_containing(*w, QStringLiteral("Сигнал EURUSD:up пропущен: нет соединения с "
                                                "платформой.")),
            1, 10000);
        QCOMPARE(sim.count_received(QStringLiteral("option_send")), 0);
    }

    void lost_connection_is_told_and_comes_back() {
        PlatformSim sim(rig_.sim_options());
        auto w = std::make_unique<MainWindow>(QStringLiteral("ru"), deps());
        rig_.prepare(*w, sim, {QStringLiteral("0;10;00:01:00;1;1;100000;100")});
        rig_.start(*w);
        sim.drop_all();
        QTRY_VERIFY_WITH_TIMEOUT(
            lines_containing(*w, QStringLiteral("Связь с платформой потеряна")) == 1, 5000);
        QTRY_VERIFY_WITH_TIMEOUT(
            lines_containing(*w, QStringLiteral("Связь с платформой восстановлена.")) == 1, 10000);
        QVERIFY(w->is_connected());
        // Trading goes on over the new connection.
        QCOMPARE(http_get(rig_.receiver_port, "/?pair=EURUSD&direct=up").status, 200);
        QTRY_COMPARE_WITH_TIMEOUT(int(sim.opened().size()), 1, 10000);
    }

    void markup_in_a_signal_stays_text() {
        PlatformSim sim(rig_.sim_options());
        auto w = std::make_unique<MainWindow>(QStringLiteral("ru"), deps());
        rig_.prepare(*w, sim, {QStringLiteral("0;10;00:01:00;1;1;100000;100")});
        rig_.start(*w);
        QCOMPARE(http_get(rig_.receiver_port, "/?pair=EURUSD&direct=%3Cb%3Eup%3C/b%3E").status, 200);
        QTRY_VERIFY_WITH_TIMEOUT(lines_containing(*w, QStringLiteral("Опцион открыт.")) == 1,
                                 10000);
        // The window removes "/" from directions: <b>up<b>, shown as typed.
        QCOMPARE(lines_containing(*w, QStringLiteral("Открытие опциона... (EURUSD:<b>up<b>)")), 1);
        const QString html = w->form().textBrowser->toHtml();
        QVERIFY(!html.contains(QStringLiteral("<b>up")));
        QVERIFY(!html.contains(QStringLiteral("font-weight:600")));
    }

    // A token sent inside a signal reaches the log and the signal journal
    // only masked, also in the forms the window turns it into: "/" dropped
    // from the direction, URL-encoded in the request, HTML-escaped in the
    // event log.
    void token_inside_a_signal_is_masked_in_every_form() {
        PlatformSim sim(rig_.sim_options());
        auto w = std::make_unique<MainWindow>(QStringLiteral("ru"), deps());
        rig_.connect(*w, sim, {QStringLiteral("0;10;00:01:00;1;1;100000;100")});
        const QByteArray encoded = QUrl::toPercentEncoding(kToken);
        QCOMPARE(http_get(rig_.receiver_port, "/?pair=EURUSD&direct=up" + encoded).status, 200);
        QTRY_VERIFY_WITH_TIMEOUT(
            lines_containing(*w, QStringLiteral("EURUSD")) > 0 &&
                QFile::exists(rig_.data->file(QString::fromLatin1(SIGNAL_JOURNAL_FILE))) &&
                QFileInfo(rig_.data->file(QString::fromLatin1(SIGNAL_JOURNAL_FILE))).size() > 0,
            10000);
        w.reset(); // the journal is written out
        const QString journal = QString::fromStdString(
            read_file(rig_.data->file(QString::fromLatin1(SIGNAL_JOURNAL_FILE))));
        for (const QString& text : {rig_.log_text(), journal})
            for (const QString& part :
                 {QStringLiteral("faults-5d2e"), QStringLiteral("windowfaults"),
                  QStringLiteral("window%2Ffaults")})
                QVERIFY2(!text.contains(part), qPrintable(part));
        QVERIFY(journal.contains(QStringLiteral("***")));
    }

    void token_never_logged() {
        const QString log = rig_.log_text();
        QVERIFY(!log.isEmpty());
        QVERIFY2(!log.contains(kToken), "the token reached the log file");
    }
};

QTEST_MAIN(TestWindowFaults)
#include "tst_window_credential_faults.moc"
