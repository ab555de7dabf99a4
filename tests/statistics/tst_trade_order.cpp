// The order of the trades list and the period presets, without widgets: a
// sort by each column over the values a list holds (pending, missing, a
// refund, two currencies), the clicks that cycle it, and the presets' start
// and end with an injected clock.

#include "statistics/statistic_store.h"
#include "statistics/trade_order.h"
#include "storage/clock.h"

#include <QtTest>

using namespace kavro;

namespace {

// Runs trade_sort_order, next_trade_sort and period_preset_range against hand-written results. Qt
// Test calls a slot once for each row its _data twin adds, and the slot fetches cells by column
// name, so names and types must agree in both. Records come from trade() and pending(), where a
// case changes just the members it is about. An order is read back through option_id, so ids
// within one list must differ.
const AccountLabels kLabels{
    {"demo", "Демо аккаунт"}, {"real_dollar", "Реальный USD"}, {"real_rub", "Реальный RUB"}};

// A completed trade; `changes` overrides or (null) removes members.
Json trade(const char* id, const Json& changes) {
    // Records made without changes differ in option_id alone, so they tie in other sorts. points
    // holds opening minus closing: 1.1 - 1.2 = -0.1.
    Json r{{"option_id", id},          {"type_account", "demo"},
           {"asset", "EURUSD"},        {"open_time", "01-03-2026 10:00:00"},
           {"expiration", "00:01:00"}, {"close_time", "01-03-2026 10:01:00"},
           {"open_price", 1.1},        {"trade_type", "BUY"},
           {"close_price", 1.2},       {"points", -0.1},
           {"volume", 100.0},          {"percentage", "81%"},
           {"result", "81.0$"},        {"loss_refund", false}};
    // An empty {} arrives as a null Json without items, so the record stays as built.
    for (const auto& [name, value] : changes.items()) {
        if (value.is_null())
            r.erase(name);
        else
            r[name] = value;
    }
    return r;
}

// Opening time, expiration, volume and percentage stay real, so the row lacks a value only in
// sorts by a marked column, such as 4, 5 and 11 below.
Json pending(const char* id) {
    const Json p = PENDING_MARK;
    return trade(
        id,
        {{"close_time", p}, {"open_price", p}, {"close_price", p}, {"points", p}, {"result", p}});
}

} // namespace

