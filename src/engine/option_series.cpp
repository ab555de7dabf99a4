#include "engine/option_series.h"
#include "engine/series_rules.h"

#include "engine/ws_client.h"
#include "intake/signal_trace.h"
#include "storage/logging.h"
#include "storage/number_text.h"
#include "storage/paths.h"
#include "storage/texts.h"

#include <QDateTime>
#include <QUuid>
#include <algorithm>
#include <cmath>
#include <utility>

namespace kavro {

using std::chrono::milliseconds;

// State that the worker threads keep after the engine is gone: the final
// close flag, the condition variable of every interruptible wait, and which
// workers have ended.
struct OptionSeries::Shared {
    std::mutex m;
    std::condition_variable cv;
    bool closed = false;
    bool stop = false;                    // mirrors the engine's stop flag
    bool finish_reports = false;          // finish reports wait for their worker
    bool keeper_wake = false;             // a lost connection waits for the keeper
    QString keeper_reason;                // why it was lost
    bool done[3] = {false, false, false}; // ping, pair list, finished options

    void mark_done(int worker) {
        {
            std::lock_guard lock(m);
            done[worker] = true;
        }
        cv.notify_all();
    }
    // A plain look at the flag. (A zero-length timed wait is no substitute:
    // the kernel may sleep out its timer slack, tens of microseconds.)
    bool is_closed() {
        std::lock_guard lock(m);
        return closed;
    }
    // Waits up to `timeout`; true when the engine was closed meanwhile.
    bool wait_closed_for(milliseconds timeout) {
        std::unique_lock lock(m);
        return cv.wait_for(lock, timeout, [&] { return closed; });
    }
    // Waits up to `timeout` for a finish report; true when the engine was
    // closed meanwhile. Takes the report mark either way.
    bool wait_closed_or_report_for(milliseconds timeout) {
        std::unique_lock lock(m);
        cv.wait_for(lock, timeout, [&] { return closed || finish_reports; });
        finish_reports = false;
        return closed;
    }
    void report_arrived() {
        {
            std::lock_guard lock(m);
            finish_reports = true;
        }
        cv.notify_all();
    }
    // The same, also ending early when the stop flag is set.
    bool wait_closed_or_stopped_for(milliseconds timeout) {
        std::unique_lock lock(m);
        cv.wait_for(lock, timeout, [&] { return closed || stop; });
        return closed;
    }
};

// One request waiting for its answer: the event, the predicate and the
// response holder; also the send job the socket thread reports to.
struct OptionSeries::Pending final : SendJob {
    enum Send { Queued, Writing, Written, Failed, Abandoned };

    Predicate condition;
    const WsConnection* conn = nullptr; // the connection the frame went to
    std::mutex m;
    std::condition_variable cv;
    bool done = false;
    bool cancelled = false;
    bool lost = false; // its connection closed before the answer
    QString lost_reason;
    QString frame;
    Send send = Queued;
    std::optional<std::chrono::steady_clock::time_point> written_at;
    std::optional<std::chrono::steady_clock::time_point> answered_at;

    // The frame went out (or is going out): the platform may act on it.
    bool sent() const { return send == Writing || send == Written; }

