// Connection errors against the platform stand-in: the error budget (counts
// per kind within a window measured on the injected clock, the stop request,
// no reconnect after the last error), kinds named by the socket library, and
// failed sends retried after a reconnect.

#include "engine/option_series.h"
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

const QString kUser = QStringLiteral("77");
const QString kToken = QStringLiteral("budget-test-token");
const QString kGiveUp = QStringLiteral("Не удаётся установить стабильную связь с платформой.");

SimOptions sim_options() {
    SimOptions o;
    o.user_id = kUser;
    o.token = kToken;
    return o;
}

bool is_echo_answer(const QString& f) {
    return f == QLatin1String("echo-answer");
}

int count_in(const QString& text, const QString& part) {
    return static_cast<int>(text.count(part));
}

} // namespace

class PlatformErrorsTest : public QObject {
    Q_OBJECT

public:
    PlatformErrorsTest() : clock_(std::make_shared<ManualClock>(1'700'000'000'000)) {}

private:
    EngineOptions fast() const { return test::fast_engine_options(clock_); }
    std::shared_ptr<OptionSeries> connect(PlatformSim& sim, EngineOptions o) {
        AuthData auth;
        auth.selected_type_account = QStringLiteral("real_dollar");
        auto e = OptionSeries::create(auth, *host_, sim.url(), kUser, kToken, std::move(o));
        // The workers' first requests are answered: nothing in flight.
        if (!QTest::qWaitFor(
                [&] { return e->ping().has_value() && e->pair_list()->contains("pair_list"); },
                3000))
            qWarning("the workers' first requests were not answered in time");
        return e;
    }
    QString log() const { return QString::fromStdString(read_file(log_file_)); }
    QStringList budget_lines() const {
        QStringList out;
        for (const QString& l : host_->lines())
            if (l.startsWith(QStringLiteral("Ошибка«")) || l == kGiveUp)
                out << l;
        return out;
    }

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
    void init() { host_ = std::make_unique<test::FakeHost>(); }

    void budget_data();
    void budget();
    void real_errors_exhaust_the_budget();
    void failed_first_connection_ends_the_greeting_wait();
    void failed_send_is_retried_after_a_reconnect();
    void failed_send_gives_up_after_three_retries();
};

void PlatformErrorsTest::budget_data() {
    QTest::addColumn<QStringList>("errors");   // "kind@ms since the first"
    QTest::addColumn<QStringList>("expected"); // budget lines of the event log
    QTest::addColumn<bool>("stopped");
    const QString give_up = kGiveUp;
    QTest::newRow("three of one kind within 5 s")
        << QStringList{"RemoteHostClosedError@0", "RemoteHostClosedError@1000",
                       "RemoteHostClosedError@4999"}
        << QStringList{"Ошибка«RemoteHostClosedError». (1/3)",
                       "Ошибка«RemoteHostClosedError». (2/3)",
                       "Ошибка«RemoteHostClosedError». (3/3)", give_up}
        << true;
    QTest::newRow("exactly 5 s after the first is still inside")
        << QStringList{"A@0", "A@2500", "A@5000"}
        << QStringList{"Ошибка«A». (1/3)", "Ошибка«A». (2/3)", "Ошибка«A». (3/3)", give_up} << true;
    QTest::newRow("two kinds counted apart")
        << QStringList{"A@0", "A@100", "B@200"}
        << QStringList{"Ошибка«A». (1/3)", "Ошибка«A». (2/3)", "Ошибка«B». (1/3)"} << false;
    QTest::newRow("window measured from the first error, not the latest")
        << QStringList{"A@0", "A@4000", "A@5001", "A@6000"}
        << QStringList{"Ошибка«A». (1/3)", "Ошибка«A». (2/3)", "Ошибка«A». (1/3)",
                       "Ошибка«A». (2/3)"}
        << false;
}

void PlatformErrorsTest::budget() {
    QFETCH(QStringList, errors);
    QFETCH(QStringList, expected);
    QFETCH(bool, stopped);
    PlatformSim sim(sim_options());
    auto e = connect(sim, fast());
    const qint64 start = clock_->now_ms();
    int accepted = sim.connections_accepted();
    for (int i = 0; i < errors.size(); ++i) {
        const QStringList parts = errors[i].split('@');
        clock_->set(start + parts[1].toLongLong());
        e->handle_connection_error(parts[0]);
        const bool last_of_budget = stopped && i == errors.size() - 1;
        // Every error below the budget reconnects; the last one does not.
        QCOMPARE(sim.connections_accepted(), accepted + (last_of_budget ? 0 : 1));
        accepted = sim.connections_accepted();
    }
    QCOMPARE(budget_lines(), expected);
    QCOMPARE(host_->stop_calls(), stopped ? 1 : 0);
    e->close_connection();
}

