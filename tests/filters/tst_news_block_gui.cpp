// The news block on real widgets, with real news files in a temporary data
// directory: the table refresh keeping what is shown and typed, the filter
// switch and its stored state, the overlays, the filter dialog, and the
// snapshot the block publishes for the blackout rule.

#include "filters/gui/news_block.h"
#include "filters/gui/news_filter_dialog.h"
#include "storage/clock.h"
#include "storage/logging.h"
#include "storage/settings_files.h"
#include "support/test_env.h"

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QPushButton>
#include <QSpinBox>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTimer>
#include <QVBoxLayout>
#include <QtTest>

using namespace kavro;
using namespace kavro::test;

namespace {

Json news_event(const Json& id, const char* time, const char* title) {
    return Json{{"id", id},          {"date", "2026-03-04"}, {"time", time}, {"importance", "high"},
                {"currency", "USD"}, {"event", title},       {"before", 0},  {"after", 0}};
}

// Ids count up from first_id, so lists of different length share their first events: 20 and 5 both
// begin with 1 to 5, while (2, 10) holds 10 and 11.
Json news_list(int count, int first_id = 1) {
    Json list = Json::array();
    for (int i = 0; i < count; ++i)
        list.push_back(news_event(first_id + i, "14:30", "Event"));
    return list;
}

// A window holding the block, and what the block published last.
struct BlockRig {
    std::unique_ptr<TempDataDir> data = std::make_unique<TempDataDir>();
    std::shared_ptr<const NewsInputs> published;
    std::function<std::optional<Json>(const Json&)> dialog; // null: the real dialog
    CalendarStatus status; // what the updater reports
    ManualClock clock{moscow_datetime(2026, 3, 4, 12, 0)};
    QWidget window;
    NewsBlock* block = nullptr;

    void build() {
        NewsBlockHost host;
        host.publish = [this](std::shared_ptr<const NewsInputs> in) { published = std::move(in); };
        if (dialog)
            host.run_dialog = dialog;
        host.calendar_status = [this] { return status; };
        host.now_ms = [this] { return clock.now_ms(); };
        auto* layout = new QVBoxLayout(&window);
        block = new NewsBlock(std::move(host), &window);
        layout->addWidget(block);
        block->toggleNewsFilter();
        block->updateNewsTable();
        window.resize(600, 500);
        window.show();
    }

    // Parses the file anew on each call, so the checks see what was really stored and not what the
    // widgets hold.
    Json settings_file() const { return parse_json(read_file(data->file(NEWS_SETTINGS_FILE))); }

    // Overlay labels shown over the table, by text.
    QStringList overlays() const {
        QStringList out;
        // Only direct children of the viewport are taken. isVisible() below needs a shown window,
        // which is why build() calls show().
        const auto labels = block->news_table()->viewport()->findChildren<QLabel*>(
            QString(), Qt::FindDirectChildrenOnly);
        for (QLabel* l : labels)
            if (l->isVisible())
                out << l->text();
        return out;
    }

    // The calendar notice under the table; empty while hidden.
    QString notice() const {
        QLabel* l = block->calendar_label();
        return l->isVisible() ? l->text() : QString();
    }
};

const QString kFilterOff = QStringLiteral("Внимание!\nФильтр выключен!");
const QString kLoading = QStringLiteral("Загрузка...");

} // namespace

class TestNewsBlock : public QObject {
    Q_OBJECT

    QTemporaryDir logs_;

private slots:
    void initTestCase() {
        klog::setup_file(logs_.filePath(QStringLiteral("log.txt")), klog::kMaxLogBytes, 1, false);
    }

    void table_shows_the_events_and_stored_minutes();
    void refresh_keeps_the_value_being_typed_and_its_focus();
    void list_shrinking_from_20_to_5();
    void overlays_follow_news_and_switch();
    void stored_switch_state_and_first_press();
    void dialog_cancel_stores_nothing_and_ok_stores_all();
    void unreadable_news_file_and_events();
    void calendar_notice_follows_the_updater();
};

