#include "session/trading_session.h"

#include "engine/task_thread.h"
#include "intake/signal_journal.h"
#include "intake/signal_trace.h"
#include "storage/logging.h"
#include "storage/paths.h"
#include "storage/texts.h"

#include <QThread>
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <typeinfo>

#if defined(__GNUG__)
#include <cxxabi.h>
#endif

namespace kavro {

namespace {

QString error_kind(const std::exception& e) {
    const char* raw = typeid(e).name();
    std::string name = raw;
#if defined(__GNUG__)
    int status = 0;
    char* demangled = abi::__cxa_demangle(raw, nullptr, nullptr, &status);
    if (status == 0 && demangled != nullptr)
        name = demangled;
    std::free(demangled);
#endif
    for (const char* prefix : {"class ", "struct "})
        if (name.rfind(prefix, 0) == 0)
            name.erase(0, std::strlen(prefix));
    const auto colon = name.rfind("::");
    if (colon != std::string::npos)
        name.erase(0, colon + 2);
    return QString::fromStdString(name);
}

QString skipped_signal_line(const TradeSignal& signal) {
    return fill(fill(translate("MainWindow",
                               "Сигнал {pair}:{direction} пропущен: нет соединения с платформой."),
                     QStringLiteral("pair"), signal.pair.toHtmlEscaped()),
                QStringLiteral("direction"), signal.direct.toHtmlEscaped());
}

bool is_error_line(const QString& text) {
    return text.startsWith(QLatin1String("<span style='color:red'>"));
}

} // namespace

namespace {

// "12 с", "5 мин", "3 ч": how long ago, roughly.
QString age_text(qint64 ms) {
    const qint64 seconds = std::max<qint64>(0, ms / 1000);
    if (seconds < 60)
        return fill(translate("MainWindow", "{n} с"), QStringLiteral("n"),
                    QString::number(seconds));
    if (seconds < 3600)
        return fill(translate("MainWindow", "{n} мин"), QStringLiteral("n"),
                    QString::number(seconds / 60));
    return fill(translate("MainWindow", "{n} ч"), QStringLiteral("n"),
                QString::number(seconds / 3600));
}

// A socket error the platform's connection failed with ("ConnectionError:
// HostNotFoundError: Host wss.example not found"), said in the interface
// language; empty for any other failure, which is shown as it is.
QString socket_failure_text(const QString& reason) {
    static const QLatin1String prefix("ConnectionError: ");
    if (!reason.startsWith(prefix))
        return {};
    const QString kind = reason.mid(prefix.size()).section(QLatin1Char(':'), 0, 0);
    static const std::pair<const char*, const char*> known[] = {
        {"HostNotFoundError", QT_TRANSLATE_NOOP("MainWindow", "адрес платформы не найден")},
        {"ConnectionRefusedError",
         QT_TRANSLATE_NOOP("MainWindow", "платформа не принимает соединения по этому адресу")},
        {"RemoteHostClosedError", QT_TRANSLATE_NOOP("MainWindow", "платформа закрыла соединение")},
        {"SocketTimeoutError", QT_TRANSLATE_NOOP("MainWindow", "платформа не ответила вовремя")},
        {"NetworkError", QT_TRANSLATE_NOOP("MainWindow", "ошибка сети")},
        {"SslHandshakeFailedError",
         QT_TRANSLATE_NOOP(
             "MainWindow",
             "защищённое соединение не установлено (сертификат платформы не принят)")},
        {"SocketAccessError", QT_TRANSLATE_NOOP("MainWindow", "нет доступа к сети")},
    };
    for (const auto& [name, text] : known)
        if (kind == QLatin1String(name))
            return translated(text);
    return {};
}

// The expert advisor checks the link every 60 seconds.
constexpr qint64 kTerminalQuietMs = 90 * 1000;
// "#EURUSD.pro" and the like fit; longer texts are cut.
constexpr int kShownPairChars = 16;

} // namespace

QString link_status_text(const LinkStatus& link, qint64 now_ms) {
    QStringList parts;
    if (link.receiver_port > 0) {
        const QString host = link.receiver_host.contains(QLatin1Char(':'))
                                 ? QLatin1Char('[') + link.receiver_host + QLatin1Char(']')
                                 : link.receiver_host;
        parts << fill(translate("MainWindow", "Приёмник: {address}"), QStringLiteral("address"),
                      host + QLatin1Char(':') + QString::number(link.receiver_port));
    } else if (link.receiver_down) {
        parts << translate("MainWindow", "Приёмник: не работает");
    } else {
        parts << translate("MainWindow", "Приёмник: запустится после «Старт»");
    }
    const ReceiverActivity& seen = link.activity;
    if (!seen.last_contact_ms)
        parts << translate("MainWindow", "MetaTrader: обращений не было");
    else if (now_ms - *seen.last_contact_ms <= kTerminalQuietMs)
        parts << fill(translate("MainWindow", "MetaTrader: на связи ({age} назад)"),
                      QStringLiteral("age"), age_text(now_ms - *seen.last_contact_ms));
    else
        parts << fill(translate("MainWindow", "MetaTrader: нет связи {age}"), QStringLiteral("age"),
                      age_text(now_ms - *seen.last_contact_ms));
    if (seen.last_signal_ms) {
        const QDateTime at =
            to_moscow(QDateTime::fromMSecsSinceEpoch(*seen.last_signal_ms, Qt::UTC));
        const QDateTime now = to_moscow(QDateTime::fromMSecsSinceEpoch(now_ms, Qt::UTC));
        const QString time = at.toString(at.date() == now.date() ? QStringLiteral("HH:mm:ss")
                                                                 : QStringLiteral("dd.MM HH:mm"));
        // The pair as sent: masked like a log line (it may carry the token)
        // and cut short, so a junk request cannot fill the line.
        QString pair = klog::masked(seen.last_signal_pair);
        if (pair.size() > kShownPairChars)
            pair = pair.left(kShownPairChars) + QChar(0x2026);
        parts << fill(fill(translate("MainWindow", "Сигнал: {pair} в {time} МСК"),
                           QStringLiteral("time"), time),
                      QStringLiteral("pair"), pair);
    } else {
        parts << translate("MainWindow", "Сигналов не было");
    }
    switch (link.state) {
    case SessionState::Connected:
        parts << translate("MainWindow", "Платформа: подключена");
        break;
    case SessionState::Connecting:
        parts << translate("MainWindow", "Платформа: подключение...");
        break;
    case SessionState::Idle:
    case SessionState::Stopped:
        parts << translate("MainWindow", "Платформа: не подключена");
        break;
    }
    return parts.join(QStringLiteral(" · "));
}

QString balance_text(double amount, const QString& account_type, const QLocale& locale) {
    const QString sign =
        account_type == QLatin1String("real_rub") ? QStringLiteral("₽") : QStringLiteral("$");
    // A debt reads with a minus sign, not in the parentheses of accounting.
    const QString text = locale.toCurrencyString(std::abs(amount), sign, 2);
    return amount < 0 && std::round(std::abs(amount) * 100) != 0 ? locale.negativeSign() + text
                                                                 : text;
}

QString error_reason(const std::exception& e) {
    QString message = QString::fromUtf8(e.what()).simplified();
    return error_kind(e) + QStringLiteral(": ") + message;
}

// The engine of the current Start, shared by the home thread, the receiver's
// thread and the engine thread. `generation` counts Starts and Stops: work of
// an older one finds a newer number and leaves everything alone.
struct TradingSession::EngineSlot {
    std::mutex m;
    quint64 generation = 0;
    bool closed = false; // the session is going
    std::shared_ptr<OptionSeries> connecting;
    std::shared_ptr<OptionSeries> engine;

