#pragma once

#include "engine/mm_table_rules.h"
#include "engine/option_series.h"
#include "filters/calendar_source.h"
#include "filters/news_blackout.h"
#include "filters/news_updater.h"
#include "intake/signal_receiver.h"
#include "intake/trade_signal.h"
#include "session/trading_session.h"
#include "storage/clock.h"
#include "storage/json.h"
#include "ui/disclaimer.h"
#include "ui/gui_event_queue.h"
#include "ui/language_controls.h"
#include "ui/link_status_bar.h"
#include "ui/mm_table_editor.h"
#include "ui/statistics_tab.h"
#include "ui/trading_tab.h"
#include "widgets/main_form.h"

#include <QMainWindow>
#include <QMap>
#include <QPointer>
#include <QRect>
#include <QString>
#include <atomic>
#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

class QAbstractScrollArea;
class QComboBox;
class QLabel;
class QPushButton;
class QStatusBar;
class QTimer;
class QWidget;

namespace kavro {

class DisclaimerLauncher;
class DisclaimerWindow;
class MessageBoxes;
class MmTableEditor;
class StatisticsView;
class StatisticsTab;
class TradingTab;
class OverlayText;
class TransparentText;
class SidePanel;
class EquityPanel;
class WindowMemory;
class SignalJournal;
class SignalJournalTab;

// Opens a folder in the system's file manager, creating it (with its parents)
// when it is missing: the shell's default action on Windows, "open" on macOS,
// "xdg-open" elsewhere. The started program is not waited for. Returns false
// when the folder cannot be created or the file manager not started.
bool open_folder(const QString& path);

// What the window uses from outside, so that tests can put in their own.
// Every member has the program's value by default.
struct MainWindowDeps {
    // "Now" for the event log, the clock label and the date filters; null:
    // the process-wide clock.
    std::shared_ptr<const Clock> clock;
    // Time limits of every engine the window creates. A null clock in them
    // means the window's clock.
    EngineOptions engine_options;
    // The signal receiver, created at start-up before the application (not
    // owned). Null: the window creates one of its own with receiver_options.
    SignalServerThread* receiver = nullptr;
    SignalReceiverOptions receiver_options;
    // Message boxes; null: real modal boxes.
    std::shared_ptr<MessageBoxes> message_boxes;
    // The form file; empty: "inteface_W7.ui" in the program's folder.
    QString form_path;
    // How many reconnections one signal may cause before it is dropped.
    int reconnect_attempts = 3;
    // Ends the application after the window closed; null: QCoreApplication::exit(0).
    std::function<void()> quit;
    // Opens the logs folder; null: open_folder().
    std::function<bool(const QString&)> open_folder;
    // The economic calendar of the news updater; null: the shipped feed.
    std::function<std::shared_ptr<CalendarSource>()> calendar_source;
    // How long after start-up the disclaimer appears.
    std::chrono::milliseconds disclaimer_delay{1000};
    // Where the news blackout rule writes its diagnostic lines; null:
    // standard output. Called on the thread that asks the rule.
    ConsoleSink news_console;
    // Asks where the statistics export goes and in which form; an empty
    // path: cancelled. Null: a save dialog.
    std::function<ExportTarget(QWidget*)> choose_export_file;
    // The available area of the screen a window rectangle is on, for the
    // restored size and place; null: the screen's own.
    std::function<QRect(const QRect&)> available_screen;
};

// The program's one window. It owns everything the user touches and the
// trading session, which holds at most one engine and starts the signal
// receiver at the first Start that leaves an engine in place. The window
// shows what the session reports and publishes what the user sets.
class MainWindow : public QMainWindow, public SessionObserver {
    Q_OBJECT
public:
    // Builds the window from its form and restores the saved settings.
    // Throws when the form or a settings file cannot be read.
    explicit MainWindow(const QString& language, MainWindowDeps deps = {},
                        QWidget* parent = nullptr);
    ~MainWindow() override;

    // ---- What the session reads (any thread), forwarded for the panels ------
    bool trading_paused() const { return session_->trading_paused(); }
    std::shared_ptr<const Json> settings() const { return session_->settings(); }
    bool settings_held() const { return session_->settings_held(); }
    std::pair<bool, std::optional<Json>> isInNewsBlackout(const QString& pair) const {
        return session_->isInNewsBlackout(pair);
    }
    int selected_mm_mode() const { return session_->selected_mm_mode(); }
    // Appends one line (HTML allowed) with a Moscow-time stamp to the event
    // log. Callable from any thread; lines keep the order of the calls.
    void log_message(const QString& text);
    QMap<QString, QString> account_labels() const { return ACCOUNT_LABELS; }
    // Stop. On the GUI thread it runs at once; from any other thread it is
    // queued to the GUI thread and skipped if that Start is over by then.
    void stop_client_thread() { session_->stop_client_thread(); }
    TradingSession& session() const { return *session_; }