void TestNewsBlock::table_shows_the_events_and_stored_minutes() {
    BlockRig rig;
    save_news(Json::array(
        {news_event(512034, "16:30", "Nonfarm Payrolls"), news_event("ev-77", "18:00", "ИПЦ")}));
    // The entry has no after, so the box in that column must fall back to 0.
    save_news_settings(Json{{"512034", Json{{"before", 45}}}});
    rig.build();

    QTableWidget* t = rig.block->news_table();
    QCOMPARE(t->columnCount(), 6);
    QCOMPARE(t->horizontalHeaderItem(0)->text(), QStringLiteral("До"));
    QCOMPARE(t->horizontalHeaderItem(5)->text(), QStringLiteral("Событие"));
    QCOMPARE(t->rowCount(), 2);
    QCOMPARE(rig.block->spin(0, NewsBlock::Before)->value(), 45); // keyed by the number's text
    QCOMPARE(rig.block->spin(0, NewsBlock::After)->value(), 0);
    QCOMPARE(rig.block->spin(1, NewsBlock::Before)->value(), 0);
    QCOMPARE(t->item(0, NewsBlock::Time)->text(), QStringLiteral("16:30"));
    QCOMPARE(t->item(1, NewsBlock::Title)->text(), QStringLiteral("ИПЦ"));

    // A changed minute is stored under the id's text and published at once.
    rig.block->spin(1, NewsBlock::After)->setValue(20);
    // setValue() signals at once, so the file is already written without an event loop. Only the
    // member that changed is stored; the untouched before is not added as 0.
    QCOMPARE(rig.settings_file()["ev-77"], (Json{{"after", 20}}));
    QCOMPARE(rig.published->settings["ev-77"]["after"], Json(20));
    QCOMPARE(rig.published->news->size(), std::size_t(2));
}

void TestNewsBlock::refresh_keeps_the_value_being_typed_and_its_focus() {
    BlockRig rig;
    save_news(news_list(3));
    rig.build();
    // A widget has keyboard focus only in an active window, so this must come before setFocus().
    QApplication::setActiveWindow(&rig.window);
    QVERIFY(QTest::qWaitForWindowActive(&rig.window));

    QSpinBox* typing = rig.block->spin(1, NewsBlock::Before);
    typing->setFocus();
    QTRY_VERIFY(typing->hasFocus());
    // Selecting the 0 makes the typed digits replace it, which gives exactly 25.
    typing->selectAll();
    QTest::keyClicks(typing, QStringLiteral("25"));
    QCOMPARE(typing->value(), 25);

    // The same events again: the box being typed in stays, with its focus.
    rig.block->updateNewsTable();
    // The pointers are compared, not the values: a new box with the same number would have lost
    // the focus and the cursor.
    QCOMPARE(rig.block->spin(1, NewsBlock::Before), typing);
    QVERIFY(typing->hasFocus());
    // The 5 lands after 25 and gives 255 only if the refresh left the text, the cursor and the
    // selection alone.
    QTest::keyClick(typing, Qt::Key_5);
    QCOMPARE(typing->value(), 255);
    // Row 1 holds the event with id 2, and the entry goes by id and not by row.
    QCOMPARE(rig.settings_file()["2"]["before"], Json(255));

    // A new event in front: the value moves with its event to the next row,
    // and the new event shows 0 and 0.
    Json list = news_list(3);
    // Event 2 moves from row 1 to row 2. Minutes tied to rows would now show 255 beside event 1.
    list.insert(list.begin(), news_event(99, "10:00", "New"));
    save_news(list);
    rig.block->updateNewsTable();
    QCOMPARE(rig.block->spin(2, NewsBlock::Before)->value(), 255);
    QCOMPARE(rig.block->spin(0, NewsBlock::Before)->value(), 0);
    QCOMPARE(rig.block->spin(0, NewsBlock::After)->value(), 0);
}

