#include "intake/signal_receiver.h"

#include "intake/port_scan.h"
#include "storage/error.h"
#include "storage/json.h"
#include "storage/logging.h"
#include "storage/paths.h"
#include "storage/settings_files.h"
#include "storage/texts.h"

#include <algorithm>
#include <array>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/parser.hpp>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string_view>
#include <vector>

#ifndef _WIN32
#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/types.h>
#include <unistd.h>
#endif

namespace kavro {

namespace asio = boost::asio;
namespace http = boost::beast::http;
using tcp = asio::ip::tcp;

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
constexpr const char kJson[] = "application/json";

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
    case 200:
        return "OK";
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
// tag, a script). Browsers mark such requests; terminals and command-line
// tools send neither header.
template <class Fields> bool sent_by_web_page(const Fields& fields) {
    if (fields.find(http::field::origin) != fields.end())
        return true;
    const auto site = fields.find("Sec-Fetch-Site");
    return site != fields.end() && site->value() != "none";
}

std::string_view view(boost::beast::string_view s) {
    return {s.data(), s.size()};
}

std::string lower(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

bool is_ip_literal(std::string_view name) {
#ifndef _WIN32
    unsigned char addr[sizeof(in6_addr)];
    if (name.size() > 2 && name.front() == '[' && name.back() == ']') {
        const std::string inner(name.substr(1, name.size() - 2));
        return inet_pton(AF_INET6, inner.c_str(), addr) == 1;
    }
    const std::string v4(name);
    return inet_pton(AF_INET, v4.c_str(), addr) == 1;
#else
    (void)name;
    return false;
#endif
}

// The names a request may give in its Host header. A web page whose host
// name was rebound to this machine sends that name, never one of these.
class HostRule {
public:
    explicit HostRule(const std::string& listen_host) {
        names_ = {"localhost", "127.0.0.1", "[::1]"};
        const std::string own = lower(listen_host);
        names_.push_back(own.find(':') != std::string::npos ? "[" + own + "]" : own);
        // Listening on every address, the terminal may come from another
        // machine and name any of this one's addresses; an address cannot be
        // rebound, only a name can.
        any_address_ = own == "0.0.0.0" || own == "::";
    }

    // `value`: the Host header, "name" or "name:port", an IPv6 address in
    // brackets.
    bool accepts(std::string_view value) const {
        while (!value.empty() && (value.front() == ' ' || value.front() == '\t'))
            value.remove_prefix(1);
        while (!value.empty() && (value.back() == ' ' || value.back() == '\t'))
            value.remove_suffix(1);
        std::size_t name_end = value.find(':');
        if (!value.empty() && value.front() == '[') {
            const std::size_t close = value.find(']');
            if (close == std::string_view::npos)
                return false;
            name_end = close + 1 < value.size() ? close + 1 : std::string_view::npos;
        }
        const std::string_view name = value.substr(0, name_end);
        if (name_end != std::string_view::npos) {
            const std::string_view port = value.substr(name_end);
            if (port.size() < 2 || port.size() > 6 || port.front() != ':' ||
                port.find_first_not_of("0123456789", 1) != std::string_view::npos)
                return false;
        }
        if (name.empty())
            return false;
        const std::string n = lower(name);
        if (std::find(names_.begin(), names_.end(), n) != names_.end())
            return true;
        return any_address_ && is_ip_literal(n);
    }

private:
    std::vector<std::string> names_;
    bool any_address_ = false;
};

// A query value or name: "%XX" gives the byte, "+" a blank.
std::string url_decoded(std::string_view s) {
    const auto hex = [](char c) -> int {
        if (c >= '0' && c <= '9')
            return c - '0';
        if (c >= 'a' && c <= 'f')
            return c - 'a' + 10;
        if (c >= 'A' && c <= 'F')
            return c - 'A' + 10;
        return -1;
    };
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '+') {
            out += ' ';
        } else if (s[i] == '%' && i + 2 < s.size() && hex(s[i + 1]) >= 0 && hex(s[i + 2]) >= 0) {
            out += static_cast<char>(hex(s[i + 1]) * 16 + hex(s[i + 2]));
            i += 2;
        } else {
            out += s[i];
        }
    }
    return out;
}

