#pragma once

// A stand-in for the trading platform's WebSocket service, for tests,
// benchmarks and the demo. It speaks the platform's wire protocol over TLS on
// the loopback interface:
//   - checks "userId" and "token" of the connect address;
//   - greets with two frames: {"message": "Vovezidion successful", ...} and a
//     balance frame;
//   - answers "ping_us", "only_pair_list", "one_percent_time" and
//     "option_send" (13 fields, validated; an answer with "option_id",
//     "u_vip", "i_balance" and the balances, or for a bad request
//     {"option_send": "Error", "Error": reason, "option_id": null, "u_vip": false});
//   - keeps a balance per account kind and sends a finish report (then a
//     balance frame) after each option's expiration, its result taken from a
//     script or from a seeded random choice;
//   - injects faults on demand.
// Requests it does not know get no answer.

#include "storage/clock.h"
#include "storage/json.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <chrono>
#include <functional>
#include <memory>
#include <vector>

namespace kavro::sim {

struct SimOptions {
    QString user_id = QStringLiteral("42");
    QString token = QStringLiteral("sim-token");
    // PEM files of the server certificate and key; empty: the checked-in
    // certificate for localhost and 127.0.0.1 (certs/server.crt, server.key).
    QString cert_file;
    QString key_file;
    quint16 port = 0; // 0: any free port
    // Expirations last this fraction of their nominal time (0.001: a
    // one-minute option ends after 60 ms).
    double time_scale = 1.0;
    // Seed of the random results used once the script is exhausted.
    quint32 seed = 1;
    double m_demo = 10000.0;
    double m_dollar = 1000.0;
    double m_rub = 100000.0;
    // The answer to "only_pair_list"; null: builtin_pair_list().
    Json pair_list;
    // The answer to "one_percent_time"; null: keys "1" to "20", all 0.
    Json intervals;
    // Where opening and close times come from; null: the system clock.
    std::shared_ptr<const Clock> clock;
};

// One option the platform opened.
struct SimOption {
    QString option_id;
    QString request; // the "option_send" frame as received
    QString pair;
    QString direction;
    QString account;
    double sum = 0;
    QString kind; // "1" candle close, "2" duration
    QString time_h, time_m, time_s;
    double percent = 0;
    qint64 opened_ms = 0;
    bool finished = false;
    QString result; // "win", "loss", "-1pips", "draw"
    double result_sum = 0;
};

class PlatformSim {
public:
    explicit PlatformSim(SimOptions options = {});
    ~PlatformSim();

    PlatformSim(const PlatformSim&) = delete;
    PlatformSim& operator=(const PlatformSim&) = delete;

    quint16 port() const;
    // "wss://{host}:{port}", the address to give the client.
    QString url(const QString& host = QStringLiteral("127.0.0.1")) const;
    const SimOptions& options() const;

    // The pair list of the program's built-in panel: 28 pairs, in order.
    static Json builtin_pair_list();
    // The test CA that signed the checked-in server certificates.
    static QString ca_file();
    // Certificate and key files of the checked-in certificates:
    // "server" (localhost, 127.0.0.1), "wrong-host" (other.example, same CA),
    // "untrusted" (self-signed, localhost and 127.0.0.1).
    static QString cert_file(const QString& name);
    static QString key_file(const QString& name);

    // ---- Faults and scripting (any thread) ------------------------------------
    // Number of greeting frames sent after the handshake (default 2).
    void set_greeting_frames(int count);
    void set_credentials(const QString& user_id, const QString& token);
    // The request (its first ':'-separated field) gets no answer.
    void set_silent(const QString& request, bool silent = true);
    // The answer to the request is sent after `delay`.
    void set_delay(const QString& request, std::chrono::milliseconds delay);
    // The request is answered with these frames instead of its usual answer.
    void set_reply(const QString& request, const QStringList& frames);
    void clear_reply(const QString& request);
    // The next `count` connections are aborted right after the handshake.
    void set_drop_on_connect(int count);
    // The request is carried out (an option is opened) but, instead of its
    // answer, the connection is torn down: an answer lost on the way.
    void set_drop_before_answer(const QString& request, bool drop = true);
    // Results of the next finishes, in order: "win", "loss", "-1pips", "draw".
    void set_results(const QStringList& script);
    void set_balance(const QString& account_type, double value);
    // When false, options never finish (benchmarks).
    void set_finish_reports(bool enabled);

    // ---- Actions (any thread; return once done) -------------------------------
    // Sends a text frame to every open authenticated connection.
    void send_to_all(const QString& frame);
    void send_binary_to_all(const QByteArray& data);
    // Closes every connection with a close handshake.
    void drop_all();
    // Tears every connection down without a close handshake.
    void abort_all();

    // ---- Observations ---------------------------------------------------------
    // Called on the stand-in's thread with every text frame a client sends,
    // as it arrives, before it is answered (benchmarks time frames with it).
    void set_on_received(std::function<void(const QString&)> observer);
    // Connections that completed the WebSocket handshake.
    int connections_accepted() const;
    // Authorised connections still open.
    int open_connections() const;
    int auth_failures() const;
    QStringList received() const;
    int count_received(const QString& request) const;
    std::vector<SimOption> opened() const;
    double balance(const QString& account_type) const;

    bool wait_for_connections(int accepted, std::chrono::milliseconds timeout) const;
    bool wait_for_open_connections(int open, std::chrono::milliseconds timeout) const;
    bool wait_for_received(const QString& request, int count,
                           std::chrono::milliseconds timeout) const;
    bool wait_for_finished(int count, std::chrono::milliseconds timeout) const;

private:
    class Impl;
    std::unique_ptr<Impl> d_;
};

} // namespace kavro::sim
