#pragma once

#include "storage/error.h"

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QSslConfiguration>
#include <QSslError>
#include <QUrl>
#include <chrono>

class QEventLoop;

namespace kavro {

// One GET over a connection of its own that carries this request and nothing
// else. Qt's network access manager sends a request again by itself when a
// server closes the connection without answering; this never does, and it
// stops reading as soon as the answer's body passes its limit.
struct HttpGetRequest {
    QUrl url; // http or https
    // Sent after Host, in this order; "Connection: close" is added.
    QList<QPair<QByteArray, QByteArray>> headers;
    QSslConfiguration ssl; // for https
    qint64 max_body_bytes = 4 * 1024 * 1024;
    std::chrono::milliseconds timeout{30000};
};

struct HttpGetAnswer {
    int status = 0;
    QByteArray reason;
    QList<QPair<QByteArray, QByteArray>> headers; // names in lower case
    QByteArray body;
    // The first value of a header (name in lower case), or nothing.
    QByteArray header(const QByteArray& name) const;
};

// Why the exchange ended without an answer.
class HttpGetError : public Error {
public:
    enum Kind {
        HostNotFound,
        Refused,
        Network,          // any other socket failure
        ClosedUnanswered, // the server closed the connection before any byte of an answer
        CutShort,         // the answer ended before it was complete
        Malformed,        // not an HTTP answer
        Timeout,
        Tls,         // see tls_errors(); empty when the handshake failed otherwise
        TooLarge,    // the body passed max_body_bytes
        Interrupted, // the loop was ended from outside
    };
    HttpGetError(const std::string& what, Kind kind, QList<QSslError> tls = {},
                 qint64 bytes_read = 0)
        : Error(what), kind_(kind), tls_(std::move(tls)), bytes_read_(bytes_read) {}
    Kind kind() const noexcept { return kind_; }
    const QList<QSslError>& tls_errors() const noexcept { return tls_; }
    // Bytes taken from the connection before it ended.
    qint64 bytes_read() const noexcept { return bytes_read_; }

private:
    Kind kind_;
    QList<QSslError> tls_;
    qint64 bytes_read_;
};

// What a certificate check failed on, most telling cause first.
enum class TlsCause { Untrusted, Expired, NotYetValid, WrongName, Other };
TlsCause tls_cause(const QList<QSslError>& errors);
// "the certificate has expired" and the like, for the log.
QString tls_cause_text(TlsCause cause);

// Runs the exchange in `loop` (an event loop of the calling thread; quitting
// it from outside ends the exchange with Interrupted). Throws HttpGetError.
HttpGetAnswer http_get_once(const HttpGetRequest& request, QEventLoop& loop);

} // namespace kavro
