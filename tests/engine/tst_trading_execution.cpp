// Deal execution and the completion of trades against the platform stand-in
// over TLS: stake rounding and limits, take-profit and stop-loss, the series
// time check, the pair check, the pending and completed records, the
// platform's refusals, and bad input from the table, the platform and the
// statistics file.

#include "statistics/write_ahead.h"
#include "storage/decimal_math.h"
#include "storage/number_text.h"
#include "trading_rig.h"

#include <QDir>
#include <QFileInfo>

#include <QtTest>

using namespace kavro;
using namespace kavro::test;
using namespace std::chrono_literals;

namespace {

// Four slash-separated parts make up each row, and rows are parted by semicolons. The last part is
// the number of the row that a loss leads to, counted from 1: in the worker test a loss on the 10
// stake opens the 20 stake of row 2. A 0 there leads to no further row.
const QString kThreeRows = QStringLiteral("10/00:01:00/0/2; 20/00:01:00/0/3; 30/00:01:00/0/0");

// The stake field of the last "option_send" the stand-in received.
QString sent_stake(const sim::PlatformSim& sim) {
    // The search runs from the newest frame backwards, so an earlier "option_send" in the same
    // test cannot be picked up by mistake.
    const QStringList frames = sim.received();
    // Fields are counted from 0 with the frame name as field 0, which makes the stake field 5. The
    // count holds only while no field before the stake contains a colon itself.
    for (auto it = frames.rbegin(); it != frames.rend(); ++it)
        if (it->startsWith(QLatin1String("option_send:")))
            return it->section(QLatin1Char(':'), 5, 5);
    // A null string means that no such frame arrived. It cannot equal an expected stake, so a
    // comparison with one fails.
    return {};
}

// The QFile destructor closes and flushes the file, so the content is on disk when the call
// returns. A failed QVERIFY in here leaves this helper only: the calling test is marked as failed
// but runs on.
void put_file(const QString& path, const QByteArray& content) {
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(content);
}

// A file that cannot be opened reads as an empty array, the same as an empty file. Comparisons
// with non-empty content still tell the difference.
QByteArray read_file_bytes(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Applies {"member": value} to the report's info; a null value removes it.
Json patched(Json report, const QString& patch) {
    // An empty patch is not valid JSON, so it has to be caught before the parser sees it.
    if (patch.isEmpty())
        return report;
    // The reference points into the by-value copy, so the caller's report stays as it was. Just
    // the first entry of the list is patched.
    Json& info = report["info_finish_option"][0];
    const Json changes = parse_json(sstr(patch));
    // The loop walks the parsed changes while it edits the info, so erasing a member does not
    // disturb the iteration.
    for (const auto& [key, value] : changes.items()) {
        if (value.is_null())
            info.erase(key);
        else
            info[key] = value;
    }
    return report;
}

} // namespace

class TradingExecutionTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { qputenv("SSL_CERT_FILE", sim::PlatformSim::ca_file().toLocal8Bit()); }

    void rounding_data();
    void rounding();
    void decimal_texts_data();
    void decimal_texts();

    void take_profit_and_stop_loss_data();
    void take_profit_and_stop_loss();
    void stake_and_limits_data();
    void stake_and_limits();
    void pair_missing_from_the_list();
    void series_time_check_data();
    void series_time_check();
    void continuation_skips_the_weekend_check();

    void pending_records();
    void completed_records_data();
    void completed_records();

    void platform_refusals_data();
    void platform_refusals();
    void bad_table_data();
    void bad_table();
    void bad_finish_reports_data();
    void bad_finish_reports();
    void unreadable_statistics_at_opening();
    void damaged_statistics_at_opening();
    void unreadable_statistics_in_the_worker();
};

// ---- Rounding ------------------------------------------------------------------------

void TradingExecutionTest::rounding_data() {
    // The expected value is text, so each row checks the number form as well as the rounding: a
    // whole result keeps ".0" and a very small one uses an exponent.
    QTest::addColumn<double>("value");
    QTest::addColumn<int>("places");
    QTest::addColumn<QString>("expected");

    // The nearest double to 2.675 is slightly smaller than 2.675, so the right answer is 2.67.
    // Multiplying by 100 first would give exactly 267.5, which rounds to 268 and so to 2.68. The
    // rounding must therefore judge the exact stored value, not a scaled one.
    QTest::newRow("2.675 lies below the tie") << 2.675 << 2 << "2.67";
    QTest::newRow("1% of 1234.56") << 1234.56 * 1 / 100 << 2 << "12.35";
    // 0.125 and 0.375 are exact in binary, so they are real ties: 12.5 hundredths go to the even
    // 12, and 37.5 hundredths go to the even 38.
    QTest::newRow("exact tie to even, down") << 0.125 << 2 << "0.12";
    QTest::newRow("exact tie to even, up") << 0.375 << 2 << "0.38";
    QTest::newRow("1.005 lies below the tie") << 1.005 << 2 << "1.0";
    QTest::newRow("0.015 lies below the tie") << 0.015 << 2 << "0.01";
    QTest::newRow("0.025 lies above the tie") << 0.025 << 2 << "0.03";
    // The sign does not change the outcome: the size is judged as for 2.675, and the result is not
    // pushed towards minus infinity.
    QTest::newRow("negative") << -2.675 << 2 << "-2.67";
    QTest::newRow("already two places") << 7.25 << 2 << "7.25";
    QTest::newRow("whole") << 100.0 << 2 << "100.0";
    QTest::newRow("33.333") << 33.333 << 2 << "33.33";
    // Near 200000 doubles lie much further apart, so whether a written tie is stored above or
    // below itself differs from value to value. This row and the next cover one case of each at
    // the size of the largest rouble stake.
    QTest::newRow("large stake above the tie") << 200000.005 << 2 << "200000.01";
    QTest::newRow("large stake below the tie") << 200000.025 << 2 << "200000.02";
    QTest::newRow("tiny") << 1e-9 << 2 << "0.0";
    // Points are a difference of two prices, and binary subtraction leaves noise in the last
    // digits. Six places remove it: 1.2 - 1.1 gives a little less than 0.1 and must come out as
    // 0.1.
    QTest::newRow("points of 1.1 - 1.10025") << 1.1 - 1.10025 << 6 << "-0.00025";
    QTest::newRow("points of 1.2 - 1.1") << 1.2 - 1.1 << 6 << "0.1";
    QTest::newRow("0.0000015 lies above the tie") << 0.0000015 << 6 << "2e-06";
    QTest::newRow("whole places: 2.5 to even") << 2.5 << 0 << "2.0";
    QTest::newRow("whole places: 3.5 to even") << 3.5 << 0 << "4.0";
}