    // ---- Connection control (GUI thread) -------------------------------------
    // Start: checks the table and the fields, then connects in the
    // background (kavro_vovezid); the buttons show the connecting state, in
    // which Stop cancels the attempt.
    void start_client_thread();
    void kavro_vovezid();
    bool check_field_complete() { return trading_tab_->check_field_complete(); }
    void vovezid_to_server() { session_->start_receiver(); }
    // Hands a signal to the session as the receiver does.
    void kavro_open(const kavro::TradeSignal& signal) { session_->handle_signal(signal); }

    // ---- Money-management table (GUI thread) ---------------------------------
    void initManageTable() { mm_editor().initManageTable(); }
    void addRow(const MmRowTexts& initial = MmRowTexts{}, bool loading = false, bool copy = false) {
        mm_editor().addRow(initial, loading, copy);
    }
    bool saveData(bool silent) { return mm_editor().saveData(silent); }
    void deleteClicked() { mm_editor().deleteClicked(); }
    void update_mm_table(const QString& text) { mm_editor().update_mm_table(text); }

    // ---- Settings shared with the engine -------------------------------------
    // Publishes a new pairs/schedule/theme object as a whole.
    void set_settings(Json settings);
    // Publishes what the news blackout rule reads (filter switch, news list,
    // news settings) as one snapshot; the rule reads the newest.
    void set_news_inputs(std::shared_ptr<const NewsInputs> inputs);
    std::shared_ptr<const NewsInputs> news_inputs() const;

    // ---- Side panel (GUI thread) ----------------------------------------------
    // Builds the pairs, schedule and news panel once, from a pair-list object
    // (null: the built-in list); later calls do nothing.
    void createAdditionalSettings(const Json& pair_list) { build_side_panel(pair_list); }
    // Re-reads the news file into the news table (every 10 seconds).
    void updateNewsTable();
    // The panel, or null before it is built.
    SidePanel* side_panel() const { return side_panel_; }
    QTimer* news_timer() const { return news_timer_; }

    // ---- Small window operations ---------------------------------------------
    void updateTransParentTime();
    void on_focusChanged(QWidget* old, QWidget* now);
    static void change_widget_opacity(QWidget* widget, int opacity);
    static void set_combo_by_data(QComboBox* combo, const QVariant& value);

    // ---- Appearance (GUI thread) ---------------------------------------------
    // Applies the theme selected in theme_combo and stores it.
    // Applies the chosen theme; `save` keeps the choice in the settings file
    // (not at start-up, where nothing has been chosen).
    void switch_theme(bool save = true);
    // Tables, their headers and scroll bars in the theme's styles.
    void fix_table_style(const QString& theme);
    // Frames and scroll-bar policies of the tables.
    void fix_table();
    // An overlay text over the table's visible cells; it becomes warn_label().
    QLabel* add_background_text(QAbstractScrollArea* table, const QString& text,
                                const QString& colour);
    // Removes every overlay label from the widget's viewport.
    void clear_overlay_labels(QWidget* widget);
    QLabel* warn_label() const;
    // The status line: the receiver's address, the terminal's last contact,
    // the last signal and the platform's connection.
    QLabel* link_label() const { return status_line_->link_label(); }
    // "Проверить приём": asks the program's own receiver off the GUI thread
    // and tells the round trip in the event log.
    void check_receiver() { status_line_->check_receiver(); }
    QPushButton* check_receiver_button() const { return status_line_->check_button(); }
    // The chosen account's balance in its currency; hidden while not
    // connected. Refreshed on connect, after each signal and with the clock.
    QLabel* balance_label() const { return status_line_->balance_label(); }
    void show_balance();
    // Puts the version label 15 px from the bottom-left corner (above the
    // status line).
    void update_text_position();
    TransparentText* version_label() const { return version_label_; }

    // ---- Start-up (GUI thread) ------------------------------------------------
    // Starts what the first frame does not need: the news updater, and the
    // contents of the statistics and signals tabs (unless one of them was
    // opened before; the accessors below make them when asked). Runs by
    // itself once the first frame is painted (or at the first turn of the
    // event loop for a window that is not shown); later calls, and calls
    // after the window closed, do nothing.
    void finish_start_up();
    // Makes the contents of the statistics and signals tabs now, when they
    // are not made yet; the accessors of their parts below do so themselves.
    void build_statistics_tabs() { statistics_tab_->build(); }

