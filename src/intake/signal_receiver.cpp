#include "intake/signal_receiver.h"

#include "intake/port_scan.h"
#include "storage/error.h"
#include "storage/logging.h"
#include "storage/settings_files.h"
#include "storage/texts.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <httplib.h>
#include <optional>
#include <string_view>
#include <thread>

#ifndef _WIN32
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/types.h>
#include <unistd.h>
#endif

namespace kavro {

QString listen_host_from_mt4_url(const QString& mt4_url) {
    QString rest = mt4_url.trimmed();
    rest.remove(QStringLiteral("https://"));
    rest.remove(QStringLiteral("http://"));
    if (rest.startsWith(QLatin1Char('['))) {
        const int close = rest.indexOf(QLatin1Char(']'));
        if (close > 0)
            return rest.mid(1, close - 1);
    }
    QString host = rest.section(QLatin1Char(':'), 0, 0);
    const int slash = host.indexOf(QLatin1Char('/'));
    if (slash >= 0)
        host.truncate(slash);
    return host;
}

QString receiver_listen_host() {
    AuthData auth = load_auth_settings(); // the address only: no token needed
    if (auth.mt4_url && !auth.mt4_url->isEmpty())
        return listen_host_from_mt4_url(*auth.mt4_url);
    auth.mt4_url = QStringLiteral("http://127.0.0.1:80");
    // Only the address changes; the token stays where it is.
    auth.token.reset();
    save_auth_data(auth);
    return QStringLiteral("127.0.0.1");
}

// A failure to start, with the line for the log file and the text for the user.
class SignalReceiverError : public Error {
public:
    SignalReceiverError(const std::string& log_text, QString user_text)
        : Error(log_text), user_text_(std::move(user_text)) {}
    const QString& user_text() const { return user_text_; }

private:
    QString user_text_;
};

namespace {

constexpr const char kHtml[] = "text/html; charset=utf-8";

std::string html_escape(const std::string& s) {
    std::string out;
    out.reserve(s.size());
    for (char c : s) {
        switch (c) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '"':
            out += "&quot;";
            break;
        case '\'':
            out += "&#x27;";
            break;
        default:
            out += c;
        }
    }
    return out;
}

const char* status_text(int status) {
    switch (status) {
    case 400:
        return "Bad Request";
    case 403:
        return "Forbidden";
    case 404:
        return "Not Found";
    case 405:
        return "Method Not Allowed";
    case 408:
        return "Request Timeout";
    case 431:
        return "Request Header Fields Too Large";
    case 413:
        return "Payload Too Large";
    case 414:
        return "URI Too Long";
    case 500:
        return "Internal Server Error";
    case 503:
        return "Service Unavailable";
    default:
        return "Error";
    }
}

std::string error_page(int status, const std::string& message) {
    const std::string title = std::to_string(status) + " " + status_text(status);
    return "<!DOCTYPE html>\n<html>\n<head>\n<meta charset=\"utf-8\">\n<title>" + title +
           "</title>\n</head>\n<body>\n<h1>" + title + "</h1>\n<p>" + html_escape(message) +
           "</p>\n</body>\n</html>\n";
}

// A page in a web browser may fire requests at a local address (an image
// tag, a script, a host name rebound to 127.0.0.1). Browsers mark such
// requests; terminals and command-line tools send neither header.
bool sent_by_web_page(const httplib::Request& req) {
    if (req.has_header("Origin"))
        return true;
    if (req.has_header("Sec-Fetch-Site"))
        return req.get_header_value("Sec-Fetch-Site") != "none";
    return false;
}

// A listening socket that refuses a port another socket is bound to.
// cpp-httplib's default also sets SO_REUSEPORT, which would let a second copy
// of the program bind the same port and take every other signal.
void exclusive_socket_options(socket_t sock) {
    int yes = 1;
#ifdef _WIN32
    setsockopt(sock, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&yes),
               sizeof(yes));
#else
    setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof(yes));
