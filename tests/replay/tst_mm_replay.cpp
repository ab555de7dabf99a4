// The replay of a money-management table over recorded outcomes: hand-checked
// sequences per mode, and the real engine's own records replayed through
// the table they were traded with.

#include "engine/trading_rig.h"
#include "replay/mm_replay.h"
#include "storage/clock.h"

#include <QtTest>

using namespace kavro;
using namespace kavro::test;

namespace {

// Wednesday 4 March 2026 12:00 Moscow time plus `minutes`.
qint64 at_minute(int minutes) {
    return moscow_datetime(2026, 3, 4, 12, 0).toMSecsSinceEpoch() + qint64(minutes) * 60000;
}

// "EURUSD@0+1:L; GBPUSD@2+3:W": pair, opening minute, minutes to the close
// and the outcome (W +8, L -10, R -7, D 0 on a stake of 10).
std::vector<ReplayOutcome> outcomes_of(const QString& text) {
    std::vector<ReplayOutcome> out;
    for (const QString& part : text.split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
        const QString p = part.trimmed();
        const QString pair = p.section(QLatin1Char('@'), 0, 0);
        const QString rest = p.section(QLatin1Char('@'), 1);
        const int open = rest.section(QLatin1Char('+'), 0, 0).toInt();
        const int length =
            rest.section(QLatin1Char('+'), 1).section(QLatin1Char(':'), 0, 0).toInt();
        const QChar kind = rest.section(QLatin1Char(':'), 1).at(0);
        ReplayOutcome o;
        o.pair = pair;
        o.open_ms = at_minute(open);
        o.close_ms = at_minute(open + length);
        o.stake = 10;
        o.currency = QStringLiteral("$");
        o.account = QStringLiteral("demo");
        if (kind == QLatin1Char('W')) {
            o.kind = OutcomeKind::Win;
            o.money = 8;
        } else if (kind == QLatin1Char('L')) {
            o.kind = OutcomeKind::Loss;
            o.money = -10;
        } else if (kind == QLatin1Char('R')) {
            o.kind = OutcomeKind::Refund;
            o.money = -7;
        } else {
            o.kind = OutcomeKind::Draw;
        }
        out.push_back(o);
    }
    return out;
}

// "10/0/2; 20/0/0/1005/985": investment/on_win/on_loss[/take_profit/stop_loss],
// one-minute expirations.
Json rows_of(const QString& text, int mode) {
    Json rows = Json::array();
    for (const QString& part : text.split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
        const QStringList f = part.trimmed().split(QLatin1Char('/'));
        rows.push_back(Json{{"investment", sstr(f.value(0))},
                            {"expiration", "00:01:00"},
                            {"mm_type", std::to_string(mode)},
                            {"on_win", f.value(1).toInt()},
                            {"on_loss", f.value(2).toInt()},
                            {"take_profit", sstr(f.value(3, QStringLiteral("100000")))},
                            {"stop_loss", sstr(f.value(4, QStringLiteral("0")))}});
    }
    return rows;
}

QString stakes_text(const std::vector<double>& stakes) {
    QStringList parts;
    for (double s : stakes)
        parts << QString::number(s);
    return parts.join(QLatin1Char(','));
}

QString skips_text(const ReplaySkips& s) {
    QStringList parts;
    const auto add = [&](const char* name, int n) {
        if (n != 0)
            parts << QStringLiteral("%1=%2").arg(QLatin1String(name)).arg(n);
    };
    add("blocked", s.blocked);
    add("take_profit", s.take_profit);
    add("stop_loss", s.stop_loss);
    add("limits", s.limits);
    add("funds", s.funds);
    add("weekend", s.weekend);
    add("error", s.error);
    return parts.join(QLatin1Char(','));
}

} // namespace

class TestMmReplay : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { qputenv("SSL_CERT_FILE", sim::PlatformSim::ca_file().toLocal8Bit()); }
    void hand_checked_data();
    void hand_checked();
    void reads_records();
    void reads_tables();
    void engine_records_replay_data();
    void engine_records_replay();
};

