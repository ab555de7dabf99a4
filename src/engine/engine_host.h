#pragma once

#include "storage/json.h"

#include <QDateTime>
#include <QMap>
#include <QString>
#include <memory>
#include <optional>
#include <utility>

namespace kavro {

// What the trading engine uses of the main window. MainWindow implements it;
// tests use a small fake. Every member may be called from any engine thread:
// implementations publish their values for reading from other threads
// (atomics for the flags and the mode, immutable snapshots for settings).
class EngineHost {
public:
    virtual ~EngineHost() = default;

    // True while trading is paused: every signal and continuation is refused.
    virtual bool trading_paused() const = 0;
    // The current pairs/schedule/theme settings ("pairs", "schedule", "theme"),
    // one whole immutable snapshot. Never null.
    virtual std::shared_ptr<const Json> settings() const = 0;
    // (true, event) while a news blackout applies to the pair; the event is the
    // news record whose "event" text names the refusal, or nullopt.
    virtual std::pair<bool, std::optional<Json>> isInNewsBlackout(const QString& pair) const = 0;
    // When the news blackout that refuses the pair now lifts, for the
    // refusal's line; nothing when it is not known.
    virtual std::optional<QDateTime> news_blackout_end(const QString& /*pair*/) const {
        return std::nullopt;
    }
    // True while the pairs and schedule (or the news filter settings) the
    // user set could not be read: nothing is traded until the user has
    // looked at the side panel and saved it.
    virtual bool settings_held() const { return false; }
    // The mode digit last applied to the money-management table, 0..9 while
    // editing, 0..4 after a save. Read anew at every use.
    virtual int selected_mm_mode() const = 0;
    // Appends one line (HTML allowed) with a Moscow-time stamp to the event
    // log. Callable from any thread; lines keep the order of the calls.
    virtual void log_message(const QString& text) = 0;
    // Display labels of the account kinds: "demo", "real_dollar", "real_rub".
    virtual QMap<QString, QString> account_labels() const = 0;
    // Stops trading after repeated connection errors. Called from the socket
    // thread; the host carries it over to the GUI thread and does not make
    // the caller wait. The engine is not used afterwards.
    virtual void stop_client_thread() = 0;
};

} // namespace kavro