void TradingExecutionTest::rounding() {
    QFETCH(double, value);
    QFETCH(int, places);
    // QTEST compares with the column of that name in the current row, which is why "expected" is
    // not fetched above.
    QTEST(number_qtext(round_half_even(value, places)), "expected");
}

void TradingExecutionTest::decimal_texts_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<double>("value");

    QTest::newRow("whole") << "100" << true << 100.0;
    // Blanks around the number are accepted, but a blank inside it, as in "1 000" below, makes the
    // whole text invalid.
    QTest::newRow("blanks around") << " 2.5 " << true << 2.5;
    QTest::newRow("negative") << "-0.5" << true << -0.5;
    QTest::newRow("leading point") << ".5" << true << 0.5;
    QTest::newRow("exponent") << "1e3" << true << 1000.0;
    QTest::newRow("comma") << "1,5" << false << 0.0;
    QTest::newRow("empty") << "" << false << 0.0;
    QTest::newRow("word") << "abc" << false << 0.0;
    // Common number parsers, Qt's among them, accept "inf" and "nan". Both must give no value
    // here, because every ordering comparison with NaN is false and a limit holding it would never
    // trigger.
    QTest::newRow("infinity") << "inf" << false << 0.0;
    QTest::newRow("nan") << "nan" << false << 0.0;
    QTest::newRow("two points") << "1.2.3" << false << 0.0;
    // The percent sign is not part of a decimal text, so a stake such as "1%" needs its sign taken
    // off before the number is parsed.
    QTest::newRow("percent sign") << "2%" << false << 0.0;
    QTest::newRow("inner blank") << "1 000" << false << 0.0;
}

void TradingExecutionTest::decimal_texts() {
    QFETCH(QString, text);
    QFETCH(bool, valid);
    QFETCH(double, value);
    const auto parsed = parse_decimal(text);
    QCOMPARE(parsed.has_value(), valid);
    // The comparison above has already ended the test if the two disagree, so the optional holds a
    // value whenever this dereference is reached.
    if (valid)
        QCOMPARE(*parsed, value);
}

// ---- Take-profit, stop-loss, stake ---------------------------------------------------------

void TradingExecutionTest::take_profit_and_stop_loss_data() {
    QTest::addColumn<double>("balance");
    QTest::addColumn<QString>("take_profit");
    QTest::addColumn<QString>("stop_loss");
    QTest::addColumn<QString>("refusal"); // empty: the option opens

    const QString tp = QStringLiteral("Баланс превысил <span style='color:green'>Тейк "
                                      "профит</span>. Открытие опциона (EURUSD:up) остановлено.");
    const QString sl = QStringLiteral("Баланс меньше <span style='color:red'>Стоп лосс</span>. "
                                      "Открытие опциона (EURUSD:up) остановлено.");
    // Both limits are inclusive. A balance of 1000 against a take-profit of 1000 stops the option
    // and 999.99 does not; a balance of 100 against a stop-loss of 100 stops it and 100.01 does
    // not.
    QTest::newRow("at take-profit") << 1000.0 << "1000"
                                    << "0" << tp;
    QTest::newRow("above take-profit") << 1000.5 << "1000"
                                       << "0" << tp;
    QTest::newRow("just below take-profit") << 999.99 << "1000"
                                            << "0" << QString();
    // The stop-loss rows use a take-profit of 100000, far above the balance, so that the
    // take-profit test cannot answer first.
    QTest::newRow("at stop-loss") << 100.0 << "100000"
                                  << "100" << sl;
    QTest::newRow("below stop-loss") << 50.0 << "100000"
                                     << "100" << sl;
    QTest::newRow("just above stop-loss") << 100.01 << "100000"
                                          << "100" << QString();
    // A balance of 500 meets both conditions, as it is at least 500 and at most 600. The expected
    // text shows which one is reported.
    QTest::newRow("take-profit is tested first") << 500.0 << "500"
                                                 << "600" << tp;
}

void TradingExecutionTest::take_profit_and_stop_loss() {
    QFETCH(double, balance);
    QFETCH(QString, take_profit);
    QFETCH(QString, stop_loss);
    QFETCH(QString, refusal);

    RigOptions o;
    o.sim.m_demo = balance;
    TradingRig rig(o);
    RigRow row;
    row.take_profit = take_profit;
    row.stop_loss = stop_loss;
    write_rows({row});
    rig.connect();
    rig.signal("EURUSD", "up");

    if (refusal.isEmpty()) {
        QCOMPARE(rig.opened(), QStringList{"EURUSD:10"});
    } else {
        // The refusal is the whole event log: the line "Открытие опциона..." is absent, so the
        // balance is tested before an opening is announced. A pair missing from the list, by
        // contrast, is refused after that line.
        QCOMPARE(rig.host.lines(), QStringList{refusal});
        QCOMPARE(rig.sim->count_received("option_send"), 0);
        QVERIFY(rig.log_text().contains(refusal));
    }
}