void TestMmReplay::hand_checked_data() {
    QTest::addColumn<int>("mode");
    QTest::addColumn<QString>("rows");
    QTest::addColumn<QString>("outcomes");
    QTest::addColumn<QString>("stakes");
    QTest::addColumn<double>("final_balance");
    QTest::addColumn<double>("largest_stake");
    QTest::addColumn<int>("run");
    QTest::addColumn<int>("run_row");
    QTest::addColumn<QString>("skips");
    QTest::addColumn<double>("drawdown"); // -1: not checked
    QTest::addColumn<double>("needed");   // -1: not checked

    // Mode 0 opens row 1 whatever happened; the stake held by the open
    // option counts in the balance needed.
    QTest::newRow("mode 0") << 0 << "10/0/0; 20/0/0"
                            << "EURUSD@0+1:L; EURUSD@2+1:W; EURUSD@4+1:L"
                            << "10,10,10" << 988.0 << 10.0 << 1 << 1 << "" << 12.0 << 20.0;
    QTest::newRow("mode 0, share of the balance")
        << 0 << "1%/0/0"
        << "EURUSD@0+1:L; EURUSD@2+1:W"
        << "10,9.9" << 997.92 << 10.0 << 1 << 1 << "" << 10.0 << 19.9;
    // Mode 1 walks the rows per pair and starts over past the last.
    QTest::newRow("mode 1") << 1 << "10/1/1; 20/1/1; 30/1/1"
                            << "EURUSD@0+1:L; EURUSD@2+1:W; EURUSD@4+1:L; EURUSD@6+1:W"
                            << "10,20,30,10" << 984.0 << 30.0 << 1 << 1 << "" << -1.0 << -1.0;
    // Mode 2: each result opens the next row at once on the pair's next
    // outcome; a pair with a running option refuses a new signal.
    QTest::newRow("mode 2")
        << 2 << "10/0/2; 20/0/3; 40/0/0"
        << "EURUSD@0+1:L; GBPUSD@0+2:W; EURUSD@1+1:L; GBPUSD@1+1:L; EURUSD@2+1:W; "
           "EURUSD@3+1:L; EURUSD@4+1:L; EURUSD@5+1:L; EURUSD@6+1:W"
        << "10,10,20,0,40,10,20,40,10" << 948.0 << 40.0 << 3 << 3 << "blocked=1" << 70.0 << 80.0;
    QTest::newRow("mode 2, refund as a loss, draw stays")
        << 2 << "10/0/2; 20/0/0"
        << "EURUSD@0+1:R; EURUSD@1+1:D; EURUSD@2+1:W"
        << "10,20,20" << 1009.0 << 20.0 << 1 << 1 << "" << -1.0 << -1.0;
    QTest::newRow("mode 2, take profit")
        << 2 << "10/0/2/1005/0; 20/0/0/1005/0"
        << "EURUSD@0+1:W; EURUSD@2+1:L"
        << "10,0" << 1008.0 << 10.0 << 0 << 0 << "take_profit=1" << -1.0 << -1.0;
    QTest::newRow("mode 2, stop loss")
        << 2 << "10/0/2/100000/985; 20/0/0/100000/985"
        << "EURUSD@0+1:L; EURUSD@1+1:L; EURUSD@3+1:W"
        << "10,20,0" << 970.0 << 20.0 << 2 << 2 << "stop_loss=1" << -1.0 << -1.0;
    // Friday 23:58: a three-row series of one-minute options would run into
    // Saturday, so it does not start; a single row (mode 0) still opens.
    QTest::newRow("mode 2, weekend")
        << 2 << "10/0/2; 20/0/3; 40/0/0"
        << "EURUSD@3598+1:W"
        << "0" << 1000.0 << 0.0 << 0 << 0 << "weekend=1" << -1.0 << -1.0;
    QTest::newRow("mode 0, weekend") << 0 << "10/0/0"
                                     << "EURUSD@3598+1:W"
                                     << "10" << 1008.0 << 10.0 << 0 << 0 << "" << -1.0 << -1.0;
    // Mode 3: one position for all pairs, any running option blocks.
    QTest::newRow("mode 3") << 3 << "10/1/2; 20/1/3; 40/1/0"
                            << "EURUSD@0+1:L; GBPUSD@0+1:W; GBPUSD@2+1:L; EURUSD@4+1:L; "
                               "EURUSD@6+1:W"
                            << "10,0,20,40,10" << 938.0 << 40.0 << 3 << 3 << "blocked=1" << -1.0
                            << -1.0;
    // Mode 4: one position per pair, a running option blocks its own pair.
    QTest::newRow("mode 4") << 4 << "10/1/2; 20/1/3; 40/1/0"
                            << "EURUSD@0+1:L; GBPUSD@0+1:L; EURUSD@2+1:L; GBPUSD@2+1:W; "
                               "EURUSD@4+1:W; GBPUSD@4+1:L; GBPUSD@4+1:W"
                            << "10,10,20,20,40,10,0" << 998.0 << 40.0 << 3 << 2 << "blocked=1"
                            << -1.0 << -1.0;
    // The simulated platform refuses a stake above the balance: after losses
    // of 50 and 900 the balance of 50 cannot pay 600; the next signal starts
    // a new series at row 1, which it can pay to the last cent.
    QTest::newRow("funds") << 2 << "50/0/2; 900/0/3; 600/0/0"
                           << "EURUSD@0+1:L; EURUSD@1+1:L; EURUSD@2+1:W; EURUSD@3+1:W"
                           << "50,900,0,50" << 90.0 << 900.0 << 2 << 2 << "funds=1" << 950.0
                           << 1000.0;
    // The stake limits of the account: 2001 is above the dollar maximum.
    QTest::newRow("limits") << 0 << "2001/0/0"
                            << "EURUSD@0+1:W"
                            << "0" << 1000.0 << 0.0 << 0 << 0 << "limits=1" << -1.0 << -1.0;
}