#endif
}

// ---- connections -------------------------------------------------------------

// >0: the socket has something to read (or was closed by the peer); 0: not
// within the time; <0: the socket failed.
int wait_readable(socket_t sock, int timeout_ms) {
#ifdef _WIN32
    WSAPOLLFD p{};
    p.fd = sock;
    p.events = POLLRDNORM;
    return WSAPoll(&p, 1, timeout_ms);
#else
    pollfd p{};
    p.fd = sock;
    p.events = POLLIN;
    int rc;
    do {
        rc = ::poll(&p, 1, timeout_ms);
    } while (rc < 0 && errno == EINTR);
    return rc;
#endif
}

int milliseconds_until(std::chrono::steady_clock::time_point t) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(t - std::chrono::steady_clock::now());
    return static_cast<int>(std::max<std::chrono::milliseconds::rep>(0, left.count()));
}

// A connection's socket with its own input buffer, so that requests sent one
// after the other without waiting (pipelined) stay in order and none is
// lost, and an output buffer, so that an answer leaves in one write.
class BufferedStream final : public httplib::Stream {
public:
    BufferedStream(socket_t sock, int read_timeout_ms)
        : sock_(sock), read_timeout_ms_(read_timeout_ms) {}

    bool is_readable() const override {
        return pos_ < in_.size() || wait_readable(sock_, read_timeout_ms_) > 0;
    }
    bool is_writable() const override { return true; }

    ssize_t read(char* ptr, size_t size) override {
        if (pos_ >= in_.size()) {
            if (wait_readable(sock_, read_timeout_ms_) <= 0)
                return -1;
            const ssize_t n = fill();
            if (n <= 0)
                return n;
        }
        const std::size_t n = std::min(size, in_.size() - pos_);
        std::memcpy(ptr, in_.data() + pos_, n);
        pos_ += n;
        return static_cast<ssize_t>(n);
    }

    ssize_t write(const char* ptr, size_t size) override {
        out_.append(ptr, size);
        return static_cast<ssize_t>(size);
    }

    void get_remote_ip_and_port(std::string& ip, int& port) const override {
        address_of(true, ip, port);
    }
    void get_local_ip_and_port(std::string& ip, int& port) const override {
        address_of(false, ip, port);
    }
    socket_t socket() const override { return sock_; }

    // What has arrived and not been read yet.
    std::string_view pending() const {
        return std::string_view(in_).substr(std::min(pos_, in_.size()));
    }
    // Reads what the socket holds into the input buffer; the count, 0 when
    // the peer has closed, <0 on an error.
    ssize_t fill() {
        if (pos_ > 0 && pos_ >= in_.size()) {
            in_.clear();
            pos_ = 0;
        } else if (pos_ > 65536) {
            in_.erase(0, pos_);
            pos_ = 0;
        }
        char buf[16384];
        const ssize_t n = httplib::detail::read_socket(sock_, buf, sizeof(buf), 0);
        if (n > 0)
            in_.append(buf, static_cast<std::size_t>(n));
        return n;
    }
    // Sends what was written since the last flush, in one write.
    bool flush() {
        std::size_t sent = 0;
        while (sent < out_.size()) {
            const ssize_t n =
                httplib::detail::send_socket(sock_, out_.data() + sent, out_.size() - sent, 0);
            if (n <= 0) {
                out_.clear();
                return false;
            }
            sent += static_cast<std::size_t>(n);
        }
        out_.clear();
        return true;
    }

private:
    void address_of(bool remote, std::string& ip, int& port) const {
        sockaddr_storage addr{};
        socklen_t len = sizeof(addr);
        const int rc = remote ? getpeername(sock_, reinterpret_cast<sockaddr*>(&addr), &len)
                              : getsockname(sock_, reinterpret_cast<sockaddr*>(&addr), &len);
        if (rc != 0)
            return;
        char host[NI_MAXHOST];
        char service[NI_MAXSERV];
        if (getnameinfo(reinterpret_cast<sockaddr*>(&addr), len, host, sizeof(host), service,
                        sizeof(service), NI_NUMERICHOST | NI_NUMERICSERV) == 0) {
            ip = host;
            port = std::atoi(service);
        }
    }

