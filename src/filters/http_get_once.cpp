#include "filters/http_get_once.h"

#include <QEventLoop>
#include <QSslSocket>
#include <QTimer>
#include <http_parser.h>
#include <optional>

namespace kavro {

namespace {

// The socket hands over at most this much at a time, so a large answer never
// sits in memory beyond its limit and one such piece.
constexpr qint64 kReadPiece = 64 * 1024;

// The answer as http_parser reports it.
struct Reading {
    http_parser parser{};
    http_parser_settings settings{};
    HttpGetAnswer answer;
    QByteArray field;
    QByteArray value;
    bool in_value = false;
    bool complete = false;
    bool too_large = false;
    qint64 limit = 0;

    static Reading& of(http_parser* p) { return *static_cast<Reading*>(p->data); }

    void end_header() {
        if (!field.isEmpty())
            answer.headers.append({field.toLower(), value.trimmed()});
        field.clear();
        value.clear();
        in_value = false;
    }

    Reading() {
        http_parser_init(&parser, HTTP_RESPONSE);
        parser.data = this;
        http_parser_settings_init(&settings);
        settings.on_message_begin = [](http_parser* p) {
            // A new message after an interim (1xx) answer starts afresh.
            Reading& r = of(p);
            r.answer = HttpGetAnswer{};
            r.field.clear();
            r.value.clear();
            r.in_value = false;
            return 0;
        };
        settings.on_status = [](http_parser* p, const char* at, size_t n) {
            Reading& r = of(p);
            if (r.answer.reason.size() < 256)
                r.answer.reason.append(at, static_cast<int>(n));
            return 0;
        };
        settings.on_header_field = [](http_parser* p, const char* at, size_t n) {
            Reading& r = of(p);
            if (r.in_value)
                r.end_header();
            r.field.append(at, static_cast<int>(n));
            return 0;
        };
        settings.on_header_value = [](http_parser* p, const char* at, size_t n) {
            Reading& r = of(p);
            r.in_value = true;
            r.value.append(at, static_cast<int>(n));
            return 0;
        };
        settings.on_headers_complete = [](http_parser* p) {
            Reading& r = of(p);
            r.end_header();
            r.answer.status = static_cast<int>(p->status_code);
            // A declared length beyond the limit ends the exchange before
            // any of the body is read.
            if ((p->flags & F_CONTENTLENGTH) != 0 &&
                p->content_length > static_cast<uint64_t>(r.limit)) {
                r.too_large = true;
                return -1;
            }
            return 0;
        };
        settings.on_body = [](http_parser* p, const char* at, size_t n) {
            Reading& r = of(p);
            if (r.answer.body.size() + static_cast<qint64>(n) > r.limit) {
                r.too_large = true;
                return -1;
            }
            r.answer.body.append(at, static_cast<int>(n));
            return 0;
        };
        settings.on_message_complete = [](http_parser* p) {
            Reading& r = of(p);
            if (r.answer.status >= 200)
                r.complete = true;
            return 0;
        };
    }
};

QByteArray host_header(const QUrl& url, bool tls) {
    QByteArray host = url.host(QUrl::FullyEncoded).toLatin1();
    if (host.contains(':'))
        host = '[' + host + ']';
    const int port = url.port();
    if (port != -1 && port != (tls ? 443 : 80))
        host += ':' + QByteArray::number(port);
    return host;
}

QByteArray request_target(const QUrl& url) {
    QByteArray target = url.path(QUrl::FullyEncoded).toLatin1();
    if (target.isEmpty())
        target = "/";
    if (url.hasQuery())
        target += '?' + url.query(QUrl::FullyEncoded).toLatin1();
    return target;
}

} // namespace

QByteArray HttpGetAnswer::header(const QByteArray& name) const {
    for (const auto& h : headers)
        if (h.first == name)
            return h.second;
    return {};
}

TlsCause tls_cause(const QList<QSslError>& errors) {
    bool untrusted = false, expired = false, not_yet = false, wrong_name = false;
    for (const QSslError& e : errors) {
        switch (e.error()) {
        case QSslError::SelfSignedCertificate:
        case QSslError::SelfSignedCertificateInChain:
        case QSslError::UnableToGetLocalIssuerCertificate:
        case QSslError::UnableToGetIssuerCertificate:
        case QSslError::UnableToVerifyFirstCertificate:
        case QSslError::CertificateUntrusted:
        case QSslError::CertificateRejected:
        case QSslError::InvalidCaCertificate:
        case QSslError::CertificateSignatureFailed:
            untrusted = true;
            break;
        case QSslError::CertificateExpired:
            expired = true;
            break;
        case QSslError::CertificateNotYetValid:
            not_yet = true;
            break;
        case QSslError::HostNameMismatch:
            wrong_name = true;
            break;
        default:
            break;
        }
    }
    // A certificate no one vouches for says nothing about its dates or name.
    if (untrusted)
        return TlsCause::Untrusted;
    if (expired)
        return TlsCause::Expired;
    if (not_yet)
        return TlsCause::NotYetValid;
    if (wrong_name)
        return TlsCause::WrongName;
    return TlsCause::Other;
}

QString tls_cause_text(TlsCause cause) {
    switch (cause) {
    case TlsCause::Untrusted:
        return QStringLiteral("the certificate is not trusted");
    case TlsCause::Expired:
        return QStringLiteral("the certificate has expired");
    case TlsCause::NotYetValid:
        return QStringLiteral("the certificate is not valid yet");
    case TlsCause::WrongName:
        return QStringLiteral("the certificate is for another host name");
    case TlsCause::Other:
        break;
    }
    return QStringLiteral("the secure connection failed");
}

HttpGetAnswer http_get_once(const HttpGetRequest& request, QEventLoop& loop) {
    const QUrl& url = request.url;
    const bool tls = url.scheme() == QLatin1String("https");
    const QString host = url.host();
    const quint16 port = static_cast<quint16>(url.port(tls ? 443 : 80));

    QByteArray head =
        "GET " + request_target(url) + " HTTP/1.1\r\nHost: " + host_header(url, tls) + "\r\n";
    for (const auto& h : request.headers)
        head += h.first + ": " + h.second + "\r\n";
    head += "Connection: close\r\n\r\n";

    Reading reading;
    reading.limit = request.max_body_bytes;
    qint64 bytes_read = 0;
    QList<QSslError> tls_errors;
    bool finished = false;
    std::optional<HttpGetError> failure;

    QTimer timer;
    timer.setSingleShot(true);
    // Declared last: it goes first, before anything its handlers use.
    QSslSocket socket;
    socket.setReadBufferSize(kReadPiece);

    const auto where = [&] { return host.toStdString() + ":" + std::to_string(port); };
    const auto fail = [&](HttpGetError::Kind kind, const std::string& what) {
        if (finished)
            return;
        finished = true;
        failure.emplace(what, kind, tls_errors, bytes_read);
        socket.abort();
        loop.quit();
    };
    const auto succeed = [&] {
        if (finished)
            return;
        finished = true;
        loop.quit();
    };
    const auto take = [&] {
        while (!finished && socket.bytesAvailable() > 0) {
            const QByteArray piece = socket.read(kReadPiece);
            if (piece.isEmpty())
                break;
            bytes_read += piece.size();
            http_parser_execute(&reading.parser, &reading.settings, piece.constData(),
                                static_cast<size_t>(piece.size()));
            if (reading.too_large) {
                fail(HttpGetError::TooLarge, "the answer of " + where() + " is larger than " +
                                                 std::to_string(request.max_body_bytes) + " bytes");
                return;
            }
            if (HTTP_PARSER_ERRNO(&reading.parser) != HPE_OK) {
                fail(HttpGetError::Malformed,
                     where() + " sent no valid HTTP answer (" +
                         http_errno_name(HTTP_PARSER_ERRNO(&reading.parser)) + ")");
                return;
            }
            if (reading.complete) {
                succeed();
                return;
            }
        }
    };
    const auto ended = [&] {
        take();
        if (finished)
            return;
        if (bytes_read == 0) {
            fail(HttpGetError::ClosedUnanswered,
                 where() + " closed the connection without an answer");
            return;
        }
        // An answer without a length ends with the connection.
        http_parser_execute(&reading.parser, &reading.settings, nullptr, 0);
        if (reading.complete)
            succeed();
        else
            fail(HttpGetError::CutShort,
                 "the answer of " + where() + " ended before it was complete");
    };

    QObject::connect(&timer, &QTimer::timeout, &socket, [&] {
        fail(HttpGetError::Timeout,
             "no answer from " + where() + " within " +
                 QString::number(request.timeout.count() / 1000.0).toStdString() + " s");
    });
    if (tls)
        QObject::connect(&socket, &QSslSocket::encrypted, &socket, [&] { socket.write(head); });
    else
        QObject::connect(&socket, &QSslSocket::connected, &socket, [&] { socket.write(head); });
    QObject::connect(&socket, QOverload<const QList<QSslError>&>::of(&QSslSocket::sslErrors),
                     &socket, [&](const QList<QSslError>& errors) { tls_errors += errors; });
    QObject::connect(&socket, &QSslSocket::readyRead, &socket, take);
    QObject::connect(&socket, &QSslSocket::disconnected, &socket, ended);
    QObject::connect(
        &socket, &QAbstractSocket::errorOccurred, &socket, [&](QAbstractSocket::SocketError error) {
            const std::string text = socket.errorString().toStdString();
            switch (error) {
            case QAbstractSocket::RemoteHostClosedError:
                if (tls && !socket.isEncrypted() && bytes_read == 0)
                    fail(HttpGetError::Tls,
                         where() + ": the secure connection failed (" + text + ")");
                else
                    ended();
                return;
            case QAbstractSocket::HostNotFoundError:
                fail(HttpGetError::HostNotFound, host.toStdString() + ": host not found");
                return;
            case QAbstractSocket::ConnectionRefusedError:
                fail(HttpGetError::Refused, where() + " refused the connection");
                return;
            case QAbstractSocket::SslHandshakeFailedError:
            case QAbstractSocket::SslInternalError:
            case QAbstractSocket::SslInvalidUserDataError: {
                std::string what = where() + ": ";
                if (!tls_errors.isEmpty()) {
                    what += tls_cause_text(tls_cause(tls_errors)).toStdString() + " (";
                    for (int i = 0; i < tls_errors.size(); ++i)
                        what += (i ? "; " : "") + tls_errors[i].errorString().toStdString();
                    what += ")";
                } else {
                    what += "the secure connection failed (" + text + ")";
                }
                fail(HttpGetError::Tls, what);
                return;
            }
            default:
                fail(HttpGetError::Network, where() + ": " + text);
                return;
            }
        });

    if (tls) {
        socket.setSslConfiguration(request.ssl);
        socket.setPeerVerifyName(host);
        socket.connectToHostEncrypted(host, port);
    } else {
        socket.connectToHost(host, port);
    }
    timer.start(request.timeout);
    if (!finished)
        loop.exec(QEventLoop::ExcludeUserInputEvents);
    timer.stop();
    socket.disconnect();
    if (!finished) {
        socket.abort();
        throw HttpGetError("the download from " + where() + " was interrupted",
                           HttpGetError::Interrupted, {}, bytes_read);
    }
    socket.abort();
    if (failure)
        throw *failure;
    return std::move(reading.answer);
}

} // namespace kavro
