// The signal receiver against real HTTP clients on loopback: its answers, the
// hand-over of signals to the GUI thread, the choice of its port, the cases in
// which it cannot start, and a prompt stop.

#include "intake/port_scan.h"
#include "intake/signal_receiver.h"
#include "intake/trade_signal.h"
#include "storage/json.h"
#include "storage/settings_files.h"
#include "support/http_client.h"
#include "support/test_env.h"

#include <QElapsedTimer>
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QRandomGenerator>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QUdpSocket>
#include <QtTest>
#include <algorithm>
#include <memory>
#include <unistd.h>

using namespace kavro;

namespace {

// Records what the receiver emits, on the thread this object lives in, the
// way the window receives it: through queued connections.
class Collector : public QObject {
    Q_OBJECT
public:
    explicit Collector(SignalServerThread& receiver) {
        connect(&receiver, &SignalServerThread::data_received, this, &Collector::on_signal,
                Qt::QueuedConnection);
        connect(
            &receiver, &SignalServerThread::listening, this,
            [this](const QString&, int p) { port = p; }, Qt::QueuedConnection);
        connect(
            &receiver, &SignalServerThread::failed, this,
            [this](const QString& reason) { failure = reason; }, Qt::QueuedConnection);
    }
    bool started() const { return port > 0 || !failure.isNull(); }

    QList<TradeSignal> signals_;
    QList<QThread*> threads;
    int port = -1;
    QString failure;

public slots:
    void on_signal(const kavro::TradeSignal& s) {
        signals_.append(s);
        threads.append(QThread::currentThread());
    }
};

using test::free_port_range;
using test::raw_request;
using Answer = test::HttpAnswer;

} // namespace

class TestSignalReceiver : public QObject {
    Q_OBJECT

    std::unique_ptr<SignalServerThread> receiver_;
    std::unique_ptr<Collector> collector_;
    QNetworkAccessManager nam_;

    // Starts a receiver on 127.0.0.1 with the given ports and waits until it
    // listens or gives up.
    void start(int first, int count, std::function<bool(int)> in_use = {},
               QString host = QStringLiteral("127.0.0.1")) {
        SignalReceiverOptions o;
        o.first_port = first;
        o.port_count = count;
        o.listen_host = [host] { return host; };
        o.port_in_use = std::move(in_use);
        receiver_ = std::make_unique<SignalServerThread>(o);
        collector_ = std::make_unique<Collector>(*receiver_);
        receiver_->start();
        QTRY_VERIFY_WITH_TIMEOUT(collector_->started(), 10000);
    }

    Answer get(int port, const QString& target, const QByteArray& verb = "GET",
               const QList<QPair<QByteArray, QByteArray>>& headers = {}) {
        QNetworkRequest req(QUrl(QStringLiteral("http://127.0.0.1:%1%2").arg(port).arg(target)));
        for (const auto& h : headers)
            req.setRawHeader(h.first, h.second);
        QNetworkReply* reply = verb == "HEAD" ? nam_.head(req) : nam_.get(req);
        QSignalSpy done(reply, &QNetworkReply::finished);
        if (!reply->isFinished() && !done.wait(5000))
            return {};
        Answer a;
        a.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        a.body = reply->readAll();
        a.content_type = reply->rawHeader("Content-Type");
        reply->deleteLater();
        return a;
    }

private slots:
    void initTestCase() {
        nam_.setProxy(QNetworkProxy::NoProxy);
        register_trade_signal_type();
    }

    void cleanup() {
        collector_.reset();
        receiver_.reset();
    }

