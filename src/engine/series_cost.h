#pragma once

#include "engine/mm_table_rules.h"

#include <QString>
#include <optional>
#include <vector>

namespace kavro {

// What a money-management table can cost before a series ends by losses, for
// the editor's line beside the table. No widget, no engine: the saved mode,
// the saved rows and, when connected, the current balance go in.

// One row of the chain.
struct SeriesCostStep {
    int row = 0;        // counted from 1
    QString investment; // the row's text, "100" or "2%"
    // The stake as the engine would compute it, rounded to the cent; absent
    // for a percentage while no balance is known.
    std::optional<double> stake;
    bool operator==(const SeriesCostStep&) const = default;
};

struct SeriesCost {
    // Modes 0 and 1 open one row per signal: the chain is that one row (row 1
    // in mode 0, the row with the largest stake in mode 1). Modes 2 to 4: row
    // 1, then each row's LOSS row, up to a row whose LOSS is 0 or names no
    // row of the table, or up to a row already walked.
    bool single_row = false;
    std::vector<SeriesCostStep> chain;
    // The chain's LOSS rows lead back into it: the series never ends by
    // losses. cycle_to is the row it returns to (counted from 1).
    bool cycle = false;
    int cycle_to = 0;
    // The sum of the chain's fixed stakes (and, with a balance, of all of
    // them), and the sum of the percentages that still wait for a balance.
    double total = 0;
    double unpriced_percent = 0;
    // total as a share of the balance (1.0 = all of it); absent without a
    // balance or while a percentage is unpriced.
    std::optional<double> share;
    // The total is known and larger than the balance.
    bool exceeds_balance = false;
    bool operator==(const SeriesCost&) const = default;
};

// The cost of a table in a mode. balance: the current balance of the account
// kind, absent when not connected. Percentage stakes are taken of the
// current balance. An empty table or a mode outside 0 to 4 gives an empty
// chain. Throws kavro::Error for an investment or LOSS text that is not a
// number (a table edited by hand).
SeriesCost series_cost(int mode, const std::vector<MmRowTexts>& rows,
                       std::optional<double> balance);

// The line the editor shows (translated); empty for an empty chain.
// currency: the account kind's sign ("$" or "₽").
QString series_cost_text(const SeriesCost& cost, const QString& currency);

} // namespace kavro
