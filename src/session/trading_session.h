#pragma once

#include "engine/engine_host.h"
#include "engine/option_series.h"
#include "filters/news_blackout.h"
#include "intake/signal_receiver.h"
#include "intake/trade_signal.h"
#include "storage/clock.h"
#include "storage/json.h"
#include "storage/settings_files.h"

#include <QLocale>
#include <QMap>
#include <QObject>
#include <QString>
#include <QStringList>
#include <atomic>
#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace kavro {

class SignalJournal;
class TaskThread;

// "ConnectionError: Vovezidion timeout": an error's class name without its
// namespaces and its message, on one line.
QString error_reason(const std::exception& e);

// Where a session is in its connection's life.
enum class SessionState {
    Idle,       // never started, or the last Start failed
    Connecting, // a Start is connecting in the background
    Connected,  // the engine is connected and the receiver takes signals
    Stopped,    // Stop: trading is paused until the next Start
};

// What the session found out about the platform when it connected.
struct SessionConnection {
    // The platform's answers to the connection, in their order, and the
    // pair list it sent (an object with "pair_list", or empty).
    QStringList answers;
    Json pair_list;
    std::shared_ptr<OptionSeries> engine;
};

// What the user needs to see of the link: the receiver's address (what the
// expert advisor is given), what the terminal did last, and the platform.
struct LinkStatus {
    QString receiver_host;
    int receiver_port = -1;     // -1: not listening
    bool receiver_down = false; // could not start; down for the run
    SessionState state = SessionState::Idle;
    ReceiverActivity activity;
};

// The status line's text for `link` at `now_ms`, in the interface language:
// the receiver's address, how long ago the terminal was heard from, the last
// signal (Moscow time and pair) and the platform's connection.
QString link_status_text(const LinkStatus& link, qint64 now_ms);

// A balance with its account's currency ("$" for "demo" and "real_dollar",
// "₽" for "real_rub"), written the way the locale writes money:
// "10 000,00 $" in Russian, "$10,000.00" in English; below zero with the
// locale's minus sign in front ("-$12.30").
QString balance_text(double amount, const QString& account_type, const QLocale& locale);

// How the session tells its user what happens. Every member may be called on
// any thread (the engine's, the receiver's, the session's home thread), in
// the order things happen; an implementation that shows them on a GUI thread
// queues them there in the order of the calls. Never called after the
// session is gone.
class SessionObserver {
public:
    virtual ~SessionObserver() = default;
    // One event-log line (HTML allowed, without a time stamp). `error`: the
    // line is a warning the user must not miss (shown in red).
    virtual void session_log(const QString& text, bool error) = 0;
    // The connection's state changed.
    virtual void session_state(SessionState state) = 0;
    // A Start connected; called before the state becomes Connected.
    virtual void session_connected(const SessionConnection& connection) = 0;
    // A signal's engine work ended: results and statistics may have changed.
    virtual void session_results_changed() {}
    // The receiver, the terminal's contacts or the connection changed.
    virtual void session_link(const LinkStatus& /*link*/) {}
};

struct TradingSessionOptions {
    // "Now" for the journal records and the news rule; null: the process-wide
    // clock.
    std::shared_ptr<const Clock> clock;
    // Time limits of every engine the session creates; a null clock in them
    // means the session's clock.
    EngineOptions engine_options;
    // The signal receiver (not owned); null: the session creates its own with
    // receiver_options. It is started at the first Start that connects.
    SignalServerThread* receiver = nullptr;
    SignalReceiverOptions receiver_options;
    // How many reconnections one signal may cause before it is dropped.
    int reconnect_attempts = 3;
    // Where the news blackout rule writes its diagnostic lines; null:
    // standard output.
    ConsoleSink news_console;
    // The signal journal's file; empty: the journal of this copy's data folder.
    QString journal_path;
};

// What a Start connects with: the login as saved (the token goes to the
// credential store), the platform's address and the login fields.
struct StartRequest {
    AuthData auth;
    QString url;
    QString user_id;
    QString token;
};

// One trading session: the engine, its thread and the connection's life
// (Start, Stop, reconnection for a signal), the signal receiver's hand-over,
// the journal of the received signals, and the engine's host. It has no
// widget: a window or a console shows what it reports to its observer.
//
// Threads: start(), stop(), close() and the destructor belong to the thread
// that created the session (its home thread, which needs an event loop for
// the outcome of a Start). Signals are taken on the receiver's thread and
// handed to the engine thread at once; the home thread is not on their path.
// The setters may be called on any thread.
class TradingSession final : public EngineHost {
public:
    explicit TradingSession(TradingSessionOptions options = {});
    // close(), without waiting for the receiver.
    ~TradingSession() override;

    TradingSession(const TradingSession&) = delete;
    TradingSession& operator=(const TradingSession&) = delete;

    // Set once, before the first Start; not owned, and must outlive the
    // session's reports (the session's destructor ends them).
    void set_observer(SessionObserver* observer);

