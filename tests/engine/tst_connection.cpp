// The engine's connection against the platform stand-in over real TLS on the
// loopback interface: greeting, requests and their answers, the receive path,
// the workers, TLS verification, closing and lifetime, and that the token
// never reaches a log line.

#include "engine/option_series.h"
#include "platform_sim.h"
#include "storage/logging.h"
#include "support/engine_test_options.h"
#include "support/fake_host.h"
#include "support/test_env.h"

#include <QElapsedTimer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QtTest>
#include <condition_variable>
#include <thread>

using namespace kavro;
using namespace std::chrono_literals;
using sim::PlatformSim;
using sim::SimOptions;

namespace {

const QString kUser = QStringLiteral("4711");
// token_never_logged searches the log and the host lines for exactly this text, so it has to be
// distinctive enough not to turn up there by chance.
const QString kToken = QStringLiteral("TKN-9f3c2a7e-secret");

// The certificate and the key are looked up under one name, so they stay a matching pair. Tests
// that want a refused handshake pass another name than the default.
SimOptions sim_options(const QString& cert = QStringLiteral("server")) {
    SimOptions o;
    o.user_id = kUser;
    o.token = kToken;
    o.cert_file = PlatformSim::cert_file(cert);
    o.key_file = PlatformSim::key_file(cert);
    return o;
}

// Builds the text of a finish frame with a single entry. The tests tell reports apart by id alone;
// the sums, prices and times are fixed filler.
QString finish_report(const QString& id, const QString& result = QStringLiteral("win")) {
    return QString::fromStdString(Json{
        {"finish_option", "ok"},
        {"info_finish_option", Json::array({Json{{"finish_current_result", result.toStdString()},
                                                 {"option_id", id.toStdString()},
                                                 {"finish_current_result_sum", 8.1},
                                                 {"sum", 10.0},
                                                 {"time_close", "7 March 14:31:00"},
                                                 {"price_open", 1.1},
                                                 {"close_price", 1.2},
                                                 {"symbol", "EURUSD"}}})}}
                                      .dump());
}

// Reads back the id that finish_report put in. It looks at the first entry alone, and the index
// operators act on a const Json, so the report must hold these keys.
QString report_id(const Json& report) {
    return QString::fromStdString(report["info_finish_option"][0]["option_id"].get<std::string>());
}

// Routes Qt's own warnings (QWebSocket, TLS) into the log file, so the token
// check sees them too.
void to_log(QtMsgType, const QMessageLogContext&, const QString& text) {
    // The message type is dropped, so Qt's debug output lands in the log as a warning too.
    klog::warning("Qt: " + text);
}

} // namespace

class ConnectionTest : public QObject {
    Q_OBJECT

public:
    // No test here moves this clock. The time-out tests measure real elapsed time with
    // QElapsedTimer instead.
    ConnectionTest() : clock_(std::make_shared<ManualClock>(1'700'000'000'000)) {}

private:
    // The workers make their first pass at once, then stay quiet unless a
    // test wants them busy; pauses are interruptible, so closing is quick.
    EngineOptions fast() const { return test::fast_engine_options(clock_); }
    // Returns once the engine has been greeted, or throws. Tests of a failing start rely on the
    // throw, and the others may use the engine without first waiting for the greeting. host_ must
    // exist by then, which init() sees to.
    std::shared_ptr<OptionSeries> connect(PlatformSim& sim, EngineOptions o) {
        AuthData auth;
        auth.selected_type_account = QStringLiteral("demo");
        return OptionSeries::create(auth, *host_, sim.url(), kUser, kToken, std::move(o));
    }
    std::shared_ptr<OptionSeries> connect(PlatformSim& sim) { return connect(sim, fast()); }

    QTemporaryDir logs_;
    QString log_file_;
    // Lives as long as the test object, so the tests share one temporary data directory.
    std::unique_ptr<test::TempDataDir> data_;
    std::shared_ptr<ManualClock> clock_;
    // Replaced before each test and each data row, so counts of host lines cover the current run
    // alone.
    std::unique_ptr<test::FakeHost> host_;
    // Gathers the lines of each host before init() replaces it; token_never_logged scans them at
    // the end.
    QStringList all_host_lines_;

private slots:
    void initTestCase() {
        qputenv("SSL_CERT_FILE", PlatformSim::ca_file().toLocal8Bit());
        log_file_ = logs_.filePath(QStringLiteral("log.txt"));
        klog::setup_file(log_file_, klog::kMaxLogBytes, 1, false);
        // Installed after setup_file, because the handler writes through klog and needs the file
        // to be in place.
        qInstallMessageHandler(to_log);
        data_ = std::make_unique<test::TempDataDir>();
    }
    void init() { host_ = std::make_unique<test::FakeHost>(); }
    // Qt Test also calls this after a failed test and after each data row, so their host lines are
    // collected as well.
    void cleanup() { all_host_lines_ += host_->lines(); }

