/*
 * Answers the engine's questions from values a test sets, and records what the engine reports
 * back. One mutex guards the settings, the blackout answers, the stop hook and the lines, so the
 * engine's threads and the test may call in at the same time. log_message and stop_client_thread
 * change that state under the lock and then wake the waits, which check their condition again.
 * Functions supplied by a test run with the mutex released.
 */
#include "support/fake_host.h"

namespace kavro::test {

FakeHost::FakeHost() : settings_(std::make_shared<const Json>(default_settings())) {}

// The days are keyed "0" to "6" as strings, since JSON object keys are text.
Json FakeHost::default_settings() {
    Json schedule = Json::object();
    for (int day = 0; day <= 6; ++day)
        schedule[std::to_string(day)] = {
            {"enabled", true},
            {"intervals", Json::array({Json{{"start", "00:00"}, {"end", "23:59"}}})}};
    return Json{{"pairs", Json::object()}, {"schedule", schedule}, {"theme", "light"}};
}

std::shared_ptr<const Json> FakeHost::settings() const {
    std::lock_guard lock(mutex_);
    return settings_;
}

// Swaps in a whole new snapshot and leaves the old one untouched, so a caller still holding the
// pointer from settings() keeps reading consistent values.
void FakeHost::set_settings(Json settings) {
    auto snapshot = std::make_shared<const Json>(std::move(settings));
    std::lock_guard lock(mutex_);
    settings_ = std::move(snapshot);
}

std::pair<bool, std::optional<Json>> FakeHost::isInNewsBlackout(const QString& pair) const {
    std::function<std::pair<bool, std::optional<Json>>(const QString&)> rule;
    {
        // The rule is copied under the lock and called after it is released: the mutex is not
        // recursive, so a rule that calls back into this host would otherwise deadlock.
        std::lock_guard lock(mutex_);
        rule = blackout_;
    }
    if (rule)
        return rule(pair);
    return {false, std::nullopt};
}

void FakeHost::set_blackout(bool active, std::optional<Json> event) {
    set_blackout_rule([active, event](const QString&) { return std::make_pair(active, event); });
}

// Independent of the blackout rule: set_blackout(true) alone leaves this empty.
std::optional<QDateTime> FakeHost::news_blackout_end(const QString&) const {
    std::lock_guard lock(mutex_);
    return blackout_end_;
}

void FakeHost::set_blackout_end(std::optional<QDateTime> end) {
    std::lock_guard lock(mutex_);
    blackout_end_ = std::move(end);
}

void FakeHost::set_blackout_rule(
    std::function<std::pair<bool, std::optional<Json>>(const QString&)> f) {
    std::lock_guard lock(mutex_);
    blackout_ = std::move(f);
}

void FakeHost::log_message(const QString& text) {
    {
        std::lock_guard lock(mutex_);
        lines_.append(text);
    }
    cv_.notify_all();
}

QMap<QString, QString> FakeHost::account_labels() const {
    return {{QStringLiteral("real_rub"), QStringLiteral("Реальный RUB")},
            {QStringLiteral("real_dollar"), QStringLiteral("Реальный USD")},
            {QStringLiteral("demo"), QStringLiteral("Демо аккаунт")}};
}

void FakeHost::stop_client_thread() {
    std::function<void()> hook;
    {
        std::lock_guard lock(mutex_);
        // Counted under the lock although the counter is atomic; otherwise the change could fall
        // between a waiter's check and its sleep, and the wake-up would be missed.
        ++stop_calls_;
        hook = on_stop_;
    }
    cv_.notify_all();
    // The hook runs after the wake-up, so wait_for_stop can return before the hook has finished.
    if (hook)
        hook();
}

void FakeHost::set_on_stop(std::function<void()> f) {
    std::lock_guard lock(mutex_);
    on_stop_ = std::move(f);
}

QStringList FakeHost::lines() const {
    std::lock_guard lock(mutex_);
    return lines_;
}

QStringList FakeHost::lines_containing(const QString& part) const {
    std::lock_guard lock(mutex_);
    QStringList out;
    for (const QString& l : lines_)
        if (l.contains(part))
            out.append(l);
    return out;
}

int FakeHost::count_containing(const QString& part) const {
    return static_cast<int>(lines_containing(part).size());
}

// Drops the lines only; the count of stop requests carries on.
void FakeHost::clear_lines() {
    std::lock_guard lock(mutex_);
    lines_.clear();
}

// Lines already recorded count too, so the wait may return at once. To wait for a new line, call
// clear_lines first or raise `count`.
bool FakeHost::wait_for_line(const QString& part, std::chrono::milliseconds timeout, int count) {
    std::unique_lock lock(mutex_);
    return cv_.wait_for(lock, timeout, [&] {
        int n = 0;
        for (const QString& l : lines_)
            if (l.contains(part))
                ++n;
        return n >= count;
    });
}

bool FakeHost::wait_for_stop(std::chrono::milliseconds timeout, int count) {
    std::unique_lock lock(mutex_);
    return cv_.wait_for(lock, timeout, [&] { return stop_calls_.load() >= count; });
}

} // namespace kavro::test
