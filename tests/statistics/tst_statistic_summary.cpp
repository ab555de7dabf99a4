// The summary figures over lists of trade records: classification, runs,
// rounding, the whole number 0 kept apart from 0.0, and failures.

#include "statistics/statistic_summary.h"
#include "storage/logging.h"

#include <QFile>
#include <QRandomGenerator>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <QTemporaryDir>
#include <QtTest>

using namespace kavro;

// Lets QVariant hold a Json, which QTest::addColumn<Json> and QFETCH need to carry records from
// the data tables into the tests.
Q_DECLARE_METATYPE(kavro::Json)

namespace {

// A completed trade: prices as given (equal prices mark a refund candidate),
// the stake and the result text with its currency sign.
Json trade(const Json& open, const Json& close, double volume, const char* result,
           bool loss_refund = false, const char* status = "completed") {
    // Prices are taken as Json rather than double so that a row can pass an integer, a double or
    // the hourglass text. Other fields stay fixed, and a test that needs one missing erases it
    // afterwards.
    return Json{{"option_id", "1"},        {"status", status},          {"type_account", "demo"},
                {"asset", "EURUSD"},       {"open_time", "05-03-2026 14:07:00"},
                {"expiration", "00:01:00"}, {"close_time", "05-03-2026 14:08:00"},
                {"open_price", open},       {"trade_type", "BUY"},       {"close_price", close},
                {"points", 0.0},            {"volume", volume},          {"refund", 0},
                {"percentage", "81%"},      {"result", result},          {"loss_refund", loss_refund}};
}

// The sign of the result text makes this a win, not the price movement. The prices only have to
// differ, because equal ones would make it a refund candidate.
Json win(const char* result = "0.8$") { return trade(1.1, 1.2, 1.0, result); }
Json loss(const char* result = "-1.0$") { return trade(1.2, 1.1, 1.0, result); }
// Equal prices make it a candidate, and the result 1.0 is not below the stake 1.0, so it counts as
// a refund. With "0.0$" the same record would be a loss.
Json refund() { return trade(1.1, 1.1, 1.0, "1.0$"); }
Json pending() {
    return trade("\u231B", "\u231B", 1.0, "\u231B", false, "pending");
}

Json repeat(const Json& record, int n) {
    Json list = Json::array();
    for (int i = 0; i < n; ++i)
        list.push_back(record);
    return list;
}

Json concat(std::initializer_list<Json> parts) {
    Json list = Json::array();
    // Accepts single records and lists from repeat() side by side. A list is flattened by one
    // level, and a lone record is wrapped in an array first so that the inner loop handles both.
    for (const Json& part : parts)
        for (const Json& r : part.is_array() ? part : Json::array({part}))
            list.push_back(r);
    return list;
}

// The twelve values as the view shows them, in member order.
QString shown(const Json& summary) {
    QStringList values;
    int i = 0;
    for (auto it = summary.begin(); it != summary.end(); ++it, ++i) {
        // Member names and their order are part of the check. A wrong, misplaced or thirteenth
        // member returns a message that matches no expected row, and a summary that is too short
        // yields fewer values and also fails the comparison.
        if (i >= 12 || it.key() != SUMMARY_MEMBERS[i])
            return QStringLiteral("member %1 is %2").arg(i).arg(qstr(it.key()));
        values << summary_value_text(&it.value());
    }
    return values.join(QLatin1Char(' '));
}

} // namespace