    void greeting_of_two_frames_starts_the_engine();
    void one_greeting_frame_times_out();
    void peer_that_never_answers_is_aborted();
    void wrong_credentials_are_refused();
    void bad_reduced_payout_answer_fails_construction();
    void reconnect_first_frame_completes_greeting();
    void reconnect_without_greeting_fails();
    void frame_matching_two_requests_answers_the_oldest();
    void late_answer_still_updates_balance_and_finished_list();
    void get_balance_data();
    void get_balance();
    void frames_that_are_not_json_objects_are_ignored();
    void pair_list_decode_error_keeps_the_previous_list();
    void ping_timeout_reported_and_ping_cleared();
    void finish_reports_are_handled_newest_first();
    void reconnect_resumes_the_workers();
    void refused_certificates_data();
    void refused_certificates();
    void close_twice_after_the_connection_dropped();
    void dropping_the_engine_while_workers_run();
    void last_reference_dropped_on_a_worker_thread();
    void token_never_logged(); // keep last: scans the lines of all tests above
};

void ConnectionTest::greeting_of_two_frames_starts_the_engine() {
    PlatformSim sim(sim_options());
    auto e = connect(sim);

    // Checked without waiting: both frames must have arrived before create() returned.
    const QStringList greeting = e->serv_answ();
    QCOMPARE(greeting.size(), 2);
    QVERIFY(greeting[0].contains(QStringLiteral("Vovezidion successful")));
    QVERIFY(greeting[1].contains(QStringLiteral("i_balance")));
    QVERIFY(e->is_connected());
    QCOMPARE(e->account_type_russ(), QStringLiteral("Демо аккаунт"));
    // This request belongs to construction. It is sent once, and its answer must already be in,
    // since unix_intervals is read right below without a wait.
    QCOMPARE(sim.count_received(QStringLiteral("one_percent_time")), 1);
    QVERIFY(e->unix_intervals().has_value());
    QCOMPARE(e->unix_intervals()->size(), std::size_t(20));
    // The greeting's balance frame is the first snapshot.
    QCOMPARE(e->get_balance(QStringLiteral("demo")), Json(10000.0));

    // The workers: the pair list arrives and the ping is measured.
    QTRY_VERIFY_WITH_TIMEOUT(e->pair_list()->contains("pair_list"), 5000);
    const Json& pairs = (*e->pair_list())["pair_list"];
    QCOMPARE(pairs.size(), std::size_t(28));
    QCOMPARE(pairs.begin().key(), std::string("EURUSD"));
    QCOMPARE(pairs["GBPUSD"]["percent"], Json(50));
    QTRY_VERIFY_WITH_TIMEOUT(e->ping().has_value(), 5000);
    QVERIFY(*e->ping() >= 0);

    e->close_connection();
    QVERIFY(!e->is_connected());
    QVERIFY(sim.wait_for_open_connections(0, 3000ms));
}

void ConnectionTest::one_greeting_frame_times_out() {
    PlatformSim sim(sim_options());
    // A first connection needs two frames. With one of them missing, only greeting_timeout can end
    // the wait.
    sim.set_greeting_frames(1);
    EngineOptions o = fast();
    o.greeting_timeout = 300ms;
    QElapsedTimer t;
    t.start();
    try {
        connect(sim, o);
        QFAIL("construction succeeded without a greeting");
    } catch (const ConnectionError& err) {
        QCOMPARE(QString::fromUtf8(err.what()), QStringLiteral("Vovezidion timeout"));
    }
    // The lower bound shows that the engine waited its full 300 ms rather than giving up on the
    // single frame; the upper one leaves room for the TLS handshake and the closing.
    QVERIFY(t.elapsed() >= 300);
    QVERIFY2(t.elapsed() < 2500, qPrintable(QString::number(t.elapsed())));
    // The socket was closed before the error left the constructor.
    QVERIFY(sim.wait_for_open_connections(0, 2000ms));
    // The reduced-payout request may go out only after a complete greeting.
    QCOMPARE(sim.count_received(QStringLiteral("one_percent_time")), 0);
}

