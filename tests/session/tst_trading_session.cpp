// The trading session without any widget: Start against the TLS platform
// stand-in, signals sent by a real HTTP client to the real receiver, Stop,
// and what the observer is told, in order.

#include "engine/trading_rig.h"
#include "intake/port_scan.h"
#include "intake/signal_journal.h"
#include "session/trading_session.h"
#include "storage/credential_store.h"
#include "support/http_client.h"

#include <QtTest>
#include <chrono>
#include <condition_variable>
#include <mutex>

using namespace std::chrono_literals;

namespace kavro::test {

namespace {

// Everything the session reports, from any thread, in call order. Waiting
// for a report blocks the calling thread without running its event loop.
class RecordingObserver : public SessionObserver {
public:
    // Errors and plain lines get different prefixes, so a test waiting for "log: ..." is not
    // satisfied by the same text reported as an error.
    void session_log(const QString& text, bool error) override {
        add((error ? QStringLiteral("error: ") : QStringLiteral("log: ")) + text);
    }
    void session_state(SessionState state) override {
        // The name is picked by the numeric value of the state, so this list has to follow the
        // order of SessionState and needs an entry for each state added there.
        static const char* const names[] = {"idle", "connecting", "connected", "stopped"};
        add(QStringLiteral("state: ") + QLatin1String(names[static_cast<int>(state)]));
    }
    // Records only whether the connection came with a pair list. The tests match on "connected: "
    // and so accept both forms.
    void session_connected(const SessionConnection& connection) override {
        add(QStringLiteral("connected: ") + (connection.pair_list.contains("pair_list")
                                                 ? QStringLiteral("pairs")
                                                 : QStringLiteral("no pairs")));
    }
    void session_results_changed() override { add(QStringLiteral("results")); }

    // Returns a copy made under the lock, so a test can walk the list while other threads go on
    // reporting.
    QStringList events() const {
        std::lock_guard lock(m_);
        return events_;
    }
    // Waits (without an event loop) until an event starts with `prefix`.
    bool wait_for(const QString& prefix, std::chrono::milliseconds timeout) {
        std::unique_lock lock(m_);
        // The predicate looks through the whole list, so an event recorded before the call counts
        // at once and cannot be missed. It also means that an older event satisfies a later wait
        // for the same prefix. On a timeout the result is false.
        return cv_.wait_for(lock, timeout, [&] {
            for (const QString& e : events_)
                if (e.startsWith(prefix))
                    return true;
            return false;
        });
    }

private:
    void add(const QString& e) {
        {
            // The inner block releases the lock before the notification, so the woken waiter does
            // not run straight into a mutex still held here.
            std::lock_guard lock(m_);
            events_ << e;
        }
        cv_.notify_all();
    }
    // Guards events_; mutable because events() is const and still has to lock it.
    mutable std::mutex m_;
    std::condition_variable cv_;
    QStringList events_;
};

// The events that start with one of the prefixes, in their order, each cut
// to its prefix: the order of what the user is told, whatever lies between.
QStringList in_order(const QStringList& events, const QStringList& prefixes) {
    QStringList out;
    for (const QString& e : events)
        for (const QString& p : prefixes)
            if (e.startsWith(p)) {
                // The break lets an event count once, under the first prefix it matches. An event
                // that is reported twice still appears twice, so comparing the result also catches
                // a repeated report.
                out << p;
                break;
            }
    return out;
}

} // namespace

class TradingSessionTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void signal_reaches_platform_while_home_thread_is_blocked();
    void signal_while_a_failing_start_connects_is_told();
    void signal_without_a_start_is_journalled_only();
    void refused_connection_is_told_in_plain_words();
    void balance_text_data();
    void balance_text();
    void link_status_text_data();
    void link_status_text();

private:
    TradingSessionOptions options() const;
    StartRequest request() const;
    // Start, and the event loop until the session is connected and listening.
    void start_and_wait(TradingSession& session);

    std::unique_ptr<TempDataDir> data_;
    std::unique_ptr<sim::PlatformSim> sim_;
    std::shared_ptr<ManualClock> clock_;
    std::shared_ptr<UnblockTimers> timers_;
    // Outlives the single tests, because the log file in it is set up once for the whole run.
    QTemporaryDir logs_;
    int port_ = 0;
};