// The first value of the query parameter `name`; an empty value counts.
std::optional<std::string> query_value(std::string_view query, std::string_view name) {
    while (!query.empty()) {
        const std::size_t amp = query.find('&');
        const std::string_view part = query.substr(0, amp);
        query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
        const std::size_t eq = part.find('=');
        if (url_decoded(part.substr(0, eq)) == name)
            return eq == std::string_view::npos ? std::string() : url_decoded(part.substr(eq + 1));
    }
    return std::nullopt;
}

// What every connection of one receiver goes by.
struct Rules {
    std::chrono::milliseconds header_timeout;
    std::chrono::milliseconds keep_alive;
    std::chrono::milliseconds send_timeout;
    std::size_t max_header_bytes;
    std::size_t max_header_fields;
    std::size_t max_request_line;
    HostRule hosts;
    // Hands a signal on; false once the receiver is stopping.
    std::function<bool(const TradeSignal&)> deliver;
    // The health check's answer (the terminal's contact noted unless
    // `self_check`); nothing once the receiver is stopping.
    std::function<std::optional<std::string>(bool self_check)> health;
};

enum class Head { Ready, Incomplete, TooLarge, LineTooLong };

// Ready when the request header at the start of `in` is complete and within
// the limits; TooLarge or LineTooLong as soon as it cannot be.
Head check_head(std::string_view in, const Rules& rules) {
    const std::size_t line_end = in.find("\r\n");
    if ((line_end == std::string_view::npos ? in.size() : line_end) > rules.max_request_line)
        return Head::LineTooLong;
    const std::size_t end = in.find("\r\n\r\n");
    const std::string_view head = end == std::string_view::npos ? in : in.substr(0, end + 4);
    // The whole header, request line included, and its closing blank line.
    if (head.size() > rules.max_header_bytes + 4)
        return Head::TooLarge;
    std::size_t fields = 0;
    for (std::size_t at = head.find("\r\n"); at != std::string_view::npos;
         at = head.find("\r\n", at + 2))
        ++fields;
    // The request line's and the blank line's breaks are no fields.
    if (fields > rules.max_header_fields + 2)
        return Head::TooLarge;
    return end == std::string_view::npos ? Head::Incomplete : Head::Ready;
}

using Clock = std::chrono::steady_clock;

// One client connection, served on the receiver's event loop: its bytes are
// gathered until a request header is whole, every whole request in them is
// answered in order, and the answers leave together in one write. A timer
// keeps the one deadline that applies at the moment: for the header being
// received, for the idle kept-alive connection, for the answer being taken,
// or for the moment of reading on after an answer that closes.
class Connection : public std::enable_shared_from_this<Connection> {
public:
    Connection(tcp::socket socket, std::shared_ptr<const Rules> rules)
        : socket_(std::move(socket)), timer_(socket_.get_executor()), rules_(std::move(rules)) {}

    void start() {
        boost::system::error_code ec;
        socket_.set_option(tcp::no_delay(true), ec);
        // The first request's time runs from the moment it was accepted.
        begin_request();
        read();
    }

private:
    enum class Deadline { Header, Idle, Send, Linger };

    void read() {
        if (reading_ || !socket_.is_open())
            return;
        reading_ = true;
        socket_.async_read_some(
            asio::buffer(chunk_),
            [self = shared_from_this()](boost::system::error_code ec, std::size_t n) {
                self->reading_ = false;
                self->on_read(ec, n);
            });
    }

