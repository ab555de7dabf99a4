/*
 * Plays the server side of a trading platform over secure WebSockets on the local machine.
 * Sockets, timers and the server live on a dedicated thread, where a request is recorded, answered
 * from a scripted or built-in reply, and an accepted option gets a timer that settles it. Calls
 * from other threads either change the scripted behaviour under one mutex or are carried over to
 * that thread and waited for. The same mutex and a single condition variable let a caller block
 * until a connection, request or finished option has been counted.
 */
#include "platform_sim.h"

#include "storage/number_text.h"

#include <QFile>
#include <QHostAddress>
#include <QLocale>
#include <QMetaObject>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QThread>
#include <QTimer>
#include <QUrlQuery>
#include <QWebSocket>
#include <QWebSocketServer>
#include <cmath>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <stdexcept>

namespace kavro::sim {

using std::chrono::milliseconds;

namespace {

QString certs_dir() {
    return QStringLiteral(PLATFORM_SIM_CERT_DIR);
}

std::string dump(const Json& j) {
    return j.dump();
}

QString qdump(const Json& j) {
    return QString::fromStdString(dump(j));
}

// Balances are doubles, so they are rounded to cents after each change to keep binary error from
// piling up: 0.1 + 0.2 becomes 0.3 again.
double round2(double v) {
    return std::nearbyint(v * 100.0) / 100.0;
}

// The length is checked first, which refuses "5" and "005": a time field must be written as "05".
bool two_digits(const QString& s, int max) {
    if (s.size() != 2 || !s[0].isDigit() || !s[1].isDigit())
        return false;
    return s.toInt() <= max;
}

} // namespace

// Holds all the state. Members from the mutex down are shared between threads and guarded by it,
// except where noted; the sockets belong to the simulator's thread. The mutex is released before
// anything is sent, since a failed write can run the disconnect handler, which locks it again.
class PlatformSim::Impl {
public:
    // The generator is seeded from opts because o has already been moved from; this relies on opts
    // being declared before rng. Defaults replace only null or empty options, so an empty JSON
    // object passed for the pairs or intervals is kept.
    explicit Impl(SimOptions o) : opts(std::move(o)), rng(opts.seed) {
        if (opts.cert_file.isEmpty())
            opts.cert_file = PlatformSim::cert_file(QStringLiteral("server"));
        if (opts.key_file.isEmpty())
            opts.key_file = PlatformSim::key_file(QStringLiteral("server"));
        if (opts.pair_list.is_null())
            opts.pair_list = PlatformSim::builtin_pair_list();
        // Builds the keys "1" to "20", each with the value 0.
        if (opts.intervals.is_null()) {
            opts.intervals = Json::object();
            for (int i = 1; i <= 20; ++i)
                opts.intervals[std::to_string(i)] = 0;
        }
        if (!opts.clock)
            opts.clock = std::make_shared<SystemClock>();
        // Copied out of the options because set_credentials() and set_balance() change the working
        // values later, while opts keeps the starting ones.
        user_id = opts.user_id;
        token = opts.token;
        balances["demo"] = opts.m_demo;
        balances["real_dollar"] = opts.m_dollar;
        balances["real_rub"] = opts.m_rub;
    }

