/*
 * Checks the rules that turn a deal row's expiration into a candle close or a duration, and that
 * refuse deals touching a weekend or a reduced-payout window. Each slot ending in _data builds a
 * table, and QtTest runs the slot of the same name once per row. Slots that depend on the current
 * time put the row's "now" into a ManualClock, so results do not change with the real time. Dates
 * come from early March 2026, where the 4th is a Wednesday and the 7th a Saturday.
 */
#include "engine/expiration_rules.h"
#include "storage/clock.h"
#include "storage/error.h"

#include <QtTest>

using namespace kavro;
using namespace std::chrono_literals;

namespace {

// Wednesday 4 March 2026 in Moscow time, at the given clock time.
QDateTime wed(int h, int mi, int s = 0, int ms = 0) {
    return moscow_datetime(2026, 3, 4, h, mi, s, ms);
}

// Windows written relative to the row's "now": a text "t+N" / "t-N" is that
// many seconds from now (whole seconds); numbers are taken as they are.
ReducedPayoutIntervals windows_from(const QString& json, const QDateTime& now) {
    // Integer division cuts the milliseconds: 12:00:00.999 gives the same t0 as 12:00:00, which
    // the row on cut-off fractions needs for its window start.
    const qint64 t0 = now.toMSecsSinceEpoch() / 1000;
    ReducedPayoutIntervals out;
    const Json j = parse_json(sstr(json));
    for (auto it = j.begin(); it != j.end(); ++it) {
        const Json& v = it.value();
        // Dropping the "t" leaves the sign for stoll: "t-10" is read as -10 and gives t0 - 10.
        // Keys must start with a number, or stoi throws.
        out[std::stoi(it.key())] =
            v.is_string() ? static_cast<double>(t0 + std::stoll(v.get<std::string>().substr(1)))
                          : v.get<double>();
    }
    return out;
}

} // namespace

class TestExpirationRules : public QObject {
    Q_OBJECT

private slots:
    void candleClose_data();
    void candleClose();
    void getExpiration_data();
    void getExpiration();
    void weekend_data();
    void weekend();
    void availability_data();
    void availability();
};

void TestExpirationRules::candleClose_data() {
    QTest::addColumn<int>("minutes");
    QTest::addColumn<QDateTime>("now");
    QTest::addColumn<QString>("close"); // empty: no candle qualifies

    // A close must lie strictly later than now plus 61 seconds. At 14:03:10 the limit is 14:04:11,
    // so 14:05:00 qualifies; at 14:03:59 the limit is 14:05:00 itself and the answer moves on to
    // 14:10:00.
    QTest::newRow("5 min, limit 14:04:11") << 5 << wed(14, 3, 10) << "14:05:00";
    QTest::newRow("5 min, close equals limit") << 5 << wed(14, 3, 59, 500) << "14:10:00";
    QTest::newRow("5 min, close exactly at limit") << 5 << wed(14, 3, 59) << "14:10:00";
    QTest::newRow("5 min, close just after limit") << 5 << wed(14, 3, 58, 999) << "14:05:00";
    QTest::newRow("1 min never sooner than 61 s") << 1 << wed(14, 3, 10) << "14:05:00";
    QTest::newRow("1 min, exactly on a minute") << 1 << wed(14, 3, 0) << "14:05:00";
    QTest::newRow("15 min into the next hour") << 15 << wed(14, 50) << "15:00:00";
    QTest::newRow("60 min, next hour") << 60 << wed(14, 58, 30) << "15:00:00";
    QTest::newRow("60 min, next hour too close") << 60 << wed(14, 59) << "16:00:00";
    QTest::newRow("30 min across midnight") << 30 << wed(23, 45) << "00:00:00";
    // The limit, 00:00:31, already rules out midnight. The result is a clock time alone and does
    // not show that the date has changed.
    QTest::newRow("60 min two hours on, past midnight") << 60 << wed(23, 59, 30) << "01:00:00";
    QTest::newRow("1 min at 23:59:00") << 1 << wed(23, 59) << "00:01:00";
    // Closes are counted from the start of the current hour: 14:00 plus 9 times 7 minutes is
    // 15:03. A count restarted at 15:00 would give 15:07.
    QTest::newRow("7 min, odd length") << 7 << wed(14, 59) << "15:03:00";
    QTest::newRow("90 min") << 90 << wed(14, 59, 30) << "15:30:00";
    // Candidates end two hours after the hour start: 60 minutes at 14:59 still gets 16:00, but
    // 14:00 plus 121 minutes is out of reach. The hour start itself is never later than the limit,
    // so nothing qualifies.
    QTest::newRow("180 min: only the hour start") << 180 << wed(14, 10) << "";
    QTest::newRow("121 min: only the hour start") << 121 << wed(14, 0) << "";
    QTest::newRow("0 min") << 0 << wed(14, 0) << "";
}

