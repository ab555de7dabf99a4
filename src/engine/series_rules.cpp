/*
 * Decides which table row a signal opens, what that row stakes, and where the series goes after a
 * result. The caller owns the counters, a JSON object that the signal, opening and result steps
 * read and change; the table rows are only read. A signal goes through series_signal_row to get
 * its row, and the result later goes through series_after_result, which looks up the stored
 * position and moves it. Positions are kept from 0, while the table's on_win and on_loss texts
 * count from 1 and use 0 for the end.
 */
#include "engine/series_rules.h"

#include "engine/mm_types.h"
#include "storage/decimal_math.h"
#include "storage/error.h"

#include <cmath>
#include <optional>
#include <tuple>
#include <utility>

namespace kavro {

namespace {

// Takes the index from 0 and prints it from 1, so index 0 reads "money-management row 1".
std::string row_name(int index) {
    return "money-management row " + std::to_string(index + 1);
}

std::string json_line(const Json& j) {
    return dump_json(j, {-1, false});
}

const Json& row_member(const Json& row, int index, const char* key) {
    const auto it = row.find(key);
    if (it == row.end())
        throw Error(row_name(index) + " has no \"" + key + "\"");
    return *it;
}

} // namespace

const Json& series_row(const Json& rows, int index) {
    // Rows that are not an array count as an empty table, so every index is then refused. The
    // reference returned below points into rows and must not outlive it.
    const int count = rows.is_array() ? static_cast<int>(rows.size()) : 0;
    if (index < 0 || index >= count)
        throw Error(row_name(index) + " is beyond the table of " + std::to_string(count) + " rows");
    const Json& row = rows[static_cast<std::size_t>(index)];
    if (!row.is_object())
        throw Error(row_name(index) + " is not an object: " + json_line(row));
    return row;
}

QString series_row_text(const Json& row, int index, const char* key) {
    const Json& v = row_member(row, index, key);
    if (v.is_string())
        return qstr(v.get<std::string>());
    if (v.is_number())
        return qstr(json_line(v));
    throw Error(row_name(index) + ": \"" + key + "\" is not a text: " + json_line(v));
}

double series_row_decimal(const Json& row, int index, const char* key) {
    return decimal_value(row_member(row, index, key), row_name(index) + " \"" + key + "\"");
}

int series_row_number(const Json& row, int index, const char* key) {
    const Json& v = row_member(row, index, key);
    std::optional<double> n;
    if (v.is_number())
        n = v.get<double>();
    else if (v.is_string())
        n = parse_decimal(qstr(v.get<std::string>()));
    // The range test comes before the cast because converting a double that does not fit an int is
    // undefined. 0 is accepted as the end of a series; 2.5 and -1 throw.
    if (n && std::isfinite(*n) && *n >= 0 && *n <= 1e6 && *n == std::floor(*n))
        return static_cast<int>(*n);
    throw Error(row_name(index) + ": \"" + key + "\" is not a row number: " + json_line(v));
}

// Modes 1, 2 and 4 keep one position per pair, so they start as empty objects; mode 3 has a single
// position shared by all pairs.
Json series_counters() {
    Json counters = Json::object();
    counters["type_1"] = Json::object();
    counters["type_2"] = Json::object();
    counters["type_3"] = 0;
    counters["type_4"] = Json::object();
    return counters;
}

// The blocking follows how positions are stored: one busy pair stops only itself in modes 2 and 4,
// but stops every pair in mode 3. Modes 0 and 1 are not blocked.
SeriesBlock series_signal_block(int mode, const QString& pair, const std::set<QString>& blocked) {
    if ((mode == 2 || mode == 4) && blocked.count(pair) > 0)
        return SeriesBlock::PairBusy;
    if (mode == 3 && !blocked.empty())
        return SeriesBlock::AnyBusy;
    return SeriesBlock::None;
}

int series_signal_row(int mode, const QString& pair, Json& counters, int rows) {
    const std::string name = sstr(pair);
    switch (mode) {
    case 1: {
        Json& positions = counters["type_1"];
        const int current = positions.value(name, 0);
        // In a table of three rows the counter gives rows 0, 1, 2, and at 3 it wraps to 0. It is
        // advanced by series_option_opened, so a signal that opens nothing gets the same row
        // again.
        if (current == 0 || current >= rows || current < 0) {
            positions[name] = 0;
            return 0;
        }
        return current;
    }
    case 2:
        // A signal starts the series afresh; later rows are reached through open_next in
        // series_move, not through further signals.
        counters["type_2"][name] = 0;
        return 0;
    case 3:
        return counters.value("type_3", 0);
    case 4: {
        Json& positions = counters["type_4"];
        const int index = positions.value(name, 0);
        // Stores the starting position, because series_position throws for a pair that has no
        // entry.
        if (index == 0)
            positions[name] = 0;
        return index;
    }
    default: // mode 0, or a digit the window shows before the table is saved
        return 0;
    }
}

void series_option_opened(int mode, const QString& pair, Json& counters) {
    if (mode != 1)
        return;
    Json& positions = counters["type_1"];
    positions[sstr(pair)] = positions.value(sstr(pair), 0) + 1;
}

namespace {

// Reaching a limit exactly counts. Take profit is tested first and wins if both conditions hold.
BalanceLimit balance_limit(double take_profit, double stop_loss, double balance) {
    if (balance >= take_profit)
        return BalanceLimit::TakeProfit;
    if (balance <= stop_loss)
        return BalanceLimit::StopLoss;
    return BalanceLimit::Open;
}

// The investment as written: an amount, or a share of the balance with "%".
std::pair<double, bool> investment_of(const Json& row, int index) {
    const QString investment_text = series_row_text(row, index, "investment");
    if (investment_text.contains(QLatin1Char('%'))) {
        const auto percent = parse_decimal(QString(investment_text).remove(QLatin1Char('%')));
        if (!percent)
            throw Error(row_name(index) +
                        " \"investment\" is not a decimal number: " + sstr(investment_text));
        // The flag tells stake_of how to read the number: "2%" gives {2, true}, which is 5 at a
        // balance of 250, while "100" gives {100, false}.
        return {*percent, true};
    }
    return {series_row_decimal(row, index, "investment"), false};
}

double stake_of(double investment, bool share, double balance) {
    return round_half_even(share ? balance * investment / 100.0 : investment, 2);
}

} // namespace

BalanceLimit series_balance_limit(const Json& row, int index, double balance) {
    const double take_profit = series_row_decimal(row, index, "take_profit");
    const double stop_loss = series_row_decimal(row, index, "stop_loss");
    return balance_limit(take_profit, stop_loss, balance);
}

double series_stake(const Json& row, int index, double balance) {
    const auto [investment, share] = investment_of(row, index);
    return stake_of(investment, share, balance);
}

// Parses the row once so that it can be tested against changing balances. All three fields are
// read here, so a bad investment throws even if only the limits are wanted.
SeriesRowValues series_row_values(const Json& row, int index) {
    SeriesRowValues v;
    v.take_profit = series_row_decimal(row, index, "take_profit");
    v.stop_loss = series_row_decimal(row, index, "stop_loss");
    std::tie(v.investment, v.share) = investment_of(row, index);
    return v;
}

BalanceLimit series_balance_limit(const SeriesRowValues& row, double balance) {
    return balance_limit(row.take_profit, row.stop_loss, balance);
}

double series_stake(const SeriesRowValues& row, double balance) {
    return stake_of(row.investment, row.share, balance);
}

bool stake_within_limits(const QString& account_type, double stake) {
    const bool rub = account_type == QLatin1String("real_rub");
    const double min_limit = rub ? 20.0 : 0.1;
    const double max_limit = rub ? 200000.0 : 2000.0;
    return stake >= min_limit && stake <= max_limit;
}

SeriesResult series_result_kind(const QString& result_word) {
    if (result_word == QLatin1String("loss") || result_word == QLatin1String("-1") ||
        result_word == QLatin1String("-1pips"))
        return SeriesResult::Loss;
    if (result_word == QLatin1String("win"))
        return SeriesResult::Win;
    // Matching is exact, and any other word lands here, which makes series_move keep the same row.
    return SeriesResult::Stay;
}

int series_position(int mode, const QString& pair, Json& counters, const Json& rows) {
    const std::string key = mm_mode_key(mode);
    const std::string name = sstr(pair);
    const Json* counter_value = nullptr;
    if (mode == 3) {
        counter_value = &counters[key];
    } else {
        const auto it = counters[key].find(name);
        if (it != counters[key].end())
            counter_value = &*it;
    }
    if (!counter_value || !counter_value->is_number_integer())
        throw Error("no series position of " + name + " in mode " + std::to_string(mode));
    const int position = counter_value->get<int>();
    const int count = rows.is_array() ? static_cast<int>(rows.size()) : 0;
    if (position < 0 || position >= count)
        throw Error("the series of " + name + " stands at " + row_name(position) +
                    ", which the table of " + std::to_string(count) +
                    " rows lacks; the result moves nothing");
    return position;
}

SeriesStep series_after_result(int mode, const QString& pair, SeriesResult result, Json& counters,
                               const Json& rows) {
    return series_move(mode, pair, series_position(mode, pair, counters, rows), result, counters,
                       rows);
}

// Starts from the position passed in, not from the stored counter. The row and its target are read
// before any counter is written, so a bad row throws with the counters unchanged.
SeriesStep series_move(int mode, const QString& pair, int position, SeriesResult result,
                       Json& counters, const Json& rows) {
    const std::string key = mm_mode_key(mode);
    const std::string name = sstr(pair);
    const int count = rows.is_array() ? static_cast<int>(rows.size()) : 0;
    SeriesStep step;
    step.row = position;
    const Json& row = series_row(rows, step.row);

    step.next = step.row;
    if (result == SeriesResult::Loss)
        step.next = series_row_number(row, step.row, "on_loss") - 1;
    else if (result == SeriesResult::Win)
        step.next = series_row_number(row, step.row, "on_win") - 1;

    if (mode == 2)
        counters[key][name] = step.next;

    // In a table of three rows, on_loss "2" gives next 1 and the series goes on, "0" gives -1 and
    // "4" gives 3. The last two both end it, but only "4" sets table_end.
    step.table_end = step.next >= count;
    step.ended = step.table_end || step.next == -1;
    if (step.ended) {
        // Modes 3 and 4 go back to the first row. Mode 2 keeps the ending value written above
        // until series_signal_row resets it at the pair's next signal.
        if (mode == 3)
            counters[key] = 0;
        else if (mode == 4)
            counters[key][name] = 0;
        return step;
    }
    // Mode 2 asks for the next option at once, even after a Stay, which repeats the row. Modes 3
    // and 4 store the row for a later signal to pick up.
    if (mode == 2)
        step.open_next = true;
    else if (mode == 3)
        counters[key] = step.next;
    else
        counters[key][name] = step.next;
    return step;
}

} // namespace kavro
