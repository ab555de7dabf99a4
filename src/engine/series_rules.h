#pragma once

#include "storage/json.h"

#include <QString>
#include <set>

namespace kavro {

// The money-management series rules as plain functions of the series state:
// which row a signal opens, whether a running option blocks it, what a
// row's stake and take-profit/stop-loss say, and where a result moves the
// series. OptionSeries trades by them; the history replay drives the same
// functions with a balance of its own, so both follow one set of rules.

// ---- The table's rows ----------------------------------------------------------------
// Each throws kavro::Error naming the row (counted from 1) when the row or
// member is missing or unusable.
const Json& series_row(const Json& rows, int index);
// A member as written in the table ("2%", "00:01:00").
QString series_row_text(const Json& row, int index, const char* key);
double series_row_decimal(const Json& row, int index, const char* key);
// "on_win" / "on_loss": a row number counted from 1, 0 marking the end.
int series_row_number(const Json& row, int index, const char* key);

// The positions before any signal: {"type_1": {}, "type_2": {}, "type_3": 0,
// "type_4": {}}.
Json series_counters();

// ---- A signal ------------------------------------------------------------------------
enum class SeriesBlock {
    None,     // the signal may open
    PairBusy, // modes 2 and 4: an option of this pair runs
    AnyBusy,  // mode 3: an option of any pair runs
};
SeriesBlock series_signal_block(int mode, const QString& pair, const std::set<QString>& blocked);

// The row (from 0) a new signal of the pair opens in the mode, with the
// position it sets in `counters` ({"type_1": {pair: index}, "type_2": ...,
// "type_3": index, "type_4": {...}}). `rows`: the table's row count.
int series_signal_row(int mode, const QString& pair, Json& counters, int rows);

// After an option was opened: mode 1 moves the pair on to its next row.
void series_option_opened(int mode, const QString& pair, Json& counters);

// ---- An opening ----------------------------------------------------------------------
enum class BalanceLimit { Open, TakeProfit, StopLoss };
// Take profit when the balance reached the row's "take_profit", stop loss
// when it fell to its "stop_loss" (both bounds inclusive).
BalanceLimit series_balance_limit(const Json& row, int index, double balance);
// The row's stake on the balance: its "investment", or that share of the
// balance when written with "%", rounded to the cent (half to even).
double series_stake(const Json& row, int index, double balance);
// True when the stake lies within the limits of the account kind (both
// bounds inclusive): 20..200000 for "real_rub", 0.1..2000 otherwise.
bool stake_within_limits(const QString& account_type, double stake);

// The same rules on a row's values read once, for callers that apply one
// table many times. series_row_values throws kavro::Error like the above
// when the row's "investment", "take_profit" or "stop_loss" does not read.
struct SeriesRowValues {
    double investment = 0; // the amount, or the share of the balance in %
    bool share = false;    // "investment" was written with "%"
    double take_profit = 0;
    double stop_loss = 0;
};
SeriesRowValues series_row_values(const Json& row, int index);
BalanceLimit series_balance_limit(const SeriesRowValues& row, double balance);
double series_stake(const SeriesRowValues& row, double balance);

// ---- A result ------------------------------------------------------------------------
// What a result word ("win", "loss", "-1", "-1pips", anything else) does to
// a series: a win follows "on_win", a loss or a loss refund "on_loss", any
// other result stays on its row.
enum class SeriesResult { Win, Loss, Stay };
SeriesResult series_result_kind(const QString& result_word);

struct SeriesStep {
    int row = 0;            // the row (from 0) whose option finished
    int next = 0;           // the row the result points to (from 0; -1: the user's end)
    bool ended = false;     // the series is over
    bool table_end = false; // ... because it ran past the last row
    bool open_next = false; // mode 2: the next row opens at once, on the same signal
};
// Moves the series of the pair in a series mode (2, 3, 4) by the result of
// its option and updates `counters`: mode 2 takes the next row, mode 3 the
// shared and mode 4 the pair's position; the modes 3 and 4 start over at an
// end. Throws kavro::Error when the pair has no position, or the position
// lies beyond the table (nothing changes then).
SeriesStep series_after_result(int mode, const QString& pair, SeriesResult result, Json& counters,
                               const Json& rows);
// The two halves of series_after_result: the position of the pair's series
// (throws as above), then the move from that position (throws kavro::Error
// when the row's "on_win"/"on_loss" is not a row number).
int series_position(int mode, const QString& pair, Json& counters, const Json& rows);
SeriesStep series_move(int mode, const QString& pair, int position, SeriesResult result,
                       Json& counters, const Json& rows);

} // namespace kavro