    socket_t sock_;
    int read_timeout_ms_;
    std::string in_;
    std::size_t pos_ = 0;
    std::string out_;
};

// A fixed number of connection threads fed from one queue. Each thread keeps
// the server alive while it runs; stopping waits a moment for them and then
// leaves the rest to end on their own (a connection notices the stop within
// a fraction of a second), so stopping never waits for a client.
class ConnectionPool final : public httplib::TaskQueue {
public:
    ConnectionPool(int threads, const std::shared_ptr<httplib::Server>& server,
                   std::shared_ptr<std::atomic<std::size_t>> waiting)
        : state_(std::make_shared<State>()) {
        state_->waiting = std::move(waiting);
        for (int i = 0; i < threads; ++i) {
            try {
                std::thread([state = state_, server] { state->work(); }).detach();
                std::lock_guard<std::mutex> lock(state_->mutex);
                ++state_->alive;
            } catch (const std::system_error&) {
                break;
            }
        }
    }

    void enqueue(std::function<void()> fn) override {
        {
            std::lock_guard<std::mutex> lock(state_->mutex);
            if (state_->alive > 0) {
                state_->jobs.push_back(std::move(fn));
                *state_->waiting = state_->jobs.size();
                state_->wake.notify_one();
                return;
            }
        }
        // No thread could be had: serve the connection on the accepting one.
        fn();
    }

    void shutdown() override {
        std::unique_lock<std::mutex> lock(state_->mutex);
        state_->stopping = true;
        state_->wake.notify_all();
        state_->ended.wait_for(lock, std::chrono::milliseconds(250),
                               [&] { return state_->alive == 0; });
    }

private:
    struct State {
        std::mutex mutex;
        std::condition_variable wake;
        std::condition_variable ended;
        std::deque<std::function<void()>> jobs;
        std::shared_ptr<std::atomic<std::size_t>> waiting;
        bool stopping = false;
        int alive = 0;

        void work() {
            for (;;) {
                std::function<void()> fn;
                {
                    std::unique_lock<std::mutex> lock(mutex);
                    wake.wait(lock, [&] { return stopping || !jobs.empty(); });
                    if (jobs.empty())
                        break;
                    fn = std::move(jobs.front());
                    jobs.pop_front();
                    *waiting = jobs.size();
                }
                try {
                    fn();
                } catch (...) {
                    klog::log_current_as_unhandled();
                }
            }
            std::lock_guard<std::mutex> lock(mutex);
            --alive;
            ended.notify_all();
        }
    };
    std::shared_ptr<State> state_;
};

// The HTTP server with connections handled here: cpp-httplib parses each
// request and routes it, while the framing around it (the time and size a
// request header may take, keep-alive, pipelining, one write per answer, no
// Nagle delay) is done by this class.
class ReceiverServer final : public httplib::Server {
public:
    explicit ReceiverServer(const SignalReceiverOptions& o)
        : header_timeout_(o.header_timeout),
          keep_alive_(std::chrono::seconds(std::max(0, o.keep_alive_seconds))),
          read_timeout_ms_(std::max(1, o.read_timeout_seconds) * 1000),
          max_header_bytes_(o.max_header_bytes),
          max_header_fields_(o.max_header_fields),
          max_request_line_(o.max_request_line),
          waiting_(std::make_shared<std::atomic<std::size_t>>(0)) {}

    // Connections accepted and waiting for a thread.
    const std::shared_ptr<std::atomic<std::size_t>>& waiting() const { return waiting_; }

private:
    enum class Head { Ready, Closed, Idle, Timeout, TooLarge, LineTooLong };

    static constexpr int kSliceMs = 50;
    static constexpr int kMaxRequestsPerConnection = 100000;