    void answers_data() {
        QTest::addColumn<QString>("target");
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<bool>("handed_on");
        QTest::addColumn<QString>("pair");
        QTest::addColumn<QString>("direct");

        QTest::newRow("signal") << "/?pair=EURUSD&direct=up" << 200 << QByteArray("EURUSD:up")
                                << true << "EURUSD"
                                << "up";
        QTest::newRow("both empty") << "/?pair=&direct=" << 200 << QByteArray(":") << true << ""
                                    << "";
        QTest::newRow("decoded values") << "/?pair=EUR%2FUSD&direct=up%2F" << 200
                                        << QByteArray("EUR/USD:up/") << true << "EUR/USD"
                                        << "up/";
        QTest::newRow("first value counts") << "/?pair=GBPUSD&pair=USDJPY&direct=down" << 200
                                            << QByteArray("GBPUSD:down") << true << "GBPUSD"
                                            << "down";
        // The answer is HTML: markup in a value comes back as text, while the
        // signal keeps the value as sent.
        QTest::newRow("markup escaped") << "/?pair=%3Cb%3EEURUSD&direct=up" << 200
                                        << QByteArray("&lt;b&gt;EURUSD:up") << true << "<b>EURUSD"
                                        << "up";
        QTest::newRow("no direct")
            << "/?pair=EURUSD" << 400 << QByteArray("Record not found") << false << ""
            << "";
        QTest::newRow("no pair") << "/?direct=up" << 400 << QByteArray("Record not found") << false
                                 << ""
                                 << "";
        QTest::newRow("other path")
            << "/signal?pair=EURUSD&direct=up" << 404 << QByteArray() << false << ""
            << "";
    }

    void answers() {
        QFETCH(QString, target);
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(bool, handed_on);
        QFETCH(QString, pair);
        QFETCH(QString, direct);

        start(free_port_range(1), 1);
        const Answer a = get(collector_->port, target);
        QCOMPARE(a.status, status);
        if (status == 200) {
            QCOMPARE(a.body, body);
            QCOMPARE(a.content_type, QByteArray("text/html; charset=utf-8"));
        } else {
            QVERIFY2(a.body.contains(body), a.body.constData());
        }
        // A later signal marks the end of what this request could have sent.
        QCOMPARE(get(collector_->port, QStringLiteral("/?pair=END&direct=x")).status, 200);
        QTRY_VERIFY(!collector_->signals_.isEmpty() &&
                    collector_->signals_.last().pair == QLatin1String("END"));
        QList<TradeSignal> expected;
        if (handed_on)
            expected.append(TradeSignal{pair, direct});
        expected.append(TradeSignal{QStringLiteral("END"), QStringLiteral("x")});
        QCOMPARE(collector_->signals_.size(), expected.size());
        QVERIFY(collector_->signals_ == expected);
    }

    void head_is_served_like_get() {
        start(free_port_range(1), 1);
        const Answer a = get(collector_->port, QStringLiteral("/?pair=EURUSD&direct=up"), "HEAD");
        QCOMPARE(a.status, 200);
        QVERIFY(a.body.isEmpty());
        QTRY_COMPARE(collector_->signals_.size(), 1);
        QCOMPARE(collector_->signals_.first().pair, QStringLiteral("EURUSD"));
        QCOMPARE(get(collector_->port, QStringLiteral("/?pair=EURUSD"), "HEAD").status, 400);
    }

    // A web page in a browser must not be able to place trades by pointing
    // an image or a script at the local endpoint.
    void requests_from_web_pages_are_refused_data() {
        QTest::addColumn<QByteArray>("header");
        QTest::addColumn<QByteArray>("value");
        QTest::addColumn<int>("status");
        QTest::newRow("cross-site origin")
            << QByteArray("Origin") << QByteArray("https://example.com") << 403;
        QTest::newRow("cross-site fetch")
            << QByteArray("Sec-Fetch-Site") << QByteArray("cross-site") << 403;
        QTest::newRow("rebound host name")
            << QByteArray("Sec-Fetch-Site") << QByteArray("same-origin") << 403;
        QTest::newRow("address typed by the user")
            << QByteArray("Sec-Fetch-Site") << QByteArray("none") << 200;
    }

    void requests_from_web_pages_are_refused() {
        QFETCH(QByteArray, header);
        QFETCH(QByteArray, value);
        QFETCH(int, status);
        start(free_port_range(1), 1);
        QCOMPARE(get(collector_->port, QStringLiteral("/?pair=EURUSD&direct=up"), "GET",
                     {{header, value}})
                     .status,
                 status);
        QCOMPARE(get(collector_->port, QStringLiteral("/?pair=END&direct=x")).status, 200);
        QTRY_VERIFY(!collector_->signals_.isEmpty() &&
                    collector_->signals_.last().pair == QLatin1String("END"));
        QCOMPARE(collector_->signals_.size(), status == 200 ? 2 : 1);
    }

