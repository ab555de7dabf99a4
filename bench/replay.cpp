// What a replay of the statistics through a money-management table costs:
// 100,000 recorded outcomes through a mode-2 table of eight rows, as the
// replay window runs it (the listed records read into outcomes, then the
// replay with the real run beside it), against the baseline of one pass
// summing the same outcomes' results, in the same run.
//
// Lines printed:
//   outcomes                 the number of outcomes
//   baseline_sum_ms_100k     one pass over the outcomes summing their results
//   replay_read_ms_100k      the listed records read into outcomes
//   replay_ms_100k           the replay of the outcomes through the table
//   replay_opened            options the replay opened (a check that it ran)
// Each time is the best of five runs. Goal: replay_ms_100k <= 200.
//
//   bench_replay [outcomes]      (default 100000)

#include "replay/mm_replay.h"
#include "storage/clock.h"
#include "storage/json.h"

#include <QCoreApplication>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

using namespace kavro;
using Steady = std::chrono::steady_clock;

namespace {

double ms(Steady::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

template <typename F> double best_of_five(F f) {
    double best = 1e300;
    for (int i = 0; i < 5; ++i) {
        const auto t0 = Steady::now();
        f();
        best = std::min(best, ms(Steady::now() - t0));
    }
    return best;
}

// Eight rows doubling the stake after a loss, back to the start after a win.
Json mode_2_table() {
    Json rows = Json::array();
    double stake = 1;
    for (int i = 0; i < 8; ++i, stake *= 2)
        rows.push_back(Json{{"investment", std::to_string(static_cast<int>(stake))},
                            {"expiration", "00:01:00"},
                            {"mm_type", "2"},
                            {"on_win", 0},
                            {"on_loss", i + 2 < 9 ? i + 2 : 0},
                            {"take_profit", "100000000"},
                            {"stop_loss", "0"}});
    return rows;
}

// Statistics records of one-minute options on six pairs, weekdays only,
// 55 % won, as the statistics file holds them.
Json history(int n) {
    const char* pairs[] = {"EURUSD", "GBPUSD", "USDJPY", "AUDUSD", "USDCAD", "EURJPY"};
    std::mt19937 random(20260304);
    std::bernoulli_distribution won(0.55);
    Json trades = Json::array();
    QDateTime t = moscow_datetime(2026, 3, 2, 9, 0);
    for (int i = 0; i < n; ++i) {
        t = t.addSecs(20);
        if (t.time().hour() >= 21)
            t = QDateTime(
                t.date().addDays(t.date().dayOfWeek() >= 5 ? 8 - t.date().dayOfWeek() : 1),
                QTime(9, 0), moscow_zone());
        const bool win = won(random);
        const QString format = QStringLiteral("dd-MM-yyyy HH:mm:ss");
        trades.push_back(Json{{"type_account", "demo"},
                              {"asset", pairs[i % 6]},
                              {"open_time", sstr(t.toString(format))},
                              {"expiration", "00:01:00"},
                              {"close_time", sstr(t.addSecs(60).toString(format))},
                              {"volume", 10.0},
                              {"result", win ? "8.1$" : "-10.0$"},
                              {"loss_refund", false},
                              {"status", "completed"}});
    }
    return trades;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const int n = argc > 1 ? std::atoi(argv[1]) : 100000;
    const Json trades = history(n);
    std::vector<const Json*> json;
    for (const Json& t : trades)
        json.push_back(&t);
    // The records as the program holds them once it has read the file.
    const StoredCopies stored(json);
    const std::vector<const StoredTrade*>& listed = stored.pointers;
    const Json rows = mode_2_table();

    ReplayInput in;
    const double read = best_of_five([&] { in = replay_outcomes(listed); });
    volatile double sink = 0;
    const double baseline = best_of_five([&] {
        double sum = 0;
        for (const ReplayOutcome& o : in.outcomes)
            sum += o.money;
        sink = sum;
    });
    ReplayResult result;
    const double replay =
        best_of_five([&] { result = replay_table(in.outcomes, rows, 2, ReplaySetup{100000}); });

    std::printf("outcomes %d\n", static_cast<int>(in.outcomes.size()));
    std::printf("baseline_sum_ms_100k %.3f\n", baseline);
    std::printf("replay_read_ms_100k %.1f\n", read);
    std::printf("replay_ms_100k %.1f\n", replay);
    std::printf("replay_opened %d\n", result.replay.opened);
    return 0;
}