void ConnectionTest::peer_that_never_answers_is_aborted() {
    // Accepts TCP and never speaks TLS: the client would stay connecting.
    QTcpServer silent;
    QVERIFY(silent.listen(QHostAddress::LocalHost));
    AuthData auth;
    auth.selected_type_account = QStringLiteral("demo");
    EngineOptions o = fast();
    // The same time-out has to cover the connecting phase, because here the handshake never gets
    // as far as a greeting.
    o.greeting_timeout = 300ms;
    QElapsedTimer t;
    t.start();
    QVERIFY_EXCEPTION_THROWN(
        OptionSeries::create(auth, *host_,
                             QStringLiteral("wss://127.0.0.1:%1").arg(silent.serverPort()), kUser,
                             kToken, o),
        ConnectionError);
    QVERIFY2(t.elapsed() < 2500, qPrintable(QString::number(t.elapsed())));
    // The system completed the TCP connection while create() was waiting. The server object picks
    // it up only now, which needs no running event loop.
    QVERIFY(silent.waitForNewConnection(2000));
    QTcpSocket* peer = silent.nextPendingConnection();
    QVERIFY(peer);
    // The client end is gone: the connection reads as closed.
    QVERIFY(peer->state() == QAbstractSocket::UnconnectedState || peer->waitForDisconnected(2000));
}

void ConnectionTest::wrong_credentials_are_refused() {
    PlatformSim sim(sim_options());
    // Replaces the token given in sim_options, while connect() goes on sending kToken.
    sim.set_credentials(kUser, QStringLiteral("another-token"));
    EngineOptions o = fast();
    // All three waits are shortened, so the test stays quick whichever of them the refusal ends
    // in.
    o.greeting_timeout = 500ms;
    o.reconnect_timeout = 500ms;
    o.request_timeout = 300ms;
    QVERIFY_EXCEPTION_THROWN(connect(sim, o), Error);
    QVERIFY(sim.auth_failures() >= 1);
    QVERIFY(sim.wait_for_open_connections(0, 2000ms));
}

void ConnectionTest::bad_reduced_payout_answer_fails_construction() {
    PlatformSim sim(sim_options());
    // The answer is valid JSON, but "x" stands among the numeric keys "7" and "8". Creation must
    // throw instead of starting an engine on it, and must still close a socket that had already
    // been greeted.
    sim.set_reply(QStringLiteral("one_percent_time"), {R"({"7": 1, "8": 2, "x": 3})"});
    QVERIFY_EXCEPTION_THROWN(connect(sim), Error);
    QVERIFY(sim.wait_for_open_connections(0, 2000ms));
}

void ConnectionTest::reconnect_first_frame_completes_greeting() {
    PlatformSim sim(sim_options());
    auto e = connect(sim);
    // Set after the first connection was greeted with two frames, so it applies to the reconnect
    // alone. There a single frame is enough, unlike in one_greeting_frame_times_out.
    sim.set_greeting_frames(1);
    e->reconnect();
    // The original connection plus one: the reconnect succeeded at its first attempt.
    QCOMPARE(sim.connections_accepted(), 2);
    const QStringList greeting = e->serv_answ();
    QCOMPARE(greeting.size(), 3); // the first connection's two frames stay
    QVERIFY(greeting[2].contains(QStringLiteral("Vovezidion successful")));
    QTRY_VERIFY_WITH_TIMEOUT(e->is_connected(), 3000);
    // The old connection is closed, and the new one carries requests.
    QVERIFY(sim.wait_for_open_connections(1, 2000ms));
    // (Not a ping: a worker's ping lost with the old connection is older and
    // would take a ping answer.)
    sim.set_reply(QStringLiteral("echo"), {QStringLiteral("echo-answer")});
    QCOMPARE(e->_send_request(QStringLiteral("echo"),
                              [](const QString& f) { return f == QLatin1String("echo-answer"); }),
             QStringLiteral("echo-answer"));
    e->close_connection();
}

