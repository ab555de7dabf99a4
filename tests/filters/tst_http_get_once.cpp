// Reading one HTTP answer off its own connection: the ways an answer marks
// its end (length, chunks, the close), interim answers before the final one,
// heads and pieces that straddle the socket's reads, the body limit at its
// edge, and what is not an answer or ends too early. Each answer is sent byte
// for byte by a loopback server, over plain HTTP and over TLS.
#include "filters/http_get_once.h"
#include "support/https_fixture_server.h"

#include <QEventLoop>
#include <QSslConfiguration>
#include <QtTest>

using namespace kavro;
using namespace kavro::test;

namespace {

// The rows below repeat this number by hand: "Content-Length: 300000", "300001", and the hex chunk
// size 493e1, which is 300001. Change them together, or the rows at the edge stop testing the
// edge.
constexpr int kLimit = 300'000;

// There is no default branch, so a compiler that warns about unhandled enumerators can point here
// when a kind is added. The returned text is what the failure rows put in their "head" column.
const char* kind_name(HttpGetError::Kind kind) {
    switch (kind) {
    case HttpGetError::HostNotFound:
        return "HostNotFound";
    case HttpGetError::Refused:
        return "Refused";
    case HttpGetError::Network:
        return "Network";
    case HttpGetError::ClosedUnanswered:
        return "ClosedUnanswered";
    case HttpGetError::CutShort:
        return "CutShort";
    case HttpGetError::Malformed:
        return "Malformed";
    case HttpGetError::Timeout:
        return "Timeout";
    case HttpGetError::Tls:
        return "Tls";
    case HttpGetError::TooLarge:
        return "TooLarge";
    case HttpGetError::Interrupted:
        return "Interrupted";
    }
    // Reached only for a value outside the cases above. No row expects "?", so it fails the
    // comparison.
    return "?";
}

// "200 OK [content-length: 2]" with the body apart, or the kind of error.
struct Outcome {
    QString head;
    QByteArray body;
};

// Turns both results of http_get_once into plain values, so that one comparison in answers()
// serves the rows that succeed and the rows that fail. Only HttpGetError is caught; any other
// exception leaves this function.
Outcome fetch(const HttpsFixtureServer& server) {
    HttpGetRequest get;
    get.url = QUrl(server.url());
    get.max_body_bytes = kLimit;
    // No row expects "Timeout", so a wait that ends that way shows up as a wrong head.
    get.timeout = std::chrono::milliseconds(10000);
    QSslConfiguration ssl = QSslConfiguration::defaultConfiguration();
    // This replaces the default CA list instead of adding to it, so the https rows are checked
    // against the fixture's certificates alone and do not depend on those installed on the
    // machine.
    ssl.setCaCertificates(HttpsFixtureServer::ca_certificates());
    get.ssl = ssl;
    QEventLoop loop;
    try {
        const HttpGetAnswer answer = http_get_once(get, loop);
        QStringList headers;
        // Headers are listed in the order the answer holds them and repeats are kept, so a
        // reordered, merged or dropped header changes the text: "x-two: a; x-two: b".
        for (const auto& h : answer.headers)
            headers << QString::fromLatin1(h.first + ": " + h.second);
        // The reason and the headers go in through one two-argument arg() call, which fills %2 and
        // %3 in a single pass. With chained calls, a "%3" inside the reason would be taken for a
        // placeholder.
        return {QStringLiteral("%1 %2 [%3]")
                    .arg(answer.status)
                    .arg(QString::fromLatin1(answer.reason), headers.join(QLatin1String("; "))),
                answer.body};
    } catch (const HttpGetError& e) {
        // The body stays empty here, so a row that expects an error has to expect no bytes, even
        // where part of a body had arrived.
        return {QString::fromLatin1(kind_name(e.kind())), {}};
    }
}

// `body` in chunks of `piece` bytes.
QByteArray chunked(const QByteArray& body, int piece) {
    QByteArray out;
    for (int at = 0; at < body.size(); at += piece) {
        const QByteArray part = body.mid(at, piece);
        // HTTP chunk sizes are hexadecimal. The size is taken from the part and not from `piece`,
        // because the last part may be shorter.
        out += QByteArray::number(part.size(), 16) + "\r\n" + part + "\r\n";
    }
    // The zero-sized chunk ends the body, and the blank line after it ends an empty trailer. An
    // empty `body` gives just this.
    return out + "0\r\n\r\n";
}

// A filler with a changing letter at every 997th byte: 'a' at 0, 'j' at 997, 's' at 1994, 'b' at
// 2991. Lost, doubled or swapped stretches move these marks, which a body of one repeated byte
// would hide when the size still matches.
QByteArray body_of(int size) {
    QByteArray body(size, 'x');
    for (int i = 0; i < size; i += 997)
        body[i] = char('a' + i % 26);
    return body;
}

} // namespace

