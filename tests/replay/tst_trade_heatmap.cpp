// The weekday x hour grid of the outcomes and the schedule proposed from it.

#include "replay/trade_heatmap.h"
#include "storage/clock.h"

#include <QtTest>

using namespace kavro;

namespace {

// Monday 2 March 2026 plus days, at the hour and minute, Moscow time.
ReplayOutcome outcome(int day, int hour, int minute, OutcomeKind kind, double money,
                      const QString& currency = QStringLiteral("$")) {
    ReplayOutcome o;
    o.pair = QStringLiteral("EURUSD");
    // Day 0 is Monday, the same count as the first index of the grid's cells, so outcome(2, 23,
    // 40, ...) falls on Wednesday 4 March and belongs in cells[2][23].
    o.open_ms = moscow_datetime(2026, 3, 2 + day, hour, minute).toMSecsSinceEpoch();
    o.close_ms = o.open_ms + 60000;
    o.kind = kind;
    o.money = money;
    o.stake = 10;
    o.currency = currency;
    return o;
}

// Monday 10:00-10:59: one win in three; Wednesday 23:xx: one loss.
std::vector<ReplayOutcome> history() {
    // The dollar outcomes of Monday sum to 8 - 10 - 7 = -9. The rouble win is large on purpose of
    // contrast: counted among the dollars, it would turn the net into 71 and the trades into 4.
    return {outcome(0, 10, 5, OutcomeKind::Win, 8), outcome(0, 10, 30, OutcomeKind::Loss, -10),
            outcome(0, 10, 59, OutcomeKind::Refund, -7), outcome(2, 23, 40, OutcomeKind::Loss, -10),
            outcome(0, 10, 15, OutcomeKind::Win, 80, QStringLiteral("₽"))};
}

// Builds one day as the schedule stores it. "08:30-10:30,14:00-16:00" becomes two start/end pairs
// in the order given, and an empty text becomes an empty list.
Json day(bool enabled, const QString& intervals) {
    Json list = Json::array();
    for (const QString& part : intervals.split(QLatin1Char(','), Qt::SkipEmptyParts))
        list.push_back(Json{{"start", sstr(part.section(QLatin1Char('-'), 0, 0).trimmed())},
                            {"end", sstr(part.section(QLatin1Char('-'), 1).trimmed())}});
    return Json{{"enabled", enabled}, {"intervals", list}};
}

// Turns a day back into the text form day() takes, so a proposal can be compared with one string;
// the order of the intervals counts in that comparison.
QString intervals_text(const Json& day) {
    QStringList parts;
    for (const Json& i : day["intervals"])
        parts << qstr(i["start"].get<std::string>()) + QLatin1Char('-') +
                     qstr(i["end"].get<std::string>());
    return parts.join(QLatin1Char(','));
}

} // namespace

class TestTradeHeatmap : public QObject {
    Q_OBJECT

private slots:
    void grid_by_weekday_and_hour();
    void proposal_data();
    void proposal();
};

void TestTradeHeatmap::grid_by_weekday_and_hour() {
    const std::vector<ReplayOutcome> h = history();
    QCOMPARE(heat_currencies(h), QStringList({QStringLiteral("$"), QStringLiteral("₽")}));
    const HeatGrid dollars = heat_grid(h, QStringLiteral("$"));
    const HeatCell& monday_10 = dollars.cells[0][10];
    QCOMPARE(monday_10.trades, 3);
    QCOMPARE(monday_10.wins, 1);
    QCOMPARE(monday_10.net, -9.0);
    QCOMPARE(dollars.cells[2][23].trades, 1);
    QCOMPARE(dollars.cells[2][23].win_rate(), 0.0);
    // Summing the whole grid shows that no outcome was counted twice or put into another cell: 3
    // on Monday and 1 on Wednesday.
    int total = 0;
    for (const auto& d : dollars.cells)
        for (const HeatCell& c : d)
            total += c.trades;
    QCOMPARE(total, 4); // the rouble trade has a grid of its own
    QCOMPARE(heat_grid(h, QStringLiteral("₽")).cells[0][10].wins, 1);
    // Sunday 23:59 Moscow is Sunday 20:59 UTC; Monday 00:00 Moscow is Sunday 21:00 UTC.
    QCOMPARE(moscow_weekday_hour(moscow_datetime(2026, 3, 8, 23, 59).toMSecsSinceEpoch()),
             std::make_pair(6, 23));
    // The hour and the weekday both depend on the zone here: read as UTC, this moment would give
    // (6, 21), the wrong day as well as the wrong hour.
    QCOMPARE(moscow_weekday_hour(moscow_datetime(2026, 3, 9, 0, 0).toMSecsSinceEpoch()),
             std::make_pair(0, 0));
}

