// The side panel inside the real window: built at start-up into the side
// area, its changes published to the engine's view of the settings and of
// the news filter, the 10-second news refresh, the theme switch re-styling
// it, and engine threads reading while the GUI thread changes everything.

#include "engine/trade_gate.h"
#include "filters/calendar_source.h"
#include "filters/gui/news_filter_dialog.h"
#include "filters/gui/side_panel.h"
#include "storage/error.h"
#include "storage/settings_files.h"
#include "support/test_env.h"
#include "widgets/themes.h"
#include "widgets/wheel_guard.h"
#include "window_fixture.h"

#include <QBoxLayout>
#include <QCheckBox>
#include <QComboBox>
#include <QPushButton>
#include <QScrollArea>
#include <QSpinBox>
#include <QTimeEdit>
#include <QTimer>
#include <QWheelEvent>
#include <atomic>
#include <thread>

using namespace kavro;
using namespace kavro::test;

namespace {

// No calendar here: the updater never replaces the news file a test writes.
class NoCalendar : public CalendarSource {
public:
    std::vector<CalendarRow> fetch(const CalendarRequest&) override {
        throw Error("no calendar in this test");
    }
};

// What an editor shows: its text says it for every kind.
QString shown(QWidget* w) {
    if (auto* spin = qobject_cast<QAbstractSpinBox*>(w))
        return spin->text();
    if (auto* combo = qobject_cast<QComboBox*>(w))
        return QString::number(combo->currentIndex());
    return QString();
}

// Three notches of the wheel over the middle of the widget, then three back
// and three more: whatever the direction, a value would move.
void wheel(QWidget* w) {
    const QPointF at(w->width() / 2.0, w->height() / 2.0);
    for (const int notches : {3, -3, -3})
        for (int i = 0; i < std::abs(notches); ++i) {
            QWheelEvent e(at, w->mapToGlobal(at.toPoint()), QPoint(),
                          QPoint(0, notches > 0 ? 120 : -120), Qt::NoButton, Qt::NoModifier,
                          Qt::NoScrollPhase, false);
            QApplication::sendEvent(w, &e);
        }
}

} // namespace

class TestWindowSidePanel : public QObject {
    Q_OBJECT

    std::unique_ptr<TempDataDir> data_;
    std::unique_ptr<WindowParts> parts_;

    MainWindowDeps deps() {
        MainWindowDeps d = parts_->deps();
        d.calendar_source = [] { return std::make_shared<NoCalendar>(); };
        return d;
    }

    QCheckBox* pair_box(const MainWindow& w, const QString& name) {
        for (const auto& [n, box] : w.side_panel()->pair_checkboxes())
            if (n == name)
                return box;
        return nullptr;
    }

private slots:
    void init() {
        data_ = std::make_unique<TempDataDir>();
        parts_ = std::make_unique<WindowParts>();
    }

    void panel_built_at_start_up();
    void panel_changes_reach_the_engine_view();
    void news_filter_reaches_the_engine_view();
    void theme_switch_restyles_the_panel();
    void engine_threads_read_while_the_gui_changes();
    void wheel_over_an_editor_changes_nothing();
    void unreadable_settings_hold_trading_until_saved_data();
    void unreadable_settings_hold_trading_until_saved();
};

void TestWindowSidePanel::panel_built_at_start_up() {
    MainWindow w(QStringLiteral("ru"), deps());
    SidePanel* panel = w.side_panel();
    QVERIFY(panel);
    QVERIFY(panel->created_additional_settings());
    QCOMPARE(w.form().sideSettings->indexOf(panel), w.form().sideSettings->count() - 1);
    QVERIFY(w.form().side_placeholder == nullptr);
    QCOMPARE(panel->pair_checkboxes().size(), 28);
    QCOMPARE(panel->scroll_area()->minimumWidth(), 350);
    QCOMPARE(panel->scroll_area()->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);

    // The news table refresh runs every 10 seconds from the start.
    QVERIFY(w.news_timer()->isActive());
    QCOMPARE(w.news_timer()->interval(), 10000);

    // A second build after a connection changes nothing.
    w.createAdditionalSettings(
        Json{{"only_pair_list", "ok"}, {"pair_list", Json{{"EURUSD_OTC", Json::object()}}}});
    QCOMPARE(w.side_panel(), panel);
    QCOMPARE(panel->pair_checkboxes().size(), 28);
}

