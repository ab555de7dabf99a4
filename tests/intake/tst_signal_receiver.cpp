// The signal receiver against real HTTP clients on loopback: its answers, the
// hand-over of signals to the GUI thread, the choice of its port, the cases in
// which it cannot start, and a prompt stop.

#include "intake/port_scan.h"
#include "intake/receiver_probe.h"
#include "intake/signal_receiver.h"
#include "intake/trade_signal.h"
#include "storage/clock.h"
#include "storage/json.h"
#include "storage/paths.h"
#include "storage/settings_files.h"
#include "support/http_client.h"
#include "support/test_env.h"

#include <QDir>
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
#include <atomic>
#include <memory>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <set>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

using namespace kavro;
using namespace std::chrono_literals;

namespace {

// Records what the receiver emits, on the thread this object lives in, the
// way the window receives it: through queued connections.
class Collector : public QObject {
    Q_OBJECT
public:
    // Queued connections run the handlers in the thread this object belongs to, so the fields need
    // no lock although the receiver works in another thread. Nothing arrives until that thread's
    // event loop runs, and the tests use this to tell an emitted signal from a delivered one.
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
    // True for either outcome of a start. The null string means that no failure was reported, so
    // the receiver's text decides nothing here but its presence.
    bool started() const { return port > 0 || !failure.isNull(); }

    // The trailing underscore is needed because Qt defines "signals" as a macro.
    QList<TradeSignal> signals_;
    // Has one entry for each entry of signals_, at the same index.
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

// A client socket of our own, for what a terminal may do that Qt's classes
// hide: requests sent in one write, headers trickled, connections left open.
class RawConn {
public:
    // Connects in blocking mode. A refused connection leaves fd_ at -1, which ok() reports, so a
    // test can check it before it sends. The address is given in host byte order and converted
    // here. Success means that the system completed the handshake, not that the receiver has
    // accepted the connection yet.
    explicit RawConn(int port, quint32 address = INADDR_LOOPBACK) {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(quint16(port));
        a.sin_addr.s_addr = htonl(address);
        if (::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0) {
            ::close(fd_);
            fd_ = -1;
        }
    }
    ~RawConn() {
        if (fd_ >= 0)
            ::close(fd_);
    }
    // The object owns its descriptor. A copy would close the same number twice, and the second
    // close could hit a socket opened in between.
    RawConn(const RawConn&) = delete;
    RawConn& operator=(const RawConn&) = delete;

    bool ok() const { return fd_ >= 0; }
    int fd() const { return fd_; }
    // The port the system chose for this end. The receiver's socket for the same connection has it
    // as its peer port, which is how a test finds that socket.
    int local_port() const {
        sockaddr_in a{};
        socklen_t len = sizeof(a);
        getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
        return ntohs(a.sin_port);
    }
    // send may take just part of the data, so the loop goes on from what was sent. MSG_NOSIGNAL
    // makes a connection closed by the receiver come back as false; without it the signal SIGPIPE
    // would end the test process.
    bool send_all(const QByteArray& data) {
        qint64 sent = 0;
        while (sent < data.size()) {
            const ssize_t n = ::send(fd_, data.constData() + sent, size_t(data.size() - sent),
                                     MSG_NOSIGNAL);
            if (n <= 0)
                return false;
            sent += n;
        }
        return true;
    }
    // One recv: what has arrived by the time the first bytes are there.
    QByteArray recv_once(int timeout_ms = 10000) {
        // An empty result stands for a timeout, an error and a closed connection alike. Callers
        // that need to tell them apart have to look at the time or at the socket.
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, timeout_ms) <= 0)
            return {};
        char buf[65536];
        const ssize_t n = ::recv(fd_, buf, sizeof(buf), 0);
        return n > 0 ? QByteArray(buf, int(n)) : QByteArray();
    }
    // Reads until `count` whole answers (with Content-Length bodies) are here.
    QList<QByteArray> answers(int count, int timeout_ms = 20000) {
        // Bytes beyond the answers asked for stay in buffer_ for the next call. On a timeout or a
        // closed connection the list is shorter than count, so callers check its size before they
        // use an element.
        QList<QByteArray> out;
        QElapsedTimer t;
        t.start();
        while (out.size() < count && t.elapsed() < timeout_ms) {
            const int head_end = buffer_.indexOf("\r\n\r\n");
            if (head_end >= 0) {
                // Header names may come in any case, so the search works on a lower-case copy
                // while the answer handed out keeps its bytes as received.
                const QByteArray head = buffer_.left(head_end).toLower();
                const int cl = head.indexOf("content-length:");
                // The 15 is the length of "content-length:". From "content-length: 9\r\n" the
                // slice is " 9\r", which trims to 9. Without that header the length is 0 and the
                // answer ends at its blank line.
                const int length =
                    cl < 0 ? 0 : head.mid(cl + 15, head.indexOf('\n', cl) - cl - 15).trimmed().toInt();
                if (buffer_.size() >= head_end + 4 + length) {
                    out << buffer_.left(head_end + 4 + length);
                    buffer_.remove(0, head_end + 4 + length);
                    // Looks at the buffer again before reading, because several answers may have
                    // come in one read. Waiting on the socket at this point could run into the
                    // timeout with a complete answer already here.
                    continue;
                }
            }
            // Passes on what is left of the time, and at least 1 ms: a negative value would make
            // poll wait without a limit.
            const QByteArray more = recv_once(int(std::max<qint64>(1, timeout_ms - t.elapsed())));
            if (more.isEmpty())
                break;
            buffer_ += more;
        }
        return out;
    }

private:
    int fd_ = -1;
    QByteArray buffer_;
};

// Lines passed in extra must end with their own \r\n, since the function adds just the blank line
// that closes the header. They come after the Host line, so a field count has to include that one.
QByteArray signal_request(const QByteArray& pair, const QByteArray& extra = {}) {
    return "GET /?pair=" + pair + "&direct=up HTTP/1.1\r\nHost: 127.0.0.1\r\n" + extra + "\r\n";
}

// "HTTP/1.1 " takes nine characters and the three digits follow. An empty answer gives 0, which
// equals no status a test expects.
int status_of(const QByteArray& answer) {
    return answer.mid(9, 3).toInt();
}

QByteArray body_of(const QByteArray& answer) {
    return answer.mid(answer.indexOf("\r\n\r\n") + 4);
}

// This process's TCP sockets whose local port is `port`: the receiver's
// listening socket and its accepted connections.
std::vector<int> own_sockets_on_port(int port) {
    std::vector<int> out;
    const QDir fds(QStringLiteral("/proc/self/fd"));
    // The entries are links to whatever the process has open. Sockets are no regular files, and
    // QDir lists them only with the System filter.
    for (const QString& name : fds.entryList(QDir::Files | QDir::System)) {
        const int fd = name.toInt();
        sockaddr_in a{};
        socklen_t len = sizeof(a);
        // getsockname fails for descriptors that are not sockets, and the family check leaves out
        // sockets other than IPv4, whose address has another layout.
        if (getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0 || a.sin_family != AF_INET)
            continue;
        if (ntohs(a.sin_port) == port)
            out.push_back(fd);
    }
    return out;
}

