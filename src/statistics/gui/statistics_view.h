#pragma once

#include "statistics/statistic_view_data.h"
#include "statistics/trade_order.h"
#include "storage/json.h"

#include <QAbstractTableModel>
#include <QDateTime>
#include <QObject>
#include <QStyledItemDelegate>
#include <QVector>
#include <functional>
#include <map>
#include <memory>
#include <optional>

class QFileSystemWatcher;
class QLabel;
class QLineEdit;
class QTimer;
class QWidget;

namespace kavro {

class MessageBoxes;
class SerialWorker;
struct MainForm;

// The trades of one refresh as a read-only table, newest first or in the
// order given with them. Cell texts are made when a cell is shown, from the
// records the refresh kept.
class TradesTableModel final : public QAbstractTableModel {
    Q_OBJECT
public:
    // Colour of a cell, for the delegate.
    enum Role { ToneRole = Qt::UserRole + 1 };
    enum Tone { CellTone, GreyResult, RedResult, GreenResult, BuyType, SellType };

    explicit TradesTableModel(QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation,
                        int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

    // Shows the given rows and gives back the ones shown before. `order`
    // lists positions in rows->newest_first, one per row; empty: newest first.
    std::shared_ptr<const StatisticRows> set_rows(std::shared_ptr<const StatisticRows> rows,
                                                  AccountLabels labels,
                                                  std::vector<std::size_t> order = {});
    // Lists the same rows in another order (positions as above).
    void set_order(std::vector<std::size_t> order);
    const std::shared_ptr<const StatisticRows>& rows() const { return rows_; }
    // The record shown in `row`.
    const StoredTrade& record(int row) const;

private:
    std::shared_ptr<const StatisticRows> rows_;
    AccountLabels labels_;
    std::vector<std::size_t> order_;
};

// Paints every trade cell like a disabled, single-line text field with
// centred text: the theme's cell colour, the result column grey, red or
// green with white text, the trade type in bold red (SELL) or green (BUY).
class TradeCellDelegate final : public QStyledItemDelegate {
    Q_OBJECT
public:
    explicit TradeCellDelegate(std::function<QString()> theme, QObject* parent = nullptr);
    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

private:
    std::function<QString()> theme_;
};

// What the statistics view takes from the window.
struct StatisticsViewOptions {
    // Boxes of the deletion; required.
    std::shared_ptr<MessageBoxes> boxes;
    // The interface language: "ru" gives the deletion box "Да" and "Нет".
    QString language = QStringLiteral("ru");
    // The account labels of the list, read at every refresh.
    std::function<AccountLabels()> account_labels;
    // The current theme, read whenever cells are painted.
    std::function<QString()> theme;
    // Period of the refresh timer.
    int refresh_period_ms = 2000;
    // Look at the file shortly after the data folder changed, so that a save
    // by another process shows before the next tick.
    bool watch_data_folder = true;
    // Today's date for the period: while the user has not changed its end,
    // the end stays at tomorrow 00:00 of this date, so that a trade closed
    // after midnight in a program left running is still listed. Null: the
    // end stays where set_default_period put it.
    std::function<QDate()> today;
};

// The statistics tab: the trades of the chosen account kind and period,
// newest first, their twelve summary figures, hiding the summary, and the
// deletion of the listed trades.
//
// The statistics file is read, filtered and summarized on a worker thread;
// the GUI thread only swaps the finished rows in. A refresh whose file
// (size, modification time, file number) and filter are the same as those
// of the rows shown does nothing (a file modified within the file system's
// time step before it was read is read once more, see stamp_is_settled,
// unless the version read was saved by this process). One job runs at a
// time: a refresh is never started while another refresh or a deletion
// runs, so a deletion and the timer never meet at the file. Reads take no
// lock; the store replaces the file by rename, so a read sees a whole file.
// A save of this process asks for a refresh at once and its version is
// taken from memory (load_statistic_snapshot); a change by another process
// shows at the next look: shortly after the data folder changed, or at the
// next tick.
class StatisticsView final : public QObject {
    Q_OBJECT
public:
    // Takes over the statistics widgets of the form: installs the trades
    // model and delegate and lays out the summary table. Connects nothing yet.
    StatisticsView(const MainForm& form, StatisticsViewOptions options, QWidget* window);
    ~StatisticsView() override;