    bool process_and_close_socket(socket_t sock) override {
        int yes = 1;
        setsockopt(sock, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&yes),
                   sizeof(yes));
        BufferedStream stream(sock, read_timeout_ms_);
        bool lingering = false;
        for (int served = 0; served < kMaxRequestsPerConnection; ++served) {
            const Head head = await_head(stream, served == 0);
            if (head == Head::Timeout) {
                send_error(stream, 408, "The request did not arrive in time");
                lingering = true;
                break;
            }
            if (head == Head::TooLarge || head == Head::LineTooLong) {
                if (head == Head::TooLarge)
                    send_error(stream, 431, "The request header is too large");
                else
                    send_error(stream, 414, "The request line is too long");
                lingering = true;
                break;
            }
            if (head != Head::Ready)
                break;
            // A request that announces a body is the connection's last: no
            // route here reads one, and what follows it would be taken for
            // the next request.
            const bool last = served + 1 == kMaxRequestsPerConnection || !is_running() ||
                              announces_body(stream.pending());
            bool closed = false;
            const bool ok = process_request(stream, last, closed, nullptr);
            if (!stream.flush() || !ok || last || closed)
                break;
        }
        // Input left unread (what followed a last request) would make the
        // system reset the connection, perhaps before the client has read
        // its answer.
        if (!stream.pending().empty() || wait_readable(sock, 0) > 0)
            lingering = true;
        close_connection(sock, lingering);
        return true;
    }

    // Waits until the next request's header is here whole and within the
    // limits. A new connection, and a request once its first byte arrived,
    // have the header time; an idle kept-alive connection waits for the
    // keep-alive time, and gives its thread up at once when other
    // connections wait for one.
    Head await_head(BufferedStream& stream, bool first) {
        using Clock = std::chrono::steady_clock;
        const auto start = Clock::now();
        std::optional<Clock::time_point> head_deadline;
        if (first)
            head_deadline = start + header_timeout_;
        const auto idle_deadline = start + keep_alive_;
        for (;;) {
            const std::string_view in = stream.pending();
            if (const Head h = check_head(in); h != Head::Closed)
                return h;
            const bool idle = in.empty() && !first;
            if (!idle && !head_deadline)
                head_deadline = Clock::now() + header_timeout_;
            const auto deadline = idle ? idle_deadline : *head_deadline;
            const int left = milliseconds_until(deadline);
            if (left == 0)
                return idle ? Head::Idle : Head::Timeout;
            if (!is_running())
                return Head::Closed;
            if (idle && waiting_->load() > 0)
                return Head::Idle;
            const int rc = wait_readable(stream.socket(), std::min(left, kSliceMs));
            if (rc < 0)
                return Head::Closed;
            if (rc > 0 && stream.fill() <= 0)
                return Head::Closed;
        }
    }

    // Ready when the header is complete and within the limits; TooLarge or
    // LineTooLong once it cannot be; Closed (meaning: read on) otherwise.
    Head check_head(std::string_view in) const {
        const std::size_t line_end = in.find("\r\n");
        if ((line_end == std::string_view::npos ? in.size() : line_end) > max_request_line_)
            return Head::LineTooLong;
        const std::size_t end = in.find("\r\n\r\n");
        const std::string_view head =
            end == std::string_view::npos ? in : in.substr(0, end + 4);
        if (head.size() > max_header_bytes_ + 4)
            return Head::TooLarge;
        std::size_t fields = 0;
        for (std::size_t at = head.find("\r\n"); at != std::string_view::npos;
             at = head.find("\r\n", at + 2))
            ++fields;
        // The request line's and the blank line's breaks are no fields.
        if (fields > max_header_fields_ + 2)
            return Head::TooLarge;
        return end == std::string_view::npos ? Head::Closed : Head::Ready;
    }

    // Whether the complete request header at the start of `in` has a
    // Content-Length other than 0 or a Transfer-Encoding.
    static bool announces_body(std::string_view in) {
        const std::string_view head = in.substr(0, in.find("\r\n\r\n") + 2);
        for (std::size_t at = head.find("\r\n"); at != std::string_view::npos;
             at = head.find("\r\n", at + 2)) {
            const std::string_view line = head.substr(at + 2, head.find("\r\n", at + 2) - at - 2);
            const auto named = [&](std::string_view name) {
                if (line.size() <= name.size() || line[name.size()] != ':')
                    return false;
                for (std::size_t i = 0; i < name.size(); ++i)
                    if (std::tolower(static_cast<unsigned char>(line[i])) != name[i])
                        return false;
                return true;
            };
            if (named("transfer-encoding"))
                return true;
            if (named("content-length")) {
                std::string_view value = line.substr(15);
                while (!value.empty() && (value.front() == ' ' || value.front() == '\t'))
                    value.remove_prefix(1);
                if (value.find_first_not_of("0 \t") != std::string_view::npos)
                    return true;
            }
        }
        return false;
    }

    static void send_error(BufferedStream& stream, int status, const char* message) {
        const std::string body = error_page(status, message);
        const std::string head = "HTTP/1.1 " + std::to_string(status) + " " + status_text(status) +
                                 "\r\nConnection: close\r\nContent-Type: " + kHtml +
                                 "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n";
        stream.write(head.data(), head.size());
        stream.write(body.data(), body.size());
        stream.flush();
        klog::info("Signal receiver answered " + std::to_string(status) + ": " + message);
    }

    // After an error answer the client may still be sending: read on for a
    // moment, so that closing does not reset the connection before the
    // client has the answer.
    static void close_connection(socket_t sock, bool lingering) {
#ifdef _WIN32
        ::shutdown(sock, SD_SEND);
#else
        ::shutdown(sock, SHUT_WR);
#endif
        if (lingering) {
            const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(1);
            std::size_t discarded = 0;
            char buf[16384];
            while (discarded < (1u << 20)) {
                const int left = milliseconds_until(until);
                if (left == 0 || wait_readable(sock, left) <= 0)
                    break;
                const ssize_t n = httplib::detail::read_socket(sock, buf, sizeof(buf), 0);
                if (n <= 0)
                    break;
                discarded += static_cast<std::size_t>(n);
            }
        }
        httplib::detail::close_socket(sock);
    }

    std::chrono::milliseconds header_timeout_;
    std::chrono::milliseconds keep_alive_;
    int read_timeout_ms_;
    std::size_t max_header_bytes_;
    std::size_t max_header_fields_;
    std::size_t max_request_line_;
    std::shared_ptr<std::atomic<std::size_t>> waiting_;
};