    // ---- Thread plumbing -------------------------------------------------------
    void start() {
        // The thread must be running before in_thread() is used, since the blocking call waits for
        // that thread's event loop to answer.
        thread.setObjectName(QStringLiteral("platform-sim"));
        thread.start();
        // Work queued to this object runs on the simulator's thread. It also owns the server and
        // sockets and is the context of the finish timers, so deleting it ends them all.
        ctx = new QObject;
        ctx->moveToThread(&thread);
        QString error;
        // Capturing locals by reference works because the call returns only after the lambda has
        // finished; errors come back as text, so that the exception is thrown on the caller's
        // thread.
        in_thread([&] {
            QSslConfiguration cfg = QSslConfiguration::defaultConfiguration();
            cfg.setPeerVerifyMode(QSslSocket::VerifyNone); // no client certificates
            QFile cf(opts.cert_file), kf(opts.key_file);
            if (!cf.open(QIODevice::ReadOnly) || !kf.open(QIODevice::ReadOnly)) {
                error = QStringLiteral("cannot read %1 or %2").arg(opts.cert_file, opts.key_file);
                return;
            }
            const auto chain = QSslCertificate::fromData(cf.readAll(), QSsl::Pem);
            const QSslKey key(kf.readAll(), QSsl::Rsa, QSsl::Pem);
            if (chain.isEmpty() || key.isNull()) {
                error = QStringLiteral("invalid certificate or key");
                return;
            }
            cfg.setLocalCertificateChain(chain);
            cfg.setPrivateKey(key);
            server = new QWebSocketServer(QStringLiteral("kavro-platform-sim"),
                                          QWebSocketServer::SecureMode, ctx);
            server->setSslConfiguration(cfg);
            QObject::connect(server, &QWebSocketServer::newConnection, ctx,
                             [this] { on_new_connection(); });
            // Port 0 lets the system choose a free one, so the real number is read back from the
            // server afterwards.
            if (!server->listen(QHostAddress::LocalHost, opts.port)) {
                error = server->errorString();
                return;
            }
            port = server->serverPort();
        });
        // The destructor doesn't run when a constructor throws, so the thread has to be stopped
        // here: destroying a QThread that still runs ends the program.
        if (!error.isEmpty()) {
            stop();
            throw std::runtime_error("platform-sim: " + error.toStdString());
        }
    }

    void stop() {
        if (ctx) {
            // Sockets and timers must be destroyed on the thread they belong to, hence the detour
            // before the thread is asked to quit.
            in_thread([&] {
                for (QWebSocket* ws : clients) {
                    // Disconnected first because abort() would otherwise run the handler that
                    // erases from the list being walked and schedules a second deletion.
                    QObject::disconnect(ws, nullptr, nullptr, nullptr);
                    ws->abort();
                    delete ws;
                }
                clients.clear();
                count_clients();
                if (server)
                    server->close();
                delete ctx; // the server and pending timers with it
                ctx = nullptr;
                server = nullptr;
            });
        }
        thread.quit();
        thread.wait();
    }

    // Runs the function on the simulator's thread and waits for it. A call already on that thread
    // runs directly, as a blocking queued call to itself would deadlock. Callers must not hold the
    // mutex, since the work may need it.
    void in_thread(const std::function<void()>& f) {
        if (QThread::currentThread() == &thread)
            f();
        else
            QMetaObject::invokeMethod(ctx, f, Qt::BlockingQueuedConnection);
    }

    // ---- Connections (sim thread) ---------------------------------------------
    void on_new_connection() {
        // One signal may stand for several waiting connections, so the queue is emptied each time.
        while (server->hasPendingConnections()) {
            QWebSocket* ws = server->nextPendingConnection();
            ws->setParent(ctx);
            accept(ws);
        }
    }

