// Rules of the pairs and schedule panel without widgets: the interval added
// after the last row, the built-in pair list, and how a stored object with a
// broken schedule is completed from the defaults.

#include "filters/pairs_schedule.h"
#include "storage/clock.h"
#include "storage/logging.h"

#include <QtTest>

using namespace kavro;

// Table-driven checks of the rules behind the pairs and schedule panel, run on plain values. Each
// slot ending in _data fills a table, and Qt Test runs the slot of the same name once per row,
// fetching the columns by name, so a column name and its type must match in both. Schedule days
// are keyed "0" for Monday to "6" for Sunday. The completion cases share one sound object and
// break a copy of it, while the opening cases are written and compared in Moscow time. The
// declaration here lets Json be a column type.
Q_DECLARE_METATYPE(Json)

class TestPairsSchedule : public QObject {
    Q_OBJECT

private slots:
    void next_interval_data();
    void next_interval();
    void builtin_pairs();
    void pair_names_of_a_platform_list();
    void completion_data();
    void completion();
    void next_opening_data();
    void next_opening();
};

// The new row starts 30 minutes after the last end and lasts an hour: 18:00 gives 18:30 to 19:30.
// Times wrap at midnight, so 23:45 gives 00:15 to 01:15. A day without rows gets 09:00 to 10:00.
void TestPairsSchedule::next_interval_data() {
    QTest::addColumn<QString>("last_end"); // empty: the day has no rows
    QTest::addColumn<QString>("start");
    QTest::addColumn<QString>("end");
    QTest::newRow("no rows") << ""
                             << "09:00"
                             << "10:00";
    QTest::newRow("after 18:00") << "18:00"
                                 << "18:30"
                                 << "19:30";
    QTest::newRow("after 23:45 wraps") << "23:45"
                                       << "00:15"
                                       << "01:15";
    QTest::newRow("after 23:00 ends past midnight") << "23:00"
                                                    << "23:30"
                                                    << "00:30";
}

void TestPairsSchedule::next_interval() {
    QFETCH(QString, last_end);
    // The empty string stands for a day without rows and has to become nullopt; parsing it would
    // hand over an invalid QTime instead.
    const std::optional<QTime> last =
        last_end.isEmpty() ? std::nullopt
                           : std::optional<QTime>(QTime::fromString(last_end, "HH:mm"));
    // The qualified name is needed because the slot of the same name hides the free function
    // inside the class.
    const ScheduleInterval added = kavro::next_interval(last);
    QTEST(added.start.toString("HH:mm"), "start");
    QTEST(added.end.toString("HH:mm"), "end");
}

// Pins the size, the ends and two entries of the built-in list, so a change to that list has to be
// repeated here and in the panel's widget test, which also counts 28 boxes.
void TestPairsSchedule::builtin_pairs() {
    const Json list = builtin_pair_list();
    QCOMPARE(list["only_pair_list"], Json("ok"));
    const QStringList names = pair_names(list);
    QCOMPARE(names.size(), 28);
    QCOMPARE(names.first(), QStringLiteral("EURUSD"));
    QCOMPARE(names.last(), QStringLiteral("BTCUSDT"));
    QCOMPARE(list["pair_list"]["GBPUSD"]["percent"], Json(50));
    QCOMPARE(list["pair_list"]["USDJPY"]["float"], Json(3));
    // A null list is the state before the platform has answered, and it yields the same names in
    // the same order.
    QCOMPARE(pair_names(Json()), names);
}

void TestPairsSchedule::pair_names_of_a_platform_list() {
    // The platform's order is kept; an answer without pairs (not received
    // yet) shows the built-in list.
    Json list = Json::parse(R"({"only_pair_list": "ok",
        "pair_list": {"ZZZOTC": {"percent": 70}, "AAABO": {}, "EURUSD": {}}})");
    // Sorted keys would put AAABO first, so this also fails if Json stops keeping the order of
    // insertion.
    QCOMPARE(pair_names(list), (QStringList{"ZZZOTC", "AAABO", "EURUSD"}));
    // An object without "pair_list" and an "ok" answer with an empty one both count as no pairs.
    QCOMPARE(pair_names(Json::object()).size(), 28);
    QCOMPARE(pair_names(Json{{"only_pair_list", "ok"}, {"pair_list", Json::object()}}).size(), 28);
    // Names ending in OTC or BO start switched off. Only the ending counts: BOEURUSD has BO in
    // front and starts on.
    QVERIFY(!default_pair_state("ZZZOTC"));
    QVERIFY(!default_pair_state("AAABO"));
    QVERIFY(default_pair_state("BOEURUSD"));
}

