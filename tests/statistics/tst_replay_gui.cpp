// The replay dialog and the heatmap dialog on real widgets, over listed
// records: the replay of a saved table shows both runs' figures and curves,
// a file that is not a table is told and left alone; the heatmap tells a
// cell's count on hover and hands its proposal over.

#include "statistics/gui/heatmap_dialog.h"
#include "statistics/gui/replay_dialog.h"
#include "statistics/statistic_view_data.h"
#include "storage/json.h"
#include "widgets/themes.h"

#include <QApplication>
#include <random>

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QtCharts/QChart>
#include <QtCharts/QLineSeries>
#include <QtTest>

using namespace kavro;

namespace {

// Milliseconds, as an upper limit only: the waits end as soon as their condition holds.
constexpr int kWait = 20000;

// The prices are the same for wins and losses, so records differ only in their times, volume and
// result text. The opening time doubles as the id, so two trades opened in the same second would
// share one.
Json trade(const char* open_time, const char* close_time, double volume, const char* result) {
    return Json{{"option_id", open_time},
                {"status", "completed"},
                {"type_account", "demo"},
                {"asset", "EURUSD"},
                {"open_time", open_time},
                {"expiration", "00:01:00"},
                {"close_time", close_time},
                {"open_price", 1.1},
                {"trade_type", "BUY"},
                {"close_price", 1.2},
                {"points", -0.1},
                {"volume", volume},
                {"refund", 0},
                {"percentage", "80%"},
                {"result", result},
                {"loss_refund", false}};
}

// Monday 2 March 2026, 10:00 to 10:03 Moscow time: loss, loss, win at a
// stake of 10 each.
std::shared_ptr<const StatisticRows> listed() {
    // Each trade closes in the very second the next one opens. The replay has to count that result
    // before it picks the next stake, or the doubling expected below would not happen.
    Json data{
        {"trades", Json::array({trade("02-03-2026 10:00:00", "02-03-2026 10:01:00", 10, "-10$"),
                                trade("02-03-2026 10:01:00", "02-03-2026 10:02:00", 10, "-10$"),
                                trade("02-03-2026 10:02:00", "02-03-2026 10:03:00", 10, "8$")})}};
    // The bounds are wide enough to let every record through.
    StatisticFilter filter;
    filter.from = 0;
    filter.to = 99999999999999999;
    return build_statistic_rows(std::move(data), filter, {{"demo", "Demo"}});
}

// Mode 2 doubling after a loss: 10, 20, 40.
Json martingale() {
    // The keys count from 0 but on_loss names rows from 1, so i + 2 is the row after the current
    // one: key "0" leads to row 2 and key "1" to row 3. The take_profit is far beyond what three
    // small trades can reach.
    Json table = Json::object();
    const char* stakes[] = {"10", "20", "40"};
    for (int i = 0; i < 3; ++i)
        table[std::to_string(i)] =
            Json{{"mm_type", "2"},  {"investment", stakes[i]},      {"expiration", "00:01:00"},
                 {"on_win", 0},     {"on_loss", i < 2 ? i + 2 : 0}, {"take_profit", "100000"},
                 {"stop_loss", "0"}};
    return table;
}

// A cell that was never filled has no item. An empty text then makes the comparison fail, where a
// null pointer would crash the test.
QString cell(QTableWidget* t, int row, int column) {
    return t->item(row, column) ? t->item(row, column)->text() : QString();
}

} // namespace

// Both dialogs deliver their results through the event loop, so each test attaches a signal spy,
// starts the work and waits before it reads a widget.
class TestReplayGui : public QObject {
    Q_OBJECT

private slots:
    void replays_a_saved_table();
    void tells_a_file_that_is_not_a_table();
    void replays_the_editor_table();
    void heatmap_hover_and_proposal();
    // With KAVRO_SCREENSHOT_DIR set: the README's pictures of both dialogs.
    void screenshots();
};

