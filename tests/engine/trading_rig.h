#pragma once

// A trading engine connected over TLS to the platform stand-in, with a fake
// window, a clock set by hand, its own unblock timers and a temporary data
// directory. Shared by the trading tests.

#include "engine/option_series.h"
#include "platform_sim.h"
#include "statistics/statistic_store.h"
#include "storage/json.h"
#include "storage/logging.h"
#include "storage/settings_files.h"
#include "support/engine_test_options.h"
#include "support/fake_host.h"
#include "support/test_env.h"

#include <QFile>
#include <QTemporaryDir>
#include <QtTest>
#include <chrono>
#include <memory>

namespace kavro::test {

inline const QString kRigUser = QStringLiteral("4711");
inline const QString kRigToken = QStringLiteral("rig-token-5f1e");

// Wednesday 4 March 2026 in Moscow time.
inline QDateTime wednesday(int h = 12, int mi = 0, int s = 0) {
    return moscow_datetime(2026, 3, 4, h, mi, s);
}

// One money-management row as the table editor stores it.
struct RigRow {
    QString investment = QStringLiteral("10");
    QString expiration = QStringLiteral("00:01:00");
    int on_win = 0;
    int on_loss = 0;
    QString take_profit = QStringLiteral("100000");
    QString stop_loss = QStringLiteral("0");
};

// Rows written compactly: "investment/expiration/on_win/on_loss" joined by
// ";" (take-profit 100000, stop-loss 0).
inline std::vector<RigRow> rig_rows(const QString& row_text) {
    std::vector<RigRow> rows;
    for (const QString& part : row_text.split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
        const QStringList f = part.trimmed().split(QLatin1Char('/'));
        RigRow r;
        r.investment = f.value(0);
        r.expiration = f.value(1);
        r.on_win = f.value(2).toInt();
        r.on_loss = f.value(3).toInt();
        rows.push_back(r);
    }
    return rows;
}

inline void write_rows(const std::vector<RigRow>& rows, const QString& mm_type = "2") {
    Json table = Json::object();
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const RigRow& r = rows[i];
        table[std::to_string(i)] = Json{{"investment", sstr(r.investment)},
                                        {"expiration", sstr(r.expiration)},
                                        {"mm_type", sstr(mm_type)},
                                        {"on_win", r.on_win},
                                        {"on_loss", r.on_loss},
                                        {"take_profit", sstr(r.take_profit)},
                                        {"stop_loss", sstr(r.stop_loss)}};
    }
    save_money_management_data(table);
}

// A finish report as the platform sends it.
inline Json finish_report(const QString& option_id, const QString& symbol, const QString& result,
                          double result_sum, double sum,
                          const QString& time_close = QStringLiteral("4 March 12:01:00"),
                          double price_open = 1.1, double close_price = 1.10025) {
    Json info{{"finish_current_result", sstr(result)},
              {"option_id", sstr(option_id)},
              {"finish_current_result_sum", result_sum},
              {"sum", sum},
              {"time_close", sstr(time_close)},
              {"price_open", price_open},
              {"close_price", close_price},
              {"symbol", sstr(symbol)}};
    return Json{{"finish_option", "ok"}, {"info_finish_option", Json::array({info})}};
}

// What the platform would pay for a result on a stake.
inline double result_sum_for(const QString& result, double stake) {
    const QString r = result.toLower();
    if (r == QLatin1String("win"))
        return stake * 0.81;
    if (r.contains(QLatin1String("-1")))
        return 3.0;
    if (r == QLatin1String("loss"))
        return -stake;
    return 0.0;
}

struct RigOptions {
    QDateTime now = wednesday();
    QString account = QStringLiteral("demo");
    int mode = 0;
    bool sim_finishes = false; // the stand-in sends finish reports by itself
    double time_scale = 0.0005;
    sim::SimOptions sim;
    std::chrono::milliseconds request_timeout{3000};
    // The first pause before a lost connection is reconnected in the background.
    std::chrono::milliseconds error_pause{10};
};

