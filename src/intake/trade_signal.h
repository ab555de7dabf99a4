#pragma once

#include "storage/json.h"

#include <QMetaType>
#include <QString>
#include <chrono>
#include <optional>

namespace kavro {

// One signal from the terminal: the pair and the direction as received (the
// decoded query values; either may be empty). The window normalises it in
// place before the engine sees it.
struct TradeSignal {
    QString pair;
    QString direct;
    // When the receiver took the request: the zero of the signal journal's
    // timings. Not part of the signal's value (==, to_json).
    std::chrono::steady_clock::time_point received_at{};

    // {"pair": ..., "direct": ...} for log lines and the engine's records.
    Json to_json() const;
    // "pair:direct", the body of the receiver's answer.
    QString text() const { return pair + QLatin1Char(':') + direct; }
};

bool operator==(const TradeSignal& a, const TradeSignal& b);

// The first six ASCII letters (A-Z, a-z) that follow one another in the text,
// in their case: "#EURUSD.pro" -> "EURUSD", "BTCUSDT" -> "BTCUSD". nullopt when
// there are no six such letters in a row ("EUR/USD", "").
std::optional<QString> normalized_pair(const QString& pair);

// The direction with every "/" removed: "up/" -> "up".
QString normalized_direction(const QString& direct);

// Normalises the signal in place. Returns false, leaving the signal
// untouched, when its pair is not supported (no six letters in a row).
bool normalize_signal(TradeSignal& signal);

// Registers TradeSignal for queued signal delivery. Safe to call repeatedly.
void register_trade_signal_type();

} // namespace kavro

Q_DECLARE_METATYPE(kavro::TradeSignal)