void ConnectionTest::reconnect_without_greeting_fails() {
    PlatformSim sim(sim_options());
    EngineOptions o = fast();
    o.reconnect_timeout = 300ms;
    auto e = connect(sim, o);
    // Any frame completes the greeting after a reconnect, a ping answer too:
    // let the workers' first answers pass.
    QVERIFY(sim.wait_for_received(QStringLiteral("only_pair_list"), 1, 3000ms));
    QVERIFY(sim.wait_for_received(QStringLiteral("ping_us"), 1, 3000ms));
    // From here a new connection opens without any frame, so reconnect_timeout alone ends the
    // wait.
    sim.set_greeting_frames(0);
    QElapsedTimer t;
    t.start();
    try {
        e->reconnect();
        QFAIL("reconnect succeeded without a greeting frame");
    } catch (const ConnectionError& err) {
        QCOMPARE(QString::fromUtf8(err.what()), QStringLiteral("Reconnection failed"));
    }
    // At least 300 ms shows that reconnect() used its whole time-out instead of failing at once.
    QVERIFY(t.elapsed() >= 300 && t.elapsed() < 2000);
    e->close_connection();
}

// Both requests use the same predicate, so the engine has two candidates for one frame and must
// choose by age.
void ConnectionTest::frame_matching_two_requests_answers_the_oldest() {
    PlatformSim sim(sim_options());
    sim.set_reply(QStringLiteral("second"), {QStringLiteral("shared-match")});
    auto e = connect(sim);
    const auto matches = [](const QString& f) { return f.contains(QLatin1String("shared-match")); };

    // Written by the other thread and read after join(), which orders the accesses; no lock is
    // needed.
    QString first_answer;
    bool first_failed = false;
    // Exceptions are caught inside the thread, because one that escaped a std::thread would end
    // the whole program.
    std::thread first([&] {
        try {
            // Waits up to 3000 ms against 400 ms for the second request, so it is still pending
            // when the shared frame comes.
            first_answer = e->_send_request(QStringLiteral("first"), matches, 0, 3000ms);
        } catch (const std::exception&) {
            first_failed = true;
        }
    });
    // Registered before it was sent.
    QVERIFY(sim.wait_for_received(QStringLiteral("first"), 1, 3000ms));
    // The second request provokes the frame, but the first one registered
    // earlier and takes it; the second goes on waiting until its time-out.
    QVERIFY_EXCEPTION_THROWN(e->_send_request(QStringLiteral("second"), matches, 0, 400ms),
                             RequestTimeout);
    first.join();
    QVERIFY(!first_failed);
    QCOMPARE(first_answer, QStringLiteral("shared-match"));
    e->close_connection();
}

void ConnectionTest::late_answer_still_updates_balance_and_finished_list() {
    PlatformSim sim(sim_options());
    // Guards handled, which the engine's worker fills while the test thread reads it.
    std::mutex m;
    QStringList handled;
    EngineOptions o = fast();
    o.on_finish_report = [&](const Json& r) {
        std::lock_guard lock(m);
        handled << report_id(r);
    };
    auto e = connect(sim, o);

    // An opening answered after its time-out: the request fails, the balance
    // still follows the answer.
    sim.set_delay(QStringLiteral("option_send"), 500ms);
    QVERIFY_EXCEPTION_THROWN(e->_send_request(wire::option_send_frame("EURUSD", "up", 25.0, "demo",
                                                                      "00", "01", "00", "2"),
                                              wire::is_option_send_answer, 0, 150ms),
                             RequestTimeout);
    // A request that timed out must remove its own entry; one left behind could swallow a later
    // matching frame.
    QCOMPARE(e->pending_count(), std::size_t(0)); // withdrawn
    // The greeting's 10000 less the stake of 25 gives 9975, although the request itself failed.
    QTRY_COMPARE_WITH_TIMEOUT(e->get_balance("demo"), Json(9975.0), 3000);

    // A late frame that carries both keys does both.
    Json both = parse_json(finish_report(QStringLiteral("L1")).toStdString());
    both["i_balance"] = "ok";
    both["m_demo"] = 1.5;
    sim.set_reply(QStringLiteral("late"), {QString::fromStdString(both.dump())});
    // Again later than the request waits, 300 ms against 100 ms.
    sim.set_delay(QStringLiteral("late"), 300ms);
    QVERIFY_EXCEPTION_THROWN(
        e->_send_request(
            QStringLiteral("late"),
            [](const QString& f) { return f.contains(QLatin1String("finish_option")); }, 0, 100ms),
        RequestTimeout);
    QTRY_COMPARE_WITH_TIMEOUT(e->get_balance("demo"), Json(1.5), 3000);
    QTRY_VERIFY_WITH_TIMEOUT(
        [&] {
            std::lock_guard lock(m);
            return handled.contains(QStringLiteral("L1"));
        }(),
        3000);
    e->close_connection();
}