void TestNewsBlock::list_shrinking_from_20_to_5() {
    BlockRig rig;
    save_news(news_list(20));
    rig.build();
    QCOMPARE(rig.block->news_table()->rowCount(), 20);
    // Row 2 is event 3 in the long list and in the short one, so the 7 must outlast the removal of
    // the 15 rows below.
    rig.block->spin(2, NewsBlock::After)->setValue(7);

    save_news(news_list(5));
    rig.block->updateNewsTable();
    QCOMPARE(rig.block->news_table()->rowCount(), 5);
    QCOMPARE(rig.block->spin(2, NewsBlock::After)->value(), 7);
    QCOMPARE(rig.published->news->size(), std::size_t(5));

    // An event that left the file keeps its stored entry.
    save_news(news_list(2, 10));
    rig.block->updateNewsTable();
    // The file now lists only 10 and 11. Entry "3" stays, so a refresh must not clean the settings
    // by what is in the news.
    QCOMPARE(rig.settings_file()["3"]["after"], Json(7));
}

void TestNewsBlock::overlays_follow_news_and_switch() {
    BlockRig rig;
    rig.build(); // no news file
    QCOMPARE(rig.block->news_table()->rowCount(), 0);
    // The filter is off here too, yet only the loading text shows: an empty table takes precedence
    // over the warning.
    QCOMPARE(rig.overlays(), QStringList{kLoading});
    // Without a news file the snapshot carries an empty list, not a null pointer.
    QVERIFY(rig.published->news && rig.published->news->empty());

    save_news(news_list(2));
    rig.block->updateNewsTable();
    QCOMPARE(rig.overlays(), QStringList{kFilterOff});
    QCOMPARE(rig.block->warn_label()->styleSheet().contains("color: red"), true);
    // The overlay covers the visible cells and lets clicks through.
    QCOMPARE(rig.block->warn_label()->geometry(), rig.block->news_table()->viewport()->rect());
    QVERIFY(rig.block->warn_label()->testAttribute(Qt::WA_TransparentForMouseEvents));

    QTest::mouseClick(rig.block->news_filter_toggle(), Qt::LeftButton);
    QVERIFY(rig.overlays().isEmpty());
    // The label exists only while the warning is needed, so users of warn_label() must expect
    // null.
    QVERIFY(rig.block->warn_label() == nullptr);
    QVERIFY(rig.published->filter_enabled);

    QTest::mouseClick(rig.block->news_filter_toggle(), Qt::LeftButton);
    QCOMPARE(rig.overlays(), QStringList{kFilterOff});
    QVERIFY(!rig.published->filter_enabled);

    // Ten refreshes later still one overlay.
    for (int i = 0; i < 10; ++i)
        rig.block->updateNewsTable();
    // Comparing the whole list also counts the labels; a refresh that added one each time would
    // fail here.
    QCOMPARE(rig.overlays(), QStringList{kFilterOff});

    // The news file emptied: loading again.
    save_news(Json::array());
    rig.block->updateNewsTable();
    QCOMPARE(rig.overlays(), QStringList{kLoading});
}