void TestReplayGui::replays_a_saved_table() {
    // The directory and the table in it are removed when the test ends.
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("mm_data.log"));
    write_file(path, dump_json(martingale()));

    ReplayDialogOptions o;
    o.rows = listed();
    o.account_labels = [] { return AccountLabels{{"demo", "Демо аккаунт"}}; };
    ReplayDialog dialog(o);
    dialog.show();
    // The button is enabled only after the dialog is ready, and a click on a disabled button would
    // be ignored.
    QTRY_VERIFY_WITH_TIMEOUT(dialog.run_button()->isEnabled(), kWait);
    QCOMPARE(dialog.account_box()->currentData().toString(), QStringLiteral("demo"));
    QCOMPARE(dialog.account_box()->currentText(), QStringLiteral("Демо аккаунт"));
    QVERIFY(dialog.file_choice()->isChecked()); // no editor given
    dialog.file_edit()->setText(path);
    // The spy has to exist before the click, or an early signal would go unrecorded.
    QSignalSpy done(&dialog, &ReplayDialog::finished_replay);
    QTest::mouseClick(dialog.run_button(), Qt::LeftButton);
    QVERIFY(done.wait(kWait));
    QCOMPARE(done.front().front().toBool(), true);

    // 10, 20 and 40 lost, lost, won 80 %: -10 -20 +32 beside -10 -10 +8.
    QTableWidget* f = dialog.figures();
    // Column 0 is the replay and column 1 the trades as listed. The win paid 8 on 10, so a stake
    // of 40 earns 32, and -10 - 20 + 32 leaves +2.
    QCOMPARE(cell(f, 0, 0), QStringLiteral("+2.0$"));
    QCOMPARE(cell(f, 0, 1), QStringLiteral("-12.0$"));
    // These match the highest stake of each run: 40 after two doublings against a constant 10.
    QCOMPARE(cell(f, 3, 0), QStringLiteral("40.0$"));
    QCOMPARE(cell(f, 3, 1), QStringLiteral("10.0$"));
    QCOMPARE(cell(f, 4, 0), QStringLiteral("2"));
    QCOMPARE(cell(f, 5, 0), QStringLiteral("2"));
    // The listed trades have no value for this row, which shows as a dash and not as a zero.
    QCOMPARE(cell(f, 5, 1), QStringLiteral("—"));
    QCOMPARE(cell(f, 7, 0), QStringLiteral("3"));
    const auto series = dialog.chart()->series();
    QCOMPARE(series.size(), 2);
    // Three trades give four points in each curve, one more than there are trades.
    QCOMPARE(static_cast<QtCharts::QLineSeries*>(series[0])->count(), 4);
    QCOMPARE(static_cast<QtCharts::QLineSeries*>(series[1])->count(), 4);
    QVERIFY(dialog.status()->text().contains(QStringLiteral("3")));
}

void TestReplayGui::tells_a_file_that_is_not_a_table() {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("mm_data.log"));
    // The closing brace is missing, so this does not parse as JSON.
    write_file(path, "{\"0\": 5");
    ReplayDialogOptions o;
    // Neither account labels nor an editor table is set: the dialog has to work without these
    // callbacks.
    o.rows = listed();
    ReplayDialog dialog(o);
    QTRY_VERIFY_WITH_TIMEOUT(dialog.run_button()->isEnabled(), kWait);
    dialog.file_edit()->setText(path);
    QSignalSpy done(&dialog, &ReplayDialog::finished_replay);
    dialog.run();
    QVERIFY(done.wait(kWait));
    // The finished signal comes on failure too, with false, so whoever waits for it is not left
    // hanging.
    QCOMPARE(done.front().front().toBool(), false);
    // Only the start of the message is fixed; the text after it may vary.
    QVERIFY2(dialog.status()->text().startsWith(QStringLiteral("Проверка не выполнена")),
             qPrintable(dialog.status()->text()));
    QCOMPARE(QByteArray::fromStdString(read_file(path)), QByteArray("{\"0\": 5"));
    // A failed run must leave the figures blank.
    QVERIFY(dialog.figures()->item(0, 0) == nullptr);
}

