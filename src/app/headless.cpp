#include "app/headless.h"

#include "engine/mm_table_rules.h"
#include "engine/option_series.h"
#include "filters/feed_calendar_source.h"
#include "filters/news_updater.h"
#include "intake/signal_journal.h"
#include "intake/signal_receiver.h"
#include "session/trading_session.h"
#include "statistics/statistic_store.h"
#include "storage/broken_files.h"
#include "storage/clock.h"
#include "storage/credential_store.h"
#include "storage/html_text.h"
#include "storage/logging.h"
#include "storage/paths.h"
#include "storage/settings_files.h"
#include "storage/texts.h"

#include <QMetaObject>
#include <QTimer>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>

#ifdef _WIN32
#include <windows.h>
#else
#include <QSocketNotifier>
#include <cerrno>
#include <fcntl.h>
#include <unistd.h>
#endif

namespace kavro {

namespace {

// How often the news list is read again and new file notices are told, as
// the window's news table does.
constexpr int kNewsPeriodMs = 10000;
constexpr auto kReceiverStopWait = std::chrono::milliseconds(300);

// A setting that keeps the program from trading: the line for the operator.
class MissingSetting : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

std::mutex g_out_lock;

// One whole line on standard output at once, flushed at once.
void out_line(const QString& line) {
    const QByteArray bytes = line.toUtf8() + '\n';
    std::lock_guard lock(g_out_lock);
    std::fwrite(bytes.constData(), 1, static_cast<std::size_t>(bytes.size()), stdout);
    std::fflush(stdout);
}

// The event log on standard output: "yyyy-MM-dd HH:mm:ss LEVEL text", Moscow
// time as the window shows it. Lines the window shows in red are ERROR.
class ConsoleLog : public SessionObserver {
public:
    explicit ConsoleLog(std::shared_ptr<const Clock> clock) : clock_(std::move(clock)) {}

    void line(const QString& text, bool error) {
        const bool red = error || text.contains(QLatin1String("color:red")) ||
                         text.contains(QLatin1String("color: red"));
        const QString time = clock_->now_moscow().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
        out_line(time + (red ? QStringLiteral(" ERROR ") : QStringLiteral(" INFO ")) +
                 QString::fromStdString(klog::masked(plain_text_of_html(text).toStdString())));
    }

    void session_log(const QString& text, bool error) override { line(text, error); }
    void session_state(SessionState state) override {
        if (on_state)
            on_state(state);
    }
    void session_connected(const SessionConnection&) override {}

    std::function<void(SessionState)> on_state;

private:
    std::shared_ptr<const Clock> clock_;
};

// ---- POSIX signals as an event of the event loop ----------------------------

#ifdef _WIN32
BOOL WINAPI on_console_event(DWORD event) {
    switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
    case CTRL_CLOSE_EVENT:
    case CTRL_SHUTDOWN_EVENT:
        // Called on a thread of its own: the quit is queued to the loop.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(), [] { QCoreApplication::exit(0); }, Qt::QueuedConnection);
        return TRUE;
    default:
        return FALSE;
    }
}

void install_stop_handler(QObject*, std::function<void(int)>) {
    SetConsoleCtrlHandler(on_console_event, TRUE);
}
#else
int g_signal_pipe[2] = {-1, -1};

// Only async-signal-safe calls here: one byte into the pipe.
extern "C" void on_stop_signal(int signo) {
    const int saved = errno;
    const unsigned char byte = static_cast<unsigned char>(signo);
    [[maybe_unused]] const ssize_t n = ::write(g_signal_pipe[1], &byte, 1);
    errno = saved;
}

// SIGINT and SIGTERM become `stop(signo)` on the thread of `owner`.
void install_stop_handler(QObject* owner, std::function<void(int)> stop) {
    if (::pipe(g_signal_pipe) != 0)
        throw std::runtime_error("cannot create the signal pipe");
    for (const int fd : g_signal_pipe) {
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
        ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    }
    auto* notifier = new QSocketNotifier(g_signal_pipe[0], QSocketNotifier::Read, owner);
    QObject::connect(notifier, &QSocketNotifier::activated, owner, [stop = std::move(stop)] {
        unsigned char byte = 0;
        int last = 0;
        while (::read(g_signal_pipe[0], &byte, 1) == 1)
            last = byte;
        if (last != 0)
            stop(last);
    });
    // Standard output may be a pipe whose reader went away: the write fails
    // instead of ending the process.
    ::signal(SIGPIPE, SIG_IGN);
    struct sigaction action {};
    action.sa_handler = on_stop_signal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGINT, &action, nullptr);
    ::sigaction(SIGTERM, &action, nullptr);
}
#endif