void TradingExecutionTest::stake_and_limits_data() {
    QTest::addColumn<QString>("account");
    QTest::addColumn<QString>("investment");
    QTest::addColumn<QString>("sent");    // the stake sent, or empty
    QTest::addColumn<QString>("refusal"); // the event-log line, or empty

    // The three-argument form of arg() replaces all markers in one pass, so text put in for one
    // marker is not searched for the next.
    const auto below = [](const QString& shown, const QString& account, const QString& min) {
        return QStringLiteral("Расчетная сумма ставки (%1) меньше минимальной ставки. Сделка не "
                              "открывается. (EURUSD:up) на аккаунте «%2». (мин %3)")
            .arg(shown, account, min);
    };
    const auto above = [](const QString& shown, const QString& account, const QString& max) {
        return QStringLiteral("Расчетная сумма ставки (%1) больше максимальной ставки. Сделка не "
                              "открывается. (EURUSD:up) на аккаунте «%2». (макс %3)")
            .arg(shown, account, max);
    };
    const QString demo = QStringLiteral("Демо аккаунт");
    const QString rub = QStringLiteral("Реальный RUB");

    // Balances: demo 1234.56, real_dollar 5000, real_rub 1000000.
    QTest::newRow("1% of 1234.56") << "demo"
                                   << "1%"
                                   << "12.35" << QString();
    // The stake is rounded half to even on its stored value before it is sent, so 2.675 goes out
    // as 2.67 and not as 2.68.
    QTest::newRow("fixed 2.675") << "demo"
                                 << "2.675"
                                 << "2.67" << QString();
    QTest::newRow("fixed 100") << "demo"
                               << "100"
                               << "100.0" << QString();
    // A stake equal to the limit is accepted at both ends: 0.1 here, and 2000 in the next row.
    QTest::newRow("demo minimum") << "demo"
                                  << "0.1"
                                  << "0.1" << QString();
    QTest::newRow("dollar maximum") << "real_dollar"
                                    << "2000"
                                    << "2000.0" << QString();
    QTest::newRow("demo 0.05") << "demo"
                               << "0.05" << QString() << below("$0.05", demo, "$0.1");
    // Rounding comes before the limit test: 0.004 becomes 0.0, and that rounded amount is what the
    // refusal shows. The limits themselves appear as "$0.1" and "$2000", without an added ".0".
    QTest::newRow("demo rounds to nothing") << "demo"
                                            << "0.004" << QString() << below("$0.0", demo, "$0.1");
    QTest::newRow("demo 2000.01") << "demo"
                                  << "2000.01" << QString() << above("$2000.01", demo, "$2000");
    QTest::newRow("dollar 5%") << "real_dollar"
                               << "5%"
                               << "250.0" << QString();
    QTest::newRow("rouble 200000.0") << "real_rub"
                                     << "200000.0"
                                     << "200000.0" << QString();
    // 20% of 1000000 is exactly the rouble maximum of 200000, so a percentage stake must not pick
    // up an error that would lift it over the limit.
    QTest::newRow("rouble 20% of the balance") << "real_rub"
                                               << "20%"
                                               << "200000.0" << QString();
    // One hundredth above the maximum is enough for a refusal. The sum must also keep both
    // decimals at this size and not switch to exponent form.
    QTest::newRow("rouble 200000.01")
        << "real_rub"
        << "200000.01" << QString() << above("₽200000.01", rub, "₽200000");
    QTest::newRow("rouble 19.99") << "real_rub"
                                  << "19.99" << QString() << below("₽19.99", rub, "₽20");
}

void TradingExecutionTest::stake_and_limits() {
    QFETCH(QString, account);
    QFETCH(QString, investment);
    QFETCH(QString, sent);
    QFETCH(QString, refusal);

    RigOptions o;
    o.account = account;
    o.sim.m_demo = 1234.56;
    o.sim.m_dollar = 5000;
    o.sim.m_rub = 1000000;
    TradingRig rig(o);
    RigRow row;
    row.investment = investment;
    // The rouble balance is 1000000, and a balance at or above the take-profit stops the option.
    // This value keeps that test out of the way of the stake limits.
    row.take_profit = QStringLiteral("1000000000");
    write_rows({row});
    rig.connect();
    rig.signal("EURUSD", "up");

    if (refusal.isEmpty()) {
        QCOMPARE(sent_stake(*rig.sim), sent);
        const auto option = rig.newest("EURUSD");
        QVERIFY(option);
        // The record holds the rounded stake as a number, equal to what went to the platform. The
        // event log below shows the investment as it stands in the table, so "1%" appears there
        // while 12.35 is sent and stored.
        QCOMPARE(number_qtext(rig.record(option->option_id)["volume"].get<double>()), sent);
        QCOMPARE(rig.host.lines().last(),
                 QStringLiteral("Опцион открыт. Актив: EURUSD, Направление: up, Инвестиция: %1, "
                                "Экспирация: 00:01:00, Режим №0, Строка 1.")
                     .arg(investment));
    } else {
        QCOMPARE(rig.host.lines(), QStringList{refusal});
        QCOMPARE(rig.sim->count_received("option_send"), 0);
        QVERIFY(rig.log_text().contains(QStringLiteral("is outside limits")));
    }
}

void TradingExecutionTest::pair_missing_from_the_list() {
    RigOptions o;
    o.mode = 1;
    TradingRig rig(o);
    write_rows(rig_rows(kThreeRows));
    rig.connect();
    // The pair is looked up after the signal has been admitted, so the opening line comes first
    // and the mode-1 counter already has an entry for XAUUSD at 0, which stands for row 1.
    rig.signal("XAUUSD", "up");

    QCOMPARE(rig.host.lines(),
             (QStringList{"Открытие опциона... (XAUUSD:up)", "Пары XAUUSD не существует."}));
    QCOMPARE(rig.sim->count_received("option_send"), 0);
    QVERIFY(rig.log_text().contains(QStringLiteral("Пары XAUUSD не существует")));
    // Nothing was opened: the mode-1 counter has not moved.
    QCOMPARE(
        rig.counters(),
        QStringLiteral("{\"type_1\":{\"XAUUSD\":0},\"type_2\":{},\"type_3\":0,\"type_4\":{}}"));
}

