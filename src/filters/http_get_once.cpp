#include "filters/http_get_once.h"

#include <QEventLoop>
#include <QSslSocket>
#include <QTimer>
#include <algorithm>
// GCC 12 with the sanitizers takes an optional inside the parser for one
// that may be read unset once it is inlined here; it never is.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <boost/asio/buffer.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/string_body.hpp>
#pragma GCC diagnostic pop
#include <cstdint>
#include <exception>
#include <optional>
#include <string>

namespace kavro {

namespace {

namespace http = boost::beast::http;

// The socket hands over at most this much at a time, so a large answer never
// sits in memory beyond its limit and one such piece.
constexpr qint64 kReadPiece = 64 * 1024;
// The longest head (status line and headers) taken, and the longest line of
// chunk framing left waiting for its end.
constexpr std::uint32_t kHeadLimit = 80 * 1024;

// The answer as it arrives. Each message has a parser of its own: the final
// answer's starts afresh after any interim (1xx) ones. The parser takes the
// head and the chunk framing only in whole lines, so what it has not taken
// yet waits for the next piece.
class Reading {
public:
    enum class State { More, Complete, TooLarge, Malformed, CutShort };

    explicit Reading(qint64 limit) : limit_(static_cast<std::uint64_t>(limit)) { start(); }

    State put(const QByteArray& piece) {
        if (waiting_.empty()) {
            const std::size_t used =
                feed(piece.constData(), static_cast<std::size_t>(piece.size()));
            if (state_ == State::More)
                waiting_.assign(piece.constData() + used, piece.constData() + piece.size());
        } else {
            waiting_.append(piece.constData(), static_cast<std::size_t>(piece.size()));
            waiting_.erase(0, feed(waiting_.data(), waiting_.size()));
        }
        // The parser bounds only what it is handed at once, while it takes
        // complete header lines as they come: the head as a whole is
        // bounded here, and so is a line of chunk framing.
        if (state_ == State::More && head_bytes_ + waiting_.size() > kHeadLimit) {
            error_ = parser_->is_header_done()
                         ? "a line longer than " + std::to_string(kHeadLimit) + " bytes"
                         : "a head longer than " + std::to_string(kHeadLimit) + " bytes";
            state_ = State::Malformed;
        }
        return state_;
    }

    // The connection ended: an answer without a length is complete now.
    State end() {
        if (state_ != State::More)
            return state_;
        state_ = State::CutShort;
        if (!parser_->got_some())
            return state_;
        boost::system::error_code ec;
        parser_->put_eof(ec);
        if (!ec && parser_->is_done() && head_.status >= 200)
            state_ = State::Complete;
        return state_;
    }

    // Why the answer is not valid HTTP.
    const std::string& error() const { return error_; }

    // The complete answer.
    HttpGetAnswer answer() const {
        HttpGetAnswer answer = head_;
        answer.body = QByteArray::fromStdString(parser_->get().body());
        return answer;
    }

private:
    void start() {
        parser_.emplace();
        head_ = HttpGetAnswer{};
        head_bytes_ = 0;
        // Each call parses one part of the message (the head, a piece of the
        // body, a chunk); the loop in feed() goes on. Eager parsing would
        // also do, but it lets a declared length beyond the limit through.
        parser_->eager(false);
        parser_->header_limit(kHeadLimit);
        // A declared length beyond the limit ends the exchange before any of
        // the body is read; chunks and a body up to the close are counted as
        // they come.
        parser_->body_limit(limit_);
    }

    // The status and headers, as they stood when the head ended (trailers
    // of a chunked body are not headers of the answer).
    void take_head() {
        const auto& message = parser_->get();
        head_.status = static_cast<int>(message.result_int());
        const auto reason = message.reason();
        head_.reason =
            QByteArray(reason.data(), static_cast<int>(std::min<std::size_t>(reason.size(), 256)));
        for (const auto& field : message) {
            const auto name = field.name_string();
            const auto value = field.value();
            head_.headers.append(
                {QByteArray(name.data(), static_cast<int>(name.size())).toLower(),
                 QByteArray(value.data(), static_cast<int>(value.size())).trimmed()});
        }
    }

    // Parses what it can of `n` bytes; returns how many were taken.
    std::size_t feed(const char* data, std::size_t n) {
        std::size_t used = 0;
        for (;;) {
            const bool had_head = parser_->is_header_done();
            boost::system::error_code ec;
            std::size_t taken = 0;
            try {
                taken = parser_->put(boost::asio::const_buffer(data + used, n - used), ec);
            } catch (const std::exception& e) {
                // A header value the parser cannot hold, or no memory for the body.
                error_ = e.what();
                state_ = State::Malformed;
                return used;
            }
            used += taken;
            if (!had_head)
                head_bytes_ += taken;
            if (ec == http::error::need_more)
                return used;
            if (ec == http::error::body_limit) {
                state_ = State::TooLarge;
                return used;
            }
            if (ec) {
                error_ = ec.message();
                state_ = State::Malformed;
                return used;
            }
            if (!had_head && parser_->is_header_done()) {
                take_head();
                head_bytes_ = 0;
            }
            if (parser_->is_done()) {
                if (head_.status >= 200) {
                    state_ = State::Complete;
                    return used;
                }
                start(); // an interim answer: the final one follows
            } else if (used == n || taken == 0) {
                return used;
            }
        }
    }

    std::uint64_t limit_;
    std::optional<http::response_parser<http::string_body>> parser_;
    HttpGetAnswer head_;
    std::size_t head_bytes_ = 0; // of the head taken so far, until it is complete
    std::string waiting_;
    State state_ = State::More;
    std::string error_;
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

    Reading reading(request.max_body_bytes);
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
            switch (reading.put(piece)) {
            case Reading::State::More:
                break;
            case Reading::State::Complete:
                succeed();
                return;
            case Reading::State::TooLarge:
                fail(HttpGetError::TooLarge, "the answer of " + where() + " is larger than " +
                                                 std::to_string(request.max_body_bytes) + " bytes");
                return;
            case Reading::State::Malformed:
            case Reading::State::CutShort:
                fail(HttpGetError::Malformed,
                     where() + " sent no valid HTTP answer (" + reading.error() + ")");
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
        if (reading.end() == Reading::State::Complete)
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
    return reading.answer();
}

} // namespace kavro
