/*
 * Turns stored trades into outcomes and plays them again under another table of rows, giving the
 * figures of that run beside those of the recorded stakes. replay_outcomes filters and sorts the
 * records; replay_table then walks openings and closes in one time order, lets the engine's series
 * functions choose row and stake, and books them in a Ledger. real_figures books the recorded
 * stakes through the same class, so both sets of figures are measured alike. Outcomes must come
 * sorted by opening time, because the walk takes openings in index order.
 */
#include "replay/mm_replay.h"

#include "engine/expiration_rules.h"
#include "engine/mm_types.h"
#include "engine/series_rules.h"
#include "statistics/statistic_view_data.h"
#include "storage/clock.h"
#include "storage/decimal_math.h"
#include "storage/error.h"

#include <QDateTime>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <map>
#include <numeric>
#include <optional>
#include <set>

namespace kavro {

namespace {

// A missing key gives null, which the pointer form of number_of turns into nullopt, so lookups can
// be chained without a test between them.
const Json* member(const Json& record, const char* key) {
    const auto it = record.find(key);
    return it == record.end() ? nullptr : &*it;
}

// A value that is not a string reads as empty text, so the callers' tests for "completed" or for
// an empty pair reject it without a type check.
QString text_of(const TradeValue& value) {
    return value.is_string() ? qtext(value.text()) : QString();
}

// A record time "05-03-2026 14:07:00" (Moscow, UTC+3 all year) as Unix
// milliseconds. Read the way the view reads it, without the system's zone.
std::optional<qint64> record_time_ms(const TradeValue& value) {
    if (!value.is_string())
        return std::nullopt;
    const auto key = trade_time_key(value.text());
    if (!key)
        return std::nullopt;
    // yyyyMMddHHmmsszzz
    qint64 k = *key / 1000;
    // The digits are peeled off from the right, the milliseconds being gone already.
    // 20260305140700 gives second 0, minute 7, hour 14, day 5, month 3 and leaves the year 2026.
    const int second = static_cast<int>(k % 100);
    k /= 100;
    const int minute = static_cast<int>(k % 100);
    k /= 100;
    const int hour = static_cast<int>(k % 100);
    k /= 100;
    const int day = static_cast<int>(k % 100);
    k /= 100;
    const int month = static_cast<int>(k % 100);
    const int year = static_cast<int>(k / 100);
    // Counting calendar days by Julian day keeps the system's zone and daylight saving out of it.
    // The three hours taken off below turn Moscow time into UTC: 14:07 becomes 11:07.
    const qint64 days = QDate(year, month, day).toJulianDay() - QDate(1970, 1, 1).toJulianDay();
    const qint64 seconds = days * 86400 + hour * 3600 + minute * 60 + second - 3 * 3600;
    return seconds * 1000;
}

// Records and tables may hold a figure as a number or as text, and both are accepted; other types
// give nullopt.
std::optional<double> number_of(const TradeValue& value) {
    if (value.is_number())
        return value.number();
    if (value.is_string())
        return parse_decimal(qtext(value.text()));
    return std::nullopt;
}

std::optional<double> number_of(const Json* value) {
    return value == nullptr ? std::nullopt : number_of(TradeValue::of(*value));
}

// "8.1$", "-10₽": the amount and its currency sign.
std::optional<std::pair<double, QString>> result_of(const TradeValue& value) {
    // Characters are taken off the end until a digit is met, and prepended so that a sign of
    // several characters keeps its order: "-10₽" splits into "-10" and "₽". An amount without a
    // currency, such as "12", gives nullopt.
    QString text = text_of(value).trimmed();
    QString currency;
    while (!text.isEmpty() && !text.back().isDigit()) {
        currency.prepend(text.back());
        text.chop(1);
    }
    const auto amount = parse_decimal(text);
    if (!amount || currency.isEmpty())
        return std::nullopt;
    return std::make_pair(*amount, currency);
}

// A refunded loss moves the series on like a full loss, while a draw leaves it where it stands.
SeriesResult series_result_of(OutcomeKind kind) {
    switch (kind) {
    case OutcomeKind::Win:
        return SeriesResult::Win;
    case OutcomeKind::Loss:
    case OutcomeKind::Refund:
        return SeriesResult::Loss;
    case OutcomeKind::Draw:
        break;
    }
    return SeriesResult::Stay;
}

bool is_losing(OutcomeKind kind) {
    return kind == OutcomeKind::Loss || kind == OutcomeKind::Refund;
}

// Amounts in whole cents, so that sums are exact.
qint64 cents(double amount) {
    // Rounding matters here, since truncation would lose a cent: 0.29 * 100.0 is slightly below 29
    // in binary.
    return std::llround(amount * 100.0);
}

double money_of(qint64 cents) {
    return static_cast<double>(cents) / 100.0;
}

// Keeps the figures while a run goes: the platform-side balance (stakes of
// open options held), the closed curve and its peaks.
class Ledger {
public:
    // The peak begins at the starting balance, so a loss on the first option already counts as
    // drawdown. The curve gets its first point here, hence the n + 1 in reserve().
    explicit Ledger(double start, qint64 first_ms) {
        f_.start_balance = start;
        start_ = cents(start);
        balance_ = start_;
        peak_ = start_;
        f_.curve.push_back({first_ms, start});
    }