class TestTradeOrder : public QObject {
    Q_OBJECT

private slots:
    // Each case lists its rows newest first; the expected ids are the rising
    // order, then the falling one. Cells without a value come last both ways;
    // equal values keep the newest first.
    void sorts_by_column_data() {
        QTest::addColumn<int>("column");
        QTest::addColumn<QVariant>("rows"); // a Json array, held as its text
        QTest::addColumn<QStringList>("rising");
        QTest::addColumn<QStringList>("falling");
        // A table cell can hold text without registering Json with Qt. Numbers survive the trip:
        // 100.0 stays floating-point and 5 an integer.
        const auto rows = [](std::initializer_list<Json> list) {
            return QVariant(QString::fromStdString(Json(list).dump()));
        };
        // By key, real_dollar would precede real_rub; by label, RUB precedes USD, so this order
        // needs kLabels.
        QTest::newRow("account labels as text")
            << 0
            << rows({trade("rub", {{"type_account", "real_rub"}}), trade("demo", {}),
                     trade("usd", {{"type_account", "real_dollar"}})})
            << QStringList{"demo", "rub", "usd"} << QStringList{"usd", "rub", "demo"};
        // In plain character order the lower-case eurjpy would follow GBPUSD.
        QTest::newRow("pair without regard to case, missing last")
            << 1
            << rows({trade("gbp", {{"asset", "GBPUSD"}}), trade("none", {{"asset", nullptr}}),
                     trade("eur", {{"asset", "eurjpy"}}), trade("aud", {{"asset", "AUDUSD"}})})
            << QStringList{"aud", "eur", "gbp", "none"} << QStringList{"gbp", "eur", "aud", "none"};
        // As text the order would be mar2, mar1, feb, jan, since "02" < "1-" < "28" < "31". mar1
        // also lacks leading zeros and must still be read.
        QTest::newRow("opening time as time, not as text")
            << 2
            << rows({trade("feb", {{"open_time", "28-02-2026 23:00:00"}}),
                     trade("mar2", {{"open_time", "02-03-2026 09:00:00"}}),
                     trade("jan", {{"open_time", "31-01-2027 09:00:00"}}),
                     trade("mar1", {{"open_time", "1-3-2026 9:00:00"}})})
            << QStringList{"feb", "mar1", "mar2", "jan"}
            << QStringList{"jan", "mar2", "mar1", "feb"};
        // Reversing the rising order would put p first, so rows without a value need a rule
        // outside the direction.
        QTest::newRow("closing time, pending last")
            << 4
            << rows({pending("p"), trade("late", {{"close_time", "10-03-2026 10:00:00"}}),
                     trade("early", {{"close_time", "09-03-2026 10:00:00"}})})
            << QStringList{"early", "late", "p"} << QStringList{"late", "early", "p"};
        QTest::newRow("expiration as a duration")
            << 3
            << rows({trade("15m", {{"expiration", "00:15:00"}}),
                     trade("5m", {{"expiration", "00:05:00"}}),
                     trade("1h", {{"expiration", "01:00:00"}})})
            << QStringList{"5m", "15m", "1h"} << QStringList{"1h", "15m", "5m"};
        // As text, "10.25" would precede "9.5". A price stored as a string counts by its number
        // too.
        QTest::newRow("opening price as number, pending last")
            << 5
            << rows({trade("9", {{"open_price", 9.5}}), pending("p"),
                     trade("10", {{"open_price", 10.25}}), trade("text", {{"open_price", "1.5"}})})
            << QStringList{"text", "9", "10", "p"} << QStringList{"10", "9", "text", "p"};
        // The stored sign is turned round: -0.00012 counts as 0.00012 and ranks highest, 0.5
        // counts as -0.5 and ranks lowest.
        QTest::newRow("points as shown: closing minus opening")
            << 8
            << rows({trade("up", {{"points", -0.00012}}), trade("down", {{"points", 0.5}}),
                     trade("na", {{"points", nullptr}}), trade("zero", {{"points", 0.0}})})
            << QStringList{"down", "zero", "up", "na"} << QStringList{"up", "zero", "down", "na"};
        // Falling is not rising reversed, which would give c, a, b, d: a and c tie at 100.0 and
        // keep their listed order.
        QTest::newRow("volume, equal values stay newest first")
            << 9
            << rows({trade("a", {{"volume", 100.0}}), trade("b", {{"volume", 20.0}}),
                     trade("c", {{"volume", 100.0}}), trade("d", {{"volume", 5}})})
            << QStringList{"d", "b", "a", "c"} << QStringList{"a", "c", "b", "d"};
        // As text the order would be 100%, 81%, 9%.
        QTest::newRow("percentage by its number, \"-\" last")
            << 10
            << rows({trade("81", {{"percentage", "81%"}}), trade("none", {{"percentage", "-"}}),
                     trade("9", {{"percentage", "9%"}}), trade("100", {{"percentage", "100%"}})})
            << QStringList{"9", "81", "100", "none"} << QStringList{"100", "81", "9", "none"};
        // Dollars stay ahead of roubles both ways; only the amounts inside a currency turn round.
        // 2e-05 is read as 0.00002, between -100 and 8.1. The refund counts by its amount, 100. p
        // and na both lack a value, so they keep their listed order.
        QTest::newRow("result by amount within each currency, pending and N/A last")
            << 11
            << rows({trade("usd_loss", {{"result", "-100.0$"}}), pending("p"),
                     trade("rub_win", {{"result", "1620.0₽"}, {"type_account", "real_rub"}}),
                     trade("refund", {{"result", "100.0$"}, {"close_price", 1.1}}),
                     trade("usd_win", {{"result", "8.1$"}}), trade("na", {{"result", nullptr}}),
                     trade("rub_loss", {{"result", "-1.0₽"}, {"type_account", "real_rub"}}),
                     trade("usd_small", {{"result", "2e-05$"}})})
            << QStringList{"usd_loss", "usd_small", "usd_win", "refund",
                           "rub_loss", "rub_win",   "p",       "na"}
            << QStringList{"refund",  "usd_win",  "usd_small", "usd_loss",
                           "rub_win", "rub_loss", "p",         "na"};
        QTest::newRow("trade type as text")
            << 6 << rows({trade("b1", {}), trade("s", {{"trade_type", "SELL"}}), trade("b2", {})})
            << QStringList{"b1", "b2", "s"} << QStringList{"s", "b1", "b2"};
    }

    void sorts_by_column() {
        QFETCH(int, column);
        QFETCH(QVariant, rows);
        QFETCH(QStringList, rising);
        QFETCH(QStringList, falling);
        // Must outlive newest_first, which holds pointers to the elements of this array; it is
        // const, so nothing moves them.
        const Json records = Json::parse(rows.toString().toStdString());
        std::vector<const Json*> newest_first;
        for (const Json& r : records)
            newest_first.push_back(&r);
        const auto listed = [&](const TradeSort& sort) {
            QStringList ids;
            const StoredCopies stored(newest_first);
            // The sort returns positions in the list, not records, so each is looked up in
            // newest_first.
            for (std::size_t i : trade_sort_order(stored.pointers, sort, kLabels))
                ids << QString::fromStdString(newest_first[i]->at("option_id").get<std::string>());
            return ids;
        };
        // The second member of TradeSort is false for rising and true for falling.
        QCOMPARE(listed({column, false}), rising);
        QCOMPARE(listed({column, true}), falling);
        QStringList unsorted;
        for (const Json& r : records)
            unsorted << QString::fromStdString(r["option_id"].get<std::string>());
        // A default TradeSort sorts by no column and leaves the rows as listed.
        QCOMPARE(listed({}), unsorted);
    }

