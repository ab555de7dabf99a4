// What the engine does when the platform misbehaves, against the stand-in over
// real TLS: the real cause of a failed connection, requests that fail at once
// when their connection closes, a lost connection told and reconnected in the
// background with growing pauses, and frames too large or nested too deep.

#include "engine/option_series.h"
#include "engine/ws_client.h"
#include "platform_sim.h"
#include "storage/logging.h"
#include "support/engine_test_options.h"
#include "support/fake_host.h"
#include "support/test_env.h"

#include <QElapsedTimer>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QtTest>

using namespace kavro;
using namespace std::chrono_literals;
using sim::PlatformSim;
using sim::SimOptions;

namespace {

const QString kUser = QStringLiteral("5150");
const QString kToken = QStringLiteral("TKN-faults-31b7-secret");
const QString kLost = QStringLiteral("Связь с платформой потеряна");
const QString kBack = QStringLiteral("Связь с платформой восстановлена.");

SimOptions sim_options(const QString& cert = QStringLiteral("server")) {
    SimOptions o;
    o.user_id = kUser;
    o.token = kToken;
    o.cert_file = PlatformSim::cert_file(cert);
    o.key_file = PlatformSim::key_file(cert);
    return o;
}

// Handed to _send_request() to tell the answer from other frames. It wants the whole frame to be
// equal, so a frame that merely contains the text does not end the wait.
bool is_echo_answer(const QString& f) {
    return f == QLatin1String("echo-answer");
}

// Listening without a port number lets the system pick a free one. The number has to be read
// before the return destroys the probe, because a server that no longer listens reports port 0. A
// probe that cannot listen also yields 0.
quint16 closed_port() {
    QTcpServer probe;
    if (!probe.listen(QHostAddress::LocalHost))
        return 0;
    return probe.serverPort(); // nobody listens once the probe is gone
}

} // namespace

// Every test gets a new host, but the log file, the data folder and the clock serve the whole run.
// Qt Test runs the slots in the order they are declared, and the last one relies on that: it
// searches the log the tests before it have written.
class ConnectionFaultsTest : public QObject {
    Q_OBJECT

public:
    ConnectionFaultsTest() : clock_(std::make_shared<ManualClock>(1'700'000'000'000)) {}

private:
    // The two waits are raised to 20 s while the tests demand an end within 15 s. A wait that ran
    // to its timeout therefore fails the time check instead of passing for a detected fault.
    EngineOptions fast() const {
        EngineOptions o = test::fast_engine_options(clock_);
        // Long enough that only the fault under test can end a wait early.
        o.greeting_timeout = 20s;
        o.request_timeout = 20s;
        return o;
    }
    // The engine gets the host by reference and init() replaces the host before the next test, so
    // a test closes its engine before it returns. A failed first connection comes out of here as
    // an exception, which the tests of failed starts catch.
    std::shared_ptr<OptionSeries> connect(const QString& url, EngineOptions o) {
        AuthData auth;
        auth.selected_type_account = QStringLiteral("demo");
        return OptionSeries::create(auth, *host_, url, kUser, kToken, std::move(o));
    }
    // Connected, with the workers' first requests answered: nothing in flight.
    std::shared_ptr<OptionSeries> connect_quiet(PlatformSim& sim, EngineOptions o) {
        auto e = connect(sim.url(), std::move(o));
        // Without this wait a worker's own first request could be the one that meets the fault,
        // and the counts of pending requests would vary from run to run. Running out of the 5 s
        // only warns; the test then goes on and its own checks decide.
        if (!QTest::qWaitFor(
                [&] { return e->ping().has_value() && e->pair_list()->contains("pair_list"); },
                5000))
            qWarning("the workers' first requests were not answered in time");
        return e;
    }
    // Reads the whole file again on each call, so it can be polled until a line turns up. What
    // earlier tests logged is still in it.
    QString log() const { return QString::fromStdString(read_file(log_file_)); }

    QTemporaryDir logs_;
    QString log_file_;
    std::unique_ptr<test::TempDataDir> data_;
    std::shared_ptr<ManualClock> clock_;
    std::unique_ptr<test::FakeHost> host_;

private slots:
    void initTestCase() {
        qputenv("SSL_CERT_FILE", PlatformSim::ca_file().toLocal8Bit());
        log_file_ = logs_.filePath(QStringLiteral("log.txt"));
        klog::setup_file(log_file_, klog::kMaxLogBytes, 1, false);
        data_ = std::make_unique<test::TempDataDir>();
    }
    // Runs before each data row too, so counts of lines and stop requests start from zero every
    // time.
    void init() { host_ = std::make_unique<test::FakeHost>(); }