    double balance() const { return money_of(balance_); }

    void reserve(std::size_t n) { f_.curve.reserve(n + 1); }

    void open(qint64 stake) {
        balance_ -= stake;
        ++f_.opened;
        largest_stake_ = std::max(largest_stake_, stake);
        // The peak moves only on a close, so this measures how far held stakes and losses together
        // pull the balance below it. From 100, a stake of 10 needs 10; once that is lost, a stake
        // of 25 leaves 65 and the need is 35, though the closed drawdown is just 10.
        needed_ = std::max(needed_, peak_ - balance_);
    }

    void close(qint64 time_ms, qint64 stake, qint64 money, OutcomeKind kind, int row) {
        // `money` is the net result, so the held stake comes back with it: 90 with 10 held and a
        // win of 8.1 gives 108.1, and a full loss of -10 leaves 90.
        balance_ += stake + money;
        // Every close has one, so the closed peak is the peak.
        peak_ = std::max(peak_, balance_);
        f_.curve.push_back({time_ms, money_of(balance_)});
        drawdown_ = std::max(drawdown_, peak_ - balance_);
        // A draw falls through both branches and neither ends nor lengthens a losing run.
        if (kind == OutcomeKind::Win) {
            run_ = 0;
            run_row_ = 0;
        } else if (is_losing(kind)) {
            ++run_;
            run_row_ = std::max(run_row_, row);
            // The strict comparison keeps the first of several equally long runs. The row stored
            // with it is the highest one reached within that run.
            if (run_ > f_.longest_losing_run) {
                f_.longest_losing_run = run_;
                f_.losing_run_row = run_row_;
            }
        }
    }