void TradingExecutionTest::series_time_check_data() {
    QTest::addColumn<int>("mode");
    QTest::addColumn<QString>("expirations");
    QTest::addColumn<QDateTime>("now");
    QTest::addColumn<int>("window_from"); // seconds from now; 0: no window
    QTest::addColumn<QString>("refusal"); // empty: the option opens

    // This is fifteen minutes before Saturday in Moscow time. The Friday rows below are built
    // around that distance.
    const QDateTime friday = moscow_datetime(2026, 3, 6, 23, 45);
    const QString series_weekend = QStringLiteral(
        "Серия опционов пересекается с выходных днём. Открытие опциона (EURUSD:up) остановлено.");
    const QString weekend = QStringLiteral(
        "Опцион пересекается с выходных днём. Открытие опциона (EURUSD:up) остановлено.");
    const QString series_low =
        QStringLiteral("Серия опционов пересекается с расписанием снижения выплат. Открытие "
                       "опциона (EURUSD:up) остановлено.");
    const QString low = QStringLiteral("Опцион пересекается с расписанием снижения выплат. "
                                       "Открытие опциона (EURUSD:up) остановлено.");

    // Mode 2 adds up the expirations of the whole series: 1 + 5 + 15 = 21 minutes from 23:45 ends
    // at 00:06 on Saturday. The same rows in mode 0 test the first minute alone, end at 23:46 and
    // open.
    QTest::newRow("mode 2 series reaches Saturday")
        << 2 << "1,5,15" << friday << 0 << series_weekend;
    QTest::newRow("mode 0 tests only its own row") << 0 << "1,5,15" << friday << 0 << QString();
    // Started at 23:30, the same 21 minutes end at 23:51, still on Friday.
    QTest::newRow("mode 2 series ends on Friday")
        << 2 << "1,5,15" << friday.addSecs(-15 * 60) << 0 << QString();
    // Mode 4 tests the single row, not the sum. 23:45 plus 15 minutes is exactly midnight, so the
    // first moment of Saturday already counts as weekend. The text is the one for a single option.
    QTest::newRow("mode 4 row reaches Saturday") << 4 << "15,1" << friday << 0 << weekend;
    // The option would also end at midnight, but in this mode the current time alone is tested,
    // and 23:45 on Friday is allowed.
    QTest::newRow("unsaved mode tests only now") << 8 << "15" << friday << 0 << QString();
    QTest::newRow("Saturday") << 0 << "1" << friday.addSecs(3600) << 0 << weekend;
    // The reduced payout begins 20 minutes from now. The options of the series end after 1, 6 and
    // 21 minutes, so the third one runs into it. The longest row alone, 15 minutes, would not,
    // which shows that the expirations are added up.
    QTest::newRow("mode 2 series meets a reduced payout")
        << 2 << "1,5,15" << wednesday() << 20 * 60 << series_low;
    // One row of 21 minutes crosses the start at 20 minutes by itself, so the text for a single
    // option is expected. Expirations may be given as plain minutes or as hours, minutes and
    // seconds.
    QTest::newRow("mode 1 row meets a reduced payout")
        << 1 << "00:21:00,1" << wednesday() << 20 * 60 << low;
    QTest::newRow("mode 0 row ends before the reduced payout")
        << 0 << "1,5,15" << wednesday() << 20 * 60 << QString();
}

void TradingExecutionTest::series_time_check() {
    QFETCH(int, mode);
    QFETCH(QString, expirations);
    QFETCH(QDateTime, now);
    QFETCH(int, window_from);
    QFETCH(QString, refusal);

    RigOptions o;
    o.mode = mode;
    o.now = now;
    if (window_from > 0) {
        const qint64 t0 = now.toSecsSinceEpoch();
        o.sim.intervals = Json::object();
        for (int i = 1; i <= 20; ++i)
            o.sim.intervals[std::to_string(i)] = 0;
        o.sim.intervals["3"] = t0 + window_from;
        o.sim.intervals["4"] = t0 + window_from + 300;
    }
    TradingRig rig(o);
    std::vector<RigRow> rows;
    // Each comma-separated expiration becomes one table row in the given order, with the other
    // members left at their defaults.
    for (const QString& e : expirations.split(QLatin1Char(','))) {
        RigRow r;
        r.expiration = e;
        rows.push_back(r);
    }
    write_rows(rows);
    rig.connect();
    rig.signal("EURUSD", "up");

    if (refusal.isEmpty()) {
        QCOMPARE(rig.opened(), QStringList{"EURUSD:10"});
    } else {
        QCOMPARE(rig.host.lines(), QStringList{refusal});
        QCOMPARE(rig.sim->count_received("option_send"), 0);
        QVERIFY(rig.log_text().contains(refusal));
        // A refused signal must not leave the pair blocked, or later signals for it would be held
        // up by a series that never started.
        QCOMPARE(rig.blocked(), QString());
    }
}

void TradingExecutionTest::continuation_skips_the_weekend_check() {
    // Opened on Friday, lost after midnight: the continuation opens on
    // Saturday, because only a new series is checked against weekends.
    RigOptions o;
    o.mode = 2;
    // Both rows last one minute, so the whole series would end at 23:52 on Friday and passes the
    // check made for a new series.
    o.now = moscow_datetime(2026, 3, 6, 23, 50);
    TradingRig rig(o);
    write_rows(rig_rows(QStringLiteral("10/00:01:00/0/2; 20/00:01:00/0/0")));
    rig.connect();
    rig.signal("EURUSD", "up");
    // The clock has to move before the loss is reported, because the next option is opened while
    // that report is handled.
    rig.clock->set(moscow_datetime(2026, 3, 7, 0, 5));
    rig.finish("EURUSD", "loss");
    QCOMPARE(rig.opened(), (QStringList{"EURUSD:10", "EURUSD:20"}));
}

// ---- Records -----------------------------------------------------------------------------

