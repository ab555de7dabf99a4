// What the engine notes in a signal's journal record while it handles the
// signal: the outcome, the test that refused or passed it by with the words
// the user saw (without markup), the option, row and mode of a trade, and the
// timings in order. The engine talks to the platform stand-in over TLS.

#include "intake/signal_trace.h"
#include "trading_rig.h"

#include <QtTest>

using namespace kavro;
using namespace kavro::test;

namespace {

// Hands one signal to the engine inside a trace, as the window does.
SignalRecord traced_signal(TradingRig& rig, const QString& pair) {
    SignalRecord record;
    // The engine's notes go into the record for as long as this object lives. It is declared after
    // the record, so it is destroyed first.
    SignalTraceScope trace(record, std::chrono::steady_clock::now());
    rig.signal(pair, QStringLiteral("up"));
    return record;
}

} // namespace

class TestSignalTrace : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { qputenv("SSL_CERT_FILE", sim::PlatformSim::ca_file().toLocal8Bit()); }

    void engine_notes_data() {
        QTest::addColumn<int>("mode");
        QTest::addColumn<double>("balance");
        QTest::addColumn<QString>("investment");
        QTest::addColumn<QString>("take_profit");
        QTest::addColumn<QString>("stop_loss");
        QTest::addColumn<QString>("pair");
        QTest::addColumn<bool>("twice"); // the record of a second, same signal
        QTest::addColumn<QString>("outcome");
        QTest::addColumn<QString>("test");
        QTest::addColumn<QString>("reason"); // a part of it

        // A take-profit far above the balance and a stop-loss of 0 keep both limits out of the
        // way, here and in the other rows that are not about them.
        QTest::newRow("traded, mode 0") << 0 << 1000.0 << "10"
                                        << "100000"
                                        << "0"
                                        << "EURUSD" << false << "traded" << ""
                                        << "";
        // The first signal opens an option and the second one meets it. This is noted as
        // "skipped", whereas the rows below are "refused".
        QTest::newRow("pair blocked by its open series, mode 2")
            << 2 << 1000.0 << "10"
            << "100000"
            << "0"
            << "EURUSD" << true << "skipped" << "blocked_pair"
            << "есть открытый опцион";
        // The balance equals the limit of 1000 exactly, so reaching the take-profit is already
        // enough to refuse.
        QTest::newRow("take-profit") << 0 << 1000.0 << "10"
                                     << "1000"
                                     << "0"
                                     << "EURUSD" << false << "refused" << "take_profit"
                                     << "Баланс превысил Тейк профит.";
        QTest::newRow("stop-loss") << 0 << 50.0 << "10"
                                   << "100000"
                                   << "100"
                                   << "EURUSD" << false << "refused" << "stop_loss"
                                   << "Баланс меньше Стоп лосс.";
        // The balance of 10000 covers the stake, so the refusal comes from the stake limit and not
        // from a lack of money.
        QTest::newRow("stake above the limit") << 0 << 10000.0 << "2000.01"
                                               << "100000"
                                               << "0"
                                               << "EURUSD" << false << "refused"
                                               << "stake_limits"
                                               << "больше максимальной ставки";
        // The reason has to name the pair, which is all that this row looks for in it.
        QTest::newRow("pair not on the platform") << 0 << 1000.0 << "10"
                                                  << "100000"
                                                  << "0"
                                                  << "ABCDEF" << false << "refused"
                                                  << "unknown_pair"
                                                  << "ABCDEF";
    }

    void engine_notes() {
        QFETCH(int, mode);
        QFETCH(double, balance);
        QFETCH(QString, investment);
        QFETCH(QString, take_profit);
        QFETCH(QString, stop_loss);
        QFETCH(QString, pair);
        QFETCH(bool, twice);
        QFETCH(QString, outcome);
        QFETCH(QString, test);
        QFETCH(QString, reason);

        RigOptions o;
        o.mode = mode;
        o.sim.m_demo = balance;
        TradingRig rig(o);
        RigRow row;
        row.investment = investment;
        row.take_profit = take_profit;
        row.stop_loss = stop_loss;
        // The row is stored under the same mode number that the rig was given, and it is in place
        // before the engine connects.
        write_rows({row}, QString::number(mode));
        rig.connect();

        SignalRecord r = traced_signal(rig, pair);
        // Replaces the first record, so the checks below see what was noted for the second signal.
        if (twice)
            r = traced_signal(rig, pair);

        QCOMPARE(outcome_key(r.outcome), outcome);
        QCOMPARE(r.test, test);
        // A traded row expects an empty text, which any reason contains, so this line tests only
        // the other outcomes.
        QVERIFY2(r.reason.contains(reason), qPrintable(r.reason));
        // A "<" would mean that the markup of the user's message had leaked into the journal.
        QVERIFY2(!r.reason.contains(QLatin1Char('<')), qPrintable(r.reason));
        // Expected for each outcome: the engine has taken up the signal even when it then refuses
        // it.
        QVERIFY(r.engine_start_us.has_value());
        if (outcome == QLatin1String("traded")) {
            const auto opened = rig.newest(pair);
            QVERIFY(opened.has_value());
            // A missing id turns into -1 and fails the comparison instead of reading an empty
            // optional.
            QCOMPARE(r.option_id.value_or(-1), opened->option_id.toLongLong());
            QCOMPARE(r.row, 1);
            QCOMPARE(r.mode, mode);
            // Checked before the values are read below. A failed QVERIFY returns from the slot, so
            // an empty optional is not dereferenced.
            QVERIFY(r.frame_written_us.has_value() && r.answer_us.has_value());
            QVERIFY(*r.engine_start_us <= *r.frame_written_us);
            QVERIFY(*r.frame_written_us <= *r.answer_us);
        } else {
            // A refusal has to come before anything is sent, so no write time may be noted.
            QVERIFY(!r.frame_written_us.has_value());
        }
    }

    // Outside a trace the notes go nowhere (a mode-2 continuation).
    void no_trace_no_record() {
        TradingRig rig;
        write_rows({RigRow{}}, QStringLiteral("0"));
        rig.connect();
        // Confirms that no trace is left open from the tests before, since otherwise the signal
        // below would not test the untraced path.
        QVERIFY(!signal_trace::active());
        rig.signal(QStringLiteral("EURUSD"), QStringLiteral("up"));
        // The trade still has to go through; the 10 is the stake of a default row.
        QCOMPARE(rig.opened(), QStringList{"EURUSD:10"});
    }
};

QTEST_MAIN(TestSignalTrace)
#include "tst_signal_trace.moc"