    void on_read(boost::system::error_code ec, std::size_t n) {
        if (closing_) {
            // After an answer that ends the connection: what the client still
            // sends is read and dropped, so that closing does not reset the
            // connection before the client has the answer.
            discarded_ += n;
            if (ec || discarded_ > (1u << 20))
                close();
            else if (lingering_)
                read();
            return;
        }
        if (ec) {
            close();
            return;
        }
        arrived_at_ = Clock::now();
        if (pos_ > 0 && pos_ >= in_.size()) {
            in_.clear();
            pos_ = 0;
        } else if (pos_ > 65536) {
            in_.erase(0, pos_);
            pos_ = 0;
        }
        in_.append(chunk_.data(), n);
        if (!in_request_)
            begin_request();
        process();
    }

    // The header of a new request is due this long from now.
    void begin_request() {
        in_request_ = true;
        header_due_ = Clock::now() + rules_->header_timeout;
        arm(header_due_, Deadline::Header);
    }

    void process() {
        for (;;) {
            const std::string_view pending = std::string_view(in_).substr(pos_);
            if (pending.empty()) {
                in_request_ = false;
                break;
            }
            const Head head = check_head(pending, *rules_);
            if (head == Head::LineTooLong) {
                refuse(414, "Request line too long");
                break;
            }
            if (head == Head::TooLarge) {
                refuse(431, "Request header too large");
                break;
            }
            if (head == Head::Incomplete)
                break;
            const std::size_t length = pending.find("\r\n\r\n") + 4;
            const std::string_view request = pending.substr(0, length);
            pos_ += length;
            answer(request);
            if (close_after_)
                break;
            // Bytes of a further request are here already: its time runs.
            if (pos_ < in_.size())
                begin_request();
        }
        if (!out_.empty()) {
            send();
            return;
        }
        if (in_request_)
            arm(header_due_, Deadline::Header);
        else
            arm(Clock::now() + rules_->keep_alive, Deadline::Idle);
        read();
    }

    // Answers one complete request header, appending the answer to out_.
    void answer(std::string_view request) {
        http::request_parser<http::empty_body> parser;
        parser.eager(false);
        parser.header_limit(static_cast<std::uint32_t>(request.size() + 1));
        boost::system::error_code ec;
        parser.put(asio::buffer(request.data(), request.size()), ec);
        if ((ec && ec != http::error::need_more) || !parser.is_header_done()) {
            refuse(400, "Malformed request");
            return;
        }
        const auto& req = parser.get();
        const bool has_body =
            parser.chunked() || (parser.content_length() && *parser.content_length() > 0);
        // A body is never read: what follows the header is not a request.
        const bool keep = req.keep_alive() && !has_body;
        const auto hosts = req.count(http::field::host);
        if (hosts > 1 || (hosts == 0 && req.version() >= 11)) {
            refuse(400, "One Host header is required");
            return;
        }
        if (hosts == 1 && !rules_->hosts.accepts(view(req[http::field::host]))) {
            refuse(403, "Requests for this host name are not accepted");
            return;
        }
        const std::string_view target = view(req.target());
        const std::size_t question = target.find('?');
        const std::string_view path = target.substr(0, question);
        if (path == "/health") {
            answer_health(req, keep, has_body);
            return;
        }
        if (path != "/") {
            reply(404, error_page(404, status_text(404)), false, keep, req.version());
            return;
        }
        if (!passes_guards(req, keep, has_body, "A signal request carries no body"))
            return;
        const bool head_only = req.method() == http::verb::head;
        const std::string_view query =
            question == std::string_view::npos ? std::string_view() : target.substr(question + 1);
        const auto pair = query_value(query, "pair");
        const auto direct = query_value(query, "direct");
        if (!pair || !direct) {
            reply(400, error_page(400, "Record not found"), head_only, keep, req.version());
            return;
        }
        const std::string body = html_escape(*pair) + ":" + html_escape(*direct);
        // A HEAD request asks about the answer; it places no trade.
        if (!head_only) {
            if (!rules_->deliver(TradeSignal{qstr(*pair), qstr(*direct), arrived_at_})) {
                reply(503, error_page(503, "The receiver is stopping"), false, false,
                      req.version());
                return;
            }
            // A diagnostic line; the console's own buffering decides when it
            // shows, so a slow console never holds the answer up.
            std::printf("%s\n", klog::masked(*pair + ":" + *direct).c_str());
        }
        reply(200, body, head_only, keep, req.version());
    }