void TradingSessionTest::initTestCase() {
    // A skip here skips the whole class, including the tests of plain text formatting.
    if (!qEnvironmentVariableIsSet("KAVRO_PRIVATE_SECRET_SERVICE"))
        QSKIP("needs the private Secret Service (run through ctest)");
    qputenv("SSL_CERT_FILE", sim::PlatformSim::ca_file().toLocal8Bit());
    klog::setup_file(logs_.filePath(QStringLiteral("log.txt")), klog::kMaxLogBytes, 1, false);
    credential_store::set_timeout_ms(15000);
}

void TradingSessionTest::init() {
    data_ = std::make_unique<TempDataDir>();
    clock_ = std::make_shared<ManualClock>(wednesday());
    timers_ = std::make_shared<UnblockTimers>(clock_);
    write_rows({RigRow{}}, QStringLiteral("0"));
    sim::SimOptions so;
    so.user_id = kRigUser;
    so.token = kRigToken;
    so.clock = clock_;
    so.time_scale = 0.001;
    sim_ = std::make_unique<sim::PlatformSim>(so);
    port_ = free_port_range(5);
}

void TradingSessionTest::cleanup() {
    sim_.reset();
    timers_->shutdown();
    data_.reset();
}

TradingSessionOptions TradingSessionTest::options() const {
    TradingSessionOptions o;
    o.clock = clock_;
    o.engine_options = fast_engine_options(clock_);
    // Set after fast_engine_options() so that these values replace its own. With them a Start that
    // gets no greeting ends well within the 10 seconds the tests allow.
    o.engine_options.greeting_timeout = 500ms;
    o.engine_options.reconnect_timeout = 300ms;
    o.engine_options.unblock_timers = timers_;
    o.receiver_options.first_port = port_;
    o.receiver_options.keep_alive_seconds = 1;
    // Keeps the receiver on the loopback address, which is where the tests send their requests.
    o.receiver_options.listen_host = [] { return QStringLiteral("127.0.0.1"); };
    o.news_console = [](const QString&) {};
    return o;
}

StartRequest TradingSessionTest::request() const {
    StartRequest r;
    r.auth.selected_type_account = QStringLiteral("demo");
    r.auth.token = kRigToken;
    r.auth.user_id = kRigUser;
    r.auth.url = sim_->url();
    r.auth.mt4_url = QStringLiteral("http://127.0.0.1");
    r.url = sim_->url();
    r.user_id = kRigUser;
    r.token = kRigToken;
    return r;
}

// A failed QVERIFY returns from this helper only, not from the test that called it, so callers
// check QTest::currentTestFailed() before they go on.
void TradingSessionTest::start_and_wait(TradingSession& session) {
    // The spy is in place before Start, so a listening signal sent early is still counted.
    QSignalSpy listening(session.receiver(), &SignalServerThread::listening);
    QVERIFY(session.start(request()));
    QVERIFY(session.is_connecting());
    QVERIFY(!session.start(request())); // one Start at a time
    QTRY_VERIFY_WITH_TIMEOUT(session.is_connected(), 15000);
    QVERIFY(session.engine());
    // The receiver may be ready before or after the platform connection. The port and the count
    // cover a signal that has already come; wait() sees only a new one and would otherwise run to
    // its timeout.
    QVERIFY(session.receiver()->port() > 0 || listening.count() > 0 || listening.wait(5000));
}

