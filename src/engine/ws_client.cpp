/*
 * Runs each WebSocket connection on a thread of its own and has other threads reach the socket
 * through calls queued to that thread. The handle and the thread share one Link, whose mutex
 * guards the socket pointer and the error texts; the pointer is set before the event loop starts
 * and cleared after it ends, so a caller that sees it under the lock may post to it. A frame goes
 * from send_async() to write_text(), and its SendJob hears the outcome there. close() raises
 * stop_requested, which keeps run() from opening or ends its loop, and the destructor gives a
 * thread it cannot delete to ThreadReaper.
 */
#include "engine/ws_client.h"

#include "storage/logging.h"
#include "storage/tls_trust.h"

#include <QAbstractSocket>
#include <QMetaEnum>
#include <QSslCertificate>
#include <QSslError>
#include <QThread>
#include <QTimer>
#include <QWebSocket>
#include <condition_variable>
#include <mutex>
#include <vector>

namespace kavro {

namespace {

// Socket threads that could not be deleted where their connection ended (the
// last reference was dropped on the thread itself, or it was slow to end).
// They are deleted once finished. Never destroyed itself: a running QThread
// must not be deleted at exit.
class ThreadReaper {
public:
    void adopt(std::unique_ptr<QThread> thread) {
        std::lock_guard lock(mutex_);
        threads_.push_back(std::move(thread));
    }
    void reap() {
        // Finished threads are moved out under the lock and joined after it is released, so
        // adopt() on another thread is not held up by the waiting.
        std::vector<std::unique_ptr<QThread>> done;
        {
            std::lock_guard lock(mutex_);
            for (auto it = threads_.begin(); it != threads_.end();) {
                if ((*it)->isFinished() && (*it).get() != QThread::currentThread()) {
                    done.push_back(std::move(*it));
                    it = threads_.erase(it);
                } else {
                    ++it;
                }
            }
        }
        // isFinished() can be true while the thread is still winding down; wait() returns once it
        // is gone, and then the vector may delete the object.
        for (auto& t : done)
            t->wait();
    }

private:
    std::mutex mutex_;
    std::vector<std::unique_ptr<QThread>> threads_;
};

ThreadReaper& reaper() {
    static auto* r = new ThreadReaper;
    return *r;
}

const QList<QSslCertificate>& system_certificates() {
    // Read once per process: a root added to the system later is not seen until a restart.
    static const QList<QSslCertificate> certs = QSslConfiguration::systemCaCertificates();
    return certs;
}

// Tells the job its frame was not written when the posted call is dropped
// without running (its socket was destroyed first).
struct JobGuard {
    explicit JobGuard(std::shared_ptr<SendJob> j) : job(std::move(j)) {}
    JobGuard(const JobGuard&) = delete;
    JobGuard& operator=(const JobGuard&) = delete;
    ~JobGuard() {
        if (!ran)
            job->finished(false);
    }
    std::shared_ptr<SendJob> job;
    // Raised as the first act of the posted call, so the destructor reports only a call that was
    // dropped. A frame whose claim() was refused gets no finished() at all.
    bool ran = false;
};

bool write_text(QWebSocket* s, const QString& text) {
    if (s->state() != QAbstractSocket::ConnectedState)
        return false;
    // An empty text has no bytes to count, so 0 is still a success for it; for any other text it
    // means nothing was sent.
    return s->sendTextMessage(text) > 0 || text.isEmpty();
}

} // namespace

QString socket_error_name(int error) {
    // valueToKey() gives null for a number the enum does not have: 1 becomes
    // "RemoteHostClosedError", 999 becomes "SocketError999".
    const char* key = QMetaEnum::fromType<QAbstractSocket::SocketError>().valueToKey(error);
    return key ? QString::fromLatin1(key) : QStringLiteral("SocketError%1").arg(error);
}

QSslConfiguration platform_ssl_configuration() {
    QSslConfiguration cfg = QSslConfiguration::defaultConfiguration();
    cfg.setPeerVerifyMode(QSslSocket::VerifyPeer);
    cfg.setProtocol(QSsl::TlsV1_2OrLater);
    // Qt does not read the OpenSSL variables; tools built on OpenSSL trust
    // what they name, and so do we (in addition to the system's roots), as
    // the calendar download does.
    const QList<QSslCertificate> extra = environment_ca_certificates();
    if (!extra.isEmpty()) {
        QList<QSslCertificate> cas = cfg.caCertificates();
        cas += system_certificates();
        cas += extra;
        cfg.setCaCertificates(cas);
    }
    return cfg;
}

// Held by shared_ptr from both sides because a thread left to the reaper outlives its
// WsConnection. The address, TLS settings, callbacks and frame limit are written before the thread
// starts and not changed later, so run() reads them without the lock.
struct WsConnection::Link {
    QUrl url;
    QSslConfiguration ssl;
    WsCallbacks cb;
    std::mutex m;
    qint64 max_frame_bytes = kMaxPlatformFrameBytes;
    QWebSocket* socket = nullptr; // valid while the socket thread runs its loop
    // Nothing lowers it again, so a closed connection cannot be started anew: run() would return
    // before opening.
    std::atomic<bool> stop_requested{false};
    std::atomic<bool> open{false};
    QString socket_error; // guarded by m
    QString close_reason; // guarded by m