// A listening socket has no peer, so it gives -1 and cannot match a client's port.
int peer_port(int fd) {
    sockaddr_in a{};
    socklen_t len = sizeof(a);
    if (getpeername(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0)
        return -1;
    return ntohs(a.sin_port);
}

// Linux keeps one directory under /proc/self/task for each thread of the process.
int thread_count() {
    return int(QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot).size());
}

} // namespace

// Every test works with a receiver of its own on a port that was free. Many end with a signal
// whose pair is END: signals are handed over in order, so once END has arrived, nothing an earlier
// request caused can still be on its way, and the count is final without a fixed wait.
class TestSignalReceiver : public QObject {
    Q_OBJECT

    std::unique_ptr<SignalServerThread> receiver_;
    std::unique_ptr<Collector> collector_;
    QNetworkAccessManager nam_;

    // Starts a receiver on 127.0.0.1 with the given ports and waits until it
    // listens or gives up.
    void start(int first, int count, std::function<bool(int)> in_use = {},
               QString host = QStringLiteral("127.0.0.1"), SignalReceiverOptions o = {}) {
        // These four fields overwrite what the caller put into the options, so a test passes o for
        // the remaining ones, such as the clock or the timeouts.
        o.first_port = first;
        o.port_count = count;
        o.listen_host = [host] { return host; };
        // An empty function leaves the check to the receiver itself. The busy port tests depend on
        // this, as they pass none and still expect taken ports to be noticed.
        o.port_in_use = std::move(in_use);
        receiver_ = std::make_unique<SignalServerThread>(o);
        // The collector is connected before the thread starts, so a receiver that listens or fails
        // at once is still noticed.
        collector_ = std::make_unique<Collector>(*receiver_);
        receiver_->start();
        // QTRY_VERIFY keeps the event loop running while it waits. A plain sleep would never see
        // the result, since the collector gets it through queued connections.
        QTRY_VERIFY_WITH_TIMEOUT(collector_->started(), 10000);
    }

    // Waits in an event loop, so queued signals may be delivered during the call. Tests that need
    // this thread to stay blocked use raw_request instead.
    Answer get(int port, const QString& target, const QByteArray& verb = "GET",
               const QList<QPair<QByteArray, QByteArray>>& headers = {}) {
        QNetworkRequest req(QUrl(QStringLiteral("http://127.0.0.1:%1%2").arg(port).arg(target)));
        for (const auto& h : headers)
            req.setRawHeader(h.first, h.second);
        // Any verb other than HEAD is sent as GET. Other methods need raw_request or a RawConn.
        QNetworkReply* reply = verb == "HEAD" ? nam_.head(req) : nam_.get(req);
        QSignalSpy done(reply, &QNetworkReply::finished);
        // The finished state is checked first because the spy notices just what is emitted after
        // its creation.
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
        // A proxy set up on the machine must not get between the test and its loopback address.
        nam_.setProxy(QNetworkProxy::NoProxy);
        // A queued connection copies its arguments into an event, which Qt can do only for types
        // known to its meta-type system. This has to happen before the first signal is handed
        // over.
        register_trade_signal_type();
    }

