#include "intake/signal_receiver.h"

#include "intake/port_scan.h"
#include "storage/error.h"
#include "storage/logging.h"
#include "storage/settings_files.h"
#include "storage/texts.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <httplib.h>
#include <thread>

#ifndef _WIN32
#include <netdb.h>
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
    AuthData auth = load_auth_data();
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

// Every connection on a thread of its own. Each thread keeps the server alive
// while it runs, so stopping the server never waits for an idle connection.
class ThreadPerConnection final : public httplib::TaskQueue {
public:
    explicit ThreadPerConnection(std::shared_ptr<httplib::Server> server)
        : server_(std::move(server)) {}

    void enqueue(std::function<void()> fn) override {
        try {
            std::thread([fn, keep = server_]() {
                try {
                    fn();
                } catch (...) {
                    klog::log_current_as_unhandled();
                }
            }).detach();
        } catch (const std::system_error&) {
            // No thread to be had: serve the connection on the accepting one.
            fn();
        }
    }
    void shutdown() override {}

private:
    std::shared_ptr<httplib::Server> server_;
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

        auto server = std::make_shared<httplib::Server>();
        std::weak_ptr<httplib::Server> weak = server;
        server->new_task_queue = [weak]() -> httplib::TaskQueue* {
            return new ThreadPerConnection(weak.lock());
        };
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
            if (!sink->deliver(TradeSignal{qstr(pair), qstr(direct)})) {
                res.status = 503;
                res.set_content(error_page(503, "The receiver is stopping"), kHtml);
                return;
            }
            std::printf("%s:%s\n", pair.c_str(), direct.c_str());
            std::fflush(stdout);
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