void TestWindowSidePanel::panel_changes_reach_the_engine_view() {
    MainWindow w(QStringLiteral("ru"), deps());
    pair_box(w, QStringLiteral("GBPJPY"))->click();
    QCOMPARE((*w.settings())["pairs"]["GBPJPY"], Json(false));
    QCOMPARE(*w.settings(), load_additional_settings_data());

    const SidePanel::DayEntry& friday = w.side_panel()->schedule_settings()[QStringLiteral("Пт")];
    friday.active->click();
    QCOMPARE((*w.settings())["schedule"]["4"]["enabled"], Json(false));
    QCOMPARE((*w.settings())["theme"], Json("light")); // the first start's theme
}

void TestWindowSidePanel::news_filter_reaches_the_engine_view() {
    // The window's clock stands at 12:00 on Wednesday.
    save_news(Json::array({Json{{"id", 4242},
                                {"date", "2026-03-04"},
                                {"time", "12:05"},
                                {"importance", "high"},
                                {"currency", "USD"},
                                {"event", "Решение ФРС по ставке"},
                                {"before", 0},
                                {"after", 0}}}));
    MainWindow w(QStringLiteral("ru"), deps());
    NewsBlock* news = w.side_panel()->news_block();
    QCOMPARE(news->news_table()->rowCount(), 1);
    QCOMPARE(w.isInNewsBlackout(QStringLiteral("EURUSD")).first, false); // filter off

    news->spin(0, NewsBlock::Before)->setValue(10);
    QCOMPARE(w.isInNewsBlackout(QStringLiteral("EURUSD")).first, false);
    QTest::mouseClick(news->news_filter_toggle(), Qt::LeftButton);
    const auto blocked = w.isInNewsBlackout(QStringLiteral("EURUSD"));
    QVERIFY(blocked.first);
    QCOMPARE((*blocked.second)["event"], Json("Решение ФРС по ставке"));

    // The event moves out of reach in the file: the next refresh applies it.
    Json later = load_news();
    later[0]["time"] = "12:30";
    save_news(later);
    w.updateNewsTable();
    QCOMPARE(w.isInNewsBlackout(QStringLiteral("EURUSD")).first, false);
    // Its minutes stayed with it across the refresh.
    QCOMPARE(news->spin(0, NewsBlock::Before)->value(), 10);
    parts_->clock->set(moscow_datetime(2026, 3, 4, 12, 20));
    QVERIFY(w.isInNewsBlackout(QStringLiteral("EURUSD")).first);

    // The state survives a restart of the window.
    QTest::mouseClick(news->news_filter_toggle(), Qt::LeftButton);
    QVERIFY(!w.isInNewsBlackout(QStringLiteral("EURUSD")).first);
    MainWindow again(QStringLiteral("ru"), deps());
    QVERIFY(!again.isInNewsBlackout(QStringLiteral("EURUSD")).first);
    QTest::mouseClick(again.side_panel()->news_block()->news_filter_toggle(), Qt::LeftButton);
    QVERIFY(again.isInNewsBlackout(QStringLiteral("EURUSD")).first);
}

void TestWindowSidePanel::theme_switch_restyles_the_panel() {
    MainWindow w(QStringLiteral("ru"), deps());
    QVERIFY(w.side_panel()->styleSheet().contains(background_color(QStringLiteral("light"))));
    MainWindow::set_combo_by_data(w.form().theme_combo, QStringLiteral("dark"));
    QVERIFY(w.side_panel()->styleSheet().contains(background_color(QStringLiteral("dark"))));
    // A pair change afterwards keeps the new theme in the file.
    pair_box(w, QStringLiteral("EURUSD"))->click();
    QCOMPARE(load_additional_settings_data()["theme"], Json("dark"));
}