    // The causes are compared as beginnings. The certificate row stops after the error's kind,
    // because the words that follow it are the TLS library's own.
    void failed_start_names_the_real_cause_data() {
        QTest::addColumn<QString>("fault");
        QTest::addColumn<QString>("cause");
        QTest::newRow("wrong token: the platform's own words")
            << "token"
            << "ConnectionError: Authorization failed: wrong userId or token";
        QTest::newRow("nobody listens: the socket's error")
            << "port"
            << "ConnectionError: ConnectionRefusedError: Connection refused";
        QTest::newRow("untrusted certificate: the handshake's error")
            << "cert"
            << "ConnectionError: SslHandshakeFailedError: ";
    }
    void failed_start_names_the_real_cause() {
        QFETCH(QString, fault);
        QFETCH(QString, cause);
        PlatformSim sim(
            sim_options(fault == "cert" ? QStringLiteral("untrusted") : QStringLiteral("server")));
        if (fault == "token")
            sim.set_credentials(kUser, QStringLiteral("another-token"));
        const QString url =
            fault == "port" ? QStringLiteral("wss://127.0.0.1:%1").arg(closed_port()) : sim.url();
        QElapsedTimer t;
        t.start();
        try {
            connect(url, fast());
            QFAIL("connected");
        } catch (const ConnectionError& e) {
            // The exception's text starts with the inner cause, for example
            // "ConnectionRefusedError: Connection refused". The outer kind is put in front here to
            // get the form the table lists.
            const QString shown = QStringLiteral("ConnectionError: ") + QString::fromUtf8(e.what());
            QVERIFY2(shown.startsWith(cause), qPrintable(shown));
            QVERIFY2(!shown.contains(kToken), "the token is in the cause");
        }
        // Ended by the fault itself, not by the 20-second greeting wait.
        QVERIFY2(t.elapsed() < 15000, qPrintable(QString::number(t.elapsed())));
        // The start has to stop at the fault: none of these requests may reach the platform from
        // an engine that was never authorized.
        QCOMPARE(sim.count_received(QStringLiteral("one_percent_time")), 0);
    }

    void waiting_request_fails_when_its_connection_closes_data() {
        QTest::addColumn<QString>("how");
        QTest::newRow("dropped between request and answer") << "drop";
        QTest::newRow("closed with a handshake while silent") << "close";
    }
    // Both rows lose the connection after the frame has arrived and before any answer. The waiting
    // caller must then get ConnectionLost at once, the frame must not be repeated, and its
    // registration must be gone.
    void waiting_request_fails_when_its_connection_closes() {
        QFETCH(QString, how);
        PlatformSim sim(sim_options());
        EngineOptions o = fast();
        o.error_pause = 60s; // no background reconnect within the test
        auto e = connect_quiet(sim, o);
        if (how == "drop") {
            sim.set_drop_before_answer(QStringLiteral("echo"));
        } else {
            sim.set_silent(QStringLiteral("echo"));
            // _send_request() blocks the test's thread, so the close has to come from another one.
            // It waits until the platform has received the frame; closing earlier would test a
            // failed send, which is a different case.
            std::thread([&sim] {
                sim.wait_for_received(QStringLiteral("echo"), 1, 5000ms);
                sim.drop_all();
            }).detach();
        }
        QElapsedTimer t;
        t.start();
        try {
            e->_send_request(QStringLiteral("echo"), is_echo_answer);
            QFAIL("answered");
        } catch (const ConnectionLost& lost) {
            // sent() tells a frame that went out from one that never left. A request the platform
            // may already have carried out must not be repeated, and the count below confirms that
            // it was not.
            QVERIFY(lost.sent()); // the platform had the frame
        } catch (const std::exception& other) {
            // A timeout would end up here as well, and the message then names the kind of
            // exception that came instead of ConnectionLost.
            QFAIL(qPrintable(QStringLiteral("%1: %2").arg(qstr(exception_kind(other)),
                                                          QString::fromUtf8(other.what()))));
        }
        QVERIFY2(t.elapsed() < 15000, qPrintable(QString::number(t.elapsed())));
        QCOMPARE(sim.count_received(QStringLiteral("echo")), 1); // never sent twice
        QCOMPARE(e->pending_count(), std::size_t(0));
        e->close_connection();
    }

