#pragma once

#include <QSslConfiguration>
#include <QString>
#include <QUrl>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>

class QThread;

namespace kavro {

// The TLS settings of every platform connection: the peer is verified against
// the system's trusted roots and its name against the host of the address;
// the certificates SSL_CERT_FILE and SSL_CERT_DIR name are trusted too (see
// environment_ca_certificates()).
// Verification is never switched off.
QSslConfiguration platform_ssl_configuration();

// The name of a socket error kind ("RemoteHostClosedError").
QString socket_error_name(int error);

// The largest frame (and message) accepted from the platform. Its frames are
// a few kilobytes at most; anything larger ends the connection before its
// payload is read into memory.
inline constexpr qint64 kMaxPlatformFrameBytes = 1 << 20;

// A frame handed to the socket thread, and how its sender learns the outcome.
class SendJob {
public:
    virtual ~SendJob() = default;
    // On the socket thread, just before the write: false drops the frame
    // (its sender gave up waiting).
    virtual bool claim() = 0;
    // On the socket thread after the write (true: written), or with false
    // when the frame was not written, also when the socket went away first.
    virtual void finished(bool written) = 0;
};

struct WsCallbacks {
    std::function<void()> on_open;
    std::function<void(const QString&)> on_message;
    std::function<void()> on_close;
    std::function<void(const QString& kind, const QString& description)> on_error;
};

// One WebSocket client connection: a QWebSocket living on a QThread of its
// own, which runs the thread's event loop and calls the callbacks there.
// The handle may be used and destroyed from any thread, including the
// connection's own (a callback may drop the last reference).
class WsConnection {
public:
    // max_frame_bytes bounds every incoming frame and message.
    WsConnection(QUrl url, QSslConfiguration ssl, WsCallbacks callbacks,
                 qint64 max_frame_bytes = kMaxPlatformFrameBytes);
    ~WsConnection();

    WsConnection(const WsConnection&) = delete;
    WsConnection& operator=(const WsConnection&) = delete;

    // Starts the socket thread and opens the connection.
    void start();
    // Hands one text frame to the socket thread and returns at once; the job
    // learns the outcome there. False (the job is never called) when the
    // socket is not open.
    bool send_async(const QString& text, std::shared_ptr<SendJob> job);
    // Asks the socket thread to end: an open connection gets a close frame
    // and `grace` to finish the closing handshake; anything else, a socket
    // still connecting included, is aborted at once. Returns at once.
    void close(std::chrono::milliseconds grace = std::chrono::milliseconds(0));
    // Runs `task` on the socket thread after `delay`, unless the thread ends
    // first. False when the thread no longer runs its loop.
    bool post(std::function<void()> task, std::chrono::milliseconds delay);
    // Waits for the socket thread to end; false on timeout or when called
    // from that thread.
    bool wait(std::chrono::milliseconds timeout);
    bool finished() const;
    bool on_own_thread() const;

    // True between the open and the close notifications.
    bool is_open() const;
    // Why the connection failed or ended, in the words of whoever ended it:
    // the peer's close reason when it gave one, else the socket's last error
    // ("Connection refused"); empty while nothing went wrong.
    QString failure() const;
    // Set by the owner when it closes the connection itself: the owner then
    // ignores the connection's open, close and error notifications.
    std::atomic<bool> retired{false};

private:
    struct Link;
    class SocketThread;

    std::shared_ptr<Link> link_;
    std::unique_ptr<SocketThread> thread_;
};

} // namespace kavro