    // The figures are moved out, so this is called once, after the last close.
    ReplayFigures finish() {
        f_.final_balance = money_of(balance_);
        f_.result = money_of(balance_ - start_);
        f_.max_drawdown = money_of(drawdown_);
        f_.needed_balance = money_of(needed_);
        f_.largest_stake = money_of(largest_stake_);
        return std::move(f_);
    }

private:
    ReplayFigures f_;
    qint64 start_ = 0;
    qint64 balance_ = 0;
    qint64 peak_ = 0;
    qint64 drawdown_ = 0;
    qint64 needed_ = 0;
    qint64 largest_stake_ = 0;
    int run_ = 0;
    int run_row_ = 0;
};

// The closes of the outcomes in time order (equal closes in opening order).
std::vector<std::size_t> close_order(const std::vector<ReplayOutcome>& outcomes) {
    std::vector<std::size_t> order(outcomes.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        return outcomes[a].close_ms < outcomes[b].close_ms;
    });
    return order;
}

// Runs `on_open(i)` and `on_close(i)` in time order; a close comes before an
// opening at the same moment, as a finish report comes before the next
// option of the series.
template <typename Open, typename Close>
void in_time_order(const std::vector<ReplayOutcome>& outcomes, Open on_open, Close on_close) {
    // Openings follow the index and closes follow their own sorted list, and the two are merged.
    // Taking an equal close first also returns its stake before the next opening has to be paid
    // for. Closes later than the last opening are run by the final loop.
    const std::vector<std::size_t> closes = close_order(outcomes);
    std::size_t c = 0;
    for (std::size_t i = 0; i < outcomes.size(); ++i) {
        while (c < closes.size() && outcomes[closes[c]].close_ms <= outcomes[i].open_ms)
            on_close(closes[c++]);
        on_open(i);
    }
    while (c < closes.size())
        on_close(closes[c++]);
}

// The planned option times of a new series, as the engine tests them
// against the weekend: mode 2 the whole table, the other modes one option.
class SeriesTimes {
public:
    // The rows are kept by reference and must outlive this object.
    SeriesTimes(const Json& rows, int mode) : rows_(rows), mode_(mode) {
        // Durations are the same at every moment; only candle rows depend on it.
        ManualClock any;
        for (int i = 0; i < static_cast<int>(rows.size()); ++i) {
            std::optional<std::chrono::seconds> fixed;
            // A row that cannot be read is left without a fixed duration, just like a candle row.
            // The error is not lost: delta() reads the row again when its time is needed and
            // throws there.
            try {
                const Expiration e = get_expiration(series_row(rows, i), any);
                if (e.w_type_exp == QLatin1String("2"))
                    fixed = e.time_delta;
            } catch (const std::exception&) {
            }
            fixed_.push_back(fixed);
        }
    }

    // The engine's test of the series' moments. It is asked only when the
    // moments come near a weekend: a series lying, with an hour to spare on
    // each side, inside one run of Monday to Friday at UTC+3 cannot touch
    // Saturday or Sunday.
    bool available(int row, const Clock& clock) const {
        const std::optional<std::chrono::seconds> span = fixed_span(row);
        if (span && inside_weekdays(clock.now_ms(), *span))
            return true;
        return check_availability_time_range(offsets(row, clock), {}, clock).first;
    }

private:
    std::vector<std::chrono::seconds> offsets(int row, const Clock& clock) const {
        // Offsets count from now, which is the first point. In mode 2 they add up along the table:
        // durations of 60, 120 and 180 seconds give 0, 60, 180 and 360.
        std::vector<std::chrono::seconds> points{std::chrono::seconds(0)};
        if (mode_ == 2) {
            std::chrono::seconds sum(0);
            for (int i = 0; i < static_cast<int>(fixed_.size()); ++i) {
                sum += delta(i, clock);
                points.push_back(sum);
            }
        } else if (is_mm_mode(mode_)) {
            points.push_back(delta(row, clock));
        }
        return points;
    }

    // The last planned moment after now, when no candle row is involved.
    std::optional<std::chrono::seconds> fixed_span(int row) const {
        // Mode 2 needs every row to be fixed, because one candle row makes the sum depend on the
        // moment; nullopt then sends available() to the full test.
        std::chrono::seconds sum(0);
        if (mode_ == 2) {
            for (const auto& d : fixed_) {
                if (!d)
                    return std::nullopt;
                sum += *d;
            }
            return sum;
        }
        if (!is_mm_mode(mode_))
            return sum;
        if (row < 0 || row >= static_cast<int>(fixed_.size()))
            return std::nullopt;
        return fixed_[static_cast<std::size_t>(row)];
    }

