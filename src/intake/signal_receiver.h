#pragma once

#include "intake/trade_signal.h"
#include "storage/clock.h"

#include <QString>
#include <QThread>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace boost::asio {
class io_context;
}

namespace kavro {

// The host part of a MetaTrader address: surrounding blanks trimmed, every
// "https://" and then every "http://" removed, and the text before the first
// ":" taken. A bracketed IPv6 literal ("[::1]:80") gives the address inside
// the brackets, and a path after the host ("127.0.0.1/") is cut off.
QString listen_host_from_mt4_url(const QString& mt4_url);

// The listening host from the saved login settings. When "mt4_url" is absent
// or empty, the loopback address with port 80 is stored in its place and
// "127.0.0.1" returned. Throws when the settings cannot be read or written.
QString receiver_listen_host();

struct SignalReceiverOptions {
    // Ports tried in turn: first_port .. first_port + port_count - 1.
    int first_port = 80;
    int port_count = 5;
    // Where the listening host comes from; empty: receiver_listen_host().
    std::function<QString()> listen_host;
    // Whether a port is taken on the machine; empty: is_port_in_use().
    std::function<bool(int)> port_in_use;
    // How long an idle connection is kept open for a further request, and how
    // long an answer may take to be taken by the client, in seconds. Stopping
    // the receiver does not wait for either.
    int keep_alive_seconds = 5;
    int send_timeout_seconds = 5;
    // A request whose header has not arrived whole this long after its first
    // byte (or after the connection was accepted) is answered 408, however
    // steadily its bytes trickle in.
    std::chrono::milliseconds header_timeout{3000};
    // Larger headers, or more header fields, are answered 431; a longer
    // request line 414.
    std::size_t max_header_bytes = 16384;
    std::size_t max_header_fields = 100;
    std::size_t max_request_line = 8192;
    // Connections the system may hold ready before they are accepted.
    int listen_backlog = 512;
    // "Now" for the times of the last signal and the last contact; null: the
    // process-wide clock.
    std::shared_ptr<const Clock> clock;
};

// A request that carries this header is the program checking its own
// receiver: it is answered like any other, but it is not the terminal.
inline constexpr char kSelfCheckHeader[] = "X-Kavro-Self-Check";

// What the receiver has seen of the terminal. A contact is an accepted signal
// or a health check (GET /health); the program's own check is neither.
struct ReceiverActivity {
    std::optional<qint64> last_signal_ms; // epoch milliseconds
    QString last_signal_pair;             // as received
    std::optional<qint64> last_contact_ms;
};

// The local HTTP endpoint for trade signals. The thread chooses its address
// and port when it starts, then serves GET "/" with "pair" and "direct" until
// stop(). Every connection is served by the thread's one event loop, so a
// client that sends slowly, or keeps its connection open, holds nothing up:
// requests on a kept-alive connection (pipelined ones too) are answered in the
// order they came, each answer in one write without delay. A request whose
// Host names neither the listening host nor a loopback name is refused, so a
// web page whose host name was rebound to this machine cannot trade. Each
// accepted signal is emitted as data_received from the receiver's thread, so
// a receiver in another thread gets it queued, in the order of emission.
class SignalServerThread : public QThread {
    Q_OBJECT
public:
    explicit SignalServerThread(SignalReceiverOptions options = {}, QObject* parent = nullptr);
    // Stops the server and waits for the thread.
    ~SignalServerThread() override;

    // Emits data_received(signal).
    void send_data_to_qt(const TradeSignal& signal);

    // Ends the server loop so that run() returns. Idle connections do not
    // hold it up. Callable from any thread, also before the server listens.
    void stop();

    // The address and port being served; empty and -1 until listening.
    QString host() const;
    int port() const;

    // What the terminal did last (any thread).
    ReceiverActivity activity() const;
    // Whether the platform is connected, as the health check reports it.
    void set_platform_connected(bool connected);

signals:
    void data_received(kavro::TradeSignal signal);
    // The server is bound and about to serve.
    void listening(QString host, int port);
    // The receiver could not start, or stopped serving on its own, and stays
    // down for the run; the reason is a translated text for the user.
    void failed(QString reason);
    // The terminal was heard from (a signal or a health check); emitted from
    // the receiver's thread after activity() has it.
    void contacted();

protected:
    void run() override;

private:
    struct Sink;

    // Notes a contact now; with the pair of an accepted signal.
    void note_contact(const QString* signal_pair);
    std::string health_body() const;

    SignalReceiverOptions options_;
    std::shared_ptr<Sink> sink_;
    mutable std::mutex mutex_;
    std::shared_ptr<boost::asio::io_context> io_;
    bool stopping_ = false;
    QString host_;
    int port_ = -1;
    ReceiverActivity activity_;
    std::atomic<bool> platform_connected_{false};
};

} // namespace kavro