void TestExpirationRules::candleClose() {
    QFETCH(int, minutes);
    QFETCH(QDateTime, now);
    QFETCH(QString, close);
    const ManualClock clock(now);
    const auto result = count_expiration_type_1(minutes, clock);
    if (close.isEmpty()) {
        QVERIFY(!result.has_value());
    } else {
        // Must come before the dereference; QVERIFY leaves the slot when it fails.
        QVERIFY(result.has_value());
        QCOMPARE(*result, close);
    }
}

void TestExpirationRules::getExpiration_data() {
    QTest::addColumn<QString>("deal"); // the row as JSON
    QTest::addColumn<QDateTime>("now");
    QTest::addColumn<QString>("kind"); // empty: an error is expected
    QTest::addColumn<QStringList>("fields");
    QTest::addColumn<int>("seconds");

    const QDateTime now = wed(14, 50);
    QTest::newRow("duration keeps leading zeros")
        << R"({"investment": "100", "expiration": "00:05:00"})" << now << "2"
        << QStringList{"00", "05", "00"} << 300;
    // 1 * 3600 + 2 * 60 + 3 = 3723 seconds, while the fields stay unpadded.
    QTest::newRow("duration parts as typed")
        << R"({"expiration": "1:2:3"})" << now << "2" << QStringList{"1", "2", "3"} << 3723;
    // A bare number is a candle length in minutes. The fields hold the clock time of its close,
    // 15:00:00, but the seconds are the full length, 15 * 60 = 900, not the 600 left from 14:50.
    QTest::newRow("candle 15") << R"({"expiration": "15"})" << now << "1"
                               << QStringList{"15", "00", "00"} << 900;
    QTest::newRow("candle 1 at midnight")
        << R"({"expiration": "1"})" << wed(23, 59) << "1" << QStringList{"00", "01", "00"} << 60;
    QTest::newRow("two parts") << R"({"expiration": "00:05"})" << now << "" << QStringList{} << 0;
    QTest::newRow("four parts") << R"({"expiration": "00:05:00:00"})" << now << "" << QStringList{}
                                << 0;
    QTest::newRow("empty part") << R"({"expiration": "00::00"})" << now << "" << QStringList{} << 0;
    QTest::newRow("letters") << R"({"expiration": "aa:05:00"})" << now << "" << QStringList{} << 0;
    QTest::newRow("negative part")
        << R"({"expiration": "00:-5:00"})" << now << "" << QStringList{} << 0;
    QTest::newRow("empty text") << R"({"expiration": ""})" << now << "" << QStringList{} << 0;
    QTest::newRow("candle with unit")
        << R"({"expiration": "5m"})" << now << "" << QStringList{} << 0;
    QTest::newRow("negative candle")
        << R"({"expiration": "-5"})" << now << "" << QStringList{} << 0;
    // The number is well formed, but no close qualifies for 180 minutes, so this too must end in
    // an error.
    QTest::newRow("candle never closes")
        << R"({"expiration": "180"})" << now << "" << QStringList{} << 0;
    QTest::newRow("no expiration") << R"({"investment": "100"})" << now << "" << QStringList{} << 0;
}