void TradingExecutionTest::pending_records() {
    RigOptions o;
    // Each change to the list covers one form of the payout: 0 and a missing "percent" are both
    // recorded as "-", and a fraction keeps its decimals as "81.5%". GBPUSD is left alone and
    // gives "50%".
    o.sim.pair_list = sim::PlatformSim::builtin_pair_list();
    o.sim.pair_list["pair_list"]["EURUSD"]["percent"] = 0;
    o.sim.pair_list["pair_list"]["AUDUSD"] = Json::object();
    o.sim.pair_list["pair_list"]["EURGBP"]["percent"] = 81.5;
    TradingRig rig(o);
    RigRow row;
    row.investment = QStringLiteral("25.5");
    write_rows({row});
    rig.connect();
    rig.signal("EURUSD", "up");
    rig.signal("GBPUSD", "dn");
    rig.signal("AUDUSD", "UP");
    rig.signal("EURGBP", "down");

    // Records are written by a separate writer, so a read without this flush could find fewer than
    // four trades.
    QVERIFY(flush_statistic_changes(std::chrono::seconds(30)));
    const Json trades = load_statistic_data()["trades"];
    QCOMPARE(trades.size(), std::size_t(4));
    const auto ids = rig.sim->opened();
    // The dumped text is compared as a whole, which fixes the member order and the number forms as
    // well as the values. Until the option is finished, its closing members hold the hourglass
    // sign.
    QCOMPARE(qstr(trades[0].dump()),
             QStringLiteral(
                 R"({"option_id":"%1","status":"pending","type_account":"demo","asset":"EURUSD",)"
                 R"("open_time":"04-03-2026 12:00:00","expiration":"00:01:00","close_time":"⌛",)"
                 R"("open_price":"⌛","trade_type":"BUY","close_price":"⌛","points":"⌛",)"
                 R"("volume":25.5,"refund":0,"percentage":"-","result":"⌛","loss_refund":false})")
                 .arg(ids[0].option_id));
    QCOMPARE(trades[1]["percentage"], Json("50%"));
    QCOMPARE(trades[1]["trade_type"], Json("SELL"));
    QCOMPARE(trades[2]["percentage"], Json("-"));
    QCOMPARE(trades[2]["trade_type"], Json("BUY"));
    QCOMPARE(trades[3]["percentage"], Json("81.5%"));
    // The direction goes to the platform lower-cased and to the user as typed.
    QCOMPARE(ids[2].direction, QStringLiteral("up"));
    QVERIFY(rig.host.lines().last().contains(QStringLiteral("Направление: down,")));
}

void TradingExecutionTest::completed_records_data() {
    QTest::addColumn<QString>("account");
    QTest::addColumn<QString>("word");
    QTest::addColumn<double>("result_sum");
    QTest::addColumn<double>("price_open");
    QTest::addColumn<double>("close_price");
    QTest::addColumn<QString>("result");
    QTest::addColumn<bool>("loss_refund");
    QTest::addColumn<QString>("points");

    // With "-1pips" the platform returns part of the stake: 3.0 returned of 10.0 staked gives 3.0
    // - 10.0 = -7.0, and the refund flag is set. Points are the open price minus the close price,
    // 1.1 - 1.10025 = -0.00025, whatever the direction of the trade.
    QTest::newRow("-1pips refunds part of the stake")
        << "demo"
        << "-1pips" << 3.0 << 1.1 << 1.10025 << "-7.0$" << true << "-0.00025";
    // The result word is matched without regard to case.
    QTest::newRow("-1 in capitals") << "demo"
                                    << "-1PIPS" << 3.0 << 1.2 << 1.1 << "-7.0$" << true << "0.1";
    QTest::newRow("win in capitals") << "real_dollar"
                                     << "WIN" << 8.1 << 1.3 << 1.3 << "8.1$" << false << "0.0";
    // Outside the refund case the reported sum is taken as it is, so the loss shows -10.0 with the
    // currency sign of the account. The points are 100.5 - 100.25 = 0.25.
    QTest::newRow("rouble loss") << "real_rub"
                                 << "loss" << -10.0 << 100.5 << 100.25 << "-10.0₽" << false
                                 << "0.25";
    QTest::newRow("draw") << "demo"
                          << "draw" << 0.0 << 1.1 << 1.1 << "0.0$" << false << "0.0";
}

void TradingExecutionTest::completed_records() {
    QFETCH(QString, account);
    QFETCH(QString, word);
    QFETCH(double, result_sum);
    QFETCH(double, price_open);
    QFETCH(double, close_price);

    RigOptions o;
    o.account = account;
    TradingRig rig(o);
    RigRow row;
    row.investment = QStringLiteral("100");
    row.take_profit = QStringLiteral("1000000000");
    write_rows({row});
    rig.connect();
    rig.signal("EURUSD", "up");
    const auto option = rig.newest("EURUSD");
    QVERIFY(option);
    // The report gives a stake of 10.0 while the table row says 100. The expected -7.0 shows that
    // the result is worked out from the report's stake and not from the table.
    rig.engine->option_finished(finish_report(option->option_id, "EURUSD", word, result_sum, 10.0,
                                              "7 march 09:05:30", price_open, close_price));

    const Json r = rig.record(option->option_id);
    QCOMPARE(r["status"], Json("completed"));
    // The report's time has no year, a one-digit day and a lower-case month. The record needs all
    // of it filled in and padded, with 2026 added.
    QCOMPARE(r["close_time"], Json("07-03-2026 09:05:30"));
    QCOMPARE(r["open_price"], Json(price_open));
    QCOMPARE(r["close_price"], Json(close_price));
    QTEST(qstr(r["result"].get<std::string>()), "result");
    QTEST(r["loss_refund"].get<bool>(), "loss_refund");
    QTEST(number_qtext(r["points"].get<double>()), "points");
    // Completion keeps the member order of the record.
    QStringList members;
    for (const auto& [key, value] : r.items())
        members << qstr(key);
    QStringList expected;
    for (const char* m : TRADE_RECORD_MEMBERS)
        expected << m;
    QCOMPARE(members, expected);
}

