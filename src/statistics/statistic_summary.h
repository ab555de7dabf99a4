#pragma once

#include "statistics/stored_trade.h"
#include "storage/json.h"

#include <map>
#include <span>
#include <string>

namespace kavro {

// The twelve figures of the statistics summary, in their order. Counts are
// JSON integers; money values are the integer 0 when no trade contributed to
// them and a double rounded to two places otherwise (so a view can show "0"
// apart from "0.0"); "winrate" is text ("67", or "0%" without trades).
inline constexpr const char* SUMMARY_MEMBERS[] = {
    "total",          "profit",           "loss",
    "refund",         "net_profit",       "gross_profit",
    "gross_loss",     "avg_profit_trade", "avg_loss_trade",
    "max_consecutive_wins", "max_consecutive_losses", "winrate"};

// How the summary counts one record. A loss on a trade whose prices are equal
// or whose loss was refunded neither extends nor ends a run; a refund (such
// a trade whose result reaches its stake) adds nothing to the money figures.
struct TradeOutcome {
    enum Kind { Pending, Win, Loss, RunNeutralLoss, Refund, Nothing };
    Kind kind = Pending;
    double result = 0; // the result read from the record
    // What the trade adds to the net result: wins and losses only.
    bool counts_in_money() const { return kind == Win || kind == Loss || kind == RunNeutralLoss; }
};
// Throws kavro::Error as summarize_trades does for the record.
TradeOutcome trade_outcome(const StoredTrade& record);

// The currency sign of a record's result (its last character, "$" or "₽"),
// or nothing when it has no result text.
std::string result_currency(const StoredTrade& record);
std::string result_currency(const Json& record);

// The summary of the given trade records, taken in the given order (oldest
// first). Pending records ("status" "pending") are left out; a record without
// "status" counts. Throws kavro::Error for a counted record without
// "result", "open_price", "close_price" or "volume", or whose result does not
// read as a number once its last character (the currency sign) is removed.
Json summarize_trades(std::span<const StoredTrade* const> records);
Json summarize_trades(std::span<const Json* const> records);

// The summary of each currency's records (by result_currency) when the
// counted records hold more than one currency; empty otherwise. Throws like
// summarize_trades.
std::map<std::string, Json> summaries_by_currency(std::span<const StoredTrade* const> records);
std::map<std::string, Json> summaries_by_currency(std::span<const Json* const> records);

// Computes the summary of data["trades"] and stores it in data["summary"].
// On failure the error is logged as "Exception occurred" with its trace, the
// previous "summary" stays and the result is false.
bool recalculate_summary(Json& data);

// A summary value as the statistics view shows it: an integer as its digits
// ("0"), a double with at least one decimal ("-3.0", "1.62"), text as it is,
// and "N/A" for a missing value.
QString summary_value_text(const Json* value);

} // namespace kavro