    // Connects btn_apply and delete_stats.
    void connect_buttons();
    // Sets the default period (today minus 99999 days to tomorrow) and
    // connects both editors to on_datetime_changed.
    void set_default_period(const QDate& today);
    // Moves the period's end on to tomorrow 00:00 when the date has changed
    // and the user left the end as the program set it (every refresh does
    // this first).
    void follow_the_clock();
    // Starts the 2-second refresh (and the prompt refresh when the data
    // folder changes), connects the toggle button and sets its text.
    void start();
    // Stops the timers; jobs already given to the worker still finish.
    void stop();

    // Refreshes now: re-reads the file whatever its state. When a job is
    // running, the refresh follows it.
    void update_all_statistic();
    // The timer's refresh: nothing when a job runs or when neither the file
    // nor the filter changed since the rows shown.
    void refresh_if_changed();
    // Fills the summary table with the figures and gives it their width;
    // when the rows hold more than one currency, the money figures show one
    // value per currency ("-171.58$; 1200.0₽") from that currency's own
    // summary.
    void update_summary(const Json& summary, const std::map<std::string, Json>& by_currency = {});
    // Confirms, then deletes the listed trades on the worker and refreshes.
    void delete_statistic();
    void toggle_summary();
    void move_widgets_left();
    void move_widgets_right();
    void on_datetime_changed(const QDateTime& chosen);

    // The filter as the widgets hold it now.
    StatisticFilter current_filter() const;
    // The search box whose text narrows the list to the pairs containing it;
    // a change of it refreshes the list.
    void set_pair_search(QLineEdit* edit);
    // Sets both period editors to a preset of the given date's period, and
    // refreshes. All time is the default period, whose end follows the date;
    // the end of the others stays where the preset put it.
    void apply_period_preset(PeriodPreset preset, const QDate& today);
    // The list's order: a click on a column's title sorts by it rising, a
    // second falling, a third goes back to newest first.
    const TradeSort& trade_sort() const { return sort_; }
    void set_trade_sort(const TradeSort& sort);
    // The rows shown now (the records, newest first, and their summary).
    std::shared_ptr<const StatisticRows> shown_rows() const { return model_->rows(); }
    TradesTableModel* trades_model() const { return model_; }
    // True while a refresh, a deletion or a sort runs on the worker.
    bool busy() const { return jobs_ > 0 || sorts_ > 0; }
    // "Загрузка..." over the list, shown while a refresh or deletion has run
    // longer than kBusySignDelayMs. Null before the first job.
    QLabel* busy_sign() const { return busy_sign_; }
    static constexpr int kBusySignDelayMs = 150;

signals:
    // New rows and summary are on screen.
    void rows_shown();
    // A refresh failed; the previous rows stay.
    void refresh_failed();
    // The list's order was changed (set_trade_sort).
    void sort_changed();
    // A sort asked for by set_trade_sort ended on the worker.
    void order_shown();
    // A deletion ended (successfully or not).
    void deletion_finished(bool ok);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    struct ShownKey {
        FileStamp stamp;
        StatisticFilter filter;
        bool settled = false; // the stamp proves the file unchanged
    };

    void request(bool forced);
    void start_read(const ShownKey& key);
    // Shows the sort on the header and orders the shown rows by it.
    void apply_sort();
    void read_finished(std::shared_ptr<const StatisticRows> rows, const ShownKey& key,
                       const TradeSort& sort, std::vector<std::size_t> order);
    void job_done();
    void show_busy_soon();
    void stop_listening();
    void set_up_summary_table();
    // Widens the list's columns to their titles and texts.
    void fit_trade_columns();
    // Gives the summary table the room its twelve labels and values need.
    void fit_summary();
    void place(QWidget* widget, int row, int column, int row_span = 1, int column_span = 1);

    const MainForm& form_;
    StatisticsViewOptions options_;
    QWidget* window_;
    TradesTableModel* model_;
    // The period's end as the program last set it.
    QDateTime auto_end_;
    QTimer* timer_ = nullptr;
    QTimer* prompt_ = nullptr;
    QFileSystemWatcher* watcher_ = nullptr;
    QString file_path_;
    // The widest each column of the list needed so far.
    QVector<int> column_widths_;
    QLineEdit* pair_search_ = nullptr;
    TradeSort sort_;

    int jobs_ = 0;
    QLabel* busy_sign_ = nullptr;
    QTimer* busy_delay_ = nullptr;
    int sorts_ = 0;        // sorts running on the worker
    bool again_ = false;   // a forced refresh waits for the running job
    bool recheck_ = false; // a timer refresh was skipped while a job ran
    std::optional<ShownKey> shown_;
    int saved_listener_ = 0; // the store's call after a save of this process
    // Last member: stopped first, before what its jobs use goes.
    std::unique_ptr<SerialWorker> worker_;
};

} // namespace kavro