QString signal_name(int signo) {
    if (signo == SIGINT)
        return QStringLiteral("SIGINT");
    if (signo == SIGTERM)
        return QStringLiteral("SIGTERM");
    return QStringLiteral("signal ") + QString::number(signo);
}

// ---- The saved settings ---------------------------------------------------------

QString required(const std::optional<QString>& value, const char* what) {
    if (!value || value->trimmed().isEmpty())
        throw MissingSetting(std::string("No ") + what + " is saved in " + AUTH_DATA_FILE +
                             "; set it in the window (Start saves it) or in the file.");
    return value->trimmed();
}

// The mode of the saved money-management table, checked as the window
// checks it at start-up.
int checked_mm_mode(const std::optional<QString>& account_type) {
    const Json table = load_money_management_data();
    const std::vector<MmRowTexts> rows =
        table.is_object() ? mm_rows_from_table(table) : std::vector<MmRowTexts>{};
    if (rows.empty())
        throw MissingSetting(std::string("No money-management table is saved in ") + MM_DATA_FILE +
                             "; save one in the window first.");
    const MmSaveOutcome outcome = check_mm_table(rows, account_type, /*silent=*/true);
    if (outcome.problem)
        throw MissingSetting(
            std::string("The money-management table in ") + MM_DATA_FILE +
            " cannot be used: " + plain_text_of_html(outcome.problem->message).toStdString());
    return outcome.mode.value_or(0);
}

// The token of this copy: from the credential store (a token rescued from a
// damaged login file goes there first), else an older login file's own.
QString stored_token(const AuthData& auth) {
    std::optional<QString> token;
    try {
        store_rescued_token();
        token = credential_store::read_token();
    } catch (const std::exception& e) {
        throw MissingSetting(std::string("The credential store cannot be reached: ") +
                             klog::masked(e.what()));
    }
    if (!token && auth.token && !auth.token->isEmpty())
        token = auth.token;
    if (!token || token->isEmpty())
        throw MissingSetting("The credential store holds no token for this copy (" +
                             instance_paths().data_dir.toStdString() +
                             "); enter it in the window once and press Start.");
    return *token;
}

// The news inputs as the window's news block publishes them: the stored
// settings, the switch and the list last read from the news file.
std::shared_ptr<const NewsInputs> read_news_inputs(const Json& settings) {
    auto news = std::make_shared<NewsInputs>();
    news->settings = settings;
    const auto enabled = settings.find("enabled");
    news->filter_enabled =
        enabled != settings.end() && enabled->is_boolean() && enabled->get<bool>();
    Json list = load_news();
    news->news = std::make_shared<const Json>(list.is_array() ? std::move(list) : Json::array());
    return news;
}

} // namespace

