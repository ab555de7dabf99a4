// The pairs and schedule panel on real widgets with a real settings file in
// a temporary data directory: the grid, the initial states, what is written
// (and when nothing is), adding, removing and toggling intervals, and a
// stored schedule completed from the defaults.

#include "filters/gui/side_panel.h"
#include "filters/pairs_schedule.h"
#include "storage/logging.h"
#include "storage/settings_files.h"
#include "support/test_env.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTimeEdit>
#include <QVBoxLayout>
#include <QtTest>

using namespace kavro;
using namespace kavro::test;

// Runs the pairs and schedule panel on real widgets against a real settings file. A test prepares
// a stored object, has the rig save it, load it and build the panel from it, then clicks or edits
// and compares three things: what the widgets show, what the file holds and what was published.
// The rig plays the window, so a published object becomes the snapshot the panel reads next. All
// tests share one log file, set up before the first of them. The declaration here lets Json be
// used as a metatype.
Q_DECLARE_METATYPE(Json)

namespace {

// The window's side of the panel: the published snapshot and a side area.
struct PanelRig {
    // Declared first and so destroyed last, after the widgets, which keeps the directory in place
    // for as long as the panel exists.
    std::unique_ptr<TempDataDir> data = std::make_unique<TempDataDir>();
    std::shared_ptr<const Json> settings = std::make_shared<const Json>(Json::object());
    // Keeps each published object in order, so a test can compare the last one with the file.
    QList<Json> published;
    QWidget side;
    QVBoxLayout* layout = new QVBoxLayout(&side);
    QLabel* placeholder = new QLabel(QStringLiteral("placeholder"), &side);
    SidePanel* panel = nullptr;

    PanelRig() { layout->addWidget(placeholder); }

    // Writes the stored object (null: no file), then builds the panel.
    void build(const Json& stored, const Json& pair_list = Json()) {
        // Saving is skipped for null, so the loader meets a directory without a file, as on a
        // first start.
        if (!stored.is_null())
            save_additional_settings_data(stored);
        const Json loaded = load_additional_settings_data();
        // The snapshot is always an object, even if loading gave something else, so key lookups on
        // it work.
        settings = std::make_shared<const Json>(loaded.is_object() ? loaded : Json::object());
        SidePanelHost host;
        // Reads the member at each call instead of capturing the pointer's value, so the panel
        // sees the object published last.
        host.settings = [this] { return settings; };
        host.publish_settings = [this](Json s) {
            published << s;
            settings = std::make_shared<const Json>(std::move(s));
        };
        host.news.publish = [](std::shared_ptr<const NewsInputs>) {};
        panel = new SidePanel(std::move(host), &side);
        panel->createAdditionalSettings(pair_list, layout, placeholder);
    }

    // Reads from disk each time. The text reveals any rewrite that changes a byte, while the
    // parsed form below compares content.
    QString file_text() const { return qstr(read_file(data->file(ADDITIONAL_SETTINGS_FILE))); }
    Json file() const { return parse_json(read_file(data->file(ADDITIONAL_SETTINGS_FILE))); }

    // Returns null for a pair that has no box, so callers must ask only for names in the list they
    // built with.
    QCheckBox* pair(const QString& name) const {
        for (const auto& [n, box] : panel->pair_checkboxes())
            if (n == name)
                return box;
        return nullptr;
    }
    // The index is 0 for Monday to 6 for Sunday; the lookup is not checked, so another value is
    // not allowed.
    const SidePanel::DayEntry& day(int index) const {
        return panel->schedule_settings().find(panel->weekdays()[index]).value();
    }
    // "09:00-18:00" per row of a day.
    QStringList rows(int index) const {
        QStringList out;
        for (const auto& r : day(index).rows)
            out << r.start->time().toString("HH:mm") + '-' + r.end->time().toString("HH:mm");
        return out;
    }
};

// Default settings with Monday's rows replaced by a text such as "08:00-09:00,10:00-11:00", which
// gives two intervals.
Json stored_with_schedule(const QString& first_day_rows) {
    Json s = default_additional_settings();
    s["theme"] = "dark";
    Json rows = Json::array();
    // Skipping empty parts makes an empty text give no rows; otherwise it would give one row with
    // empty times.
    for (const QString& r : first_day_rows.split(',', Qt::SkipEmptyParts))
        rows.push_back(
            Json{{"start", sstr(r.section('-', 0, 0))}, {"end", sstr(r.section('-', 1))}});
    s["schedule"]["0"]["intervals"] = rows;
    return s;
}

// Takes the first pairs of the built-in list in their order, in the shape of a platform answer. A
// count above the list's size gives the whole list.
Json pair_list_of(int count) {
    Json pairs = Json::object();
    const Json all = builtin_pair_list()["pair_list"];
    int i = 0;
    for (auto it = all.begin(); it != all.end() && i < count; ++it, ++i)
        pairs[it.key()] = it.value();
    return Json{{"only_pair_list", "ok"}, {"pair_list", pairs}};
}

} // namespace

