// Signal admission and series progression in every money-management mode,
// against the platform stand-in over TLS: signals become options at the
// stand-in, scripted results move the series, and the test checks what was
// opened, the blocks, the counters, the event log, the log file and the
// statistics file.

#include "trading_rig.h"

#include <QtTest>

using namespace kavro;
using namespace kavro::test;

namespace {

// Event-log lines written compactly in the table below:
//   "OPEN pair dir investment mode row": the opening line and the success line
//   "END pair dir":  the end of a series
//   "BUSY pair":     refused in modes 2 and 4
//   "BUSY3 pair":    refused in mode 3
// Anything else is taken as it is.
QStringList expand_lines(const QStringList& compact) {
    // Words are split on single spaces, so f[1] is the pair, f[2] the direction, and for OPEN f[3]
    // to f[5] are the investment, mode and row. A line whose first word is no keyword passes
    // through whole.
    QStringList out;
    for (const QString& c : compact) {
        const QStringList f = c.split(QLatin1Char(' '));
        if (f[0] == QLatin1String("OPEN")) {
            out << QStringLiteral("Открытие опциона... (%1:%2)").arg(f[1], f[2]);
            // One OPEN gives two lines in this order, so an opening that was announced but did not
            // succeed fails the comparison. The expiration is fixed text: a table with another
            // expiration than 00:01:00 needs a change here.
            out << QStringLiteral("Опцион открыт. Актив: %1, Направление: %2, Инвестиция: %3, "
                                  "Экспирация: 00:01:00, Режим №%4, Строка %5.")
                       .arg(f[1], f[2], f[3], f[4], f[5]);
        } else if (f[0] == QLatin1String("END")) {
            // The event log writes this line without spaces around the brackets, while the log
            // file has its own wording with spaces and a reason. That one is checked through
            // log_has.
            out << QStringLiteral("Серия опционов(%1:%2)завершена.").arg(f[1], f[2]);
        } else if (f[0] == QLatin1String("BUSY")) {
            // Both %1 places take the same pair. The log file's version of the refusal also lists
            // the blocked pairs in braces, which the event log leaves out.
            out << QStringLiteral("%1 сделка не открыта, есть открытый опцион %1").arg(f[1]);
        } else if (f[0] == QLatin1String("BUSY3")) {
            out << QStringLiteral("%1 сделка не открыта, есть открытый опцион.").arg(f[1]);
        } else {
            out << c;
        }
    }
    return out;
}

// Builds the exact JSON text that the rig's counters must equal, so key order and spacing matter.
// The arguments of type_1, type_2 and type_4 are the inside of an object: counters("",
// "\"EURUSD\":1", 0, "") gives {"type_1":{},"type_2":{"EURUSD":1},"type_3":0,"type_4":{}}.
QString counters(const QString& type_1, const QString& type_2, int type_3, const QString& type_4) {
    return QStringLiteral("{\"type_1\":{%1},\"type_2\":{%2},\"type_3\":%3,\"type_4\":{%4}}")
        .arg(type_1, type_2)
        .arg(type_3)
        .arg(type_4);
}

// A row reads investment/expiration/row after a win/row after a loss. Rows count from 1 and 0 ends
// the series, so here losses stake 10, 20 and 30 and then stop, and a win stops at once.
const QString kThreeRows = QStringLiteral("10/00:01:00/0/2; 20/00:01:00/0/3; 30/00:01:00/0/0");
const QString kTwoRows = QStringLiteral("10/00:01:00/0/2; 20/00:01:00/0/0");

} // namespace

class TradingSeriesTest : public QObject {
    Q_OBJECT

private slots:
    // Qt Test runs this once before the first test function, so the test CA is in the environment
    // before a rig makes its TLS connection.
    void initTestCase() { qputenv("SSL_CERT_FILE", sim::PlatformSim::ca_file().toLocal8Bit()); }

    void modes_data();
    void modes();
    void unblock_timer_lifts_the_block();
    void older_timer_lifts_whatever_block_the_pair_has();
    void table_saved_between_two_signals_is_used_at_once();
};