    // The pause is the first one doubled per attempt and limited by the cap: attempt 3 gives 1000
    // * 8 = 8000, attempt 5 would give 32000 and is held at 30000. Attempt 1000 shows that the
    // doubling must not overflow. A cap below the first pause does not shorten it, so 5000 stays
    // 5000.
    void reconnect_pause_grows_to_its_cap_data() {
        QTest::addColumn<int>("attempt");
        QTest::addColumn<int>("first");
        QTest::addColumn<int>("cap");
        QTest::addColumn<int>("pause");
        QTest::newRow("first attempt") << 0 << 1000 << 30000 << 1000;
        QTest::newRow("doubles") << 1 << 1000 << 30000 << 2000;
        QTest::newRow("doubles again") << 3 << 1000 << 30000 << 8000;
        QTest::newRow("held at the cap") << 5 << 1000 << 30000 << 30000;
        QTest::newRow("far beyond") << 1000 << 1000 << 30000 << 30000;
        QTest::newRow("cap below the first pause") << 2 << 5000 << 1000 << 5000;
    }
    void reconnect_pause_grows_to_its_cap() {
        QFETCH(int, attempt);
        QFETCH(int, first);
        QFETCH(int, cap);
        QFETCH(int, pause);
        QCOMPARE(reconnect_pause(attempt, std::chrono::milliseconds(first),
                                 std::chrono::milliseconds(cap))
                     .count(),
                 qint64(pause));
    }

    void lost_connection_is_told_and_comes_back() {
        PlatformSim sim(sim_options());
        auto e = connect_quiet(sim, fast());
        // Taken before the fault, so that the connections counted later are the reconnects alone.
        const int accepted = sim.connections_accepted();
        // The platform closes; the next two attempts are refused at once.
        sim.set_drop_on_connect(2);
        // The refusals are armed first. In the other order the engine could be back before they
        // took effect, and the count of attempts would be wrong.
        sim.drop_all();
        QVERIFY(host_->wait_for_line(kLost, 5000ms));
        QVERIFY(host_->wait_for_line(kBack, 10000ms));
        QTRY_VERIFY_WITH_TIMEOUT(e->is_connected(), 5000);
        // Two attempts that the platform drops and a third that holds make three.
        QCOMPARE(sim.connections_accepted(), accepted + 3);
        QCOMPARE(host_->count_containing(kLost), 1); // told once per outage
        QCOMPARE(host_->count_containing(kBack), 1);
        // One loss and two refused attempts are an outage to be waited out, not a reason to ask
        // the host to stop.
        QCOMPARE(host_->stop_calls(), 0);
        // The workers run again over the new connection.
        QTRY_VERIFY_WITH_TIMEOUT(e->ping_worker_running(), 5000);
        // An answered request shows that the new connection carries traffic both ways, which
        // is_connected() alone would not prove.
        sim.set_reply(QStringLiteral("echo"), {QStringLiteral("echo-answer")});
        QCOMPARE(e->_send_request(QStringLiteral("echo"), is_echo_answer),
                 QStringLiteral("echo-answer"));
        e->close_connection();
    }

    void oversized_frame_ends_the_connection_not_the_memory() {
        PlatformSim sim(sim_options());
        auto e = connect_quiet(sim, fast());
        // Twice the bound, in one text frame.
        sim.send_to_all(QString(int(2 * kMaxPlatformFrameBytes), QLatin1Char('x')));
        QVERIFY(host_->wait_for_line(kLost, 5000ms));
        QVERIFY(host_->wait_for_line(kBack, 10000ms));
        QTRY_VERIFY_WITH_TIMEOUT(e->is_connected(), 5000);
        e->close_connection();
    }

    void deeply_nested_frame_is_refused_and_the_engine_goes_on() {
        PlatformSim sim(sim_options());
        auto e = connect_quiet(sim, fast());
        // About 100 KB nested 50,000 deep, with a key that makes it read.
        const QString bomb = QStringLiteral("{\"finish_option\": 1, \"x\": ") +
                             QString(50000, QLatin1Char('[')) + QString(50000, QLatin1Char(']')) +
                             QLatin1Char('}');
        // Goes out before the echo request. Frames on one connection keep their order, so the echo
        // answer arrives behind this one and shows that the engine got past it.
        sim.send_to_all(bomb);
        sim.set_reply(QStringLiteral("echo"), {QStringLiteral("echo-answer")});
        QCOMPARE(e->_send_request(QStringLiteral("echo"), is_echo_answer),
                 QStringLiteral("echo-answer"));
        QTRY_VERIFY_WITH_TIMEOUT(log().contains(QStringLiteral("refused: JSON nested deeper than")),
                                 5000);
        // The frame carries the "finish_option" key, yet nothing may be queued from it: it is
        // refused as a whole, not read in part. Unlike an oversized frame it does not cost the
        // connection.
        QCOMPARE(e->finished_queue_size(), std::size_t(0));
        QVERIFY(e->is_connected());
        e->close_connection();
    }