void TestMmReplay::hand_checked() {
    QFETCH(int, mode);
    QFETCH(QString, rows);
    QFETCH(QString, outcomes);
    QFETCH(QString, stakes);
    QFETCH(double, final_balance);
    QFETCH(double, largest_stake);
    QFETCH(int, run);
    QFETCH(int, run_row);
    QFETCH(QString, skips);
    QFETCH(double, drawdown);
    QFETCH(double, needed);

    const std::vector<ReplayOutcome> history = outcomes_of(outcomes);
    const ReplayResult r = replay_table(history, rows_of(rows, mode), mode, ReplaySetup{1000});
    QCOMPARE(stakes_text(r.stakes), stakes);
    QCOMPARE(r.replay.final_balance, final_balance);
    QCOMPARE(r.replay.result, final_balance - 1000);
    QCOMPARE(r.replay.largest_stake, largest_stake);
    QCOMPARE(r.replay.longest_losing_run, run);
    QCOMPARE(r.replay.losing_run_row, run_row);
    QCOMPARE(skips_text(r.skipped), skips);
    if (drawdown >= 0)
        QCOMPARE(r.replay.max_drawdown, drawdown);
    if (needed >= 0)
        QCOMPARE(r.replay.needed_balance, needed);
    // The curve: the start, then one point per opened option.
    QCOMPARE(int(r.replay.curve.size()), r.replay.opened + 1);
    QCOMPARE(r.replay.curve.back().balance, final_balance);
    // Beside it, what really happened: every outcome at its own stake.
    double real = 1000;
    for (const ReplayOutcome& o : history)
        real += o.money;
    QCOMPARE(r.real.final_balance, real);
    QCOMPARE(r.real.opened, int(history.size()));
    QCOMPARE(r.real.losing_run_row, 0);
}

void TestMmReplay::reads_records() {
    const Json trades = Json::parse(R"([
        {"type_account": "demo", "asset": "GBPUSD", "open_time": "04-03-2026 12:05:00",
         "expiration": "00:01:00", "close_time": "04-03-2026 12:06:00", "volume": 20.0,
         "result": "16.2$", "loss_refund": false, "status": "completed"},
        {"type_account": "demo", "asset": "EURUSD", "open_time": "4-3-2026 12:00:00",
         "expiration": "00:01:00", "close_time": "04-03-2026 12:01:00", "volume": 10,
         "result": "-7.0$", "loss_refund": true, "status": "completed"},
        {"type_account": "demo", "asset": "EURUSD", "open_time": "04-03-2026 12:07:00",
         "close_time": "⌛", "volume": 10, "result": "⌛", "status": "pending"},
        {"type_account": "real_rub", "asset": "EURUSD", "open_time": "04-03-2026 12:08:00",
         "close_time": "N/A", "volume": 10, "result": "5₽", "status": "completed"},
        {"type_account": "real_rub", "asset": "USDJPY", "open_time": "04-03-2026 12:09:00",
         "close_time": "04-03-2026 12:10:00", "volume": 100, "result": "-100₽",
         "status": "completed"},
        {"type_account": "demo", "asset": "EURUSD", "open_time": "04-03-2026 12:11:00",
         "close_time": "04-03-2026 12:12:00", "volume": 10, "result": "0$",
         "status": "completed"}
    ])");
    std::vector<const Json*> listed;
    for (const Json& t : trades)
        listed.push_back(&t);
    const ReplayInput in = replay_outcomes(listed);
    QCOMPARE(in.left_out, 2); // the pending one, and one without a close time
    QCOMPARE(int(in.outcomes.size()), 4);
    const ReplayOutcome& first = in.outcomes[0];
    QCOMPARE(first.pair, QStringLiteral("EURUSD")); // oldest opening first
    QCOMPARE(first.kind, OutcomeKind::Refund);
    QCOMPARE(first.money, -7.0);
    QCOMPARE(first.open_ms, at_minute(0));
    QCOMPARE(first.close_ms, at_minute(1));
    QCOMPARE(in.outcomes[1].kind, OutcomeKind::Win);
    QCOMPARE(in.outcomes[1].stake, 20.0);
    QCOMPARE(in.outcomes[2].kind, OutcomeKind::Loss);
    QCOMPARE(in.outcomes[2].currency, QStringLiteral("₽"));
    QCOMPARE(in.outcomes[2].account, QStringLiteral("real_rub"));
    QCOMPARE(in.outcomes[3].kind, OutcomeKind::Draw);
}

