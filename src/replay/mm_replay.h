#pragma once

#include "statistics/stored_trade.h"
#include "storage/json.h"

#include <QString>
#include <cstddef>
#include <vector>

namespace kavro {

// What a money-management table would have done with the options really
// traded: their outcomes, in time order, go through the engine's series
// rules (engine/series_rules.h) with a simulated account, and the figures
// of that run stand beside those of what really happened.

enum class OutcomeKind {
    Win,
    Loss,
    Refund, // a loss refund: the series takes it as a loss
    Draw,   // neither: the series stays on its row
};

// One finished option of the history: only its outcome is replayed; the
// stake of the replay scales the amount.
struct ReplayOutcome {
    QString pair;
    qint64 open_ms = 0;  // Moscow wall-clock times as Unix milliseconds
    qint64 close_ms = 0; // at or after open_ms
    OutcomeKind kind = OutcomeKind::Draw;
    double stake = 0; // the stake really paid
    double money = 0; // the net result really booked (+ profit, - loss)
    QString currency; // "$" or "₽", as the result was written
    QString account;  // "demo", "real_dollar", "real_rub"
};

// The outcomes of listed statistics records, oldest opening first (equal
// openings keep the records' order). Only completed records whose times,
// stake and result read are taken; `left_out` counts the others. This is
// the one place that knows the record's members.
struct ReplayInput {
    std::vector<ReplayOutcome> outcomes;
    int left_out = 0;
};
ReplayInput replay_outcomes(const std::vector<const StoredTrade*>& records);
ReplayInput replay_outcomes(const std::vector<const Json*>& records);

// The starting point of a replay.
struct ReplaySetup {
    double start_balance = 1000;
    QString account = QStringLiteral("demo"); // its stake limits apply
};

// Where the balance stood after an option closed.
struct ReplayPoint {
    qint64 time_ms = 0;
    double balance = 0;
};

// The figures of one run, the replay's or the real one.
struct ReplayFigures {
    double start_balance = 0;
    double final_balance = 0;
    double result = 0;          // final minus start
    double max_drawdown = 0;    // the deepest fall of the closed balance below an earlier peak
    double largest_stake = 0;   // the largest stake paid
    int longest_losing_run = 0; // losses (refunds included) with no win between them
    int losing_run_row = 0;     // the deepest row (from 1) that run reached; 0: not known
    // The balance the account must have had at its peak to pay every stake
    // of the worst series: the deepest fall, while stakes are held by open
    // options, below an earlier peak.
    double needed_balance = 0;
    int opened = 0;
    std::vector<ReplayPoint> curve; // the start, then one point per closed option
};

// Why an outcome of the history was not opened in the replay.
struct ReplaySkips {
    int blocked = 0;     // an option of the pair (mode 3: of any pair) was running
    int take_profit = 0; // the balance had reached the row's take profit
    int stop_loss = 0;   // the balance had fallen to the row's stop loss
    int limits = 0;      // the stake was outside the account's limits
    int funds = 0;       // the platform would refuse: the stake is more than the balance
    int weekend = 0;     // the new series would have run into the weekend
    int error = 0;       // the table could not say what to do (the series stopped)
};

struct ReplayResult {
    ReplayFigures replay;
    ReplayFigures real;
    ReplaySkips skipped;
    // The replay's stake per outcome; 0 where it was not opened.
    std::vector<double> stakes;
    int unfinished_series = 0; // series still running when the history ends
};

// The table's mode: the "mm_type" of its first row; -1 when it has none
// that is a mode 0..4.
int table_mode(const Json& rows);

// Replays the outcomes through the table (its rows in order, as the engine
// holds them) in the mode. Each outcome is an option opened at its time: in
// mode 2 it continues the running series of its pair when there is one, else
// it is a new signal. The simulated account takes the stake when an option
// opens and pays the stake plus the scaled result when it closes; the take
// profit and stop loss look at that balance, as they do at the platform's.
ReplayResult replay_table(const std::vector<ReplayOutcome>& outcomes, const Json& rows, int mode,
                          const ReplaySetup& setup);

// The rows of a money-management table ("mm_data.log": an object "0", "1",
// ... of rows) in the file's order, as the engine holds them. Throws
// kavro::Error naming the cause when the text is not such an object.
Json table_rows(const Json& table);
// The same from a file the user chose; the file is only read. Throws
// kavro::Error when it cannot be read or is not such a table.
Json read_table_file(const QString& path);

// The figures of what really happened, from the same start.
ReplayFigures real_figures(const std::vector<ReplayOutcome>& outcomes, double start_balance);

} // namespace kavro