QString system_error_text(int err) {
#ifdef _WIN32
    return QString::number(err);
#else
    return QString::fromLocal8Bit(std::strerror(err));
#endif
}

// Why the server could not bind host:port, worked out after the fact by
// resolving the host and binding a probe socket the same way.
SignalReceiverError bind_failure(const QString& host, int port) {
    const std::string h = sstr(host);
    const std::string where = h + ":" + std::to_string(port);
    if (host.isEmpty()) {
        return SignalReceiverError("Cannot listen: the MetaTrader address names no host",
                                   translate("MainWindow", "в адресе MetaTrader не указан хост"));
    }
#ifndef _WIN32
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_PASSIVE;
    addrinfo* found = nullptr;
    const std::string service = std::to_string(port);
    const int gai = getaddrinfo(h.c_str(), service.c_str(), &hints, &found);
    if (gai != 0) {
        return SignalReceiverError(
            "Cannot resolve host " + h + ": " + gai_strerror(gai),
            fill(fill(translate("MainWindow", "не удалось найти адрес {host}: {error}"), "host",
                      host),
                 "error", QString::fromLocal8Bit(gai_strerror(gai))));
    }
    int err = 0;
    for (addrinfo* a = found; a != nullptr; a = a->ai_next) {
        const int fd = ::socket(a->ai_family, a->ai_socktype, a->ai_protocol);
        if (fd < 0) {
            err = errno;
            continue;
        }
        exclusive_socket_options(fd);
        const bool bound = ::bind(fd, a->ai_addr, a->ai_addrlen) == 0;
        err = bound ? 0 : errno;
        ::close(fd);
        if (bound)
            break;
    }
    freeaddrinfo(found);
    if (err == EACCES) {
        return SignalReceiverError(
            "Cannot listen on " + where + ": permission denied (ports below 1024)",
            fill(fill(translate("MainWindow",
                                "нет прав на порт {port} адреса {host}: на Linux порты ниже 1024 "
                                "требуют разрешения"),
                      "port", QString::number(port)),
                 "host", host));
    }
    if (err == EADDRINUSE) {
        return SignalReceiverError(
            "Cannot listen on " + where + ": address in use",
            fill(fill(translate("MainWindow", "порт {port} адреса {host} уже занят"), "port",
                      QString::number(port)),
                 "host", host));
    }
    if (err == EADDRNOTAVAIL) {
        return SignalReceiverError(
            "Cannot listen on " + where + ": address not on this machine",
            fill(translate("MainWindow", "адрес {host} не принадлежит этому компьютеру"), "host",
                 host));
    }
    const QString reason = err != 0 ? system_error_text(err) : QStringLiteral("bind failed");
    return SignalReceiverError(
        "Cannot listen on " + where + ": " + sstr(reason),
        fill(fill(fill(translate("MainWindow", "не удалось открыть {host}:{port}: {error}"), "host",
                       host),
                  "port", QString::number(port)),
             "error", reason));
#else
    return SignalReceiverError(
        "Cannot listen on " + where,
        fill(fill(translate("MainWindow", "не удалось открыть {host}:{port}"), "host", host),
             "port", QString::number(port)));
#endif
}

} // namespace