    // Whichever of the two calls gets ahead, a reconnect must not leave a new connection behind on
    // a closed engine. Which one wins is up to the scheduler, hence the five rounds.
    void close_racing_a_reconnect_leaves_no_connection_open() {
        PlatformSim sim(sim_options());
        EngineOptions o = fast();
        o.error_pause = 60s;
        for (int round = 0; round < 5; ++round) {
            auto e = connect_quiet(sim, o);
            // The thread holds its own reference to the engine, so the engine outlives the call.
            // An exception leaving the thread function would end the whole test program, so it is
            // caught inside.
            std::thread reconnecting([e] {
                try {
                    e->reconnect();
                } catch (const std::exception&) {
                    // closed meanwhile
                }
            });
            e->close_connection();
            // Only after the join can no further connection appear; a count of zero taken earlier
            // might be followed by one more.
            reconnecting.join();
            QVERIFY2(sim.wait_for_open_connections(0, 5000ms),
                     qPrintable(QStringLiteral("round %1").arg(round)));
        }
    }

    // The platform is trusted the way tools built on OpenSSL trust through
    // the environment: a bundle file, or a folder of certificates. Without
    // either, the stand-in's CA is unknown and the handshake says so.
    void environment_trust_data() {
        QTest::addColumn<QString>("file"); // "ca", "junk" or none
        QTest::addColumn<bool>("folder");
        QTest::addColumn<bool>("trusted");
        QTest::addColumn<QString>("logged");
        QTest::newRow("SSL_CERT_FILE only") << "ca" << false << true << "";
        QTest::newRow("SSL_CERT_DIR only") << "" << true << true << "";
        QTest::newRow("neither") << "" << false << false << "";
        // A file without certificates must add no trust, and the log has to name the file so that
        // the user can find the wrong setting.
        QTest::newRow("SSL_CERT_FILE without certificates")
            << "junk" << false << false << "SSL_CERT_FILE names no readable PEM certificates: ";
    }
    void environment_trust() {
        QFETCH(QString, file);
        QFETCH(bool, folder);
        QFETCH(bool, trusted);
        QFETCH(QString, logged);
        const QByteArray old_file = qgetenv("SSL_CERT_FILE");
        const QByteArray old_dir = qgetenv("SSL_CERT_DIR");
        // The checks below return from the function when they fail, so only a guard restores the
        // variables on every path. A null value means the variable was not set, which differs from
        // set but empty, and is restored by removing it.
        const auto restore = qScopeGuard([&] {
            for (const auto& [name, value] :
                 {std::pair{"SSL_CERT_FILE", old_file}, std::pair{"SSL_CERT_DIR", old_dir}}) {
                if (value.isNull())
                    qunsetenv(name);
                else
                    qputenv(name, value);
            }
        });
        qunsetenv("SSL_CERT_FILE");
        qunsetenv("SSL_CERT_DIR");
        // The CA under a name of its own, beside a file that is no certificate.
        QTemporaryDir dir;
        const QString junk = dir.filePath(QStringLiteral("README"));
        QVERIFY(QFile::copy(PlatformSim::ca_file(), dir.filePath(QStringLiteral("test-ca.pem"))));
        {
            QFile f(junk);
            QVERIFY(f.open(QIODevice::WriteOnly) && f.write("not a certificate") > 0);
        }
        if (file == QLatin1String("ca"))
            qputenv("SSL_CERT_FILE", PlatformSim::ca_file().toLocal8Bit());
        else if (file == QLatin1String("junk"))
            qputenv("SSL_CERT_FILE", junk.toLocal8Bit());
        // A list of folders separated by a colon. The first does not exist and must not keep the
        // second from being read, where the README beside the CA must do no harm either.
        if (folder)
            qputenv("SSL_CERT_DIR", ("/nonexistent:" + dir.path()).toLocal8Bit());

        PlatformSim sim(sim_options());
        try {
            auto e = connect(sim.url(), fast());
            QVERIFY2(trusted, "connected to a platform whose CA is not trusted");
            QVERIFY(e->is_connected());
            e->close_connection();
        } catch (const ConnectionError& e) {
            QVERIFY2(!trusted, e.what());
            const QString shown = QStringLiteral("ConnectionError: ") + QString::fromUtf8(e.what());
            QVERIFY2(shown.startsWith(QLatin1String("ConnectionError: SslHandshakeFailedError: ")),
                     qPrintable(shown));
            QCOMPARE(sim.connections_accepted(), 0);
        }
        // The log still holds the lines of earlier rows, but the junk file's path lies in a
        // temporary folder made for this row, so only this row's message can match.
        if (!logged.isEmpty())
            QVERIFY2(log().contains(logged + junk), qPrintable(log()));
    }

    // Must stay the last test, so that the failed logins, lost connections and reconnects above
    // have all had their chance to log.
    void token_never_logged() {
        QVERIFY2(!log().contains(kToken), "the token reached the log file");
    }
};

QTEST_GUILESS_MAIN(ConnectionFaultsTest)
#include "tst_link_faults.moc"