    void accept(QWebSocket* ws) {
        // Answers go out at once, not held back until the client acknowledges
        // the previous frame (Nagle's algorithm against delayed ACKs). The
        // server keeps the accepted TLS socket among its children.
        for (auto* socket : server->findChildren<QAbstractSocket*>())
            if (socket->peerPort() == ws->peerPort())
                socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
        // Full decoding turns an escape such as %2B back into "+", so the values compare with the
        // plain stored ones.
        const QUrlQuery query(ws->requestUrl());
        const QString user = query.queryItemValue(QStringLiteral("userId"), QUrl::FullyDecoded);
        const QString tok = query.queryItemValue(QStringLiteral("token"), QUrl::FullyDecoded);
        bool drop = false;
        bool authorised = false;
        int greeting = 2;
        {
            std::lock_guard lock(m);
            // Counted before any decision, so connections that are dropped or refused also satisfy
            // wait_for_connections().
            ++accepted;
            if (drop_on_connect > 0) {
                --drop_on_connect;
                drop = true;
            }
            // A connection that is to be dropped isn't counted as an authorisation failure, even
            // if its credentials are wrong.
            authorised = user == user_id && tok == token;
            if (!authorised && !drop)
                ++auth_fail_count;
            greeting = greeting_frames;
        }
        cv.notify_all();
        // Connected before the early returns below, so that a dropped or refused socket is
        // released too. deleteLater() keeps the pointer valid for a loop that is still sending to
        // a copy of the list.
        QObject::connect(ws, &QWebSocket::disconnected, ctx, [this, ws] {
            clients.erase(std::remove(clients.begin(), clients.end(), ws), clients.end());
            ws->deleteLater();
            count_clients();
        });
        if (drop) {
            ws->abort();
            return;
        }
        if (!authorised) {
            ws->sendTextMessage(
                qdump(Json{{"error", "Authorization failed: wrong userId or token"}}));
            // The socket was never added to the clients, so it gets no broadcasts and isn't
            // counted as open.
            ws->close(QWebSocketProtocol::CloseCodePolicyViolated,
                      QStringLiteral("Authorization failed"));
            return;
        }
        QObject::connect(ws, &QWebSocket::textMessageReceived, ctx,
                         [this, ws](const QString& text) { on_request(ws, text); });
        clients.push_back(ws);
        count_clients();
        // The scripted count picks the greeting: 0 sends neither frame, 1 only the message, 2 the
        // message and the current balances.
        if (greeting >= 1)
            ws->sendTextMessage(qdump(
                Json{{"message", "Vovezidion successful"}, {"userId", user_id.toStdString()}}));
        if (greeting >= 2)
            ws->sendTextMessage(balance_frame());
        // Finish reports that found no connection open.
        std::vector<QString> queued;
        {
            // Swapped out under the lock and sent after it, so the queued frames go once, to the
            // first authorised connection that arrives.
            std::lock_guard lock(m);
            queued.swap(undelivered);
        }
        for (const QString& f : queued)
            ws->sendTextMessage(f);
    }

    // Publishes the number of open connections (sim thread).
    void count_clients() {
        {
            std::lock_guard lock(m);
            open_count = static_cast<int>(clients.size());
        }
        cv.notify_all();
    }

    QString balance_frame() {
        std::lock_guard lock(m);
        return balance_frame_locked();
    }
    // For callers that already hold the mutex, such as finish(); it isn't recursive, so calling
    // balance_frame() there would deadlock.
    QString balance_frame_locked() const {
        return qdump(Json{{"i_balance", "ok"},
                          {"m_demo", balances.at("demo")},
                          {"m_dollar", balances.at("real_dollar")},
                          {"m_rub", balances.at("real_rub")}});
    }

    // The text before the first colon selects the behaviour. The order is: observer, recording,
    // silence, scripted reply or built-in answer, drop, delay.
    void on_request(QWebSocket* ws, const QString& text) {
        const QString command = text.section(QLatin1Char(':'), 0, 0);
        QStringList frames;
        milliseconds delay{0};
        std::function<void(const QString&)> observer;
        {
            // The observer is copied so that it runs without the lock and may itself call the
            // simulator's methods. It finishes before the request is recorded, so
            // wait_for_received() can't return ahead of it.
            std::lock_guard lock(m);
            observer = on_received;
        }
        if (observer)
            observer(text);
        {
            std::lock_guard lock(m);
            received_frames.append(text);
            // A silenced request is still recorded but has no other effect: a silenced option_send
            // opens nothing and takes no stake.
            if (silent.count(command)) {
                cv.notify_all();
                return;
            }
            if (auto d = delays.find(command); d != delays.end())
                delay = d->second;
            if (auto r = replies.find(command); r != replies.end())
                frames = r->second;
        }
        cv.notify_all();
        // A scripted reply replaces the built-in handling entirely, so a scripted option_send
        // leaves the balances alone. An empty scripted list counts as no script.
        if (frames.isEmpty()) {
            if (command == QLatin1String("ping_us"))
                frames << qdump(Json{{"ping_us", "pong"}});
            else if (command == QLatin1String("only_pair_list"))
                frames << qdump(opts.pair_list);
            else if (command == QLatin1String("one_percent_time"))
                frames << qdump(opts.intervals);
            else if (command == QLatin1String("option_send"))
                frames << option_send(text);
            // unknown requests get no answer
        }
        // Checked after the answer was built: an option_send dropped here has opened its option
        // and taken the stake, and the client just never hears of it.
        bool drop = false;
        {
            std::lock_guard lock(m);
            drop = drop_before_answer.count(command) > 0;
        }
        if (drop) {
            ws->abort();
            return;
        }
        if (frames.isEmpty())
            return;
        // The socket is the timer's context, so a delayed answer vanishes with its connection.
        // Later requests aren't held up and may be answered first.
        if (delay.count() > 0) {
            QTimer::singleShot(delay, ws, [ws, frames] {
                for (const QString& f : frames)
                    ws->sendTextMessage(f);
            });
        } else {
            for (const QString& f : frames)
                ws->sendTextMessage(f);
        }
    }

