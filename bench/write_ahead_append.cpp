// What the write-ahead record costs the signal path: the two lines an option
// adds there (the request before it goes out, the answer when it comes), as
// the engine appends them, against the bare baseline of one write() of a
// line of the same length to a file opened in append mode, in the same run,
// on the same disk, taking turns in blocks.
//
// Lines printed:
//   bare_append_us_p50 / _p99        one write() of a line
//   write_ahead_append_us_p50 / _p99 one line of the record (intent or answer)
//   write_ahead_option_us_p99        both lines of one option
//   write_ahead_sync_ms_p50          one fdatasync of a batch (the writer's,
//                                    never on the signal path)
// Goal: one line of the record within tens of microseconds.
//
//   bench_write_ahead_append [options]      (default 20000)

#include "statistics/statistic_store.h"
#include "statistics/write_ahead.h"
#include "storage/json.h"
#include "storage/paths.h"

#include <QCoreApplication>
#include <QTemporaryDir>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <unistd.h>
#include <vector>

using namespace kavro;
using Steady = std::chrono::steady_clock;

namespace {

double us(Steady::duration d) {
    return std::chrono::duration<double, std::micro>(d).count();
}

double percentile(std::vector<double> v, double p) {
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, static_cast<std::size_t>(p * double(v.size())))];
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const int n = argc > 1 ? std::max(100, std::atoi(argv[1])) : 20000;
    QTemporaryDir dir;
    InstancePaths p;
    p.data_dir = dir.path();
    set_instance_paths(p);

    const Json pending = pending_trade_values("demo", "EURUSD", "05-03-2026 14:07:00", "00:01:00",
                                              "BUY", 10.0, "81%");
    const std::string bare_line = dump_json(Json{{"kind", "opened"},
                                                 {"id", "1234-abcdef-1"},
                                                 {"request", "1234-abcdef-0"},
                                                 {"option_id", "123456789"},
                                                 {"record", pending}},
                                            {-1, false}) +
                                  "\n";
    const QByteArray bare_path = (dir.path() + QStringLiteral("/bare.wal")).toLocal8Bit();
    const int bare = ::open(bare_path.constData(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (bare < 0) {
        std::perror("open");
        return 1;
    }

    std::vector<double> bare_us, line_us, option_us, sync_ms;
    const int block = 500;
    for (int done = 0; done < n; done += block) {
        for (int i = 0; i < block; ++i) {
            const auto t0 = Steady::now();
            if (::write(bare, bare_line.data(), bare_line.size()) !=
                static_cast<ssize_t>(bare_line.size()))
                return 1;
            bare_us.push_back(us(Steady::now() - t0));
        }
        for (int i = 0; i < block; ++i) {
            const auto t0 = Steady::now();
            const std::string intent = write_ahead_intent(
                QStringLiteral("EURUSD"), QStringLiteral("up"), 10.0, QStringLiteral("00:01:00"),
                QStringLiteral("demo"), QStringLiteral("05-03-2026 14:07:00"));
            const auto t1 = Steady::now();
            write_ahead_opened(intent, std::to_string(done + i), pending);
            const auto t2 = Steady::now();
            line_us.push_back(us(t1 - t0));
            line_us.push_back(us(t2 - t1));
            option_us.push_back(us(t2 - t0));
        }
        const auto s0 = Steady::now();
        sync_write_ahead();
        sync_ms.push_back(us(Steady::now() - s0) / 1000.0);
    }
    ::close(bare);
    close_write_ahead();

    std::printf("options %d\n", n);
    std::printf("bare_append_us_p50 %.2f\n", percentile(bare_us, 0.5));
    std::printf("bare_append_us_p99 %.2f\n", percentile(bare_us, 0.99));
    std::printf("write_ahead_append_us_p50 %.2f\n", percentile(line_us, 0.5));
    std::printf("write_ahead_append_us_p99 %.2f\n", percentile(line_us, 0.99));
    std::printf("write_ahead_option_us_p99 %.2f\n", percentile(option_us, 0.99));
    std::printf("write_ahead_sync_ms_p50 %.2f\n", percentile(sync_ms, 0.5));
    return 0;
}