    void set_socket_error(const QString& text) {
        std::lock_guard lock(m);
        socket_error = text;
    }
    void set_close_reason(const QString& text) {
        std::lock_guard lock(m);
        close_reason = text;
    }
};

class WsConnection::SocketThread final : public QThread {
public:
    explicit SocketThread(std::shared_ptr<Link> link) : link_(std::move(link)) {
        setObjectName(QStringLiteral("socket"));
    }

protected:
    void run() override {
        const std::shared_ptr<Link> link = link_;
        // Created here and not in the constructor, so that the socket belongs to this thread and
        // its signals and queued calls are served by exec() below.
        QWebSocket ws;
        ws.setSslConfiguration(link->ssl);
        // A frame beyond the bound closes the connection as soon as its
        // header arrives; its payload is never buffered.
        ws.setMaxAllowedIncomingFrameSize(static_cast<quint64>(link->max_frame_bytes));
        // A message may be split into many frames that each keep within the frame limit, so the
        // whole needs a bound of its own.
        ws.setMaxAllowedIncomingMessageSize(static_cast<quint64>(link->max_frame_bytes));
        QObject::connect(&ws, &QWebSocket::connected, &ws, [link, &ws] {
            // Frames go out at once rather than waiting for the platform to
            // acknowledge the previous one (Nagle's algorithm against delayed
            // acknowledgements). QWebSocket keeps its TCP socket as a child.
            for (QAbstractSocket* socket : ws.findChildren<QAbstractSocket*>())
                socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
            // Raised before on_open, so the callback can already send: send_async() refuses while
            // this is false.
            link->open = true;
            if (link->cb.on_open)
                link->cb.on_open();
        });
        QObject::connect(&ws, &QWebSocket::disconnected, &ws, [this, link, &ws] {
            if (ws.closeCode() != QWebSocketProtocol::CloseCodeNormal &&
                !ws.closeReason().isEmpty())
                link->set_close_reason(ws.closeReason());
            if (link->open)
                klog::info(QStringLiteral("Platform connection closed (code %1%2)")
                               .arg(int(ws.closeCode()))
                               .arg(ws.closeReason().isEmpty()
                                        ? QString()
                                        : QStringLiteral(": ") + ws.closeReason()));
            link->open = false;
            // When stopping, on_close is called directly, as the loop is about to quit and might
            // not get to a queued call. After a close by the peer the loop runs on, so post()
            // still works until close() is called.
            if (link->stop_requested) {
                if (link->cb.on_close)
                    link->cb.on_close();
                quit();
                return;
            }
            // The socket reports its error right after this signal: the close
            // notification follows it, so it can name the cause.
            QMetaObject::invokeMethod(
                &ws,
                [link] {
                    if (link->cb.on_close)
                        link->cb.on_close();
                },
                Qt::QueuedConnection);
        });
        QObject::connect(&ws, &QWebSocket::textMessageReceived, &ws, [link](const QString& text) {
            if (link->cb.on_message)
                link->cb.on_message(text);
        });
        QObject::connect(&ws, QOverload<QAbstractSocket::SocketError>::of(&QWebSocket::error), &ws,
                         [link, &ws](QAbstractSocket::SocketError error) {
                             // Stored before the callback, so failure() already names the cause
                             // when asked from within on_error.
                             link->set_socket_error(ws.errorString());
                             if (link->cb.on_error)
                                 link->cb.on_error(socket_error_name(error), ws.errorString());
                         });
        QObject::connect(&ws, &QWebSocket::sslErrors, &ws, [](const QList<QSslError>& errors) {
            // Only logged: the errors are not ignored on the socket, so the handshake fails.
            for (const QSslError& e : errors)
                klog::warning("TLS certificate refused: " + e.errorString());
        });
        {
            // close() raises stop_requested under the same lock. Either it finds the socket
            // published here, or this check sees the flag; with two separate steps a close could
            // slip between them and the connection would open anyway.
            std::lock_guard lock(link->m);
            if (link->stop_requested)
                return;
            link->socket = &ws;
        }
        ws.open(link->url);
        exec();
        {
            // From here on send_async() and post() return false. Calls still queued are dropped
            // when ws is destroyed, and JobGuard then reports their frames as not written.
            std::lock_guard lock(link->m);
            link->socket = nullptr;
        }
        // Done before abort(), whose disconnected signal would otherwise call on_close after the
        // loop has ended.
        QObject::disconnect(&ws, nullptr, nullptr, nullptr);
        link->open = false;
        ws.abort();
    }

private:
    std::shared_ptr<Link> link_;
};

WsConnection::WsConnection(QUrl url, QSslConfiguration ssl, WsCallbacks callbacks,
                           qint64 max_frame_bytes)
    : link_(std::make_shared<Link>()) {
    link_->max_frame_bytes = max_frame_bytes;
    link_->url = std::move(url);
    link_->ssl = std::move(ssl);
    link_->cb = std::move(callbacks);
    thread_ = std::make_unique<SocketThread>(link_);
}

WsConnection::~WsConnection() {
    close();
    // A thread cannot wait for itself. close() has already told the loop to quit, so the thread
    // ends after this callback returns and is deleted by a later reap().
    if (on_own_thread()) {
        reaper().adopt(std::move(thread_));
        return;
    }
    // A thread that was never started skips the wait and is deleted at once. After adopt() thread_
    // is empty, so the reset below does nothing.
    if (thread_->isRunning() && !thread_->wait(2000)) {
        klog::warning("A socket thread did not end in time; it is released later");
        reaper().adopt(std::move(thread_));
    }
    thread_.reset();
    reaper().reap();
}

void WsConnection::start() {
    reaper().reap();
    thread_->start();
}

bool WsConnection::on_own_thread() const {
    return thread_ && QThread::currentThread() == thread_.get();
}

bool WsConnection::is_open() const {
    return link_->open.load();
}

QString WsConnection::failure() const {
    std::lock_guard lock(link_->m);
    return link_->close_reason.isEmpty() ? link_->socket_error : link_->close_reason;
}

bool WsConnection::finished() const {
    return !thread_ || thread_->isFinished();
}

bool WsConnection::wait(std::chrono::milliseconds timeout) {
    if (!thread_ || on_own_thread())
        return false;
    // A thread never started counts as ended here, although finished() is false for it.
    if (!thread_->isRunning())
        return true;
    // A negative timeout is raised to 0; cast as it is, -1 would become the largest unsigned long,
    // which QThread takes as no limit.
    return thread_->wait(static_cast<unsigned long>(std::max<qint64>(0, timeout.count())));
}

bool WsConnection::send_async(const QString& text, std::shared_ptr<SendJob> job) {
    std::unique_lock lock(link_->m);
    QWebSocket* s = link_->socket;
    if (!s || !link_->open)
        return false;
    if (on_own_thread()) {
        // The job's code runs without the lock, since it may call failure() or send again, and the
        // mutex is not recursive. The socket cannot vanish meanwhile: it lives on this very
        // thread.
        lock.unlock();
        if (job->claim())
            job->finished(write_text(s, text));
        return true;
    }
    auto guard = std::make_shared<JobGuard>(std::move(job));
    // Posted with the lock still held, so run() cannot clear and destroy the socket between the
    // check and the posting. True therefore means queued, not written.
    QMetaObject::invokeMethod(
        s,
        [guard, s, text] {
            guard->ran = true;
            if (guard->job->claim())
                guard->job->finished(write_text(s, text));
        },
        Qt::QueuedConnection);
    return true;
}

bool WsConnection::post(std::function<void()> task, std::chrono::milliseconds delay) {
    std::lock_guard lock(link_->m);
    QWebSocket* s = link_->socket;
    if (!s || link_->stop_requested)
        return false;
    // The timer is started on the socket thread, whose loop serves it, so the delay counts from
    // there. With the socket as its context, the task is dropped when the socket goes.
    QMetaObject::invokeMethod(
        s, [s, delay, task = std::move(task)] { QTimer::singleShot(delay, s, task); },
        Qt::QueuedConnection);
    return true;
}

void WsConnection::close(std::chrono::milliseconds grace) {
    std::unique_lock lock(link_->m);
    link_->stop_requested = true;
    QWebSocket* s = link_->socket;
    QThread* t = thread_.get();
    if (!s) {
        lock.unlock();
        if (t)
            t->quit();
        return;
    }
    // With a grace of 500 ms and a peer that answers after 80, the disconnected handler quits the
    // loop at 80; without an answer the timer aborts at 500.
    auto action = [s, t, grace] {
        if (grace.count() > 0 && s->state() == QAbstractSocket::ConnectedState) {
            s->close();
            QTimer::singleShot(grace, s, [s, t] {
                s->abort();
                t->quit();
            });
        } else {
            s->abort();
            t->quit();
        }
    };
    if (on_own_thread()) {
        // abort() may call on_close within this call, and a callback that asks for failure() would
        // lock the same mutex.
        lock.unlock();
        action();
    } else {
        QMetaObject::invokeMethod(s, action, Qt::QueuedConnection);
    }
}

} // namespace kavro