// Each row is a script with the state expected after its last step. The counters hold rows counted
// from 0, while the row in an OPEN line counts from 1: a counter of 1 stands for row 2. In mode 2
// a series that has ended leaves -1.
void TradingSeriesTest::modes_data() {
    QTest::addColumn<int>("mode");
    QTest::addColumn<QString>("table");
    // "S pair dir" signal, "F pair result" result of the pair's newest option,
    // "C" clean_counters, "T n" table cut to n rows, "P 1"/"P 0" pause;
    // a leading "!" expects the step to fail with an error.
    QTest::addColumn<QStringList>("steps");
    // Pair and investment of each option in the order of opening. The investment shows which table
    // row was used, as the rows of a table here have different investments.
    QTest::addColumn<QStringList>("opened");
    QTest::addColumn<QString>("blocked");
    QTest::addColumn<QString>("counters");
    // The lines must match the event log in full and in order, apart from the result lines. The
    // parts in log_has need only occur somewhere in the log file.
    QTest::addColumn<QStringList>("lines");
    QTest::addColumn<QStringList>("log_has");
    // Records with and without a result. In each row below the two add up to the number of opened
    // options.
    QTest::addColumn<int>("completed");
    QTest::addColumn<int>("pending");

    // The second signal opens although the first option is still running, and the loss does not
    // move the third one to row 2.
    QTest::newRow("mode 0 always row 1, no block")
        << 0 << kThreeRows
        << QStringList{"S EURUSD up", "S EURUSD up", "F EURUSD loss", "S EURUSD up"}
        << QStringList{"EURUSD:10", "EURUSD:10", "EURUSD:10"} << "" << counters("", "", 0, "")
        << QStringList{"OPEN EURUSD up 10 0 1", "OPEN EURUSD up 10 0 1", "OPEN EURUSD up 10 0 1"}
        << QStringList{} << 1 << 2;

    // The row moves with each signal and not with results. Four EURUSD signals use rows 1, 2, 3
    // and 1 again and leave the counter at 1; two GBPUSD signals leave 2. The win at the end
    // changes neither.
    QTest::newRow("mode 1 cycles per pair")
        << 1 << kThreeRows
        << QStringList{"S EURUSD up", "S EURUSD up", "S GBPUSD dn", "S EURUSD up",
                       "S EURUSD up", "S GBPUSD dn", "F EURUSD win"}
        << QStringList{"EURUSD:10", "EURUSD:20", "GBPUSD:10", "EURUSD:30", "EURUSD:10", "GBPUSD:20"}
        << "" << counters("\"EURUSD\":1,\"GBPUSD\":2", "", 0, "")
        << QStringList{"OPEN EURUSD up 10 1 1", "OPEN EURUSD up 20 1 2", "OPEN GBPUSD dn 10 1 1",
                       "OPEN EURUSD up 30 1 3", "OPEN EURUSD up 10 1 1", "OPEN GBPUSD dn 20 1 2"}
        << QStringList{} << 1 << 5;

    // The block is per pair: EURUSD's second signal is refused while GBPUSD opens. Each loss opens
    // the next row by itself, without a signal, and the third meets the 0 of row 3. GBPUSD got no
    // result, so it stays blocked at counter 0 with the one pending record.
    QTest::newRow("mode 2 losses walk rows 2 and 3, then end")
        << 2 << kThreeRows << QStringList{"S EURUSD up",   "S EURUSD up",   "S GBPUSD up",
                                          "F EURUSD loss", "F EURUSD loss", "F EURUSD loss"}
        << QStringList{"EURUSD:10", "GBPUSD:10", "EURUSD:20", "EURUSD:30"} << "GBPUSD"
        << counters("", "\"EURUSD\":-1,\"GBPUSD\":0", 0, "")
        << QStringList{"OPEN EURUSD up 10 2 1", "BUSY EURUSD",           "OPEN GBPUSD up 10 2 1",
                       "OPEN EURUSD up 20 2 2", "OPEN EURUSD up 30 2 3", "END EURUSD up"}
        << QStringList{"Серия опционов (EURUSD:up) завершена (Пользователь указал конец)"} << 3
        << 1;

    QTest::newRow("mode 2 win ends the series")
        << 2 << kThreeRows << QStringList{"S EURUSD up", "F EURUSD loss", "F EURUSD win"}
        << QStringList{"EURUSD:10", "EURUSD:20"} << "" << counters("", "\"EURUSD\":-1", 0, "")
        << QStringList{"OPEN EURUSD up 10 2 1", "OPEN EURUSD up 20 2 2", "END EURUSD up"}
        << QStringList{} << 2 << 0;

    // A draw takes neither the win nor the loss column: the current row is opened again at once,
    // and the counter stays 0 with the pair still blocked.
    QTest::newRow("mode 2 draw reopens row 1")
        << 2 << kThreeRows << QStringList{"S EURUSD up", "F EURUSD draw"}
        << QStringList{"EURUSD:10", "EURUSD:10"} << "EURUSD" << counters("", "\"EURUSD\":0", 0, "")
        << QStringList{"OPEN EURUSD up 10 2 1", "OPEN EURUSD up 10 2 1"} << QStringList{} << 1 << 1;

    // A result text with -1 in it counts as a loss for the series, so row 2 follows as it would
    // after a plain loss.
    QTest::newRow("mode 2 refund loss takes on_loss")
        << 2 << kThreeRows << QStringList{"S EURUSD up", "F EURUSD -1pips"}
        << QStringList{"EURUSD:10", "EURUSD:20"} << "EURUSD" << counters("", "\"EURUSD\":1", 0, "")
        << QStringList{"OPEN EURUSD up 10 2 1", "OPEN EURUSD up 20 2 2"} << QStringList{} << 1 << 1;

    // The loss moves the counter to 1 before the opening of row 2 is refused. No option is running
    // then, so the block must be gone, yet the counter keeps the new row and no END line is
    // written.
    QTest::newRow("mode 2 continuation refused by the pause")
        << 2 << kThreeRows << QStringList{"S EURUSD up", "P 1", "F EURUSD loss"}
        << QStringList{"EURUSD:10"} << "" << counters("", "\"EURUSD\":1", 0, "")
        << QStringList{"OPEN EURUSD up 10 2 1"} << QStringList{"Торговля запрещена - пауза!"} << 1
        << 0;

    // In this mode a result only moves the shared position, and the next signal of whichever pair
    // opens there. EURUSD's loss therefore makes GBPUSD start with 20 on row 2; GBPUSD's loss
    // meets the 0, resets the position, and EURUSD opens row 1 again.
    QTest::newRow("mode 3 one position for all pairs")
        << 3 << kTwoRows << QStringList{"S EURUSD up", "S GBPUSD up",   "F EURUSD loss",
                                        "S GBPUSD up", "F GBPUSD loss", "S EURUSD up"}
        << QStringList{"EURUSD:10", "GBPUSD:20", "EURUSD:10"} << "EURUSD" << counters("", "", 0, "")
        << QStringList{"OPEN EURUSD up 10 3 1", "BUSY3 GBPUSD", "OPEN GBPUSD up 20 3 2",
                       "END GBPUSD up", "OPEN EURUSD up 10 3 1"}
        << QStringList{"GBPUSD сделка не открыта, есть открытый опцион. {EURUSD}"} << 2 << 1;

    // Here a win leads on: row 1 names row 2 for it, and the second win meets the 0 of row 2.
    QTest::newRow("mode 3 win on the last row ends at the user's mark")
        << 3 << QStringLiteral("10/00:01:00/2/2; 20/00:01:00/0/1")
        << QStringList{"S EURUSD up", "F EURUSD win", "S EURUSD up", "F EURUSD win"}
        << QStringList{"EURUSD:10", "EURUSD:20"} << "" << counters("", "", 0, "")
        << QStringList{"OPEN EURUSD up 10 3 1", "OPEN EURUSD up 20 3 2", "END EURUSD up"}
        << QStringList{"Серия опционов (EURUSD:up) завершена (Пользователь указал конец)"} << 2
        << 0;

    // EURUSD's loss is kept as counter 1 while GBPUSD plays and ends a series on row 1, so
    // EURUSD's next signal opens row 2 with 20. The counter still reads 1 while that option runs,
    // and the sixth signal is refused.
    QTest::newRow("mode 4 positions per pair")
        << 4 << kTwoRows << QStringList{"S EURUSD up",  "F EURUSD loss", "S GBPUSD dn",
                                        "F GBPUSD win", "S EURUSD up",   "S EURUSD up"}
        << QStringList{"EURUSD:10", "GBPUSD:10", "EURUSD:20"} << "EURUSD"
        << counters("", "", 0, "\"EURUSD\":1,\"GBPUSD\":0")
        << QStringList{"OPEN EURUSD up 10 4 1", "OPEN GBPUSD dn 10 4 1", "END GBPUSD dn",
                       "OPEN EURUSD up 20 4 2", "BUSY EURUSD"}
        << QStringList{"EURUSD сделка не открыта, есть открытый опцион EURUSD {EURUSD}"} << 2 << 1;

    // A loss names row 5 of a two-row table. The series ends as it does at a 0, but the log file
    // gives the end of the table as the reason.
    QTest::newRow("mode 3 row beyond the table ends the series")
        << 3 << QStringLiteral("10/00:01:00/0/5; 20/00:01:00/0/0")
        << QStringList{"S EURUSD up", "F EURUSD loss"} << QStringList{"EURUSD:10"} << ""
        << counters("", "", 0, "") << QStringList{"OPEN EURUSD up 10 3 1", "END EURUSD up"}
        << QStringList{"Серия опционов (EURUSD:up) завершена. (Конец таблицы)"} << 1 << 0;

    QTest::newRow("mode 4 row beyond the table ends the series")
        << 4 << QStringLiteral("10/00:01:00/0/5; 20/00:01:00/0/0")
        << QStringList{"S EURUSD up", "F EURUSD loss"} << QStringList{"EURUSD:10"} << ""
        << counters("", "", 0, "\"EURUSD\":0")
        << QStringList{"OPEN EURUSD up 10 4 1", "END EURUSD up"}
        << QStringList{"Серия опционов (EURUSD:up) завершена. (Конец таблицы)"} << 1 << 0;

    // The loss leaves EURUSD at row 2, then the table is cut to one row. The signal has to fail
    // with an error instead of falling back to row 1, and it must leave no block and not move the
    // counter.
    QTest::newRow("mode 4 position beyond a shrunk table fails the signal")
        << 4 << kTwoRows << QStringList{"S EURUSD up", "F EURUSD loss", "T 1", "!S EURUSD up"}
        << QStringList{"EURUSD:10"} << "" << counters("", "", 0, "\"EURUSD\":1")
        << QStringList{"OPEN EURUSD up 10 4 1"} << QStringList{"is beyond the table of 1 rows"} << 1
        << 0;

    // The win has already set the counter to -1. A further result for the same option raises an
    // error, starts no new option and leaves the single completed record as the only one.
    QTest::newRow("mode 2 result after the series ended changes nothing")
        << 2 << kThreeRows << QStringList{"S EURUSD up", "F EURUSD win", "!F EURUSD loss"}
        << QStringList{"EURUSD:10"} << "" << counters("", "\"EURUSD\":-1", 0, "")
        << QStringList{"OPEN EURUSD up 10 2 1", "END EURUSD up"}
        << QStringList{"the result moves nothing"} << 1 << 0;

    // Clearing the counters also drops the block and the engine's knowledge of the running option.
    // Its result then moves no series, but the record is still completed.
    QTest::newRow("clean_counters makes earlier reports unknown")
        << 2 << kThreeRows << QStringList{"S EURUSD up", "C", "F EURUSD loss"}
        << QStringList{"EURUSD:10"} << "" << counters("", "", 0, "")
        << QStringList{"OPEN EURUSD up 10 2 1"} << QStringList{"Завершен неизвестный опцион."} << 1
        << 0;

    // A mode outside 0 to 4 behaves like mode 0 on signals: row 1, no block, no counter. Its
    // results are logged as those of an unknown option, though the record is completed.
    QTest::newRow("unsaved mode digit opens row 1 and knows no series")
        << 7 << kThreeRows << QStringList{"S EURUSD up", "S EURUSD up", "F EURUSD loss"}
        << QStringList{"EURUSD:10", "EURUSD:10"} << "" << counters("", "", 0, "")
        << QStringList{"OPEN EURUSD up 10 7 1", "OPEN EURUSD up 10 7 1"}
        << QStringList{"Завершен неизвестный опцион."} << 1 << 1;
}

