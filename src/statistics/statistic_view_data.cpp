/*
 * Filters trade records for the statistics view, turns their members into cell texts and colours,
 * and removes the records a filter lists. Times become packed integers that compare directly, and
 * the one predicate, selected, decides for listing, counting and deleting alike, so the three
 * agree on the same records. build_statistic_rows selects, checks the cells, summarizes in file
 * order and then reverses the list for display. The rows hold plain pointers into a snapshot and
 * keep that snapshot alive with them.
 */
#include "statistics/statistic_view_data.h"

#include "statistics/statistic_store.h"
#include "statistics/statistic_summary.h"
#include "storage/decimal_math.h"
#include "storage/error.h"
#include "storage/logging.h"
#include "storage/number_text.h"

#include <charconv>
#include <cmath>

namespace kavro {

namespace {

// Each field gets its own decimal digits, the year in front, so comparing two keys compares year,
// then month, and so on. 5 March 2026, 14:07:00.000 becomes 20260305140700000. A field outside its
// width would spill into the one before it.
WallTimeKey pack(qint64 year, qint64 month, qint64 day, qint64 hour, qint64 minute, qint64 second,
                 qint64 ms) {
    return ((((((year * 100 + month) * 100 + day) * 100 + hour) * 100 + minute) * 100 + second) *
            1000) +
           ms;
}

// Reads 1 to `max_digits` digits at `pos`.
bool read_number(std::string_view text, std::size_t& pos, int min_digits, int max_digits,
                 int& out) {
    int digits = 0;
    int value = 0;
    // Stops after max_digits and leaves further digits unread; the separator expected next then
    // rejects them. In "123-01-2026" the day reads as 12 and the "3" is not a "-".
    while (pos < text.size() && digits < max_digits && text[pos] >= '0' && text[pos] <= '9') {
        value = value * 10 + (text[pos] - '0');
        ++pos;
        ++digits;
    }
    out = value;
    return digits >= min_digits;
}

bool read_char(std::string_view text, std::size_t& pos, char c) {
    // The position moves only on a match.
    if (pos < text.size() && text[pos] == c) {
        ++pos;
        return true;
    }
    return false;
}

int days_in_month(int year, int month) {
    static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // Leap years by the Gregorian rule: 2024 and 2000 have 29 days in February, 1900 has 28. The
    // month must already be known to be 1 to 12, as it indexes the table.
    if (month == 2 && ((year % 4 == 0 && year % 100 != 0) || year % 400 == 0))
        return 29;
    return days[month - 1];
}

TradeValue find_member(const StoredTrade& record, const char* name) {
    return record.find(name);
}

// The time a record holds in `name`, or nothing when it lacks one that reads
// as "%d-%m-%Y %H:%M:%S".
std::optional<WallTimeKey> record_time(const StoredTrade& record, const char* name) {
    const TradeValue value = find_member(record, name);
    if (!value.is_string())
        return std::nullopt;
    return trade_time_key(value.text());
}

bool is_pending_mark(const TradeValue& value) {
    return value == std::string_view(PENDING_MARK);
}

// A damaged record (not an object, a member missing or of the wrong kind)
// stays visible: it belongs to no account kind but to "any", and a time it
// does not hold in a readable form keeps it inside every period, so the user
// sees it, and a deletion of what is listed takes it too.
bool selected(const StoredTrade& record, const StatisticFilter& filter, const std::string& account) {
    // A record whose "type_account" is missing or not text equals no account name, so a filter for
    // one kind leaves it out.
    if (filter.account != QLatin1String("any")) {
        if (!(find_member(record, "type_account") == std::string_view(account)))
            return false;
    }
    if (!filter.pair.isEmpty()) {
        const TradeValue asset = find_member(record, "asset");
        // A record without a text asset cannot match a pair and drops out as soon as one is given.
        if (!asset.is_string() || !qtext(asset.text()).contains(filter.pair, Qt::CaseInsensitive))
            return false;
    }
    if (!record.is_object())
        return true;
    // Both ends of the period are inclusive: opening exactly at `from` or closing exactly at `to`
    // keeps the record. Record times have no milliseconds, so a `from` of 14:07:00.500 already
    // excludes one opened at 14:07:00.
    if (const auto opened = record_time(record, "open_time"); opened && filter.from > *opened)
        return false;
    // A trade still open has no closing time to hold against `to`, so only its opening time limits
    // it.
    if (is_pending_mark(find_member(record, "close_time")))
        return true;
    const auto closed = record_time(record, "close_time");
    return !closed || *closed <= filter.to;
}

} // namespace

// Takes the date and time as the QDateTime shows them, without converting its zone.
WallTimeKey wall_time_key(const QDateTime& t) {
    const QDate d = t.date();
    const QTime c = t.time();
    return pack(d.year(), d.month(), d.day(), c.hour(), c.minute(), c.second(), c.msec());
}

std::optional<WallTimeKey> trade_time_key(std::string_view text) {
    std::size_t pos = 0;
    int day = 0, month = 0, year = 0, hour = 0, minute = 0, second = 0;
    // The chain stops at the first part that fails. The year needs exactly four digits, while
    // "5-3-2026" is as good as "05-03-2026".
    if (!read_number(text, pos, 1, 2, day) || !read_char(text, pos, '-') ||
        !read_number(text, pos, 1, 2, month) || !read_char(text, pos, '-') ||
        !read_number(text, pos, 4, 4, year) || !read_char(text, pos, ' '))
        return std::nullopt;
    // More than one blank between date and time is allowed.
    while (pos < text.size() && text[pos] == ' ')
        ++pos;
    // The position must end up at the end of the text, so anything after the seconds, even a
    // blank, makes it unreadable.
    if (!read_number(text, pos, 1, 2, hour) || !read_char(text, pos, ':') ||
        !read_number(text, pos, 1, 2, minute) || !read_char(text, pos, ':') ||
        !read_number(text, pos, 1, 2, second) || pos != text.size())
        return std::nullopt;
    // The month is tested before days_in_month uses it as an index. "29-02-2026" fails here, as
    // that February has 28 days.
    if (year < 1 || month < 1 || month > 12 || day < 1 || day > days_in_month(year, month) ||
        hour > 23 || minute > 59 || second > 59)
        return std::nullopt;
    return pack(year, month, day, hour, minute, second, 0);
}

std::vector<std::size_t> select_statistic_records(const Json& trades,
                                                  const StatisticFilter& filter) {
    if (!trades.is_array())
        throw Error("the trades are not a list");
    const std::string account = sstr(filter.account);
    std::vector<std::size_t> kept;
    kept.reserve(trades.size());
    // Positions come out in ascending order, which remove_selected_records relies on.
    for (std::size_t i = 0; i < trades.size(); ++i)
        if (selected(StoredTrade(trades[i]), filter, account))
            kept.push_back(i);
    return kept;
}

QString stored_value_text(const TradeValue& value) {
    // A missing member shows "N/A", whereas one stored as null shows "None" further down.
    if (!value)
        return QStringLiteral("N/A");
    if (value.is_string())
        return qtext(value.text());
    if (value.is_number_float())
        return number_qtext(value.number());
    if (value.is_number_unsigned())
        return QString::number(static_cast<qulonglong>(value.unsigned_integer()));
    if (value.is_number_integer())
        return QString::number(static_cast<qlonglong>(value.integer()));
    if (value.is_boolean())
        return value.boolean() ? QStringLiteral("True") : QStringLiteral("False");
    if (value.is_null())
        return QStringLiteral("None");
    return qstr(dump_json(value.json(), {-1, false}));
}

QString stored_value_text(const Json* value) {
    return value == nullptr ? stored_value_text(TradeValue()) : stored_value_text(TradeValue::of(*value));
}

QString points_text(const TradeValue& value) {
    // Handled before the number is read, so the pending mark and "N/A" appear unchanged.
    if (!value || is_pending_mark(value))
        return stored_value_text(value);
    double stored = 0;
    try {
        stored = decimal_value(value.json(), "the points of a trade");
    } catch (const Error&) {
        // One unreadable value costs only its own cell; the rest of the list can still be shown.
        return QStringLiteral("N/A"); // not a number: kept in the file as it is
    }
    const double negated = -stored;
    // The longest finite double has 309 digits before the point; with sign, point and ten decimals
    // that makes 321 characters, so it fits.
    char buf[400];
    const auto res = std::to_chars(buf, buf + sizeof buf, negated, std::chars_format::fixed, 10);
    if (res.ec != std::errc())
        throw Error("the points " + dump_json(value.json(), {-1, false}) + " are too large to show");
    std::string text(buf, res.ptr);
    // The point stops the trimming, so zeros of the whole part survive: 100 goes from
    // "-100.0000000000" over "-100." to "-100".
    text.erase(text.find_last_not_of('0') + 1);
    if (!text.empty() && text.back() == '.')
        text.pop_back();
    // A stored 0 is negated to minus zero and written "-0.0000000000", which trims to "-0".
    if (text == "-0")
        text = "0"; // points that round to nothing show without a sign
    return qstr(text);
}

QString points_text(const Json* value) {
    return value == nullptr ? points_text(TradeValue()) : points_text(TradeValue::of(*value));
}

QString trade_cell_text(const StoredTrade& record, int column, const AccountLabels& labels) {
    // A column outside the list gives an empty text and no error.
    if (column < 0 || column >= TRADE_COLUMN_COUNT)
        return {};
    const TradeValue value = find_member(record, TRADE_COLUMN_MEMBERS[column]);
    if (column == 0) {
        if (!value.is_string())
            return QStringLiteral("N/A");
        const auto it = labels.constFind(qtext(value.text()));
        // An account kind without a label is an error, while a missing or non-text kind above is
        // shown as "N/A".
        if (it == labels.constEnd())
            throw Error("no label for the account kind " + dump_json(value.json(), {-1, false}));
        return it.value();
    }
    if (column == POINTS_COLUMN)
        return points_text(value);
    return stored_value_text(value);
}

QString trade_cell_text(const Json& record, int column, const AccountLabels& labels) {
    return trade_cell_text(StoredTrade(record), column, labels);
}

void check_trade_cells(const StoredTrade& record, const AccountLabels& labels) {
    const TradeValue kind = find_member(record, "type_account");
    // Only the account label is checked ahead. trade_cell_text is called for its exception alone,
    // so the message is the same as for the cell itself.
    if (kind.is_string() && !labels.contains(qtext(kind.text())))
        trade_cell_text(record, 0, labels); // throws with the reason
}

ResultTone result_tone(const StoredTrade& record) {
    const TradeValue open = find_member(record, "open_price");
    const TradeValue close = find_member(record, "close_price");
    if (is_pending_mark(open))
        return ResultTone::Grey;
    if (open && close) {
        // Two numbers compare as doubles, so 1 and 1.0 count as equal prices; other values need
        // the same kind and content.
        if (open.is_number() && close.is_number() ? open.number() == close.number() : open == close)
            return ResultTone::Grey;
    }
    const TradeValue result = find_member(record, "result");
    // Judged by the shown text, so "-3.5$" and the number -3 ("-3.0") both turn red. A missing
    // result reads "N/A" and is green.
    return stored_value_text(result).startsWith(QLatin1Char('-')) ? ResultTone::Red
                                                                  : ResultTone::Green;
}

void check_trade_cells(const Json& record, const AccountLabels& labels) {
    check_trade_cells(StoredTrade(record), labels);
}

ResultTone result_tone(const Json& record) {
    return result_tone(StoredTrade(record));
}

std::shared_ptr<const StatisticRows>
build_statistic_rows(std::shared_ptr<const StatisticSnapshot> snapshot,
                     const StatisticFilter& filter, const AccountLabels& labels) {
    // No snapshot is treated as an empty one, so the caller still gets rows.
    if (!snapshot)
        snapshot = std::make_shared<const StatisticSnapshot>();
    const std::string account = sstr(filter.account);
    std::vector<const StoredTrade*> oldest_first;
    oldest_first.reserve(snapshot->trades.size());
    for (const std::shared_ptr<const StoredTrade>& record : snapshot->trades) {
        if (!selected(*record, filter, account))
            continue;
        // Throws before the rows exist, so the caller never receives a list with a cell that has
        // no label.
        check_trade_cells(*record, labels);
        oldest_first.push_back(record.get());
    }
    auto rows = std::make_shared<StatisticRows>();
    try {
        // A damaged record can pass the filter and then fail here. The list is still shown, only
        // with the summary left empty.
        rows->summary = summarize_trades(oldest_first);
        rows->currency_summaries = summaries_by_currency(oldest_first);
    } catch (const std::exception& e) {
        klog::exception("Exception occurred", e);
    }
    // Reversed only now, because the summaries above need the oldest record first to count runs.
    rows->newest_first.assign(oldest_first.rbegin(), oldest_first.rend());
    // Keeps the records alive that newest_first points to. Moving the shared pointer does not move
    // the records.
    rows->snapshot = std::move(snapshot);
    return rows;
}

std::shared_ptr<const StatisticRows> build_statistic_rows(Json data, const StatisticFilter& filter,
                                                          const AccountLabels& labels) {
    auto snapshot = std::make_shared<StatisticSnapshot>();
    // Data that is not an object, or has no "trades", gives an empty list; "trades" of another
    // kind is an error.
    if (data.is_object()) {
        const auto trades = data.find("trades");
        if (trades != data.end()) {
            if (!trades->is_array())
                throw Error("the trades are not a list");
            snapshot->trades.reserve(trades->size());
            // Each record is copied into storage of its own, so the snapshot does not depend on
            // data after the return.
            for (const Json& record : *trades)
                snapshot->trades.push_back(StoredTrade::make(record));
        }
    }
    return build_statistic_rows(std::shared_ptr<const StatisticSnapshot>(std::move(snapshot)),
                                filter, labels);
}

std::size_t count_selected_records(const StatisticSnapshot& snapshot,
                                   const StatisticFilter& filter) {
    const std::string account = sstr(filter.account);
    std::size_t count = 0;
    for (const std::shared_ptr<const StoredTrade>& record : snapshot.trades)
        count += selected(*record, filter, account) ? 1 : 0;
    return count;
}

std::size_t remove_selected_records(Json& data, const StatisticFilter& filter) {
    // Checked first, as data["trades"] would otherwise add an empty member.
    if (!data.is_object() || !data.contains("trades"))
        throw Error("the statistics have no \"trades\" list");
    Json& trades = data["trades"];
    // The selection is finished before a record is moved, so an error up to here leaves the trades
    // whole.
    const std::vector<std::size_t> gone = select_statistic_records(trades, filter);
    if (gone.empty())
        return 0;
    // Records equal in every member are selected alike, so dropping the
    // selected positions removes every record equal to a selected one.
    Json kept = Json::array();
    std::size_t next = 0;
    for (std::size_t i = 0; i < trades.size(); ++i) {
        // Both sequences ascend, so one pass is enough: with four records and gone holding 1 and
        // 3, records 0 and 2 are kept.
        if (next < gone.size() && gone[next] == i) {
            ++next;
            continue;
        }
        kept.push_back(std::move(trades[i]));
    }
    trades = std::move(kept);
    return gone.size();
}

std::size_t delete_statistic_records(const StatisticFilter& filter) {
    const std::string account = sstr(filter.account);
    // The callback refers to the local account text and the caller's filter, so it may be used
    // only during this call.
    return remove_statistic_records(
        [&](const StoredTrade& record) { return selected(record, filter, account); });
}

} // namespace kavro