    // Requests are answered while the GUI thread is busy; the signals reach
    // the GUI thread afterwards, all of them, in the order they were sent.
    void hand_over_in_order_without_waiting_for_the_gui_thread() {
        start(free_port_range(1), 1);
        const int n = 25;
        for (int i = 0; i < n; ++i) {
            // Blocking client: this thread's event loop does not run here.
            const Answer a = raw_request(collector_->port, "GET",
                                         "/?pair=EURUSD&direct=" + QByteArray::number(i));
            QCOMPARE(a.status, 200);
            QCOMPARE(a.body, "EURUSD:" + QByteArray::number(i));
        }
        QCOMPARE(collector_->signals_.size(), 0);
        QTRY_COMPARE(collector_->signals_.size(), n);
        for (int i = 0; i < n; ++i) {
            QCOMPARE(collector_->signals_[i].direct, QString::number(i));
            QCOMPARE(collector_->threads[i], QThread::currentThread());
        }
    }

    // Any internet socket on the port makes the receiver move on: TCP or
    // UDP, IPv4 or IPv6, whatever its address.
    void busy_port_moves_to_the_next_data() {
        QTest::addColumn<QString>("kind");
        QTest::newRow("tcp listener on all addresses") << "tcp";
        QTest::newRow("udp socket") << "udp";
        QTest::newRow("tcp over ipv6 loopback") << "tcp6";
    }

    void busy_port_moves_to_the_next() {
        QFETCH(QString, kind);
        const int first = free_port_range(5);
        QTcpServer tcp;
        QUdpSocket udp;
        if (kind == QLatin1String("tcp"))
            QVERIFY(tcp.listen(QHostAddress::Any, quint16(first)));
        else if (kind == QLatin1String("udp"))
            QVERIFY(udp.bind(QHostAddress::LocalHost, quint16(first)));
        else if (!tcp.listen(QHostAddress::LocalHostIPv6, quint16(first)))
            QSKIP("no IPv6 loopback on this machine");
        QVERIFY(is_port_in_use(first));

        start(first, 5);
        QCOMPARE(collector_->port, first + 1);
        QCOMPARE(get(first + 1, QStringLiteral("/?pair=EURUSD&direct=up")).body,
                 QByteArray("EURUSD:up"));
    }

    void all_ports_busy_keeps_the_receiver_down() {
        const int first = free_port_range(5);
        std::vector<std::unique_ptr<QTcpServer>> holders;
        for (int p = first; p < first + 5; ++p) {
            holders.push_back(std::make_unique<QTcpServer>());
            QVERIFY(holders.back()->listen(QHostAddress::LocalHost, quint16(p)));
        }
        start(first, 5);
        QCOMPARE(collector_->failure, QStringLiteral("Не удалось найти свободный порт."));
        QVERIFY(receiver_->wait(2000));
        QCOMPARE(receiver_->port(), -1);
    }

    // A second copy of the program that misses the first one in the socket
    // listing (both start at the same moment) still cannot bind its port.
    void a_second_receiver_cannot_share_the_port() {
        const int port = free_port_range(1);
        start(port, 1);
        QCOMPARE(collector_->port, port);

        SignalReceiverOptions o;
        o.first_port = port;
        o.port_count = 1;
        o.listen_host = [] { return QStringLiteral("127.0.0.1"); };
        o.port_in_use = [](int) { return false; };
        SignalServerThread second(o);
        Collector second_collector(second);
        second.start();
        QTRY_VERIFY(second_collector.started());
        QCOMPARE(second_collector.port, -1);
        QVERIFY2(second_collector.failure.contains(QString::number(port)),
                 qPrintable(second_collector.failure));

        // The first one keeps every signal.
        for (int i = 0; i < 6; ++i)
            QCOMPARE(get(port, QStringLiteral("/?pair=EURUSD&direct=up")).status, 200);
        QTRY_COMPARE(collector_->signals_.size(), 6);
        QCOMPARE(second_collector.signals_.size(), 0);
    }

    void host_that_cannot_be_bound_data() {
        QTest::addColumn<QString>("host");
        QTest::addColumn<QString>("reason");
        QTest::newRow("address of another machine") << "192.0.2.1"
                                                    << "не принадлежит";
        QTest::newRow("no host in the address") << ""
                                                << "не указан хост";
    }