// Qt Test runs each test once per row of the function with the same name plus "_data". The table
// tests pass a whole document to recalculate_summary and compare the twelve figures as one line of
// text, while the large random test calls summarize_trades directly. The log file in logs_ is the
// only state the tests share, so checks on it look only at text added since a remembered size.
class TestStatisticSummary : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() {
        QVERIFY(logs_.isValid());
        // The log file has to be set up before any test runs, because the failure rows look for
        // their error text in it.
        klog::setup_file(logs_.filePath(QStringLiteral("log.txt")), klog::kMaxLogBytes, 1, false);
    }
    // Runs before logs_ is destroyed, so logging has ended by the time the temporary directory is
    // removed.
    void cleanupTestCase() { klog::shutdown(); }

    void figures_data() {
        QTest::addColumn<Json>("trades");
        // total profit loss refund net gross_profit gross_loss avg_profit
        // avg_loss max_wins max_losses winrate
        QTest::addColumn<QString>("expected");

        // With no counted trade the win rate is the text "0%". In the other rows it has no percent
        // sign, even when it is 0.
        QTest::newRow("no trades") << Json::array() << "0 0 0 0 0 0 0 0 0 0 0 0%";
        QTest::newRow("only pending") << concat({pending(), pending()})
                                      << "0 0 0 0 0 0 0 0 0 0 0 0%";
        QTest::newRow("one win of 1.62$")
            << concat({win("1.62$")}) << "1 1 0 0 1.62 1.62 0 1.62 0 1 0 100";
        // Net is 0.8 - 1.0 + 0.8 = 0.6. The loss splits the wins into two runs of one, and 2 / 3
        // rounds to 0.67, shown as 67.
        QTest::newRow("win loss win")
            << concat({win(), loss(), win()}) << "3 2 1 0 0.6 1.6 -1.0 0.8 -1.0 1 1 67";
        QTest::newRow("win refund win")
            << concat({win(), refund(), win()}) << "3 2 0 1 1.6 1.6 0 0.8 0 2 0 67";
        // 0.0 is below the stake 1.0, so this is a loss, yet runs ignore refund candidates and the
        // two wins still make a run of 2. Gross loss is 0.0 rather than 0 because a losing trade
        // was added to it.
        QTest::newRow("equal prices, result under the stake: a loss that keeps the run")
            << concat({win(), trade(1.1, 1.1, 1.0, "0.0$"), win()})
            << "3 2 1 0 1.6 1.6 0.0 0.8 0.0 2 0 67";
        // The integer 1 and the double 1.0 have to compare as equal prices. Compared by type or
        // text, this record would be a win.
        QTest::newRow("equal prices as integer and double")
            << concat({trade(1, 1.0, 1.0, "1.0$")}) << "1 0 0 1 0 0 0 0 0 0 0 0";
        QTest::newRow("loss with refund -0.4")
            << concat({trade(1.1, 1.2, 1.0, "-0.4$", true)})
            << "1 0 1 0 -0.4 0 -0.4 0 -0.4 0 0 0";
        // All three count as losses: -1.0 - 0.4 - 1.0 = -2.4, an average of -0.8. The middle one
        // neither extends nor ends the run, so the longest is 2, not 3 or 1.
        QTest::newRow("loss with refund does not break a run of losses")
            << concat({loss(), trade(1.1, 1.2, 1.0, "-0.4$", true), loss()})
            << "3 0 3 0 -2.4 0 -2.4 0 -0.8 0 2 0";
        QTest::newRow("a net loss of three shows -3.0")
            << repeat(loss(), 3) << "3 0 3 0 -3.0 0 -3.0 0 -1.0 0 3 0";
        // The record is neither win, loss nor refund, but it still lowers the win rate: 2 of 3
        // gives 67. It does not end the run of wins either.
        QTest::newRow("zero result with different prices counts in total only")
            << concat({win(), trade(1.1, 1.2, 1.0, "0.0$"), win()})
            << "3 2 0 0 1.6 1.6 0 0.8 0 2 0 67";
        QTest::newRow("roubles and pending in between")
            << concat({trade(90.1, 90.2, 100.0, "81.0\u20BD"), pending(),
                       trade(90.1, 90.0, 100.0, "-100.0\u20BD")})
            << "2 1 1 0 -19.0 81.0 -100.0 81.0 -100.0 1 1 50";
        QTest::newRow("money rounds on the exact value: 2.675 is stored below the tie")
            << concat({win("2.675$")}) << "1 1 0 0 2.67 2.67 0 2.67 0 1 0 100";
        QTest::newRow("exact ties go to the even cent")
            << concat({win("0.125$")}) << "1 1 0 0 0.12 0.12 0 0.12 0 1 0 100";
        QTest::newRow("record without status counts") << [] {
            Json t = win("1.0$");
            t.erase("status");
            return Json::array({t});
        }() << "1 1 0 0 1.0 1.0 0 1.0 0 1 0 100";

        // The win rate is rounded to two places first, then to whole percent.
        QTest::newRow("win rate 1 of 8") << concat({win(), repeat(loss(), 7)})
                                         << "8 1 7 0 -6.2 0.8 -7.0 0.8 -1.0 1 7 12";
        QTest::newRow("win rate 3 of 8") << concat({repeat(win(), 3), repeat(loss(), 5)})
                                         << "8 3 5 0 -2.6 2.4 -5.0 0.8 -1.0 3 5 38";
        // 1 / 40 is stored slightly above 0.025, so it becomes 0.03 and then 3. Rounding 2.5
        // percent in a single step to even would give 2.
        QTest::newRow("win rate 1 of 40") << concat({win(), repeat(loss(), 39)})
                                          << "40 1 39 0 -38.2 0.8 -39.0 0.8 -1.0 1 39 3";
        // 3 / 40 is stored slightly below 0.075, so it becomes 0.07 and then 7, where a single
        // step from 7.5 would give 8.
        QTest::newRow("win rate 3 of 40") << concat({repeat(win(), 3), repeat(loss(), 37)})
                                          << "40 3 37 0 -34.6 2.4 -37.0 0.8 -1.0 3 37 7";
    }

    void figures() {
        QFETCH(Json, trades);
        QFETCH(QString, expected);
        // The old summary holds a member that is not one of the twelve. It has to disappear, since
        // shown() rejects unknown members, so this also proves that the summary is replaced and
        // not merged.
        Json data{{"summary", {{"kept", "from the file"}}}, {"trades", trades}};
        QVERIFY(recalculate_summary(data));
        QCOMPARE(shown(data["summary"]), expected);
        QCOMPARE(data["trades"], trades); // the records are not touched
    }

    void failures_keep_the_previous_summary_data() {
        QTest::addColumn<Json>("trades");
        // The bad record follows a good one, so figures already gathered from the first must not
        // reach the stored summary.
        QTest::newRow("result without a number") << concat({win(), trade(1.1, 1.2, 1.0, "abc$")});
        QTest::newRow("result of only a sign") << concat({trade(1.1, 1.2, 1.0, "$")});
        QTest::newRow("result that is a number, not text") << [] {
            Json t = win();
            t["result"] = 1.5;
            return Json::array({t});
        }();
        QTest::newRow("infinite result") << concat({trade(1.1, 1.2, 1.0, "inf$")});
        for (const char* name : {"result", "open_price", "close_price"}) {
            Json t = win();
            t.erase(name);
            QTest::addRow("no %s", name) << Json::array({t});
        }
        // The volume matters here because a refund candidate is decided by comparing its result
        // with the stake.
        QTest::newRow("refund candidate without volume") << [] {
            Json t = refund();
            t.erase("volume");
            return Json::array({t});
        }();
        QTest::newRow("completed record still holding the hourglass") << [] {
            Json t = pending();
            t["status"] = "completed";
            return Json::array({t});
        }();
        QTest::newRow("trades is not a list") << Json::object();
    }

    void failures_keep_the_previous_summary() {
        QFETCH(Json, trades);
        const Json previous{{"total", 7}};
        Json data{{"summary", previous}, {"trades", trades}};
        // Earlier rows leave their own errors in the same log. Remembering the size keeps them
        // from satisfying the check for this row.
        const qint64 log_before = log_size();
        QVERIFY(!recalculate_summary(data));
        QCOMPARE(data["summary"], previous);
        // The file is read straight after the call, so the error must already have been written to
        // it when recalculate_summary returns.
        QVERIFY(new_log_text(log_before).contains("ERROR") &&
                new_log_text(log_before).contains("Exception occurred"));
    }

    void pending_records_are_never_read() {
        // A pending record with nothing readable is skipped, not an error.
        Json broken = Json{{"status", "pending"}};
        Json data{{"summary", Json::object()}, {"trades", Json::array({broken, win("1.0$")})}};
        QVERIFY(recalculate_summary(data));
        QCOMPARE(shown(data["summary"]), QStringLiteral("1 1 0 0 1.0 1.0 0 1.0 0 1 0 100"));
    }

    // 100,000 random records against a plain, separate reckoning of the same
    // rules: classification, runs, sums in list order, the two-step rounding
    // of the win rate, and the whole number 0 for sums no trade touched.
    void agrees_with_a_separate_reckoning_on_100000_records_data() {
        QTest::addColumn<uint>("seed");
        // Fixed seeds give the same records on every run, so a failure can be repeated.
        QTest::newRow("mixed") << 7u;
        QTest::newRow("another mix") << 11u;
    }

    void agrees_with_a_separate_reckoning_on_100000_records() {
        QFETCH(uint, seed);
        QRandomGenerator random(seed);
        Json list = Json::array();
        for (int i = 0; i < 100000; ++i) {
            const double stake = double(random.bounded(1, 500));
            // Covers -1000.00 to 999.99 in whole cents, so wins, losses and an occasional exact
            // zero can occur.
            const double cents = double(random.bounded(-100000, 100000)) / 100.0;
            const bool equal = random.bounded(6) == 0;
            const bool refunded = random.bounded(9) == 0;
            // One result in four equals the stake, which hits the boundary between refund and loss
            // for candidates. Seventeen significant digits let the double survive the trip through
            // text unchanged.
            const std::string result = sstr(QString::number(
                                           random.bounded(4) == 0 ? stake : cents, 'g', 17)) +
                                       (random.bounded(2) ? "$" : "\u20BD");
            Json r = trade(1.1, equal ? 1.1 : 1.2, stake, result.c_str(), refunded,
                           random.bounded(20) == 0 ? "pending" : "completed");
            list.push_back(std::move(r));
        }
        // The pointers refer to elements inside list, so they are collected only once it is
        // complete. Adding records later could move the elements and leave the pointers dangling.
        std::vector<const Json*> records;
        for (const Json& r : list)
            records.push_back(&r);

        long long total = 0, wins = 0, losses = 0, refunds = 0;
        long long run_w = 0, run_l = 0, best_w = 0, best_l = 0;
        double profit = 0, loss = 0;
        bool any_profit = false, any_loss = false;
        for (const Json& r : list) {
            if (r["status"] == "pending")
                continue;
            ++total;
            std::string text = r["result"].get<std::string>();
            text.erase(text.size() - (text.back() == '$' ? 1 : 3)); // "$" or the 3 bytes of "₽"
            const double v = std::stod(text);
            // This test comes before the sign of the result and leaves both run counters alone.
            // With a stake of 10, a result of 10 is a refund and 9.99 is a loss, although it is
            // positive.
            if (r["open_price"] == r["close_price"] || r["loss_refund"] == true) {
                if (v < r["volume"].get<double>()) {
                    ++losses;
                    loss += v;
                    any_loss = true;
                } else {
                    ++refunds;
                }
            } else if (v > 0) {
                ++wins;
                profit += v;
                any_profit = true;
                ++run_w;
                run_l = 0;
            } else if (v < 0) {
                ++losses;
                loss += v;
                any_loss = true;
                ++run_l;
                run_w = 0;
            }
            best_w = std::max(best_w, run_w);
            best_l = std::max(best_l, run_l);
        }
        // Two places, ties to even, as correctly rounded decimal text does it.
        const auto two_places = [](double v) {
            char buf[64];
            std::snprintf(buf, sizeof buf, "%.2f", v);
            return std::strtod(buf, nullptr);
        };
        // Json(0) prints as 0 and Json(0.0) as 0.0, so the flag, not the value of the sum, decides
        // which appears. Losses that add up to zero still give 0.0.
        const auto money = [&](bool touched, double v) { return touched ? Json(two_places(v)) : Json(0); };
        const double share = two_places(double(wins) / double(total));
        // Members are listed in the order shown() demands. The win rate is rounded to the nearest
        // whole number, not cut off, because a share of 0.57 times 100 comes out just under 57 in
        // binary.
        const Json expected{
            {"total", total},
            {"profit", wins},
            {"loss", losses},
            {"refund", refunds},
            {"net_profit", money(any_profit || any_loss, profit + loss)},
            {"gross_profit", money(any_profit, profit)},
            {"gross_loss", money(any_loss, loss)},
            {"avg_profit_trade", money(wins > 0, wins > 0 ? profit / double(wins) : 0)},
            {"avg_loss_trade", money(losses > 0, losses > 0 ? loss / double(losses) : 0)},
            {"max_consecutive_wins", best_w},
            {"max_consecutive_losses", best_l},
            {"winrate", std::to_string(static_cast<long long>(std::nearbyint(share * 100.0)))}};
        const Json got = summarize_trades(records);
        QCOMPARE(shown(got), shown(expected));
        // The dump also compares types: a win rate held as the number 67 could read the same as
        // the text "67" in shown(), but only text is quoted here.
        QCOMPARE(qstr(got.dump()), qstr(expected.dump()));
    }

    void value_texts_data() {
        QTest::addColumn<Json>("value");
        QTest::addColumn<QString>("text");
        QTest::newRow("whole number") << Json(0) << "0";
        QTest::newRow("zero from trades") << Json(0.0) << "0.0";
        QTest::newRow("whole double") << Json(-3.0) << "-3.0";
        QTest::newRow("cents") << Json(1.62) << "1.62";
        QTest::newRow("text") << Json("67") << "67";
    }

    void value_texts() {
        QFETCH(Json, value);
        QFETCH(QString, text);
        QCOMPARE(summary_value_text(&value), text);
        // A null pointer, unlike a Json value of 0, has the text N/A.
        QCOMPARE(summary_value_text(nullptr), QStringLiteral("N/A"));
    }

private:
    qint64 log_size() const { return QFileInfo(logs_.filePath(QStringLiteral("log.txt"))).size(); }
    QString new_log_text(qint64 from) const {
        // The file is opened without text translation, so the byte offset from log_size() fits
        // seek(). If it cannot be opened, the empty result makes the caller's check for the error
        // text fail.
        QFile f(logs_.filePath(QStringLiteral("log.txt")));
        if (!f.open(QIODevice::ReadOnly))
            return {};
        f.seek(from);
        return QString::fromUtf8(f.readAll());
    }

    // Removes the directory and the log in it when the test object is destroyed.
    QTemporaryDir logs_;
};

// The tests need no window system, so a main without a GUI is enough. The moc include below is
// required because the Q_OBJECT class is defined in a source file.
QTEST_GUILESS_MAIN(TestStatisticSummary)
#include "tst_statistic_summary.moc"