void TestWindowSidePanel::engine_threads_read_while_the_gui_changes() {
    Json list = Json::array();
    for (int i = 0; i < 20; ++i)
        list.push_back(Json{{"id", i},
                            {"date", "2026-03-04"},
                            {"time", "12:00"},
                            {"importance", "high"},
                            {"currency", "USD"},
                            {"event", "Event " + std::to_string(i)},
                            {"before", 0},
                            {"after", 0}});
    save_news(list);
    save_news_settings(Json{{"enabled", true}, {"0", Json{{"before", 5}}}});
    MainWindowDeps d = deps();
    d.news_console = [](const QString&) {}; // the readers' lines would flood the output
    MainWindow w(QStringLiteral("ru"), std::move(d));
    NewsBlock* news = w.side_panel()->news_block();

    // Two engine threads read the published views without pause; every
    // answer is a whole one: blocked by event 0, or allowed with the filter
    // off.
    std::atomic<bool> stop{false};
    std::atomic<int> torn{0};
    std::atomic<long> reads{0};
    auto reader = [&] {
        while (!stop.load()) {
            const auto [blocked, event] = w.isInNewsBlackout(QStringLiteral("EURUSD"));
            if (blocked != event.has_value() || (event && (*event)["event"] != Json("Event 0")))
                ++torn;
            const auto settings = w.settings();
            if (!settings || !settings->contains("schedule"))
                ++torn;
            ++reads;
        }
    };
    std::thread a(reader), b(reader);
    for (int i = 0; i < 40; ++i) {
        QTest::mouseClick(news->news_filter_toggle(), Qt::LeftButton);
        w.updateNewsTable();
        pair_box(w, QStringLiteral("EURUSD"))->click();
        QCoreApplication::processEvents();
    }
    QTRY_VERIFY_WITH_TIMEOUT(reads.load() > 100, 30000);
    stop = true;
    a.join();
    b.join();
    QCOMPARE(torn.load(), 0);
}

// Pairs and schedule (or news settings) that could not be read are never
// replaced by defaults that trade everything: every signal is refused, in
// red, until the user presses the panel's save button; edits before that and
// a theme switch write nothing that would lift the hold at the next start.
void TestWindowSidePanel::unreadable_settings_hold_trading_until_saved_data() {
    QTest::addColumn<QString>("file");       // written before the start
    QTest::addColumn<QByteArray>("content"); // empty: the file is removed
    QTest::addColumn<bool>("kept_aside");
    QTest::newRow("pairs file cut short")
        << "additional_settings_data.json" << QByteArray(R"({"pairs": {"EURUSD": fal)") << true;
    QTest::newRow("pairs file lost") << "additional_settings_data.json" << QByteArray() << false;
    QTest::newRow("no schedule") << "additional_settings_data.json"
                                 << QByteArray(R"({"pairs": {"EURUSD": false}})") << false;
    QTest::newRow("news settings lost") << "news_settings.json" << QByteArray() << false;
    QTest::newRow("news settings damaged")
        << "news_settings.json" << QByteArray(R"({"enabled": true, "4242": {"before": 1)") << true;
}