    bool claim() override {
        std::lock_guard lock(m);
        if (send != Queued)
            return false;
        send = Writing;
        return true;
    }
    void finished(bool written) override {
        {
            std::lock_guard lock(m);
            if (send != Queued && send != Writing)
                return;
            send = written ? Written : Failed;
            if (written)
                written_at = std::chrono::steady_clock::now();
        }
        if (!written)
            cv.notify_all();
    }
};

namespace {

enum Worker { PingWorker = 0, PairListWorker = 1, FinishedWorker = 2 };

// Sets a worker's done flag however its loop ends.
struct DoneMark {
    std::function<void()> fn;
    ~DoneMark() { fn(); }
};

bool may_carry_key(const QString& text) {
    // Only objects with these keys matter after the request matching; a frame
    // that cannot contain them (not even escaped) need not be parsed.
    return text.contains(QLatin1String("i_balance")) ||
           text.contains(QLatin1String("finish_option")) || text.contains(QLatin1String("\\u"));
}

} // namespace

// ---- Construction --------------------------------------------------------------

OptionSeries::OptionSeries(const AuthData& auth_data, EngineHost& window, const QString& url,
                           const QString& userid, const QString& token, EngineOptions options)
    : options_(std::move(options)), shared_(std::make_shared<Shared>()), window_(&window) {
    if (!options_.clock)
        options_.clock = default_clock();
    account_type_ = auth_data.selected_type_account.value_or(QString());
    if (!wire::is_account_type(account_type_))
        throw Error("Unknown account kind \"" + account_type_.toStdString() +
                    "\": expected demo, real_dollar or real_rub");
    account_type_russ_ = window.account_labels().value(account_type_);
    token_ = token;
    wire::check_platform_url(url);
    url_ = wire::connect_address(url, userid, token);
    pair_list_ = std::make_shared<const Json>(Json::object());
}

std::shared_ptr<OptionSeries> OptionSeries::create(const AuthData& auth_data, EngineHost& window,
                                                   const QString& url, const QString& userid,
                                                   const QString& token, EngineOptions options) {
    auto self = prepare(auth_data, window, url, userid, token, std::move(options));
    self->connect();
    return self;
}

std::shared_ptr<OptionSeries> OptionSeries::prepare(const AuthData& auth_data, EngineHost& window,
                                                    const QString& url, const QString& userid,
                                                    const QString& token, EngineOptions options) {
    return std::shared_ptr<OptionSeries>(
        new OptionSeries(auth_data, window, url, userid, token, std::move(options)));
}

void OptionSeries::connect() {
    try {
        construct();
    } catch (...) {
        // The client is closed and its thread has ended before the error
        // reaches the caller.
        shutdown(false);
        throw;
    }
}

void OptionSeries::construct() {
    klog::info("Connecting to " + masked_url());
    constructing_ = true;
    open_connection();
    const bool greeted = wait_greeting(options_.greeting_timeout);
    if (shared_->is_closed())
        throw ConnectionError("Connection closed");
    {
        // The first connection failed or the platform closed it: its cause,
        // not a time-out.
        std::lock_guard lock(greeting_lock_);
        if (!connect_failure_.isEmpty())
            throw ConnectionError(sstr(connect_failure_));
    }
    if (!greeted)
        throw ConnectionError("Vovezidion timeout");

    {
        std::lock_guard lock(series_lock);
        block_mt_pairs.clear();
    }
    clean_counters();
    update_mm_data();

    unix_intervals_.reset();
    ping_ = -1;
    {
        std::lock_guard lock(snapshot_lock_);
        pair_list_ = std::make_shared<const Json>(Json::object());
    }
    unix_intervals_ = request_unix_intervals();
    constructing_ = false;
    start_workers();
}

OptionSeries::~OptionSeries() {
    shutdown(false);
}

// ---- Host access -----------------------------------------------------------------

bool OptionSeries::with_window(const std::function<void(EngineHost&)>& f) {
    std::lock_guard lock(window_lock_);
    if (!window_)
        return false;
    f(*window_);
    return true;
}

void OptionSeries::log_message(const QString& text) {
    with_window([&](EngineHost& w) { w.log_message(text); });
}

QString OptionSeries::mask(const QString& text) const {
    return wire::mask_token(text, token_);
}

QString OptionSeries::masked_url() const {
    return mask(url_);
}

qint64 OptionSeries::now_ms() const {
    return options_.clock->now_ms();
}

// ---- Read accessors ----------------------------------------------------------------

QStringList OptionSeries::serv_answ() const {
    std::lock_guard lock(greeting_lock_);
    return serv_answ_;
}

std::shared_ptr<const Json> OptionSeries::pair_list() const {
    std::lock_guard lock(snapshot_lock_);
    return pair_list_;
}

std::shared_ptr<const Json> OptionSeries::kavro_data() const {
    std::lock_guard lock(snapshot_lock_);
    return kavro_data_;
}

std::optional<qint64> OptionSeries::ping() const {
    const qint64 v = ping_.load();
    return v < 0 ? std::nullopt : std::optional<qint64>(v);
}

Json OptionSeries::get_balance(const QString& account_type) const {
    const QString field = wire::balance_field(account_type);
    if (field.isEmpty())
        return nullptr;
    const auto data = kavro_data();
    if (!data || !data->is_object())
        return nullptr;
    const auto it = data->find(field.toStdString());
    if (it == data->end())
        return nullptr;
    return *it;
}

std::size_t OptionSeries::pending_count() const {
    std::lock_guard lock(pending_requests_lock);
    return pending_requests.size();
}

std::size_t OptionSeries::options_awaiting_result() const {
    std::lock_guard lock(open_options_lock_);
    return open_options_.size();
}

std::vector<std::string> OptionSeries::option_ids_awaiting_result() const {
    std::lock_guard lock(open_options_lock_);
    std::vector<std::string> ids;
    ids.reserve(open_options_.size());
    for (const auto& [id, signal] : open_options_)
        ids.push_back(id);
    return ids;
}

std::size_t OptionSeries::still_awaiting_result(const std::vector<std::string>& ids) const {
    std::lock_guard lock(open_options_lock_);
    return static_cast<std::size_t>(
        std::count_if(ids.begin(), ids.end(),
                      [&](const std::string& id) { return open_options_.count(id) > 0; }));
}

std::size_t OptionSeries::finished_queue_size() const {
    std::lock_guard lock(finished_lock_);
    return finished_options_data.size();
}

bool OptionSeries::ping_worker_running() const {
    std::lock_guard lock(shared_->m);
    return workers_started_ && !shared_->done[PingWorker];
}

// ---- Connection ---------------------------------------------------------------------

std::shared_ptr<WsConnection> OptionSeries::current_connection() const {
    std::lock_guard lock(conn_lock_);
    return ws_;
}

std::shared_ptr<WsConnection> OptionSeries::open_connection() {
    // The callbacks hold weak references: the connection never keeps the
    // engine alive, and a callback that finds the engine gone does nothing.
    const std::weak_ptr<OptionSeries> weak = weak_from_this();
    auto holder = std::make_shared<std::weak_ptr<WsConnection>>();
    WsCallbacks cb;
    cb.on_open = [weak, holder] {
        if (auto self = weak.lock())
            if (auto conn = holder->lock())
                self->on_open(conn);
    };
    cb.on_message = [weak, holder](const QString& text) {
        if (auto self = weak.lock())
            if (auto conn = holder->lock())
                self->on_message(conn, text);
    };
    cb.on_close = [weak, holder] {
        if (auto self = weak.lock())
            if (auto conn = holder->lock())
                self->on_close(conn);
    };
    cb.on_error = [weak, holder](const QString& kind, const QString& description) {
        if (auto self = weak.lock())
            if (auto conn = holder->lock())
                self->on_error(conn, kind, description);
    };
    auto conn =
        std::make_shared<WsConnection>(QUrl(url_), platform_ssl_configuration(), std::move(cb));
    *holder = conn;
    {
        std::lock_guard lock(conn_lock_);
        // Decided under the connection lock: a close that ran meanwhile has
        // retired the current connection already and would miss this one.
        if (shared_->is_closed())
            throw ConnectionError("Connection closed");
        ws_ = conn;
        // Forget connections whose threads have ended.
        retired_.erase(std::remove_if(retired_.begin(), retired_.end(),
                                      [](const auto& c) { return c->finished(); }),
                       retired_.end());
    }
    conn->start();
    return conn;
}

void OptionSeries::retire(const std::shared_ptr<WsConnection>& conn, milliseconds grace) {
    if (!conn)
        return;
    conn->retired = true;
    fail_requests_on(conn.get(), QStringLiteral("the connection was closed for a reconnect"));
    {
        std::lock_guard lock(conn_lock_);
        if (ws_ == conn) {
            ws_.reset();
            is_connected_ = false;
        }
        retired_.push_back(conn);
    }
    conn->close(grace);
}

void OptionSeries::set_stop(bool value) {
    {
        std::lock_guard lock(shared_->m);
        stop_event_ = value;
        shared_->stop = value;
    }
    shared_->cv.notify_all();
}

void OptionSeries::set_greeting(bool value) {
    {
        std::lock_guard lock(shared_->m);
        connection_established_ = value;
    }
    shared_->cv.notify_all();
}

bool OptionSeries::wait_greeting(milliseconds timeout) {
    std::unique_lock lock(shared_->m);
    shared_->cv.wait_for(lock, timeout,
                         [&] { return connection_established_.load() || shared_->closed; });
    return connection_established_.load() && !shared_->closed;
}

bool OptionSeries::wait_closed_for(milliseconds timeout) const {
    return shared_->wait_closed_for(timeout);
}

void OptionSeries::reconnect() {
    reconnect_impl(nullptr, ReconnectIf::Always);
}

void OptionSeries::reconnect_if_down() {
    reconnect_impl(nullptr, ReconnectIf::NotOpen);
}

void OptionSeries::reconnect_impl(const std::shared_ptr<WsConnection>& failed, ReconnectIf when) {
    std::lock_guard lock(reconnect_lock_);
    if (shared_->is_closed())
        throw ConnectionError("Reconnection failed");
    // A reconnect that ran meanwhile (or a connection that finished opening)
    // already gave what this one would: a second would only tear the fresh
    // connection down again.
    const auto current = current_connection();
    if (when == ReconnectIf::Replaced && current && current != failed && current->is_open())
        return;
    if (when == ReconnectIf::NotOpen && current && current->is_open())
        return;
    klog::info("Reconnecting to " + masked_url());
    retire(current_connection(), milliseconds(0));
    {
        std::lock_guard g(greeting_lock_);
        greeted_by_frame_ = false;
        set_greeting(false);
    }
    open_connection();
    if (!wait_greeting(options_.reconnect_timeout))
        throw ConnectionError("Reconnection failed");
    after_successful_reconnect();
}

void OptionSeries::after_successful_reconnect() {
    // The greeting flag is also set by a failing connection; only an open one
    // resumes the workers.
    const auto conn = current_connection();
    if (!conn || !conn->is_open())
        return;
    std::lock_guard lock(workers_lock_);
    if (shared_->is_closed())
        return;
    // A close notification of the previous connection set the stop flag; the
    // new connection clears it, so the workers resume and finish reports that
    // arrive over it are handled.
    set_stop(false);
    if (!conn->is_open()) {
        set_stop(true); // closed again meanwhile; its notification may be lost
        return;
    }
    if (workers_started_)
        start_ping_worker_locked();
}

void OptionSeries::close_connection() {
    shutdown(true);
}

void OptionSeries::shutdown(bool final_close) {
    const bool destroying = !final_close;
    try {
        if (final_close)
            klog::debug("Closing...");
        {
            std::lock_guard lock(shared_->m);
            shared_->closed = true;
        }
        shared_->cv.notify_all();
        set_stop(true);

        // Requests still waiting fail at once.
        {
            std::lock_guard lock(pending_requests_lock);
            for (auto& entry : pending_requests) {
                std::lock_guard l(entry.second->m);
                entry.second->cancelled = true;
                entry.second->cv.notify_all();
            }
            pending_requests.clear();
        }

        try {
            retire(current_connection(), options_.close_grace);
        } catch (...) {
            // A failure to close the client is ignored.
        }
        const auto deadline = std::chrono::steady_clock::now() + options_.join_timeout;
        join_workers(deadline, destroying);
        std::thread keeper;
        {
            std::lock_guard lock(workers_lock_);
            keeper = std::move(keeper_);
        }
        if (keeper.joinable()) {
            // Between passes it holds no reference and sees the close at
            // once; within a pass every wait it makes ends on the close.
            if (keeper.get_id() == std::this_thread::get_id())
                keeper.detach();
            else
                keeper.join();
        }

        // Socket threads: the current one and any earlier one still ending.
        std::vector<std::shared_ptr<WsConnection>> conns;
        {
            std::lock_guard lock(conn_lock_);
            conns = retired_;
        }
        for (auto& c : conns)
            c->wait(std::max(milliseconds(0), std::chrono::duration_cast<milliseconds>(
                                                  deadline - std::chrono::steady_clock::now())));
        is_connected_ = false;
    } catch (const std::exception&) {
        klog::exception("Exception closing connection");
    }
    if (final_close) {
        // A signal or result still being handled ends at once now that every
        // wait has failed; what it has to tell the user (an option that may
        // be open) still reaches the window. Then the host drops the engine
        // and nothing reaches it later.
        if (series_lock.try_lock_for(options_.join_timeout))
            series_lock.unlock();
        std::lock_guard lock(window_lock_);
        window_ = nullptr;
    }
}

void OptionSeries::join_workers(std::chrono::steady_clock::time_point deadline, bool last_chance) {
    // Take the threads out, so no lock is held while waiting for them (a
    // worker may need the workers lock to end its pass).
    std::thread threads[3];
    {
        std::lock_guard lock(workers_lock_);
        for (int i = 0; i < 3; ++i)
            threads[i] = std::move(workers_[i]);
    }
    for (int i = 0; i < 3; ++i) {
        std::thread& t = threads[i];
        if (!t.joinable())
            continue;
        if (t.get_id() == std::this_thread::get_id()) {
            t.detach(); // never joined by itself; it ends after this pass
            continue;
        }
        std::unique_lock l(shared_->m);
        const bool ended = shared_->cv.wait_until(l, deadline, [&] { return shared_->done[i]; });
        l.unlock();
        if (ended || last_chance) {
            // Between passes a worker holds no reference to the engine and
            // sees the close at once; joining it is safe. If it still has
            // not ended, it only touches the shared stop state.
            if (ended)
                t.join();
            else
                t.detach();
        } else {
            // Still inside a pass: left to the destructor.
            std::lock_guard lock(workers_lock_);
            workers_[i] = std::move(t);
        }
    }
}

// ---- Callbacks (socket thread) ---------------------------------------------------------

void OptionSeries::on_open(const std::shared_ptr<WsConnection>& conn) {
    if (conn->retired)
        return;
    is_connected_ = true;
}

QString OptionSeries::failure_of(const std::shared_ptr<WsConnection>& conn) const {
    QString words;
    {
        std::lock_guard lock(greeting_lock_);
        words = platform_words_;
    }
    if (words.isEmpty() && conn)
        words = conn->failure();
    return mask(words);
}

QString OptionSeries::platform_error_words(const QString& frame) {
    if (!frame.contains(QLatin1String("rror")))
        return {};
    try {
        const Json j = parse_json(frame.toStdString());
        if (!j.is_object())
            return {};
        for (const char* key : {"error", "Error"}) {
            const auto it = j.find(key);
            if (it != j.end() && it->is_string() && !it->get<std::string>().empty())
                return qstr(it->get<std::string>());
        }
    } catch (const std::exception&) {
    }
    return {};
}

void OptionSeries::on_close(const std::shared_ptr<WsConnection>& conn) {
    if (conn->retired)
        return;
    is_connected_ = false;
    set_stop(true);
    QString reason = failure_of(conn);
    if (reason.isEmpty())
        reason = QStringLiteral("the platform closed the connection");
    klog::warning("Connection closed: " + reason);
    fail_requests_on(conn.get(), reason);
    if (constructing_) {
        {
            std::lock_guard lock(greeting_lock_);
            if (connect_failure_.isEmpty())
                connect_failure_ = reason;
        }
        set_greeting(true);
        return;
    }
    wake_keeper(reason);
}

void OptionSeries::fail_requests_on(const WsConnection* conn, const QString& reason) {
    std::lock_guard lock(pending_requests_lock);
    for (auto it = pending_requests.begin(); it != pending_requests.end();) {
        const auto& p = it->second;
        if (p->conn != conn) {
            ++it;
            continue;
        }
        {
            std::lock_guard l(p->m);
            p->lost = true;
            p->lost_reason = reason;
        }
        p->cv.notify_all();
        it = pending_requests.erase(it);
    }
}

void OptionSeries::on_message(const std::shared_ptr<WsConnection>& conn, const QString& text) {
    try {
        if (!conn->retired) {
            std::lock_guard lock(greeting_lock_);
            if (!connection_established_) {
                serv_answ_.append(text);
                // The platform's own words when it refuses the login.
                const QString words = platform_error_words(text);
                if (!words.isEmpty())
                    platform_words_ = words;
                if (serv_answ_.size() >= 2) {
                    greeted_by_frame_ = true;
                    set_greeting(true);
                }
            }
        }

        // The oldest waiting request whose predicate accepts the frame gets it.
        std::shared_ptr<Pending> hit;
        {
            std::lock_guard lock(pending_requests_lock);
            for (auto it = pending_requests.begin(); it != pending_requests.end(); ++it) {
                if (it->second->condition && it->second->condition(text)) {
                    hit = it->second;
                    pending_requests.erase(it);
                    break;
                }
            }
        }
        if (hit) {
            {
                std::lock_guard lock(hit->m);
                hit->frame = text;
                hit->done = true;
                hit->answered_at = std::chrono::steady_clock::now();
            }
            hit->cv.notify_all();
        }

        if (!may_carry_key(text))
            return;
        Json j;
        try {
            j = parse_json(text.toStdString());
        } catch (const JsonNestingError& e) {
            klog::warning(QStringLiteral("Platform frame of %1 characters refused: %2")
                              .arg(text.size())
                              .arg(QString::fromUtf8(e.what())));
            return;
        } catch (const std::exception&) {
            return; // not JSON: used only for the greeting and the matching
        }
        if (!j.is_object())
            return;
        if (j.contains("i_balance")) {
            auto snapshot = std::make_shared<const Json>(j);
            std::lock_guard lock(snapshot_lock_);
            kavro_data_ = std::move(snapshot);
        }
        if (j.contains("finish_option")) {
            {
                std::lock_guard lock(finished_lock_);
                finished_options_data.push_back(std::move(j));
            }
            // Its worker takes it at once, not at its next idle look.
            shared_->report_arrived();
        }
    } catch (const std::exception&) {
        klog::exception("Exception occurred");
    }
}

void OptionSeries::on_error(const std::shared_ptr<WsConnection>& conn, const QString& kind,
                            const QString& description) {
    if (conn->retired)
        return;
    if (constructing_) {
        // The first connection failed: construction ends with this cause.
        QString cause;
        {
            std::lock_guard lock(greeting_lock_);
            cause = platform_words_.isEmpty() ? kind + QStringLiteral(": ") + mask(description)
                                              : platform_words_;
            if (connect_failure_.isEmpty())
                connect_failure_ = cause;
        }
    }
    // Releases a construction or reconnect that waits for the greeting.
    set_greeting(true);
    klog::error("Exception occurred\n" + kind + ": " + mask(description));
    try {
        handle_error(kind, conn, true);
    } catch (const std::exception&) {
        klog::exception("Exception occurred");
    }
}

void OptionSeries::handle_connection_error(const QString& kind) {
    handle_error(kind, current_connection(), false);
}

void OptionSeries::handle_error(const QString& kind, const std::shared_ptr<WsConnection>& conn,
                                bool deferred) {
    int counts = 0;
    {
        std::lock_guard lock(error_lock_);
        if (budget_exhausted_)
            return; // trading is being stopped; nothing more to count or retry
        const qint64 now = now_ms();
        auto it = error_messages.find(kind);
        if (it == error_messages.end() ||
            now - it->second.last_time > options_.error_window.count())
            it = error_messages.insert_or_assign(kind, ErrorRecord{now, 0}).first;
        counts = ++it->second.counts;
        if (counts >= max_errors)
            budget_exhausted_ = true;
    }
    const QString line = QStringLiteral("«%1». (%2/%3)").arg(kind).arg(counts).arg(max_errors);
    klog::warning("Connection error " + line);
    log_message(translate("MainWindow", "Ошибка") + line);
    if (counts >= max_errors) {
        log_message(
            translate("MainWindow", "Не удаётся установить стабильную связь с платформой."));
        with_window([](EngineHost& w) { w.stop_client_thread(); });
        return;
    }
    if (deferred) {
        // A socket's own error: the keeper reconnects in the background,
        // after its pause. While the engine is being built, construction
        // itself decides.
        wake_keeper(kind);
        return;
    }
    if (wait_closed_for(options_.error_pause))
        return;
    try {
        reconnect_impl(conn, ReconnectIf::Replaced);
    } catch (const std::exception&) {
        klog::exception("Reconnect after a connection error failed");
    }
}

// ---- The keeper: background reconnection ---------------------------------------------

milliseconds reconnect_pause(int attempt, milliseconds first, milliseconds cap) {
    const qint64 limit = std::max(cap.count(), first.count());
    qint64 p = std::max<qint64>(first.count(), 0);
    for (int i = 0; i < attempt && p < limit; ++i)
        p = p > 0 ? p * 2 : 0;
    return milliseconds(std::min(p, limit));
}

void OptionSeries::wake_keeper(const QString& reason) {
    if (constructing_)
        return;
    {
        std::lock_guard lock(shared_->m);
        shared_->keeper_wake = true;
        if (shared_->keeper_reason.isEmpty())
            shared_->keeper_reason = reason;
    }
    shared_->cv.notify_all();
}

void OptionSeries::keeper_loop() {
    // Runs on the keeper thread with the engine held only for one step at a
    // time; every wait in between ends on the close.
    const std::weak_ptr<OptionSeries> weak = weak_from_this();
    const std::shared_ptr<Shared> shared = shared_;
    keeper_ = std::thread([weak, shared] {
        int attempt = 0;
        bool outage = false;
        // The options that awaited their finish report when the connection
        // was lost: only their reports can have been missed. Options opened
        // on the new connection are not among them.
        std::vector<std::string> open_at_loss;
        const auto told_back = [&](const std::shared_ptr<OptionSeries>& self) {
            attempt = 0;
            outage = false;
            klog::info("Connection to the platform restored");
            self->log_message(translate("MainWindow", "Связь с платформой восстановлена."));
            const std::size_t waiting = self->still_awaiting_result(open_at_loss);
            open_at_loss.clear();
            if (waiting > 0)
                self->log_message(fill(
                    translate("MainWindow",
                              "Опционов без результата: {count}. Отчёты о завершении, отправленные "
                              "платформой во время обрыва, могли не дойти; их записи остаются в "
                              "статистике незавершёнными (⌛)."),
                    QStringLiteral("count"), QString::number(waiting)));
        };
        for (;;) {
            QString reason;
            {
                std::unique_lock lock(shared->m);
                shared->cv.wait(lock, [&] { return shared->closed || shared->keeper_wake; });
                if (shared->closed)
                    return;
                shared->keeper_wake = false;
                reason = std::exchange(shared->keeper_reason, QString());
            }
            milliseconds pause;
            {
                auto self = weak.lock();
                if (!self || shared->is_closed())
                    return;
                {
                    std::lock_guard lock(self->error_lock_);
                    if (self->budget_exhausted_)
                        continue; // trading is being stopped
                }
                const auto cur = self->current_connection();
                if (cur && cur->is_open() && self->is_connected_ && self->greeted_by_frame_) {
                    // Someone else reconnected already (a signal that found
                    // the connection down); an outage told is told over too.
                    if (outage)
                        told_back(self);
                    continue;
                }
                if (!outage) {
                    outage = true;
                    open_at_loss = self->option_ids_awaiting_result();
                    klog::warning("Connection to the platform lost: " + reason);
                    self->log_message(
                        QStringLiteral("<span style='color:red'>") +
                        fill(translate("MainWindow",
                                       "Связь с платформой потеряна: {reason}. Переподключение..."),
                             QStringLiteral("reason"), reason.toHtmlEscaped()) +
                        QStringLiteral("</span>"));
                }
                pause = reconnect_pause(attempt, self->options_.error_pause,
                                        self->options_.reconnect_pause_max);
            }
            if (shared->wait_closed_for(pause))
                return;
            auto self = weak.lock();
            if (!self || shared->is_closed())
                return;
            try {
                self->reconnect_impl(nullptr, ReconnectIf::NotOpen);
            } catch (const std::exception& e) {
                klog::warning(QStringLiteral("Reconnect attempt %1 failed: %2")
                                  .arg(attempt + 1)
                                  .arg(QString::fromUtf8(e.what())));
            }
            const auto cur = self->current_connection();
            if (cur && cur->is_open() && self->is_connected_ && self->greeted_by_frame_) {
                told_back(self);
                continue;
            }
            ++attempt;
            {
                std::lock_guard lock(shared->m);
                shared->keeper_wake = true;
                if (shared->keeper_reason.isEmpty())
                    shared->keeper_reason = reason;
            }
        }
    });
}

// ---- Requests -------------------------------------------------------------------------

void OptionSeries::withdraw(const QString& id) {
    std::lock_guard lock(pending_requests_lock);
    for (auto it = pending_requests.begin(); it != pending_requests.end(); ++it) {
        if (it->first == id) {
            pending_requests.erase(it);
            return;
        }
    }
}

QString OptionSeries::_send_request(const QString& message, const Predicate& condition, int retries,
                                    std::optional<milliseconds> timeout) {
    return send_once(message, condition, retries, timeout.value_or(options_.request_timeout));
}

QString OptionSeries::send_once(const QString& message, const Predicate& condition, int retries,
                                milliseconds timeout, RequestTimes* times) {
    const QString id = QUuid::createUuid().toString(QUuid::WithoutBraces);
    auto p = std::make_shared<Pending>();
    // However the request ends, what it got to is reported (a retry reports
    // its own, which the first attempt does not overwrite).
    struct NoteTimes {
        Pending& p;
        RequestTimes* times;
        ~NoteTimes() {
            if (times == nullptr)
                return;
            std::lock_guard lock(p.m);
            if (p.written_at)
                times->written = p.written_at;
            if (p.answered_at)
                times->answered = p.answered_at;
        }
    } note_times{*p, times};
    p->condition = condition;
    const auto conn = current_connection();
    p->conn = conn.get();
    {
        std::lock_guard lock(pending_requests_lock);
        if (shared_->is_closed())
            throw ConnectionError("Connection closed");
        pending_requests.emplace_back(id, p);
    }

    // The frame goes to the socket thread; a failed write, or the close of
    // the connection, wakes the wait below like an answer does.
    bool handed = false;
    {
        std::lock_guard lock(ws_lock);
        handed = conn && conn->send_async(message, p);
    }
    if (handed && times != nullptr && times->handed)
        std::exchange(times->handed, {})();
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    std::unique_lock lock(p->m);
    if (handed)
        p->cv.wait_until(lock, deadline, [&] {
            return p->done || p->cancelled || p->lost || p->send == Pending::Failed;
        });

    // Not written: a lost connection takes a frame still queued with it.
    const bool unsent = !handed || p->send == Pending::Failed ||
                        (p->lost && (p->send == Pending::Queued || p->send == Pending::Abandoned));
    if (!p->done && !p->cancelled && unsent) {
        if (p->send == Pending::Queued)
            p->send = Pending::Abandoned; // the socket thread will not write it now
        lock.unlock();
        try {
            throw ConnectionError("Sending failed: the connection is not open");
        } catch (const std::exception&) {
            klog::exception("Exception occurred. RETRYING...");
        }
        if (retries > 0) {
            withdraw(id);
            try {
                if (wait_closed_for(options_.retry_pause))
                    throw ConnectionError("Connection closed");
                reconnect_impl(conn, ReconnectIf::NotOpen);
                return send_once(message, condition, retries - 1, timeout, times);
            } catch (const std::exception&) {
                klog::exception("Failed Rororav");
                withdraw(id);
                throw;
            }
        }
        // No retries left: the answer may still come.
        lock.lock();
        p->cv.wait_until(lock, deadline, [&] { return p->done || p->cancelled || p->lost; });
    }

    if (!p->done && p->lost) {
        // The frame went out and its connection closed before the answer:
        // fail now rather than wait out the time limit.
        throw ConnectionLost("Connection lost before the answer: " + sstr(p->lost_reason),
                             p->sent());
    }
    if (!p->done && !p->cancelled) {
        if (p->send == Pending::Queued)
            p->send = Pending::Abandoned; // the socket thread will not write it
        lock.unlock();
        withdraw(id);
        lock.lock();
        // An answer that slipped in between the time-out and the withdrawal
        // was taken off the map already: it is this request's answer.
        if (!p->done)
            throw RequestTimeout("Request timed out", p->sent());
    }
    if (!p->done)
        throw ConnectionLost("Connection closed", p->sent());
    return p->frame;
}

ReducedPayoutIntervals OptionSeries::request_unix_intervals() {
    const QString frame =
        _send_request(QLatin1String(wire::kUnixIntervals), wire::is_unix_intervals_answer);
    return wire::parse_unix_intervals(frame);
}

std::shared_ptr<const Json> OptionSeries::get_only_pair_list() {
    const QString frame = _send_request(QLatin1String(wire::kPairList), wire::is_pair_list_answer);
    Json j;
    try {
        j = parse_json(frame.toStdString());
        if (!j.is_object())
            throw Error("not a JSON object");
    } catch (const std::exception& e) {
        // The cause and the size, with only the start of the text: a broken
        // list can be hundreds of kilobytes, and it comes at every refresh.
        klog::error(QStringLiteral("Pair list answer not readable (%1), %2 characters: %3")
                        .arg(QString::fromUtf8(e.what()))
                        .arg(frame.size())
                        .arg(frame.size() > 200 ? frame.left(200) + QStringLiteral("…") : frame));
        throw Error("Ошибка декодирования only_pair_list");
    }
    auto list = std::make_shared<const Json>(std::move(j));
    std::lock_guard lock(snapshot_lock_);
    pair_list_ = list;
    return list;
}

Json OptionSeries::open_option(const QString& pair_name, const QString& up_dn, double sum_option,
                               const QString& type_account, const QString& time_h,
                               const QString& time_m, const QString& time_s,
                               const Json& percent_par, const QString& w_type_exp,
                               const std::function<void()>& after_send) {
    (void)percent_par; // travels with the call; the platform is not told
    const QString frame = wire::option_send_frame(pair_name, up_dn, sum_option, type_account,
                                                  time_h, time_m, time_s, w_type_exp);
    klog::debug_later([frame]() -> QString { return "OPTION SEND: " + frame; });
    // The frame's and the answer's times go to the signal's journal record,
    // also when the request fails. Once it is handed to the socket, the
    // lines held back for it are written.
    RequestTimes times;
    times.handed = [&after_send] {
        if (after_send)
            after_send();
        klog::HeldLines::release();
    };
    struct Note {
        const RequestTimes& times;
        ~Note() {
            if (times.written)
                signal_trace::frame_written_at(*times.written);
            if (times.answered)
                signal_trace::answer_at(*times.answered);
        }
    } note{times};
    const QString response =
        send_once(frame, wire::is_option_send_answer, max_errors, options_.request_timeout, &times);
    if (klog::debug_enabled())
        klog::debug("OPTION OPENED: " + response);
    return parse_json(response.toStdString());
}

// ---- Workers ---------------------------------------------------------------------------

void OptionSeries::start_workers() {
    std::lock_guard lock(workers_lock_);
    const std::weak_ptr<OptionSeries> weak = weak_from_this();
    const std::shared_ptr<Shared> shared = shared_;
    workers_started_ = true;
    start_ping_worker_locked();
    keeper_loop();

    workers_[PairListWorker] = std::thread([weak, shared] {
        DoneMark mark{[shared] { shared->mark_done(PairListWorker); }};
        for (;;) {
            milliseconds period;
            {
                auto self = weak.lock();
                if (!self || self->shared_->is_closed())
                    return;
                self->periodic_pair_list();
                period = self->options_.pair_list_period;
            }
            if (shared->wait_closed_for(period))
                return;
        }
    });

    workers_[FinishedWorker] = std::thread([weak, shared] {
        DoneMark mark{[shared] { shared->mark_done(FinishedWorker); }};
        for (;;) {
            milliseconds period;
            {
                auto self = weak.lock();
                if (!self || self->shared_->is_closed())
                    return;
                self->periodic_process_finished_options();
                period = self->options_.finished_period;
            }
            // The period is only the idle look; a report wakes it at once.
            if (shared->wait_closed_or_report_for(period))
                return;
        }
    });
}

void OptionSeries::start_ping_worker_locked() {
    {
        std::lock_guard lock(shared_->m);
        if (workers_[PingWorker].joinable() && !shared_->done[PingWorker])
            return; // still running
        shared_->done[PingWorker] = false;
    }
    if (workers_[PingWorker].joinable())
        workers_[PingWorker].join(); // it has ended
    const std::weak_ptr<OptionSeries> weak = weak_from_this();
    const std::shared_ptr<Shared> shared = shared_;
    workers_[PingWorker] = std::thread([weak, shared] {
        DoneMark mark{[shared] { shared->mark_done(PingWorker); }};
        for (;;) {
            milliseconds period;
            {
                auto self = weak.lock();
                if (!self)
                    return;
                {
                    // Decided under the workers lock, so a reconnect that
                    // clears the flag either sees this worker end or keeps it.
                    std::lock_guard lock(self->workers_lock_);
                    if (self->stop_event_) {
                        std::lock_guard l(shared->m);
                        shared->done[PingWorker] = true;
                        return;
                    }
                }
                self->ping_serv();
                period = self->options_.ping_period;
            }
            // A close notification ends the pause: the worker then ends.
            if (shared->wait_closed_or_stopped_for(period))
                return;
        }
    });
}

void OptionSeries::ping_serv() {
    const auto start = std::chrono::steady_clock::now();
    try {
        _send_request(QLatin1String(wire::kPing), wire::is_ping_answer);
        const auto us = std::chrono::duration_cast<std::chrono::microseconds>(
                            std::chrono::steady_clock::now() - start)
                            .count();
        ping_ = std::llround(static_cast<double>(us) / 1000.0);
    } catch (const RequestTimeout&) {
        ping_ = -1;
        klog::warning("Ping timeout — соединение может быть нестабильным.");
        log_message(translate("MainWindow", "Ping timeout — соединение может быть нестабильным."));
    } catch (const std::exception&) {
        klog::exception("Error");
    }
}

void OptionSeries::periodic_pair_list() {
    if (stop_event_)
        return;
    try {
        auto list = get_only_pair_list();
        std::lock_guard lock(snapshot_lock_);
        pair_list_ = std::move(list);
    } catch (const std::exception&) {
        klog::exception("Exception in periodic_pair_list");
    }
}

void OptionSeries::periodic_process_finished_options() {
    // Every waiting report, back to back, newest first; one that arrives
    // meanwhile is the newest and comes next.
    while (!stop_event_ && !shared_->is_closed()) {
        Json report;
        {
            std::lock_guard lock(finished_lock_);
            if (finished_options_data.empty())
                return;
            report = std::move(finished_options_data.back());
            finished_options_data.pop_back();
        }
        try {
            if (options_.on_finish_report)
                options_.on_finish_report(report);
            option_finished(report);
        } catch (const std::exception&) {
            klog::exception("Exception occurred");
        }
    }
}

// ---- Trading state -----------------------------------------------------------------------

void OptionSeries::clean_counters() {
    std::lock_guard lock(series_lock);
    COUNTERS = series_counters();
    MT4_SIGNALS = Json::object();
    for (int i = 0; i <= 4; ++i)
        MT4_SIGNALS["type_" + std::to_string(i)] = Json::object();
    block_mt_pairs.clear();
}

void OptionSeries::update_mm_data() {
    // Every signal and every result asks for the table; the file is read only
    // when it is another version than the one last read. The editor replaces
    // it by rename, so a save always shows as a new identity; a version read
    // before its time stamp settled is read again, as two quick saves could
    // share one.
    const QString path = data_file(QString::fromLatin1(MM_DATA_FILE));
    const FileStamp stamp = file_stamp(path);
    {
        std::lock_guard lock(series_lock);
        if (mm_loaded_ && mm_stamp_settled_ && stamp == mm_stamp_)
            return;
    }
    const bool settled = stamp_is_settled(stamp, QDateTime::currentMSecsSinceEpoch());
    const Json table = load_money_management_data();
    Json rows = Json::array();
    for (const auto& [key, row] : table.items()) {
        (void)key;
        rows.push_back(row);
    }
    std::lock_guard lock(series_lock);
    deal_series = std::move(rows);
    mm_stamp_ = stamp;
    mm_stamp_settled_ = settled;
    mm_loaded_ = true;
    if (klog::debug_enabled())
        klog::debug("deal_series: " + dump_json(deal_series, {-1, false}));
}

} // namespace kavro
