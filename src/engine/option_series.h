#pragma once

#include "engine/engine_host.h"
#include "engine/platform_messages.h"
#include "engine/trade_gate.h"
#include "intake/trade_signal.h"
#include "statistics/statistic_store.h"
#include "storage/clock.h"
#include "storage/error.h"
#include "storage/file_stamp.h"
#include "storage/json.h"
#include "storage/settings_files.h"

#include <QString>
#include <QStringList>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <thread>
#include <vector>

namespace kavro {

class WsConnection;

// The error budget and the default number of send retries.
inline constexpr int max_errors = 3;

// The platform did not greet in time, or a reconnect failed.
class ConnectionError : public Error {
public:
    using Error::Error;
};

// A request got no answer in time ("Request timed out"). sent(): its frame
// went out, so the platform may have acted on it.
class RequestTimeout : public Error {
public:
    explicit RequestTimeout(const std::string& what, bool sent = true) : Error(what), sent_(sent) {}
    bool sent() const { return sent_; }

private:
    bool sent_;
};

// The connection a request was sent on closed (or the engine was closed)
// before the answer came. sent(): the frame went out, so the platform may
// have acted on it.
class ConnectionLost : public ConnectionError {
public:
    ConnectionLost(const std::string& what, bool sent) : ConnectionError(what), sent_(sent) {}
    bool sent() const { return sent_; }

private:
    bool sent_;
};

// Time limits and the clock of one engine. The defaults are the program's;
// tests shorten them.
struct EngineOptions {
    using ms = std::chrono::milliseconds;

    // Where the error budget takes "now" from. Null: the process-wide clock.
    std::shared_ptr<const Clock> clock;

    ms greeting_timeout{4000};     // construction waits this long for the greeting
    ms reconnect_timeout{5000};    // a reconnect waits this long for the greeting
    ms request_timeout{20000};     // default wait of one request for its answer
    ms retry_pause{1000};          // pause before a failed send is retried
    ms error_pause{1000};          // first pause before a lost connection is reconnected
    ms reconnect_pause_max{30000}; // the pause doubles after each failed attempt, up to this
    ms error_window{5000};         // errors of one kind are counted within this window
    ms ping_period{3000};          // pause of the ping worker between pings
    ms pair_list_period{6000};     // pause of the pair-list worker between requests
    ms finished_period{200};       // idle look of the finished-options worker (a report wakes it)
    ms join_timeout{2000};         // closing waits this long for each thread
    ms close_grace{250};           // a graceful close gets this long before the abort

    // Called on the finished-options worker with each report it takes, just
    // before option_finished. For diagnostics and tests; may be empty.
    std::function<void(const Json&)> on_finish_report;

    // Where the automatic unblocking of pairs runs. Null: the process-wide
    // timers. Tests pass timers on their own clock.
    std::shared_ptr<UnblockTimers> unblock_timers;
};

// The pause before reconnection attempt `attempt` (from 0) after a lost
// connection: `first`, doubled after each failed attempt, at most `cap`.
// The red event-log line for a request that went out before the program
// stopped and got no answer: the option may be open on the platform.
QString unanswered_option_line(const UnansweredOption& option);

std::chrono::milliseconds reconnect_pause(int attempt, std::chrono::milliseconds first,
                                          std::chrono::milliseconds cap);

// The trading engine: one authenticated WebSocket connection to the trading
// platform plus the money-management series state.
//
// Threads: the socket thread (one QThread with its event loop per connection,
// a new one after every reconnect) runs the four callbacks; three workers run
// the ping, the pair-list refresh and the finish reports. The engine is always
// owned by a std::shared_ptr: the workers and callbacks hold weak references
// and lock them only for the duration of one pass, so dropping the last
// outside reference while they run is safe; the destructor ends them.
class OptionSeries : public std::enable_shared_from_this<OptionSeries> {
public:
    using Predicate = std::function<bool(const QString&)>;

    // Connects to "{url}/?userId={userid}&token={token}" (see
    // wire::connect_address; only "wss" addresses), waits for the
    // greeting and fetches the reduced-payout windows, then starts the
    // workers. Throws ConnectionError ("Vovezidion timeout", or the cause
    // when the connection failed or the platform closed it: its own words
    // when it sent any, else the socket's error), RequestTimeout, or the
    // error of the reduced-payout request; when it throws, the socket is
    // closed and its thread has ended. prepare() + connect() in one.
    static std::shared_ptr<OptionSeries> create(const AuthData& auth_data, EngineHost& window,
                                                const QString& url, const QString& userid,
                                                const QString& token, EngineOptions options = {});
    // The engine, not yet connected: checks the arguments and builds the
    // connect address, without touching the network. Throws for an unknown
    // account kind or an unusable address.
    static std::shared_ptr<OptionSeries> prepare(const AuthData& auth_data, EngineHost& window,
                                                 const QString& url, const QString& userid,
                                                 const QString& token, EngineOptions options = {});
    // Connects a prepared engine (see create). Blocks; a close_connection()
    // from another thread ends it at once with ConnectionError.
    void connect();
    ~OptionSeries();