class TestSidePanel : public QObject {
    Q_OBJECT

    QTemporaryDir logs_;
    QString log_file_;

    // An unreadable file gives an empty text, so a test looking for a message fails on its own
    // check.
    QString log_text() const {
        QFile f(log_file_);
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
    }

private slots:
    void initTestCase() {
        log_file_ = logs_.filePath(QStringLiteral("log.txt"));
        // Runs once before all tests. The log has to be open before a panel is built, because
        // repairs are reported during the build.
        klog::setup_file(log_file_, klog::kMaxLogBytes, 1, false);
    }

    void grid_shapes_data();
    void grid_shapes();
    void initial_pair_states();
    void first_start_writes_nothing();
    void stored_object_without_schedule();
    void built_once_in_place_of_the_placeholder();
    void shows_in_a_window_on_screen_or_with_the_window_data();
    void shows_in_a_window_on_screen_or_with_the_window();
    void add_interval_data();
    void add_interval();
    void remove_and_toggle();
    void pair_change_keeps_the_theme_and_unlisted_pairs();
    void broken_schedule_completed_from_the_defaults();
};

// Three columns are filled from the left, with a third of the pairs, rounded up, as the row count:
// 28 pairs need 10 rows and leave 8 for the last column, and 4 pairs need 2 rows and leave the
// last column empty.
void TestSidePanel::grid_shapes_data() {
    QTest::addColumn<int>("pairs");
    QTest::addColumn<int>("rows");
    QTest::addColumn<QList<int>>("columns"); // boxes per column
    QTest::newRow("28 built-in pairs") << 28 << 10 << QList<int>{10, 10, 8};
    QTest::newRow("4 pairs") << 4 << 2 << QList<int>{2, 2, 0};
    QTest::newRow("1 pair") << 1 << 1 << QList<int>{1, 0, 0};
}

void TestSidePanel::grid_shapes() {
    QFETCH(int, pairs);
    PanelRig rig;
    // The 28 case passes null instead of a list, so it also covers the fallback to the built-in
    // pairs.
    rig.build(Json(), pairs == 28 ? Json() : pair_list_of(pairs));
    QCOMPARE(rig.panel->pair_checkboxes().size(), pairs);

    auto* grid = rig.panel->findChild<QWidget*>("pairs_grid");
    QVERIFY(grid);
    auto* layout = qobject_cast<QGridLayout*>(grid->layout());
    QList<int> columns{0, 0, 0};
    int max_row = -1;
    const QStringList names = pair_names(pairs == 28 ? Json() : pair_list_of(pairs));
    for (int i = 0; i < names.size(); ++i) {
        int row = 0, column = 0, rs = 0, cs = 0;
        // The position is asked for by widget, so the check does not depend on the order in which
        // boxes were added to the layout.
        layout->getItemPosition(layout->indexOf(rig.pair(names[i])), &row, &column, &rs, &cs);
        // Filled column by column: the next pair goes below the previous one.
        QCOMPARE(GridCell({row, column}), pair_grid_cell(i, pairs));
        columns[column] += 1;
        max_row = std::max(max_row, row);
    }
    QTEST(max_row + 1, "rows");
    QTEST(columns, "columns");
}