void TradingSessionTest::signal_reaches_platform_while_home_thread_is_blocked() {
    // Declared before the session so that it is destroyed after it: the session holds a plain
    // pointer to the observer and reports from other threads as well.
    RecordingObserver observer;
    TradingSession session(options());
    session.set_observer(&observer);
    session.set_settings(FakeHost::default_settings());
    session.set_account_labels({{QStringLiteral("demo"), QStringLiteral("Демо аккаунт")}});
    start_and_wait(session);
    // The helper may have returned early, and without a connected session the steps below would
    // have no engine and no port to work with.
    if (QTest::currentTestFailed())
        return;
    // The start has to get as far as asking for the pair list before this thread stops running
    // events.
    QVERIFY(sim_->wait_for_received(QStringLiteral("only_pair_list"), 1, 5000ms));

    // From here on this thread runs no event loop: the request, its way
    // through the receiver, the session and the engine thread, and the frame
    // at the platform all happen while it only waits.
    const int port = session.receiver()->port();
    // Status 200 says only that the receiver took the request. That the signal was traded is shown
    // by the option_send frame arriving at the platform.
    QCOMPARE(http_get(port, "/?pair=EURUSD&direct=up").status, 200);
    QVERIFY(sim_->wait_for_received(QStringLiteral("option_send"), 1, 5000ms));
    QVERIFY(observer.wait_for(QStringLiteral("results"), 5000ms));
    const std::vector<sim::SimOption> opened = sim_->opened();
    QCOMPARE(opened.size(), std::size_t(1));
    QCOMPARE(opened[0].pair, QStringLiteral("EURUSD"));
    QCOMPARE(opened[0].account, QStringLiteral("demo"));

    // A second one, while this thread is still held: still no event loop.
    QCOMPARE(http_get(port, "/?pair=GBPUSD&direct=down").status, 200);
    QVERIFY(sim_->wait_for_received(QStringLiteral("option_send"), 2, 5000ms));

    session.stop();
    QVERIFY(!session.is_connected());
    QVERIFY(!session.engine());
    QVERIFY(session.trading_paused());

    // Only these reports are compared. What the two signals add in between, such as "results", is
    // dropped by in_order().
    const QStringList order = in_order(
        observer.events(),
        {QStringLiteral("state: connecting"), QStringLiteral("log: Подключение к платформе"),
         QStringLiteral("log: Соединение установлено"), QStringLiteral("connected: "),
         QStringLiteral("state: connected"), QStringLiteral("state: stopped"),
         QStringLiteral("log: Торговля приостановлена.")});
    // Each report is expected exactly once. "Connected" as a state comes after the connection's
    // details, and the state "stopped" comes before the line that tells the user trading is
    // paused.
    const QStringList expected = {QStringLiteral("state: connecting"),
                                  QStringLiteral("log: Подключение к платформе"),
                                  QStringLiteral("log: Соединение установлено"),
                                  QStringLiteral("connected: "),
                                  QStringLiteral("state: connected"),
                                  QStringLiteral("state: stopped"),
                                  QStringLiteral("log: Торговля приостановлена.")};
    // On a failure the message shows the full list of events, not the reduced one, so the
    // surroundings of a missing or misplaced report can be seen.
    QVERIFY2(order == expected, qPrintable(observer.events().join('\n')));
    QVERIFY(session.close());
}

void TradingSessionTest::signal_while_a_failing_start_connects_is_told() {
    RecordingObserver observer;
    TradingSession session(options());
    session.set_observer(&observer);
    session.set_settings(FakeHost::default_settings());
    start_and_wait(session);
    if (QTest::currentTestFailed())
        return;
    session.stop();
    // The port is read after Stop and used during the next Start, so this test also relies on the
    // receiver listening on through both.
    const int port = session.receiver()->port();

    // The next Start never gets the platform's greeting. A signal that comes
    // while it connects waits for the outcome, and the user is told it was
    // not traded.
    sim_->set_greeting_frames(0);
    QVERIFY(session.start(request()));
    QVERIFY(session.is_connecting());
    // The sender gets 200 although the signal will not be traded: the answer does not wait for the
    // outcome of the connection.
    QCOMPARE(http_get(port, "/?pair=EURUSD&direct=up").status, 200);
    // This wait runs no event loop, so the line about the skipped signal has to reach the observer
    // while the home thread is held. The greeting timeout of 500 ms is what ends the attempt.
    QVERIFY(observer.wait_for(
        QStringLiteral("log: Сигнал EURUSD:up пропущен: нет соединения с платформой."), 10000ms));
    // The return to Idle is awaited with the event loop running, unlike the wait above.
    QTRY_VERIFY_WITH_TIMEOUT(session.state() == SessionState::Idle, 10000);
    QVERIFY(!session.engine());
    // The earlier successful Start sent no signal, so the count over the whole test has to be
    // zero.
    QCOMPARE(sim_->count_received(QStringLiteral("option_send")), 0);
    bool failure_told = false;
    // The line is recognised by its parts, the address and the words for a missing connection, so
    // the rest of its wording may change without breaking this test.
    for (const QString& e : observer.events())
        failure_told |= e.startsWith(QStringLiteral("log: ")) && e.contains(sim_->url()) &&
                        e.contains(QStringLiteral("нет соединения"));
    QVERIFY2(failure_told, qPrintable(observer.events().join('\n')));
    QVERIFY(session.close());
}

