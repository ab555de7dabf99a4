#pragma once

#include "storage/json.h"

#include <span>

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

// The summary of the given trade records, taken in the given order (oldest
// first). Pending records ("status" "pending") are left out; a record without
// "status" counts. Throws kavro::Error for a counted record without
// "result", "open_price", "close_price" or "volume", or whose result does not
// read as a number once its last character (the currency sign) is removed.
Json summarize_trades(std::span<const Json* const> records);

// Computes the summary of data["trades"] and stores it in data["summary"].
// On failure the error is logged as "Exception occurred" with its trace, the
// previous "summary" stays and the result is false.
bool recalculate_summary(Json& data);

// A summary value as the statistics view shows it: an integer as its digits
// ("0"), a double with at least one decimal ("-3.0", "1.62"), text as it is,
// and "N/A" for a missing value.
QString summary_value_text(const Json* value);

} // namespace kavro