// The expected value is JSON text, so the type is compared as well: "99.95" in quotes is a string
// and must not come back as a number. An unknown kind, an empty kind and an absent field all give
// null.
void ConnectionTest::get_balance_data() {
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("frame");
    QTest::addColumn<QString>("expected"); // JSON text of the answer
    const QString mixed =
        R"({"i_balance": 1, "m_demo": 1234.5, "m_dollar": "99.95", "m_rub": "1000"})";
    QTest::newRow("demo number") << "demo" << mixed << "1234.5";
    QTest::newRow("dollar as text") << "real_dollar" << mixed << R"("99.95")";
    QTest::newRow("rouble as text") << "real_rub" << mixed << R"("1000")";
    QTest::newRow("unknown kind") << "gold" << mixed << "null";
    QTest::newRow("empty kind") << "" << mixed << "null";
    QTest::newRow("field missing") << "real_rub"
                                   << R"({"i_balance": 1, "m_demo": 5})"
                                   << "null";
}

void ConnectionTest::get_balance() {
    QFETCH(QString, kind);
    QFETCH(QString, frame);
    QFETCH(QString, expected);
    PlatformSim sim(sim_options());
    auto e = connect(sim);
    // Pushed without a request: the balance must follow frames that nobody asked for.
    sim.send_to_all(frame);
    // Every frame of this table has "i_balance": 1; the greeting's has "ok".
    QTRY_VERIFY_WITH_TIMEOUT(e->kavro_data()->value("i_balance", Json()) == Json(1), 3000);
    QCOMPARE(e->get_balance(kind), parse_json(expected.toStdString()));
    e->close_connection();
}

void ConnectionTest::frames_that_are_not_json_objects_are_ignored() {
    PlatformSim sim(sim_options());
    auto e = connect(sim);
    // A copy of the data, not the pointer, so that it can be compared after later frames.
    const Json before = *e->kavro_data();
    // Mixes broken JSON with valid JSON that is no object, such as an array, a string, null and a
    // number. Several entries contain key names that real frames carry, so finding the name in the
    // text must not be enough. The last entry is a proper object, but has neither i_balance nor
    // finish_option.
    for (const char* junk :
         {"garbage {", "[1, 2, 3]", "\"i_balance\"", "{\"i_balance\": ", "null", "42",
          "{\"finish_option\": ", "", "{\"info_open_option\": {\"option_id\": \"1\"}}"})
        sim.send_to_all(QString::fromUtf8(junk));
    // The length is explicit because the data begins with a zero byte, at which QByteArray would
    // otherwise stop. It is 2 raw bytes and 15 characters of JSON, 17 in all.
    sim.send_binary_to_all(QByteArray("\x00\xff{\"i_balance\":1}", 17));
    sim.send_to_all(R"({"i_balance": "ok", "m_demo": 5})"); // a marker after the junk
    // Frames on one connection keep their order, so once the 5 shows, the junk sent before it has
    // arrived too.
    QTRY_COMPARE_WITH_TIMEOUT(e->get_balance("demo"), Json(5), 3000);
    // The cut-off finish_option text must not have been queued as a report.
    QCOMPARE(e->finished_queue_size(), std::size_t(0));
    // Shows that the marker did replace the data, so the checks here are not looking at the
    // greeting.
    QVERIFY(before != *e->kavro_data());
    QVERIFY(e->is_connected());
    sim.set_reply(QStringLiteral("echo"), {QStringLiteral("echo-answer")});
    QCOMPARE(e->_send_request(QStringLiteral("echo"),
                              [](const QString& f) { return f == QLatin1String("echo-answer"); }),
             QStringLiteral("echo-answer"));
    e->close_connection();
}