void TradingSessionTest::signal_without_a_start_is_journalled_only() {
    // Never started: no engine, no line, and nothing at the platform; the
    // journal holds the signal as not traded.
    RecordingObserver observer;
    TradingSession session(options());
    session.set_observer(&observer);
    // Handed over directly, since the receiver of a session that was never started has no port to
    // send a request to.
    session.handle_signal(TradeSignal{QStringLiteral("EURUSD"), QStringLiteral("up")});
    session.handle_signal(TradeSignal{QStringLiteral("XYZ"), QStringLiteral("up")});
    QCOMPARE(observer.events(), QStringList());
    QCOMPARE(sim_->connections_accepted(), 0);
    // Flushed first, so that both signals are in the journal when it is read.
    session.journal().flush();
    const std::vector<SignalRecord> records = session.journal().recent();
    QCOMPARE(records.size(), std::size_t(2));
    QCOMPARE(records[0].pair, QStringLiteral("EURUSD"));
    QCOMPARE(records[0].test, QString::fromLatin1(journal_test::kNotConnected));
    // For a pair that is not supported the record keeps no pair name, only the reason. This reason
    // comes before the missing connection, which applies to this signal too.
    QCOMPARE(records[1].pair, QString());
    QCOMPARE(records[1].test, QString::fromLatin1(journal_test::kUnsupported));
    QVERIFY(session.close());
}

// A socket error is told in the interface language, not in the socket's own
// English; its technical form stays in the log file.
void TradingSessionTest::refused_connection_is_told_in_plain_words() {
    RecordingObserver observer;
    TradingSession session(options());
    session.set_observer(&observer);
    StartRequest r = request();
    // A port just found free has no listener, so the connection is refused at once instead of
    // waiting for a greeting.
    r.url = QStringLiteral("wss://127.0.0.1:%1").arg(free_port_range(1));
    r.auth.url = r.url;
    QVERIFY(session.start(r));
    QTRY_VERIFY_WITH_TIMEOUT(session.state() == SessionState::Idle, 10000);
    const QString told = QStringLiteral("log: ") + r.url +
                         QStringLiteral(" нет соединения: платформа не принимает соединения по "
                                        "этому адресу");
    // contains() on a list compares whole entries, so the line must match to its end: any socket
    // text added after it would fail the test.
    QVERIFY2(observer.events().contains(told), qPrintable(observer.events().join('\n')));
    QVERIFY(session.close());
}

void TradingSessionTest::balance_text_data() {
    QTest::addColumn<double>("amount");
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("language");
    QTest::addColumn<QString>("text");
    // The no-break space that Russian formatting puts between thousands and before the currency
    // sign; an ordinary space in the expected text would not match.
    const QString nb = QString(QChar(0x00A0));
    QTest::newRow("demo, Russian") << 10000.0 << "demo"
                                   << "ru" << QStringLiteral("10") + nb + "000,00" + nb + "$";
    // The account kind chooses the currency sign and the language chooses its place and the
    // separators, so dollars and roubles are both tried in both languages.
    QTest::newRow("dollar, English") << 1234.5 << "real_dollar"
                                     << "en"
                                     << "$1,234.50";
    QTest::newRow("rouble, Russian")
        << 250.0 << "real_rub"
        << "ru" << QStringLiteral("250,00") + nb + QStringLiteral("₽");
    QTest::newRow("rouble, English") << 250.0 << "real_rub"
                                     << "en" << QStringLiteral("₽250.00");
    // The minus stands before the currency sign, not between the sign and the digits.
    QTest::newRow("below zero") << -12.3 << "demo"
                                << "en"
                                << "-$12.30";
    QTest::newRow("below zero, Russian") << -12.3 << "demo"
                                         << "ru" << QStringLiteral("-12,30") + nb + "$";
    // -0.001 becomes 0.00 at two decimals, and the minus has to go with the digits that were
    // rounded away.
    QTest::newRow("rounds to zero: no minus") << -0.001 << "demo"
                                              << "en"
                                              << "$0.00";
}

