#pragma once

#include "statistics/equity_export.h"
#include "storage/json.h"
#include "widgets/main_form.h"

#include <QDate>
#include <QMap>
#include <QString>
#include <functional>
#include <memory>

class QPushButton;
class QWidget;

namespace kavro {

class EquityPanel;
class MessageBoxes;
class SignalJournal;
class SignalJournalTab;
class StatisticsView;

// What the statistics and signals tabs read from the window.
struct StatisticsTabHost {
    std::shared_ptr<MessageBoxes> boxes;
    QString language;
    std::function<QMap<QString, QString>()> account_labels;
    std::function<QString()> theme;
    // Today's date for the statistics period's end; null: the end stays.
    std::function<QDate()> today;
    // Asks where the statistics export goes and in which form; null: a save
    // dialog.
    std::function<ExportTarget(QWidget*)> choose_export_file;
    std::shared_ptr<SignalJournal> journal;
    // The money-management editor's table for the replay (the table object
    // as it would be saved); throws kavro::Error with the editor's message
    // when its cells do not pass the checks. Null: the replay offers files only.
    std::function<Json()> editor_table;
    // The weekly schedule in use, and where a proposed one goes for review.
    std::function<Json()> current_schedule;
    std::function<bool(const Json&)> propose_schedule;
    // Called once the tabs' contents are made (see StatisticsTab::build), for
    // what the window keeps of them; null: nothing.
    std::function<void()> built;
};

// The statistics tab (the statistics view with its buttons and 2-second
// refresh, the equity chart and the CSV export) and, after it, the tab of the
// received signals. The widgets are the form's; the view and the panel are
// children of `window`.
//
// Neither tab is on screen at start-up unless it was the open one, so their
// contents are made by build(): the window calls it once its first frame is
// painted, a tab opened before that makes them at once, and so does every
// accessor below that hands them out. Until then the tab bar already lists
// both tabs, and what the window sets on them (styles, the theme, a refresh)
// is taken at build() from the host.
class StatisticsTab {
public:
    StatisticsTab(const MainForm& ui, QWidget* window, StatisticsTabHost host);
    // The view's worker ends before the widgets it fills go.
    ~StatisticsTab();

    // Makes the view, the chart, the tools and the signals table in the
    // theme's styles, sets the default period and lists the trades, then
    // tells the host; later calls do nothing.
    void build();
    bool built() const { return view_ != nullptr; }

    StatisticsView& view() {
        build();
        return *view_;
    }
    EquityPanel& equity() {
        build();
        return *equity_;
    }
    // Null without a tab widget in the form.
    SignalJournalTab* journal_tab() {
        build();
        return journal_tab_;
    }
    // Reloads the trades of the chosen period (once built).
    void refresh();
    // Ends the periodic refresh (the window is closing); a later build()
    // does not start it.
    void stop();
    // The trades table's headers and scroll bars in the theme's styles; its
    // frame and scroll-bar policies; the chart's colours. Before build()
    // they wait for it.
    void apply_table_style(const QString& theme);
    void fix_tables(const QString& theme);
    void apply_theme();

    // The replay of a money-management table and the hours heatmap, each on
    // the records the view lists now.
    void open_replay();
    void open_heatmap();
    QPushButton* replay_button() const { return replay_button_; }
    QPushButton* heatmap_button() const { return heatmap_button_; }

private:
    // The period presets beside the period's editors and the pair search box.
    void add_period_and_pair_controls(std::function<QDate()> today);
    // The replay and heatmap buttons under the chart.
    void add_tools();

    const MainForm& ui_;
    QWidget* window_ = nullptr;
    StatisticsTabHost host_;
    QPushButton* replay_button_ = nullptr;
    QPushButton* heatmap_button_ = nullptr;
    StatisticsView* view_ = nullptr;
    EquityPanel* equity_ = nullptr;
    SignalJournalTab* journal_tab_ = nullptr;
    // The tab widget's pages of the two tabs (null without a tab widget).
    QWidget* statistics_page_ = nullptr;
    bool stopped_ = false;
};

} // namespace kavro
