#include "ui/main_window.h"

#include "statistics/gui/equity_panel.h"

#include "engine/mm_table_rules.h"
#include "filters/feed_calendar_source.h"
#include "filters/gui/side_panel.h"
#include "intake/gui/signal_journal_tab.h"
#include "intake/signal_journal.h"
#include "statistics/gui/statistics_view.h"
#include "storage/error.h"
#include "storage/logging.h"
#include "storage/paths.h"
#include "storage/settings_files.h"
#include "storage/texts.h"
#include "ui/clock_label.h"
#include "ui/disclaimer.h"
#include "ui/language_controls.h"
#include "ui/link_status_bar.h"
#include "ui/mm_table_editor.h"
#include "ui/statistics_tab.h"
#include "ui/trading_tab.h"
#include "ui/window_memory.h"
#include "widgets/message_box.h"
#include "widgets/overlay_text.h"
#include "widgets/themes.h"
#include "widgets/transparent_text.h"
#include "widgets/wheel_guard.h"

#include <QApplication>
#include <QBoxLayout>
#include <QCloseEvent>
#include <QComboBox>
#include <QCoreApplication>
#include <QDateTimeEdit>
#include <QDir>
#include <QFontMetrics>
#include <QGraphicsOpacityEffect>
#include <QHeaderView>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPushButton>
#include <QResizeEvent>
#include <QStatusBar>
#include <QTableWidget>
#include <QTextBrowser>
#include <QThread>
#include <QTimer>
#include <algorithm>
#include <csignal>
#include <cstdio>