void TestNewsBlock::stored_switch_state_and_first_press() {
    {
        // Never set: the switch is off and null is written back.
        BlockRig rig;
        rig.build();
        // The whole file is compared, so start may add nothing besides this key.
        QCOMPARE(rig.settings_file(), (Json{{"enabled", nullptr}}));
        QCOMPARE(rig.block->news_filter_toggle()->text(), QStringLiteral("Включить фильтр"));
        QVERIFY(rig.block->news_filter_toggle()->styleSheet().contains("rgb(83, 140, 85)"));
        QVERIFY(!rig.published->filter_enabled);
    }
    {
        BlockRig rig;
        // The entry for event 7 is there to show that writing the switch keeps the rest of the
        // file.
        save_news_settings(Json{{"enabled", true}, {"7", Json{{"before", 3}}}});
        rig.build();
        QPushButton* toggle = rig.block->news_filter_toggle();
        // The text names what the next press will do, not the present state, so a filter that is
        // on offers to switch it off.
        QCOMPARE(toggle->text(), QStringLiteral("Выключить фильтр"));
        QVERIFY(toggle->styleSheet().contains("#a83e3e"));
        QVERIFY(toggle->isChecked());
        QVERIFY(rig.published->filter_enabled);

        QTest::mouseClick(toggle, Qt::LeftButton);
        QCOMPARE(toggle->text(), QStringLiteral("Включить фильтр"));
        QCOMPARE(rig.settings_file(), (Json{{"enabled", false}, {"7", Json{{"before", 3}}}}));
        QVERIFY(!rig.published->filter_enabled);
    }
}

void TestNewsBlock::dialog_cancel_stores_nothing_and_ok_stores_all() {
    BlockRig rig;
    rig.build();
    const Json before = rig.settings_file();

    // The real dialog, answered the way a user does.
    auto answer = [](const char* button, std::function<void(NewsFilterDialog*)> edit = nullptr) {
        // The click on the settings button returns only after the modal dialog has closed. The
        // answer is therefore queued before that click and runs in the dialog's own event loop.
        // The captures are copies because answer() has returned by then.
        QTimer::singleShot(0, [button, edit] {
            auto* dialog = qobject_cast<NewsFilterDialog*>(QApplication::activeModalWidget());
            QVERIFY(dialog);
            if (edit)
                edit(dialog);
            QTest::mouseClick(dialog->findChild<QPushButton*>(button), Qt::LeftButton);
        });
    };
    // Filled by reference from the queued callback, so it can be read only after the click that
    // opens the dialog has returned.
    Json shown;
    answer("cancel_button", [&shown](NewsFilterDialog* d) {
        shown = d->get_settings();
        QCOMPARE(d->windowTitle(), QStringLiteral("Настройка новостного фильтра"));
    });
    QTest::mouseClick(rig.block->news_settings_btn(), Qt::LeftButton);
    // Nothing is stored yet, so the dialog must start with 0 for all minutes and both switches
    // off.
    QCOMPARE(shown, Json::parse(R"({"low_before": 0, "low_after": 0, "med_before": 0,
        "med_after": 0, "high_before": 0, "high_after": 0, "only_currency": false,
        "reverse_filter": false})"));
    QCOMPARE(rig.settings_file(), before);
    // Cancel must leave the published snapshot untouched as well as the file.
    QVERIFY(!rig.published->settings.contains("filter_settings"));

    answer("ok_button", [](NewsFilterDialog* d) {
        d->findChild<QSpinBox*>("high_before")->setValue(30);
        d->findChild<QSpinBox*>("med_after")->setValue(15);
        d->findChild<QCheckBox*>("only_currency")->setChecked(true);
    });
    QTest::mouseClick(rig.block->news_settings_btn(), Qt::LeftButton);
    const Json stored = rig.settings_file()["filter_settings"];
    // Three members were edited, but OK stores all eight, so the rule finds a full set.
    QCOMPARE(stored, Json::parse(R"({"low_before": 0, "low_after": 0, "med_before": 0,
        "med_after": 15, "high_before": 30, "high_after": 0, "only_currency": true,
        "reverse_filter": false})"));
    QCOMPARE(rig.published->settings["filter_settings"], stored);

    // Opened again, it starts from what was stored.
    answer("cancel_button", [&shown](NewsFilterDialog* d) { shown = d->get_settings(); });
    QTest::mouseClick(rig.block->news_settings_btn(), Qt::LeftButton);
    QCOMPARE(shown, stored);
}