    // GET /health: whether the program is there, for the terminal to check
    // its link. The same guards as a signal; it trades nothing and leaves no
    // journal record.
    template <class Request> void answer_health(const Request& req, bool keep, bool has_body) {
        if (!passes_guards(req, keep, has_body, "A health check carries no body"))
            return;
        const bool head_only = req.method() == http::verb::head;
        const bool self_check = req.find(kSelfCheckHeader) != req.end();
        const auto body = rules_->health(self_check);
        if (!body) {
            reply(503, error_page(503, "The receiver is stopping"), false, false, req.version());
            return;
        }
        reply(200, *body, head_only, keep, req.version(), {}, kJson);
    }

    // GET or HEAD, no body, not sent by a web page: otherwise answers with
    // the refusal and gives false.
    template <class Request>
    bool passes_guards(const Request& req, bool keep, bool has_body, const char* body_refusal) {
        const bool head_only = req.method() == http::verb::head;
        if (req.method() != http::verb::get && !head_only) {
            reply(405, error_page(405, status_text(405)), false, keep, req.version(),
                  "Allow: GET, HEAD\r\n");
            return false;
        }
        if (has_body) {
            refuse(400, body_refusal);
            return false;
        }
        if (sent_by_web_page(req)) {
            reply(403, error_page(403, "Requests from web pages are not accepted"), head_only, keep,
                  req.version());
            return false;
        }
        return true;
    }

    void reply(int status, const std::string& body, bool head_only, bool keep, unsigned version,
               std::string_view extra = {}, const char* content_type = kHtml) {
        out_ += "HTTP/1.1 " + std::to_string(status) + " " + status_text(status) +
                "\r\nContent-Type: " + content_type +
                "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n";
        if (!keep)
            out_ += "Connection: close\r\n";
        else if (version < 11)
            out_ += "Connection: keep-alive\r\n";
        out_ += extra;
        out_ += "\r\n";
        if (!head_only)
            out_ += body;
        if (!keep)
            close_after_ = true;
    }

    // An error answer after which the connection ends.
    void refuse(int status, const char* message) {
        reply(status, error_page(status, message), false, false, 11);
        klog::info("Signal receiver answered " + std::to_string(status) + ": " + message);
    }

    void send() {
        arm(Clock::now() + rules_->send_timeout, Deadline::Send);
        sending_ = true;
        asio::async_write(socket_, asio::buffer(out_),
                          [self = shared_from_this()](boost::system::error_code ec, std::size_t) {
                              self->sending_ = false;
                              self->on_sent(ec);
                          });
    }

    void on_sent(boost::system::error_code ec) {
        out_.clear();
        if (ec) {
            close();
            return;
        }
        if (close_after_) {
            linger();
            return;
        }
        process();
    }

    // Ends the connection after its last answer: no more is sent, and what
    // the client still sends is read on for a moment.
    void linger() {
        closing_ = true;
        lingering_ = true;
        boost::system::error_code ec;
        socket_.shutdown(tcp::socket::shutdown_send, ec);
        if (ec) {
            close();
            return;
        }
        arm(Clock::now() + std::chrono::seconds(1), Deadline::Linger);
        read();
    }

    void arm(Clock::time_point at, Deadline kind) {
        const unsigned generation = ++generation_;
        timer_.expires_at(at);
        timer_.async_wait(
            [self = shared_from_this(), generation, kind](boost::system::error_code ec) {
                if (!ec && generation == self->generation_)
                    self->on_deadline(kind);
            });
    }

    void on_deadline(Deadline kind) {
        if (!socket_.is_open())
            return;
        if (kind == Deadline::Header && !closing_ && !sending_) {
            closing_ = true; // a read is still out; what it brings is dropped
            refuse(408, "Request header not received in time");
            send();
            return;
        }
        close();
    }

    void close() {
        ++generation_;
        boost::system::error_code ec;
        timer_.cancel();
        socket_.close(ec);
    }