namespace kavro {

namespace {

constexpr char kWindowTitle[] = "Kavro Rororav";
constexpr char kIconFile[] = "icon.ico";
constexpr int kWindowWidth = 1360;
constexpr int kWindowHeight = 600;
constexpr int kClockPeriodMs = 1000;
constexpr int kNewsTablePeriodMs = 10000;
constexpr int kReceiverStopWaitMs = 300;

QString app_file(const char* name) {
    return program_file(QString::fromLatin1(name));
}

} // namespace

MainWindow::MainWindow(const QString& language, MainWindowDeps deps, QWidget* parent)
    : QMainWindow(parent), deps_(std::move(deps)), language_(language) {
    // No setting changes under a passing wheel.
    install_wheel_guard();
    clock_ = deps_.clock ? deps_.clock : default_clock();
    if (!deps_.engine_options.clock)
        deps_.engine_options.clock = clock_;
    boxes_ = deps_.message_boxes ? deps_.message_boxes : std::make_shared<MessageBoxes>();
    {
        TradingSessionOptions options;
        options.clock = clock_;
        options.engine_options = deps_.engine_options;
        options.receiver = deps_.receiver;
        options.receiver_options = deps_.receiver_options;
        options.reconnect_attempts = deps_.reconnect_attempts;
        options.news_console = deps_.news_console;
        session_ = std::make_unique<TradingSession>(std::move(options));
        session_->set_observer(this);
    }
    journal_ = session_->shared_journal();

    // The stored theme, judged before this start writes anything; its
    // application stylesheet is in place before the first widget is made, so
    // each is styled once as it is built instead of all again at the end.
    const Json additional = load_start_settings();
    theme_ = additional.is_object() ? settings_theme(additional) : QStringLiteral("dark");
    if (qApp->styleSheet() != app_stylesheet(theme_))
        qApp->setStyleSheet(app_stylesheet(theme_));

    // 1. The form, the icon and the title.
    ui_ = load_main_form(this, deps_.form_path.isEmpty() ? main_form_path() : deps_.form_path);
    setWindowIcon(QIcon(app_file(kIconFile)));
    setWindowTitle(QString::fromLatin1(kWindowTitle));

    // 2. Focus changes and the connection buttons. No engine, not connected,
    // receiver not started.
    focus_connection_ =
        connect(qApp, &QApplication::focusChanged, this, &MainWindow::on_focusChanged);
    connect(ui_.startButton, &QPushButton::clicked, this, [this] { start_client_thread(); });
    connect(ui_.stopButton, &QPushButton::clicked, this, [this] { stop_client_thread(); });

    // 3. Pairs, schedule and theme. Settings that cannot be read, were lost
    // or have no schedule hold trading until the user saves the side panel;
    // no defaults stand in for them.
    set_settings(additional.is_object() ? additional : Json::object({{"theme", sstr(theme_)}}));
    collect_file_notices();
    session_->set_mode(0);

    // 4. Statistics controls, Add (copying the previous row) and Save.
    connect_statistics_controls();
    connect(ui_.addButton, &QPushButton::clicked, this,
            [this] { addRow(MmRowTexts{}, /*loading=*/false, /*copy=*/true); });
    connect(ui_.saveButton, &QPushButton::clicked, this, [this] { saveData(false); });
    TradingTabHost trading;
    trading.log_message = [this](const QString& text) { log_message(text); };
    trading.theme = [this] { return theme_; };
    // The logs button.
    trading.open_folder = deps_.open_folder ? deps_.open_folder : open_folder;
    trading_tab_ = std::make_unique<TradingTab>(ui_, *boxes_, *session_, std::move(trading));
    // The tables' styles before their cells exist, so the cells are styled
    // once; the theme's run at the end of the start-up finds them in place.
    fix_table_style(theme_);
    initManageTable();

    // 7. Delete removes the last row.
    connect(ui_.deleteButton, &QPushButton::clicked, this, [this] { deleteClicked(); });
    ui_.deleteButton->setCursor(Qt::PointingHandCursor);

    // 8.-10. Account labels; the language controls and the editors' locale.
    ACCOUNT_LABELS = {{QStringLiteral("real_rub"), translate("MainWindow", "Реальный RUB")},
                      {QStringLiteral("real_dollar"), translate("MainWindow", "Реальный USD")},
                      {QStringLiteral("demo"), translate("MainWindow", "Демо аккаунт")}};
    STATISTIC_LABELS = {{QStringLiteral("real_rub"), translate("MainWindow", "Реальный RUB")},
                        {QStringLiteral("real_dollar"), translate("MainWindow", "Реальный USD")},
                        {QStringLiteral("demo"), translate("MainWindow", "Демо аккаунт")},
                        {QStringLiteral("any"), translate("MainWindow", "Любой")}};
    install_language_controls(ui_, language_);
    connect(ui_.language_combo, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
            [this](int) { on_language_changed(); });

    // 11. The account kinds, in their order, each with its kind as data.
    ui_.type_account->clear();
    for (const auto& [kind, label] : STATISTIC_LABELS.mid(0, 3))
        ui_.type_account->addItem(label, kind);
    ui_.type_account_statistic->clear();
    for (const auto& [kind, label] : STATISTIC_LABELS)
        ui_.type_account_statistic->addItem(label, kind);
    set_combo_by_data(ui_.type_account_statistic, QStringLiteral("any"));

    // 12. A first start gets one default row.
    if (trading_tab_->mm_editor().rowCount() == 0)
        addRow();

    // 13. The saved login and addresses; the token follows from the
    // credential store in the background.
    trading_tab_->restore_login();

    // 14. The table is checked, its mode applied and the file rewritten.
    saveData(true);

    // 15.-16. The form's status bar gives way to the status line; the
    // statistics view shows the stored trades.
    if (ui_.statusbar != nullptr) {
        setStatusBar(nullptr);
        ui_.statusbar = nullptr;
    }
    {
        LinkStatusBarHost line;
        line.now_ms = [this] { return clock_->now_ms(); };
        line.link_status = [this] { return session_->link_status(); };
        line.log_message = [this](const QString& text) { log_message(text); };
        line.post = [this](std::function<void()> step) { post_event(std::move(step)); };
        status_line_ = std::make_unique<LinkStatusBar>(this, std::move(line));
        // The version label stays above the line.
        connect(status_line_.get(), &LinkStatusBar::geometry_changed, this,
                [this] { update_text_position(); });
    }
    refresh_statistics_view();

    // 17.-20. Side panel, news and the timers. No news list is read yet; the
    // filter is on exactly when the stored "enabled" is true. The side
    // panel, once built, publishes its own view of the same inputs.
    {
        auto news = std::make_shared<NewsInputs>();
        news->settings = load_news_settings();
        const auto enabled = news->settings.find("enabled");
        news->filter_enabled =
            enabled != news->settings.end() && enabled->is_boolean() && enabled->get<bool>();
        set_news_inputs(std::move(news));
    }
    collect_file_notices();
    // The panel is there from the start when its settings are held: that is
    // where the user releases them.
    if ((additional.is_object() && !additional.empty()) || session_->settings_held())
        build_side_panel(Json());
    // The news updater (with its certificates) waits for the first frame;
    // a window that is not shown starts it at the first turn of the loop.
    QTimer::singleShot(0, this, [this] {
        if (!isVisible() || first_painted_)
            finish_start_up();
    });
    news_timer_ = new QTimer(this);
    news_timer_->setInterval(kNewsTablePeriodMs);
    // The news files are read on the way (the feed's address by the updater,
    // the list by the refresh): a damaged one is told as soon as it is found.
    connect(news_timer_, &QTimer::timeout, this, [this] {
        updateNewsTable();
        show_file_notices();
    });
    news_timer_->start();
    clock_timer_ = new QTimer(this);
    clock_timer_->setInterval(kClockPeriodMs);
    connect(clock_timer_, &QTimer::timeout, this, [this] { updateTransParentTime(); });
    clock_timer_->start();
    updateTransParentTime();

    // 21.-22. Not paused; Stop is not available until a Start.
    trading_tab_->set_connected_state(false);

    // 24. The theme choice, applied once now and on every change.
    ui_.theme_combo->clear();
    ui_.theme_combo->addItem(translate("MainWindow", "Тёмная"), QStringLiteral("dark"));
    ui_.theme_combo->addItem(translate("MainWindow", "Светлая"), QStringLiteral("light"));
    set_combo_by_data(ui_.theme_combo, theme_);
    connect(ui_.theme_combo, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
            [this](int) { switch_theme(); });
    apply_theme_styles();

    // 25.-27. Size, the current mode on the table, the disclaimer.
    setMinimumSize(kWindowWidth, kWindowHeight);
    resize(kWindowWidth, kWindowHeight);
    reserve_clock_label_width(ui_.stats_overlay_time);
    update_mm_table(QString::number(session_->selected_mm_mode()));
    // The disclaimer shows once, a moment after start-up.
    disclaimer_ = new DisclaimerLauncher(
        deps_.disclaimer_delay,
        [this] {
            const auto current = settings();
            return current ? settings_theme(*current) : QStringLiteral("dark");
        },
        this);

    // The size, place, splitters, tab and statistics filter of the last run,
    // brought onto the screen as it is now; the list follows the filter.
    {
        WindowMemoryOptions memory;
        memory.today = [clock = clock_] { return clock->now_moscow().date(); };
        memory.available_screen = deps_.available_screen;
        memory_ = std::make_unique<WindowMemory>(this, ui_, std::move(memory));
        if (memory_->restore(load_window_state()))
            refresh_statistics_view();
    }

    // The token field stays masked until the user puts the cursor there.
    ui_.textBrowser->setFocus();
    show_file_notices();
}

void MainWindow::collect_file_notices() {
    for (BrokenFileNotice& n : take_broken_file_notices()) {
        if (n.applies == NowApplies::TradingHeld)
            session_->set_settings_held(true);
        file_notices_.push_back(std::move(n));
    }
}

void MainWindow::show_file_notices() {
    // Requests the program sent before it last stopped, with no answer.
    for (const UnansweredOption& u : take_unanswered_options())
        log_message(unanswered_option_line(u));
    collect_file_notices();
    for (const BrokenFileNotice& n : std::exchange(file_notices_, {})) {
        const QString text = broken_file_notice_text(n);
        log_message(QStringLiteral("<span style='color:red'>") + text.toHtmlEscaped() +
                    QStringLiteral("</span>"));
        boxes_->warning(this, translate("MainWindow", "Внимание"), text);
    }
}

MainWindow::~MainWindow() {
    // A check of the receiver ends within its time limit.
    status_line_.reset();
    // Destroying the child widgets moves the focus; by then this is no longer
    // a MainWindow that could handle it.
    disconnect(focus_connection_);
    // The view's worker ends before the widgets it fills go; the last
    // window state is on disk.
    statistics_tab_.reset();
    memory_.reset();
    delete disclaimer();
    // Nothing reaches the window from the session from here on, and its
    // engines are closed.
    session_.reset();
}

// ---- Hooks of the panels built on top of the window -----------------------------

// The statistics and signals tabs take over their widgets.
void MainWindow::connect_statistics_controls() {
    StatisticsTabHost host;
    host.boxes = boxes_;
    host.language = language_;
    host.account_labels = [this] { return ACCOUNT_LABELS; };
    host.theme = [this] { return theme_; };
    // The same date as the period set at start-up: the end follows it.
    host.today = [clock = clock_] { return clock->now_moscow().date(); };
    host.choose_export_file = deps_.choose_export_file;
    host.journal = journal_;
    host.editor_table = [this] {
        MmSaveOutcome checked =
            check_mm_table(mm_editor().rows(), trading_tab_->account_type(), true);
        if (checked.problem)
            throw Error(sstr(checked.problem->message));
        return checked.table;
    };
    host.current_schedule = [this] {
        const std::shared_ptr<const Json> s = settings();
        return s && s->is_object() ? s->value("schedule", Json::object()) : Json::object();
    };
    host.propose_schedule = [this](const Json& schedule) {
        if (side_panel_ == nullptr || !side_panel_->created_additional_settings())
            return false;
        side_panel_->propose_schedule(schedule);
        return true;
    };
    host.built = [this] {
        if (memory_)
            memory_->statistics_built();
    };
    statistics_tab_ = std::make_unique<StatisticsTab>(ui_, this, std::move(host));
}
void MainWindow::refresh_statistics_view() {
    statistics_tab_->refresh();
}
// The pairs and schedule panel is built here, from the platform's pair list
// or, when that is null, from the built-in one; once built it stays.
void MainWindow::build_side_panel(const Json& pair_list) {
    if (side_panel_ != nullptr && side_panel_->created_additional_settings())
        return;
    if (side_panel_ == nullptr) {
        SidePanelHost host;
        host.settings = [this] { return settings(); };
        host.publish_settings = [this](Json s) { set_settings(std::move(s)); };
        host.theme = [this] { return theme_; };
        host.news.publish = [this](std::shared_ptr<const NewsInputs> inputs) {
            set_news_inputs(std::move(inputs));
        };
        host.news.calendar_status = [this] {
            return news_updater_ ? news_updater_->status() : CalendarStatus{};
        };
        host.news.now_ms = [this] { return clock_->now_ms(); };
        host.held = [this] { return session_->settings_held(); };
        host.release = [this] {
            if (session_->set_settings_held(false))
                log_message(translate("MainWindow", "Настройки пар, расписания и новостей "
                                                    "сохранены: сигналы снова торгуются."));
        };
        // Made where the side-settings layout will hold it: moved there from
        // elsewhere, all its widgets would be restyled once more.
        QWidget* area = ui_.sideSettings != nullptr && ui_.sideSettings->parentWidget() != nullptr
                            ? ui_.sideSettings->parentWidget()
                            : this;
        side_panel_ = new SidePanel(std::move(host), area);
        // The container's stylesheet before its widgets exist: each is
        // styled once as it is made, not all again once the panel is built.
        style_side_panel(theme_);
    }
    side_panel_->createAdditionalSettings(pair_list, ui_.sideSettings, ui_.side_placeholder);
    ui_.side_placeholder = nullptr;
    style_side_panel(theme_);
}

void MainWindow::updateNewsTable() {
    if (side_panel_ != nullptr && side_panel_->news_block() != nullptr)
        side_panel_->news_block()->updateNewsTable();
}
// The economic-calendar updater and the news table's refresh start here...
void MainWindow::start_news_updates() {
    std::shared_ptr<CalendarSource> source;
    if (deps_.calendar_source) {
        source = deps_.calendar_source();
    } else {
        FeedSourceOptions feed;
        feed.clock = clock_;
        source = std::make_shared<FeedCalendarSource>(feed);
    }
    NewsUpdaterOptions options;
    options.clock = clock_;
    news_updater_ = std::make_unique<NewsUpdater>(std::move(source), options);
}
// ...and stop here when the window closes (waiting at most a second).
void MainWindow::stop_news_updates() {
    if (news_updater_)
        news_updater_->stop();
}
// The side panel styles its container, news table and scroll area here.
void MainWindow::style_side_panel(const QString& theme) {
    if (side_panel_ != nullptr)
        side_panel_->apply_theme(theme, app_stylesheet(theme), scrollbarstyle(false, theme));
}

// The version label and the table frames, then the selected theme.
void MainWindow::apply_theme_styles() {
    register_resources();
    version_label_ = new TransparentText(translate("MainWindow", "Версия") + QStringLiteral(": ") +
                                             QLatin1String(CURRENT_VERSION),
                                         this, theme_);
    update_text_position();
    fix_table();
    switch_theme(/*save=*/false);
}

// ---- Settings shared with the session -------------------------------------------

void MainWindow::set_settings(Json settings) {
    session_->set_settings(std::move(settings));
}

void MainWindow::set_news_inputs(std::shared_ptr<const NewsInputs> inputs) {
    session_->set_news_inputs(std::move(inputs));
}

std::shared_ptr<const NewsInputs> MainWindow::news_inputs() const {
    return session_->news_inputs();
}

// ---- Event log and the session's reports -----------------------------------------

void MainWindow::log_message(const QString& text) {
    const QString time = clock_->now_moscow().toString(QStringLiteral("yyyy-MM-dd, HH:mm:ss"));
    const QString line = QStringLiteral("<p><span style='color:gray'>") + time +
                         QStringLiteral(":</span> ") + text + QStringLiteral("</p>");
    post_event([this, line] { ui_.textBrowser->append(line); });
}

void MainWindow::post_event(std::function<void()> event) {
    events_.post(std::move(event));
}

void MainWindow::session_log(const QString& text, bool /*error*/) {
    // Warnings carry their own colour in the line.
    log_message(text);
}

void MainWindow::session_state(SessionState state) {
    post_event([this, state] {
        switch (state) {
        case SessionState::Connecting:
            trading_tab_->set_connecting_state();
            break;
        case SessionState::Connected:
            trading_tab_->set_connected_state(true);
            break;
        case SessionState::Idle:
        case SessionState::Stopped:
            trading_tab_->set_connected_state(false);
            break;
        }
        show_balance();
    });
}

void MainWindow::session_link(const LinkStatus& link) {
    post_event([this, link] {
        if (status_line_)
            status_line_->set_link(link);
    });
}

void MainWindow::session_results_changed() {
    post_event([this] {
        trading_tab_->update_series_cost_balance();
        show_balance();
    });
}

void MainWindow::show_balance() {
    if (!status_line_)
        return;
    const std::optional<QString>& kind = trading_tab_->account_type();
    if (!trading_tab_->is_connected() || !kind) {
        status_line_->hide_balance();
        return;
    }
    status_line_->show_balance(trading_tab_->balance(), *kind, ACCOUNT_LABELS.value(*kind, *kind),
                               interface_locale(language_).value_or(QLocale()));
}

void MainWindow::session_connected(const SessionConnection& connection) {
    post_event([this, pairs = connection.pair_list] { build_side_panel(pairs); });
}

// ---- Connection control ----------------------------------------------------------

void MainWindow::start_client_thread() {
    try {
        if (session_->engine() || trading_tab_->is_connecting())
            return; // a Start is already under way
        if (!trading_tab_->allow_to_run()) {
            boxes_->warning(
                this, translate("MainWindow", "Внимание"),
                translate("MainWindow",
                          "Необходимо настроить мани-менеджмент перед подключением к платформе."));
            return;
        }
        if (!trading_tab_->check_field_complete())
            return;
        klog::info("Fields complete");
        kavro_vovezid();
    } catch (const std::exception& e) {
        klog::exception("Exception occurred", e);
        log_message(fill(translate("MainWindow", "Старт не выполнен: {reason}"),
                         QStringLiteral("reason"), error_reason(e).toHtmlEscaped()));
    }
}

void MainWindow::kavro_vovezid() {
    session_->start(trading_tab_->start_request());
}

void MainWindow::closeEvent(QCloseEvent* event) {
    // 1.-2. The engine's connection, an attempt still connecting, and the
    // signal receiver, given a moment to stop.
    if (!session_->close(std::chrono::milliseconds(kReceiverStopWaitMs))) {
        klog::error("The signal receiver did not stop; ending the process");
        std::raise(SIGTERM);
        return;
    }

    // The window as the user leaves it, for the next start.
    if (memory_)
        memory_->save_now();

    // 3.-4. News updates and the timers; nothing of the start-up is started
    // after this.
    start_up_finished_ = true;
    stop_news_updates();
    if (news_timer_ != nullptr)
        news_timer_->stop();
    if (clock_timer_ != nullptr)
        clock_timer_->stop();
    if (statistics_tab_)
        statistics_tab_->stop();

    // 5. Done.
    event->accept();
    if (deps_.quit)
        deps_.quit();
    else
        QCoreApplication::exit(0);
}

// ---- Money-management table ---------------------------------------------------------

void MainWindow::switch_theme(bool save) {
    const QString theme = ui_.theme_combo->currentData().toString();
    if (theme.isEmpty())
        return;
    try {
        // At start-up the cells were made in this theme a moment ago.
        const bool cells_in_theme = !save && theme_ == theme;
        theme_ = theme;
        // Set before the form was built, at start-up: setting it again would
        // restyle every widget for nothing.
        if (qApp->styleSheet() != app_stylesheet(theme))
            qApp->setStyleSheet(app_stylesheet(theme));
        fix_table_style(theme);
        // The user's choice is kept for the next start, with what the file
        // held; held settings stay without a schedule, so they stay held.
        if (save) {
            Json updated = settings() ? *settings() : Json::object();
            updated["theme"] = sstr(theme);
            save_additional_settings_data(updated);
            set_settings(std::move(updated));
        }
        // The statistics cells take the new colours...
        ui_.btn_apply->click();
        // ...and so does every money-management cell: unsaved edits are dropped.
        if (!cells_in_theme) {
            trading_tab_->reload_mm_table();
        }
        if (version_label_ != nullptr)
            version_label_->set_theme(theme);
        style_side_panel(theme);
        statistics_tab_->apply_theme();
        // An open disclaimer follows, or it keeps the old theme's colours
        // under the new application stylesheet.
        if (disclaimer() != nullptr)
            disclaimer()->set_theme(theme);
    } catch (const std::exception& e) {
        klog::exception("Exception occurred", e);
    }
}

void MainWindow::fix_table_style(const QString& theme) {
    trading_tab_->apply_table_style(theme);
    statistics_tab_->apply_table_style(theme);
}

void MainWindow::fix_table() {
    trading_tab_->fix_tables();
    statistics_tab_->fix_tables(theme_);
}

QLabel* MainWindow::add_background_text(QAbstractScrollArea* table, const QString& text,
                                        const QString& colour) {
    if (overlays_ == nullptr)
        overlays_ = new OverlayText(this);
    return overlays_->add(table, text, colour);
}

void MainWindow::clear_overlay_labels(QWidget* widget) {
    OverlayText::clear(widget);
}

QLabel* MainWindow::warn_label() const {
    return overlays_ != nullptr ? overlays_->current() : nullptr;
}

void MainWindow::update_text_position() {
    if (version_label_ == nullptr)
        return;
    version_label_->place_in_corner();
    if (status_line_ && !status_line_->bar()->isHidden())
        version_label_->move(version_label_->x(), status_line_->bar()->y() -
                                                      version_label_->height() -
                                                      TransparentText::kCornerMargin);
}

bool MainWindow::event(QEvent* event) {
    const bool handled = QMainWindow::event(event);
    if (event->type() == QEvent::Paint && !first_painted_) {
        first_painted_ = true;
        // After this frame is on screen.
        QTimer::singleShot(0, this, [this] { finish_start_up(); });
    }
    return handled;
}

void MainWindow::finish_start_up() {
    if (start_up_finished_)
        return;
    start_up_finished_ = true;
    start_news_updates();
    statistics_tab_->build();
}

void MainWindow::resizeEvent(QResizeEvent* event) {
    QMainWindow::resizeEvent(event);
    update_text_position();
}

// ---- Small window operations ---------------------------------------------------------

void MainWindow::updateTransParentTime() {
    const auto engine = session_->engine();
    ui_.stats_overlay_time->setText(
        clock_label_text(clock_->now_moscow(), engine ? engine->ping() : std::nullopt));
    // "12 s ago" moves on with the clock.
    if (status_line_)
        status_line_->show_link();
    // A file the engine found unreadable meanwhile.
    show_file_notices();
    set_style_sheet(ui_.stats_overlay_time, QStringLiteral("font-weight: bold; color: ") +
                                                transparent_text_color(theme_) + QLatin1Char(';'));
    trading_tab_->update_series_cost_balance();
    show_balance();
}

void MainWindow::on_focusChanged(QWidget* old, QWidget* now) {
    trading_tab_->on_focus_changed(old, now);
}

void MainWindow::change_widget_opacity(QWidget* widget, int opacity) {
    auto* effect = new QGraphicsOpacityEffect(widget);
    effect->setOpacity(std::clamp(opacity, 0, 100) / 100.0);
    widget->setGraphicsEffect(effect);
}

void MainWindow::set_combo_by_data(QComboBox* combo, const QVariant& value) {
    const int index = combo->findData(value);
    if (index >= 0)
        combo->setCurrentIndex(index);
}

} // namespace kavro