// ---- Refusals and failures ------------------------------------------------------------------

void TradingExecutionTest::platform_refusals_data() {
    QTest::addColumn<int>("mode");
    QTest::addColumn<double>("balance");
    QTest::addColumn<QString>("reply"); // empty: the stand-in's own answer
    QTest::addColumn<bool>("silent");   // the platform does not answer
    QTest::addColumn<bool>("throws");   // the opening fails with an error
    QTest::addColumn<QString>("last");  // the last event-log line
    QTest::addColumn<QString>("counters");

    const QString opening = QStringLiteral("Открытие опциона... (EURUSD:up)");
    const QString funds =
        QStringLiteral("Платформа отклонила открытие опциона (EURUSD:up): insufficient funds");
    const QString closed =
        QStringLiteral("Платформа отклонила открытие опциона (EURUSD:up): trading is closed");
    const QString c1 =
        QStringLiteral("{\"type_1\":{\"EURUSD\":0},\"type_2\":{},\"type_3\":0,\"type_4\":{}}");
    const QString c4 =
        QStringLiteral("{\"type_1\":{},\"type_2\":{},\"type_3\":0,\"type_4\":{\"EURUSD\":0}}");
    const QString error_with_id = QStringLiteral(
        R"({"option_send":"Error","Error":"trading is closed","option_id":"555","u_vip":false})");
    const QString no_id =
        QStringLiteral(R"({"option_send":"ok","option_id":null,"u_vip":false,"i_balance":"ok"})");

    QTest::newRow("stand-in refuses, mode 1")
        << 1 << 5.0 << QString() << false << false << funds << c1;
    QTest::newRow("stand-in refuses, mode 4")
        << 4 << 5.0 << QString() << false << false << funds << c4;
    QTest::newRow("error answer with an option id, mode 1")
        << 1 << 10000.0 << error_with_id << false << false << closed << c1;
    QTest::newRow("error answer with an option id, mode 4")
        << 4 << 10000.0 << error_with_id << false << false << closed << c4;
    QTest::newRow("answer without option id")
        << 4 << 10000.0 << no_id << false << true << opening << c4;
    // No answer: the option may be open at the platform; that is told, not thrown.
    QTest::newRow("no answer")
        << 1 << 10000.0 << QString() << true << false
        << QStringLiteral(
               "<span style='color:red'>Опцион EURUSD:up на $10.0, экспирация "
               "00:01:00, мог открыться на платформе: ответ не получен (платформа не "
               "ответила вовремя). Проверьте его на платформе; повторно он не открывается.</span>")
        << c1;
}

void TradingExecutionTest::platform_refusals() {
    QFETCH(int, mode);
    QFETCH(double, balance);
    QFETCH(QString, reply);
    QFETCH(bool, silent);
    QFETCH(bool, throws);

    RigOptions o;
    o.mode = mode;
    o.sim.m_demo = balance;
    // A short limit lets the row without an answer run into its timeout quickly. It applies to the
    // other rows too.
    o.request_timeout = 300ms;
    TradingRig rig(o);
    write_rows(rig_rows(kThreeRows));
    rig.connect();
    if (!reply.isEmpty())
        rig.sim->set_reply("option_send", {reply});
    rig.sim->set_silent("option_send", silent);

    bool failed = false;
    // Catching the error here lets the checks below run for all rows: whether or not the opening
    // threw, the state left behind must be the same.
    try {
        rig.signal("EURUSD", "up");
    } catch (const std::exception&) {
        failed = true;
    }
    QCOMPARE(failed, throws);
    // Exactly one request is expected even when no answer comes. A second attempt could open the
    // option twice at the platform.
    QCOMPARE(rig.sim->count_received("option_send"), 1);
    QTEST(rig.host.lines().last(), "last");
    QCOMPARE(rig.host.count_containing("Опцион открыт."), 0);
    // The flush gives the zero below its meaning: a record still waiting to be written would
    // otherwise go unnoticed.
    QVERIFY(flush_statistic_changes(std::chrono::seconds(30)));
    QCOMPARE(load_statistic_data()["trades"].size(), std::size_t(0));
    // The pair is free again after each of these outcomes, the unanswered request included.
    QCOMPARE(rig.blocked(), QString());
    QTEST(rig.counters(), "counters");
}

void TradingExecutionTest::bad_table_data() {
    QTest::addColumn<QByteArray>("table");
    QTest::addColumn<int>("mode");
    QTest::addColumn<QString>("error");

    const auto row = [](const QString& member, const QString& value) {
        Json r{{"investment", "10"}, {"expiration", "00:01:00"}, {"mm_type", "1"},  {"on_win", 0},
               {"on_loss", 0},       {"take_profit", "100000"},  {"stop_loss", "0"}};
        if (value == QLatin1String("<absent>"))
            r.erase(sstr(member));
        else
            r[sstr(member)] = sstr(value);
        return QByteArray::fromStdString(Json{{"0", r}}.dump());
    };
    // An unreadable table file is moved aside and read as an empty table.
    QTest::newRow("not JSON") << QByteArray("{\"0\": {") << 1 << "beyond the table of 0 rows";
    QTest::newRow("not an object") << QByteArray("[1, 2]") << 1 << "beyond the table of 0 rows";
    QTest::newRow("row not an object")
        << QByteArray(R"({"0": "row"})") << 1 << "beyond the table of 0 rows";
    QTest::newRow("no investment") << row("investment", "<absent>") << 1 << "has no \"investment\"";
    QTest::newRow("investment a word") << row("investment", "ten") << 1 << "\"investment\"";
    QTest::newRow("percent of a word") << row("investment", "x%") << 1 << "\"investment\"";
    QTest::newRow("take-profit with a blank")
        << row("take_profit", "1 000") << 1 << "\"take_profit\"";
    QTest::newRow("stop-loss empty") << row("stop_loss", "") << 1 << "\"stop_loss\"";
    QTest::newRow("no take-profit") << row("take_profit", "<absent>") << 1 << "\"take_profit\"";
    QTest::newRow("expiration unreadable") << row("expiration", "1:2") << 1 << "xpiration";
    QTest::newRow("mode 3 position beyond the table") << row("mm_type", "3") << 3 << "beyond";
}

