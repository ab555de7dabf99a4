/*
 * Serves scripted HTTP or HTTPS answers on loopback from a thread of its own, so a test may block
 * while its client is being answered. An accepted connection goes from TlsServer to accept, which
 * wires up the socket, then to on_data, which collects the request, asks the handler and writes
 * the reply; long chunked answers continue in stream. Sockets and server belong to one context
 * object on that thread and are created and destroyed there. The handler and the recorded requests
 * are shared with the test's threads under a mutex.
 */
#include "support/https_fixture_server.h"

#include "platform_sim.h"

#include <QFile>
#include <QHostAddress>
#include <QMetaObject>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslSocket>
#include <QTcpServer>
#include <QThread>
#include <atomic>
#include <mutex>
#include <stdexcept>

namespace kavro::test {

namespace {

QByteArray reason_of(int status) {
    switch (status) {
    case 200: return "OK";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 304: return "Not Modified";
    case 404: return "Not Found";
    case 429: return "Too Many Requests";
    case 500: return "Internal Server Error";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    default: return "Status";
    }
}

// Hands accepted sockets over as TLS sockets before any byte is read.
class TlsServer : public QTcpServer {
public:
    // Must be set before listen(), since calling an empty std::function throws.
    std::function<void(qintptr)> on_incoming;

protected:
    void incomingConnection(qintptr descriptor) override { on_incoming(descriptor); }
};

} // namespace

class HttpsFixtureServer::Impl {
public:
    QThread thread;
    QObject* ctx = nullptr;
    TlsServer* server = nullptr;
    quint16 port = 0;
    bool tls = true;
    QSslConfiguration ssl;
    std::atomic<qint64> streamed{0};

    // Guards `handler` and `requests`. The port and TLS settings are written only during
    // construction and need no lock.
    mutable std::mutex mutex;
    std::function<FixtureReply(const FixtureRequest&)> handler;
    QList<FixtureRequest> requests;

    // Runs f on the server's thread and returns when it is done, so f may capture the caller's
    // locals by reference. Calling it from the server's own thread, for example from a handler,
    // would deadlock.
    void in_thread(const std::function<void()>& f) {
        QMetaObject::invokeMethod(ctx, f, Qt::BlockingQueuedConnection);
    }

    void accept(qintptr descriptor) {
        auto* socket = new QSslSocket(ctx);
        if (!socket->setSocketDescriptor(descriptor)) {
            delete socket;
            return;
        }
        // Bytes received so far on this connection. The readyRead lambda shares ownership, so the
        // buffer lives until the socket is deleted.
        auto buffer = std::make_shared<QByteArray>();
        QObject::connect(socket, &QSslSocket::readyRead, socket,
                         [this, socket, buffer] { on_data(socket, *buffer); });
        QObject::connect(socket, &QSslSocket::disconnected, socket, &QObject::deleteLater);
        QObject::connect(socket, QOverload<const QList<QSslError>&>::of(&QSslSocket::sslErrors),
                         socket, [socket](const QList<QSslError>&) { socket->abort(); });
        // The signals are connected before the handshake starts. Without TLS the same QSslSocket
        // simply stays unencrypted and behaves as a plain TCP socket.
        if (tls) {
            socket->setSslConfiguration(ssl);
            socket->startServerEncryption();
        }
    }

    // Keeps a chunked answer flowing while the client reads it, a little
    // ahead of it, and ends it after `left` bytes.
    void stream(QSslSocket* socket, std::shared_ptr<qint64> left) {
        constexpr qint64 piece = 64 * 1024;
        // One ready-made HTTP chunk: the length in hex, 65536 being "10000", then that many
        // spaces.
        static const QByteArray chunk = QByteArray::number(piece, 16) + "\r\n" +
                                        QByteArray(piece, ' ') + "\r\n";
        // Stops once 4 * 64 KiB = 262144 bytes are queued, counting both plain bytes and those
        // already encrypted. A client that stops reading therefore holds the stream back, and
        // memory use stays bounded.
        while (*left > 0 && socket->state() == QAbstractSocket::ConnectedState &&
               socket->bytesToWrite() + socket->encryptedBytesToWrite() < 4 * piece) {
            socket->write(chunk);
            *left -= piece;
            // Counted when queued, not when the client has it. Only whole pieces are sent, so a
            // request for 100000 bytes streams two of them, 131072 bytes.
            streamed += piece;
        }
        // Later write signals call stream again after the last piece; the "ended" property keeps
        // the closing zero-length chunk from being sent twice.
        if (*left <= 0 && !socket->property("ended").toBool() &&
            socket->state() == QAbstractSocket::ConnectedState) {
            socket->setProperty("ended", true);
            socket->write("0\r\n\r\n");
            socket->disconnectFromHost();
        }
    }

