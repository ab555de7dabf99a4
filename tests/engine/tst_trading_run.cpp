// A scripted run against the platform stand-in: 200 signals over five pairs
// in mode 2, with results chosen by the stand-in and handled by the engine's
// finished-options worker while further signals arrive. Afterwards every
// option the stand-in opened has exactly one completed record that matches
// the stand-in's own result, and the rows of each pair's options follow the
// money-management table.

#include "storage/number_text.h"
#include "trading_rig.h"

#include <QtTest>
#include <map>

using namespace kavro;
using namespace kavro::test;
using namespace std::chrono_literals;

class TradingRunTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { qputenv("SSL_CERT_FILE", sim::PlatformSim::ca_file().toLocal8Bit()); }
    void two_hundred_signals_in_mode_2();
};

void TradingRunTest::two_hundred_signals_in_mode_2() {
    RigOptions o;
    o.mode = 2;
    o.sim_finishes = true;
    o.time_scale = 0.0002; // a one-minute option ends after 12 ms
    o.sim.seed = 20260304;
    TradingRig rig(o);
    // Loss: row 1 -> 2 -> 3 -> end; win: end; anything else: the same row.
    write_rows(rig_rows(QStringLiteral("10/00:01:00/0/2; 20/00:01:00/0/3; 30/00:01:00/0/0")));
    rig.connect();

    const QStringList pairs{"EURUSD", "GBPUSD", "USDJPY", "AUDUSD", "EURJPY"};
    const auto settled = [&] {
        const auto all = rig.sim->opened();
        for (const auto& option : all)
            if (!option.finished)
                return false;
        return rig.engine->finished_queue_size() == 0 && rig.blocked().isEmpty();
    };
    for (int i = 0; i < 200; ++i) {
        rig.signal(pairs[i % 5], i % 2 ? QStringLiteral("up") : QStringLiteral("dn"));
        // After every ten signals the running series are left to end: the
        // first five of each ten start series, the next five mostly meet
        // them running and are refused.
        if (i % 10 == 9)
            QVERIFY2(QTest::qWaitFor(settled, 20000), qPrintable(QString::number(i)));
    }
    QVERIFY(QTest::qWaitFor(settled, 20000));

    const auto options = rig.sim->opened();
    QVERIFY(flush_statistic_changes(std::chrono::seconds(30)));
    const Json trades = load_statistic_data()["trades"];
    QVERIFY(options.size() >= 100);
    QCOMPARE(trades.size(), options.size());

    std::map<std::string, const Json*> by_id;
    for (const Json& r : trades) {
        QVERIFY(by_id.emplace(r["option_id"].get<std::string>(), &r).second);
        QCOMPARE(r["status"], Json("completed"));
    }

    // Each option: its record, and its row as the series rules give it.
    std::map<QString, int> next_row; // pair -> row of its next option
    std::map<QString, bool> running; // pair -> a series is running
    int series = 0;
    for (const auto& option : options) {
        const auto it = by_id.find(sstr(option.option_id));
        QVERIFY2(it != by_id.end(), qPrintable(option.option_id));
        const Json& r = *it->second;
        QCOMPARE(r["asset"], Json(sstr(option.pair)));
        QCOMPARE(r["volume"], Json(option.sum));
        QCOMPARE(r["trade_type"], Json(option.direction == "up" ? "BUY" : "SELL"));
        QCOMPARE(r["percentage"], Json(option.pair == "GBPUSD" ? "50%" : "81%"));
        QCOMPARE(r["close_time"], Json("04-03-2026 12:01:00"));
        const bool refund = option.result.contains(QLatin1String("-1"));
        QCOMPARE(r["loss_refund"], Json(refund));
        const double money = refund ? option.result_sum - option.sum : option.result_sum;
        QCOMPARE(r["result"], Json(number_text(money) + "$"));

        const int row = static_cast<int>(option.sum / 10) - 1;
        if (!running[option.pair]) {
            QCOMPARE(row, 0); // a signal starts a series at row 1
            running[option.pair] = true;
            ++series;
        } else {
            QCOMPARE(row, next_row[option.pair]);
        }
        next_row[option.pair] = row;
        if (option.result == QLatin1String("win") ||
            ((option.result == QLatin1String("loss") || refund) && row == 2))
            running[option.pair] = false;
        else if (option.result == QLatin1String("loss") || refund)
            next_row[option.pair] = row + 1;
    }
    for (const auto& [pair, on] : running)
        QVERIFY2(!on, qPrintable(pair)); // every series has ended

    QCOMPARE(rig.host.count_containing("Опцион открыт."), static_cast<int>(options.size()));
    QCOMPARE(rig.host.count_containing("Серия опционов("), series);
    QVERIFY(!rig.log_text().contains(QStringLiteral("Exception occurred")));
}

QTEST_GUILESS_MAIN(TradingRunTest)
#include "tst_trading_run.moc"
