#include "ui/statistics_tab.h"

#include "intake/gui/signal_journal_tab.h"
#include "statistics/gui/equity_panel.h"
#include "statistics/gui/statistics_view.h"
#include "storage/texts.h"
#include "widgets/message_box.h"
#include "widgets/themes.h"

#include <QBoxLayout>
#include <QDateTimeEdit>
#include <QHeaderView>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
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
    : ui_(ui) {
    // The view takes over its widgets, connects btn_apply, delete_stats and
    // toggleSummaryButton, and starts its 2-second refresh.
    StatisticsViewOptions options;
    options.boxes = host.boxes;
    options.language = host.language;
    options.account_labels = host.account_labels;
    options.theme = host.theme;
    options.today = host.today;
    view_ = new StatisticsView(ui, std::move(options), window);
    add_period_and_pair_controls(host.today);
    view_->connect_buttons();
    view_->start();

    // The equity chart and the CSV export follow the rows the view lists.
    EquityPanelOptions equity;
    equity.boxes = host.boxes;
    equity.theme = host.theme;
    equity.account_labels = host.account_labels;
    equity.language = host.language;
    equity.choose_file = host.choose_export_file;
    equity_ = new EquityPanel(ui, *view_, std::move(equity), window);

    // The signal journal's tab, after the statistics tab.
    if (auto* tabs = window->findChild<QTabWidget*>(QStringLiteral("tabWidget"))) {
        journal_tab_ = new SignalJournalTab(host.journal, tabs);
        int at = tabs->count();
        for (int i = 0; i < tabs->count(); ++i)
            if (tabs->widget(i)->isAncestorOf(ui.trades_table))
                at = i + 1;
        tabs->insertTab(at, journal_tab_, translate("MainWindow", "Сигналы"));
    }
}

StatisticsTab::~StatisticsTab() {
    delete view_;
}

void StatisticsTab::refresh() {
    view_->update_all_statistic();
}

void StatisticsTab::stop() {
    view_->stop();
}

void StatisticsTab::apply_table_style(const QString& theme) {
    const QString header = header_style(theme);
    ui_.trades_table->horizontalHeader()->setStyleSheet(header);
    ui_.trades_table->verticalHeader()->setStyleSheet(header);
    ui_.trades_table->setStyleSheet(scrollbarstyle(true, theme));
}

void StatisticsTab::fix_tables(const QString& theme) {
    ui_.trades_table->setFrameShape(QFrame::NoFrame);
    ui_.trades_table->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    ui_.trades_table->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    ui_.trades_table->setStyleSheet(scrollbarstyle(true, theme));
}

} // namespace kavro