    static QString error_answer(const QString& reason) {
        return qdump(Json{{"option_send", "Error"},
                          {"Error", reason.toStdString()},
                          {"option_id", nullptr},
                          {"u_vip", false}});
    }

    // Validates a request, takes the stake and schedules the result. For example,
    // option_send:EURUSD:up:lifetime:demo:10:0:2:00:01:00:0:kavro_bot splits into 13 fields: pair,
    // direction, account and stake are fields 1, 2, 4 and 5, the expiration kind is field 7 and
    // its time fields 8 to 10. Each refusal returns before the balance or the list of options is
    // touched.
    QString option_send(const QString& text) {
        const QStringList f = text.split(QLatin1Char(':'));
        if (f.size() != 13)
            return error_answer(QStringLiteral("expected 13 fields, got %1").arg(f.size()));
        const QString pair = f[1], dir = f[2], account = f[4], sum_text = f[5], kind = f[7];
        if (f[3] != QLatin1String("lifetime") || f[6] != QLatin1String("0") ||
            f[11] != QLatin1String("0") || f[12] != QLatin1String("kavro_bot"))
            return error_answer(QStringLiteral("bad literal field"));
        if (!opts.pair_list.contains("pair_list") ||
            !opts.pair_list["pair_list"].contains(pair.toStdString()))
            return error_answer(QStringLiteral("unknown pair ") + pair);
        // Any lower-case word passes; finish() treats everything except "up" as the opposite
        // direction.
        if (dir.isEmpty() || dir != dir.toLower())
            return error_answer(QStringLiteral("bad direction ") + dir);
        if (!balances.count(account.toStdString()))
            return error_answer(QStringLiteral("unknown account ") + account);
        bool ok = false;
        const double sum = sum_text.toDouble(&ok);
        // Written as !(sum > 0) so that NaN is refused too. The text must also match what
        // number_text() produces for the value, so another spelling of the same number is
        // rejected.
        if (!ok || !(sum > 0) || QString::fromStdString(number_text(sum)) != sum_text)
            return error_answer(QStringLiteral("bad stake ") + sum_text);
        if (kind != QLatin1String("1") && kind != QLatin1String("2"))
            return error_answer(QStringLiteral("bad expiration kind ") + kind);
        // Kind 1 is a clock time, with hours up to 23; kind 2 is a duration, with hours up to 99.
        if (!two_digits(f[8], kind == QLatin1String("1") ? 23 : 99) || !two_digits(f[9], 59) ||
            !two_digits(f[10], 59))
            return error_answer(QStringLiteral("bad expiration time"));
        // For kind 2, 00:01:00 gives 60 seconds, so the option closes 60000 ms from now. For kind
        // 1 the closing time is computed again below.
        const qint64 secs = f[8].toInt() * 3600 + f[9].toInt() * 60 + f[10].toInt();
        if (kind == QLatin1String("2") && secs <= 0)
            return error_answer(QStringLiteral("zero duration"));

        const qint64 now = opts.clock->now_ms();
        qint64 close_ms = now + secs * 1000;
        if (kind == QLatin1String("1")) {
            // A clock time in Moscow time: today, or tomorrow once passed.
            QDateTime t = to_moscow(QDateTime::fromMSecsSinceEpoch(now, Qt::UTC));
            QDateTime target(t.date(), QTime(f[8].toInt(), f[9].toInt(), f[10].toInt()),
                             moscow_zone());
            // An equal time counts as passed: at 12:00:00 a request for 12:00:00 closes tomorrow.
            if (target.toMSecsSinceEpoch() <= now)
                target = target.addDays(1);
            close_ms = target.toMSecsSinceEpoch();
        }

        SimOption o;
        QString answer;
        {
            // The funds check, the debit and the new entry share one lock, so other threads see
            // either none or all of them.
            std::lock_guard lock(m);
            double& balance = balances[account.toStdString()];
            // A stake equal to the whole balance is allowed.
            if (sum > balance)
                return error_answer(QStringLiteral("insufficient funds"));
            balance = round2(balance - sum);
            o.option_id = QString::number(next_id++);
            o.request = text;
            o.pair = pair;
            o.direction = dir;
            o.account = account;
            o.sum = sum;
            o.kind = kind;
            o.time_h = f[8];
            o.time_m = f[9];
            o.time_s = f[10];
            // Fixed at opening and used by finish() to work out a win; a pair without a percent
            // pays 0.
            o.percent = opts.pair_list["pair_list"][pair.toStdString()].value("percent", 0.0);
            o.opened_ms = now;
            options_list.push_back(o);
            Json a{{"option_send", "ok"},
                   {"option_id", o.option_id.toStdString()},
                   {"u_vip", false},
                   {"i_balance", "ok"},
                   {"m_demo", balances["demo"]},
                   {"m_dollar", balances["real_dollar"]},
                   {"m_rub", balances["real_rub"]}};
            answer = qdump(a);
            // Decided at opening: an option opened while reports are off gets no timer and stays
            // unfinished even if they are turned on later.
            if (finish_reports) {
                // A 60-second option with a scale of 0.05 waits 60000 * 0.05 = 3000 ms. Even with
                // a wait of 0 the timer can't fire before this request has been handled, so an
                // undelayed answer precedes its report.
                const double wait = static_cast<double>(close_ms - now) * opts.time_scale;
                const QString id = o.option_id;
                QTimer::singleShot(static_cast<int>(std::max(0.0, std::round(wait))), ctx,
                                   [this, id, close_ms] { finish(id, close_ms); });
            }
        }
        cv.notify_all();
        return answer;
    }

