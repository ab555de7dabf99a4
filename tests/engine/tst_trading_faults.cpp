// Trading when something goes wrong or comes in odd shapes, against the
// platform stand-in over TLS: an option whose answer never came (money at
// risk), one result line per finished option in every mode, outside text kept
// out of the event log's markup, option ids with a fraction part, and pairs
// or directions that cannot travel in the opening frame.

#include "trading_rig.h"

#include <QtTest>

using namespace kavro;
using namespace kavro::test;
using namespace std::chrono_literals;

namespace {

// Part of the Russian warning shown to the user, matched as a substring. Rewording that message in
// the engine makes the lookup below find nothing.
const QString kAtRisk = QStringLiteral("мог открыться на платформе");

// Narrows Qt's size type to int, so the count can be compared with a plain int literal.
int count_in(const QString& text, const QString& part) {
    return static_cast<int>(text.count(part));
}

} // namespace

class TradingFaultsTest : public QObject {
    Q_OBJECT

private slots:
    // Runs once before the first test. OpenSSL takes its trusted certificates from this variable,
    // so it has to be set before a rig makes its first TLS connection.
    void initTestCase() { qputenv("SSL_CERT_FILE", sim::PlatformSim::ca_file().toLocal8Bit()); }

    void answer_lost_on_the_way_is_money_at_risk_data() {
        QTest::addColumn<int>("mode");
        QTest::addColumn<QString>("fault");
        QTest::addColumn<bool>("blocked");
        QTest::addColumn<int>("opened"); // what the stand-in really did
        QTest::newRow("mode 0, dropped before the answer") << 0 << "drop" << false << 1;
        QTest::newRow("mode 2, dropped before the answer") << 2 << "drop" << true << 1;
        // The program cannot tell this from an opened option.
        QTest::newRow("mode 4, no answer in time") << 4 << "silent" << true << 0;
    }
    void answer_lost_on_the_way_is_money_at_risk() {
        QFETCH(int, mode);
        QFETCH(QString, fault);
        QFETCH(bool, blocked);
        QFETCH(int, opened);
        RigOptions o;
        o.mode = mode;
        o.request_timeout = fault == "silent" ? 1000ms : 20000ms;
        TradingRig rig(o);
        write_rows(rig_rows("15/00:05:00/0/2; 30/00:05:00/0/0"), QString::number(mode));
        rig.connect();
        if (fault == "drop")
            rig.sim->set_drop_before_answer(QStringLiteral("option_send"));
        else
            rig.sim->set_silent(QStringLiteral("option_send"));

        rig.signal(QStringLiteral("EURUSD"), QStringLiteral("up"));

        // The user is told, in red, that it may be open, with what it is.
        QCOMPARE(int(rig.sim->opened().size()), opened);
        const QStringList lines = rig.host.lines_containing(kAtRisk);
        QCOMPARE(lines.size(), 1);
        QVERIFY2(lines[0].startsWith(QStringLiteral("<span style='color:red'>")),
                 qPrintable(lines[0]));
        for (const QString& part :
             {QStringLiteral("EURUSD:up"), QStringLiteral("$15.0"), QStringLiteral("00:05:00")})
            QVERIFY2(lines[0].contains(part), qPrintable(lines[0]));
        // Why, in the user's language; the technical cause in the log file.
        QVERIFY2(lines[0].contains(fault == "drop"
                                       ? QStringLiteral("(соединение с платформой прервалось)")
                                       : QStringLiteral("(платформа не ответила вовремя)")),
                 qPrintable(lines[0]));
        QVERIFY(rig.log_text().contains(QStringLiteral(" ERROR Option EURUSD:up, stake $15.0")));
        QCOMPARE(rig.blocked(), blocked ? QStringLiteral("EURUSD") : QString());
        QCOMPARE(rig.record_counts(), std::make_pair(0, 0)); // nothing recorded as opened
        QCOMPARE(rig.host.count_containing(QStringLiteral("Опцион открыт.")), 0);

        // Never sent again: not by a retry, not by the next signal on the pair
        // in a series mode.
        rig.sim->set_drop_before_answer(QStringLiteral("option_send"), false);
        rig.sim->set_silent(QStringLiteral("option_send"), false);
        QTRY_VERIFY_WITH_TIMEOUT(rig.engine->is_connected(), 10000);
        QCOMPARE(rig.sim->count_received(QStringLiteral("option_send")), 1);
        if (blocked) {
            rig.signal(QStringLiteral("EURUSD"), QStringLiteral("up"));
            QCOMPARE(rig.sim->count_received(QStringLiteral("option_send")), 1);
            QCOMPARE(rig.host.count_containing(QStringLiteral("есть открытый опцион")), 1);
        }
    }