void TestTradeHeatmap::proposal_data() {
    QTest::addColumn<QString>("monday"); // intervals, or "off"
    QTest::addColumn<QString>("trades"); // "hour:won/lost" of Monday
    QTest::addColumn<double>("min_rate");
    QTest::addColumn<int>("min_trades");
    QTest::addColumn<QString>("expected"); // Monday's intervals after the proposal
    QTest::addColumn<QString>("hours_off");

    // One win in three is 33.3 %, below the bar of 50, and three trades meet the minimum of three.
    // Interval ends are whole minutes that still belong to the interval, so the first piece stops
    // at 09:59 and the second starts at 11:00.
    QTest::newRow("a losing hour is cut out") << "00:00-23:59"
                                              << "10:1/2" << 50.0 << 3 << "00:00-09:59,11:00-23:59"
                                              << "10";
    // The same hour as above, but its three trades are one short of the minimum, so its poor rate
    // does not count.
    QTest::newRow("too few trades to judge") << "00:00-23:59"
                                             << "10:1/2" << 50.0 << 4 << "00:00-23:59"
                                             << "";
    // One win in two is exactly 50 %: only a rate below the bar closes an hour.
    QTest::newRow("win rate at the bar stays") << "00:00-23:59"
                                               << "10:1/1" << 50.0 << 2 << "00:00-23:59"
                                               << "";
    // Cutting at the very start or end leaves one shorter interval and no empty piece beside it.
    QTest::newRow("first and last hour") << "00:00-23:59"
                                         << "0:0/1; 23:0/1" << 50.0 << 1 << "01:00-22:59"
                                         << "0,23";
    // The end minute 18:00 is itself open, so hour 18 counts as part of the interval and the cut
    // moves the end back to 17:59.
    QTest::newRow("the hour the interval ends in") << "09:00-18:00"
                                                   << "18:0/2" << 50.0 << 1 << "09:00-17:59"
                                                   << "18";
    // Hour 20 is already closed, so it neither changes the intervals nor appears among the hours
    // switched off.
    QTest::newRow("an hour outside every interval") << "09:00-18:00"
                                                    << "20:0/2" << 50.0 << 1 << "09:00-18:00"
                                                    << "";
    // Each cut touches only the interval that holds the hour. Hour 15 splits the second one, and
    // what remains after it is the single minute 16:00-16:00, which is kept.
    QTest::newRow("two intervals, one hour each")
        << "08:30-10:30,14:00-16:00"
        << "10:0/3; 15:0/3" << 40.0 << 3 << "08:30-09:59,14:00-14:59,16:00-16:00"
        << "10,15";
    // Hour 10 has a rate of 0 and enough trades, yet the intervals of a disabled day stay as they
    // are and no hour is reported.
    QTest::newRow("a day switched off stays off") << "off"
                                                  << "10:0/3" << 50.0 << 1 << "09:00-18:00"
                                                  << "";
}

void TestTradeHeatmap::proposal() {
    QFETCH(QString, monday);
    QFETCH(QString, trades);
    QFETCH(double, min_rate);
    QFETCH(int, min_trades);
    QFETCH(QString, expected);
    QFETCH(QString, hours_off);

    HeatGrid grid;
    for (const QString& part : trades.split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
        const int hour = part.section(QLatin1Char(':'), 0, 0).trimmed().toInt();
        // "10:1/2" gives 1 win and 1 + 2 = 3 trades in cell [0][10]. Only Monday's row is filled,
        // which is why the loop over hours_off below expects weekday 0.
        HeatCell& c = grid.cells[0][static_cast<std::size_t>(hour)];
        c.wins = part.section(QLatin1Char(':'), 1).section(QLatin1Char('/'), 0, 0).toInt();
        c.trades = c.wins + part.section(QLatin1Char('/'), 1).toInt();
    }
    // Tuesday loses everywhere too, but is not part of the grid's trades.
    Json schedule = Json::object();
    schedule["0"] = monday == QLatin1String("off") ? day(false, QStringLiteral("09:00-18:00"))
                                                   : day(true, monday);
    schedule["1"] = day(true, QStringLiteral("09:00-18:00"));

    const ScheduleProposal p = propose_schedule(schedule, grid, min_rate, min_trades);
    QCOMPARE(intervals_text(p.schedule["0"]), expected);
    QCOMPARE(p.schedule["0"]["enabled"].get<bool>(), monday != QLatin1String("off"));
    QStringList off;
    // The hours are joined in the order they come, so the expected text "0,23" also fixes that
    // order.
    for (const auto& [weekday, hour] : p.hours_off) {
        QCOMPARE(weekday, 0);
        off << QString::number(hour);
    }
    QCOMPARE(off.join(QLatin1Char(',')), hours_off);
    // The other days as they were; a day the schedule lacks is open all day.
    QCOMPARE(p.schedule["1"], schedule["1"]);
    // Friday is not in the schedule passed in; the proposal adds it, and the size below shows that
    // the result holds seven days.
    QCOMPARE(intervals_text(p.schedule["4"]), QStringLiteral("00:00-23:59"));
    QCOMPARE(int(p.schedule.size()), 7);
}

QTEST_GUILESS_MAIN(TestTradeHeatmap)
#include "tst_trade_heatmap.moc"