void TestNewsBlock::unreadable_news_file_and_events() {
    BlockRig rig;
    take_broken_file_notices();
    write_file(rig.data->file(NEWS_FILE), "{\"id\": 1}"); // not a list
    rig.build();
    QCOMPARE(rig.block->news_table()->rowCount(), 0);
    QCOMPARE(rig.overlays(), QStringList{kLoading});
    // Kept aside and told; until a calendar comes the block says that none
    // is known, also at the next refresh, when the file is simply missing.
    QCOMPARE(int(take_broken_file_notices().size()), 1);
    QCOMPARE(rig.notice(), QStringLiteral("Календарь неизвестен до следующего обновления"));
    rig.block->toggleNewsFilter(true);
    rig.block->updateNewsTable();
    QCOMPARE(rig.notice(), QStringLiteral("Календарь неизвестен до следующего обновления; "
                                          "новостной фильтр не блокирует сделки"));
    rig.block->toggleNewsFilter(false);

    // Events with missing, null and odd members show what they have; an
    // event without a usable id cannot get minutes of its own.
    Json odd = Json::array({Json{{"id", nullptr}, {"time", nullptr}, {"event", "No id"}},
                            "not an event", Json{{"id", 5}, {"time", 1430}},
                            Json{{"id", "filter_settings"}, {"event", "Clash"}}});
    save_news(odd);
    rig.block->updateNewsTable();
    QCOMPARE(rig.notice(), QString());
    QTableWidget* t = rig.block->news_table();
    QCOMPARE(t->rowCount(), 4);
    QCOMPARE(t->item(0, NewsBlock::Time)->text(), QString());
    QCOMPARE(t->item(0, NewsBlock::Title)->text(), QStringLiteral("No id"));
    QVERIFY(!rig.block->spin(0, NewsBlock::Before)->isEnabled());
    QCOMPARE(t->item(1, NewsBlock::Title)->text(), QString());
    QCOMPARE(t->item(2, NewsBlock::Time)->text(), QStringLiteral("1430"));
    QVERIFY(rig.block->spin(2, NewsBlock::Before)->isEnabled());
    // An id that would overwrite the dialog's settings is never a key.
    QVERIFY(!rig.block->spin(3, NewsBlock::After)->isEnabled());
    rig.block->updateNewsSetting(QStringLiteral("filter_settings"), QStringLiteral("after"), 9);
    QVERIFY(!rig.settings_file().contains("filter_settings"));
}

// The block shows when the calendar is stale and since when, from the
// updater's status at each refresh, and hides it once the calendar answers.
void TestNewsBlock::calendar_notice_follows_the_updater() {
    BlockRig rig;
    save_news(news_list(2));
    const qint64 start = rig.clock.now_ms();
    rig.status.updated_at = start;
    rig.build();
    QCOMPARE(rig.notice(), QString());

    // Failing for 20 minutes since the last calendar at 12:00.
    rig.clock.advance_ms(20 * 60 * 1000);
    rig.status.failed_at = rig.clock.now_ms();
    rig.status.failure = {CalendarFailure::TlsExpired, QStringLiteral("nfs.example")};
    rig.block->updateNewsTable();
    QCOMPARE(rig.notice(), QStringLiteral("Календарь не обновлялся с 2026-03-04 12:00 "
                                          "(сертификат nfs.example просрочен)"));
    // The events of that calendar still show, and the notice does not hide them.
    QCOMPARE(rig.block->news_table()->rowCount(), 2);
    QVERIFY(!rig.block->calendar_label()->geometry().intersects(rig.block->news_table()->geometry()));

    // The calendar answers again.
    rig.clock.advance_ms(60 * 1000);
    rig.status = CalendarStatus{rig.clock.now_ms(), std::nullopt, {}};
    rig.block->updateNewsTable();
    QCOMPARE(rig.notice(), QString());
}

// Real widgets need a QApplication, which this main creates before the tests run.
QTEST_MAIN(TestNewsBlock)
#include "tst_news_block_gui.moc"