    // Settles one option: picks a result, credits the account, then sends the report followed by
    // the new balances to every open connection, not just the one that opened it.
    void finish(const QString& id, qint64 close_ms) {
        QString report, balance;
        {
            std::lock_guard lock(m);
            auto it = std::find_if(options_list.begin(), options_list.end(),
                                   [&](const SimOption& o) { return o.option_id == id; });
            if (it == options_list.end() || it->finished)
                return;
            static const char* kResults[] = {"win", "loss", "-1pips", "draw"};
            QString result;
            // Scripted results are used up in order; once they run out, the seeded generator picks
            // one of the four.
            if (!script.isEmpty())
                result = script.takeFirst();
            else
                result = QLatin1String(kResults[std::uniform_int_distribution<int>(0, 3)(rng)]);
            const QString lower = result.toLower();
            // The stake left the balance at opening. With 1000 at first, a stake of 10 and 81
            // percent, 990 becomes 1008.1 on a win, 993 on "-1pips", 990 on a loss and 1000 on a
            // draw.
            double& bal = balances[it->account.toStdString()];
            double result_sum = 0;
            int move = 0; // quote movement in the option's favour: +1, -1 or 0
            // Case is ignored for the choice, but the report carries the text as scripted. Any
            // unrecognised text is settled as a draw.
            if (lower == QLatin1String("win")) {
                result_sum = round2(it->sum * it->percent / 100.0);
                bal = round2(bal + it->sum + result_sum);
                move = 1;
            } else if (lower.contains(QLatin1String("-1"))) {
                result_sum = round2(it->sum * 0.3); // part of the stake comes back
                bal = round2(bal + result_sum);
                move = -1;
            } else if (lower == QLatin1String("loss")) {
                result_sum = -it->sum;
                move = -1;
            } else {
                bal = round2(bal + it->sum); // draw: the stake comes back
            }
            it->finished = true;
            it->result = result;
            it->result_sum = result_sum;
            ++finished_count;

            // Gives an opening price from 1.00000 to 1.99999.
            const double open = 1.0 + std::uniform_int_distribution<int>(0, 99999)(rng) / 1e5;
            const double dirsign = it->direction == QLatin1String("up") ? 1.0 : -1.0;
            // Moves the price by 0.0005 to agree with the result: a win opened at 1.23456 closes
            // at 1.23506 for "up" and at 1.23406 otherwise, and a draw closes where it opened.
            const double close = std::round((open + move * dirsign * 0.0005) * 1e5) / 1e5;
            const QDateTime closed = to_moscow(QDateTime::fromMSecsSinceEpoch(close_ms, Qt::UTC));
            // The C locale keeps the month name in English whatever the system language is.
            const QString time_close =
                QLocale::c().toString(closed, QStringLiteral("d MMMM HH:mm:ss"));
            Json info{{"finish_current_result", result.toStdString()},
                      {"option_id", it->option_id.toStdString()},
                      {"finish_current_result_sum", result_sum},
                      {"sum", it->sum},
                      {"time_close", time_close.toStdString()},
                      {"price_open", open},
                      {"close_price", close},
                      {"symbol", it->pair.toStdString()}};
            report =
                qdump(Json{{"finish_option", "ok"}, {"info_finish_option", Json::array({info})}});
            balance = balance_frame_locked();
            // With nobody connected, the frames are kept for accept() to send after the next
            // greeting, so a result isn't lost while the client reconnects.
            if (clients.empty()) {
                undelivered.push_back(report);
                undelivered.push_back(balance);
            }
        }
        // The state is already updated here, so a thread woken by wait_for_finished() may look
        // before the client has received the report.
        cv.notify_all();
        const auto receivers = clients; // a failed write may drop one meanwhile
        for (QWebSocket* ws : receivers) {
            ws->sendTextMessage(report);
            ws->sendTextMessage(balance);
        }
    }