void TestSidePanel::initial_pair_states() {
    // The first two built-in pairs are EURUSD and EURAUD; the three added names carry the endings
    // that start switched off.
    Json list = pair_list_of(2);
    list["pair_list"]["EURUSD_OTC"] = Json::object();
    list["pair_list"]["GBPUSDBO"] = Json::object();
    list["pair_list"]["AUDUSD_OTC"] = Json::object();
    Json stored = default_additional_settings();
    // One stored value against each default: EURAUD would start on and AUDUSD_OTC off, and both
    // are turned round.
    stored["pairs"] = Json{{"EURAUD", false}, {"AUDUSD_OTC", true}};
    PanelRig rig;
    rig.build(stored, list);
    QVERIFY(rig.pair("EURUSD")->isChecked());      // no stored value
    QVERIFY(!rig.pair("EURAUD")->isChecked());     // stored off
    QVERIFY(!rig.pair("EURUSD_OTC")->isChecked()); // OTC starts off
    QVERIFY(!rig.pair("GBPUSDBO")->isChecked());   // BO starts off
    QVERIFY(rig.pair("AUDUSD_OTC")->isChecked());  // stored value wins
}

void TestSidePanel::first_start_writes_nothing() {
    PanelRig rig;
    rig.build(Json()); // no file: the loader writes its defaults
    // Taken after the build, so the comparison with the defaults below is what shows that building
    // changed no content.
    const QString written_by_loader = rig.file_text();
    QCOMPARE(rig.file(), default_additional_settings());
    for (const auto& [name, box] : rig.panel->pair_checkboxes())
        QVERIFY2(box->isChecked(), qPrintable(name));
    for (int d = 0; d < 7; ++d) {
        QVERIFY(rig.day(d).active->isChecked());
        QCOMPARE(rig.rows(d), QStringList{"00:00-23:59"});
    }
    QCOMPARE(rig.file_text(), written_by_loader);
    // Publishing during the build is allowed as long as the content is still the defaults.
    QVERIFY(rig.published.isEmpty() || rig.published.last() == default_additional_settings());

    // The first change writes the whole panel.
    rig.pair("GBPUSD")->click();
    // One click stores the state of all 28 boxes, not just the changed one.
    QCOMPARE(rig.file()["pairs"].size(), std::size_t(28));
    QCOMPARE(rig.file()["pairs"]["GBPUSD"], Json(false));
    QCOMPARE(*rig.settings, rig.file());
}

// An object without "schedule" is not a broken one: the days show 09:00-18:00 instead of the
// full-day default, and the file stays without the key until the user changes something.
void TestSidePanel::stored_object_without_schedule() {
    PanelRig rig;
    rig.build(Json{{"pairs", Json::object()}, {"theme", "dark"}});
    const QString before = rig.file_text();
    for (int d = 0; d < 7; ++d) {
        QVERIFY(rig.day(d).active->isChecked());
        QCOMPARE(rig.rows(d), QStringList{"09:00-18:00"});
    }
    QCOMPARE(rig.file_text(), before);
    QVERIFY(!rig.file().contains("schedule"));

    rig.day(2).active->click(); // Wednesday off
    const Json file = rig.file();
    QCOMPARE(file["schedule"]["2"]["enabled"], Json(false));
    QCOMPARE(file["schedule"]["2"]["intervals"][0]["start"], Json("09:00"));
    // Clicking Wednesday writes the whole week, so Sunday's displayed hours are in the file too.
    QCOMPARE(file["schedule"]["6"]["intervals"][0]["end"], Json("18:00"));
    QCOMPARE(file["theme"], Json("dark"));
}

void TestSidePanel::built_once_in_place_of_the_placeholder() {
    PanelRig rig;
    // Turns null by itself when the label is deleted, which lets the test detect the deletion
    // without touching a dead object.
    QPointer<QLabel> placeholder = rig.placeholder;
    rig.build(Json());
    // A deleteLater() is carried out only when its event is delivered, and no event loop runs
    // here, so it is delivered by hand.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QVERIFY(placeholder.isNull());
    QCOMPARE(rig.layout->count(), 1);
    QCOMPARE(rig.layout->itemAt(0)->widget(), rig.panel);
    QVERIFY(rig.panel->created_additional_settings());

    // A second build (after a connection) with the platform's list changes nothing.
    rig.panel->createAdditionalSettings(pair_list_of(3), rig.layout, nullptr);
    QCOMPARE(rig.panel->pair_checkboxes().size(), 28);
    QCOMPARE(rig.layout->count(), 1);
}

