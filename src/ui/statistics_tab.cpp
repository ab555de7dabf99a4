#include "ui/statistics_tab.h"

#include "intake/gui/signal_journal_tab.h"
#include "statistics/gui/equity_panel.h"
#include "statistics/gui/heatmap_dialog.h"
#include "statistics/gui/replay_dialog.h"
#include "statistics/gui/statistics_view.h"
#include "storage/texts.h"
#include "widgets/message_box.h"
#include "widgets/themes.h"

#include <QBoxLayout>
#include <QDateTimeEdit>
#include <QGridLayout>
#include <QHeaderView>
#include <QLayout>
#include <QLineEdit>
#include <QMenu>
#include <QPixmap>
#include <QPushButton>
#include <QStackedWidget>
#include <QTabWidget>
#include <QTableView>

namespace kavro {

namespace {

// The layout that holds `widget` directly, if any.
QBoxLayout* row_of(QWidget* widget) {
    QWidget* parent = widget != nullptr ? widget->parentWidget() : nullptr;
    if (parent == nullptr || parent->layout() == nullptr)
        return nullptr;
    const auto rows = parent->findChildren<QBoxLayout*>();
    for (QBoxLayout* row : rows)
        if (row->indexOf(widget) >= 0)
            return row;
    return nullptr;
}

// Polishes a page's widgets and lays them out, as the window's first show
// does with the pages behind the open one. With `deliver`, the new sizes
// also reach the widgets now, as the first frame's paint delivers them: the
// chart then takes its curve at the size it shows it at (its axis labels
// follow the size they were first laid out at).
void settle(QWidget* page, bool deliver) {
    if (page == nullptr)
        return;
    page->ensurePolished();
    const auto widgets = page->findChildren<QWidget*>();
    for (QWidget* widget : widgets)
        widget->ensurePolished();
    if (page->layout() != nullptr)
        page->layout()->activate();
    if (deliver) {
        // Rendering sends the pending resize events of the page's widgets;
        // one pixel of it is enough.
        QPixmap pixel(1, 1);
        page->render(&pixel, QPoint(), QRegion(0, 0, 1, 1));
    }
}

} // namespace

void StatisticsTab::add_period_and_pair_controls(std::function<QDate()> today) {
    QBoxLayout* row = row_of(ui_.dateTimeEdit_2);
    if (row == nullptr)
        return;
    // The presets in a menu right after the period's editors (the row has
    // no room for a button each at the window's smallest width), then the
    // pair search after the refresh button.
    struct Preset {
        PeriodPreset preset;
        const char* name;
        QString text;
    };
    const Preset presets[] = {
        {PeriodPreset::Today, "periodToday", translate("MainWindow", "Сегодня")},
        {PeriodPreset::ThisWeek, "periodWeek",
         translate("MainWindow", "Эта неделя (с понедельника)")},
        {PeriodPreset::ThisMonth, "periodMonth", translate("MainWindow", "Этот месяц")},
        {PeriodPreset::AllTime, "periodAllTime", translate("MainWindow", "Всё время")},
    };
    // A push button like the others of the row, opening the presets' menu.
    auto* button = new QPushButton(translate("MainWindow", "Период"));
    button->setObjectName(QStringLiteral("periodPresets"));
    button->setToolTip(translate("MainWindow", "Выбрать период (время московское)"));
    button->setCursor(Qt::PointingHandCursor);
    auto* menu = new QMenu(button);
    for (const Preset& p : presets) {
        QAction* action = menu->addAction(p.text);
        action->setObjectName(QLatin1String(p.name));
        QObject::connect(
            action, &QAction::triggered, view_, [view = view_, preset = p.preset, today] {
                view->apply_period_preset(preset, today ? today() : QDate::currentDate());
            });
    }
    button->setMenu(menu);
    // Room for the menu's arrow beside the title, not under its last letter.
    button->setStyleSheet(QStringLiteral(
        "QPushButton { padding-right: 22px; }"
        "QPushButton::menu-indicator { subcontrol-origin: padding;"
        " subcontrol-position: center right; right: 6px; }"));
    row->insertWidget(row->indexOf(ui_.dateTimeEdit_2) + 1, button);

    auto* search = new QLineEdit;
    search->setObjectName(QStringLiteral("pairSearch"));
    search->setPlaceholderText(translate("MainWindow", "Поиск пары"));
    search->setToolTip(
        translate("MainWindow", "Показать только пары, в названии которых есть этот текст"));
    search->setClearButtonEnabled(true);
    search->setMinimumWidth(search->fontMetrics().horizontalAdvance(search->placeholderText()) +
                            40);
    const int apply = row->indexOf(ui_.btn_apply);
    row->insertWidget(apply >= 0 ? apply + 1 : row->indexOf(button) + 1, search);
    view_->set_pair_search(search);
}

StatisticsTab::StatisticsTab(const MainForm& ui, QWidget* window, StatisticsTabHost host)
    : ui_(ui), window_(window), host_(std::move(host)) {
    // The signal journal's tab, after the statistics tab; its contents come
    // with build().
    auto* tabs = window->findChild<QTabWidget*>(QStringLiteral("tabWidget"));
    if (tabs == nullptr)
        return;
    // Made inside the tab widget's page stack, where the tab puts it:
    // moved there, all its widgets would be restyled once more.
    auto* pages = tabs->findChild<QStackedWidget*>(QString(), Qt::FindDirectChildrenOnly);
    journal_tab_ = new SignalJournalTab(
        host_.journal, pages != nullptr ? static_cast<QWidget*>(pages) : tabs, /*later=*/true);
    int at = tabs->count();
    for (int i = 0; i < tabs->count(); ++i)
        if (tabs->widget(i)->isAncestorOf(ui.trades_table)) {
            statistics_page_ = tabs->widget(i);
            at = i + 1;
        }
    tabs->insertTab(at, journal_tab_, translate("MainWindow", "Сигналы"));
    // Opened before build(): made before the tab is painted.
    QObject::connect(tabs, &QTabWidget::currentChanged, journal_tab_, [this, tabs](int index) {
        QWidget* page = tabs->widget(index);
        if (page != nullptr && (page == statistics_page_ || page == journal_tab_))
            build();
    });
}

void StatisticsTab::build() {
    if (built())
        return;
    // The view takes over its widgets, connects btn_apply, delete_stats and
    // toggleSummaryButton, and starts its 2-second refresh.
    StatisticsViewOptions options;
    options.boxes = host_.boxes;
    options.language = host_.language;
    options.account_labels = host_.account_labels;
    options.theme = host_.theme;
    options.today = host_.today;
    view_ = new StatisticsView(ui_, std::move(options), window_);
    add_period_and_pair_controls(host_.today);
    view_->connect_buttons();
    view_->start();
    if (stopped_)
        view_->stop();

    // The equity chart and the CSV export follow the rows the view lists.
    EquityPanelOptions equity;
    equity.boxes = host_.boxes;
    equity.theme = host_.theme;
    equity.account_labels = host_.account_labels;
    equity.language = host_.language;
    equity.choose_file = host_.choose_export_file;
    equity_ = new EquityPanel(ui_, *view_, std::move(equity), window_);
    add_tools();
    if (journal_tab_ != nullptr)
        journal_tab_->build();

    // The styles in use now, everything up to tomorrow, and the trades.
    const QString theme = host_.theme ? host_.theme() : QStringLiteral("dark");
    apply_table_style(theme);
    view_->set_default_period(host_.today ? host_.today() : QDate::currentDate());
    fix_tables(theme);
    refresh();
    // Made after the window was shown: the new widgets take their styles
    // and places now, as the window's first show gives them to widgets made
    // before it, so that the tabs look the same either way (the signals tab
    // first: the statistics page's delivery lays out the tab widget).
    if (window_->isVisible()) {
        settle(journal_tab_, /*deliver=*/false);
        settle(statistics_page_, /*deliver=*/true);
    }
    if (host_.built)
        host_.built();
}

// The replay and the heatmap, in a row of their own under the chart, where
// their texts have room.
void StatisticsTab::add_tools() {
    if (ui_.gridLayout_6 == nullptr)
        return;
    auto* tools = new QWidget(window_);
    tools->setObjectName(QStringLiteral("statistics_tools"));
    auto* layout = new QHBoxLayout(tools);
    layout->setContentsMargins(0, 0, 0, 0);
    replay_button_ = new QPushButton(translate("MainWindow", "Проверка ММ"), tools);
    replay_button_->setObjectName(QStringLiteral("replayButton"));
    replay_button_->setToolTip(
        translate("MainWindow", "Что сделала бы таблица ММ с показанными сделками"));
    replay_button_->setCursor(Qt::PointingHandCursor);
    heatmap_button_ = new QPushButton(translate("MainWindow", "Часы сигналов"), tools);
    heatmap_button_->setObjectName(QStringLiteral("heatmapButton"));
    heatmap_button_->setToolTip(
        translate("MainWindow", "Процент выигрышей и итог по дням недели и часам (МСК)"));
    heatmap_button_->setCursor(Qt::PointingHandCursor);
    layout->addWidget(replay_button_);
    layout->addWidget(heatmap_button_);
    layout->addStretch();
    ui_.gridLayout_6->addWidget(tools, 5, 0, 1, 10);
    QObject::connect(replay_button_, &QPushButton::clicked, window_, [this] { open_replay(); });
    QObject::connect(heatmap_button_, &QPushButton::clicked, window_, [this] { open_heatmap(); });
}

void StatisticsTab::open_replay() {
    ReplayDialogOptions options;
    options.rows = view_->shown_rows();
    options.editor_table = host_.editor_table;
    options.theme = host_.theme;
    options.account_labels = host_.account_labels;
    auto* dialog = new ReplayDialog(std::move(options), window_);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->show();
}

void StatisticsTab::open_heatmap() {
    HeatmapDialogOptions options;
    options.rows = view_->shown_rows();
    options.current_schedule = host_.current_schedule;
    options.propose = host_.propose_schedule;
    options.theme = host_.theme;
    auto* dialog = new HeatmapDialog(std::move(options), window_);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->show();
}

StatisticsTab::~StatisticsTab() {
    delete view_;
}

void StatisticsTab::refresh() {
    if (built())
        view_->update_all_statistic();
}

void StatisticsTab::stop() {
    stopped_ = true;
    if (built())
        view_->stop();
}

void StatisticsTab::apply_theme() {
    if (built())
        equity_->apply_theme();
}

void StatisticsTab::apply_table_style(const QString& theme) {
    if (!built())
        return;
    const QString header = header_style(theme);
    set_style_sheet(ui_.trades_table->horizontalHeader(), header);
    set_style_sheet(ui_.trades_table->verticalHeader(), header);
    set_style_sheet(ui_.trades_table, scrollbarstyle(true, theme));
    // The signals table is a table like the news table: its own table style.
    if (journal_tab_ != nullptr) {
        set_style_sheet(journal_tab_->view(), table_style(theme));
        set_style_sheet(journal_tab_->view()->horizontalHeader(), header_style(theme));
    }
}

void StatisticsTab::fix_tables(const QString& theme) {
    if (!built())
        return;
    ui_.trades_table->setFrameShape(QFrame::NoFrame);
    ui_.trades_table->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    ui_.trades_table->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    set_style_sheet(ui_.trades_table, scrollbarstyle(true, theme));
}

} // namespace kavro