    std::shared_ptr<OptionSeries> engine_of(quint64 gen) {
        std::lock_guard lock(m);
        return !closed && generation == gen ? engine : nullptr;
    }
};

// The way from the engine thread back to the session: queued calls on the
// home thread and event-log lines, both dropped once the session is gone.
struct TradingSession::Bridge {
    std::mutex m;
    TradingSession* session = nullptr;

    void post(std::function<void(TradingSession&)> f) {
        std::lock_guard lock(m);
        if (session == nullptr)
            return;
        TradingSession* s = session;
        QMetaObject::invokeMethod(
            &s->home_, [s, f = std::move(f)] { f(*s); }, Qt::QueuedConnection);
    }
    void log(const QString& line) {
        std::lock_guard lock(m);
        if (session != nullptr)
            session->log_message(line);
    }
    void detach() {
        std::lock_guard lock(m);
        session = nullptr;
    }
};

TradingSession::TradingSession(TradingSessionOptions options) : options_(std::move(options)) {
    clock_ = options_.clock ? options_.clock : default_clock();
    if (!options_.engine_options.clock)
        options_.engine_options.clock = clock_;
    slot_ = std::make_shared<EngineSlot>();
    bridge_ = std::make_shared<Bridge>();
    bridge_->session = this;
    engine_thread_ = std::make_unique<TaskThread>("engine");
    journal_ = std::make_shared<SignalJournal>(
        options_.journal_path.isEmpty() ? data_file(QString::fromLatin1(SIGNAL_JOURNAL_FILE))
                                        : options_.journal_path);
    settings_ = std::make_shared<const Json>(Json::object());
    labels_ = std::make_shared<const QMap<QString, QString>>();
    if (options_.receiver != nullptr) {
        receiver_ = options_.receiver;
    } else {
        SignalReceiverOptions receiver_options = options_.receiver_options;
        if (!receiver_options.clock)
            receiver_options.clock = clock_;
        own_receiver_ = std::make_unique<SignalServerThread>(std::move(receiver_options));
        receiver_ = own_receiver_.get();
    }
}

TradingSession::~TradingSession() {
    // No signal is handed over from here on, and none is half-way.
    if (receiver_ != nullptr)
        QObject::disconnect(receiver_, nullptr, &home_, nullptr);
    {
        std::lock_guard lock(dispatch_lock_);
        dispatch_closed_ = true;
    }
    // Nothing reaches the observer from here on.
    bridge_->detach();
    observer_ = nullptr;
    close_engines();
    // Closed engines end every wait, so the running task ends soon.
    engine_thread_->stop();
    for (auto& c : closers_)
        if (c.thread.joinable())
            c.thread.join();
    if (own_receiver_ && own_receiver_->isRunning())
        own_receiver_->stop();
}

void TradingSession::set_observer(SessionObserver* observer) {
    observer_ = observer;
}

bool TradingSession::on_home_thread() const {
    return QThread::currentThread() == home_.thread();
}

void TradingSession::set_state(SessionState state) {
    state_ = state;
    if (receiver_ != nullptr)
        receiver_->set_platform_connected(state == SessionState::Connected);
    if (SessionObserver* o = observer_.load())
        o->session_state(state);
    report_link();
}

LinkStatus TradingSession::link_status() const {
    LinkStatus link;
    link.state = state_.load();
    link.receiver_down = receiver_down_.load();
    if (receiver_ != nullptr) {
        link.receiver_port = receiver_->port();
        if (link.receiver_port > 0)
            link.receiver_host = receiver_->host();
        link.activity = receiver_->activity();
    }
    return link;
}

void TradingSession::report_link() {
    if (SessionObserver* o = observer_.load())
        o->session_link(link_status());
}

// ---- Inputs ------------------------------------------------------------------------

void TradingSession::set_settings(Json settings) {
    auto snapshot = std::make_shared<const Json>(std::move(settings));
    std::lock_guard lock(inputs_lock_);
    settings_ = std::move(snapshot);
}

std::shared_ptr<const Json> TradingSession::settings() const {
    std::lock_guard lock(inputs_lock_);
    return settings_;
}

void TradingSession::set_news_inputs(std::shared_ptr<const NewsInputs> inputs) {
    std::lock_guard lock(inputs_lock_);
    news_inputs_ = std::move(inputs);
}

std::shared_ptr<const NewsInputs> TradingSession::news_inputs() const {
    std::lock_guard lock(inputs_lock_);
    return news_inputs_;
}

void TradingSession::set_account_labels(QMap<QString, QString> labels) {
    auto snapshot = std::make_shared<const QMap<QString, QString>>(std::move(labels));
    std::lock_guard lock(inputs_lock_);
    labels_ = std::move(snapshot);
}

QMap<QString, QString> TradingSession::account_labels() const {
    std::lock_guard lock(inputs_lock_);
    return *labels_;
}

void TradingSession::set_secret(const QString& token) {
    journal_->set_secret(token);
}

std::pair<bool, std::optional<Json>> TradingSession::isInNewsBlackout(const QString& pair) const {
    const std::shared_ptr<const NewsInputs> inputs = news_inputs();
    if (!inputs)
        return {false, std::nullopt};
    return news_blackout(*inputs, pair, clock_->now_moscow(),
                         options_.news_console ? options_.news_console : ConsoleSink(console_line));
}

std::optional<QDateTime> TradingSession::news_blackout_end(const QString& pair) const {
    const std::shared_ptr<const NewsInputs> inputs = news_inputs();
    if (!inputs)
        return std::nullopt;
    return kavro::news_blackout_end(*inputs, pair, clock_->now_moscow());
}

void TradingSession::log_message(const QString& text) {
    if (SessionObserver* o = observer_.load())
        o->session_log(text, is_error_line(text));
}

std::function<void(const QString&)> TradingSession::log_sink() const {
    return [bridge = bridge_](const QString& line) { bridge->log(line); };
}

void TradingSession::post_to_engine(std::function<void()> task) {
    engine_thread_->post(std::move(task));
}

// ---- Connection ----------------------------------------------------------------------

bool TradingSession::start(const StartRequest& request) {
    if (bot_ || is_connecting())
        return false; // a Start is already under way
    trading_paused_ = false;
    quint64 generation = 0;
    {
        std::lock_guard lock(slot_->m);
        generation = ++slot_->generation;
    }
    // The token never reaches the signal journal or a log line.
    journal_->set_secret(request.token.trimmed());
    klog::set_secret(request.token.trimmed());
    set_state(SessionState::Connecting);
    log_message(fill(translate("MainWindow", "Подключение к платформе {url}..."),
                     QStringLiteral("url"), request.url.toHtmlEscaped()));

    // Everything below may wait on the credential store or the network: it
    // runs on the engine thread, and its outcome comes back as a queued call.
    const std::shared_ptr<EngineSlot> slot = slot_;
    const std::shared_ptr<Bridge> bridge = bridge_;
    EngineHost* host = this;
    engine_thread_->post([slot, bridge, host, generation, request,
                          options = options_.engine_options] {
        {
            std::lock_guard lock(slot->m);
            if (slot->closed || slot->generation != generation)
                return; // stopped before it began
        }
        try {
            // The token to the credential store, the rest to the file.
            save_auth_data(request.auth);
        } catch (const std::exception& e) {
            klog::exception("Exception occurred", e);
            const QString reason = error_reason(e);
            bridge->post(
                [generation, reason](TradingSession& s) { s.on_start_failed(generation, reason); });
            return;
        }
        std::shared_ptr<OptionSeries> engine;
        try {
            {
                // Prepared under the slot's lock, so a Stop or the session's
                // end always finds the engine it has to close.
                std::lock_guard lock(slot->m);
                if (slot->closed || slot->generation != generation)
                    return;
                // The engine reads only the account kind of the saved data:
                // what was just written, without a second trip to the store.
                AuthData saved = request.auth;
                saved.token.reset();
                engine = OptionSeries::prepare(saved, *host, request.url, request.user_id,
                                               request.token, options);
                slot->connecting = engine;
            }
            engine->connect();
            bool current = false;
            {
                std::lock_guard lock(slot->m);
                current =
                    !slot->closed && slot->generation == generation && slot->connecting == engine;
                if (slot->connecting == engine)
                    slot->connecting.reset();
                if (current)
                    slot->engine = engine;
            }
            if (!current) {
                engine->close_connection();
                return;
            }
            bridge->post([generation, engine](TradingSession& s) {
                s.on_engine_connected(generation, engine);
            });
        } catch (const std::exception& e) {
            {
                std::lock_guard lock(slot->m);
                if (engine && slot->connecting == engine)
                    slot->connecting.reset();
            }
            klog::exception("Exception occurred", e);
            const QString reason = error_reason(e);
            bridge->post([generation, url = request.url, reason](TradingSession& s) {
                s.on_engine_failed(generation, url, reason);
            });
        }
    });
    return true;
}

void TradingSession::on_engine_connected(quint64 generation,
                                         const std::shared_ptr<OptionSeries>& engine) {
    {
        std::lock_guard lock(slot_->m);
        if (slot_->generation != generation || slot_->engine != engine)
            return; // stopped meanwhile; the Stop closed it
    }
    bot_ = engine;
    try {
        SessionConnection connection;
        connection.engine = engine;
        connection.answers = engine->serv_answ();
        for (const QString& answer : connection.answers) {
            if (answer.contains(QLatin1String("Vovezidion successful"))) {
                log_message(translate("MainWindow", "Соединение установлено"));
                connection.pair_list = *engine->pair_list();
                if (SessionObserver* o = observer_.load())
                    o->session_connected(connection);
            } else {
                // The platform's own text, shown as text, never as markup.
                log_message(answer.toHtmlEscaped());
            }
        }
        start_receiver();
    } catch (const std::exception& e) {
        klog::exception("Exception occurred", e);
    }
    set_state(SessionState::Connected);
}

void TradingSession::on_engine_failed(quint64 generation, const QString& url,
                                      const QString& reason) {
    {
        std::lock_guard lock(slot_->m);
        if (slot_->generation != generation)
            return;
    }
    // A socket error is said in the interface language; its technical form
    // is in the log file.
    const QString plain = socket_failure_text(reason);
    log_message(url.toHtmlEscaped() + QLatin1Char(' ') + translate("MainWindow", "нет соединения") +
                QStringLiteral(": ") + (plain.isEmpty() ? reason : plain).toHtmlEscaped());
    // No engine: the session is idle again, and Start can be pressed anew.
    set_state(SessionState::Idle);
}

void TradingSession::on_start_failed(quint64 generation, const QString& reason) {
    {
        std::lock_guard lock(slot_->m);
        if (slot_->generation != generation)
            return;
    }
    // Without this line a Start that failed (a credential store that cannot
    // be reached, say) would end without a word on screen.
    log_message(fill(translate("MainWindow", "Старт не выполнен: {reason}"),
                     QStringLiteral("reason"), reason.toHtmlEscaped()));
    set_state(SessionState::Idle);
}

void TradingSession::close_in_background(std::shared_ptr<OptionSeries> engine) {
    if (!engine)
        return;
    // Closing waits (bounded) for the engine's threads and for the signal it
    // is handling; the home thread does not.
    for (auto it = closers_.begin(); it != closers_.end();) {
        if (it->done->load()) {
            it->thread.join();
            it = closers_.erase(it);
        } else {
            ++it;
        }
    }
    auto done = std::make_shared<std::atomic<bool>>(false);
    closers_.push_back(Closer{std::thread([engine = std::move(engine), done] {
                                  engine->close_connection();
                                  *done = true;
                              }),
                              done});
}

void TradingSession::stop() {
    klog::info("Остановка торговли...");
    std::shared_ptr<OptionSeries> connecting;
    std::shared_ptr<OptionSeries> engine;
    {
        std::lock_guard lock(slot_->m);
        ++slot_->generation;
        connecting = std::move(slot_->connecting);
        engine = std::move(slot_->engine);
    }
    if (connecting)
        klog::info("Connection attempt cancelled");
    close_in_background(std::move(connecting));
    if (bot_ && bot_ != engine)
        close_in_background(bot_);
    close_in_background(std::move(engine));
    bot_.reset();
    trading_paused_ = true;
    set_state(SessionState::Stopped);
    log_message(translate("MainWindow", "Торговля приостановлена."));
}

void TradingSession::stop_client_thread() {
    if (on_home_thread()) {
        stop();
        return;
    }
    quint64 generation = 0;
    {
        std::lock_guard lock(slot_->m);
        generation = slot_->generation;
    }
    bridge_->post([generation](TradingSession& s) {
        bool current = false;
        {
            std::lock_guard lock(s.slot_->m);
            current = s.slot_->generation == generation;
        }
        if (current && (s.bot_ || s.is_connecting()))
            s.stop();
    });
}

void TradingSession::close_engines() {
    std::shared_ptr<OptionSeries> engines[3];
    {
        std::lock_guard lock(slot_->m);
        slot_->closed = true;
        ++slot_->generation;
        engines[0] = std::move(slot_->connecting);
        engines[1] = std::move(slot_->engine);
    }
    engines[2] = std::move(bot_);
    for (auto& engine : engines)
        if (engine)
            engine->close_connection();
}

bool TradingSession::close(std::chrono::milliseconds receiver_wait) {
    close_engines();
    if (receiver_ != nullptr && receiver_->isRunning()) {
        receiver_->stop();
        if (!receiver_->wait(static_cast<unsigned long>(receiver_wait.count())))
            return false;
    }
    return true;
}

// ---- Signal receiver -----------------------------------------------------------------

void TradingSession::start_receiver() {
    if (receiver_started_ || receiver_ == nullptr)
        return;
    // Signals are taken on the receiver's own thread and go straight on to
    // the engine thread; only the receiver's failure comes to the home thread.
    QObject::connect(
        receiver_, &SignalServerThread::data_received, &home_,
        [this](const TradeSignal& signal) { handle_signal(signal); }, Qt::DirectConnection);
    QObject::connect(
        receiver_, &SignalServerThread::failed, &home_,
        [this](const QString& reason) { on_receiver_failed(reason); }, Qt::QueuedConnection);
    // The status line follows the receiver on its own thread; the
    // destructor ends these reports as it ends the hand-over.
    const auto from_receiver = [this] {
        std::lock_guard dispatch(dispatch_lock_);
        if (!dispatch_closed_)
            report_link();
    };
    QObject::connect(receiver_, &SignalServerThread::listening, &home_, from_receiver,
                     Qt::DirectConnection);
    QObject::connect(receiver_, &SignalServerThread::contacted, &home_, from_receiver,
                     Qt::DirectConnection);
    receiver_->start();
    receiver_started_ = true;
}

void TradingSession::on_receiver_failed(const QString& received_reason) {
    // The reason is a sentence of its own; the line goes on after it.
    receiver_down_ = true;
    report_link();
    QString reason = received_reason.trimmed();
    while (reason.endsWith(QLatin1Char('.')))
        reason.chop(1);
    log_message(QStringLiteral("<span style='color:red'>") +
                fill(translate("MainWindow",
                               "Приёмник сигналов не запущен: {reason}. Сигналы MetaTrader не "
                               "принимаются до перезапуска программы."),
                     QStringLiteral("reason"), reason.toHtmlEscaped()) +
                QStringLiteral("</span>"));
}

void TradingSession::handle_signal(const TradeSignal& received) {
    std::lock_guard dispatch(dispatch_lock_);
    if (dispatch_closed_)
        return;
    // A signal handed to the engine is logged there, after its frame.
    const auto got = [&received]() -> QString {
        return "Got a signal: " + qstr(dump_json(received.to_json(), {-1, false}));
    };
    TradeSignal signal = received;
    if (signal.received_at == std::chrono::steady_clock::time_point{})
        signal.received_at = std::chrono::steady_clock::now();
    // Every signal gets one journal record, written off this path.
    const bool supported = normalize_signal(signal);
    SignalRecord record = signal_record(
        received.pair, received.direct,
        supported ? std::optional(std::pair(signal.pair, signal.direct)) : std::nullopt,
        clock_->now_utc());
    if (!supported) {
        if (klog::debug_enabled())
            klog::debug(got());
        klog::error(fill(QStringLiteral("Пара {pair} не поддерживается!"), QStringLiteral("pair"),
                         received.pair));
        record.test = QString::fromLatin1(journal_test::kUnsupported);
        journal_->add(std::move(record));
        return;
    }

    quint64 generation = 0;
    {
        std::lock_guard lock(slot_->m);
        // A Start whose connection is not yet prepared on the engine thread
        // counts as connecting: the signal waits behind it for its outcome.
        if (!slot_->engine && !slot_->connecting && state_.load() != SessionState::Connecting) {
            if (klog::debug_enabled()) {
                klog::debug(got());
                klog::debug("No engine: signal " + dump_json(signal.to_json(), {-1, false}) +
                            " dropped");
            }
            record.test = QString::fromLatin1(journal_test::kNotConnected);
            journal_->add(std::move(record));
            return;
        }
        generation = slot_->generation;
    }

    // The engine's work for this signal (admission, opening, the wait for the
    // platform's answer) runs on the engine thread, behind the signals that
    // came before it. A signal that arrives while Start is connecting waits
    // for the outcome.
    const std::shared_ptr<EngineSlot> slot = slot_;
    const std::shared_ptr<Bridge> bridge = bridge_;
    const int attempts = std::max(0, options_.reconnect_attempts);
    const std::shared_ptr<SignalJournal> journal = journal_;
    engine_thread_->post([slot, bridge, generation, signal, attempts, journal, received,
                          record = std::move(record)]() mutable {
        // Held back until the frame is out (or no frame goes out).
        klog::HeldLines held;
        klog::debug_later([received]() -> QString {
            return "Got a signal: " + qstr(dump_json(received.to_json(), {-1, false}));
        });
        // The engine notes what becomes of the signal in its record; the
        // record goes to the journal's queue at the end, whatever happened.
        struct Add {
            SignalJournal& journal;
            SignalRecord& record;
            Bridge& bridge;
            ~Add() {
                journal.add(std::move(record));
                std::lock_guard lock(bridge.m);
                if (bridge.session == nullptr)
                    return;
                if (SessionObserver* o = bridge.session->observer_.load())
                    o->session_results_changed();
            }
        } add{*journal, record, *bridge};
        SignalTraceScope trace(record, signal.received_at);
        const auto not_connected = [&] {
            signal_trace::skipped(journal_test::kNotConnected,
                                  signal_trace::plain_text(skipped_signal_line(signal)));
        };
        for (int reconnects = 0;; ++reconnects) {
            const std::shared_ptr<OptionSeries> engine = slot->engine_of(generation);
            if (!engine) {
                // The connection this signal waited for never came (Start
                // failed, or trading was stopped meanwhile): the user is told
                // it was not traded, as when a reconnection fails.
                klog::error("Signal dropped: no connection to the platform");
                bridge->log(skipped_signal_line(signal));
                not_connected();
                return;
            }
            if (engine->is_connected()) {
                klog::debug_later([signal]() -> QString {
                    return "Signal: " + qstr(dump_json(signal.to_json(), {-1, false}));
                });
                try {
                    engine->mt4_signal(signal);
                } catch (const std::exception& e) {
                    klog::exception("Exception occurred", e);
                    signal_trace::failed(error_reason(e));
                }
                return;
            }
            if (reconnects >= attempts) {
                klog::error("Signal dropped: still not connected after " +
                            std::to_string(attempts) + " reconnections");
                bridge->log(skipped_signal_line(signal));
                not_connected();
                return;
            }
            klog::error("Client not connected! Reconnection...");
            try {
                engine->reconnect_if_down();
            } catch (const std::exception& e) {
                klog::exception("Exception occurred", e);
                bridge->log(skipped_signal_line(signal));
                not_connected();
                return;
            }
        }
    });
}

} // namespace kavro