// What request threads hand their signals to. Detached when the thread
// object goes, so a late request finds no receiver instead of a dead one.
struct SignalServerThread::Sink {
    std::mutex mutex;
    SignalServerThread* owner = nullptr;
    bool open = true;

    bool deliver(const TradeSignal& signal) {
        std::lock_guard<std::mutex> lock(mutex);
        if (owner == nullptr || !open)
            return false;
        owner->send_data_to_qt(signal);
        return true;
    }
};

SignalServerThread::SignalServerThread(SignalReceiverOptions options, QObject* parent)
    : QThread(parent), options_(std::move(options)), sink_(std::make_shared<Sink>()) {
    register_trade_signal_type();
    sink_->owner = this;
    setObjectName(QStringLiteral("SignalServerThread"));
}

SignalServerThread::~SignalServerThread() {
    stop();
    wait();
    std::lock_guard<std::mutex> lock(sink_->mutex);
    sink_->owner = nullptr;
}

void SignalServerThread::send_data_to_qt(const TradeSignal& signal) {
    emit data_received(signal);
}

QString SignalServerThread::host() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return host_;
}

int SignalServerThread::port() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return port_;
}

void SignalServerThread::stop() {
    std::shared_ptr<httplib::Server> server;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
        server = server_;
    }
    {
        std::lock_guard<std::mutex> lock(sink_->mutex);
        sink_->open = false;
    }
    if (!server)
        return;
    // Between the check in run() and the server marking itself running, a
    // stop would go unnoticed: wait out those few instructions.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(200);
    while (about_to_listen_.load() && !server->is_running() &&
           std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    server->stop();
}