    tcp::socket socket_;
    asio::steady_timer timer_;
    std::shared_ptr<const Rules> rules_;
    std::array<char, 4096> chunk_{};
    std::string in_;
    std::size_t pos_ = 0;
    std::string out_;
    Clock::time_point arrived_at_{};
    Clock::time_point header_due_{};
    unsigned generation_ = 0;
    std::size_t discarded_ = 0;
    bool in_request_ = false;
    bool reading_ = false;
    bool sending_ = false;
    bool close_after_ = false;
    bool closing_ = false;
    bool lingering_ = false;
};

// Accepts connections for as long as the loop runs. When the process is out
// of file descriptors it pauses a moment instead of failing in a tight loop.
class Acceptor {
public:
    Acceptor(asio::io_context& io, std::shared_ptr<const Rules> rules)
        : acceptor_(io), pause_(io), rules_(std::move(rules)) {}

    // Binds the first address of `host` that can be bound; false when none.
    bool bind(const std::string& host, int port, int backlog) {
        boost::system::error_code ec;
        tcp::resolver resolver(acceptor_.get_executor());
        const auto found =
            resolver.resolve(host, std::to_string(port),
                             tcp::resolver::passive | tcp::resolver::numeric_service, ec);
        if (ec)
            return false;
        for (const auto& entry : found) {
            acceptor_.close(ec);
            acceptor_.open(entry.endpoint().protocol(), ec);
            if (ec)
                continue;
            // SO_REUSEADDR alone: a second copy of the program must not bind
            // the same port (SO_REUSEPORT would let it take every other signal).
            acceptor_.set_option(tcp::acceptor::reuse_address(true), ec);
            acceptor_.bind(entry.endpoint(), ec);
            if (!ec)
                acceptor_.listen(backlog, ec);
            if (!ec)
                return true;
        }
        acceptor_.close(ec);
        return false;
    }

    void accept() {
        acceptor_.async_accept([this](boost::system::error_code ec, tcp::socket socket) {
            if (ec == asio::error::operation_aborted || !acceptor_.is_open())
                return;
            if (!ec) {
                std::make_shared<Connection>(std::move(socket), rules_)->start();
            } else if (ec == asio::error::no_descriptors || ec == asio::error::no_buffer_space ||
                       ec == asio::error::no_memory || ec.value() == ENFILE) {
                pause_.expires_after(std::chrono::milliseconds(50));
                pause_.async_wait([this](boost::system::error_code wait_ec) {
                    if (!wait_ec)
                        accept();
                });
                return;
            }
            accept();
        });
    }

private:
    tcp::acceptor acceptor_;
    asio::steady_timer pause_;
    std::shared_ptr<const Rules> rules_;
};

#ifndef _WIN32
// The probe socket of bind_failure is set up like the listening one.
void exclusive_socket_options(int fd) {
    int yes = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof(yes));
}
#endif

QString system_error_text(int err) {
#ifdef _WIN32
    return QString::number(err);
#else
    return QString::fromLocal8Bit(std::strerror(err));
#endif
}

#ifndef _WIN32
// Why a host name did not resolve, in the interface language where the cause
// is a common one; the resolver's own text otherwise.
QString resolve_error_text(int gai) {
    switch (gai) {
    case EAI_NONAME:
        return translate("MainWindow", "такого имени нет");
    case EAI_AGAIN:
        return translate("MainWindow", "сервер имён не ответил");
    default:
        return QString::fromLocal8Bit(gai_strerror(gai));
    }
}
#endif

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
                 "error", resolve_error_text(gai)));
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

// What the receiver's thread hands its signals to. Detached when the thread
// object goes, so a late request finds no receiver instead of a dead one.
struct SignalServerThread::Sink {
    std::mutex mutex;
    SignalServerThread* owner = nullptr;
    bool open = true;

    bool deliver(const TradeSignal& signal) {
        std::lock_guard<std::mutex> lock(mutex);
        if (owner == nullptr || !open)
            return false;
        owner->note_contact(&signal.pair);
        owner->send_data_to_qt(signal);
        emit owner->contacted();
        return true;
    }

