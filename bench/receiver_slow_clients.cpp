// The signal receiver beside clients that send their request a byte a
// second: how long a valid signal waits for its answer, against the same
// signals sent to the same receiver with no slow clients, in the same run.
// A real HTTP client sends the signals, one connection each, at a steady
// pace that spans several of the slow clients' header time limits, so that
// some signals meet the moments when hundreds of slow clients are answered
// 408 and connect again. Then kept-alive clients send signals without pause
// while short connections come and go, and every failed request is counted.
// Every figure is printed as a named line ("slow_clients_signal_ms 1.2").
//
//   bench_receiver_slow_clients [slow clients] [signals]   (defaults 500 and 100)

#include "intake/signal_receiver.h"
#include "intake/trade_signal.h"
#include "storage/logging.h"

#include <QCoreApplication>
#include <QTcpServer>
#include <QTemporaryDir>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <httplib.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace kavro;
using Steady = std::chrono::steady_clock;
using namespace std::chrono_literals;

namespace {

int free_port() {
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

// Lets this process hold the slow clients' sockets and the receiver's.
void raise_open_file_limit() {
    rlimit r{};
    if (getrlimit(RLIMIT_NOFILE, &r) == 0 && r.rlim_cur < r.rlim_max) {
        r.rlim_cur = r.rlim_max;
        setrlimit(RLIMIT_NOFILE, &r);
    }
}

double p99(std::vector<double> v) {
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    const std::size_t i = std::min(v.size() - 1, std::size_t(double(v.size()) * 0.99));
    return v[i];
}

double median(std::vector<double> v) {
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// `count` signals, one connection each, one every `pace`; the time from
// sending each to having its answer, in ms. Failed requests are counted.
std::vector<double> send_signals(int port, int count, std::chrono::milliseconds pace, int& failed) {
    std::vector<double> ms;
    auto next = Steady::now();
    for (int i = 0; i < count; ++i) {
        std::this_thread::sleep_until(next);
        next += pace;
        httplib::Client client("127.0.0.1", port);
        client.set_keep_alive(false);
        client.set_connection_timeout(60, 0);
        client.set_read_timeout(60, 0);
        const auto t0 = Steady::now();
        const auto res = client.Get("/?pair=EURUSD&direct=up" + std::to_string(i));
        const auto t1 = Steady::now();
        if (!res || res->status != 200) {
            ++failed;
            continue;
        }
        ms.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
    }
    return ms;
}

// Connections that send their request a byte a second and never end it.
// One whose connection the receiver ends (with its 408) connects again.
class SlowClients {
public:
    SlowClients(int port, int count) : port_(port), fds_(std::size_t(count), -1) {
        for (int& fd : fds_)
            fd = open();
        thread_ = std::thread([this] { run(); });
    }
    ~SlowClients() {
        stop_ = true;
        thread_.join();
        for (int fd : fds_)
            if (fd >= 0)
                ::close(fd);
    }
    int open_now() const {
        return int(std::count_if(fds_.begin(), fds_.end(), [](int fd) { return fd >= 0; }));
    }
    int answered() const { return answered_; }
    int bytes_sent() const { return sent_; }

private:
    int open() {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(quint16(port_));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0) {
            if (fd >= 0)
                ::close(fd);
            return -1;
        }
        return fd;
    }

    void run() {
        static const char request[] = "GET /?pair=EURUSD&direct=up HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                                      "X-Padding: aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa";
        std::vector<std::size_t> at(fds_.size(), 0);
        auto next = Steady::now();
        while (!stop_) {
            // A byte on each connection, spread over the second.
            for (std::size_t i = 0; i < fds_.size() && !stop_; ++i) {
                if (fds_[i] < 0) {
                    fds_[i] = open();
                    at[i] = 0;
                }
                if (fds_[i] < 0)
                    continue;
                pollfd p{fds_[i], POLLIN, 0};
                if (::poll(&p, 1, 0) > 0) { // answered or closed: start over
                    char buf[4096];
                    if (::recv(fds_[i], buf, sizeof(buf), MSG_DONTWAIT) > 0)
                        ++answered_;
                    ::close(fds_[i]);
                    fds_[i] = open();
                    at[i] = 0;
                    if (fds_[i] < 0)
                        continue;
                }
                const char byte = request[at[i] % (sizeof(request) - 1)];
                if (::send(fds_[i], &byte, 1, MSG_NOSIGNAL | MSG_DONTWAIT) == 1) {
                    ++at[i];
                    ++sent_;
                }
                next += 1000ms / int(fds_.size());
                std::this_thread::sleep_until(next);
            }
        }
    }

    int port_;
    std::vector<int> fds_;
    std::atomic<bool> stop_{false};
    std::atomic<int> answered_{0};
    std::atomic<int> sent_{0};
    std::thread thread_;
};

// Kept-alive clients sending signals one after the other while short
// connections come and go beside them; the requests that failed.
int keepalive_load(int port, int clients, std::chrono::seconds length, int& requests) {
    std::atomic<int> errors{0};
    std::atomic<int> done{0};
    std::atomic<bool> stop{false};
    std::vector<std::thread> threads;
    for (int c = 0; c < clients; ++c) {
        threads.emplace_back([&, c] {
            httplib::Client client("127.0.0.1", port);
            client.set_keep_alive(true);
            client.set_read_timeout(10, 0);
            while (!stop) {
                const auto res = client.Get("/?pair=GBPUSD&direct=k" + std::to_string(c));
                if (!res || res->status != 200)
                    ++errors;
                ++done;
                std::this_thread::sleep_for(5ms);
            }
        });
    }
    for (int c = 0; c < 4; ++c) {
        threads.emplace_back([&] {
            while (!stop) {
                httplib::Client client("127.0.0.1", port);
                client.set_keep_alive(false);
                const auto res = client.Get("/?pair=USDJPY&direct=short");
                if (!res || res->status != 200)
                    ++errors;
                ++done;
            }
        });
    }
    std::this_thread::sleep_for(length);
    stop = true;
    for (auto& t : threads)
        t.join();
    requests = done;
    return errors;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    register_trade_signal_type();
    raise_open_file_limit();
    const int slow_count = argc > 1 ? std::max(1, QString::fromLocal8Bit(argv[1]).toInt()) : 500;
    const int n = argc > 2 ? std::max(10, QString::fromLocal8Bit(argv[2]).toInt()) : 100;
    // Spread over some 5 s: more than the 3-s header limit of the slow ones.
    const auto pace = 50ms;

    QTemporaryDir root;
    klog::setup_file(root.filePath(QStringLiteral("log.txt")), klog::kMaxLogBytes, 1, false);

    SignalReceiverOptions ro;
    ro.first_port = free_port();
    ro.port_count = 1;
    ro.listen_host = [] { return QStringLiteral("127.0.0.1"); };
    SignalServerThread receiver(ro);
    std::atomic<int> handed_on{0};
    QObject sink;
    QObject::connect(
        &receiver, &SignalServerThread::data_received, &sink,
        [&](const TradeSignal&) { ++handed_on; }, Qt::QueuedConnection);
    receiver.start();
    while (receiver.port() < 0)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    const int port = receiver.port();

    int exit_code = 0;
    std::thread driver([&] {
        int failed = 0;
        send_signals(port, 10, 10ms, failed); // warm up
        std::fprintf(stderr, "baseline: %d signals, no slow clients...\n", n);
        const auto baseline = send_signals(port, n, pace, failed);

        std::fprintf(stderr, "%d slow clients...\n", slow_count);
        std::vector<double> slow;
        int open_at_start = 0;
        int open_at_end = 0;
        int answered_408 = 0;
        {
            SlowClients clients(port, slow_count);
            // Every slow connection open and a byte or two in.
            std::this_thread::sleep_for(1500ms);
            open_at_start = clients.open_now();
            slow = send_signals(port, n, pace, failed);
            open_at_end = clients.open_now();
            answered_408 = clients.answered();
        }

        std::fprintf(stderr, "kept-alive clients beside short connections...\n");
        int keepalive_requests = 0;
        const int keepalive_errors = keepalive_load(port, 50, 5s, keepalive_requests);

        std::printf("slow_clients %d\n", slow_count);
        std::printf("slow_clients_open_at_start %d\n", open_at_start);
        std::printf("slow_clients_open_at_end %d\n", open_at_end);
        std::printf("slow_clients_answered %d\n", answered_408);
        std::printf("signals %d\n", n);
        std::printf("signals_failed %d\n", failed);
        std::printf("baseline_signal_median_ms %.3f\n", median(baseline));
        std::printf("baseline_signal_ms %.3f\n", p99(baseline));
        std::printf("slow_clients_signal_median_ms %.3f\n", median(slow));
        std::printf("slow_clients_signal_ms %.3f\n", p99(slow));
        std::printf("slow_clients_ratio %.2f\n", p99(slow) / std::max(1e-6, p99(baseline)));
        std::printf("keepalive_requests %d\n", keepalive_requests);
        std::printf("keepalive_client_errors %d\n", keepalive_errors);
        std::fflush(stdout);
        if (failed > 0 || p99(slow) > 50 || keepalive_errors > 0)
            exit_code = 1;
        QMetaObject::invokeMethod(
            &app, [&] { app.quit(); }, Qt::QueuedConnection);
    });
    app.exec();
    driver.join();
    // Every signal answered 200 was handed on.
    QCoreApplication::processEvents();
    std::printf("signals_handed_on %d\n", handed_on.load());
    receiver.stop();
    receiver.wait();
    return exit_code;
}
