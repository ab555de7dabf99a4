/*
 * Turns trade records into the figures of the statistics summary. Each record goes through
 * trade_outcome, which sorts it into one kind and reads its result; summarize_trades adds the
 * kinds up in a single pass, keeping counts, money sums and the current runs, so the order of the
 * records matters. summaries_by_currency groups the records by the sign at the end of their result
 * and summarizes each group on its own. The overloads that take Json work on StoredTrade copies,
 * and recalculate_summary puts the outcome back into the statistics object.
 */
#include "statistics/statistic_summary.h"

#include "storage/decimal_math.h"
#include "storage/error.h"
#include "storage/logging.h"
#include "storage/number_text.h"

#include <charconv>
#include <cmath>
#include <optional>
#include <string_view>
#include <vector>

namespace kavro {

namespace {

// A plain decimal number with optional blanks around it and an optional sign:
// "1.62", "-0.4", " 3 ", "1e-05". No "inf" or "nan", nothing else after it.
std::optional<double> plain_number(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t'))
        text.remove_suffix(1);
    bool negative = false;
    // std::from_chars takes no leading "+", so the sign is read here and applied again at the end.
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    // With the sign gone, a digit or point must follow. Without this test from_chars would accept
    // a second minus ("--5") as well as "inf" and "nan".
    if (text.empty() || !(std::isdigit(static_cast<unsigned char>(text.front())) ||
                          text.front() == '.'))
        return std::nullopt;
    double value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value,
                                           std::chars_format::general);
    if (ec != std::errc() || end != text.data() + text.size() || !std::isfinite(value))
        return std::nullopt;
    return negative ? -value : value;
}

// The text without its last character (one UTF-8 sequence: "$" or "₽").
std::string_view without_last_character(std::string_view text) {
    if (text.empty())
        return text;
    // Bytes of the form 10xxxxxx continue a UTF-8 sequence, so the cut moves back to the byte that
    // starts it. In "5₽" (four bytes) it goes from 3 over 2 to 1 and leaves "5"; in "5$" it stays
    // at 1.
    std::size_t cut = text.size() - 1;
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80)
        --cut;
    return text.substr(0, cut);
}

TradeValue member(const StoredTrade& record, const char* name) {
    const TradeValue value = record.find(name);
    if (!value)
        throw Error(std::string("a trade record has no \"") + name + "\": " +
                    dump_json(record.json(), {-1, false}));
    return value;
}

double trade_result(const StoredTrade& record) {
    const TradeValue result = member(record, "result");
    // The currency sign goes first, then the blanks: "1.62 $" becomes "1.62 ", which plain_number
    // reads as 1.62. A result stored as a JSON number carries no sign and ends in the error below.
    if (result.is_string())
        if (const auto v = plain_number(without_last_character(result.text())))
            return *v;
    throw Error("the result " + dump_json(result.json(), {-1, false}) +
                " does not read as a number followed by a currency sign");
}


// A sum that stays the whole number 0 until a trade adds to it.
struct Money {
    // Kept unrounded; only rounded() cuts to two places, so the net and average figures are worked
    // out from the full sums.
    std::optional<double> value;
    void add(double v) { value = value.value_or(0.0) + v; }
    Json rounded() const {
        if (!value)
            return 0;
        return round_half_even(*value, 2);
    }
};

} // namespace

std::string result_currency(const StoredTrade& record) {
    const TradeValue result = record.find("result");
    if (!result.is_string())
        return {};
    const std::string_view text = result.text();
    // The length of the shortened text is the position of the sign: "1.62$" shortens to four bytes
    // and substr(4) gives "$". The string is a copy, which the Json overload needs because its
    // temporary StoredTrade is gone on return.
    return std::string(text.substr(without_last_character(text).size()));
}

std::string result_currency(const Json& record) {
    return result_currency(StoredTrade(record));
}

TradeOutcome trade_outcome(const StoredTrade& record) {
    if (!record.is_object())
        throw Error("a trade record is not an object: " + dump_json(record.json(), {-1, false}));
    // Tested before the other members are demanded, so a pending record may lack a result or
    // prices without an error.
    if (record.find("status") == std::string_view("pending"))
        return {TradeOutcome::Pending, 0.0};

    const double result = trade_result(record);
    const TradeValue open_price = member(record, "open_price");
    const TradeValue close_price = member(record, "close_price");
    const TradeValue volume_value = member(record, "volume");
    // Read with find and not with member, because a record without it is still valid.
    const TradeValue loss_refund = record.find("loss_refund");
    const bool refunded_loss = loss_refund.boolean();

    // Decided before the sign of the result is looked at. With a volume of 100, a result of 100 is
    // a Refund and a result of 0 a RunNeutralLoss. The prices compare as TradeValue does: 1 equals
    // 1.0, but not the text "1".
    if (open_price == close_price || refunded_loss) {
        const double volume = decimal_value(volume_value.json(), "the volume of a trade");
        return {result < volume ? TradeOutcome::RunNeutralLoss : TradeOutcome::Refund, result};
    }
    if (result > 0)
        return {TradeOutcome::Win, result};
    if (result < 0)
        return {TradeOutcome::Loss, result};
    return {TradeOutcome::Nothing, result};
}