    OptionSeries(const OptionSeries&) = delete;
    OptionSeries& operator=(const OptionSeries&) = delete;

    // ---- What the host reads ------------------------------------------------
    // The greeting frames collected so far, in arrival order.
    QStringList serv_answ() const;
    // The last pair-list answer; an empty object until one arrives.
    std::shared_ptr<const Json> pair_list() const;
    // The last measured round trip of "ping_us" in milliseconds, or none.
    std::optional<qint64> ping() const;
    // True between the current connection's open and close notifications.
    bool is_connected() const { return is_connected_.load(); }
    // The connect address with the token masked, for log lines.
    QString masked_url() const;

    // ---- Connection -----------------------------------------------------------
    // Closes the current client, opens a new one and waits for its greeting.
    // Throws ConnectionError("Reconnection failed") when it does not come.
    // When the new connection is open, the stop flag is cleared (unless the
    // engine was closed) and the ping worker restarted if it had ended, so
    // the workers handle what arrives over the new connection.
    void reconnect();
    // reconnect(), unless the current connection is open by now.
    void reconnect_if_down();
    // Final: stops every worker, closes the client and waits (bounded) for
    // the threads. Requests still waiting fail at once. A second call is
    // harmless.
    void close_connection();

    // Sends one text frame and returns the first incoming frame that the
    // condition accepts. A failed send is retried up to `retries` times, each
    // after a pause and a reconnect. Throws RequestTimeout when no answer
    // comes within `timeout` (default: the engine's request timeout).
    QString _send_request(const QString& message, const Predicate& condition,
                          int retries = max_errors,
                          std::optional<std::chrono::milliseconds> timeout = std::nullopt);

    // "one_percent_time": fetched once, during construction.
    ReducedPayoutIntervals request_unix_intervals();
    // "only_pair_list": stores and returns the answer.
    std::shared_ptr<const Json> get_only_pair_list();
    // Sends "option_send" with its 13 fields and returns the parsed answer.
    // `after_send` runs on the calling thread once the frame has been handed
    // to the socket, before the answer is awaited (what is told about the
    // request is built there, never ahead of the frame).
    Json open_option(const QString& pair_name, const QString& up_dn, double sum_option,
                     const QString& type_account, const QString& time_h, const QString& time_m,
                     const QString& time_s, const Json& percent_par, const QString& w_type_exp,
                     const std::function<void()>& after_send = {});

    // The balance of one account kind ("demo", "real_dollar", "real_rub") as
    // the platform sent it (a number or a decimal text); null for any other
    // kind, a missing field, or before the first balance frame.
    Json get_balance(const QString& account_type) const;
    // The whole last balance frame, or null before the first.
    std::shared_ptr<const Json> kavro_data() const;

    // The reduced-payout windows fetched during construction.
    const std::optional<ReducedPayoutIntervals>& unix_intervals() const { return unix_intervals_; }

    const QString& account_type() const { return account_type_; }
    const QString& account_type_russ() const { return account_type_russ_; }

    // ---- Trading state (signal admission, deal execution, series) ----------
    // Held for the whole of each signal, finish report and unblock.
    std::recursive_timed_mutex series_lock;
    // Pairs that have an option running in the series modes.
    std::set<QString> block_mt_pairs;
    // {"type_1": {pair: index}, "type_2": {...}, "type_3": index, "type_4": {...}}
    Json COUNTERS = Json::object();
    // {"type_0" .. "type_4": {pair: [pair, direction]}}
    Json MT4_SIGNALS = Json::object();
    // The money-management rows, in file order.
    Json deal_series = Json::array();
    // The version of the money-management file that deal_series was read
    // from, and whether its time stamp had settled when it was read.
    FileStamp mm_stamp_;
    bool mm_stamp_settled_ = false;
    bool mm_loaded_ = false;

    // Empties COUNTERS, MT4_SIGNALS and block_mt_pairs.
    void clean_counters();
    // Reloads deal_series from the money-management file when the file is
    // another version than the one last read.
    void update_mm_data();
    // Handles one finish report (run by the finished-options worker).
    void option_finished(const Json& report);