    // Day numbers are taken in Moscow time, with the spare hour on each side. On Friday at 22:30 a
    // span of one hour reaches 00:30 on Saturday, so the shortcut declines and the engine's own
    // test decides.
    static bool inside_weekdays(qint64 now_ms, std::chrono::seconds span) {
        constexpr qint64 hour = 3600 * 1000;
        constexpr qint64 day = 24 * hour;
        const qint64 first = (now_ms + 3 * hour - hour) / day;
        const qint64 last = (now_ms + 3 * hour + hour + span.count() * 1000) / day;
        // Integer division rounds negative times toward zero, which would give wrong day numbers,
        // so times around or before the epoch are left to the full test.
        if (now_ms < hour || first > last)
            return false;
        // Day 0 of the epoch was a Thursday, hence the 3. Comparing the distance in days with the
        // distance in weekdays rules out a span over a weekend: Monday to Tuesday of the next week
        // is 8 days but only 1 weekday apart.
        const auto weekday = [](qint64 d) { return (d + 3) % 7; }; // 0: Monday
        return weekday(first) <= 4 && weekday(last) <= 4 &&
               last - first == weekday(last) - weekday(first);
    }

    // A candle row's duration is worked out anew from the clock given, which in a replay stands at
    // the opening being tested.
    std::chrono::seconds delta(int i, const Clock& clock) const {
        if (fixed_[static_cast<std::size_t>(i)])
            return *fixed_[static_cast<std::size_t>(i)];
        return get_expiration(series_row(rows_, i), clock).time_delta;
    }

    const Json& rows_;
    int mode_;
    std::vector<std::optional<std::chrono::seconds>> fixed_;
};

} // namespace

ReplayInput replay_outcomes(const std::vector<const StoredTrade*>& records) {
    ReplayInput in;
    in.outcomes.reserve(records.size());
    const auto member = [](const StoredTrade& record, const char* key) { return record.find(key); };
    for (const StoredTrade* record : records) {
        if (record == nullptr || !record->is_object() ||
            text_of(member(*record, "status")) != QLatin1String("completed")) {
            ++in.left_out;
            continue;
        }
        const auto open = record_time_ms(member(*record, "open_time"));
        const auto close = record_time_ms(member(*record, "close_time"));
        const auto stake = number_of(member(*record, "volume"));
        const auto result = result_of(member(*record, "result"));
        const QString pair = text_of(member(*record, "asset"));
        // The stake must be above zero because replay_table divides by it when scaling the result.
        if (!open || !close || !stake || !result || pair.isEmpty() || *stake <= 0) {
            ++in.left_out;
            continue;
        }
        ReplayOutcome o;
        o.pair = pair;
        o.open_ms = *open;
        o.close_ms = std::max(*open, *close);
        o.stake = *stake;
        o.money = result->first;
        o.currency = result->second;
        o.account = text_of(member(*record, "type_account"));
        // The refund flag is tested before the sign of the result, so a refunded loss is not taken
        // for an ordinary loss or a draw.
        if (member(*record, "loss_refund").boolean())
            o.kind = OutcomeKind::Refund;
        else if (o.money > 0)
            o.kind = OutcomeKind::Win;
        else if (o.money < 0)
            o.kind = OutcomeKind::Loss;
        else
            o.kind = OutcomeKind::Draw;
        in.outcomes.push_back(std::move(o));
    }
    // Records opened at the same moment keep their given order, which decides which of them is
    // offered to the series first.
    std::stable_sort(
        in.outcomes.begin(), in.outcomes.end(),
        [](const ReplayOutcome& a, const ReplayOutcome& b) { return a.open_ms < b.open_ms; });
    return in;
}

ReplayInput replay_outcomes(const std::vector<const Json*>& records) {
    const StoredCopies stored(records);
    return replay_outcomes(stored.pointers);
}