    void host_that_cannot_be_bound() {
        QFETCH(QString, host);
        QFETCH(QString, reason);
        start(free_port_range(1), 1, {}, host);
        QVERIFY2(collector_->failure.contains(reason), qPrintable(collector_->failure));
        QVERIFY(receiver_->wait(2000));
    }

    void privileged_port_without_permission() {
        QFile f(QStringLiteral("/proc/sys/net/ipv4/ip_unprivileged_port_start"));
        if (geteuid() == 0 || !f.open(QIODevice::ReadOnly))
            QSKIP("privileged ports are open to this process");
        const int unprivileged_start = f.readAll().trimmed().toInt();
        int port = -1;
        for (int p = 1023; p >= 1000 && port < 0; --p)
            if (p < unprivileged_start && !is_port_in_use(p))
                port = p;
        if (port < 0)
            QSKIP("ports below 1024 are open to every user on this machine");
        start(port, 1);
        QVERIFY2(collector_->failure.contains(QStringLiteral("1024")),
                 qPrintable(collector_->failure));
    }

    void stop_is_prompt_with_idle_connections_open() {
        start(free_port_range(1), 1);
        const int port = collector_->port;

        // One connection kept alive after a request, one that never sent one.
        QTcpSocket kept;
        kept.connectToHost(QHostAddress::LocalHost, quint16(port));
        QVERIFY(kept.waitForConnected(3000));
        kept.write("GET /?pair=EURUSD&direct=up HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
        QVERIFY(kept.waitForReadyRead(3000));
        QVERIFY(kept.readAll().startsWith("HTTP/1.1 200"));
        QTcpSocket silent;
        silent.connectToHost(QHostAddress::LocalHost, quint16(port));
        QVERIFY(silent.waitForConnected(3000));

        QElapsedTimer t;
        t.start();
        receiver_->stop();
        QVERIFY(receiver_->wait(300));
        QVERIFY2(t.elapsed() < 300, qPrintable(QString::number(t.elapsed())));

        // Nothing listens any more, and the kept connection hands on nothing.
        QTcpSocket late;
        late.connectToHost(QHostAddress::LocalHost, quint16(port));
        QVERIFY(!late.waitForConnected(1000));
        kept.write("GET /?pair=GBPUSD&direct=up HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
        kept.waitForReadyRead(500);
        QTest::qWait(50);
        QCOMPARE(collector_->signals_.size(), 1);
    }

    // A stop that comes while the thread is still choosing its port or
    // binding must end it too.
    void stop_right_after_start() {
        for (int i = 0; i < 20; ++i) {
            SignalReceiverOptions o;
            o.first_port = free_port_range(1);
            o.port_count = 1;
            o.listen_host = [] { return QStringLiteral("127.0.0.1"); };
            SignalServerThread r(o);
            r.start();
            if (i % 2)
                QThread::usleep(200 * i);
            r.stop();
            QVERIFY(r.wait(1000));
        }
    }

    void normalisation_data() {
        QTest::addColumn<QString>("pair");
        QTest::addColumn<QString>("direct");
        QTest::addColumn<bool>("supported");
        QTest::addColumn<QString>("out_pair");
        QTest::addColumn<QString>("out_direct");
        QTest::newRow("plain") << "EURUSD"
                               << "up" << true << "EURUSD"
                               << "up";
        QTest::newRow("broker suffix") << "EURUSDm"
                                       << "down" << true << "EURUSD"
                                       << "down";
        QTest::newRow("prefix and suffix") << "#EURUSD.pro"
                                           << "up" << true << "EURUSD"
                                           << "up";
        QTest::newRow("first six letters") << "BTCUSDT"
                                           << "up" << true << "BTCUSD"
                                           << "up";
        QTest::newRow("lower case kept") << "eurusd"
                                         << "up" << true << "eurusd"
                                         << "up";
        QTest::newRow("letters after a gap") << "X.EURUSD"
                                             << "up" << true << "EURUSD"
                                             << "up";
        QTest::newRow("slash in direction") << "EURUSD"
                                            << "up/" << true << "EURUSD"
                                            << "up";
        QTest::newRow("every slash removed") << "EURUSD"
                                             << "/d/o/wn/" << true << "EURUSD"
                                             << "down";
        QTest::newRow("slash in pair") << "EUR/USD"
                                       << "up" << false << ""
                                       << "";
        QTest::newRow("empty pair") << ""
                                    << "" << false << ""
                                    << "";
        // A Cyrillic "Е" is a letter, but not an ASCII one.
        QTest::newRow("non-ASCII letter") << QString::fromUtf8("ЕURUSD") << "up" << false << ""
                                          << "";
    }

    void normalisation() {
        QFETCH(QString, pair);
        QFETCH(QString, direct);
        QFETCH(bool, supported);
        QFETCH(QString, out_pair);
        QFETCH(QString, out_direct);
        TradeSignal s{pair, direct};
        QCOMPARE(normalize_signal(s), supported);
        if (supported) {
            QCOMPARE(s.pair, out_pair);
            QCOMPARE(s.direct, out_direct);
        } else {
            QCOMPARE(s, (TradeSignal{pair, direct}));
        }
    }

    void listen_host_data() {
        QTest::addColumn<QString>("mt4_url");
        QTest::addColumn<QString>("host");
        QTest::newRow("port in the address is ignored") << "http://127.0.0.1:85"
                                                        << "127.0.0.1";
        QTest::newRow("https and blanks") << "  https://192.168.1.5 "
                                          << "192.168.1.5";
        QTest::newRow("no scheme") << "localhost:80"
                                   << "localhost";
        QTest::newRow("trailing path") << "http://127.0.0.1/"
                                       << "127.0.0.1";
        QTest::newRow("ipv6 literal") << "http://[::1]:80"
                                      << "::1";
    }

    void listen_host() {
        QFETCH(QString, mt4_url);
        QFETCH(QString, host);
        QCOMPARE(listen_host_from_mt4_url(mt4_url), host);
    }

    // With no address saved the receiver stores the loopback address with
    // port 80 and listens on loopback.
    void missing_address_is_stored_as_loopback() {
        test::TempDataDir dir;
        SignalReceiverOptions o;
        o.first_port = free_port_range(1);
        o.port_count = 1;
        receiver_ = std::make_unique<SignalServerThread>(o);
        collector_ = std::make_unique<Collector>(*receiver_);
        receiver_->start();
        QTRY_VERIFY_WITH_TIMEOUT(collector_->started(), 10000);
        QCOMPARE(receiver_->host(), QStringLiteral("127.0.0.1"));
        QCOMPARE(QString::fromStdString(read_file(dir.file(QString::fromLatin1(AUTH_DATA_FILE)))),
                 QStringLiteral("{\n    \"mt4_url\": \"http://127.0.0.1:80\"\n}"));
        QCOMPARE(load_auth_data().mt4_url, std::optional<QString>("http://127.0.0.1:80"));
    }

    void proc_net_table() {
        // Two listeners, a connection in TIME_WAIT and an established one.
        const std::string tcp =
            "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid\n"
            "   0: 0100007F:0050 00000000:0000 0A 00000000:00000000 00:00000000 00000000  0\n"
            "   1: 00000000:1F90 00000000:0000 0A 00000000:00000000 00:00000000 00000000  0\n"
            "   2: 0100007F:0051 0100007F:D431 06 00000000:00000000 03:00001234 00000000  0\n"
            "   3: 0100007F:0052 0100007F:D432 01 00000000:00000000 00:00000000 00000000  0\n"
            "garbage\n";
        QCOMPARE(parse_proc_net_ports(tcp, true), (std::vector<int>{80, 8080, 82}));
        const std::string udp6 =
            "  sl  local_address                         remote_address                        st\n"
            "  5: 00000000000000000000000001000000:0053 00000000000000000000000000000000:0000 07\n"
            "  6: 00000000000000000000000001000000:0051 00000000000000000000000000000000:0000 06\n";
        QCOMPARE(parse_proc_net_ports(udp6, false), (std::vector<int>{83, 81}));
    }
};

QTEST_GUILESS_MAIN(TestSignalReceiver)
#include "tst_signal_receiver.moc"