// Built into a side area already on screen, the panel shows at once; built
// before the area is shown, it shows with it.
void TestSidePanel::shows_in_a_window_on_screen_or_with_the_window_data() {
    QTest::addColumn<bool>("on_screen");
    QTest::newRow("window on screen") << true;
    QTest::newRow("window shown later") << false;
}

void TestSidePanel::shows_in_a_window_on_screen_or_with_the_window() {
    QFETCH(bool, on_screen);
    PanelRig rig;
    // Gives the panel room to grow; the size check at the end would mean little in a window of
    // arbitrary size.
    rig.side.resize(400, 600);
    if (on_screen) {
        rig.side.show();
        QVERIFY(QTest::qWaitForWindowExposed(&rig.side));
    }
    rig.build(Json());
    if (!on_screen) {
        // A child of a hidden window does not count as visible, so the check is only meaningful
        // before show().
        QVERIFY(!rig.panel->isVisible());
        rig.side.show();
        QVERIFY(QTest::qWaitForWindowExposed(&rig.side));
    }
    // Qt leaves a widget hidden when it is added to a parent already on screen, until it is shown
    // explicitly. The first table row fails without that step.
    QVERIFY(rig.panel->isVisible());
    QVERIFY(rig.panel->scroll_area()->isVisible());
    QVERIFY(rig.panel->news_block()->news_table()->isVisible());
    // Layouts settle in the event loop, so the size is polled instead of read once.
    QTRY_VERIFY(rig.panel->width() > 300 && rig.panel->height() > 500);
}

void TestSidePanel::add_interval_data() {
    QTest::addColumn<QString>("rows");
    QTest::addColumn<bool>("enabled");
    QTest::addColumn<QString>("added");
    QTest::newRow("empty day") << "" << true << "09:00-10:00";
    QTest::newRow("after 23:45 wraps") << "08:00-23:45" << true << "00:15-01:15";
    // The last row decides, not the first: 23:00 gives 23:30 to 00:30.
    QTest::newRow("after 23:00 ends past midnight")
        << "10:00-12:00,20:00-23:00" << true << "23:30-00:30";
    QTest::newRow("disabled day adds disabled editors") << "09:00-18:00" << false << "18:30-19:30";
}

// The new row is checked both in the editors and in the file, since the click has to update the
// two together.
void TestSidePanel::add_interval() {
    QFETCH(QString, rows);
    QFETCH(bool, enabled);
    QFETCH(QString, added);
    Json stored = stored_with_schedule(rows);
    stored["schedule"]["0"]["enabled"] = enabled;
    PanelRig rig;
    rig.build(stored);
    QTest::mouseClick(rig.day(0).add, Qt::LeftButton);

    QCOMPARE(rig.rows(0).last(), added);
    // The new editors follow the day's checkbox; on a disabled day they must not invite edits.
    QCOMPARE(rig.day(0).rows.last().start->isEnabled(), enabled);
    QCOMPARE(rig.day(0).rows.last().end->isEnabled(), enabled);
    const Json last = rig.file()["schedule"]["0"]["intervals"].back();
    QCOMPARE(qstr(last["start"].get<std::string>()) + '-' + qstr(last["end"].get<std::string>()),
             added);
    // Adding a row must not switch a disabled day on.
    QCOMPARE(rig.file()["schedule"]["0"]["enabled"], Json(enabled));
}