class TradingRig {
public:
    explicit TradingRig(RigOptions o = {}) : opts_(std::move(o)) {
        clock = std::make_shared<ManualClock>(opts_.now);
        timers = std::make_shared<UnblockTimers>(clock);
        host.set_mode(opts_.mode);
        log_path = logs_.filePath(QStringLiteral("log.txt"));
        klog::setup_file(log_path, klog::kMaxLogBytes, 1, false);

        sim::SimOptions so = opts_.sim;
        so.user_id = kRigUser;
        so.token = kRigToken;
        so.clock = clock;
        so.time_scale = opts_.time_scale;
        sim = std::make_unique<sim::PlatformSim>(so);
        sim->set_finish_reports(opts_.sim_finishes);
    }

    ~TradingRig() {
        if (engine)
            engine->close_connection();
        engine.reset();
        timers->shutdown();
    }

    // Connects; the pair list is fetched at once so openings need not wait
    // for the worker.
    void connect() {
        AuthData auth;
        auth.selected_type_account = opts_.account;
        EngineOptions o = test::fast_engine_options(clock);
        o.unblock_timers = timers;
        o.request_timeout = opts_.request_timeout;
        o.error_pause = opts_.error_pause;
        o.ping_period = std::chrono::milliseconds(500);
        o.pair_list_period = std::chrono::milliseconds(500);
        o.finished_period = std::chrono::milliseconds(1);
        engine = OptionSeries::create(auth, host, sim->url(), kRigUser, kRigToken, o);
        engine->get_only_pair_list();
    }

    void signal(const QString& pair, const QString& direct) {
        engine->mt4_signal(TradeSignal{pair, direct});
    }

    // The newest option the stand-in opened for the pair.
    std::optional<sim::SimOption> newest(const QString& pair) const {
        const auto all = sim->opened();
        for (auto it = all.rbegin(); it != all.rend(); ++it)
            if (it->pair == pair)
                return *it;
        return std::nullopt;
    }

    // Finishes the newest option of the pair with the result, as the worker
    // would hand it over.
    void finish(const QString& pair, const QString& result) {
        const auto o = newest(pair);
        QVERIFY2(o.has_value(), qPrintable("no option of " + pair));
        engine->option_finished(
            finish_report(o->option_id, pair, result, result_sum_for(result, o->sum), o->sum));
    }

    // "EURUSD:10" for each option the stand-in opened, in order.
    QStringList opened() const {
        QStringList out;
        for (const auto& o : sim->opened())
            out << o.pair + QLatin1Char(':') + QString::number(o.sum);
        return out;
    }

    QString blocked() const {
        std::lock_guard lock(engine->series_lock);
        QStringList names(engine->block_mt_pairs.begin(), engine->block_mt_pairs.end());
        return names.join(QLatin1Char(','));
    }

    QString counters() const {
        std::lock_guard lock(engine->series_lock);
        return qstr(engine->COUNTERS.dump());
    }

    QString log_text() const {
        QFile f(log_path);
        if (!f.open(QIODevice::ReadOnly))
            return {};
        return QString::fromUtf8(f.readAll());
    }

    // Records of the statistics file by status: "completed" and "pending",
    // once the statistics writer has written what it was given.
    std::pair<int, int> record_counts() const {
        int completed = 0, pending = 0;
        flush_statistic_changes(std::chrono::seconds(30));
        const Json data = load_statistic_data();
        for (const Json& r : data["trades"])
            (r["status"] == "completed" ? completed : pending) += 1;
        return {completed, pending};
    }

    Json record(const QString& option_id) const {
        flush_statistic_changes(std::chrono::seconds(30));
        const Json data = load_statistic_data();
        for (const Json& r : data["trades"])
            if (r["option_id"] == sstr(option_id))
                return r;
        return nullptr;
    }

    TempDataDir data;
    QTemporaryDir logs_;
    QString log_path;
    std::shared_ptr<ManualClock> clock;
    std::shared_ptr<UnblockTimers> timers;
    FakeHost host;
    std::unique_ptr<sim::PlatformSim> sim;
    std::shared_ptr<OptionSeries> engine;

private:
    RigOptions opts_;
};

} // namespace kavro::test