    // Only the options that were awaiting their result when the connection
    // went can have missed a finish report; one opened on the new connection
    // (a signal reconnects before the background pause ends) is not counted.
    void options_without_result_are_those_open_at_the_loss_data() {
        QTest::addColumn<bool>("open_before");
        QTest::addColumn<int>("told");
        QTest::newRow("none open at the loss") << false << 0;
        QTest::newRow("one open at the loss") << true << 1;
    }
    void options_without_result_are_those_open_at_the_loss() {
        QFETCH(bool, open_before);
        QFETCH(int, told);
        RigOptions o;
        o.error_pause = 1500ms; // the signal below reconnects first
        TradingRig rig(o);
        write_rows(rig_rows("10/00:05:00/0/0; 10/00:05:00/0/0"), "0");
        rig.connect();
        if (open_before) {
            rig.signal(QStringLiteral("GBPUSD"), QStringLiteral("up"));
            QVERIFY(rig.newest(QStringLiteral("GBPUSD")).has_value());
        }
        rig.sim->drop_all();
        QVERIFY(rig.host.wait_for_line(QStringLiteral("Связь с платформой потеряна"), 5000ms));
        rig.engine->reconnect_if_down();
        rig.signal(QStringLiteral("EURUSD"), QStringLiteral("up"));
        QVERIFY(rig.newest(QStringLiteral("EURUSD")).has_value());
        QVERIFY(
            rig.host.wait_for_line(QStringLiteral("Связь с платформой восстановлена."), 10000ms));
        QCOMPARE(rig.engine->options_awaiting_result(), std::size_t(open_before ? 2 : 1));
        // The count follows the line above on the keeper's thread, which the
        // close ends.
        rig.engine->close_connection();
        const QStringList lines =
            rig.host.lines_containing(QStringLiteral("Опционов без результата"));
        QCOMPARE(lines.size(), told);
        if (told > 0)
            QVERIFY2(lines[0].startsWith(QStringLiteral("Опционов без результата: %1.").arg(told)),
                     qPrintable(lines[0]));
    }

    void every_finished_option_gets_a_result_line_data() {
        QTest::addColumn<int>("mode");
        QTest::addColumn<QString>("result");
        QTest::addColumn<double>("result_sum"); // as the platform reports it, stake 10
        QTest::addColumn<QString>("line");
        QTest::newRow("mode 0 win") << 0 << "win" << 8.1
                                    << "Опцион EURUSD:up завершён. Результат: <span "
                                       "style='color:green'>8.1$</span>";
        QTest::newRow("mode 1 loss") << 1 << "loss" << -10.0
                                     << "Опцион EURUSD:up завершён. Результат: <span "
                                        "style='color:red'>-10.0$</span>";
        // A refund reports the sum paid back, not the profit: 3.0 returned from a stake of 10.0 is
        // shown as 3.0 - 10.0 = -7.0, in red. The win, loss and draw rows show the reported sum
        // unchanged.
        QTest::newRow("mode 2 refund") << 2 << "-1pips" << 3.0
                                       << "Опцион EURUSD:up завершён. Результат: <span "
                                          "style='color:red'>-7.0$</span>";
        QTest::newRow("mode 3 draw") << 3 << "draw" << 0.0
                                     << "Опцион EURUSD:up завершён. Результат: <span "
                                        "style='color:gray'>0.0$</span>";
        QTest::newRow("mode 4 win") << 4 << "win" << 8.1
                                    << "Опцион EURUSD:up завершён. Результат: <span "
                                       "style='color:green'>8.1$</span>";
    }
    void every_finished_option_gets_a_result_line() {
        QFETCH(int, mode);
        QFETCH(QString, result);
        QFETCH(double, result_sum);
        QFETCH(QString, line);
        RigOptions o;
        o.mode = mode;
        TradingRig rig(o);
        // Row 1 ends every series, so mode 2 opens nothing more.
        write_rows(rig_rows("10/00:01:00/0/0; 10/00:01:00/0/0"), QString::number(mode));
        rig.connect();
        rig.signal(QStringLiteral("EURUSD"), QStringLiteral("up"));
        // The report must carry the id of the option just opened, so it is read back here. The
        // check after it leaves the test before an empty value could be dereferenced.
        const auto opened = rig.newest(QStringLiteral("EURUSD"));
        QVERIFY(opened.has_value());
        rig.engine->option_finished(
            finish_report(opened->option_id, QStringLiteral("EURUSD"), result, result_sum, 10.0));
        // Comparing whole lists checks the exact text and also that there is one such line, not
        // two.
        QCOMPARE(rig.host.lines_containing(QStringLiteral("завершён. Результат")),
                 QStringList{line});
    }

    void outside_text_is_escaped_in_the_event_log() {
        RigOptions o;
        o.mode = 2;
        TradingRig rig(o);
        write_rows(rig_rows("10/00:01:00/0/0; 10/00:01:00/0/0"));
        rig.connect();
        // A direction with markup: traded, and shown as text everywhere.
        rig.signal(QStringLiteral("EURUSD"), QStringLiteral("<b>up</b>"));
        QCOMPARE(int(rig.sim->opened().size()), 1);
        // Escaping belongs to display only; the platform must get the direction unchanged.
        QCOMPARE(rig.sim->opened()[0].direction, QStringLiteral("<b>up</b>")); // sent as received
        rig.finish(QStringLiteral("EURUSD"), QStringLiteral("win"));
        // A refusal reason with a link in it.
        rig.sim->set_reply(QStringLiteral("option_send"),
                           {R"({"option_send": "Error", "Error": "<a href='http://x.example'>)"
                            R"(click</a>", "option_id": null, "u_vip": false})"});
        // Uses another pair, so the refusal is separate from the EURUSD series that was just
        // finished.
        rig.signal(QStringLiteral("GBPUSD"), QStringLiteral("down"));