    // Runs after each test function and each data row. The collector goes first, which cuts its
    // connections and drops events still queued for it, before the thread it listens to is taken
    // down.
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
        // An empty value is not the same as an absent one: both names are present here, so the
        // request counts as a signal, while the rows below that leave a name out get 400.
        QTest::newRow("both empty") << "/?pair=&direct=" << 200 << QByteArray(":") << true << ""
                                    << "";
        // %2F is decoded before the value is answered and handed on. The slash is still in the
        // signal, since normalising it is a separate step that the receiver does not take here.
        QTest::newRow("decoded values") << "/?pair=EUR%2FUSD&direct=up%2F" << 200
                                        << QByteArray("EUR/USD:up/") << true << "EUR/USD"
                                        << "up/";
        // A repeated name neither fails nor overrides: the second pair is ignored.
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
            // The error page may hold more than the expected text, hence the search. For the 404
            // row the expected text is empty, which any body contains, so there the status alone
            // decides.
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
        // Comparing the sizes first prints both numbers on a failure; the comparison of the lists
        // below would only say that they differ.
        QCOMPARE(collector_->signals_.size(), expected.size());
        QVERIFY(collector_->signals_ == expected);
    }

    // HEAD asks what GET would answer: the same status and length, no body,
    // and no trade.
    void head_is_answered_like_get_without_trading() {
        start(free_port_range(1), 1);
        // HEAD reaches the same path with a complete signal, so the status is 200 although nothing
        // is handed on. The incomplete one below gets the 400 that GET would get.
        const Answer a = get(collector_->port, QStringLiteral("/?pair=EURUSD&direct=up"), "HEAD");
        QCOMPARE(a.status, 200);
        QVERIFY(a.body.isEmpty());
        QCOMPARE(get(collector_->port, QStringLiteral("/?pair=EURUSD"), "HEAD").status, 400);
        QCOMPARE(get(collector_->port, QStringLiteral("/?pair=END&direct=x")).status, 200);
        QTRY_VERIFY(!collector_->signals_.isEmpty());
        // Only END is counted. Had one of the two HEAD requests been handed on, it would stand in
        // front of END.
        QCOMPARE(collector_->signals_.size(), 1);
        QCOMPARE(collector_->signals_.first().pair, QStringLiteral("END"));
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
        // A page whose name was rebound to this machine counts as the same origin for the browser,
        // so "same-origin" has to be refused as well. Browsers send "none" when the user entered
        // the address, and that row is let through.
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
        // END adds one to the count, so an accepted request makes two and a refused one leaves END
        // alone.
        QCOMPARE(collector_->signals_.size(), status == 200 ? 2 : 1);
    }

    // GET /health tells the terminal the program is there: a small JSON
    // object, no signal, and a contact noted unless the program asked itself.
    // The same guards as a signal keep web pages and rebound names out.
    void health_check_data() {
        // The column may also carry a target after a blank, as in "GET /health?ea=1"; the test
        // splits it.
        QTest::addColumn<QByteArray>("verb");
        QTest::addColumn<QByteArray>("headers"); // raw header lines
        QTest::addColumn<int>("status");
        QTest::addColumn<bool>("contact");
        QTest::newRow("terminal") << QByteArray("GET") << QByteArray() << 200 << true;
        QTest::newRow("with a query")
            << QByteArray("GET /health?ea=1") << QByteArray() << 200 << true;
        QTest::newRow("HEAD") << QByteArray("HEAD") << QByteArray() << 200 << true;
        QTest::newRow("the program's own check")
            << QByteArray("GET") << QByteArray("X-Kavro-Self-Check: 1\r\n") << 200 << false;
        QTest::newRow("web page") << QByteArray("GET")
                                  << QByteArray("Origin: https://example.com\r\n") << 403 << false;
        QTest::newRow("cross-site fetch")
            << QByteArray("GET") << QByteArray("Sec-Fetch-Site: cross-site\r\n") << 403 << false;
        QTest::newRow("POST") << QByteArray("POST") << QByteArray() << 405 << false;
    }

    void health_check() {
        QFETCH(QByteArray, verb);
        QFETCH(QByteArray, headers);
        QFETCH(int, status);
        QFETCH(bool, contact);
        SignalReceiverOptions o;
        // The clock stands still until the test moves it, so the times the receiver notes can be
        // compared exactly.
        auto clock = std::make_shared<ManualClock>(moscow_datetime(2026, 3, 4, 12, 0, 5));
        o.clock = clock;
        start(free_port_range(1), 1, {}, QStringLiteral("127.0.0.1"), o);
        const int port = collector_->port;
        // The spy counts in the thread that emits, so the count can be compared right after a
        // blocking request, without running this thread's event loop.
        QSignalSpy contacts(receiver_.get(), &SignalServerThread::contacted);
        // This signal is the first contact and sets both times. After the clock moves on by 30 s,
        // a health request that counts as a contact brings last_contact_ms up to now, and one that
        // does not leaves it 30000 ms behind.
        QCOMPARE(get(port, QStringLiteral("/?pair=EURUSD&direct=up")).status, 200);
        QCOMPARE(contacts.count(), 1);
        clock->advance_ms(30000);
        receiver_->set_platform_connected(true);

        QByteArray target = "/health";
        // The target has to be cut out before verb is shortened, because both come from the same
        // text. "GET /health?ea=1" becomes the target "/health?ea=1" and the verb "GET".
        if (verb.contains(' ')) {
            target = verb.mid(verb.indexOf(' ') + 1);
            verb = verb.left(verb.indexOf(' '));
        }
        const Answer a = raw_request(port, verb, target, headers);
        QCOMPARE(a.status, status);
        const ReceiverActivity seen = receiver_->activity();
        QCOMPARE(seen.last_signal_pair, QStringLiteral("EURUSD"));
        // The signal time stays 30 s behind in all rows: a health request never passes for a
        // signal.
        QCOMPARE(*seen.last_signal_ms, clock->now_ms() - 30000);
        QCOMPARE(*seen.last_contact_ms, clock->now_ms() - (contact ? 0 : 30000));
        QCOMPARE(contacts.count(), contact ? 2 : 1);
        // HEAD has no body to parse and the refused rows have another one. The verb was shortened
        // above, so the row with a query is checked here too.
        if (status == 200 && verb == "GET") {
            QCOMPARE(a.content_type, QByteArray("application/json"));
            const Json body = parse_json(a.body.toStdString());
            // Compared as text, so the order of the keys counts as well. last_signal shows the
            // clock's time from before the 30 s were added.
            QCOMPARE(
                qstr(body.dump()),
                QStringLiteral(
                    R"({"program":"Kavro Rororav","version":"%1","platform_connected":true,"port":%2,"last_signal":"2026-03-04 12:00:05"})")
                    .arg(QLatin1String(CURRENT_VERSION))
                    .arg(port));
        }
        // No signal came of it.
        QCOMPARE(get(port, QStringLiteral("/?pair=END&direct=x")).status, 200);
        QTRY_VERIFY(!collector_->signals_.isEmpty() &&
                    collector_->signals_.last().pair == QLatin1String("END"));
        // The signal sent at the start and END. A health request handed on by mistake would make
        // three.
        QCOMPARE(collector_->signals_.size(), 2);
    }

    void health_before_any_signal_has_none() {
        start(free_port_range(1), 1);
        const Answer a = get(collector_->port, QStringLiteral("/health"));
        QCOMPARE(a.status, 200);
        const Json body = parse_json(a.body.toStdString());
        // Before the first signal the key is there with null, so a reader can tell "none yet" from
        // a time.
        QVERIFY(body["last_signal"].is_null());
        QCOMPARE(body["platform_connected"].get<bool>(), false);
        QCOMPARE(body["port"].get<int>(), collector_->port);
        // A web page whose name was rebound to this machine learns nothing,
        // and is no contact.
        QSignalSpy contacts(receiver_.get(), &SignalServerThread::contacted);
        // A raw connection lets the test choose the Host line itself; the Qt client derives it
        // from the address it is told to open.
        RawConn rebound(collector_->port);
        QVERIFY(rebound.ok());
        QVERIFY(rebound.send_all(
            "GET /health HTTP/1.1\r\nHost: evil.example\r\nConnection: close\r\n\r\n"));
        QVERIFY(rebound.recv_once().startsWith("HTTP/1.1 403 "));
        QCOMPARE(contacts.count(), 0);
    }

    // The program's check of its own receiver, as the window runs it off the
    // GUI thread: the round trip from a running receiver (no contact of the
    // terminal), and a reason in the user's words when there is no answer.
    void probe_of_the_receiver() {
        start(free_port_range(1), 1);
        ReceiverProbe probe;
        // The probe blocks its own thread while this one waits in join, so no event loop runs
        // here. An answer shows that the receiver needs nothing from the GUI thread to reply.
        std::thread([&] {
            probe = probe_receiver(QStringLiteral("127.0.0.1"), collector_->port, 3000ms);
        }).join();
        QVERIFY2(probe.answered, qPrintable(probe.error));
        QCOMPARE(probe.status, 200);
        QVERIFY(probe.round_trip_ms >= 0 && probe.round_trip_ms < 3000);
        // The probe asked the receiver and got 200, yet no contact is noted. Otherwise the
        // program's own check would look like a sign of life from the terminal.
        QVERIFY(!receiver_->activity().last_contact_ms);

        // Nobody on the port.
        const int closed = free_port_range(1);
        // The port was free a moment ago and nothing was bound to it since, so the system refuses
        // the connection at once and the 3 s are not used up.
        probe = probe_receiver(QStringLiteral("127.0.0.1"), closed, 3000ms);
        QVERIFY(!probe.answered);
        QCOMPARE(probe.error, QStringLiteral("соединение отклонено"));

        // Something takes the connection and never answers.
        QTcpServer silent;
        // The system completes connections to a listening socket by itself, even when the program
        // never accepts them. The probe therefore connects and then waits in vain until its 300 ms
        // are over, which must read differently from a refusal.
        QVERIFY(silent.listen(QHostAddress::LocalHost, quint16(free_port_range(1))));
        const int silent_port = silent.serverPort();
        std::thread([&] {
            probe = probe_receiver(QStringLiteral("127.0.0.1"), silent_port, 300ms);
        }).join();
        QVERIFY(!probe.answered);
        QCOMPARE(probe.error, QStringLiteral("нет ответа"));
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
        // All 25 requests have been answered, but their signals still wait in this thread's event
        // queue. A count above 0 would mean that they were delivered from another thread.
        QCOMPARE(collector_->signals_.size(), 0);
        QTRY_COMPARE(collector_->signals_.size(), n);
        for (int i = 0; i < n; ++i) {
            // The direction carries the number of the request, so a swap or a loss shows at the
            // first index where it happens.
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
        // Makes sure that the scan sees the socket of this row. Otherwise a receiver that moved on
        // for another reason could pass the test.
        QVERIFY(is_port_in_use(first));

        start(first, 5);
        // The first of the five ports is taken, so the next one is expected, and the request below
        // shows that the receiver really serves there.
        QCOMPARE(collector_->port, first + 1);
        QCOMPARE(get(first + 1, QStringLiteral("/?pair=EURUSD&direct=up")).body,
                 QByteArray("EURUSD:up"));
    }

    void all_ports_busy_keeps_the_receiver_down() {
        const int first = free_port_range(5);
        std::vector<std::unique_ptr<QTcpServer>> holders;
        for (int p = first; p < first + 5; ++p) {
            holders.push_back(std::make_unique<QTcpServer>());
            // Each of the five ports is held until the end of the test by its own server, which is
            // why the servers are kept in a vector.
            QVERIFY(holders.back()->listen(QHostAddress::LocalHost, quint16(p)));
        }
        start(first, 5);
        QCOMPARE(collector_->failure, QStringLiteral("Не удалось найти свободный порт."));
        // The thread ends by itself after reporting the failure, without a call of stop, and
        // port() then stays at -1.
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
        // Claims that every port is free, so the second receiver gets past its check and has to
        // fail in the bind itself.
        o.port_in_use = [](int) { return false; };
        SignalServerThread second(o);
        Collector second_collector(second);
        second.start();
        QTRY_VERIFY(second_collector.started());
        QCOMPARE(second_collector.port, -1);
        // The message must name the port, so that the user knows which one is taken.
        QVERIFY2(second_collector.failure.contains(QString::number(port)),
                 qPrintable(second_collector.failure));
        // Said in the interface language, not in the system's English.
        QVERIFY2(!second_collector.failure.contains(QStringLiteral("Address already in use")),
                 qPrintable(second_collector.failure));

        // The first one keeps every signal.
        for (int i = 0; i < 6; ++i)
            QCOMPARE(get(port, QStringLiteral("/?pair=EURUSD&direct=up")).status, 200);
        QTRY_COMPARE(collector_->signals_.size(), 6);
        QCOMPARE(second_collector.signals_.size(), 0);
    }

    // The first address comes from a block reserved for documentation, so no machine should own
    // it, and names ending in ".invalid" are reserved never to resolve. For that name just the
    // start of the message is compared, up to the resolver's own reason.
    void host_that_cannot_be_bound_data() {
        QTest::addColumn<QString>("host");
        QTest::addColumn<QString>("reason");
        QTest::newRow("address of another machine") << "192.0.2.1"
                                                    << "не принадлежит";
        QTest::newRow("no host in the address") << ""
                                                << "не указан хост";
        // Said in the interface language (the resolver's reason depends on
        // the machine's name service: no such name, or no answer).
        QTest::newRow("name that does not resolve")
            << "no-such-host.invalid"
            << "не удалось найти адрес no-such-host.invalid: ";
    }

    void host_that_cannot_be_bound() {
        QFETCH(QString, host);
        QFETCH(QString, reason);
        start(free_port_range(1), 1, {}, host);
        QVERIFY2(collector_->failure.contains(reason), qPrintable(collector_->failure));
        // As with busy ports, the thread must be finished after its report and not wait for a
        // stop.
        QVERIFY(receiver_->wait(2000));
    }

    void privileged_port_without_permission() {
        // Linux keeps here the first port that an ordinary user may bind. It is often 1024 but can
        // be set lower, even to 0.
        QFile f(QStringLiteral("/proc/sys/net/ipv4/ip_unprivileged_port_start"));
        // A process running as root could bind these ports, so there would be no failure to look
        // at.
        if (geteuid() == 0 || !f.open(QIODevice::ReadOnly))
            QSKIP("privileged ports are open to this process");
        const int unprivileged_start = f.readAll().trimmed().toInt();
        int port = -1;
        // Takes the highest restricted port that is unused, so that the failure comes from the
        // permission and not from another program. With a limit of 1024 the search begins at 1023;
        // with a limit of 1000 or less it finds nothing and the test is skipped.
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
        // The first connection is left open after its answer, and the second one below never sends
        // a byte. A receiver that waited for either of them to end would run past the limit.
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
        // The timer was started before stop(), so time spent inside that call counts too, which
        // the limit given to wait() alone would not cover.
        QVERIFY2(t.elapsed() < 300, qPrintable(QString::number(t.elapsed())));

        // Nothing listens any more, and the kept connection hands on nothing.
        QTcpSocket late;
        late.connectToHost(QHostAddress::LocalHost, quint16(port));
        QVERIFY(!late.waitForConnected(1000));
        kept.write("GET /?pair=GBPUSD&direct=up HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
        // Returns as soon as an answer or the closing of the connection shows up. The qWait after
        // it runs the event loop, so a signal sent by mistake would have been delivered before the
        // count.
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
            // Even rounds stop at once. Odd rounds first sleep 200 * i microseconds, from 0.2 ms
            // up to 3.8 ms, so that the stop meets the thread at different points of its start.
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
        // The first six ASCII letters in a row are the pair, so what stands before and after them
        // is dropped: "#EURUSD.pro" gives "EURUSD".
        QTest::newRow("prefix and suffix") << "#EURUSD.pro"
                                           << "up" << true << "EURUSD"
                                           << "up";
        // The cut comes after six letters even when more follow, so the T at the end is lost.
        QTest::newRow("first six letters") << "BTCUSDT"
                                           << "up" << true << "BTCUSD"
                                           << "up";
        QTest::newRow("lower case kept") << "eurusd"
                                         << "up" << true << "eurusd"
                                         << "up";
        // The single X is a run of one letter that the dot ends. Letters are not gathered across a
        // gap, or the result would be "XEURUS".
        QTest::newRow("letters after a gap") << "X.EURUSD"
                                             << "up" << true << "EURUSD"
                                             << "up";
        QTest::newRow("slash in direction") << "EURUSD"
                                            << "up/" << true << "EURUSD"
                                            << "up";
        QTest::newRow("every slash removed") << "EURUSD"
                                             << "/d/o/wn/" << true << "EURUSD"
                                             << "down";
        // The slash splits the name into two runs of three, so there is no run of six and the pair
        // is not supported. A slash in the direction, by contrast, is simply removed.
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
            // On false the signal must be exactly as it came in, so that callers can still show
            // what was received.
            QCOMPARE(s, (TradeSignal{pair, direct}));
        }
    }

    // The address may come with or without a scheme, port, path or blanks around it, and what is
    // left is the bare host. An IPv6 address loses its brackets, which belong to the address
    // notation and not to the host.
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
        // Gives the test a data directory of its own, so the file that the receiver stores is
        // created there.
        test::TempDataDir dir;
        SignalReceiverOptions o;
        o.first_port = free_port_range(1);
        o.port_count = 1;
        // Built by hand and not through start(), because start() would set listen_host and the
        // receiver would then have no reason to look at the saved address.
        receiver_ = std::make_unique<SignalServerThread>(o);
        collector_ = std::make_unique<Collector>(*receiver_);
        receiver_->start();
        QTRY_VERIFY_WITH_TIMEOUT(collector_->started(), 10000);
        QCOMPARE(receiver_->host(), QStringLiteral("127.0.0.1"));
        // The exact text is compared, including the indent of four blanks. The stored port is 80
        // although the receiver listens on the free port chosen above: the port in the address
        // does not decide where it listens.
        QCOMPARE(QString::fromStdString(read_file(dir.file(QString::fromLatin1(AUTH_DATA_FILE)))),
                 QStringLiteral("{\n    \"mt4_url\": \"http://127.0.0.1:80\"\n}"));
        QCOMPARE(load_auth_data().mt4_url, std::optional<QString>("http://127.0.0.1:80"));
    }

    // ---- Under load and against odd clients ------------------------------

    // One receiver on a port of its own, with options for the test.
    int start_with(const SignalReceiverOptions& o) {
        // The port list has one entry, so a receiver that listens at all does so on that port.
        start(free_port_range(1), 1, {}, QStringLiteral("127.0.0.1"), o);
        return collector_->port;
    }

    void kept_alive_answer_leaves_in_one_write() {
        const int port = start_with({});
        RawConn c(port);
        QVERIFY(c.ok());
        // Each answer on the kept-alive connection is whole in the first
        // read: header and body leave together, not the body after the
        // acknowledgement of the header.
        for (const QByteArray pair : {"EURUSD", "GBPUSD", "USDJPY", "AUDUSD", "EURJPY"}) {
            QVERIFY(c.send_all(signal_request(pair)));
            // recv_once makes a single read. Were the header and the body sent apart, the body
            // could be absent from it and the comparison below would fail.
            const QByteArray first = c.recv_once();
            QVERIFY2(first.startsWith("HTTP/1.1 200"), first.constData());
            QCOMPARE(body_of(first), pair + ":up");
        }
        QTRY_COMPARE_WITH_TIMEOUT(collector_->signals_.size(), 5, 5000);
    }

    void accepted_connections_send_without_delay() {
        const int port = start_with({});
        RawConn c(port);
        QVERIFY(c.ok());
        QVERIFY(c.send_all(signal_request("EURUSD")));
        // Reading the answer first makes sure that the receiver has accepted the connection, so
        // its socket is among the descriptors listed below.
        QVERIFY(c.recv_once().startsWith("HTTP/1.1 200"));
        // The receiver's end of this connection has Nagle's algorithm off.
        int found = 0;
        for (int fd : own_sockets_on_port(port)) {
            // Skips the listening socket, which has no peer, and connections of other clients.
            if (peer_port(fd) != c.local_port())
                continue;
            int on = 0;
            socklen_t len = sizeof(on);
            QCOMPARE(getsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, &len), 0);
            QVERIFY(on != 0);
            ++found;
        }
        // Without this count the test would pass even if the socket had not been found and nothing
        // had been checked.
        QCOMPARE(found, 1);
    }

    void listen_queue_holds_a_burst() {
        const int port = start_with({});
        // The system caps every queue at its own maximum.
        QFile cap(QStringLiteral("/proc/sys/net/core/somaxconn"));
        // With a system limit of 4096 the receiver is expected to get its 512; with 128 it gets
        // 128. If the limit cannot be read, the test settles for 128.
        const quint32 expected = cap.open(QIODevice::ReadOnly)
                                     ? std::min<quint32>(512, cap.readAll().trimmed().toUInt())
                                     : 128;
        // The receiver's listening socket and the length of its queue.
        int checked = 0;
        for (int fd : own_sockets_on_port(port)) {
            int listening = 0;
            socklen_t len = sizeof(listening);
            // Accepted connections share the local port but are not in the listening state.
            if (getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &listening, &len) != 0 || !listening)
                continue;
            tcp_info info{};
            len = sizeof(info);
            QCOMPARE(getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &len), 0);
            // For a listening socket the system reports its queue length here.
            QVERIFY2(info.tcpi_sacked >= expected, qPrintable(QString::number(info.tcpi_sacked)));
            ++checked;
        }
        QCOMPARE(checked, 1);
    }

    void burst_of_connections_all_answered() {
        // 300 terminals at once, each keeping its connection open after its
        // answer, with a long keep-alive.
        SignalReceiverOptions o;
        o.keep_alive_seconds = 120;
        const int port = start_with(o);
        // Counted after the receiver has started, so its own thread is already part of the number.
        const int threads_before = thread_count();
        std::vector<std::unique_ptr<RawConn>> conns;
        // All 300 connections are made before the first request goes out, so they are open at the
        // same time.
        for (int i = 0; i < 300; ++i) {
            conns.push_back(std::make_unique<RawConn>(port));
            QVERIFY(conns.back()->ok());
        }
        for (int i = 0; i < 300; ++i)
            QVERIFY(conns[std::size_t(i)]->send_all(signal_request("P" + QByteArray::number(i))));
        // Every request has a pair of its own, P0 to P299. 300 different bodies mean that no
        // answer was sent to two clients.
        std::set<QByteArray> bodies;
        for (auto& c : conns) {
            const auto a = c->answers(1, 30000);
            QCOMPARE(a.size(), 1);
            QCOMPARE(status_of(a[0]), 200);
            bodies.insert(body_of(a[0]));
        }
        QCOMPARE(int(bodies.size()), 300);
        QTRY_COMPARE_WITH_TIMEOUT(collector_->signals_.size(), 300, 10000);
        // One event loop serves them all, not a thread per connection (two
        // more for whatever Qt starts meanwhile).
        QVERIFY2(thread_count() - threads_before <= 2,
                 qPrintable(QStringLiteral("%1 -> %2").arg(threads_before).arg(thread_count())));
    }

    // A web page whose host name was rebound to this machine sends that name
    // as Host; only this machine's own names are served.
    void host_must_name_this_machine_data() {
        QTest::addColumn<QString>("listen");
        QTest::addColumn<QByteArray>("head"); // after the request line
        QTest::addColumn<int>("status");
        QTest::newRow("rebound name") << "127.0.0.1" << QByteArray("Host: evil.example\r\n") << 403;
        QTest::newRow("rebound name with port")
            << "127.0.0.1" << QByteArray("Host: evil.example:80\r\n") << 403;
        QTest::newRow("loopback name inside another")
            << "127.0.0.1" << QByteArray("Host: localhost.evil.example\r\n") << 403;
        QTest::newRow("loopback address as a prefix")
            << "127.0.0.1" << QByteArray("Host: 127.0.0.1.evil.example\r\n") << 403;
        // What follows the colon has to be a number in full. Reading just the "80" would accept a
        // line that ends in another name.
        QTest::newRow("port that is no number")
            << "127.0.0.1" << QByteArray("Host: localhost:80@evil.example\r\n") << 403;
        QTest::newRow("localhost") << "127.0.0.1" << QByteArray("Host: localhost\r\n") << 200;
        QTest::newRow("localhost with port, any case")
            << "127.0.0.1" << QByteArray("Host: LocalHost:81\r\n") << 200;
        QTest::newRow("ipv4 loopback with port")
            << "127.0.0.1" << QByteArray("Host: 127.0.0.1:80\r\n") << 200;
        QTest::newRow("ipv6 loopback") << "127.0.0.1" << QByteArray("Host: [::1]:80\r\n") << 200;
        // The whole 127 block is loopback on Linux, so the receiver can listen on a second address
        // there, and the name it was configured with is served too.
        QTest::newRow("the configured host")
            << "127.0.0.2" << QByteArray("Host: 127.0.0.2:80\r\n") << 200;
        QTest::newRow("another machine's address")
            << "127.0.0.1" << QByteArray("Host: 192.168.1.5\r\n") << 403;
        // Listening on every address, a terminal elsewhere names one of this
        // machine's addresses; a name is still refused.
        QTest::newRow("any address when listening on all")
            << "0.0.0.0" << QByteArray("Host: 192.168.1.5:80\r\n") << 200;
        QTest::newRow("a name when listening on all")
            << "0.0.0.0" << QByteArray("Host: evil.example\r\n") << 403;
        // HTTP/1.1 asks for exactly one Host line, so none or two make a malformed request with
        // 400. A single line with a foreign name is well formed and is refused with 403.
        QTest::newRow("no host") << "127.0.0.1" << QByteArray() << 400;
        QTest::newRow("two hosts")
            << "127.0.0.1" << QByteArray("Host: localhost\r\nHost: evil.example\r\n") << 400;
    }

    void host_must_name_this_machine() {
        QFETCH(QString, listen);
        QFETCH(QByteArray, head);
        QFETCH(int, status);
        start(free_port_range(1), 1, {}, listen);
        const int port = collector_->port;
        QVERIFY(port > 0);
        // The client has to connect to the address the receiver listens on. The number is the
        // second loopback address in host byte order; the ordinary one also reaches a receiver
        // that listens on all addresses.
        const quint32 address = listen == QLatin1String("127.0.0.2") ? 0x7f000002 : INADDR_LOOPBACK;
        RawConn c(port, address);
        QVERIFY(c.ok());
        QVERIFY(c.send_all("GET /?pair=EURUSD&direct=up HTTP/1.1\r\n" + head + "\r\n"));
        const auto a = c.answers(1);
        QCOMPARE(a.size(), 1);
        QCOMPARE(status_of(a[0]), status);
        // A second connection is used because the first one may have been closed after its answer.
        // "localhost" is accepted in all rows, whatever the listening address.
        RawConn end(port, address);
        QVERIFY(end.send_all("GET /?pair=END&direct=x HTTP/1.1\r\nHost: localhost\r\n\r\n"));
        QCOMPARE(end.answers(1).size(), 1);
        QTRY_VERIFY(!collector_->signals_.isEmpty());
        QCOMPARE(collector_->signals_.size(), status == 200 ? 2 : 1);
        QCOMPARE(collector_->signals_.last().pair, QStringLiteral("END"));
    }

    // Requests that are not a plain signal are answered at once and trade
    // nothing; where the rest of the connection cannot be understood, it
    // ends after the answer.
    void odd_requests_trade_nothing_data() {
        QTest::addColumn<QByteArray>("request");
        QTest::addColumn<int>("status");
        QTest::addColumn<bool>("closes");
        // Ends without the blank line that closes a header, so the rows can add header lines
        // before they finish it.
        const QByteArray line = "GET /?pair=EURUSD&direct=up HTTP/1.1\r\nHost: 127.0.0.1\r\n";
        QTest::newRow("header line without colon") << line + "Broken header\r\n\r\n" << 400 << true;
        // The answer does not read the body, so its bytes would be taken for the next request if
        // the connection went on. That is why the rows with a body close it.
        QTest::newRow("get with a body")
            << line + "Content-Length: 5\r\n\r\nhello" << 400 << true;
        QTest::newRow("get with a chunked body")
            << line + "Transfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n" << 400 << true;
        QTest::newRow("head with a body")
            << QByteArray("HEAD /?pair=EURUSD&direct=up HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                          "Content-Length: 2\r\n\r\nhi")
            << 400 << true;
        // Nothing follows the header here, so the next request starts at a known place and the
        // connection can stay open after the 405.
        QTest::newRow("post without a body")
            << QByteArray("POST /?pair=EURUSD&direct=up HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n") << 405
            << false;
        // Announces 100000 bytes and sends two. The answer has to come from the header alone,
        // since waiting for the rest would take until a timeout.
        QTest::newRow("post with a body that never comes")
            << QByteArray("POST /?pair=EURUSD&direct=up HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                          "Content-Length: 100000\r\n\r\nab")
            << 405 << true;
        QTest::newRow("unknown method")
            << QByteArray("BREW /?pair=EURUSD&direct=up HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n") << 405
            << false;
        QTest::newRow("no request line") << QByteArray("garbage\r\n\r\n") << 400 << true;
        QTest::newRow("head")
            << QByteArray("HEAD /?pair=EURUSD&direct=up HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n") << 200
            << false;
    }

    void odd_requests_trade_nothing() {
        QFETCH(QByteArray, request);
        QFETCH(int, status);
        QFETCH(bool, closes);
        // Long waits for everything else: an answer that waits for one of
        // them does not come within this test's limit.
        SignalReceiverOptions o;
        // With limits of 30 s in the receiver and 2 s for the client below, an answer that depends
        // on a timeout cannot pass for a prompt one.
        o.header_timeout = std::chrono::seconds(30);
        o.send_timeout_seconds = 30;
        o.keep_alive_seconds = 30;
        const int port = start_with(o);
        RawConn c(port);
        QVERIFY(c.ok());
        QVERIFY(c.send_all(request));
        // The answer to HEAD announces a body it does not carry.
        const bool head_answer = request.startsWith("HEAD") && status == 200;
        // answers() would wait for the announced nine bytes, which never come after HEAD, so this
        // case takes what one read brings.
        const auto a = head_answer ? QList<QByteArray>{c.recv_once(2000)} : c.answers(1, 2000);
        QCOMPARE(a.size(), 1);
        QCOMPARE(status_of(a[0]), status);
        // Checked in both directions: a connection that stays open must not announce its end
        // either.
        QCOMPARE(a[0].contains("Connection: close"), closes);
        if (status == 405)
            QVERIFY(a[0].contains("Allow: GET, HEAD"));
        if (head_answer) {
            // Nine is the length of "EURUSD:up", the body GET would have returned.
            QVERIFY(a[0].contains("Content-Length: 9"));
            QVERIFY(body_of(a[0]).isEmpty());
        }
        if (!closes) {
            // The connection goes on serving.
            QVERIFY(c.send_all(signal_request("END")));
        } else {
            // This client closes right after sending and does not read the answer. Its signal must
            // be handed on all the same.
            QVERIFY(RawConn(port).send_all(signal_request("END")));
        }
        QTRY_VERIFY(!collector_->signals_.isEmpty());
        QCOMPARE(collector_->signals_.size(), 1);
        QCOMPARE(collector_->signals_.first().pair, QStringLiteral("END"));
    }

    // Clients that trickle their headers hold nothing up: a valid signal sent
    // meanwhile is answered before any of them has run out its time.
    void slow_clients_do_not_delay_a_signal() {
        SignalReceiverOptions o;
        // All five rounds have to fit into these 3 s. Later the slow clients would get their
        // timeout answers and the check after the loop would fail.
        o.header_timeout = std::chrono::seconds(3);
        const int port = start_with(o);
        std::vector<std::unique_ptr<RawConn>> slow;
        for (int i = 0; i < 200; ++i) {
            slow.push_back(std::make_unique<RawConn>(port));
            QVERIFY(slow.back()->ok());
            // The request line stays unfinished. One more byte in each round keeps all 200
            // connections active without ending it.
            QVERIFY(slow.back()->send_all("GET /?pair=SLOW"));
        }
        for (int round = 0; round < 5; ++round) {
            for (auto& c : slow)
                QVERIFY(c->send_all("x"));
            RawConn c(port);
            QVERIFY(c.send_all(signal_request("EURUSD")));
            const auto a = c.answers(1);
            QCOMPARE(a.size(), 1);
            QCOMPARE(status_of(a[0]), 200);
        }
        // None of the slow ones has been answered yet.
        for (auto& c : slow) {
            pollfd p{c->fd(), POLLIN, 0};
            // A result of 0 means nothing to read and also no close, so the slow clients were
            // neither answered nor dropped.
            QCOMPARE(::poll(&p, 1, 0), 0);
        }
        QTRY_COMPARE(collector_->signals_.size(), 5);
    }

    // Kept-alive connections stay open while many others come and go: none
    // is dropped for want of a thread.
    void kept_alive_connections_survive_a_crowd() {
        SignalReceiverOptions o;
        o.keep_alive_seconds = 120;
        const int port = start_with(o);
        std::vector<std::unique_ptr<RawConn>> kept;
        for (int i = 0; i < 20; ++i) {
            kept.push_back(std::make_unique<RawConn>(port));
            QVERIFY(kept.back()->send_all(signal_request("K" + QByteArray::number(i))));
            // Waiting for the answer makes sure that the connection has been served once and is
            // idle when the crowd comes.
            QCOMPARE(kept.back()->answers(1).size(), 1);
        }
        for (int wave = 0; wave < 3; ++wave) {
            // Declared inside the loop, so the 100 connections of a wave close before the next
            // wave starts.
            std::vector<std::unique_ptr<RawConn>> crowd;
            for (int i = 0; i < 100; ++i) {
                crowd.push_back(std::make_unique<RawConn>(port));
                QVERIFY(crowd.back()->send_all(signal_request("C")));
            }
            for (auto& c : crowd)
                QCOMPARE(c->answers(1).size(), 1);
            for (auto& c : kept) {
                QVERIFY(c->send_all(signal_request("AGAIN")));
                const auto a = c->answers(1);
                QCOMPARE(a.size(), 1);
                QCOMPARE(status_of(a[0]), 200);
            }
        }
        // 20 first signals, then three waves of 100 from the crowd and 20 from the kept
        // connections: 20 + 3 * 120 = 380.
        QTRY_COMPARE_WITH_TIMEOUT(collector_->signals_.size(), 20 + 3 * (100 + 20), 10000);
    }

    void unfinished_header_gets_408_data() {
        QTest::addColumn<QByteArray>("sent");
        QTest::addColumn<int>("interval_ms"); // between bytes; 0: all at once
        QTest::addColumn<int>("timeout_ms");  // 0: the receiver's own limit
        // The header has no closing blank line, so it stays unfinished however much of it is sent.
        // At 20 ms a byte, its more than 4000 bytes last over 80 s, far beyond the limits tested.
        const QByteArray endless =
            QByteArray("GET /?pair=EURUSD&direct=up HTTP/1.1\r\nX-Long: ") + QByteArray(4000, 'a');
        QTest::newRow("nothing at all") << QByteArray() << 0 << 400;
        QTest::newRow("half a header") << QByteArray("GET /?pair=EURUSD&direct=up HTTP/1.1\r\nHost:")
                                       << 0 << 400;
        QTest::newRow("a byte at a time, without end") << endless << 20 << 400;
        // The limit is for the whole header, not for the wait between bytes:
        // a client sending a byte a second is answered after 3 s.
        QTest::newRow("a byte a second, the receiver's own limit") << endless << 1000 << 0;
    }

    void unfinished_header_gets_408() {
        QFETCH(QByteArray, sent);
        QFETCH(int, interval_ms);
        QFETCH(int, timeout_ms);
        const bool trickled = interval_ms > 0;
        SignalReceiverOptions o;
        if (timeout_ms > 0)
            o.header_timeout = std::chrono::milliseconds(timeout_ms);
        const qint64 limit_ms = o.header_timeout.count();
        // Also pins the default: when the row sets no limit, the options must come with 3000 ms.
        QCOMPARE(limit_ms, qint64(timeout_ms > 0 ? timeout_ms : 3000));
        const int port = start_with(o);
        QElapsedTimer since_connect;
        // Started before the connection is made, so the measured time cannot be shorter than what
        // the receiver waited.
        since_connect.start();
        RawConn c(port);
        QVERIFY(c.ok());
        std::atomic<bool> stop{false};
        std::thread trickle;
        if (trickled) {
            // A client that keeps the connection busy but never ends its header.
            trickle = std::thread([&] {
                for (char byte : sent) {
                    if (stop || !c.send_all(QByteArray(1, byte)))
                        return;
                    // Waits out the interval between two bytes but wakes at once when an answer or
                    // a close arrives. It does not read, so the answer is left for answers(),
                    // which runs in the main thread on the same socket.
                    pollfd p{c.fd(), POLLIN, 0};
                    if (::poll(&p, 1, interval_ms) != 0)
                        return; // answered or closed
                }
            });
        } else {
            QVERIFY(c.send_all(sent));
        }
        const auto a = c.answers(1, 20000);
        // Set before the join, so the thread ends at its next look at the flag. The join comes
        // before the checks because a failed check returns from the test, and destroying a thread
        // that was not joined ends the program.
        stop = true;
        if (trickle.joinable())
            trickle.join();
        QCOMPARE(a.size(), 1);
        QCOMPARE(status_of(a[0]), 408);
        QVERIFY(a[0].contains("Connection: close"));
        // Tests the lower bound, with 50 ms to spare for rounding: an answer that comes too early
        // would cut off clients that are merely slow.
        QVERIFY2(since_connect.elapsed() >= limit_ms - 50,
                 qPrintable(QString::number(since_connect.elapsed())));
        QCOMPARE(collector_->signals_.size(), 0);
        // Other clients are served meanwhile and afterwards.
        QCOMPARE(raw_request(port, "GET", "/?pair=GBPUSD&direct=up").status, 200);
    }

    void header_limits_data() {
        QTest::addColumn<QByteArray>("extra"); // header lines after Host
        QTest::addColumn<int>("status");
        QByteArray hundred;
        // 99 fields here and the Host line from signal_request make exactly 100, the largest
        // number that is accepted. The next row adds one more.
        for (int i = 0; i < 99; ++i) // with Host: 100 fields
            hundred += "X-F" + QByteArray::number(i) + ": v\r\n";
        QTest::newRow("100 fields") << hundred << 200;
        QTest::newRow("101 fields") << hundred + "X-More: v\r\n" << 431;
        QTest::newRow("one field of 20 KB") << "X-Big: " + QByteArray(20000, 'b') + "\r\n" << 431;
        // 61 fields with Host are well under the field limit, and each is about 300 bytes long. It
        // is the total of some 18500 bytes that gets this header refused.
        QByteArray many_big;
        for (int i = 0; i < 60; ++i)
            many_big += "X-F" + QByteArray::number(i) + ": " + QByteArray(300, 'c') + "\r\n";
        QTest::newRow("18 KB in 60 fields") << many_big << 431;
        QTest::newRow("a megabyte") << "X-Huge: " + QByteArray(1 << 20, 'd') + "\r\n" << 431;
    }

    void header_limits() {
        QFETCH(QByteArray, extra);
        QFETCH(int, status);
        const int port = start_with({});
        RawConn c(port);
        QVERIFY(c.ok());
        // Sent from a thread: the receiver may answer before it has all.
        std::thread sender([&] { c.send_all(signal_request("EURUSD", extra)); });
        // Reads while the sender may still be writing. With a megabyte to send, a client that
        // finished sending first could block if the receiver had stopped reading.
        const auto a = c.answers(1, 20000);
        // Joined before the checks, since the thread uses c and a failed check would leave the
        // function.
        sender.join();
        QCOMPARE(a.size(), 1);
        QCOMPARE(status_of(a[0]), status);
        QTRY_COMPARE_WITH_TIMEOUT(collector_->signals_.size(), status == 200 ? 1 : 0, 5000);
    }

    void long_request_line_gets_414() {
        const int port = start_with({});
        // The length is in the target, so the request line itself is too long and gets 414. Long
        // header fields get 431 instead.
        const Answer a =
            raw_request(port, "GET", "/?pair=EURUSD&direct=up&x=" + QByteArray(9000, 'x'));
        QCOMPARE(a.status, 414);
        QCOMPARE(collector_->signals_.size(), 0);
    }

    void pipelined_requests_answered_in_order() {
        const int port = start_with({});
        RawConn c(port);
        QVERIFY(c.ok());
        // Three requests in one write, then a fourth after their answers.
        QVERIFY(c.send_all(signal_request("EURUSD") + signal_request("GBPUSD") +
                           signal_request("USDJPY")));
        // Takes three answers out of what may arrive as one block of bytes; the fourth request
        // then shows that the connection is still usable after a pipelined batch.
        auto a = c.answers(3);
        QVERIFY(c.send_all(signal_request("AUDUSD")));
        a += c.answers(1);
        QCOMPARE(a.size(), 4);
        QStringList bodies;
        for (const QByteArray& answer : a) {
            QCOMPARE(status_of(answer), 200);
            bodies << QString::fromLatin1(body_of(answer));
        }
        QCOMPARE(bodies, (QStringList{"EURUSD:up", "GBPUSD:up", "USDJPY:up", "AUDUSD:up"}));

        // A request with a body is refused and ends its connection: neither
        // it nor what follows its header is taken for a signal.
        RawConn d(port);
        // The header announces five bytes, "hello" is those five, and a complete signal follows.
        // The EURGBP request is well formed, so it would trade if the receiver went on reading.
        QVERIFY(d.send_all(signal_request("EURJPY", "Content-Length: 5\r\n") + "hello" +
                           signal_request("EURGBP")));
        // Asks for two answers and expects one. The receiver's close ends the wait, so the 5 s are
        // a limit and not the usual duration.
        const auto last = d.answers(2, 5000);
        QCOMPARE(last.size(), 1);
        QCOMPARE(status_of(last[0]), 400);
        QVERIFY(last[0].contains("Connection: close"));

        QCOMPARE(raw_request(port, "GET", "/?pair=END&direct=x").status, 200);
        // Four signals from the first connection and END. EURJPY and EURGBP would show up in the
        // list compared below.
        QTRY_COMPARE_WITH_TIMEOUT(collector_->signals_.size(), 5, 5000);
        QStringList pairs;
        for (const TradeSignal& s : collector_->signals_)
            pairs << s.pair;
        QCOMPARE(pairs, (QStringList{"EURUSD", "GBPUSD", "USDJPY", "AUDUSD", "END"}));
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
        // Ports are in hexadecimal after the colon: 0050 is 80, 1F90 is 8080 and 0052 is 82. Port
        // 0051, which is 81, is in state 06, TIME_WAIT, and is left out, while the established
        // connection on 82 counts as in use. The heading and the garbage line are passed over.
        QCOMPARE(parse_proc_net_ports(tcp, true), (std::vector<int>{80, 8080, 82}));
        const std::string udp6 =
            "  sl  local_address                         remote_address                        st\n"
            "  5: 00000000000000000000000001000000:0053 00000000000000000000000000000000:0000 07\n"
            "  6: 00000000000000000000000001000000:0051 00000000000000000000000000000000:0000 06\n";
        // With false the state is not looked at, so 0051 in state 06 counts here: 0053 and 0051
        // give 83 and 81, in the order of the table. The longer IPv6 addresses are read by the
        // same code.
        QCOMPARE(parse_proc_net_ports(udp6, false), (std::vector<int>{83, 81}));
    }
};

// Runs the tests with a core application and no GUI. The event loop it provides is what delivers
// the queued signals.
QTEST_GUILESS_MAIN(TestSignalReceiver)
#include "tst_signal_receiver.moc"