void TestExpirationRules::getExpiration() {
    QFETCH(QString, deal);
    QFETCH(QDateTime, now);
    QFETCH(QString, kind);
    QFETCH(QStringList, fields);
    QFETCH(int, seconds);
    const ManualClock clock(now);
    // Parsed outside the exception check, so a malformed table row cannot pass as the expected
    // error.
    const Json row = parse_json(sstr(deal));
    if (kind.isEmpty()) {
        QVERIFY_EXCEPTION_THROWN(get_expiration(row, clock), kavro::Error);
        return;
    }
    const Expiration exp = get_expiration(row, clock);
    QCOMPARE(exp.w_type_exp, kind);
    QCOMPARE(exp.deal_time, fields);
    QCOMPARE(static_cast<int>(exp.time_delta.count()), seconds);
}

void TestExpirationRules::weekend_data() {
    QTest::addColumn<QDateTime>("moment");
    QTest::addColumn<bool>("weekend");
    QTest::newRow("Friday 23:59:59") << moscow_datetime(2026, 3, 6, 23, 59, 59, 999) << false;
    QTest::newRow("Saturday 00:00") << moscow_datetime(2026, 3, 7, 0, 0) << true;
    QTest::newRow("Sunday 23:59:59") << moscow_datetime(2026, 3, 8, 23, 59, 59) << true;
    QTest::newRow("Monday 00:00") << moscow_datetime(2026, 3, 9, 0, 0) << false;
    // The same instant is Friday in UTC and Saturday in Moscow: the moment's
    // own zone decides.
    const QDateTime utc(QDate(2026, 3, 6), QTime(22, 0), Qt::UTC);
    QTest::newRow("Friday 22:00 UTC") << utc << false;
    // 22:00 UTC is 01:00 on Saturday in Moscow.
    QTest::newRow("same instant in Moscow") << utc.toTimeZone(moscow_weekday_zone()) << true;
}

void TestExpirationRules::weekend() {
    QFETCH(QDateTime, moment);
    QFETCH(bool, weekend);
    QCOMPARE(check_weekend_overlap(moment), weekend);
}