        const QStringList lines = rig.host.lines();
        QVERIFY(!lines.isEmpty());
        int escaped = 0;
        for (const QString& l : lines) {
            QVERIFY2(!l.contains(QStringLiteral("<b>")) && !l.contains(QStringLiteral("<a ")),
                     qPrintable(l));
            // Counts lines, not occurrences: a line with the direction twice still adds one.
            escaped += l.contains(QStringLiteral("&lt;b&gt;up&lt;/b&gt;")) ? 1 : 0;
        }
        // The opening, the option line, the result and the series' end.
        QVERIFY2(escaped >= 4, qPrintable(lines.join('\n')));
        // The match stops before the quote, so it doesn't depend on how quotes are escaped.
        QCOMPARE(rig.host.count_containing(QStringLiteral("&lt;a href=")), 1);
    }

    void option_id_with_a_fraction_part_is_that_option() {
        TradingRig rig;
        write_rows(rig_rows("10/00:01:00/0/0"), QStringLiteral("0"));
        rig.connect();
        rig.sim->set_reply(QStringLiteral("option_send"),
                           {R"({"option_id": 123.0, "u_vip": false, "i_balance": "ok", )"
                            R"("m_demo": 10000.0, "m_dollar": 1000.0, "m_rub": 100000.0})"});
        rig.signal(QStringLiteral("EURUSD"), QStringLiteral("up"));
        // The pair is finished options first, open ones second: (0, 1) after opening and (1, 0)
        // once the report is matched.
        QCOMPARE(rig.record_counts(), std::make_pair(0, 1));
        QCOMPARE(rig.host.count_containing(QStringLiteral("Опцион открыт.")), 1);

        Json report =
            finish_report(QString(), QStringLiteral("EURUSD"), QStringLiteral("win"), 8.1, 10.0);
        // The helper takes the id as a string, so the number is put in afterwards. It has the same
        // 123.0 form as in the opening answer, and both must lead to one record.
        report["info_finish_option"][0]["option_id"] = 123.0;
        rig.engine->option_finished(report);
        QCOMPARE(rig.record_counts(), std::make_pair(1, 0));
        QCOMPARE(rig.host.count_containing(QStringLiteral("Результат опциона")), 0);
    }

    // The fault is in the direction in the first three rows and in the pair in the last, so both
    // fields are covered.
    void unsendable_pair_or_direction_is_refused_before_opening_data() {
        QTest::addColumn<QString>("pair");
        QTest::addColumn<QString>("direction");
        QTest::newRow("colon in the direction") << "EURUSD"
                                                << "up:down";
        QTest::newRow("blank in the direction") << "EURUSD"
                                                << "up now";
        QTest::newRow("empty direction") << "EURUSD"
                                         << "";
        QTest::newRow("colon in the pair") << "EUR:USD"
                                           << "up";
    }
    void unsendable_pair_or_direction_is_refused_before_opening() {
        QFETCH(QString, pair);
        QFETCH(QString, direction);
        TradingRig rig;
        write_rows(rig_rows("10/00:01:00/0/0"), QStringLiteral("0"));
        rig.connect();
        rig.signal(pair, direction);
        QCOMPARE(rig.host.count_containing(QStringLiteral("не отправлен на платформу")), 1);
        // The refusal has to come before the line announcing the opening, so the user never sees
        // an attempt that was not made.
        QCOMPARE(rig.host.count_containing(QStringLiteral("Открытие опциона...")), 0);
        QCOMPARE(rig.sim->count_received(QStringLiteral("option_send")), 0);
    }

    void one_digit_expiration_parts_are_sent_as_two() {
        TradingRig rig;
        write_rows(rig_rows("10/1:30:00/0/0"), QStringLiteral("0"));
        rig.connect();
        rig.signal(QStringLiteral("EURUSD"), QStringLiteral("up"));
        QCOMPARE(int(rig.sim->opened().size()), 1);
        const auto o = rig.sim->opened()[0];
        // The hour "1" from the row arrives as "01", while minutes and seconds already have two
        // digits and stay as they are.
        QCOMPARE(o.time_h + ':' + o.time_m + ':' + o.time_s, QStringLiteral("01:30:00"));
        QCOMPARE(count_in(rig.log_text(), QStringLiteral("option_send: hours")), 0);
    }
};

// Starts a QCoreApplication, which gives the network code an event loop without needing a display.
// The moc include below is required because the Q_OBJECT class is defined in a .cpp file.
QTEST_GUILESS_MAIN(TradingFaultsTest)
#include "tst_trading_faults.moc"