    // One signal of the terminal (GUI thread): reloads the table, passes the
    // trade gate and the mode's block test, remembers the signal and opens
    // the row the mode chooses. Refusals are logged; failures throw.
    void mt4_signal(const TradeSignal& mt4_data);
    // Opens the row `counter` (from 0) for the pair: gate, series time check
    // (new series only), take-profit and stop-loss, stake and its limits,
    // expiration, pair check, opening, pending record, block, success line.
    // Refusals are logged and end the call; failures throw. Engine state
    // changes only once the platform has confirmed the option.
    void process_option(const QString& mt4_pair, const QString& mt4_direct, bool new_serial = false,
                        int counter = 0);
    // True when the stake lies within the limits of the account kind (both
    // bounds inclusive); otherwise logs the refusal to the window's event log
    // and the log file and gives false.
    static bool validate_investment_limits(const QString& account_type, double investment,
                                           const QString& mt4_pair, const QString& mt4_direct,
                                           const QString& account_type_russ, EngineHost& window);
    // Records an option just opened as a pending trade. `pending`: "pair",
    // "deal_time" (hours, minutes, seconds), "direction" (lower-cased),
    // "investment" (the stake) and "percent" (the pair's payout). The record
    // goes to the statistics writer and the call returns at once; when the
    // writer cannot write it, `not_recorded` runs on the writer's thread with
    // the reason. Before the record is queued, it is appended to the
    // write-ahead record as the answer to the intent `request`.
    // Throws for values the record cannot take.
    void place_pending_option(const Json& option_id, const Json& pending,
                              std::function<void(const std::string&)> not_recorded = {},
                              const std::string& request = {});
    // The trade gate for the pair now; a refusal is logged. False once the
    // engine is closed.
    bool should_trade(const QString& pair);
    GateResult _should_trade(const QString& pair);
    // Lifts the pair's block by itself 2 s after the expiration described by
    // mt4_data ("type_exp", "exp_time_H", "exp_time_M", "exp_time_S").
    void set_temp_block(const QString& mt4_pair, const Json& mt4_data);

    // ---- Host access for the trading operations -----------------------------
    // Appends a line to the host's event log (nothing once the engine is closed).
    void log_message(const QString& text);
    // Runs f with the host; false (f not run) once the engine is closed.
    bool with_window(const std::function<void(EngineHost&)>& f);

    // ---- Diagnostics ----------------------------------------------------------
    // Number of requests waiting for their answer.
    std::size_t pending_count() const;
    // Finish reports waiting for the finished-options worker.
    std::size_t finished_queue_size() const;
    // True while the stop flag is set (closed, or the connection closed).
    bool stopped() const { return stop_event_.load(); }
    // True while the ping worker runs.
    bool ping_worker_running() const;
    // Options opened by this engine whose finish report has not come yet.
    std::size_t options_awaiting_result() const;
    // Their option ids.
    std::vector<std::string> option_ids_awaiting_result() const;
    // How many of `ids` still await their finish report.
    std::size_t still_awaiting_result(const std::vector<std::string>& ids) const;
    // The error budget's handler, given the error kind's name: counts it,
    // reports it, and pauses and reconnects (before returning) or asks the
    // host to stop trading. A socket's own errors take the same path, with
    // the pause and reconnect run later on its socket thread.
    void handle_connection_error(const QString& kind);

    const EngineOptions& options() const { return options_; }

private:
    struct Pending;
    struct Shared;
    struct ErrorRecord {
        qint64 last_time = 0;
        int counts = 0;
    };

    OptionSeries(const AuthData& auth_data, EngineHost& window, const QString& url,
                 const QString& userid, const QString& token, EngineOptions options);

    void construct();
    void shutdown(bool final_close);

    // Callbacks of one connection, on its socket thread.
    void on_open(const std::shared_ptr<WsConnection>& conn);
    void on_message(const std::shared_ptr<WsConnection>& conn, const QString& text);
    void on_close(const std::shared_ptr<WsConnection>& conn);
    void on_error(const std::shared_ptr<WsConnection>& conn, const QString& kind,
                  const QString& description);
    void handle_error(const QString& kind, const std::shared_ptr<WsConnection>& conn,
                      bool deferred);