void TestPairsSchedule::completion_data() {
    QTest::addColumn<Json>("stored");
    QTest::addColumn<bool>("has_schedule");
    QTest::addColumn<Json>("expected");
    QTest::addColumn<QStringList>("repairs_have");

    // The sound object the broken cases are copied from. Json copies are deep, so damaging a copy
    // leaves this one intact for the next case.
    Json full = Json::parse(R"({"pairs": {"EURUSD": false}, "schedule": {}, "theme": "light"})");
    for (int d = 0; d < 7; ++d)
        full["schedule"][std::to_string(d)] =
            Json::parse(R"({"enabled": true, "intervals": [{"start": "09:00", "end": "18:00"}]})");
    // A disabled day and an enabled day with no intervals are both valid, and the first row proves
    // that neither is repaired.
    full["schedule"]["5"]["enabled"] = false;
    full["schedule"]["6"]["intervals"] = Json::array();

    QTest::newRow("a whole object is kept as it is") << full << true << full << QStringList{};
    QTest::newRow("no schedule: nothing to complete")
        << Json::parse(R"({"pairs": {}, "theme": "dark"})") << false
        << Json::parse(R"({"pairs": {}, "theme": "dark"})") << QStringList{};
    // Null input still yields an object, so callers can look up keys in the result.
    QTest::newRow("null: nothing at all") << Json() << false << Json::object() << QStringList{};

    Json missing_day = full;
    missing_day["schedule"].erase("3");
    Json with_default_day = full;
    with_default_day["schedule"]["3"] =
        Json::parse(R"({"enabled": true, "intervals": [{"start": "00:00", "end": "23:59"}]})");
    QTest::newRow("a missing day gets the default day")
        << missing_day << true << with_default_day << QStringList{"schedule day 3: missing"};

    // The day is there but empty, so each field is completed and reported by itself, unlike a
    // missing day, which gives a single message.
    Json missing_fields = full;
    missing_fields["schedule"]["1"] = Json::object();
    Json completed_fields = full;
    completed_fields["schedule"]["1"] =
        Json::parse(R"({"enabled": true, "intervals": [{"start": "00:00", "end": "23:59"}]})");
    QTest::newRow("a day without fields")
        << missing_fields << true << completed_fields
        << QStringList{"schedule day 1 \"enabled\": missing", "schedule day 1 \"intervals\""};

    // Only the unreadable side is replaced: day 0 keeps its 09:00 start and gets the end 23:59. On
    // day 2 both hours are out of range, so the row becomes 00:00 to 23:59. Messages count
    // intervals from 1, so index 0 reads as "interval 1".
    Json bad_time = full;
    bad_time["schedule"]["0"]["intervals"][0]["end"] = "18h";
    bad_time["schedule"]["2"]["intervals"] = Json::parse(R"([{"start": "25:00", "end": "26:00"}])");
    Json fixed_time = full;
    fixed_time["schedule"]["0"]["intervals"][0]["end"] = "23:59";
    fixed_time["schedule"]["2"]["intervals"] =
        Json::parse(R"([{"start": "00:00", "end": "23:59"}])");
    QTest::newRow("a time that does not read")
        << bad_time << true << fixed_time
        << QStringList{"schedule day 0 interval 1 \"end\": \"18h\", set to 23:59",
                       "schedule day 2 interval 1 \"start\""};

    // A pair whose value is not a boolean is dropped, an "enabled" that is not a boolean turns
    // into true, and a key outside 0 to 6 is removed. The expected object is therefore the same as
    // the sound one.
    Json wrong_types = full;
    wrong_types["pairs"]["GBPUSD"] = "no";
    wrong_types["schedule"]["4"]["enabled"] = "yes";
    wrong_types["schedule"]["7"] = full["schedule"]["0"];
    Json typed = full;
    typed["schedule"]["4"]["enabled"] = true;
    QTest::newRow("wrong types and an unknown day")
        << wrong_types << true << typed
        << QStringList{"pair GBPUSD", "schedule day 4 \"enabled\": \"yes\"",
                       "unknown day \"7\" dropped"};

    // The key is present though its value is a string, so has_schedule is true and all seven days
    // come from the defaults. Without the key nothing would be filled in. The theme passes through
    // untouched.
    Json schedule_text = Json::parse(R"({"pairs": [], "schedule": "always", "theme": "dark"})");
    Json all_default = Json::parse(R"({"pairs": {}, "schedule": {}, "theme": "dark"})");
    for (int d = 0; d < 7; ++d)
        all_default["schedule"][std::to_string(d)] =
            Json::parse(R"({"enabled": true, "intervals": [{"start": "00:00", "end": "23:59"}]})");
    QTest::newRow("pairs and schedule of the wrong kind")
        << schedule_text << true << all_default
        << QStringList{"\"pairs\" is not an object", "\"schedule\" is not an object"};
}