// The data method builds the exact bytes to send and the expected outcome; answers() then runs
// once per row, with a server of its own each time.
class TestHttpGetOnce : public QObject {
    Q_OBJECT

private slots:
    void answers_data() {
        QTest::addColumn<QString>("cert");
        QTest::addColumn<QByteArray>("raw");
        QTest::addColumn<QString>("head");
        QTest::addColumn<QByteArray>("body");

        // Holds the status line only. Rows append their headers and the blank line, so `ok +
        // "\r\n"` is a complete head without headers.
        const QByteArray ok = "HTTP/1.1 200 OK\r\n";
        const QByteArray big = body_of(200'000);
        const QByteArray at_limit = body_of(kLimit);
        const QByteArray over_limit = body_of(kLimit + 1);
        // 74 400 bytes of headers, more than one read of the socket.
        QByteArray many_headers;
        // The same headers as the outcome lists them: lower-case name, trimmed value. Each entry
        // ends in "; " because the row that uses this text puts content-length after it.
        QString many_listed;
        // Each line takes 5 + 86 + 2 = 93 bytes, 800 times. One set must be accepted and two sets
        // (148 800 bytes) refused, while a single header of 70 000 bytes is refused although the
        // accepted head is longer in total.
        for (int i = 0; i < 800; ++i) {
            // Padding the index to 86 characters makes every value different, so a header lost or
            // repeated where two reads meet is noticed.
            const QByteArray value = QByteArray::number(i).rightJustified(86, '-');
            many_headers += "X-H: " + value + "\r\n";
            many_listed +=
                QStringLiteral("x-h: ") + QString::fromLatin1(value) + QStringLiteral("; ");
        }
        struct Row {
            const char* name;
            QByteArray raw;
            QString head;
            QByteArray body;
        };
        // Where an answer has two flaws, the expected kind tells which must win. A declared
        // 10000000 with three bytes sent is TooLarge and not CutShort, so the length has to be
        // judged before the body is read. The 304 row declares 40 bytes that never come and must
        // still succeed.
        const Row rows[] = {
            // How the end of an answer is told.
            {"content length", ok + "Content-Type: text/plain\r\nContent-Length: 5\r\n\r\nhello",
             "200 OK [content-type: text/plain; content-length: 5]", "hello"},
            {"chunked with an extension and a trailer",
             ok + "Transfer-Encoding: chunked\r\n\r\n5;note=1\r\nhello\r\n6\r\n world\r\n"
                  "0\r\nX-Trailer: t\r\n\r\n",
             "200 OK [transfer-encoding: chunked]", "hello world"},
            {"until the connection closes", ok + "Content-Type: text/plain\r\n\r\nto the end",
             "200 OK [content-type: text/plain]", "to the end"},
            {"empty body", ok + "Content-Length: 0\r\n\r\n", "200 OK [content-length: 0]", ""},
            {"no content", "HTTP/1.1 204 No Content\r\n\r\n", "204 No Content []", ""},
            {"not modified, with a length it does not send",
             "HTTP/1.1 304 Not Modified\r\nETag: \"w1\"\r\nContent-Length: 40\r\n\r\n",
             "304 Not Modified [etag: \"w1\"; content-length: 40]", ""},
            {"HTTP/1.0 without a length", "HTTP/1.0 200 OK\r\n\r\nold", "200 OK []", "old"},
            {"status of the server's own",
             "HTTP/1.1 429 Too Many Requests\r\nRetry-After: 60\r\n"
             "Content-Length: 4\r\n\r\nbusy",
             "429 Too Many Requests [retry-after: 60; content-length: 4]", "busy"},
            // Headers as they are written.
            {"names in lower case, values trimmed, repeats in order",
             ok + "X-Two:   a  \r\nx-TWO: b\r\nContent-Length: 1\r\n\r\n.",
             "200 OK [x-two: a; x-two: b; content-length: 1]", "."},
            // Interim answers are passed over, with their headers.
            {"interim answers first",
             "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 103 Early Hints\r\nLink: </a.css>\r\n\r\n" +
                 ok + "Content-Length: 2\r\n\r\nok",
             "200 OK [content-length: 2]", "ok"},
            // More than one read of the socket.
            {"head longer than a read", ok + many_headers + "Content-Length: 2\r\n\r\nok",
             "200 OK [" + many_listed + "content-length: 2]", "ok"},
            {"body over many reads", ok + "Content-Length: 200000\r\n\r\n" + big,
             "200 OK [content-length: 200000]", big},
            {"chunks across reads", ok + "Transfer-Encoding: chunked\r\n\r\n" + chunked(big, 7'777),
             "200 OK [transfer-encoding: chunked]", big},
            // The limit: up to it, taken; a byte more, refused.
            {"length at the limit", ok + "Content-Length: 300000\r\n\r\n" + at_limit,
             "200 OK [content-length: 300000]", at_limit},
            {"chunks up to the limit",
             ok + "Transfer-Encoding: chunked\r\n\r\n" + chunked(at_limit, 1000),
             "200 OK [transfer-encoding: chunked]", at_limit},
            {"closed at the limit", ok + "\r\n" + at_limit, "200 OK []", at_limit},
            {"length a byte over", ok + "Content-Length: 300001\r\n\r\n" + over_limit, "TooLarge",
             ""},
            {"length declared over, body not sent", ok + "Content-Length: 10000000\r\n\r\nabc",
             "TooLarge", ""},
            {"chunks a byte over",
             ok + "Transfer-Encoding: chunked\r\n\r\n" + chunked(over_limit, 1000), "TooLarge", ""},
            {"one chunk over",
             ok + "Transfer-Encoding: chunked\r\n\r\n493e1\r\n" + over_limit + "\r\n0\r\n\r\n",
             "TooLarge", ""},
            {"closed a byte over", ok + "\r\n" + over_limit, "TooLarge", ""},
            // Ended too early.
            {"closed in the status line", "HTTP/1.1 20", "CutShort", ""},
            {"closed in the head", ok + "Content-Le", "CutShort", ""},
            {"closed in the body", ok + "Content-Length: 10\r\n\r\nhalf", "CutShort", ""},
            {"closed between chunks", ok + "Transfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n",
             "CutShort", ""},
            {"closed after an interim answer", "HTTP/1.1 100 Continue\r\n\r\n", "CutShort", ""},
            // Not an answer.
            {"not HTTP", "SSH-2.0-OpenSSH_9.2\r\n\r\n", "Malformed", ""},
            {"bad status", "HTTP/1.1 2x0 OK\r\n\r\n", "Malformed", ""},
            {"bad chunk size", ok + "Transfer-Encoding: chunked\r\n\r\nzz\r\nhello\r\n0\r\n\r\n",
             "Malformed", ""},
            {"two lengths", ok + "Content-Length: 2\r\nContent-Length: 3\r\n\r\nabc", "Malformed",
             ""},
            {"head without end", ok + many_headers + many_headers, "Malformed", ""},
            {"one header of 70 000 bytes",
             ok + "X-Long: " + QByteArray(70'000, 'v') + "\r\nContent-Length: 2\r\n\r\nok",
             "Malformed", ""},
            {"endless chunk line",
             ok + "Transfer-Encoding: chunked\r\n\r\n5;" + QByteArray(100'000, 'e'), "Malformed",
             ""},
        };
        // Every row is added twice, and the prefix keeps the two names apart: "http, content
        // length" and "https, content length". A new row therefore has to hold for both.
        for (const char* cert : {"", "server"}) {
            for (const Row& row : rows)
                QTest::addRow("%s, %s", *cert ? "https" : "http", row.name)
                    << QString::fromLatin1(cert) << row.raw << row.head << row.body;
        }
    }
    void answers() {
        QFETCH(QString, cert);
        QFETCH(QByteArray, raw);
        QFETCH(QString, head);
        QFETCH(QByteArray, body);
        // A new server for each row starts the request count afresh, which the last check relies
        // on.
        HttpsFixtureServer server(cert);
        FixtureReply reply;
        reply.raw = raw;
        // The reply has to be in place before fetch(), which sends the request and returns only
        // once it has an outcome.
        server.set_reply(reply);
        const Outcome got = fetch(server);
        QCOMPARE(got.head, head);
        // Sizes are compared first, so a short or long body is reported as two numbers. The bytes
        // are then checked without printing up to 300 000 of them.
        QCOMPARE(got.body.size(), body.size());
        QVERIFY(got.body == body);
        // Holds for the failing rows as well: an answer that is cut short or malformed must not
        // lead to a second request.
        QCOMPARE(server.request_count(), 1);
    }
};

// The guiless main creates a QCoreApplication, which the QEventLoop in fetch() needs, and no
// display is required. The .moc include below has to stay, since the Q_OBJECT class is defined in
// this .cpp.
QTEST_GUILESS_MAIN(TestHttpGetOnce)
#include "tst_http_get_once.moc"