void ConnectionTest::pair_list_decode_error_keeps_the_previous_list() {
    PlatformSim sim(sim_options());
    EngineOptions o = fast();
    // Short, so that the worker soon meets the broken answer by itself.
    o.pair_list_period = 50ms;
    auto e = connect(sim, o);
    QTRY_VERIFY_WITH_TIMEOUT(e->pair_list()->contains("pair_list"), 5000);
    // Holds the good list itself, so it stays available for comparison even if the engine swaps in
    // another.
    const auto good = e->pair_list();
    // As big as a real broken list: the log says so without copying it.
    const QString broken = QStringLiteral("only_pair_list {broken") + QString(200000, 'x');
    sim.set_reply(QStringLiteral("only_pair_list"), {broken});
    try {
        e->get_only_pair_list();
        QFAIL("an undecodable pair list was accepted");
    } catch (const Error& err) {
        QCOMPARE(QString::fromUtf8(err.what()),
                 QStringLiteral("Ошибка декодирования only_pair_list"));
    }
    // The worker meets the same answer and keeps the previous list.
    QTRY_VERIFY_WITH_TIMEOUT(QString::fromStdString(read_file(log_file_))
                                 .contains(QStringLiteral("Exception in periodic_pair_list")),
                             3000);
    // Compares contents and not pointers, since the worker may have fetched an equal list again
    // before the reply was changed.
    QCOMPARE(*e->pair_list(), *good);
    // Closed before the log is read for the last time, so the pair-list worker adds no more to it.
    e->close_connection();
    const QString log = QString::fromStdString(read_file(log_file_));
    // The size is the 22 characters of the opening text plus 200000, so the log must say 200022
    // and show just the beginning.
    QVERIFY(log.contains(QString::number(broken.size()) +
                         QStringLiteral(" characters: only_pair_list {broken")));
    // Goes through the whole file, so the limit of 1000 characters also holds for lines that
    // earlier tests wrote.
    for (const QString& line : log.split(QLatin1Char('\n')))
        QVERIFY2(line.size() < 1000, qPrintable(line.left(100)));
}

void ConnectionTest::ping_timeout_reported_and_ping_cleared() {
    PlatformSim sim(sim_options());
    EngineOptions o = fast();
    // A ping goes out soon after the last one, and the 300 ms below is how long a silent one may
    // take before it is reported.
    o.ping_period = 30ms;
    o.request_timeout = 300ms;
    auto e = connect(sim, o);
    QTRY_VERIFY_WITH_TIMEOUT(e->ping().has_value(), 3000);
    sim.set_silent(QStringLiteral("ping_us"));
    QVERIFY(host_->wait_for_line(
        QStringLiteral("Ping timeout — соединение может быть нестабильным."), 3000ms));
    // Checked without waiting, as is the log below. The engine therefore has to clear the value
    // and write the log line before it tells the host.
    QVERIFY(!e->ping().has_value());
    QVERIFY(QString::fromStdString(read_file(log_file_))
                .contains(
                    QStringLiteral("WARNING Ping timeout — соединение может быть нестабильным.")));
    // Answers again: the ping comes back.
    sim.set_silent(QStringLiteral("ping_us"), false);
    QTRY_VERIFY_WITH_TIMEOUT(e->ping().has_value(), 3000);
    e->close_connection();
}

void ConnectionTest::finish_reports_are_handled_newest_first() {
    PlatformSim sim(sim_options());
    std::mutex m;
    std::condition_variable cv;
    bool release = false;
    QStringList handled;
    EngineOptions o = fast();
    // The idle look comes only once a minute: every report here must wake
    // the worker by its arrival.
    o.finished_period = 60s;
    o.on_finish_report = [&](const Json& r) {
        // A unique_lock, because the wait below must release m while it sleeps; otherwise
        // handled_now() would block and the test could not see that R0 has arrived. The wait is
        // limited to 30 s, so a failed test does not hang.
        std::unique_lock lock(m);
        handled << report_id(r);
        // R0 keeps the worker busy until the others have queued up.
        if (handled.size() == 1)
            cv.wait_for(lock, 30s, [&] { return release; });
    };
    // Returns a copy taken under the lock, so the comparisons work on a stable list.
    auto handled_now = [&] {
        std::lock_guard lock(m);
        return handled;
    };
    auto e = connect(sim, o);
    sim.send_to_all(finish_report(QStringLiteral("R0")));
    // R0 must be inside the handler before the others are sent. If it were still queued with them,
    // the newest would go first and R3 would lead.
    QTRY_COMPARE_WITH_TIMEOUT(handled_now().size(), 1, 5000);
    for (const char* id : {"R1", "R2", "R3"})
        sim.send_to_all(finish_report(QString::fromLatin1(id)));
    // R0 has left the queue, so three remain: R1, R2, R3. Taken from the newest end they come out
    // as R3, R2, R1.
    QTRY_COMPARE_WITH_TIMEOUT(e->finished_queue_size(), std::size_t{3}, 5000);
    {
        // Changed under the mutex of the condition variable, so the worker cannot miss it between
        // testing the flag and going to sleep.
        std::lock_guard lock(m);
        release = true;
    }
    cv.notify_all();
    // Back to back, newest first, well before the next idle look.
    QTRY_COMPARE_WITH_TIMEOUT(handled_now().size(), 4, 5000);
    QCOMPARE(handled_now(), (QStringList{"R0", "R3", "R2", "R1"}));

    // A later report is taken at once as well.
    sim.send_to_all(finish_report(QStringLiteral("R4")));
    // The queue was empty and the worker idle, so 5 s instead of the 60 s period shows that the
    // arrival itself woke it.
    QTRY_COMPARE_WITH_TIMEOUT(handled_now().size(), 5, 5000);
    e->close_connection();
}

