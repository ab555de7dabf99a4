#pragma once

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QPair>
#include <QSslCertificate>
#include <QString>
#include <functional>
#include <memory>

namespace kavro::test {

// A request as the server read it. Header names are in lower case.
struct FixtureRequest {
    QByteArray method;
    QByteArray target;
    QMap<QByteArray, QByteArray> headers;
};

struct FixtureReply {
    int status = 200;
    QList<QPair<QByteArray, QByteArray>> headers;
    QByteArray body;
    // Read the request and never answer (until the server goes).
    bool hang = false;
    // Read the request and close the connection without a byte of answer.
    bool close_unanswered = false;
    // Instead of `body`: this many bytes in chunks of 64 KiB, sent as fast
    // as the client reads them (the status and headers as given).
    qint64 chunked_bytes = 0;
    // Instead of all of the above: these bytes as they are, then the
    // connection closes.
    QByteArray raw;
};

// An HTTPS server on the loopback interface, on a thread of its own, with the
// certificate of the stand-in platform (signed by the test CA). Each
// connection carries one request; the handler decides the answer.
class HttpsFixtureServer {
public:
    // cert: "server" (localhost, 127.0.0.1), "wrong-host", "untrusted",
    // "expired"; empty: plain HTTP.
    explicit HttpsFixtureServer(const QString& cert = QStringLiteral("server"));
    ~HttpsFixtureServer();

    HttpsFixtureServer(const HttpsFixtureServer&) = delete;
    HttpsFixtureServer& operator=(const HttpsFixtureServer&) = delete;

    quint16 port() const;
    // "https://127.0.0.1:{port}{path}" ("http://" without a certificate)
    QString url(const QString& path = QStringLiteral("/calendar.json")) const;

    // Any thread. The handler runs on the server's thread.
    void set_handler(std::function<FixtureReply(const FixtureRequest&)> handler);
    // Answers every request with `reply`.
    void set_reply(const FixtureReply& reply);

    QList<FixtureRequest> requests() const;
    int request_count() const;
    // Bytes of chunked answers handed to the connections so far.
    qint64 bytes_streamed() const;

    // The test CA, to trust in addition to the system's roots.
    static QList<QSslCertificate> ca_certificates();

private:
    class Impl;
    std::unique_ptr<Impl> d_;
};

// 200 with a JSON body and, when given, the validators.
FixtureReply json_reply(const QByteArray& body, const QByteArray& etag = {},
                        const QByteArray& last_modified = {});

} // namespace kavro::test