void TestWindowSidePanel::unreadable_settings_hold_trading_until_saved() {
    QFETCH(QString, file);
    QFETCH(QByteArray, content);
    QFETCH(bool, kept_aside);
    // A copy used before: language, table, pairs and schedule, news settings
    // on disk.
    save_language("ru");
    save_money_management_data(Json::object());
    save_additional_settings_data(default_additional_settings());
    save_news_settings(Json{{"enabled", false}});
    QFile::remove(data_->file(file));
    if (!content.isEmpty())
        write_file(data_->file(file), content.toStdString());

    auto w = std::make_unique<MainWindow>(QStringLiteral("ru"), deps());
    QVERIFY(w->settings_held());
    QCOMPARE(lines_containing(*w, QStringLiteral("«Сохранить настройки»")), 1);
    QCOMPARE(parts_->boxes->shown().size(), 1);
    QVERIFY(parts_->boxes->shown()[0].text.contains(file));
    QCOMPARE(QDir(data_->path()).entryList({file + ".broken-*"}, QDir::Files).size(),
             kept_aside ? 1 : 0);
    QPushButton* save = w->side_panel()->save_button();
    QVERIFY(save != nullptr);
    QVERIFY(!save->isHidden());

    // The core refuses, and says why in red.
    const ManualClock& clock = *parts_->clock;
    const GateResult held = _should_trade(w->session(), QStringLiteral("GBPUSD"), clock);
    QCOMPARE(held.reason, QStringLiteral("held"));
    QVERIFY(!should_trade(w->session(), QStringLiteral("GBPUSD"), clock));
    QVERIFY(w->form().textBrowser->toHtml().contains(QStringLiteral("color:#ff0000")));
    QCOMPARE(lines_containing(*w, QStringLiteral("Сигнал GBPUSD не торгуется")), 1);

    // An edit or a theme switch is not the confirmation, and what it writes
    // keeps the next start held.
    const QByteArray before = QFile::exists(data_->file(file))
                                  ? QByteArray::fromStdString(read_file(data_->file(file)))
                                  : QByteArray();
    pair_box(*w, QStringLiteral("GBPUSD"))->click();
    QVERIFY(!should_trade(w->session(), QStringLiteral("GBPUSD"), clock));
    if (file == QLatin1String("additional_settings_data.json")) {
        MainWindow::set_combo_by_data(w->form().theme_combo, QStringLiteral("dark"));
        QVERIFY(additional_settings_problem(load_additional_settings_data()).has_value());
    } else {
        const QByteArray now = QFile::exists(data_->file(file))
                                   ? QByteArray::fromStdString(read_file(data_->file(file)))
                                   : QByteArray();
        QCOMPARE(now, before);
    }

    QTest::mouseClick(save, Qt::LeftButton);
    QVERIFY(!w->settings_held());
    QVERIFY(save->isHidden());
    QVERIFY(should_trade(w->session(), QStringLiteral("USDJPY"), clock));
    QVERIFY(!should_trade(w->session(), QStringLiteral("GBPUSD"), clock)); // the edit now applies
    QCOMPARE(lines_containing(*w, QStringLiteral("сигналы снова торгуются")), 1);
    // Both files hold what the panel shows, and the next start trades.
    QVERIFY(!additional_settings_problem(load_additional_settings_data()));
    QVERIFY(QFile::exists(data_->file("news_settings.json")));
    w.reset();
    take_broken_file_notices();
    MainWindow again(QStringLiteral("ru"), deps());
    QVERIFY(!again.settings_held());
    QVERIFY(should_trade(again.session(), QStringLiteral("USDJPY"), clock));
}

QTEST_MAIN(TestWindowSidePanel)
#include "tst_window_side_panel.moc"

void TestWindowSidePanel::wheel_over_an_editor_changes_nothing() {
    save_news(Json::array({Json{{"id", 7},
                                {"date", "2026-03-04"},
                                {"time", "12:05"},
                                {"importance", "high"},
                                {"currency", "USD"},
                                {"event", "Решение ФРС по ставке"},
                                {"before", 30},
                                {"after", 30}}}));
    MainWindow w(QStringLiteral("ru"), deps());
    w.resize(1360, 600);
    w.show();
    NewsFilterDialog dialog(Json::object(), &w);
    dialog.show();
    const Json settings_before = *w.settings();
    const Json news_settings_before = load_news_settings();

    // Every editor of the window (side panel, news table, money-management
    // table, account and language choice) and of the news filter dialog.
    QList<QWidget*> editors;
    for (QWidget* root : {static_cast<QWidget*>(&w), static_cast<QWidget*>(&dialog)})
        for (QWidget* child : root->findChildren<QWidget*>())
            if (is_wheel_guarded(child) && child->isVisibleTo(root))
                editors << child;
    QVERIFY(editors.size() >= 6 + 14 + 2); // dialog, schedule, news minutes at least
    QVERIFY(!w.side_panel()->findChildren<QTimeEdit*>().isEmpty());
    QVERIFY(!w.side_panel()->news_block()->news_table()->findChildren<QSpinBox*>().isEmpty());

    for (QWidget* editor : editors) {
        // Never focused by the wheel itself.
        QVERIFY2(editor->focusPolicy() != Qt::WheelFocus, editor->metaObject()->className());
        const QString before = shown(editor);
        wheel(editor);
        QCOMPARE(shown(editor), before);
    }
    QCOMPARE(*w.settings(), settings_before);
    QCOMPARE(load_news_settings(), news_settings_before);
    QCOMPARE(dialog.get_settings(), NewsFilterDialog(Json::object()).get_settings());

    // Clicked into, an editor takes the wheel as the user means it.
    QSpinBox* minutes = w.side_panel()->news_block()->spin(0, NewsBlock::Before);
    QTest::mouseClick(minutes, Qt::LeftButton);
    QTRY_VERIFY(minutes->hasFocus());
    wheel(minutes);
    QVERIFY(minutes->value() != 30);
}