// One panel goes through a chain of edits, so each step starts from the rows the previous one
// left.
void TestSidePanel::remove_and_toggle() {
    PanelRig rig;
    rig.build(stored_with_schedule("08:00-09:00,10:00-11:00,12:00-13:00"));

    // The middle row goes; the others keep their order.
    QTest::mouseClick(rig.day(0).rows[1].remove, Qt::LeftButton);
    QCOMPARE(rig.rows(0), (QStringList{"08:00-09:00", "12:00-13:00"}));
    QCOMPARE(
        rig.file()["schedule"]["0"]["intervals"],
        Json::parse(R"([{"start": "08:00", "end": "09:00"}, {"start": "12:00", "end": "13:00"}])"));

    // A disabled day keeps its rows, with disabled editors.
    rig.day(0).active->click();
    QVERIFY(!rig.day(0).rows[0].start->isEnabled());
    QVERIFY(!rig.day(0).rows[1].end->isEnabled());
    // Rows of a disabled day can still be removed; only their time editors are locked.
    QVERIFY(rig.day(0).rows[0].remove->isEnabled());
    QCOMPARE(rig.file()["schedule"]["0"]["enabled"], Json(false));
    QCOMPARE(rig.file()["schedule"]["0"]["intervals"].size(), std::size_t(2));

    // Removing every row of an enabled day stores an empty list.
    rig.day(0).active->click();
    // Each removal shifts the remaining rows down, so the first one is looked up again every time
    // until none is left.
    while (!rig.day(0).rows.isEmpty())
        QTest::mouseClick(rig.day(0).rows[0].remove, Qt::LeftButton);
    QCOMPARE(rig.file()["schedule"]["0"], Json::parse(R"({"enabled": true, "intervals": []})"));

    // Every edit of a time is written at once.
    rig.day(1).rows[0].end->setTime(QTime(17, 30));
    QCOMPARE(rig.file()["schedule"]["1"]["intervals"][0]["end"], Json("17:30"));
    QCOMPARE(*rig.settings, rig.file());
}

void TestSidePanel::pair_change_keeps_the_theme_and_unlisted_pairs() {
    Json stored = default_additional_settings();
    stored["theme"] = "dark";
    // XAUUSD is not among the built-in pairs and gets no box, so its value can survive only if the
    // panel carries unlisted entries over when it writes.
    stored["pairs"] = Json{{"XAUUSD", false}};
    PanelRig rig;
    rig.build(stored);
    rig.pair("EURUSD")->click();
    const Json file = rig.file();
    QCOMPARE(file["theme"], Json("dark"));
    QCOMPARE(file["pairs"]["EURUSD"], Json(false));
    QCOMPARE(file["pairs"]["XAUUSD"], Json(false)); // not shown, still refused
    // Published before it was written, and the same object.
    QCOMPARE(rig.published.last(), file);
}

// Two kinds of damage at once: Thursday is missing, and Friday has an end that is not a time. Only
// these are completed, and Monday's own hours stay.
void TestSidePanel::broken_schedule_completed_from_the_defaults() {
    Json stored = stored_with_schedule("09:00-18:00");
    stored["schedule"].erase("3");
    stored["schedule"]["4"]["intervals"][0]["end"] = "25:99";
    PanelRig rig;
    rig.build(stored);
    QCOMPARE(rig.rows(3), QStringList{"00:00-23:59"});
    // The start was readable and stays at 00:00; only the end is replaced by 23:59.
    QCOMPARE(rig.rows(4), QStringList{"00:00-23:59"});
    // The file now holds what the panel shows, and the log says why.
    const Json file = rig.file();
    QCOMPARE(file["schedule"]["3"], Json::parse(R"({"enabled": true,
        "intervals": [{"start": "00:00", "end": "23:59"}]})"));
    QCOMPARE(file["schedule"]["4"]["intervals"][0]["end"], Json("23:59"));
    QCOMPARE(file["schedule"]["0"]["intervals"][0]["end"], Json("18:00"));
    // The repaired object has to be published as well as written, or the program would go on with
    // the broken schedule.
    QCOMPARE(*rig.settings, file);
    const QString log = log_text();
    QVERIFY2(
        log.contains("Additional settings completed from the defaults: schedule day 3: missing"),
        qPrintable(log));
    QVERIFY(log.contains("schedule day 4 interval 1 \"end\": \"25:99\", set to 23:59"));
}

// Widgets need a QApplication, which this macro creates.
QTEST_MAIN(TestSidePanel)
#include "tst_side_panel_gui.moc"