void TradingExecutionTest::bad_table() {
    QFETCH(QByteArray, table);
    QFETCH(int, mode);
    QFETCH(QString, error);

    RigOptions o;
    o.mode = mode;
    TradingRig rig(o);
    // Connecting happens with a readable table. The bad one replaces it afterwards, so the error
    // must come from the reading done for the signal.
    write_rows({RigRow{}});
    rig.connect();
    put_file(rig.data.file(MM_DATA_FILE), table);
    if (mode == 3) {
        // The engine's own threads may use the counters too, so the lock is held for the change
        // and released at the end of this block.
        std::lock_guard lock(rig.engine->series_lock);
        rig.engine->COUNTERS["type_3"] = 1; // left by a longer table
    }
    // Taken after the mode-3 change, so that the position set by the test counts as the starting
    // state.
    const QString before = rig.counters();

    try {
        rig.signal("EURUSD", "up");
        QFAIL("the signal did not fail");
    } catch (const std::exception& e) {
        QVERIFY2(QString::fromUtf8(e.what()).contains(error), e.what());
    }
    QCOMPARE(rig.sim->count_received("option_send"), 0);
    QCOMPARE(rig.host.count_containing("Опцион открыт."), 0);
    QCOMPARE(rig.blocked(), QString());
    // The mode-1 counter may be set to row 1 by the admission, never moved on.
    QVERIFY(rig.counters() == before ||
            rig.counters() ==
                QStringLiteral(R"({"type_1":{"EURUSD":0},"type_2":{},"type_3":0,"type_4":{}})"));
}

void TradingExecutionTest::bad_finish_reports_data() {
    QTest::addColumn<QString>("patch");  // members of the info: a value, or null to remove
    QTest::addColumn<bool>("whole_bad"); // the report has no usable info at all
    QTest::addColumn<bool>("completed"); // the record is completed before the failure

    // For this row the whole report is replaced and the patch is not used.
    QTest::newRow("no info list") << QString() << true << false;
    QTest::newRow("no result word") << R"({"finish_current_result": null})" << false << false;
    QTest::newRow("price with a comma") << R"({"price_open": "1,1"})" << false << false;
    QTest::newRow("no close price") << R"({"close_price": null})" << false << false;
    QTest::newRow("result sum a word")
        << R"({"finish_current_result_sum": "win"})" << false << false;
    QTest::newRow("no stake") << R"({"sum": null})" << false << false;
    QTest::newRow("day 32") << R"({"time_close": "32 March 12:01:00"})" << false << false;
    QTest::newRow("month in French") << R"({"time_close": "4 Mars 12:01:00"})" << false << false;
    // The day and month are plausible by themselves. The date turns out not to exist only once the
    // year is added, since 2026 is not a leap year.
    QTest::newRow("29 February 2026")
        << R"({"time_close": "29 February 12:01:00"})" << false << false;
    QTest::newRow("no close time") << R"({"time_close": null})" << false << false;
    // Without a usable id the report cannot be matched to a record, so the option stays pending.
    QTest::newRow("option id an object") << R"({"option_id": {"id": 1}})" << false << false;
    // The record is found by its option id, so it is completed first. The symbol is needed after
    // that, to move the series, and this is the one row where the failure comes that late.
    QTest::newRow("no symbol") << R"({"symbol": null})" << false << true;
}

void TradingExecutionTest::bad_finish_reports() {
    QFETCH(QString, patch);
    QFETCH(bool, whole_bad);
    QFETCH(bool, completed);

    RigOptions o;
    o.mode = 2;
    TradingRig rig(o);
    write_rows(rig_rows(kThreeRows));
    rig.connect();
    rig.signal("EURUSD", "up");
    const auto option = rig.newest("EURUSD");
    QVERIFY(option);
    Json report = finish_report(option->option_id, "EURUSD", "loss", -10.0, 10.0);
    report = whole_bad ? Json{{"finish_option", "ok"}} : patched(report, patch);

    // Called directly, the engine passes the error on to its caller. When reports come through the
    // socket, the worker logs it and goes on.
    QVERIFY_EXCEPTION_THROWN(rig.engine->option_finished(report), std::exception);
    QCOMPARE(rig.record(option->option_id)["status"], Json(completed ? "completed" : "pending"));
    // The series did not move: nothing opened, the pair still blocked.
    QCOMPARE(rig.opened(), QStringList{"EURUSD:10"});
    // The pair stays blocked and its counter stays at 0, so a later usable report for the same
    // option can still continue the series.
    QCOMPARE(rig.blocked(), QStringLiteral("EURUSD"));
    QCOMPARE(rig.counters(),
             QStringLiteral(R"({"type_1":{},"type_2":{"EURUSD":0},"type_3":0,"type_4":{}})"));
}