void TestPairsSchedule::completion() {
    QFETCH(Json, stored);
    QFETCH(Json, expected);
    QFETCH(QStringList, repairs_have);
    const PanelSettings out = read_panel_settings(stored);
    QTEST(out.has_schedule, "has_schedule");
    QVERIFY2(out.settings == expected, out.settings.dump().c_str());
    const QString repairs = out.repairs.join('\n');
    // The loop below does nothing for an empty list, so this comparison is what catches a repair
    // reported for a sound object.
    QCOMPARE(out.repairs.isEmpty(), repairs_have.isEmpty());
    for (const QString& part : repairs_have)
        QVERIFY2(repairs.contains(part), qPrintable(repairs));
}

// The result is the earliest moment, from now on, that lies in an interval of an enabled day.
void TestPairsSchedule::next_opening_data() {
    QTest::addColumn<QString>("schedule"); // the "schedule" object
    QTest::addColumn<QDateTime>("now");    // Moscow
    QTest::addColumn<QString>("opens");    // "yyyy-MM-dd HH:mm" Moscow; "-": none

    const QString weekdays_9_to_18 =
        R"({"0": {"enabled": true, "intervals": [{"start": "09:00", "end": "18:00"}]},
            "1": {"enabled": true, "intervals": [{"start": "09:00", "end": "18:00"}]},
            "2": {"enabled": true, "intervals": [{"start": "13:00", "end": "14:00"},
                                                 {"start": "09:00", "end": "10:00"}]},
            "3": {"enabled": true, "intervals": [{"start": "09:00", "end": "18:00"}]},
            "4": {"enabled": true, "intervals": [{"start": "09:00", "end": "18:00"}]},
            "5": {"enabled": false, "intervals": [{"start": "00:00", "end": "23:59"}]},
            "6": {"enabled": true, "intervals": []}})";
    // Wednesday 4 March 2026 has two intervals, listed out of order.
    QTest::newRow("before the day's first interval")
        << weekdays_9_to_18 << moscow_datetime(2026, 3, 4, 8, 0) << "2026-03-04 09:00";
    // At 11:00 the 09:00 to 10:00 row is over, which leaves 13:00. The row before shows the
    // opposite: at 08:00 the answer is 09:00, although 13:00 is listed first.
    QTest::newRow("between two intervals: the later one, not the listed first")
        << weekdays_9_to_18 << moscow_datetime(2026, 3, 4, 11, 0) << "2026-03-04 13:00";
    QTest::newRow("one second after the end: tomorrow")
        << weekdays_9_to_18 << moscow_datetime(2026, 3, 4, 14, 0, 1) << "2026-03-05 09:00";
    // Friday 6 March is over at 18:00, day "5" is disabled and day "6" has no rows, so the search
    // runs on to Monday the 9th.
    QTest::newRow("Friday evening: over a disabled Saturday and an empty Sunday to Monday")
        << weekdays_9_to_18 << moscow_datetime(2026, 3, 6, 18, 30) << "2026-03-09 09:00";
    QTest::newRow("inside an interval: now")
        << weekdays_9_to_18 << moscow_datetime(2026, 3, 4, 9, 30) << "2026-03-04 09:30";
    // The search has to reach the same weekday again, seven days on; stopping after six would find
    // nothing here.
    QTest::newRow("only the same weekday, a week on")
        << R"({"2": {"enabled": true, "intervals": [{"start": "09:00", "end": "10:00"}]}})"
        << moscow_datetime(2026, 3, 4, 11, 0) << "2026-03-11 09:00";
    QTest::newRow("an interval ending before it starts admits nothing")
        << R"({"2": {"enabled": true, "intervals": [{"start": "18:00", "end": "09:00"}]}})"
        << moscow_datetime(2026, 3, 4, 8, 0) << "-";
    // Days absent from the object open nothing either, so the answer is none.
    QTest::newRow("every day disabled")
        << R"({"0": {"enabled": false, "intervals": [{"start": "09:00", "end": "18:00"}]}})"
        << moscow_datetime(2026, 3, 4, 8, 0) << "-";
}

void TestPairsSchedule::next_opening() {
    QFETCH(QString, schedule);
    QFETCH(QDateTime, now);
    const Json settings = Json{{"pairs", Json::object()}, {"schedule", parse_json(sstr(schedule))}};
    // The time goes in as UTC and the result is turned back to Moscow, so a mix-up of the two
    // zones would shift the expected hour.
    const auto opens = next_schedule_opening(settings, now.toUTC());
    QTEST(opens ? to_moscow(*opens).toString("yyyy-MM-dd HH:mm") : QStringLiteral("-"), "opens");
}

// No widgets are used, so the variant without a GUI application is enough and needs no display.
QTEST_GUILESS_MAIN(TestPairsSchedule)
#include "tst_pairs_schedule.moc"