void PlatformErrorsTest::real_errors_exhaust_the_budget() {
    PlatformSim sim(sim_options());
    auto e = connect(sim, fast());
    const int accepted = sim.connections_accepted();
    // Every later connection is torn down right after its handshake.
    sim.set_drop_on_connect(1000);
    sim.abort_all();
    QVERIFY(host_->wait_for_stop(10000ms));
    QCOMPARE(budget_lines(), (QStringList{"Ошибка«RemoteHostClosedError». (1/3)",
                                          "Ошибка«RemoteHostClosedError». (2/3)",
                                          "Ошибка«RemoteHostClosedError». (3/3)", kGiveUp}));
    // Two reconnects, after the first and the second error; none after the third.
    QCOMPARE(sim.connections_accepted(), accepted + 2);
    e->close_connection();
    QCOMPARE(sim.connections_accepted(), accepted + 2);
    QCOMPARE(host_->stop_calls(), 1);
}

void PlatformErrorsTest::failed_first_connection_ends_the_greeting_wait() {
    // A port nobody listens on: the first attempt fails at once; its error
    // ends the greeting wait, and the budget's kind is the socket library's.
    quint16 port = 0;
    {
        QTcpServer probe;
        QVERIFY(probe.listen(QHostAddress::LocalHost));
        port = probe.serverPort();
    }
    AuthData auth;
    auth.selected_type_account = QStringLiteral("demo");
    EngineOptions o = fast();
    o.greeting_timeout = 20s;
    o.request_timeout = 300ms;
    QElapsedTimer t;
    t.start();
    try {
        OptionSeries::create(auth, *host_, QStringLiteral("wss://127.0.0.1:%1").arg(port), kUser,
                             kToken, o);
        QFAIL("connected to a closed port");
    } catch (const Error& err) {
        QVERIFY(QString::fromUtf8(err.what()) != QStringLiteral("Vovezidion timeout"));
    }
    QVERIFY2(t.elapsed() < 10000, qPrintable(QString::number(t.elapsed())));
    QVERIFY(!budget_lines().isEmpty());
    QCOMPARE(budget_lines().first(), QStringLiteral("Ошибка«ConnectionRefusedError». (1/3)"));
}

void PlatformErrorsTest::failed_send_is_retried_after_a_reconnect() {
    PlatformSim sim(sim_options());
    EngineOptions o = fast();
    o.error_pause = 60s; // the budget's own reconnect stays out of the way
    auto e = connect(sim, o);
    sim.set_reply(QStringLiteral("echo"), {QStringLiteral("echo-answer")});
    sim.abort_all();
    QTRY_VERIFY_WITH_TIMEOUT(!e->is_connected(), 3000);
    const int retries_before = count_in(log(), QStringLiteral("Exception occurred. RETRYING..."));
    const int accepted = sim.connections_accepted();

    QCOMPARE(e->_send_request(QStringLiteral("echo"), is_echo_answer),
             QStringLiteral("echo-answer"));
    // The failed attempt's registration was withdrawn: nothing is left waiting
    // that could have taken the answer (the resumed ping worker's ping ends).
    QTRY_COMPARE_WITH_TIMEOUT(e->pending_count(), std::size_t(0), 3000);
    QCOMPARE(sim.count_received(QStringLiteral("echo")), 1);
    QCOMPARE(sim.connections_accepted(), accepted + 1);
    QCOMPARE(count_in(log(), QStringLiteral("Exception occurred. RETRYING...")) - retries_before,
             1);
    e->close_connection();
}

void PlatformErrorsTest::failed_send_gives_up_after_three_retries() {
    PlatformSim sim(sim_options());
    EngineOptions o = fast();
    o.error_pause = 60s;
    o.reconnect_timeout = 300ms;
    o.request_timeout = 300ms;
    auto e = connect(sim, o);
    sim.set_drop_on_connect(1000);
    sim.abort_all();
    QTRY_VERIFY_WITH_TIMEOUT(!e->is_connected(), 3000);
    const QString before = log();
    QVERIFY_EXCEPTION_THROWN(e->_send_request(QStringLiteral("echo"), is_echo_answer), Error);
    const QString during = log().mid(before.size());
    // Sent at most four times: the first attempt and three retries, each
    // after a reconnect; none reached the platform.
    QCOMPARE(count_in(during, QStringLiteral("Exception occurred. RETRYING...")), 4);
    QCOMPARE(count_in(during, QStringLiteral("Reconnecting to")), 3);
    QVERIFY(during.contains(QStringLiteral("Failed Rororav")));
    QCOMPARE(sim.count_received(QStringLiteral("echo")), 0);
    QCOMPARE(e->pending_count(), std::size_t(0));
    e->close_connection();
}

QTEST_GUILESS_MAIN(PlatformErrorsTest)
#include "tst_platform_errors.moc"