    void on_data(QSslSocket* socket, QByteArray& buffer) {
        if (buffer.isNull())
            buffer = QByteArray("");
        // A request may arrive in several parts, so the bytes are gathered until the blank line
        // that ends the headers.
        buffer += socket->readAll();
        const int end = buffer.indexOf("\r\n\r\n");
        // Once answered, further bytes on the connection are ignored: it carries one request, and
        // a request body is never waited for.
        if (end < 0 || socket->property("answered").toBool())
            return;
        socket->setProperty("answered", true);
        FixtureRequest request;
        const QList<QByteArray> lines = buffer.left(end).split('\n');
        const QList<QByteArray> first = lines.value(0).trimmed().split(' ');
        request.method = first.value(0);
        request.target = first.value(1);
        for (int i = 1; i < lines.size(); ++i) {
            const int colon = lines[i].indexOf(':');
            // Lines without a name before a colon are skipped. A repeated header keeps its last
            // value, because insert replaces.
            if (colon > 0)
                request.headers.insert(lines[i].left(colon).trimmed().toLower(),
                                       lines[i].mid(colon + 1).trimmed());
        }
        FixtureReply reply;
        {
            // The handler runs with the mutex held, so it must not call requests(),
            // request_count() or set_handler() on this server: that would deadlock. Calls from
            // other threads wait until it returns.
            std::lock_guard lock(mutex);
            // Recorded before the reply is chosen, so hanging and unanswered requests are counted
            // as well.
            requests.append(request);
            if (handler)
                reply = handler(request);
            else
                reply.status = 404;
        }
        // The order of these checks sets the precedence: hang, then raw, then close_unanswered,
        // then chunked_bytes, then the ordinary body. A hanging socket stays open until the client
        // leaves or the server is destroyed.
        if (reply.hang)
            return;
        if (!reply.raw.isEmpty()) {
            socket->write(reply.raw);
            // disconnectFromHost sends what is still queued before it closes, so the answer is not
            // cut short.
            socket->disconnectFromHost();
            return;
        }
        if (reply.close_unanswered) {
            socket->disconnectFromHost();
            return;
        }
        if (reply.chunked_bytes > 0) {
            QByteArray out = "HTTP/1.1 " + QByteArray::number(reply.status) + ' ' +
                             reason_of(reply.status) + "\r\n";
            for (const auto& h : reply.headers)
                out += h.first + ": " + h.second + "\r\n";
            out += "Transfer-Encoding: chunked\r\nConnection: close\r\n\r\n";
            socket->write(out);
            auto left = std::make_shared<qint64>(reply.chunked_bytes);
            // Room in the queue can open when plain bytes move on or when encrypted bytes leave,
            // so both signals resume the stream. They share one `left` counter.
            QObject::connect(socket, &QSslSocket::bytesWritten, socket,
                             [this, socket, left] { stream(socket, left); });
            QObject::connect(socket, &QSslSocket::encryptedBytesWritten, socket,
                             [this, socket, left] { stream(socket, left); });
            stream(socket, left);
            return;
        }
        QByteArray out = "HTTP/1.1 " + QByteArray::number(reply.status) + ' ' +
                         reason_of(reply.status) + "\r\n";
        // The handler's headers go out as given. Content-Length and Connection are added below, so
        // a handler that also supplies them would send them twice.
        for (const auto& h : reply.headers)
            out += h.first + ": " + h.second + "\r\n";
        // A 304 answer has no body by definition, so any body in the reply is left out along with
        // its length.
        if (reply.status != 304)
            out += "Content-Length: " + QByteArray::number(reply.body.size()) + "\r\n";
        out += "Connection: close\r\n\r\n";
        if (reply.status != 304)
            out += reply.body;
        socket->write(out);
        socket->disconnectFromHost();
    }
};

HttpsFixtureServer::HttpsFixtureServer(const QString& cert) : d_(std::make_unique<Impl>()) {
    using sim::PlatformSim;
    d_->tls = !cert.isEmpty();
    if (d_->tls) {
        QFile cf(PlatformSim::cert_file(cert)), kf(PlatformSim::key_file(cert));
        // Thrown before the thread starts, so there is nothing to stop yet.
        if (!cf.open(QIODevice::ReadOnly) || !kf.open(QIODevice::ReadOnly))
            throw std::runtime_error("fixture server: cannot read the certificate " +
                                     cert.toStdString());
        d_->ssl = QSslConfiguration::defaultConfiguration();
        d_->ssl.setPeerVerifyMode(QSslSocket::VerifyNone);
        d_->ssl.setLocalCertificateChain(QSslCertificate::fromData(cf.readAll(), QSsl::Pem));
        d_->ssl.setPrivateKey(QSslKey(kf.readAll(), QSsl::Rsa, QSsl::Pem));
    }

    d_->thread.setObjectName(QStringLiteral("https-fixture"));
    d_->thread.start();
    // The context object is made here and moved over, because in_thread needs a receiver on the
    // new thread. The server is then created on that thread, where its socket events are handled.
    d_->ctx = new QObject;
    d_->ctx->moveToThread(&d_->thread);
    QString error;
    d_->in_thread([&] {
        d_->server = new TlsServer;
        d_->server->setParent(d_->ctx);
        d_->server->on_incoming = [this](qintptr descriptor) { d_->accept(descriptor); };
        // Port 0 lets the system choose a free port, so servers in parallel tests do not collide;
        // the chosen one is read back below.
        if (!d_->server->listen(QHostAddress::LocalHost, 0))
            error = d_->server->errorString();
        d_->port = d_->server->serverPort();
    });
    if (!error.isEmpty())
        throw std::runtime_error("fixture server: " + error.toStdString());
}

// The sockets have to be deleted on the thread they live on, while its event loop still runs; only
// then is the thread told to quit and waited for.
HttpsFixtureServer::~HttpsFixtureServer() {
    d_->in_thread([&] {
        delete d_->ctx; // the server and every open socket with it
        d_->ctx = nullptr;
    });
    d_->thread.quit();
    d_->thread.wait();
}

quint16 HttpsFixtureServer::port() const { return d_->port; }

// The path is appended as it is, so it needs its leading slash.
QString HttpsFixtureServer::url(const QString& path) const {
    return QStringLiteral("%1://127.0.0.1:%2%3")
        .arg(d_->tls ? QStringLiteral("https") : QStringLiteral("http"))
        .arg(d_->port)
        .arg(path);
}

// Takes effect from the next request on; requests already recorded are kept.
void HttpsFixtureServer::set_handler(std::function<FixtureReply(const FixtureRequest&)> handler) {
    std::lock_guard lock(d_->mutex);
    d_->handler = std::move(handler);
}

void HttpsFixtureServer::set_reply(const FixtureReply& reply) {
    set_handler([reply](const FixtureRequest&) { return reply; });
}

// Returns a copy of everything received since construction; nothing clears the list.
QList<FixtureRequest> HttpsFixtureServer::requests() const {
    std::lock_guard lock(d_->mutex);
    return d_->requests;
}

int HttpsFixtureServer::request_count() const {
    std::lock_guard lock(d_->mutex);
    return d_->requests.size();
}

qint64 HttpsFixtureServer::bytes_streamed() const { return d_->streamed.load(); }

QList<QSslCertificate> HttpsFixtureServer::ca_certificates() {
    return QSslCertificate::fromPath(sim::PlatformSim::ca_file(), QSsl::Pem);
}

// The status stays at the default 200. An empty validator leaves its header out altogether instead
// of sending it blank.
FixtureReply json_reply(const QByteArray& body, const QByteArray& etag,
                        const QByteArray& last_modified) {
    FixtureReply reply;
    reply.body = body;
    reply.headers.append(qMakePair<QByteArray, QByteArray>("Content-Type", "application/json; charset=utf-8"));
    if (!etag.isEmpty())
        reply.headers.append(qMakePair<QByteArray, QByteArray>("ETag", etag));
    if (!last_modified.isEmpty())
        reply.headers.append(qMakePair<QByteArray, QByteArray>("Last-Modified", last_modified));
    return reply;
}

} // namespace kavro::test