    // ---- Language and disclaimer (GUI thread) --------------------------------
    // Stores the language chosen in language_combo for the next start.
    void on_language_changed() { store_language_choice(ui_, *boxes_, this); }
    void show_disclaimer() { disclaimer_->show(); }
    // The disclaimer once shown, while it exists.
    DisclaimerWindow* disclaimer() const {
        return disclaimer_ != nullptr ? disclaimer_->current() : nullptr;
    }
    const QString& language() const { return language_; }

    // ---- State, for the panels and for tests ---------------------------------
    const MainForm& form() const { return ui_; }
    MmTableEditor& mm_editor() const { return trading_tab_->mm_editor(); }
    StatisticsView& statistics_view() const { return statistics_tab_->view(); }
    EquityPanel& equity_panel() const { return statistics_tab_->equity(); }
    // The journal of the received signals and its tab (null without a tab
    // widget in the form).
    SignalJournal& signal_journal() const { return *journal_; }
    SignalJournalTab* signal_journal_tab() const {
        return statistics_tab_ ? statistics_tab_->journal_tab() : nullptr;
    }
    bool is_connected() const { return trading_tab_->is_connected(); }
    // True from an accepted Start until its connection attempt has ended.
    bool is_connecting() const { return trading_tab_->is_connecting(); }
    bool allowToRunBot() const { return trading_tab_->allow_to_run(); }
    bool receiver_started() const { return session_->receiver_started(); }
    const std::optional<QString>& account_type() const { return trading_tab_->account_type(); }
    const QString& theme() const { return theme_; }
    // The engine, or null.
    std::shared_ptr<OptionSeries> bot() const { return session_->engine(); }
    SignalServerThread* receiver() const { return session_->receiver(); }
    // Keeps the window's size, place, splitters, tab and statistics filter.
    WindowMemory& window_memory() const { return *memory_; }
    // The account-kind labels in their order, and the statistics filter's.
    QMap<QString, QString> ACCOUNT_LABELS;
    QList<QPair<QString, QString>> STATISTIC_LABELS;

protected:
    void closeEvent(QCloseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    // Notes the first frame: what it does not need starts after it.
    bool event(QEvent* event) override;

private:
    // Steps that belong to the panels built on top of this window: the
    // statistics view, the pairs/schedule and news panels with the calendar
    // updater, the appearance and the language controls, and the disclaimer.
    void connect_statistics_controls();
    void refresh_statistics_view();
    void build_side_panel(const Json& pair_list);
    void start_news_updates();
    void stop_news_updates();
    void apply_theme_styles();
    // The side panel's container, news table and scroll area take the
    // theme's styles here (side_panel_style, table_style, header_style,
    // scrollbarstyle).
    void style_side_panel(const QString& theme);

    // ---- SessionObserver (any thread): queued to the GUI thread in order ----
    void session_log(const QString& text, bool error) override;
    void session_state(SessionState state) override;
    void session_connected(const SessionConnection& connection) override;
    void session_link(const LinkStatus& link) override;
    void session_results_changed() override;
    // Runs `event` on the GUI thread after every event reported before it.
    void post_event(std::function<void()> event);
    // Tells the user about settings files that were unreadable and moved
    // aside: an event-log line and a warning box each.
    void show_file_notices();
    // Takes the notices of files that could not be read (holding trading for
    // those whose settings are lost) to be shown by show_file_notices.
    void collect_file_notices();
    std::vector<BrokenFileNotice> file_notices_;
    std::shared_ptr<const Clock> clock() const { return clock_; }

    MainWindowDeps deps_;
    std::shared_ptr<const Clock> clock_;
    std::shared_ptr<MessageBoxes> boxes_;
    MainForm ui_;
    std::unique_ptr<TradingTab> trading_tab_;
    std::unique_ptr<StatisticsTab> statistics_tab_;
    std::shared_ptr<SignalJournal> journal_; // shared with the engine thread's jobs

    std::unique_ptr<TradingSession> session_;
    QString theme_ = QStringLiteral("dark");
    QString language_;

    QTimer* clock_timer_ = nullptr;
    // Keeps "news.json" current from start-up to close.
    std::unique_ptr<NewsUpdater> news_updater_;
    bool first_painted_ = false;
    bool start_up_finished_ = false;
    OverlayText* overlays_ = nullptr;
    TransparentText* version_label_ = nullptr;
    DisclaimerLauncher* disclaimer_ = nullptr;
    QTimer* news_timer_ = nullptr;
    SidePanel* side_panel_ = nullptr;
    QMetaObject::Connection focus_connection_;
    std::unique_ptr<WindowMemory> memory_;
    // The status line; it goes first, with any check of the receiver.
    std::unique_ptr<LinkStatusBar> status_line_;

    // What the session reported, in call order, waiting for the GUI thread.
    GuiEventQueue events_{this};
};

} // namespace kavro
