/*
 * Sends one GET /health over a blocking socket and reads just far enough to judge the status line.
 * All waits draw on one time budget, and every early return leaves the reason in the result's
 * error text.
 */
#include "intake/receiver_probe.h"

#include "intake/signal_receiver.h"
#include "storage/texts.h"

#include <QElapsedTimer>
#include <QHostAddress>
#include <QTcpSocket>
#include <algorithm>

namespace kavro {

ReceiverProbe probe_receiver(const QString& host, int port, std::chrono::milliseconds timeout) {
    ReceiverProbe probe;
    QString ask = host;
    if (ask == QLatin1String("0.0.0.0"))
        ask = QStringLiteral("127.0.0.1");
    else if (ask == QLatin1String("::"))
        ask = QStringLiteral("::1");
    // An IPv6 address needs brackets in the Host header, or its colons would run into the port's:
    // "::1" and port 80 give "[::1]:80".
    const QString host_header =
        ask.contains(QLatin1Char(':')) ? QLatin1Char('[') + ask + QLatin1Char(']') : ask;

    QElapsedTimer elapsed;
    elapsed.start();
    // What remains of the budget: with a timeout of 2000 ms and 500 ms spent on connecting, the
    // answer may take 1500. It stops at 0 because Qt takes -1 as waiting without a limit.
    const auto left = [&]() -> int {
        return static_cast<int>(std::max<qint64>(0, timeout.count() - elapsed.elapsed()));
    };
    const auto failed = [&](QAbstractSocket::SocketError error) {
        switch (error) {
        case QAbstractSocket::ConnectionRefusedError:
            probe.error = translate("MainWindow", "соединение отклонено");
            break;
        case QAbstractSocket::SocketTimeoutError:
            probe.error = translate("MainWindow", "нет ответа");
            break;
        case QAbstractSocket::HostNotFoundError:
            probe.error = translate("MainWindow", "адрес не найден");
            break;
        default:
            probe.error = translate("MainWindow", "ошибка сети");
            break;
        }
    };

    QTcpSocket socket;
    socket.connectToHost(ask, static_cast<quint16>(port));
    if (!socket.waitForConnected(left())) {
        failed(socket.error());
        return probe;
    }
    const QByteArray request = "GET /health HTTP/1.1\r\nHost: " + host_header.toLatin1() + ':' +
                               QByteArray::number(port) + "\r\n" + kSelfCheckHeader +
                               ": 1\r\nConnection: close\r\n\r\n";
    socket.write(request);
    QByteArray answer;
    // The status line may come in pieces, so reading goes on until its line end. The size limit
    // stops a peer that sends data without one.
    while (!answer.contains("\r\n") && answer.size() <= 4096) {
        if (!socket.waitForReadyRead(left())) {
            if (socket.error() == QAbstractSocket::RemoteHostClosedError)
                probe.error = translate("MainWindow", "приёмник закрыл соединение без ответа");
            else
                failed(left() == 0 ? QAbstractSocket::SocketTimeoutError : socket.error());
            return probe;
        }
        answer += socket.readAll();
    }
    // Taken once the first line is in; headers and body are not waited for.
    probe.round_trip_ms = elapsed.elapsed();
    // "HTTP/1.1 200 OK"
    const QList<QByteArray> line = answer.left(answer.indexOf("\r\n")).split(' ');
    bool number = false;
    probe.status = line.size() >= 2 ? line[1].toInt(&number) : 0;
    // Any status with a number counts as an answer, so a 503 gives answered = true and status =
    // 503.
    probe.answered = line.value(0).startsWith("HTTP/") && number;
    if (!probe.answered)
        probe.error = translate("MainWindow", "ответ не похож на ответ приёмника");
    // Drops the connection at once, without waiting for the rest of the answer.
    socket.abort();
    return probe;
}

} // namespace kavro