void TradingSeriesTest::modes() {
    QFETCH(int, mode);
    QFETCH(QString, table);
    QFETCH(QStringList, steps);

    RigOptions o;
    o.mode = mode;
    // The table is written before connecting, so it is in place when the first signal arrives.
    TradingRig rig(o);
    write_rows(rig_rows(table));
    rig.connect();

    for (const QString& step : steps) {
        const bool expect_error = step.startsWith(QLatin1Char('!'));
        const QStringList f = step.mid(expect_error ? 1 : 0).split(QLatin1Char(' '));
        bool failed = false;
        try {
            if (f[0] == QLatin1String("S"))
                rig.signal(f[1], f[2]);
            else if (f[0] == QLatin1String("F"))
                rig.finish(f[1], f[2]);
            else if (f[0] == QLatin1String("C"))
                rig.engine->clean_counters();
            else if (f[0] == QLatin1String("T")) {
                // The cut starts from the row's full table and not from what an earlier T left, so
                // "T 1" keeps the first row whatever came before.
                auto rows = rig_rows(table);
                rows.resize(static_cast<std::size_t>(f[1].toInt()));
                write_rows(rows);
            } else if (f[0] == QLatin1String("P"))
                rig.host.set_paused(f[1] == QLatin1String("1"));
            else
                QFAIL(qPrintable("unknown step " + step));
        } catch (const std::exception& e) {
            // The error is logged as well as noted, so that log_has can look for its text. Later
            // steps still run, which lets a script check the state after a failure.
            failed = true;
            klog::error(std::string("step failed: ") + e.what());
        }
        // This works both ways: a step marked with "!" that succeeds fails the test too.
        QVERIFY2(failed == expect_error, qPrintable(step));
    }

    // QTEST compares with the column of that name in the current data row, so these columns need
    // no QFETCH.
    QTEST(rig.opened(), "opened");
    QTEST(rig.blocked(), "blocked");
    QTEST(rig.counters(), "counters");
    QFETCH(QStringList, lines);
    // Every finished option has its result line besides the lines of the
    // series; they are counted here and compared apart.
    QStringList series_lines;
    int results = 0;
    for (const QString& line : rig.host.lines()) {
        if (line.contains(QStringLiteral("завершён. Результат")))
            ++results;
        else
            series_lines << line;
    }
    QCOMPARE(series_lines, expand_lines(lines));
    // Steps marked "!F" count as well: a result that moves no series, and even raises an error,
    // must still write its result line.
    int finishes = 0;
    for (const QString& step : steps)
        finishes += step.startsWith(QLatin1String("F")) || step.startsWith(QLatin1String("!F"));
    QCOMPARE(results, finishes);
    QFETCH(QStringList, log_has);
    const QString log = rig.log_text();
    for (const QString& part : log_has)
        QVERIFY2(log.contains(part), qPrintable(part));
    const auto [completed, pending] = rig.record_counts();
    QTEST(completed, "completed");
    QTEST(pending, "pending");
}

