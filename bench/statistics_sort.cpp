// Sorting the trades list at 100,000 records: the order the view computes
// for a click on a column's title (trade_sort_order), for the columns of
// each kind, against the baseline in the same run of a sort proxy model over
// the list model that compares the shown texts (which also orders numbers
// and times as text).
//
// Lines: "sort_ms_<column>" (on the view's worker) and "gui_model_order_ms_<column>"
// (the GUI thread's share: the model takes the order) for each column
// measured, "baseline_proxy_sort_ms_<column>" for the baseline, and last
// "sort_ms_100k <the slowest column's sort>".
//
//   bench_statistics_sort [records]      (default 100000)

#include "statistics/gui/statistics_view.h"
#include "statistics/statistic_store.h"
#include "statistics/trade_order.h"
#include "storage/json.h"

#include <QApplication>
#include <QDateTime>
#include <QSortFilterProxyModel>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <vector>

using namespace kavro;
using Steady = std::chrono::steady_clock;

namespace {

double ms_since(Steady::time_point t) {
    return std::chrono::duration<double, std::milli>(Steady::now() - t).count();
}

const char* const kAssets[] = {"EURUSD", "GBPUSD", "EURJPY", "AUDCAD", "USDCHF", "NZDUSD"};

// `n` records, oldest first: wins and losses in dollars and roubles, every
// 50th one pending.
std::shared_ptr<StatisticSnapshot> history(int n) {
    auto snapshot = std::make_shared<StatisticSnapshot>();
    snapshot->trades.reserve(static_cast<std::size_t>(n));
    const QDateTime start(QDate(2024, 1, 1), QTime(0, 0));
    for (int i = 0; i < n; ++i) {
        const bool win = (i * 7) % 3 != 0;
        const bool rub = i % 4 == 0;
        const bool pending = i % 50 == 49;
        const QString opened =
            start.addSecs(600LL * i).toString(QStringLiteral("dd-MM-yyyy HH:mm:ss"));
        const QString closed =
            start.addSecs(600LL * i + 60).toString(QStringLiteral("dd-MM-yyyy HH:mm:ss"));
        const double stake = 10.0 * (1 + i % 17);
        Json r = Json::object();
        r["option_id"] = std::to_string(1000000 + i);
        r["status"] = pending ? "pending" : "completed";
        r["type_account"] = rub ? "real_rub" : (i % 5 == 0 ? "real_dollar" : "demo");
        r["asset"] = kAssets[i % 6];
        r["open_time"] = opened.toStdString();
        r["expiration"] = i % 2 ? "00:01:00" : "00:05:00";
        r["trade_type"] = win ? "BUY" : "SELL";
        r["volume"] = stake;
        r["refund"] = 0;
        r["percentage"] = std::to_string(70 + i % 20) + "%";
        r["loss_refund"] = false;
        if (pending) {
            for (const char* m : {"close_time", "open_price", "close_price", "points", "result"})
                r[m] = PENDING_MARK;
        } else {
            const double open = 1.08512 + (i % 1000) * 1e-5;
            r["close_time"] = closed.toStdString();
            r["open_price"] = open;
            r["close_price"] = open + (win ? 0.0002 : -0.0002);
            r["points"] = win ? -0.0002 : 0.0002;
            r["result"] =
                std::to_string(win ? stake * 0.81 : -stake).substr(0, 6) + (rub ? "₽" : "$");
        }
        snapshot->trades.push_back(StoredTrade::make(r));
    }
    return snapshot;
}

template <typename F> double best_of(int runs, F f) {
    double best = 1e300;
    for (int i = 0; i < runs; ++i) {
        const auto t = Steady::now();
        f();
        best = std::min(best, ms_since(t));
    }
    return best;
}

} // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const int n = argc > 1 ? std::max(1, std::atoi(argv[1])) : 100000;
    const AccountLabels labels{{QStringLiteral("real_rub"), QStringLiteral("Реальный RUB")},
                               {QStringLiteral("real_dollar"), QStringLiteral("Реальный USD")},
                               {QStringLiteral("demo"), QStringLiteral("Демо аккаунт")}};
    StatisticFilter all;
    all.from = 0;
    all.to = wall_time_key(QDateTime(QDate(9999, 1, 1), QTime(0, 0)));
    const auto rows = build_statistic_rows(history(n), all, labels);
    std::printf("records %zu\n", rows->newest_first.size());

    TradesTableModel model;
    model.set_rows(rows, labels);

    struct Column {
        int column;
        const char* name;
    };
    const Column columns[] = {{0, "account"},     {1, "asset"},       {2, "open_time"},
                              {4, "close_time"},  {7, "close_price"}, {8, "points"},
                              {10, "percentage"}, {11, "result"}};
    double slowest = 0;
    for (const Column& c : columns) {
        volatile std::size_t keep = 0;
        const double own = best_of(3, [&] {
            const auto order = trade_sort_order(rows->newest_first, {c.column, true}, labels);
            keep = order.front();
        });
        // What the view then does on the GUI thread: the model takes the order.
        const auto order = trade_sort_order(rows->newest_first, {c.column, true}, labels);
        const double swap = best_of(3, [&] { model.set_order(order); });
        slowest = std::max(slowest, own);
        std::printf("sort_ms_%s %.1f\n", c.name, own);
        std::printf("gui_model_order_ms_%s %.2f\n", c.name, swap);
        (void)keep;
    }
    model.set_order({});
    QSortFilterProxyModel proxy;
    proxy.setSourceModel(&model);
    for (const Column& c : columns) {
        const double baseline = best_of(1, [&] {
            proxy.sort(-1);
            proxy.sort(c.column, Qt::DescendingOrder);
        });
        std::printf("baseline_proxy_sort_ms_%s %.1f\n", c.name, baseline);
    }
    std::printf("sort_ms_%dk %.1f\n", n / 1000, slowest);
    return 0;
}