// The first row speaks for the whole table. The mode may be a number or text, so "2" gives 2,
// while a fraction such as 2.5 or an unknown mode gives -1.
int table_mode(const Json& rows) {
    if (!rows.is_array() || rows.empty() || !rows.front().is_object())
        return -1;
    const Json* type = member(rows.front(), "mm_type");
    const auto mode = number_of(type);
    if (!mode || *mode != static_cast<int>(*mode) || !is_mm_mode(static_cast<int>(*mode)))
        return -1;
    return static_cast<int>(*mode);
}

Json table_rows(const Json& table) {
    if (!table.is_object())
        throw Error("the table is not an object of rows");
    // The keys are dropped, and a row's index becomes its place in the object's iteration order.
    Json rows = Json::array();
    for (const auto& [key, row] : table.items()) {
        if (!row.is_object())
            throw Error("row \"" + key + "\" of the table is not an object");
        rows.push_back(row);
    }
    if (rows.empty())
        throw Error("the table has no rows");
    return rows;
}

Json read_table_file(const QString& path) {
    return table_rows(parse_json(read_file(path)));
}

ReplayResult replay_table(const std::vector<ReplayOutcome>& outcomes, const Json& rows, int mode,
                          const ReplaySetup& setup) {
    ReplayResult out;
    // A stake of 0 stays in place for an outcome that the replay did not open.
    out.stakes.assign(outcomes.size(), 0.0);
    const qint64 first_ms = outcomes.empty() ? 0 : outcomes.front().open_ms;
    Ledger ledger(setup.start_balance, first_ms);
    ledger.reserve(outcomes.size());
    const int row_count = rows.is_array() ? static_cast<int>(rows.size()) : 0;
    const SeriesTimes times(rows, mode);
    std::vector<std::optional<SeriesRowValues>> values;
    // A failed read is only noted here, so a bad row costs nothing until a signal takes it;
    // open_row then reads it again and the exception is counted as an error.
    for (int i = 0; i < row_count; ++i) {
        try {
            values.push_back(series_row_values(series_row(rows, i), i));
        } catch (const std::exception&) {
            values.push_back(std::nullopt);
        }
    }
    // Both callbacks set this clock to their outcome's time before calling the engine, so
    // expirations are computed for that moment and not for today.
    ManualClock clock(first_ms);

    // The engine's series state.
    Json counters = series_counters();
    // In the series modes a pair stays in here from its opening until its close.
    std::set<QString> blocked;
    // Mode 2: the row the running series of a pair opens next.
    std::map<QString, int> continuing;
    // The row each opened outcome took.
    std::vector<int> row_of(outcomes.size(), -1);

    // Opens row `row` for outcome i, as process_option does: take profit and
    // stop loss, stake, its limits, then the block. False when refused.
    const auto open_row = [&](std::size_t i, int row, bool new_series) {
        const ReplayOutcome& o = outcomes[i];
        const Json& r = series_row(rows, row);
        // Only a new series is tested against the weekend, since in mode 2 that test already
        // covered the planned times of the whole table.
        if (new_series && !times.available(row, clock)) {
            ++out.skipped.weekend;
            return false;
        }
        // The row's values as read once; a row that does not read throws here
        // as it would in the engine.
        const SeriesRowValues v = values[static_cast<std::size_t>(row)]
                                      ? *values[static_cast<std::size_t>(row)]
                                      : series_row_values(r, row);
        switch (series_balance_limit(v, ledger.balance())) {
        case BalanceLimit::TakeProfit:
            ++out.skipped.take_profit;
            return false;
        case BalanceLimit::StopLoss:
            ++out.skipped.stop_loss;
            return false;
        case BalanceLimit::Open:
            break;
        }
        const double stake = series_stake(v, ledger.balance());
        if (!stake_within_limits(setup.account, stake)) {
            ++out.skipped.limits;
            return false;
        }
        // The platform refuses a stake the balance cannot pay.
        if (cents(stake) > cents(ledger.balance())) {
            ++out.skipped.funds;
            return false;
        }
        // Nothing is changed before this point, so a refused opening leaves the balance, the
        // blocked pairs and the counters as they were.
        ledger.open(cents(stake));
        out.stakes[i] = stake;
        row_of[i] = row;
        if (is_series_mode(mode))
            blocked.insert(o.pair);
        series_option_opened(mode, o.pair, counters);
        return true;
    };

    const auto on_open = [&](std::size_t i) {
        const ReplayOutcome& o = outcomes[i];
        clock.set(o.open_ms);
        try {
            // A continuation has no signal of its own in the history, so the pair's next recorded
            // outcome stands in for it, passing by the block test and the choice of a row.
            if (mode == 2) {
                const auto it = continuing.find(o.pair);
                if (it != continuing.end()) {
                    const int row = it->second;
                    // The entry goes before the opening is tried. If that is refused or throws,
                    // the series ends there and the pair's next outcome starts a new one.
                    continuing.erase(it);
                    open_row(i, row, false);
                    return;
                }
            }
            if (series_signal_block(mode, o.pair, blocked) != SeriesBlock::None) {
                ++out.skipped.blocked;
                return;
            }
            open_row(i, series_signal_row(mode, o.pair, counters, row_count), true);
        } catch (const std::exception&) {
            ++out.skipped.error;
        }
    };

    const auto on_close = [&](std::size_t i) {
        // An outcome that was not opened has no stake to return and must not move the series.
        if (row_of[i] < 0)
            return;
        const ReplayOutcome& o = outcomes[i];
        clock.set(o.close_ms);
        // The recorded result grows or shrinks with the stake: 8.1 won on 10 becomes 8.1 * 25 / 10
        // = 20.25 on a stake of 25.
        const double stake = out.stakes[i];
        // The outcome's result scaled to the replay's stake, to the cent.
        const double money = round_half_even(o.money * stake / o.stake, 2);
        ledger.close(o.close_ms, cents(stake), cents(money), o.kind, row_of[i] + 1);
        if (!is_series_mode(mode))
            return;
        // The pair is freed before the series step, so an error in that step cannot leave it
        // blocked for the rest of the run.
        blocked.erase(o.pair);
        try {
            const SeriesStep step =
                series_after_result(mode, o.pair, series_result_of(o.kind), counters, rows);
            // The next row is only noted here; in mode 2, on_open takes it up with the pair's next
            // outcome.
            if (step.open_next)
                continuing[o.pair] = step.next;
        } catch (const std::exception&) {
            ++out.skipped.error;
        }
    };

    in_time_order(outcomes, on_open, on_close);
    // What remains are continuations for which the history held no further outcome of the pair.
    out.unfinished_series = static_cast<int>(continuing.size());
    if (mode == 3 || mode == 4) {
        // A position off the first row is a series the history left running.
        if (mode == 3)
            out.unfinished_series += counters.value("type_3", 0) != 0 ? 1 : 0;
        else if (counters.contains("type_4"))
            for (const auto& [pair, position] : counters["type_4"].items())
                out.unfinished_series += position != 0 ? 1 : 0;
    }
    out.replay = ledger.finish();
    out.real = real_figures(outcomes, setup.start_balance);
    return out;
}

// The recorded options did take place, so no limit or funds test applies and the balance may fall
// below zero when the given start is too small.
ReplayFigures real_figures(const std::vector<ReplayOutcome>& outcomes, double start_balance) {
    Ledger ledger(start_balance, outcomes.empty() ? 0 : outcomes.front().open_ms);
    ledger.reserve(outcomes.size());
    in_time_order(
        outcomes, [&](std::size_t i) { ledger.open(cents(outcomes[i].stake)); },
        [&](std::size_t i) {
            const ReplayOutcome& o = outcomes[i];
            ledger.close(o.close_ms, cents(o.stake), cents(o.money), o.kind, 0);
        });
    ReplayFigures f = ledger.finish();
    f.losing_run_row = 0; // the records do not say which row an option took
    return f;
}

} // namespace kavro