void TradingSeriesTest::unblock_timer_lifts_the_block() {
    // No result arrives: 2 s after the expiration the block lifts by itself,
    // and the next signal of the pair starts a new series.
    RigOptions o;
    o.mode = 2;
    TradingRig rig(o);
    write_rows(rig_rows(kThreeRows));
    rig.connect();
    rig.signal("EURUSD", "up");
    QCOMPARE(rig.blocked(), QStringLiteral("EURUSD"));
    // The line names the 60 s of the expiration; the 2 s of grace come on top, which is why the
    // clock moves on by 62 s below.
    QVERIFY(rig.log_text().contains(
        QStringLiteral("Костыль: EURUSD будет автоматически разблокирован через 60 сек.")));

    // The clock is moved first and the timer thread woken after it, so that the thread finds the
    // timer due. It runs on its own, hence the waits of up to 3 s of real time.
    rig.clock->advance_ms(62'000);
    rig.timers->wake();
    QTRY_COMPARE_WITH_TIMEOUT(rig.blocked(), QString(), 3000);
    // The timer thread lifts the block before it writes the line.
    QTRY_VERIFY_WITH_TIMEOUT(rig.log_text().contains(QStringLiteral(
                                 "[Костыль] Пара EURUSD автоматически разблокирована по экспирации.")),
                             3000);
    rig.signal("EURUSD", "up");
    // Two investments of 10 show that the series began again at row 1; going on from the lifted
    // one would have given 20.
    QCOMPARE(rig.opened(), (QStringList{"EURUSD:10", "EURUSD:10"}));
}

void TradingSeriesTest::older_timer_lifts_whatever_block_the_pair_has() {
    // The loss arrives at the first option's expiration and opens row 2 at
    // once. The first option's timer is never cancelled: 2 s later it lifts
    // the block the pair has then, the continuation's, and logs it once.
    RigOptions o;
    o.mode = 2;
    TradingRig rig(o);
    write_rows(rig_rows(kThreeRows));
    rig.connect();
    rig.signal("EURUSD", "up");
    // Exactly at the expiration the first timer still has 2 s to go, so it is pending when the
    // loss opens row 2. That option's own timer falls due at 122 s.
    rig.clock->advance_ms(60'000);
    rig.finish("EURUSD", "loss");
    QCOMPARE(rig.opened(), (QStringList{"EURUSD:10", "EURUSD:20"}));
    QCOMPARE(rig.blocked(), QStringLiteral("EURUSD"));

    // The clock now stands at 62 s, when the first timer is due and the second has another 60 s to
    // run.
    rig.clock->advance_ms(2'000);
    rig.timers->wake();
    QTRY_COMPARE_WITH_TIMEOUT(rig.blocked(), QString(), 3000);
    QTRY_COMPARE_WITH_TIMEOUT(rig.log_text().count(QStringLiteral("[Костыль] Пара EURUSD")), 1, 3000);

    // The continuation's own timer later finds nothing to lift.
    rig.clock->advance_ms(60'000);
    rig.timers->wake();
    // Waiting for the timers to run out comes first: the count below is 1 already, and checking it
    // before the second timer has run would prove nothing.
    QTRY_COMPARE_WITH_TIMEOUT(rig.timers->pending(), std::size_t(0), 3000);
    QCOMPARE(rig.log_text().count(QStringLiteral("[Костыль] Пара EURUSD")), 1);
}

void TradingSeriesTest::table_saved_between_two_signals_is_used_at_once() {
    // The engine keeps the table it read while the file stays the same; a
    // save of the same size within the file system's time step must still
    // reach the next signal.
    RigOptions o;
    o.mode = 0;
    TradingRig rig(o);
    // The three tables differ in one digit of the investment, so the saved files have equal size
    // and a check of the size alone would miss the change.
    write_rows(rig_rows(QStringLiteral("10/00:01:00/0/0")), QStringLiteral("0"));
    rig.connect();
    rig.signal("EURUSD", "up");
    write_rows(rig_rows(QStringLiteral("20/00:01:00/0/0")), QStringLiteral("0"));
    rig.signal("EURUSD", "up");
    write_rows(rig_rows(QStringLiteral("30/00:01:00/0/0")), QStringLiteral("0"));
    rig.signal("EURUSD", "up");
    // No save comes before this signal, so it has to find the last table again and open a second
    // option of 30. Mode 0 sets no block, which lets four signals in a row open without results.
    rig.signal("EURUSD", "up");
    QCOMPARE(rig.opened(), (QStringList{"EURUSD:10", "EURUSD:20", "EURUSD:30", "EURUSD:30"}));
}

// Runs the tests under a QCoreApplication, so no display is needed. The class is declared in this
// source file, so its generated moc code has to be included at the end.
QTEST_GUILESS_MAIN(TradingSeriesTest)
#include "tst_trading_series.moc"
