/*
 * Turns a click on a column title into a sort state, a sort state into a list of positions, and a
 * period preset into a date range. For sorting, each record is first reduced to a key for the
 * chosen column, and a stable sort then compares only those keys, so the records themselves are
 * never moved or changed. A member that does not read as its column's kind yields a key without a
 * value rather than an error. Nothing is kept between calls.
 */
#include "statistics/trade_order.h"

#include "storage/clock.h"
#include "storage/decimal_math.h"
#include "storage/error.h"

#include <algorithm>
#include <numeric>
#include <optional>

namespace kavro {

namespace {

enum class ColumnKind { Text, Time, Duration, Number, Points, Percent, Money };

// A column number not listed here sorts as text, so a new numeric column needs its own case or
// "10" would come before "9".
ColumnKind column_kind(int column) {
    switch (column) {
    case 2:
    case 4:
        return ColumnKind::Time;
    case 3:
        return ColumnKind::Duration;
    case 5:
    case 7:
    case 9:
        return ColumnKind::Number;
    case POINTS_COLUMN:
        return ColumnKind::Points;
    case 10:
        return ColumnKind::Percent;
    case RESULT_COLUMN:
        return ColumnKind::Money;
    default:
        return ColumnKind::Text;
    }
}

// One cell's value for sorting. Cells without a value sort after the rest.
struct SortKey {
    bool has_value = false;
    QString group; // the currency of a result: amounts compare within it
    double number = 0;
    QString text;
};

// The column indexes the table unchecked; trade_sort_order turns away numbers out of range before
// any key is built.
TradeValue member(const StoredTrade& record, int column) {
    return record.find(TRADE_COLUMN_MEMBERS[column]);
}

std::optional<std::string_view> text_of(const TradeValue& value) {
    return value.is_string() ? std::optional<std::string_view>(value.text()) : std::nullopt;
}

// Takes a number stored either as a JSON number or as text; null, true/false, nested and missing
// values give nothing.
std::optional<double> number_of(const TradeValue& value) {
    if (!(value.is_number() || value.is_string()))
        return std::nullopt;
    if (value == std::string_view(PENDING_MARK))
        return std::nullopt;
    // One unreadable value must not stop the whole list from sorting, so the error becomes "no
    // value".
    try {
        return decimal_value(value.json(), "a shown number");
    } catch (const Error&) {
        return std::nullopt;
    }
}

std::optional<double> number_in(const QString& text) {
    bool ok = false;
    const double value = text.trimmed().toDouble(&ok);
    return ok ? std::optional<double>(value) : std::nullopt;
}

// "hh:mm:ss" in seconds.
std::optional<double> duration_of(std::optional<std::string_view> text) {
    if (!text)
        return std::nullopt;
    const QStringList parts = qtext(*text).split(QLatin1Char(':'));
    if (parts.size() != 3)
        return std::nullopt;
    // Each step shifts the sum by 60: "01:02:03" goes 1, 62, 3723. Parts are not capped at 59, so
    // "00:90:00" counts as 5400.
    double seconds = 0;
    for (const QString& part : parts) {
        bool ok = false;
        const int value = part.toInt(&ok);
        if (!ok || value < 0)
            return std::nullopt;
        seconds = seconds * 60 + value;
    }
    return seconds;
}

SortKey sort_key(const StoredTrade& record, int column, const AccountLabels& labels) {
    SortKey key;
    const TradeValue value = member(record, column);
    std::optional<double> number;
    switch (column_kind(column)) {
    case ColumnKind::Time:
        if (const auto text = text_of(value))
            if (const auto time = trade_time_key(*text))
                number = static_cast<double>(*time); // yyyyMMddHHmmsszzz fits a double exactly
        break;
    case ColumnKind::Duration:
        number = duration_of(text_of(value));
        break;
    case ColumnKind::Number:
        number = number_of(value);
        break;
    case ColumnKind::Points:
        // The sign is turned because the column shows closing minus opening: a stored 5 sorts as
        // -5.
        if (const auto stored = number_of(value))
            number = -*stored;
        break;
    case ColumnKind::Percent:
        if (const auto text = text_of(value)) {
            QString shown = qtext(*text);
            if (shown.endsWith(QLatin1Char('%')))
                shown.chop(1);
            number = number_in(shown);
        } else {
            number = number_of(value);
        }
        break;
    case ColumnKind::Money:
        // A last character that is not a digit is taken as the currency: "1.50 $" gives group "$"
        // and 1.5, the blank left over being trimmed by number_in. Without such a character the
        // group stays empty, and those amounts form a block ahead of the named currencies.
        if (const auto text = text_of(value); text && *text != PENDING_MARK) {
            QString shown = qtext(*text).trimmed();
            if (!shown.isEmpty() && !shown.back().isDigit()) {
                key.group = shown.back();
                shown.chop(1);
            }
            number = number_in(shown);
        } else {
            number = number_of(value);
        }
        break;
    case ColumnKind::Text: {
        QString shown;
        try {
            shown = trade_cell_text(record, column, labels);
        } catch (const std::exception&) {
            return key; // shown as "N/A"
        }
        // The cell text alone is not enough: a record lacking the member also counts as having no
        // value, whatever is shown for it.
        if (!value || shown == QLatin1String("N/A") ||
            shown == QString::fromUtf8(PENDING_MARK))
            return key;
        key.has_value = true;
        key.text = std::move(shown);
        return key;
    }
    }
    // All kinds but Text end here; without a number the key keeps has_value false, and any group
    // already set is then ignored.
    if (number) {
        key.has_value = true;
        key.number = *number;
    }
    return key;
}

// Below zero, zero or above: how `a` compares with `b` by value.
int compare_values(const SortKey& a, const SortKey& b) {
    // Keys of one sort come from one column, so numeric keys both have empty texts and fall
    // through to the numbers. Two empty texts do so too and tie at 0.
    if (!a.text.isEmpty() || !b.text.isEmpty())
        return a.text.compare(b.text, Qt::CaseInsensitive);
    return a.number < b.number ? -1 : (b.number < a.number ? 1 : 0);
}

} // namespace

// Clicking column 5 repeatedly gives {5, false}, {5, true}, then the default with column -1. A
// column out of range also resets to the default.
TradeSort next_trade_sort(const TradeSort& current, int column) {
    if (column < 0 || column >= TRADE_COLUMN_COUNT)
        return {};
    if (current.column != column)
        return {column, false};
    if (!current.descending)
        return {column, true};
    return {};
}

// The pointers must not be null, as each is dereferenced once a column is chosen.
std::vector<std::size_t> trade_sort_order(const std::vector<const StoredTrade*>& newest_first,
                                          const TradeSort& sort, const AccountLabels& labels) {
    std::vector<std::size_t> order(newest_first.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    if (sort.column < 0 || sort.column >= TRADE_COLUMN_COUNT)
        return order;
    // Keys are built once per record, not in every comparison, and keys[i] belongs to
    // newest_first[i].
    std::vector<SortKey> keys;
    keys.reserve(newest_first.size());
    for (const StoredTrade* record : newest_first)
        keys.push_back(sort_key(*record, sort.column, labels));
    std::stable_sort(order.begin(), order.end(), [&](std::size_t i, std::size_t j) {
        const SortKey& a = keys[i];
        const SortKey& b = keys[j];
        // Tested before the direction is looked at, which keeps cells without a value last both
        // ways.
        if (a.has_value != b.has_value)
            return a.has_value;
        if (!a.has_value)
            return false;
        // Currencies keep their own blocks, in the same order either way.
        if (const int group = a.group.compare(b.group); group != 0)
            return group < 0;
        const int by_value = compare_values(a, b);
        // Falling order swaps the test instead of reversing the result, so ties give false both
        // ways and the stable sort leaves them newest first.
        return sort.descending ? by_value > 0 : by_value < 0;
    });
    return order;
}

PeriodRange period_preset_range(PeriodPreset preset, const QDate& today) {
    const QTime midnight(0, 0);
    const QDateTime tomorrow(today.addDays(1), midnight);
    switch (preset) {
    case PeriodPreset::Today:
        return {QDateTime(today, midnight), tomorrow};
    case PeriodPreset::ThisWeek: {
        // dayOfWeek runs from 1 for Monday to 7 for Sunday: a Wednesday goes back 2 days, a Sunday
        // 6.
        const QDate monday = today.addDays(1 - today.dayOfWeek());
        return {QDateTime(monday, midnight), QDateTime(monday.addDays(7), midnight)};
    }
    case PeriodPreset::ThisMonth: {
        const QDate first(today.year(), today.month(), 1);
        // Counting from the first of the month avoids any trouble with month lengths, and December
        // runs on into January of the next year.
        return {QDateTime(first, midnight), QDateTime(first.addMonths(1), midnight)};
    }
    case PeriodPreset::AllTime:
        break;
    }
    return {QDateTime(today.addDays(-99999), midnight), tomorrow};
}

PeriodRange period_preset_range(PeriodPreset preset, const Clock& clock) {
    return period_preset_range(preset, clock.now_moscow().date());
}

} // namespace kavro