void TradingExecutionTest::unreadable_statistics_at_opening() {
    // The platform has opened the option: it is blocked, counted and
    // announced like any other, and the user is told, with the reason, as
    // soon as the statistics writer finds that it cannot record it. The
    // signal does not wait for the file. Here the file cannot be read at all
    // (a folder stands in its place), so there is nothing to keep aside.
    RigOptions o;
    o.mode = 2;
    TradingRig rig(o);
    write_rows(rig_rows(kThreeRows));
    rig.connect();
    const QString stats = rig.data.file(STATISTIC_FILE_NAME);
    QVERIFY(QDir().mkdir(stats));

    rig.signal("EURUSD", "up");
    const auto option = rig.newest("EURUSD");
    QVERIFY(option);
    QCOMPARE(rig.blocked(), QStringLiteral("EURUSD"));
    QVERIFY(rig.host.wait_for_line(
        QStringLiteral("Опцион %1 (EURUSD:up) открыт, но не записан в статистику. Причина: ")
            .arg(option->option_id),
        5000ms));
    const QString line = rig.host.lines_containing(QStringLiteral("Причина: ")).value(0);
    QVERIFY2(line.contains(QStringLiteral("cannot read")) && line.contains(STATISTIC_FILE_NAME),
             qPrintable(line));
    QVERIFY(rig.host.lines().contains(
        "Опцион открыт. Актив: EURUSD, Направление: up, Инвестиция: 10, "
        "Экспирация: 00:01:00, Режим №2, Строка 1."));
    QVERIFY(rig.log_text().contains(QStringLiteral("Pending record of option %1 not written to "
                                                   "the statistics file")
                                        .arg(option->option_id)));
    QVERIFY(QFileInfo(stats).isDir());
    // The opening is in the write-ahead record: the next start records it.
    QVERIFY(QDir().rmdir(stats));
    rig.engine->close_connection();
    QCOMPARE(recover_write_ahead_record().recovered, std::size_t{1});
    QCOMPARE(rig.record(option->option_id)["status"], Json("pending"));
}

void TradingExecutionTest::damaged_statistics_at_opening() {
    // A statistics file that does not read is kept aside as it is, the
    // window is told, and the option is recorded in a fresh file.
    RigOptions o;
    o.mode = 2;
    TradingRig rig(o);
    write_rows(rig_rows(kThreeRows));
    rig.connect();
    const QString stats = rig.data.file(STATISTIC_FILE_NAME);
    take_broken_file_notices();
    put_file(stats, "{\"summary\": {}, \"trades\": [");

    rig.signal("EURUSD", "up");
    const auto option = rig.newest("EURUSD");
    QVERIFY(option);
    QCOMPARE(rig.record(option->option_id)["status"], Json("pending"));
    QCOMPARE(rig.host.count_containing(QStringLiteral("не записан в статистику")), 0);
    const auto notices = take_broken_file_notices();
    QCOMPARE(notices.size(), std::size_t{1});
    QCOMPARE(notices.front().applies, NowApplies::FreshFile);
    QCOMPARE(read_file_bytes(rig.data.file(notices.front().moved_to)),
             QByteArray("{\"summary\": {}, \"trades\": ["));
}

void TradingExecutionTest::unreadable_statistics_in_the_worker() {
    // Reports reach the finished-options worker through the socket. A report
    // that cannot be used, and a statistics file that cannot be read, are
    // logged and the worker goes on with the next report; the result of a
    // readable report still moves the series.
    RigOptions o;
    o.mode = 2;
    TradingRig rig(o);
    write_rows(rig_rows(kThreeRows));
    rig.connect();
    rig.signal("EURUSD", "up");
    const QString first = rig.newest("EURUSD")->option_id;
    const QString stats = rig.data.file(STATISTIC_FILE_NAME);
    QVERIFY(flush_statistic_changes(30s));
    const QByteArray good = read_file_bytes(stats);

    const auto send = [&](const Json& report) {
        rig.sim->send_to_all(QString::fromStdString(report.dump()));
    };
    // A report the worker cannot use: logged, nothing moves.
    send(patched(finish_report(first, "EURUSD", "loss", -10, 10), R"({"time_close": "soon"})"));
    QVERIFY(QTest::qWaitFor([&] { return rig.log_text().contains("does not read as day"); }, 5000));
    QCOMPARE(rig.sim->count_received("option_send"), 1);

    // The statistics file cannot be read (a folder in its place); the loss
    // still opens row 2.
    QVERIFY(QFile::remove(stats));
    QVERIFY(QDir().mkdir(stats));
    send(finish_report(first, "EURUSD", "loss", -10, 10));
    QVERIFY(rig.host.wait_for_line("открыт, но не записан в статистику.", 5000ms));
    QCOMPARE(rig.opened(), (QStringList{"EURUSD:10", "EURUSD:20"}));
    QCOMPARE(rig.host.count_containing(
                 QStringLiteral("Результат опциона %1 не записан в статистику.").arg(first)),
             1);
    // The option id comes from the platform: the event log shows it as text.
    send(finish_report("<i>7</i>", "GBPUSD", "win", 8.1, 10));
    QVERIFY(rig.host.wait_for_line(
        "Результат опциона &lt;i&gt;7&lt;/i&gt; не записан в статистику.", 5000ms));

    // Repaired; the next report completes and ends the series.
    QVERIFY(QDir().rmdir(stats));
    put_file(stats, good);
    const QString second = rig.newest("EURUSD")->option_id;
    send(finish_report(second, "EURUSD", "win", 16.2, 20));
    QVERIFY(rig.host.wait_for_line("Серия опционов(EURUSD:up)завершена.", 5000ms));
    QCOMPARE(rig.blocked(), QString());
    QCOMPARE(rig.counters(),
             QStringLiteral(R"({"type_1":{},"type_2":{"EURUSD":-1},"type_3":0,"type_4":{}})"));
    // The first option's record could not be completed while the file was
    // broken; the second was never recorded. Nothing else changed.
    QCOMPARE(rig.record(first)["status"], Json("pending"));
    QVERIFY(flush_statistic_changes(std::chrono::seconds(30)));
    QCOMPARE(load_statistic_data()["trades"].size(), std::size_t(1));
    QVERIFY(rig.log_text().count(QStringLiteral("Exception occurred")) >= 1);
    QVERIFY(rig.log_text().count(QStringLiteral("not written to the statistics file")) >= 2);
}

// The main function creates a core application without a GUI, which supplies the event loop for
// the sockets and waits. The moc include below is needed because a class with Q_OBJECT is defined
// in this source file itself.
QTEST_GUILESS_MAIN(TradingExecutionTest)
#include "tst_trading_execution.moc"