void TestMmReplay::reads_tables() {
    const Json table = Json::parse(
        R"({"0": {"mm_type": "2", "investment": "10"}, "1": {"mm_type": "2", "investment": "20"}})");
    const Json rows = table_rows(table);
    QCOMPARE(int(rows.size()), 2);
    QCOMPARE(rows[1]["investment"].get<std::string>(), std::string("20"));
    QCOMPARE(table_mode(rows), 2);
    QCOMPARE(table_mode(Json::array({Json{{"mm_type", "7"}}})), -1);
    QVERIFY_EXCEPTION_THROWN(table_rows(Json::array()), Error);
    QVERIFY_EXCEPTION_THROWN(table_rows(Json::object()), Error);
    QVERIFY_EXCEPTION_THROWN(table_rows(Json{{"0", 5}}), Error);

    // A chosen file is only read, also when it is not a table.
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("mm_data.log"));
    write_file(path, "not json");
    QVERIFY_EXCEPTION_THROWN(read_table_file(path), std::exception);
    QVERIFY(QFile::exists(path));
    write_file(path, dump_json(table));
    QCOMPARE(read_table_file(path), rows);
}

// The engine trades one series against the platform stand-in; its records,
// replayed through the same table, give the stakes it really paid.
void TestMmReplay::engine_records_replay_data() {
    QTest::addColumn<int>("mode");
    QTest::addColumn<QString>("results");
    QTest::addColumn<QString>("stakes"); // what the engine paid
    QTest::newRow("mode 0") << 0 << "loss,win,loss" << "10,10,10";
    QTest::newRow("mode 1") << 1 << "loss,win,loss,win" << "10,20,40,10";
    QTest::newRow("mode 2") << 2 << "loss,loss,win"
                            << "10,20,40";
    QTest::newRow("mode 2, to the end") << 2 << "loss,loss,loss"
                                        << "10,20,40";
    QTest::newRow("mode 3") << 3 << "loss,win"
                            << "10,20";
    QTest::newRow("mode 4") << 4 << "loss,loss,win"
                            << "10,20,40";
}

void TestMmReplay::engine_records_replay() {
    QFETCH(int, mode);
    QFETCH(QString, results);
    QFETCH(QString, stakes);

    RigOptions o;
    o.mode = mode;
    TradingRig rig(o);
    write_rows(rig_rows(QStringLiteral("10/00:01:00/0/2; 20/00:01:00/0/3; 40/00:01:00/0/0")),
               QString::number(mode));
    rig.connect();

    int minute = 0;
    for (const QString& result : results.split(QLatin1Char(','))) {
        rig.clock->set(wednesday(12, minute));
        if (mode != 2 || minute == 0)
            rig.signal(QStringLiteral("EURUSD"), QStringLiteral("UP"));
        const auto option = rig.newest(QStringLiteral("EURUSD"));
        QVERIFY(option.has_value());
        ++minute;
        rig.clock->set(wednesday(12, minute));
        // In mode 2 the next row opens here, at the close's minute.
        rig.engine->option_finished(
            finish_report(option->option_id, QStringLiteral("EURUSD"), result,
                          result_sum_for(result, option->sum), option->sum,
                          QStringLiteral("4 March 12:%1:00").arg(minute, 2, 10, QLatin1Char('0'))));
    }

    flush_statistic_changes(std::chrono::seconds(30));
    const Json data = load_statistic_data();
    std::vector<const Json*> listed;
    for (const Json& t : data["trades"])
        listed.push_back(&t);
    const ReplayInput in = replay_outcomes(listed);
    QCOMPARE(in.left_out, 0);
    QCOMPARE(int(in.outcomes.size()), int(results.split(QLatin1Char(',')).size()));

    const Json rows = table_rows(load_money_management_data());
    QCOMPARE(table_mode(rows), mode);
    const ReplayResult r = replay_table(in.outcomes, rows, mode,
                                        ReplaySetup{rig.sim->balance(QStringLiteral("demo"))});
    std::vector<double> recorded;
    for (const ReplayOutcome& outcome : in.outcomes)
        recorded.push_back(outcome.stake);
    QCOMPARE(stakes_text(recorded), stakes);
    QCOMPARE(stakes_text(r.stakes), stakes);
    QCOMPARE(r.replay.final_balance, r.real.final_balance);
    QCOMPARE(r.unfinished_series, 0);
}

QTEST_GUILESS_MAIN(TestMmReplay)
#include "tst_mm_replay.moc"