void SignalServerThread::run() {
    try {
        const QString host = options_.listen_host ? options_.listen_host() : receiver_listen_host();
        // An empty host would listen on every interface of the machine; that
        // takes an explicit "0.0.0.0", not an address without a host.
        if (host.isEmpty())
            throw bind_failure(host, options_.first_port);
        const auto in_use =
            options_.port_in_use ? options_.port_in_use : std::function<bool(int)>(is_port_in_use);
        const auto port = find_free_port(options_.first_port, options_.port_count, in_use);
        if (!port)
            throw SignalReceiverError("Не удалось найти свободный порт.",
                                      translate("MainWindow", "Не удалось найти свободный порт."));
        std::printf("%s %d\n", host.toLocal8Bit().constData(), *port);
        std::fflush(stdout);

        auto receiver = std::make_shared<ReceiverServer>(options_);
        std::shared_ptr<httplib::Server> server = receiver;
        std::weak_ptr<httplib::Server> weak = server;
        const int threads = std::max(1, options_.connection_threads);
        server->new_task_queue = [weak, threads,
                                  waiting = receiver->waiting()]() -> httplib::TaskQueue* {
            return new ConnectionPool(threads, weak.lock(), waiting);
        };
        server->set_tcp_nodelay(true);
        // The listening socket, so that a stop between binding and serving can
        // close it (the server closes it only once it has served).
        auto listen_socket = std::make_shared<socket_t>(INVALID_SOCKET);
        server->set_socket_options([listen_socket](socket_t sock) {
            exclusive_socket_options(sock);
            *listen_socket = sock;
        });
        server->set_keep_alive_timeout(options_.keep_alive_seconds);
        server->set_read_timeout(options_.read_timeout_seconds, 0);
        server->set_error_handler([](const httplib::Request&, httplib::Response& res) {
            if (res.body.empty())
                res.set_content(error_page(res.status, status_text(res.status)), kHtml);
        });

        auto sink = sink_;
        server->Get("/", [sink](const httplib::Request& req, httplib::Response& res) {
            const auto received_at = std::chrono::steady_clock::now();
            if (sent_by_web_page(req)) {
                res.status = 403;
                res.set_content(error_page(403, "Requests from web pages are not accepted"), kHtml);
                return;
            }
            if (!req.has_param("pair") || !req.has_param("direct")) {
                res.status = 400;
                res.set_content(error_page(400, "Record not found"), kHtml);
                return;
            }
            const std::string pair = req.get_param_value("pair");
            const std::string direct = req.get_param_value("direct");
            if (!sink->deliver(TradeSignal{qstr(pair), qstr(direct), received_at})) {
                res.status = 503;
                res.set_content(error_page(503, "The receiver is stopping"), kHtml);
                return;
            }
            // A diagnostic line; the console's own buffering decides when it
            // shows, so a slow console never holds the answer up.
            std::printf("%s\n", klog::masked(pair + ":" + direct).c_str());
            res.set_content(html_escape(pair) + ":" + html_escape(direct), kHtml);
        });

        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (stopping_)
                return;
            server_ = server;
        }
        if (!server->bind_to_port(sstr(host), *port))
            throw bind_failure(host, *port);
        // The library listens with a short queue; a burst of terminals
        // connecting at once needs a longer one (the system takes a second
        // listen() as a new length).
        if (*listen_socket != INVALID_SOCKET)
            ::listen(*listen_socket, std::max(128, options_.listen_backlog));

        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (stopping_) {
                httplib::detail::close_socket(*listen_socket);
                return;
            }
            host_ = host;
            port_ = *port;
            about_to_listen_ = true;
        }
        klog::info("Signal receiver listening on " + sstr(host) + ":" + std::to_string(*port));
        emit listening(host, *port);
        const bool clean = server->listen_after_bind();
        about_to_listen_ = false;
        bool stopped = false;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stopped = stopping_;
            port_ = -1;
        }
        if (!clean && !stopped)
            throw SignalReceiverError(
                "The signal receiver stopped accepting connections",
                translate("MainWindow", "приёмник сигналов перестал принимать соединения"));
    } catch (const SignalReceiverError& e) {
        klog::exception("Exception occurred", e);
        emit failed(e.user_text());
    } catch (const std::exception& e) {
        klog::exception("Exception occurred", e);
        emit failed(QString::fromStdString(e.what()));
    }
}

} // namespace kavro