void TestReplayGui::replays_the_editor_table() {
    // The callback keeps a reference to this counter, so it is declared before the dialog and
    // outlives it.
    int asked = 0;
    ReplayDialogOptions o;
    o.rows = listed();
    o.editor_table = [&asked] {
        ++asked;
        Json t = martingale();
        // Only the first row's mode changes and the others still say "2". The figures below show
        // that the first row decides for the whole table.
        t["0"]["mm_type"] = "0"; // mode 0: row 1 every time
        return t;
    };
    ReplayDialog dialog(o);
    QTRY_VERIFY_WITH_TIMEOUT(dialog.run_button()->isEnabled(), kWait);
    // Given an editor table, the dialog selects it by itself, and no file path is needed.
    QVERIFY(dialog.editor_choice()->isChecked());
    QSignalSpy done(&dialog, &ReplayDialog::finished_replay);
    dialog.run();
    QVERIFY(done.wait(kWait));
    // One run asks for the table exactly once, and building the dialog does not ask at all.
    QCOMPARE(asked, 1);
    // With the stake fixed at 10 the replay repeats the listed result: -10 - 10 + 8 = -12.
    QCOMPARE(cell(dialog.figures(), 0, 0), QStringLiteral("-12.0$"));
    QCOMPARE(cell(dialog.figures(), 3, 0), QStringLiteral("10.0$"));
}

void TestReplayGui::heatmap_hover_and_proposal() {
    std::vector<Json> proposed;
    HeatmapDialogOptions o;
    o.rows = listed();
    // Monday, key "0", is open from 09:00 to 18:00, so the hour of the trades lies inside the
    // interval and can be cut out of it.
    o.current_schedule = [] {
        return Json{
            {"0", Json{{"enabled", true},
                       {"intervals", Json::array({Json{{"start", "09:00"}, {"end", "18:00"}}})}}}};
    };
    o.propose = [&proposed](const Json& s) {
        proposed.push_back(s);
        return true;
    };
    HeatmapDialog dialog(o);
    dialog.resize(1000, 420);
    dialog.show();
    // The spy is attached after the dialog is built and shown, so this works only because the
    // signal comes from a later turn of the event loop.
    QSignalSpy ready(&dialog, &HeatmapDialog::outcomes_ready);
    QVERIFY(ready.wait(kWait));

    HeatmapWidget* map = dialog.heatmap();
    // The cell of Monday 10:00 lies right of the ten hour columns.
    QPoint inside;
    // The break leaves just the inner loop; the outer one stops because inside is no longer null.
    for (int x = 0; x < map->width() && inside.isNull(); ++x)
        for (int y = 0; y < map->height(); ++y)
            if (map->cell_at(QPoint(x, y)) == std::make_pair(0, 10)) {
                // The scan hits the cell at its edge, so the point is moved three pixels inward.
                // The check after the loop confirms that it is still the same cell.
                inside = QPoint(x + 3, y + 3);
                break;
            }
    QVERIFY(!inside.isNull());
    QCOMPARE(map->cell_at(inside), std::make_pair(0, 10));
    // All three trades opened in the hour from 10:00 and one of them won, hence 33.3 %.
    const QString hover = map->cell_text(0, 10);
    QVERIFY2(hover.contains(QStringLiteral("сделок 3")), qPrintable(hover));
    QVERIFY2(hover.contains(QStringLiteral("(33.3 %)")), qPrintable(hover));
    QVERIFY(map->cell_text(0, 11).contains(QStringLiteral("сделок 0")));

    // One win in three is below 50 % over at least 3 trades.
    dialog.rate_edit()->setValue(50);
    // The cell holds exactly three trades, so the minimum is inclusive.
    dialog.trades_edit()->setValue(3);
    QTest::mouseClick(dialog.propose_button(), Qt::LeftButton);
    QCOMPARE(int(proposed.size()), 1);
    // Removing hour 10 splits the interval in two. The first part ends at 09:59 and not at 10:00,
    // and the second begins with the next full hour.
    QCOMPARE(
        proposed[0]["0"]["intervals"],
        Json::parse(R"([{"start": "09:00", "end": "09:59"}, {"start": "11:00", "end": "18:00"}])"));
    // Four trades are asked for: nothing to propose.
    dialog.trades_edit()->setValue(4);
    // The callback must not be called at all in this case, so the count stays at 1.
    dialog.propose();
    QCOMPARE(int(proposed.size()), 1);
}