    // ---- Connection (home thread) -------------------------------------------
    // Connects in the background; the outcome comes back on the home thread.
    // False (and nothing happens) while a Start is already under way.
    bool start(const StartRequest& request);
    // Pauses trading and closes the engine without waiting for it.
    void stop();
    // The session is going: closes the engines and stops the receiver,
    // waiting for it at most `receiver_wait`. False when the receiver did not
    // stop in that time.
    bool close(std::chrono::milliseconds receiver_wait = std::chrono::milliseconds(300));
    // Starts the receiver once and takes its signals from then on.
    void start_receiver();

    // ---- Signals (any thread) -----------------------------------------------
    // Normalises the signal, makes its journal record and hands its engine
    // work to the engine thread, which takes signals in arrival order.
    void handle_signal(const TradeSignal& signal);

    // ---- Inputs the user sets (any thread) ----------------------------------
    void set_settings(Json settings);
    void set_news_inputs(std::shared_ptr<const NewsInputs> inputs);
    std::shared_ptr<const NewsInputs> news_inputs() const;
    void set_mode(int mode) { mode_ = mode; }
    void set_account_labels(QMap<QString, QString> labels);
    // Holds trading while the money-management table is not on disk; returns
    // the previous value.
    bool set_table_unsaved(bool unsaved) { return table_unsaved_.exchange(unsaved); }
    // Holds trading while the pairs, schedule or news settings are lost;
    // returns the previous value.
    bool set_settings_held(bool held) { return settings_held_.exchange(held); }
    // The token is masked in the journal from now on.
    void set_secret(const QString& token);

    // ---- State --------------------------------------------------------------
    SessionState state() const { return state_.load(); }
    bool is_connected() const { return state_.load() == SessionState::Connected; }
    bool is_connecting() const { return state_.load() == SessionState::Connecting; }
    // The connected engine (home thread), or null.
    std::shared_ptr<OptionSeries> engine() const { return bot_; }
    SignalServerThread* receiver() const { return receiver_; }
    // The receiver's address, the terminal's last contacts and the state now.
    LinkStatus link_status() const;
    bool receiver_started() const { return receiver_started_; }
    SignalJournal& journal() const { return *journal_; }
    std::shared_ptr<SignalJournal> shared_journal() const { return journal_; }
    // Runs `task` on the engine thread behind the work queued there.
    void post_to_engine(std::function<void()> task);
    // Writes event-log lines like log_message; safe to keep and call after
    // the session is gone (the lines are then dropped).
    std::function<void(const QString&)> log_sink() const;

    // ---- EngineHost (any thread) --------------------------------------------
    bool trading_paused() const override { return trading_paused_.load() || table_unsaved_.load(); }
    std::shared_ptr<const Json> settings() const override;
    bool settings_held() const override { return settings_held_.load(); }
    std::pair<bool, std::optional<Json>> isInNewsBlackout(const QString& pair) const override;
    std::optional<QDateTime> news_blackout_end(const QString& pair) const override;
    int selected_mm_mode() const override { return mode_.load(); }
    void log_message(const QString& text) override;
    QMap<QString, QString> account_labels() const override;
    // Stop; from another thread it is carried to the home thread and skipped
    // when that Start is over by then.
    void stop_client_thread() override;

private:
    struct EngineSlot;
    struct Bridge;

    void set_state(SessionState state);
    void on_engine_connected(quint64 generation, const std::shared_ptr<OptionSeries>& engine);
    void on_engine_failed(quint64 generation, const QString& url, const QString& reason);
    void on_start_failed(quint64 generation, const QString& reason);
    void on_receiver_failed(const QString& reason);
    void report_link();
    void close_in_background(std::shared_ptr<OptionSeries> engine);
    void close_engines();
    bool on_home_thread() const;

    TradingSessionOptions options_;
    std::shared_ptr<const Clock> clock_;
    QObject home_; // queued calls to the home thread
    std::atomic<SessionObserver*> observer_{nullptr};
    std::shared_ptr<SignalJournal> journal_;
    std::shared_ptr<EngineSlot> slot_;
    std::shared_ptr<Bridge> bridge_;
    std::unique_ptr<TaskThread> engine_thread_;
    std::shared_ptr<OptionSeries> bot_;
    struct Closer {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> done;
    };
    std::vector<Closer> closers_;

    std::atomic<SessionState> state_{SessionState::Idle};
    std::atomic<bool> trading_paused_{false};
    std::atomic<bool> table_unsaved_{false};
    std::atomic<bool> settings_held_{false};
    std::atomic<int> mode_{0};

    mutable std::mutex inputs_lock_; // held only to copy or swap a pointer
    std::shared_ptr<const Json> settings_;
    std::shared_ptr<const NewsInputs> news_inputs_;
    std::shared_ptr<const QMap<QString, QString>> labels_;

    std::unique_ptr<SignalServerThread> own_receiver_;
    SignalServerThread* receiver_ = nullptr;
    bool receiver_started_ = false;
    std::atomic<bool> receiver_down_{false};
    // Held while a signal is handed over; the destructor takes it to end them.
    std::mutex dispatch_lock_;
    bool dispatch_closed_ = false;
};

} // namespace kavro
