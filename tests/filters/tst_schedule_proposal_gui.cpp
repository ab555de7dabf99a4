// A schedule proposed from the statistics shows in the side panel's day
// groups and changes neither the schedule in use nor the settings file
// until the user saves it; dropped, the panel shows the schedule in use.

#include "filters/gui/side_panel.h"
#include "replay/trade_heatmap.h"
#include "storage/settings_files.h"
#include "support/test_env.h"

#include <QCheckBox>
#include <QLabel>
#include <QPushButton>
#include <QTimeEdit>
#include <QVBoxLayout>
#include <QtTest>

using namespace kavro;
using namespace kavro::test;

namespace {

// Drives a real side panel through a proposed schedule, ending once in a save and once in a drop.
// The rig stands in for the window: it holds the settings snapshot the panel reads, replaces it on
// publishing and counts how often that happens, while the settings file lives in a temporary
// directory. The settings must be on disk and loaded before the panel is built. The host callbacks
// capture the rig's address, so it must stay where it was constructed. The widgets are declared
// after the data they use and so are destroyed first.
struct PanelRig {
    TempDataDir data;
    std::shared_ptr<const Json> settings;
    int published = 0;
    QWidget side;
    QVBoxLayout* layout = new QVBoxLayout(&side);
    QLabel* placeholder = new QLabel(QStringLiteral("placeholder"), &side);
    SidePanel* panel = nullptr;

    PanelRig() {
        layout->addWidget(placeholder);
        Json stored = default_additional_settings();
        stored["theme"] = "dark";
        save_additional_settings_data(stored);
        settings = std::make_shared<const Json>(load_additional_settings_data());
        SidePanelHost host;
        host.settings = [this] { return settings; };
        // The panel reads its settings back through the callback above, so the snapshot has to be
        // replaced here or later reads would see the old object.
        host.publish_settings = [this](Json s) {
            ++published;
            settings = std::make_shared<const Json>(std::move(s));
        };
        host.news.publish = [](std::shared_ptr<const NewsInputs>) {};
        panel = new SidePanel(std::move(host), &side);
        panel->createAdditionalSettings(Json(), layout, placeholder);
        // Forgets anything published while building, so the tests count only what their own
        // actions cause.
        published = 0;
    }

    QByteArray file_bytes() const {
        return QByteArray::fromStdString(read_file(data.file(ADDITIONAL_SETTINGS_FILE)));
    }
    QStringList rows(int index) const {
        QStringList out;
        // The index is a position in weekdays(), 0 for Monday; find() is not checked, so it must
        // be from 0 to 6.
        const auto& day = panel->schedule_settings().find(panel->weekdays()[index]).value();
        for (const auto& r : day.rows)
            out << r.start->time().toString("HH:mm") + '-' + r.end->time().toString("HH:mm");
        return out;
    }
    QPushButton* button(const char* name) const {
        return panel->findChild<QPushButton*>(QLatin1String(name));
    }
};

// Monday 10:00-10:59 lost three times out of three.
ScheduleProposal monday_ten_off(const Json& schedule) {
    // The first index is the day and the second the hour. No wins are set, so the three trades
    // count as lost.
    HeatGrid grid;
    grid.cells[0][10].trades = 3;
    // Cutting this hour out of 00:00-23:59 leaves 00:00-09:59 and 11:00-23:59, because an
    // interval's end names its last minute.
    return propose_schedule(schedule, grid, 50, 3);
}

} // namespace

class TestScheduleProposal : public QObject {
    Q_OBJECT

private slots:
    void written_only_when_saved();
    void dropped();
};

// Follows a proposal from display to save, comparing the rows shown, the snapshot and the file at
// each stage.
void TestScheduleProposal::written_only_when_saved() {
    PanelRig rig;
    const QByteArray before = rig.file_bytes();
    const QStringList monday = rig.rows(0);
    QCOMPARE(monday, QStringList{QStringLiteral("00:00-23:59")});

    const ScheduleProposal p = monday_ten_off((*rig.settings)["schedule"]);
    rig.panel->propose_schedule(p.schedule);
    QVERIFY(rig.panel->proposal_pending());
    QCOMPARE(rig.rows(0), QStringList({"00:00-09:59", "11:00-23:59"}));
    QCOMPARE(rig.rows(1), QStringList{QStringLiteral("00:00-23:59")});

    // Other changes while the proposal waits are not written either.
    rig.panel->pair_checkboxes().front().second->toggle();
    // The toggle would normally publish and write at once; a pending proposal holds that back.
    QCOMPARE(rig.published, 0);
    QCOMPARE(rig.file_bytes(), before);
    QCOMPARE((*rig.settings)["schedule"]["0"]["intervals"].size(), std::size_t(1));

    QTest::mouseClick(rig.button("save_schedule_proposal"), Qt::LeftButton);
    QVERIFY(!rig.panel->proposal_pending());
    QCOMPARE(rig.published, 1);
    const Json file = load_additional_settings_data();
    QCOMPARE(
        file["schedule"]["0"]["intervals"],
        Json::parse(R"([{"start": "00:00", "end": "09:59"}, {"start": "11:00", "end": "23:59"}])"));
    QCOMPARE(file["schedule"]["1"], (*rig.settings)["schedule"]["1"]);
    // File and snapshot must agree after the save, or the running program and the next start would
    // use different schedules.
    QCOMPARE(file, *rig.settings);
}

void TestScheduleProposal::dropped() {
    PanelRig rig;
    const QByteArray before = rig.file_bytes();
    rig.panel->propose_schedule(monday_ten_off((*rig.settings)["schedule"]).schedule);
    // Shows that the proposal really was on display, so the single row after the drop is a return
    // and not the initial state.
    QCOMPARE(rig.rows(0).size(), 2);
    QTest::mouseClick(rig.button("drop_schedule_proposal"), Qt::LeftButton);
    QVERIFY(!rig.panel->proposal_pending());
    QCOMPARE(rig.rows(0), QStringList{QStringLiteral("00:00-23:59")});
    QCOMPARE(rig.published, 0);
    QCOMPARE(rig.file_bytes(), before);
    // The panel writes again as before.
    rig.panel->pair_checkboxes().front().second->toggle();
    // One toggle publishes exactly once, which shows that the drop has lifted the hold on writing.
    QCOMPARE(rig.published, 1);
    QVERIFY(rig.file_bytes() != before);
}

QTEST_MAIN(TestScheduleProposal)
#include "tst_schedule_proposal_gui.moc"