    SimOptions opts;
    QThread thread;
    QObject* ctx = nullptr;
    QWebSocketServer* server = nullptr;
    std::vector<QWebSocket*> clients; // open, authorised; sim thread only
    // Written once during start(), while the caller is blocked, so it can be read without the lock
    // afterwards.
    quint16 port = 0;

    mutable std::mutex m;
    // One condition variable serves waits with different conditions, which is why notify_all() is
    // used throughout.
    mutable std::condition_variable cv;
    QString user_id, token;
    int greeting_frames = 2;
    std::set<QString> silent;
    std::set<QString> drop_before_answer;
    std::map<QString, milliseconds> delays;
    std::map<QString, QStringList> replies;
    int drop_on_connect = 0;
    QStringList script;
    // Draws both results and prices, so a scripted result, which skips one draw, shifts the
    // numbers that follow.
    std::mt19937 rng;
    std::map<std::string, double> balances;
    bool finish_reports = true;
    int accepted = 0;
    // Mirrors the size of the client list so that other threads can read it under the lock without
    // touching the list.
    int open_count = 0;
    int auth_fail_count = 0;
    QStringList received_frames;
    std::function<void(const QString&)> on_received;
    std::vector<SimOption> options_list;
    int finished_count = 0;
    int next_id = 100001;
    std::vector<QString> undelivered;
};

PlatformSim::PlatformSim(SimOptions options) : d_(std::make_unique<Impl>(std::move(options))) {
    d_->start();
}

PlatformSim::~PlatformSim() {
    d_->stop();
}

// The observer is called on the simulator's thread, so a slow one holds up all answers, and
// waiting there for another request would block the thread that has to receive it.
void PlatformSim::set_on_received(std::function<void(const QString&)> observer) {
    std::lock_guard lock(d_->m);
    d_->on_received = std::move(observer);
}

quint16 PlatformSim::port() const {
    return d_->port;
}

QString PlatformSim::url(const QString& host) const {
    return QStringLiteral("wss://%1:%2").arg(host).arg(d_->port);
}

// Returns the options with defaults filled in. Its port is still the requested one, possibly 0;
// port() gives the real one.
const SimOptions& PlatformSim::options() const {
    return d_->opts;
}

QString PlatformSim::ca_file() {
    return certs_dir() + QStringLiteral("/ca.crt");
}
QString PlatformSim::cert_file(const QString& name) {
    return certs_dir() + '/' + name + QStringLiteral(".crt");
}
QString PlatformSim::key_file(const QString& name) {
    return certs_dir() + '/' + name + QStringLiteral(".key");
}

// Builds an entry for each of 28 pairs. EURUSD gets percent 81 and float 5, USDJPY float 3 by its
// ending; GBPUSD and BTCUSDT have values of their own.
Json PlatformSim::builtin_pair_list() {
    static const char* kPairs[] = {"EURUSD", "EURAUD", "EURCAD", "EURCHF", "EURGBP", "EURJPY",
                                   "EURNZD", "GBPUSD", "GBPAUD", "GBPCAD", "GBPCHF", "GBPJPY",
                                   "GBPNZD", "AUDUSD", "AUDCAD", "AUDCHF", "AUDJPY", "USDCAD",
                                   "USDCHF", "USDJPY", "NZDCAD", "NZDCHF", "NZDJPY", "NZDUSD",
                                   "CADCHF", "CADJPY", "CHFJPY", "BTCUSDT"};
    Json pairs = Json::object();
    for (const char* p : kPairs) {
        const std::string name(p);
        int percent = 81;
        int fl = 5;
        if (name == "GBPUSD")
            percent = 50;
        if (name == "BTCUSDT") {
            percent = 82;
            fl = 2;
        } else if (name.size() == 6 && name.substr(3) == "JPY") {
            fl = 3;
        }
        pairs[name] = Json{{"percent", percent}, {"float", fl}};
    }
    return Json{{"only_pair_list", "ok"}, {"pair_list", pairs}};
}

void PlatformSim::set_greeting_frames(int count) {
    std::lock_guard lock(d_->m);
    d_->greeting_frames = count;
}

// Affects later connections only; those already open aren't checked again.
void PlatformSim::set_credentials(const QString& user_id, const QString& token) {
    std::lock_guard lock(d_->m);
    d_->user_id = user_id;
    d_->token = token;
}

void PlatformSim::set_silent(const QString& request, bool silent) {
    std::lock_guard lock(d_->m);
    if (silent)
        d_->silent.insert(request);
    else
        d_->silent.erase(request);
}

void PlatformSim::set_delay(const QString& request, milliseconds delay) {
    std::lock_guard lock(d_->m);
    d_->delays[request] = delay;
}

// The frames are used for each such request until clear_reply(), in the order given.
void PlatformSim::set_reply(const QString& request, const QStringList& frames) {
    std::lock_guard lock(d_->m);
    d_->replies[request] = frames;
}

void PlatformSim::clear_reply(const QString& request) {
    std::lock_guard lock(d_->m);
    d_->replies.erase(request);
}

void PlatformSim::set_drop_before_answer(const QString& request, bool drop) {
    std::lock_guard lock(d_->m);
    if (drop)
        d_->drop_before_answer.insert(request);
    else
        d_->drop_before_answer.erase(request);
}

// The next count connections are aborted without a greeting; each one uses up one of the count.
void PlatformSim::set_drop_on_connect(int count) {
    std::lock_guard lock(d_->m);
    d_->drop_on_connect = count;
}

void PlatformSim::set_results(const QStringList& script) {
    std::lock_guard lock(d_->m);
    d_->script = script;
}

void PlatformSim::set_balance(const QString& account_type, double value) {
    std::lock_guard lock(d_->m);
    d_->balances[account_type.toStdString()] = value;
}

// Options already waiting for their result still finish after this is turned off.
void PlatformSim::set_finish_reports(bool enabled) {
    std::lock_guard lock(d_->m);
    d_->finish_reports = enabled;
}

// Walks a copy on the simulator's thread, because a failed write can remove a socket from the
// original list.
void PlatformSim::send_to_all(const QString& frame) {
    d_->in_thread([&] {
        const auto clients = d_->clients;
        for (QWebSocket* ws : clients)
            ws->sendTextMessage(frame);
    });
}

void PlatformSim::send_binary_to_all(const QByteArray& data) {
    d_->in_thread([&] {
        const auto clients = d_->clients;
        for (QWebSocket* ws : clients)
            ws->sendBinaryMessage(data);
    });
}

// Ends connections with a closing handshake, so the client sees a close code, whereas abort_all()
// cuts them without one.
void PlatformSim::drop_all() {
    d_->in_thread([&] {
        const auto clients = d_->clients;
        for (QWebSocket* ws : clients)
            ws->close(QWebSocketProtocol::CloseCodeGoingAway, QStringLiteral("Server restart"));
    });
}

void PlatformSim::abort_all() {
    d_->in_thread([&] {
        // A copy is needed because abort() can run the disconnect handler at once, which erases
        // from the list.
        const auto clients = d_->clients;
        for (QWebSocket* ws : clients)
            ws->abort();
    });
}

int PlatformSim::connections_accepted() const {
    std::lock_guard lock(d_->m);
    return d_->accepted;
}

int PlatformSim::open_connections() const {
    std::lock_guard lock(d_->m);
    return d_->open_count;
}

int PlatformSim::auth_failures() const {
    std::lock_guard lock(d_->m);
    return d_->auth_fail_count;
}

QStringList PlatformSim::received() const {
    std::lock_guard lock(d_->m);
    return d_->received_frames;
}

// Compares only the part before the first colon, so "option_send" matches whatever fields follow
// it.
int PlatformSim::count_received(const QString& request) const {
    std::lock_guard lock(d_->m);
    int n = 0;
    for (const QString& f : d_->received_frames)
        if (f.section(QLatin1Char(':'), 0, 0) == request)
            ++n;
    return n;
}

// Returns a copy, in opening order, with finished options included; later results don't show in
// it.
std::vector<SimOption> PlatformSim::opened() const {
    std::lock_guard lock(d_->m);
    return d_->options_list;
}

// An unknown account gives 0, the same as an empty one.
double PlatformSim::balance(const QString& account_type) const {
    std::lock_guard lock(d_->m);
    auto it = d_->balances.find(account_type.toStdString());
    return it == d_->balances.end() ? 0.0 : it->second;
}

// Counts from the start of the simulator, not from this call, so earlier connections may satisfy
// it at once. Returns false on timeout.
bool PlatformSim::wait_for_connections(int accepted, milliseconds timeout) const {
    std::unique_lock lock(d_->m);
    return d_->cv.wait_for(lock, timeout, [&] { return d_->accepted >= accepted; });
}

// Waits for the exact number, up or down, so 0 waits until all clients have gone. A number held
// only briefly may be missed.
bool PlatformSim::wait_for_open_connections(int open, milliseconds timeout) const {
    std::unique_lock lock(d_->m);
    return d_->cv.wait_for(lock, timeout, [&] { return d_->open_count == open; });
}

// The total includes requests recorded before the call, so to wait for one more, pass the present
// count plus one.
bool PlatformSim::wait_for_received(const QString& request, int count, milliseconds timeout) const {
    std::unique_lock lock(d_->m);
    return d_->cv.wait_for(lock, timeout, [&] {
        int n = 0;
        for (const QString& f : d_->received_frames)
            if (f.section(QLatin1Char(':'), 0, 0) == request)
                ++n;
        return n >= count;
    });
}

// Counts settled options, whether or not a client was connected to hear of them.
bool PlatformSim::wait_for_finished(int count, milliseconds timeout) const {
    std::unique_lock lock(d_->m);
    return d_->cv.wait_for(lock, timeout, [&] { return d_->finished_count >= count; });
}

} // namespace kavro::sim