Json summarize_trades(std::span<const StoredTrade* const> records) {
    long long total = 0;
    long long wins = 0;
    long long losses = 0;
    long long refunds = 0;
    Money gross_profit;
    Money gross_loss;
    long long run_wins = 0;
    long long run_losses = 0;
    long long longest_wins = 0;
    long long longest_losses = 0;

    for (const StoredTrade* record : records) {
        const TradeOutcome outcome = trade_outcome(*record);
        switch (outcome.kind) {
        case TradeOutcome::Pending:
            // Continues the loop, not just the switch, so a pending record does not reach the
            // total below.
            continue;
        case TradeOutcome::RunNeutralLoss: // neither extends nor ends a run
            ++losses;
            gross_loss.add(outcome.result);
            break;
        case TradeOutcome::Refund:
            ++refunds;
            break;
        case TradeOutcome::Win:
            ++wins;
            gross_profit.add(outcome.result);
            ++run_wins;
            // A win ends a losing run and a loss ends a winning one; the other kinds leave both
            // alone, so Win, Refund, Win is a run of two.
            run_losses = 0;
            break;
        case TradeOutcome::Loss:
            ++losses;
            gross_loss.add(outcome.result);
            ++run_losses;
            run_wins = 0;
            break;
        // Adds to the total, and so lowers the winrate, but to no other figure.
        case TradeOutcome::Nothing:
            break;
        }
        ++total;
        longest_wins = std::max(longest_wins, run_wins);
        longest_losses = std::max(longest_losses, run_losses);
    }

    // The sums keep the signs of their results, so the loss is added and not subtracted: 10 and -4
    // give 6. With neither sum present, net stays the integer 0.
    Money net;
    if (gross_profit.value)
        net.add(*gross_profit.value);
    if (gross_loss.value)
        net.add(*gross_loss.value);
    Money avg_profit;
    // The test keeps the division away from zero; without a win the average stays the integer 0.
    if (wins > 0)
        avg_profit.add(gross_profit.value.value_or(0.0) / static_cast<double>(wins));
    Money avg_loss;
    if (losses > 0)
        avg_loss.add(gross_loss.value.value_or(0.0) / static_cast<double>(losses));

    std::string winrate = "0%";
    if (total > 0) {
        // The share is rounded first, then scaled: 2 wins of 3 give 0.67 and "67". nearbyint is
        // needed since 0.29 * 100.0 lies just below 29 and the cast alone would give 28.
        const double share = round_half_even(static_cast<double>(wins) / static_cast<double>(total), 2);
        winrate = std::to_string(static_cast<long long>(std::nearbyint(share * 100.0)));
    }

    Json summary = Json::object();
    summary["total"] = total;
    summary["profit"] = wins;
    summary["loss"] = losses;
    summary["refund"] = refunds;
    summary["net_profit"] = net.rounded();
    summary["gross_profit"] = gross_profit.rounded();
    summary["gross_loss"] = gross_loss.rounded();
    summary["avg_profit_trade"] = avg_profit.rounded();
    summary["avg_loss_trade"] = avg_loss.rounded();
    summary["max_consecutive_wins"] = longest_wins;
    summary["max_consecutive_losses"] = longest_losses;
    summary["winrate"] = winrate;
    return summary;
}

Json summarize_trades(std::span<const Json* const> records) {
    // Owns the converted records that its pointers name, so it has to live until the summary is
    // done.
    const StoredCopies stored(records);
    return summarize_trades(stored.pointers);
}

std::map<std::string, Json> summaries_by_currency(std::span<const StoredTrade* const> records) {
    std::map<std::string, std::vector<const StoredTrade*>> split;
    // Each group keeps the order of the input, which its runs depend on. A damaged record throws
    // here, even if there turns out to be a single currency.
    for (const StoredTrade* record : records)
        if (trade_outcome(*record).kind != TradeOutcome::Pending)
            split[result_currency(*record)].push_back(record);
    std::map<std::string, Json> summaries;
    // With one currency the overall summary already says everything.
    if (split.size() < 2)
        return summaries;
    for (const auto& [currency, own] : split)
        summaries.emplace(currency, summarize_trades(own));
    return summaries;
}

std::map<std::string, Json> summaries_by_currency(std::span<const Json* const> records) {
    const StoredCopies stored(records);
    return summaries_by_currency(stored.pointers);
}

bool recalculate_summary(Json& data) {
    try {
        if (!data.is_object())
            throw Error("the statistics are not an object");
        const auto trades = data.find("trades");
        if (trades == data.end() || !trades->is_array())
            throw Error("the statistics have no \"trades\" list");
        // These pointers lead into data, which therefore must not change until the summary is
        // computed.
        std::vector<const Json*> records;
        records.reserve(trades->size());
        for (const Json& record : *trades)
            records.push_back(&record);
        // Computed in full before data is written to, so an error leaves the previous summary in
        // place.
        Json summary = summarize_trades(records);
        data["summary"] = std::move(summary);
        return true;
    } catch (const std::exception& e) {
        klog::exception("Exception occurred", e);
        return false;
    }
}

QString summary_value_text(const Json* value) {
    if (value == nullptr)
        return QStringLiteral("N/A");
    if (value->is_string())
        return qstr(value->get<std::string>());
    if (value->is_number_float())
        return number_qtext(value->get<double>());
    // Has to come before the integer test, which is true for unsigned numbers as well.
    if (value->is_number_unsigned())
        return QString::number(value->get<qulonglong>());
    if (value->is_number_integer())
        return QString::number(value->get<qlonglong>());
    return qstr(dump_json(*value, {-1, false}));
}

} // namespace kavro