    std::shared_ptr<WsConnection> open_connection();
    std::shared_ptr<WsConnection> current_connection() const;
    void retire(const std::shared_ptr<WsConnection>& conn, std::chrono::milliseconds grace);
    void set_greeting(bool value);
    void set_stop(bool value);
    // Always: the host's reconnect. Replaced: unless the failed connection was
    // replaced by an open one (error budget). NotOpen: unless the current
    // connection is open (a failed send, which may have met a connection
    // still opening).
    enum class ReconnectIf { Always, Replaced, NotOpen };
    void reconnect_impl(const std::shared_ptr<WsConnection>& failed, ReconnectIf when);
    bool wait_greeting(std::chrono::milliseconds timeout);
    bool wait_closed_for(std::chrono::milliseconds timeout) const;
    void withdraw(const QString& id);
    // When a request's frame was written and when its answer came, for the
    // signal journal's timings; either is missing when it did not happen.
    struct RequestTimes {
        std::optional<std::chrono::steady_clock::time_point> written;
        std::optional<std::chrono::steady_clock::time_point> answered;
        // Called once, as soon as the frame has been handed to the socket.
        std::function<void()> handed;
    };
    QString send_once(const QString& message, const Predicate& condition, int retries,
                      std::chrono::milliseconds timeout, RequestTimes* times = nullptr);
    void after_successful_reconnect();
    // Requests sent on `conn` fail at once: it closed before their answers.
    void fail_requests_on(const WsConnection* conn, const QString& reason);
    // Why `conn` failed, masked for showing; "" when it did not say.
    QString failure_of(const std::shared_ptr<WsConnection>& conn) const;
    // The background reconnection after a lost connection: the keeper thread
    // (started with the workers) and its wake-up.
    void wake_keeper(const QString& reason);
    void keeper_loop();
    // The platform's own error words in a frame ({"error": "..."}), or "".
    static QString platform_error_words(const QString& frame);
    void note_money_at_risk(const QString& pair, const QString& direction, double stake,
                            const QStringList& deal_time, const QString& w_type_exp, int mode,
                            const QString& cause);
    // One event-log line with the result of a finished option.
    void report_result(const Json& info, const QString& pair, const Json& option_id);

    void start_workers();
    void start_ping_worker_locked();
    void join_workers(std::chrono::steady_clock::time_point deadline, bool last_chance);
    void ping_serv();
    void periodic_pair_list();
    void periodic_process_finished_options();

    QString mask(const QString& text) const;
    qint64 now_ms() const;

    EngineOptions options_;
    std::shared_ptr<Shared> shared_;

    // ws_lock: held around every send; pending_requests_lock: guards
    // pending_requests. Never held together, never while a request waits.
    std::mutex ws_lock;
    mutable std::mutex pending_requests_lock;
    std::vector<std::pair<QString, std::shared_ptr<Pending>>> pending_requests;

    mutable std::mutex finished_lock_;
    std::vector<Json> finished_options_data;

    std::mutex error_lock_;
    std::map<QString, ErrorRecord> error_messages;
    bool budget_exhausted_ = false;

    // While connect() runs: why the first connection failed (empty: not yet).
    std::atomic<bool> constructing_{true};
    QString connect_failure_; // guarded by greeting_lock_
    QString platform_words_;  // guarded by greeting_lock_: error words of the greeting

    // The keeper: reconnects a lost connection in the background.
    std::thread keeper_;

    // Options opened and not yet finished: option id text -> "pair:direction".
    mutable std::mutex open_options_lock_;
    std::map<std::string, QString> open_options_;

    mutable std::recursive_mutex window_lock_;
    EngineHost* window_;

    QString account_type_;
    QString account_type_russ_;
    QString url_;
    QString token_;

    mutable std::mutex greeting_lock_;
    QStringList serv_answ_;

    mutable std::mutex snapshot_lock_;
    std::shared_ptr<const Json> kavro_data_;
    std::shared_ptr<const Json> pair_list_;

    std::atomic<bool> stop_event_{false};
    std::atomic<bool> connection_established_{false};
    // The current connection's greeting came as frames (not ended by an error).
    std::atomic<bool> greeted_by_frame_{false};
    std::atomic<bool> is_connected_{false};
    std::atomic<qint64> ping_{-1};

    mutable std::mutex conn_lock_;
    std::shared_ptr<WsConnection> ws_;
    std::vector<std::shared_ptr<WsConnection>> retired_;
    std::mutex reconnect_lock_;

    std::optional<ReducedPayoutIntervals> unix_intervals_;

    // Worker threads by index (ping, pair list, finished options).
    std::mutex workers_lock_;
    std::thread workers_[3];
    std::atomic<bool> workers_started_{false};
};

} // namespace kavro
