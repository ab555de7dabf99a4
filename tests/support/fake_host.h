#pragma once

#include "engine/engine_host.h"

#include <QStringList>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>

namespace kavro::test {

// A stand-in for the main window as the engine sees it. Records every
// event-log line (from any thread, in call order), counts stop requests, and
// answers the reads with values a test sets.
class FakeHost : public EngineHost {
public:
    FakeHost();

    // ---- EngineHost -----------------------------------------------------------
    bool trading_paused() const override { return paused_.load(); }
    std::shared_ptr<const Json> settings() const override;
    std::pair<bool, std::optional<Json>> isInNewsBlackout(const QString& pair) const override;
    std::optional<QDateTime> news_blackout_end(const QString&) const override;
    bool settings_held() const override { return held_.load(); }
    int selected_mm_mode() const override { return mode_.load(); }
    void log_message(const QString& text) override;
    QMap<QString, QString> account_labels() const override;
    void stop_client_thread() override;

    // ---- Set by tests ---------------------------------------------------------
    void set_paused(bool paused) { paused_ = paused; }
    void set_mode(int mode) { mode_ = mode; }
    void set_settings_held(bool held) { held_ = held; }
    void set_settings(Json settings);
    // The blackout answer for every pair; or a function of the pair.
    void set_blackout(bool active, std::optional<Json> event = std::nullopt);
    // When the blackout lifts, as the host reports it; nothing by default.
    void set_blackout_end(std::optional<QDateTime> end);
    void set_blackout_rule(std::function<std::pair<bool, std::optional<Json>>(const QString&)> f);
    // Called (on the caller's thread) at every stop request, after counting it.
    void set_on_stop(std::function<void()> f);

    // ---- Read by tests --------------------------------------------------------
    QStringList lines() const;
    // Lines containing `part`, in order.
    QStringList lines_containing(const QString& part) const;
    int count_containing(const QString& part) const;
    void clear_lines();
    int stop_calls() const { return stop_calls_.load(); }

    // Waits until `count` lines contain `part` (or a stop request was made,
    // for wait_for_stop); false on timeout. No polling: woken by the calls.
    bool wait_for_line(const QString& part, std::chrono::milliseconds timeout, int count = 1);
    bool wait_for_stop(std::chrono::milliseconds timeout, int count = 1);

    // The default settings snapshot: every day enabled 00:00-23:59, no pairs.
    static Json default_settings();

private:
    mutable std::mutex mutex_;
    std::condition_variable cv_;
    QStringList lines_;
    std::atomic<bool> paused_{false};
    std::atomic<bool> held_{false};
    std::atomic<int> mode_{0};
    std::atomic<int> stop_calls_{0};
    std::shared_ptr<const Json> settings_;
    std::function<std::pair<bool, std::optional<Json>>(const QString&)> blackout_;
    std::optional<QDateTime> blackout_end_;
    std::function<void()> on_stop_;
};

} // namespace kavro::test