int run_headless(QCoreApplication& app, const HeadlessOptions& options) {
    const std::shared_ptr<const Clock> clock = default_clock();
    ConsoleLog console(clock);
    // From the start: a stop signal during the start-up waits in the pipe and
    // ends the run as soon as the event loop takes it.
    install_stop_handler(&app, [](int signo) {
        out_line(QStringLiteral("Stopping on ") + signal_name(signo));
        QCoreApplication::exit(0);
    });

    // What the last run did at the platform but did not get into the
    // statistics file is merged before anything can trade.
    try {
        const WriteAheadRecovery recovery = recover_write_ahead_record();
        if (recovery.recovered > 0)
            out_line(QStringLiteral("Recovered %1 trade record(s) of the last run into the "
                                    "statistics file")
                         .arg(recovery.recovered));
    } catch (const std::exception& e) {
        klog::exception("Write-ahead record not recovered", e);
        console.line(QString::fromUtf8(e.what()), true);
    }

    // The settings the window would start with; what is missing ends here.
    StartRequest request;
    int mode = 0;
    try {
        const AuthData auth = load_auth_settings();
        request.url = required(auth.url, "platform address (url)");
        request.user_id = required(auth.user_id, "user id (user_id)");
        required(auth.selected_type_account, "account type (selected_type_account)");
        mode = checked_mm_mode(auth.selected_type_account);
        request.token = stored_token(auth);
        request.auth = auth;
        request.auth.token = request.token;
        request.auth.url = request.url;
        request.auth.user_id = request.user_id;
    } catch (const MissingSetting& e) {
        // The one line the operator reads; nothing else is on standard error
        // by then.
        std::fprintf(stderr, "%s\n", e.what());
        std::fflush(stderr);
        return kHeadlessMissingSetting;
    }
    klog::set_secret(request.token);

    // The receiver lives longer than the session that uses it.
    SignalReceiverOptions receiver_options;
    receiver_options.first_port = options.first_port;
    SignalServerThread receiver(receiver_options);
    QObject::connect(
        &receiver, &SignalServerThread::listening, &app, [](const QString& host, int port) {
            out_line(QStringLiteral("Receiving signals on http://%1:%2/").arg(host).arg(port));
        });

    TradingSessionOptions session_options;
    session_options.clock = clock;
    session_options.receiver = &receiver;
    session_options.receiver_options = receiver_options;
    // The news rule's diagnostics go to the log, not between event-log lines.
    session_options.news_console = [](const QString& line) { klog::info(line); };
    auto session = std::make_unique<TradingSession>(std::move(session_options));
    session->set_observer(&console);
    session->set_secret(request.token);
    session->set_account_labels(
        {{QStringLiteral("real_rub"), translate("MainWindow", "Реальный RUB")},
         {QStringLiteral("real_dollar"), translate("MainWindow", "Реальный USD")},
         {QStringLiteral("demo"), translate("MainWindow", "Демо аккаунт")}});

    // Pairs and schedule; settings that cannot be read, were lost or have no
    // schedule hold trading, as in the window (which is where they are
    // released).
    const Json additional = load_start_settings();
    session->set_settings(additional.is_object() ? additional : Json::object({{"theme", "dark"}}));
    session->set_mode(mode);
    const Json news_settings = load_news_settings();
    session->set_news_inputs(read_news_inputs(news_settings));

    // Requests without an answer from the last run, and damaged files: told
    // now and whenever the news files are read again.
    const auto tell_file_notices = [&console, &session] {
        for (const UnansweredOption& u : take_unanswered_options())
            console.line(unanswered_option_line(u), true);
        for (const BrokenFileNotice& n : take_broken_file_notices()) {
            if (n.applies == NowApplies::TradingHeld)
                session->set_settings_held(true);
            console.line(broken_file_notice_text(n), true);
        }
    };
    tell_file_notices();

    // The economic calendar, kept current as the window keeps it.
    FeedSourceOptions feed;
    feed.clock = clock;
    NewsUpdaterOptions updater_options;
    updater_options.clock = clock;
    NewsUpdater updater(std::make_shared<FeedCalendarSource>(feed), updater_options);
    QTimer news_timer;
    news_timer.setInterval(kNewsPeriodMs);
    QObject::connect(&news_timer, &QTimer::timeout, &app, [&] {
        session->set_news_inputs(read_news_inputs(session->news_inputs()->settings));
        tell_file_notices();
    });
    news_timer.start();

    // The end: a stop signal (status 0), a Start that failed (1), or trading
    // stopped by the engine (1).
    int status = 0;
    bool started = false;
    console.on_state = [&app, &status, &started](SessionState state) {
        QMetaObject::invokeMethod(
            &app,
            [state, &status, &started] {
                if (state == SessionState::Connected) {
                    started = true;
                } else if (state == SessionState::Idle) {
                    std::fprintf(stderr, "Could not connect to the platform; stopping.\n");
                    status = 1;
                    QCoreApplication::exit(status);
                } else if (state == SessionState::Stopped && started) {
                    // Only the engine stops a headless session: the platform
                    // connection could not be kept.
                    std::fprintf(stderr,
                                 "Trading stopped: the platform connection could not be kept.\n");
                    status = 1;
                    QCoreApplication::exit(status);
                }
            },
            Qt::QueuedConnection);
    };
    QTimer::singleShot(0, &app, [&] {
        klog::info("Headless start");
        session->start(request);
    });
    app.exec();

    // Everything stops in order: no more signals, the engines closed, the
    // news updates ended, then the trades on their way written and the
    // journal on disk.
    news_timer.stop();
    const bool receiver_stopped = session->close(kReceiverStopWait);
    updater.stop();
    std::shared_ptr<SignalJournal> journal = session->shared_journal();
    if (!receiver_stopped) {
        // The receiver's thread still holds the session: nothing it uses is
        // taken down under it. What is on its way to disk is written, then
        // the process ends at once, as the window does.
        klog::error("The signal receiver did not stop; ending the process");
        close_statistic_writer(std::chrono::seconds(10));
        journal->flush();
        out_line(QStringLiteral("Stopped; the signal receiver did not stop in time"));
        std::fflush(stderr);
        std::_Exit(1);
    }
    session.reset();
    close_statistic_writer(std::chrono::seconds(10));
    journal->flush();
    klog::info("Headless stop");
    out_line(QStringLiteral("Stopped"));
    return status;
}

} // namespace kavro
