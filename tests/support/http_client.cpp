/*
 * Finds free loopback ports for a receiver under test and sends it plain HTTP requests. Both
 * functions block and use no event loop, relying on Qt's waitFor calls where they need the
 * network.
 */
#include "support/http_client.h"

#include "intake/port_scan.h"

#include <QHostAddress>
#include <QList>
#include <QRandomGenerator>
#include <QTcpServer>
#include <QTcpSocket>
#include <QtGlobal>
#include <algorithm>

namespace kavro::test {

int free_port_range(int count) {
    const auto used = ports_in_use();
    for (int attempt = 0; attempt < 200; ++attempt) {
        // Below the system's range of ports for outgoing connections (from
        // 32768 on Linux), which another test's client may take at any time
        // between this check and the receiver's bind.
        const int first = 20000 + int(QRandomGenerator::global()->bounded(12700 - count));
        bool ok = true;
        for (int p = first; p < first + count && ok; ++p) {
            ok = std::find(used.begin(), used.end(), p) == used.end();
            // The probe closes at the end of each pass, so the ports are free again for the caller
            // to bind.
            QTcpServer probe;
            ok = ok && probe.listen(QHostAddress::LocalHost, quint16(p));
        }
        if (ok)
            return first;
    }
    qFatal("no free port range");
    return -1;
}

HttpAnswer raw_request(int port, const QByteArray& method, const QByteArray& target,
                       const QByteArray& extra_headers) {
    QTcpSocket s;
    s.connectToHost(QHostAddress::LocalHost, quint16(port));
    if (!s.waitForConnected(3000))
        return {};
    // "Connection: close" makes the server end the connection after its answer, which is how the
    // loop below knows the answer is complete. Without it each request would wait out the timeout.
    s.write(method + ' ' + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n" +
            extra_headers + "\r\n");
    s.waitForBytesWritten(3000);
    QByteArray data;
    while (s.state() == QAbstractSocket::ConnectedState && s.waitForReadyRead(3000))
        data += s.readAll();
    // Picks up bytes that arrived together with the close, after the loop's last read.
    data += s.readAll();
    HttpAnswer a;
    const int head_end = data.indexOf("\r\n\r\n");
    // Without a complete header block the status stays 0, the same as for a failed connection.
    if (head_end < 0)
        return a;
    const QList<QByteArray> lines = data.left(head_end).split('\n');
    // "HTTP/1.1 200 OK" gives 200; value() yields an empty array for a missing part, which becomes
    // 0.
    a.status = lines.value(0).split(' ').value(1).toInt();
    for (const QByteArray& l : lines)
        if (l.toLower().startsWith("content-type:"))
            a.content_type = l.mid(13).trimmed();
    a.body = data.mid(head_end + 4);
    return a;
}

} // namespace kavro::test