void TestExpirationRules::availability_data() {
    QTest::addColumn<QDateTime>("now");
    QTest::addColumn<QList<int>>("offsets"); // seconds from now
    QTest::addColumn<QString>("windows");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<QString>("reason");

    const QDateTime now = wed(12, 0);
    const QList<int> one_row{0, 300};
    QTest::newRow("no windows") << now << one_row << "{}" << true << "";
    // 900 seconds after 23:50 is 00:05 on Saturday, so the second point fails although the deal
    // starts on Friday.
    QTest::newRow("Friday 23:50 with 15 min")
        << moscow_datetime(2026, 3, 6, 23, 50) << QList<int>{0, 900} << "{}" << false << "weekend";
    QTest::newRow("Saturday fails at once")
        << moscow_datetime(2026, 3, 7, 10, 0) << QList<int>{0} << "{}" << false << "weekend";
    QTest::newRow("weekend tested before the window at the same point")
        << moscow_datetime(2026, 3, 6, 23, 50) << QList<int>{0, 900}
        << R"({"1": "t+600", "2": "t+1800"})" << false << "weekend";
    // Point 0 is inside the window and point 900 is on Saturday. Points are tested in order, so
    // the reason is "low".
    QTest::newRow("first failing point decides")
        << moscow_datetime(2026, 3, 6, 23, 50) << QList<int>{0, 900}
        << R"({"1": "t-10", "2": "t+10"})" << false << "low";
    QTest::newRow("inside a window")
        << now << one_row << R"({"1": "t-10", "2": "t+10"})" << false << "low";
    // Both bounds are exclusive: a point equal to the start or the end is allowed.
    QTest::newRow("exactly at the start")
        << now << QList<int>{0} << R"({"1": "t+0", "2": "t+10"})" << true << "";
    QTest::newRow("exactly at the end")
        << now << QList<int>{0} << R"({"1": "t-10", "2": "t+0"})" << true << "";
    QTest::newRow("one second after the start")
        << now << QList<int>{0} << R"({"1": "t-1", "2": "t+10"})" << false << "low";
    QTest::newRow("one second before the end")
        << now << QList<int>{0} << R"({"1": "t-10", "2": "t+1"})" << false << "low";
    QTest::newRow("fractions of now are cut off")
        << wed(12, 0, 0, 999) << QList<int>{0} << R"({"1": "t+0", "2": "t+10"})" << true << "";
    // An odd key starts a window and the next even key ends it. The point at 300 falls between 200
    // and 400.
    QTest::newRow("second point in the second window")
        << now << one_row << R"({"1": "t-900", "2": "t-800", "3": "t+200", "4": "t+400"})" << false
        << "low";
    QTest::newRow("window with a 0 end is skipped, others count")
        << now << one_row << R"({"3": "t-100", "4": 0, "5": "t+250", "6": "t+350"})" << false
        << "low";
    // Taken literally, 0 to t+1000 would cover both points; a 0 on either side drops the whole
    // pair.
    QTest::newRow("window with a 0 start is skipped")
        << now << one_row << R"({"3": 0, "4": "t+1000"})" << true << "";
    QTest::newRow("window without its end is skipped")
        << now << one_row << R"({"7": "t-100"})" << true << "";

    // This pair spans now, so only the limit on keys lets the deal through.
    QTest::newRow("keys beyond 20 are not windows")
        << now << one_row << R"({"21": "t-100", "22": "t+100"})" << true << "";
    // 4e9 does not fit a signed 32-bit integer, so bounds must not be narrowed to one.
    QTest::newRow("float bounds") << now << QList<int>{0} << R"({"1": 1.0, "2": 4e9})" << false
                                  << "low";
    // Mode 2 with rows of 1, 5 and 15 minutes tests 0, 1, 6 and 21 minutes.
    const QList<int> mode2{0, 60, 360, 1260};
    QTest::newRow("mode 2: last point low")
        << now << mode2 << R"({"1": "t+1200", "2": "t+1320"})" << false << "low";
    // Only the points are tested, not the time between them: 120 to 300 lies between the points at
    // 60 and 360.
    QTest::newRow("mode 2: window between points is not seen")
        << now << mode2 << R"({"1": "t+120", "2": "t+300"})" << true << "";
    // 23:45 plus 21 minutes is 00:06 on Saturday; the point before it, at 23:51, is still Friday.
    QTest::newRow("mode 2 reaching Saturday")
        << moscow_datetime(2026, 3, 6, 23, 45) << mode2 << "{}" << false << "weekend";
}

void TestExpirationRules::availability() {
    QFETCH(QDateTime, now);
    QFETCH(QList<int>, offsets);
    QFETCH(QString, windows);
    QFETCH(bool, ok);
    QFETCH(QString, reason);
    const ManualClock clock(now);
    std::vector<std::chrono::seconds> points;
    for (int s : offsets)
        points.emplace_back(s);
    // Built from the same now as the clock, so "t+N" in a table lines up with an offset of N.
    const auto intervals = windows_from(windows, now);
    const auto [allowed, why] = check_availability_time_range(points, intervals, clock);
    QCOMPARE(allowed, ok);
    QCOMPARE(why, reason);
}

// The Q_OBJECT class is defined in this .cpp, so its moc output has to be included below for the
// test to link.
QTEST_GUILESS_MAIN(TestExpirationRules)
#include "tst_expiration_rules.moc"