void ConnectionTest::reconnect_resumes_the_workers() {
    PlatformSim sim(sim_options());
    std::mutex m;
    QStringList handled;
    EngineOptions o = fast();
    o.error_pause = 60s; // no automatic reconnect within the test
    o.on_finish_report = [&](const Json& r) {
        std::lock_guard lock(m);
        handled << report_id(r);
    };
    auto e = connect(sim, o);
    QVERIFY(e->ping_worker_running());
    // The workers' first requests are answered: nothing is in flight that
    // would reconnect on its own.
    QTRY_VERIFY_WITH_TIMEOUT(e->ping().has_value() && e->pair_list()->contains("pair_list"), 3000);

    // Losing the connection marks the engine as stopped and ends the ping worker, but the engine
    // stays usable: a reconnect by hand starts the workers again.
    sim.drop_all();
    QTRY_VERIFY_WITH_TIMEOUT(e->stopped() && !e->is_connected(), 3000);
    QTRY_VERIFY_WITH_TIMEOUT(!e->ping_worker_running(), 3000);

    e->reconnect();
    QVERIFY(!e->stopped());
    QVERIFY(e->ping_worker_running());
    // Pings from before count too, so the test waits for one more than it has seen.
    const int pings = sim.count_received(QStringLiteral("ping_us"));
    QVERIFY(sim.wait_for_received(QStringLiteral("ping_us"), pings + 1, 3000ms));
    // The worker for finish reports must be back as well, not just the one for pings.
    sim.send_to_all(finish_report(QStringLiteral("after-reconnect")));
    QTRY_VERIFY_WITH_TIMEOUT(
        [&] {
            std::lock_guard lock(m);
            return handled.contains(QStringLiteral("after-reconnect"));
        }(),
        3000);
    e->close_connection();
}

void ConnectionTest::refused_certificates_data() {
    QTest::addColumn<QString>("cert");
    QTest::addColumn<bool>("trust_test_ca");
    QTest::newRow("self-signed certificate") << "untrusted" << true;
    QTest::newRow("certificate for another host") << "wrong-host" << true;
    // The certificate here is the one the other tests accept, so the unknown issuer is the sole
    // reason to refuse it.
    QTest::newRow("issuer not trusted (SSL_CERT_FILE unset)") << "server" << false;
}

void ConnectionTest::refused_certificates() {
    QFETCH(QString, cert);
    QFETCH(bool, trust_test_ca);
    if (!trust_test_ca)
        qunsetenv("SSL_CERT_FILE");
    // A failing check returns from the function early, and the guard restores the variable then
    // too. Without it the later tests could not connect.
    const auto restore =
        qScopeGuard([] { qputenv("SSL_CERT_FILE", PlatformSim::ca_file().toLocal8Bit()); });
    PlatformSim sim(sim_options(cert));
    EngineOptions o = fast();
    o.greeting_timeout = 500ms;
    o.reconnect_timeout = 500ms;
    o.request_timeout = 300ms;
    QVERIFY_EXCEPTION_THROWN(connect(sim, o), Error);
    // The handshake never completed, so the address with the token was never sent.
    QCOMPARE(sim.connections_accepted(), 0);
    // The host is new for each row, so this line was produced by the current certificate.
    QVERIFY(host_->count_containing(QStringLiteral("«SslHandshakeFailedError»")) >= 1);
    QVERIFY(QString::fromStdString(read_file(log_file_))
                .contains(QStringLiteral("TLS certificate refused")));
}