void TradingSessionTest::balance_text() {
    QFETCH(double, amount);
    QFETCH(QString, kind);
    QFETCH(QString, language);
    const QLocale locale = language == QLatin1String("ru")
                               ? QLocale(QLocale::Russian, QLocale::Russia)
                               : QLocale(QLocale::English, QLocale::UnitedStates);
    QTEST(kavro::balance_text(amount, kind, locale), "text");
}

// What the status line says in the cases the window test does not reach.
void TradingSessionTest::link_status_text_data() {
    QTest::addColumn<int>("port");
    QTest::addColumn<bool>("down");
    QTest::addColumn<int>("state");
    QTest::addColumn<qint64>("signal_ago_ms");  // -1: none
    QTest::addColumn<qint64>("contact_ago_ms"); // -1: none
    QTest::addColumn<QString>("pair");
    QTest::addColumn<QString>("text");
    const int connected = int(SessionState::Connected);
    QTest::newRow("receiver down, connecting")
        << -1 << true << int(SessionState::Connecting) << qint64(-1) << qint64(-1) << ""
        << "Приёмник: не работает · MetaTrader: обращений не было · Сигналов не было · "
           "Платформа: подключение...";
    // 90 s are shown as 1 minute, so minutes are cut down and not rounded up.
    QTest::newRow("quiet for 90 s is still in contact")
        << 81 << false << connected << qint64(-1) << qint64(90000) << ""
        << "Приёмник: 127.0.0.1:81 · MetaTrader: на связи (1 мин назад) · Сигналов не "
           "было · Платформа: подключена";
    // 13 hours before Wednesday 12:00 is Tuesday 23:00, so the time alone would be misread as
    // today's. A contact 3 hours old counts as lost.
    QTest::newRow("a signal of yesterday carries its date")
        << 80 << false << int(SessionState::Stopped) << qint64(13 * 3600 * 1000)
        << qint64(3 * 3600 * 1000) << "EURUSD"
        << "Приёмник: 127.0.0.1:80 · MetaTrader: нет связи 3 ч · Сигнал: EURUSD в "
           "03.03 23:00 МСК · Платформа: не подключена";
    // What a request sent as its pair is shown as text, cut short, with the
    // token masked.
    QTest::newRow("a long pair is cut")
        << 80 << false << connected << qint64(1000) << qint64(1000)
        << "EURUSD-and-then-a-very-long-text"
        << "Приёмник: 127.0.0.1:80 · MetaTrader: на связи (1 с назад) · Сигнал: EURUSD-and-then-…"
           " в 11:59:59 МСК · Платформа: подключена";
    // The pair is the token itself and comes out as ***. The time is one second before the clock's
    // 12:00:00.
    QTest::newRow("the token is masked")
        << 80 << false << connected << qint64(1000) << qint64(1000) << QString(kRigToken)
        << "Приёмник: 127.0.0.1:80 · MetaTrader: на связи (1 с назад) · Сигнал: *** в 11:59:59 МСК"
           " · Платформа: подключена";
}

void TradingSessionTest::link_status_text() {
    QFETCH(int, port);
    QFETCH(bool, down);
    QFETCH(int, state);
    QFETCH(qint64, signal_ago_ms);
    QFETCH(qint64, contact_ago_ms);
    QFETCH(QString, pair);
    // The masking knows the token only after this call, so it has to come before the text is
    // built.
    klog::set_secret(kRigToken);
    const qint64 now = clock_->now_ms(); // Wednesday 12:00 in Moscow
    LinkStatus link;
    link.receiver_host = QStringLiteral("127.0.0.1");
    link.receiver_port = port;
    link.receiver_down = down;
    link.state = SessionState(state);
    // With -1 the fields keep their defaults, which is how the link says that no signal has come;
    // the contact below works the same way.
    if (signal_ago_ms >= 0) {
        link.activity.last_signal_ms = now - signal_ago_ms;
        link.activity.last_signal_pair = pair;
    }
    if (contact_ago_ms >= 0)
        link.activity.last_contact_ms = now - contact_ago_ms;
    QTEST(kavro::link_status_text(link, now), "text");
}

} // namespace kavro::test

QTEST_GUILESS_MAIN(kavro::test::TradingSessionTest)
#include "tst_trading_session.moc"