    void clicks_cycle_the_order() {
        TradeSort sort;
        sort = next_trade_sort(sort, 4);
        // The extra parentheses keep the preprocessor from taking the comma inside the braces as
        // the end of a macro argument.
        QCOMPARE(sort, (TradeSort{4, false}));
        sort = next_trade_sort(sort, 4);
        QCOMPARE(sort, (TradeSort{4, true}));
        sort = next_trade_sort(sort, 4);
        QCOMPARE(sort, TradeSort{}); // back to newest first
        // Another column starts rising, whatever the first one was doing.
        QCOMPARE(next_trade_sort(TradeSort{4, true}, 11), (TradeSort{11, false}));
        // Column 12 has no order of its own: a click there drops the sort by 4 instead of keeping
        // it.
        QCOMPARE(next_trade_sort(TradeSort{4, true}, 12), TradeSort{});
    }

    // `now` is a UTC moment; the period follows its date in Moscow (UTC+3).
    void presets_data() {
        QTest::addColumn<QDateTime>("now");
        QTest::addColumn<int>("preset");
        QTest::addColumn<QDate>("from");
        QTest::addColumn<QDate>("to"); // both at 00:00
        const auto utc = [](int y, int mo, int d, int h, int mi) {
            return QDateTime(QDate(y, mo, d), QTime(h, mi), Qt::UTC);
        };
        // The table holds presets as int, a type Qt Test already knows; presets() casts them back
        // to PeriodPreset.
        const int today = int(PeriodPreset::Today), week = int(PeriodPreset::ThisWeek),
                  month = int(PeriodPreset::ThisMonth), all = int(PeriodPreset::AllTime);
        // Monday 2027-01-04 12:00 Moscow.
        QTest::newRow("Monday: today")
            << utc(2027, 1, 4, 9, 0) << today << QDate(2027, 1, 4) << QDate(2027, 1, 5);
        // The end is the midnight after the period's last day, Sunday the 10th, so it is the start
        // plus 7 days.
        QTest::newRow("Monday: the week starts that day")
            << utc(2027, 1, 4, 9, 0) << week << QDate(2027, 1, 4) << QDate(2027, 1, 11);
        // Sunday 2027-01-10 20:00 Moscow: still the week of Monday the 4th.
        QTest::newRow("Sunday: the week began on Monday")
            << utc(2027, 1, 10, 17, 0) << week << QDate(2027, 1, 4) << QDate(2027, 1, 11);
        QTest::newRow("the 1st of a month: that month")
            << utc(2027, 2, 1, 6, 0) << month << QDate(2027, 2, 1) << QDate(2027, 3, 1);
        // 1 January 2027 is a Friday, so the week goes back four days into the old year.
        QTest::newRow("a week across the turn of the year")
            << utc(2027, 1, 1, 6, 0) << week << QDate(2026, 12, 28) << QDate(2027, 1, 4);
        // The month after December has to carry into the next year, as there is no month 13.
        QTest::newRow("December: up to the 1st of January")
            << utc(2026, 12, 31, 10, 0) << month << QDate(2026, 12, 1) << QDate(2027, 1, 1);
        // 00:30 Moscow on Monday 1 March is 21:30 UTC on Sunday 28 February.
        QTest::newRow("past midnight Moscow, UTC the day before: today")
            << utc(2027, 2, 28, 21, 30) << today << QDate(2027, 3, 1) << QDate(2027, 3, 2);
        QTest::newRow("past midnight Moscow, UTC the day before: week")
            << utc(2027, 2, 28, 21, 30) << week << QDate(2027, 3, 1) << QDate(2027, 3, 8);
        // Counted from the UTC date, this would be 1 February to 1 March.
        QTest::newRow("past midnight Moscow, UTC the day before: month")
            << utc(2027, 2, 28, 21, 30) << month << QDate(2027, 3, 1) << QDate(2027, 4, 1);
        // 23:30 Moscow on Sunday: UTC is the same day, the week is still on.
        QTest::newRow("late Sunday evening Moscow")
            << utc(2027, 2, 28, 20, 30) << week << QDate(2027, 2, 22) << QDate(2027, 3, 1);
        // Both ends are counted from the Moscow date, 1 March: 99999 days back, and the midnight
        // that ends that day.
        QTest::newRow("all time is the default period")
            << utc(2027, 2, 28, 21, 30) << all << QDate(2027, 3, 1).addDays(-99999)
            << QDate(2027, 3, 2);
    }

    void presets() {
        QFETCH(QDateTime, now);
        QFETCH(int, preset);
        QFETCH(QDate, from);
        QFETCH(QDate, to);
        const ManualClock clock(now);
        const PeriodRange range = period_preset_range(PeriodPreset(preset), clock);
        // QDateTime without a time zone means local time, so the ends are midnights of the
        // machine's own clock, on dates picked in Moscow.
        QCOMPARE(range.from, QDateTime(from, QTime(0, 0)));
        QCOMPARE(range.to, QDateTime(to, QTime(0, 0)));
    }
};

// Supplies main() with a QCoreApplication, so no display is needed. The .moc include below is
// required because a Q_OBJECT class is declared in a .cpp file.
QTEST_GUILESS_MAIN(TestTradeOrder)
#include "tst_trade_order.moc"