    std::optional<std::string> health(bool self_check) {
        std::lock_guard<std::mutex> lock(mutex);
        if (owner == nullptr || !open)
            return std::nullopt;
        if (!self_check)
            owner->note_contact(nullptr);
        std::string body = owner->health_body();
        if (!self_check)
            emit owner->contacted();
        return body;
    }
};

void SignalServerThread::note_contact(const QString* signal_pair) {
    const qint64 now = (options_.clock ? options_.clock : default_clock())->now_ms();
    std::lock_guard<std::mutex> lock(mutex_);
    activity_.last_contact_ms = now;
    if (signal_pair != nullptr) {
        activity_.last_signal_ms = now;
        activity_.last_signal_pair = *signal_pair;
    }
}

std::string SignalServerThread::health_body() const {
    const ReceiverActivity seen = activity();
    Json last_signal = nullptr;
    if (seen.last_signal_ms)
        last_signal = sstr(to_moscow(QDateTime::fromMSecsSinceEpoch(*seen.last_signal_ms, Qt::UTC))
                               .toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")));
    const Json body = {{"program", "Kavro Rororav"},
                       {"version", CURRENT_VERSION},
                       {"platform_connected", platform_connected_.load()},
                       {"port", port()},
                       {"last_signal", last_signal}};
    return dump_json(body, {-1, false});
}

ReceiverActivity SignalServerThread::activity() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return activity_;
}

void SignalServerThread::set_platform_connected(bool connected) {
    platform_connected_ = connected;
}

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
    std::shared_ptr<asio::io_context> io;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
        io = io_;
    }
    {
        std::lock_guard<std::mutex> lock(sink_->mutex);
        sink_->open = false;
    }
    // A loop stopped before it runs returns at once when it is run.
    if (io)
        io->stop();
}

void SignalServerThread::run() {
    try {
        QString host;
        try {
            host = options_.listen_host ? options_.listen_host() : receiver_listen_host();
        } catch (const std::exception& e) {
            throw SignalReceiverError(
                std::string("Cannot read the MetaTrader address: ") + e.what(),
                translate("MainWindow", "не удалось прочитать адрес MetaTrader из настроек"));
        }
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

        auto io = std::make_shared<asio::io_context>(1);
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (stopping_)
                return;
            io_ = io;
        }
        auto sink = sink_;
        auto rules = std::make_shared<Rules>(Rules{
            options_.header_timeout,
            std::chrono::seconds(std::max(0, options_.keep_alive_seconds)),
            std::chrono::seconds(std::max(1, options_.send_timeout_seconds)),
            options_.max_header_bytes,
            options_.max_header_fields,
            options_.max_request_line,
            HostRule(sstr(host)),
            [sink](const TradeSignal& s) { return sink->deliver(s); },
            [sink](bool self_check) { return sink->health(self_check); },
        });
        {
            // Declared after the loop, so that the listening socket is closed
            // before the loop goes; the connections go with the loop's
            // pending work.
            Acceptor acceptor(*io, rules);
            if (!acceptor.bind(sstr(host), *port, std::max(128, options_.listen_backlog)))
                throw bind_failure(host, *port);
            {
                std::lock_guard<std::mutex> lock(mutex_);
                host_ = host;
                port_ = *port;
            }
            klog::info("Signal receiver listening on " + sstr(host) + ":" + std::to_string(*port));
            emit listening(host, *port);
            acceptor.accept();
            io->run();
        }
    } catch (const SignalReceiverError& e) {
        klog::exception("Exception occurred", e);
        emit failed(e.user_text());
    } catch (const std::exception& e) {
        klog::exception("Exception occurred", e);
        // The technical text is in the log file; the user reads their language.
        emit failed(translate("MainWindow", "внутренняя ошибка, подробности в журнале программы"));
    }
    std::shared_ptr<asio::io_context> ended;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        ended = std::move(io_);
        port_ = -1;
    }
}

} // namespace kavro