void TestReplayGui::screenshots() {
    const QString out = qEnvironmentVariable("KAVRO_SCREENSHOT_DIR");
    // QSKIP returns from the test, so an ordinary run writes no pictures.
    if (out.isEmpty())
        QSKIP("KAVRO_SCREENSHOT_DIR is not set");
    // Two weeks of one-minute signals from 08:00 to 20:59, some hours better
    // than others.
    std::mt19937 random(7);
    Json trades = Json::array();
    // Twelve days from a Monday, less one weekend, leave ten trading days of 13 hours with 4
    // trades each: 520 records.
    for (int day = 0; day < 12; ++day) {
        const QDate date = QDate(2026, 3, 2).addDays(day);
        if (date.dayOfWeek() > 5)
            continue;
        for (int hour = 8; hour <= 20; ++hour)
            for (int n = 0; n < 4; ++n) {
                // At 8 won against 10 lost, break-even lies near 55.6 %, so only the hours from 11
                // to 15 are expected to gain.
                const double p = hour >= 11 && hour <= 15 ? 0.64 : (hour >= 18 ? 0.38 : 0.52);
                const bool won = std::uniform_real_distribution<>(0, 1)(random) < p;
                // Openings at minutes 0, 14, 28 and 42 keep the one-minute trades from
                // overlapping.
                const QDateTime open(date, QTime(hour, n * 14), Qt::UTC);
                const QString f = QStringLiteral("dd-MM-yyyy HH:mm:ss");
                trades.push_back(trade(open.toString(f).toUtf8().constData(),
                                       open.addSecs(60).toString(f).toUtf8().constData(), 10,
                                       won ? "8$" : "-10$"));
            }
    }
    StatisticFilter filter;
    filter.to = 99999999999999999;
    const auto rows = build_statistic_rows(Json{{"trades", trades}}, filter, {{"demo", "Demo"}});
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("mm_data.log"));
    write_file(path, dump_json(martingale()));

    // The style sheet applies to the whole application, so it is changed before each dialog is
    // built and cleared at the end.
    qApp->setStyleSheet(app_stylesheet(QStringLiteral("dark")));
    ReplayDialogOptions o;
    o.rows = rows;
    o.theme = [] { return QStringLiteral("dark"); };
    ReplayDialog replay(o);
    replay.resize(1280, 680);
    replay.show();
    QTRY_VERIFY_WITH_TIMEOUT(replay.run_button()->isEnabled(), kWait);
    replay.file_edit()->setText(path);
    replay.balance_edit()->setValue(500);
    QSignalSpy done(&replay, &ReplayDialog::finished_replay);
    replay.run();
    QVERIFY(done.wait(kWait));
    // Replaces the temporary path with a neutral one for the picture. This has to wait until the
    // replay is done, since the run reads the file named here.
    replay.file_edit()->setText(QStringLiteral("~/tables/mm_data.log"));
    // Leaves the event loop time to lay out and paint before the window is grabbed.
    QTest::qWait(300);
    QVERIFY(replay.grab().save(out + QStringLiteral("/replay-dialog.png")));

    qApp->setStyleSheet(app_stylesheet(QStringLiteral("light")));
    HeatmapDialogOptions h;
    h.rows = rows;
    h.theme = [] { return QStringLiteral("light"); };
    h.current_schedule = [] { return Json::object(); };
    h.propose = [](const Json&) { return true; };
    HeatmapDialog heat(h);
    heat.resize(1200, 460);
    heat.show();
    QSignalSpy ready(&heat, &HeatmapDialog::outcomes_ready);
    QVERIFY(ready.wait(kWait));
    // Each weekday occurs twice with four trades an hour, so a cell holds exactly 8. A higher
    // minimum would leave nothing to propose.
    heat.trades_edit()->setValue(8);
    heat.propose();
    QTest::qWait(300);
    QVERIFY(heat.grab().save(out + QStringLiteral("/heatmap-dialog.png")));
    qApp->setStyleSheet(QString());
}

// Real widgets need a full QApplication, which this main creates.
QTEST_MAIN(TestReplayGui)
#include "tst_replay_gui.moc"