void ConnectionTest::close_twice_after_the_connection_dropped() {
    PlatformSim sim(sim_options());
    EngineOptions o = fast();
    o.error_pause = 60s; // the error handler waits; closing must interrupt it
    auto e = connect(sim, o);
    QTRY_VERIFY_WITH_TIMEOUT(e->ping().has_value() && e->pair_list()->contains("pair_list"), 3000);
    sim.abort_all();
    QTRY_VERIFY_WITH_TIMEOUT(!e->is_connected(), 3000);
    QElapsedTimer t;
    t.start();
    e->close_connection();
    // Far below the 60 s pause, so closing did interrupt the waiting error handler.
    QVERIFY2(t.elapsed() < 4000, qPrintable(QString::number(t.elapsed())));
    t.restart();
    e->close_connection();
    // The second close finds nothing left to end and must return almost at once.
    QVERIFY(t.elapsed() < 1000);
    QVERIFY(!e->is_connected());
    // Closing is final, unlike a lost connection: requests fail, and reconnect() throws instead of
    // reviving the engine.
    QVERIFY_EXCEPTION_THROWN(e->_send_request(QStringLiteral("ping_us"), wire::is_ping_answer),
                             Error);
    QVERIFY_EXCEPTION_THROWN(e->reconnect(), ConnectionError);
}

void ConnectionTest::dropping_the_engine_while_workers_run() {
    PlatformSim sim(sim_options());
    EngineOptions o = fast();
    // With periods of 1 ms the workers are nearly always busy with a request when the engine goes
    // away.
    o.ping_period = 1ms;
    o.pair_list_period = 1ms;
    auto e = connect(sim, o);
    // The third request shows that the worker is looping and not just making its first pass.
    QVERIFY(sim.wait_for_received(QStringLiteral("only_pair_list"), 3, 3000ms));
    QElapsedTimer t;
    t.start();
    e.reset(); // no close_connection: the destructor ends everything
    QVERIFY(t.elapsed() < 3000);
    QVERIFY(sim.wait_for_open_connections(0, 3000ms));
}

void ConnectionTest::last_reference_dropped_on_a_worker_thread() {
    PlatformSim sim(sim_options());
    std::mutex m;
    std::shared_ptr<OptionSeries> held;
    // The callback captures m and held by reference; both are declared above, so they outlive the
    // engine that calls it.
    EngineOptions o = fast();
    // The finished-options worker drops the only reference while it runs.
    o.on_finish_report = [&](const Json&) {
        std::lock_guard lock(m);
        // The engine may thus be destroyed on one of the threads it has to end, and a thread
        // cannot join itself.
        held.reset();
    };
    {
        auto e = connect(sim, o);
        std::lock_guard lock(m);
        // Moving empties e, so held is the test's only reference once this block ends. The report
        // is sent after that, so the handler cannot find held still empty.
        held = std::move(e);
    }
    sim.send_to_all(finish_report(QStringLiteral("X")));
    QTRY_VERIFY_WITH_TIMEOUT(
        [&] {
            std::lock_guard lock(m);
            return !held;
        }(),
        3000);
    // An empty pointer alone would not show that the destructor did its work; the closed
    // connection does.
    QVERIFY(sim.wait_for_open_connections(0, 3000ms));
}

void ConnectionTest::token_never_logged() {
    QStringList lines = all_host_lines_;
    const QString log = QString::fromStdString(read_file(log_file_));
    // These two checks keep the test from passing on an empty log: the address was written, with
    // the token masked.
    QVERIFY(log.contains(QStringLiteral("Connecting to wss://127.0.0.1:")));
    QVERIFY(log.contains(QStringLiteral("token=***")));
    QVERIFY2(!log.contains(kToken), "the token reached the log file");
    // The log check prints a fixed text, while this one shows the offending host line.
    for (const QString& l : lines)
        QVERIFY2(!l.contains(kToken), qPrintable(l));
}

// Needs no display: it runs the tests under a QCoreApplication, which is enough for sockets and
// timers.
QTEST_GUILESS_MAIN(ConnectionTest)
#include "tst_connection.moc"
