/*
 * Converts the money-management table between its stored JSON form and the texts of its cells, and
 * vets those texts before they are stored again. mm_rows_from_table reads the JSON into rows,
 * small helpers grow, shrink and lock them, and check_mm_table takes the rows back to JSON. On
 * that way each row passes a fixed chain of checkers, which return a ready message or nothing, and
 * the first message ends the save. Nothing is remembered between calls. The checkers expect
 * trimmed text and row numbers counted from 1, while JSON keys and loop indexes count from 0.
 */
#include "engine/mm_table_rules.h"

#include "storage/error.h"
#include "storage/logging.h"
#include "storage/number_text.h"
#include "storage/texts.h"

#include <QStringList>
#include <QTime>
#include <cmath>

namespace kavro {

// The patterns also accept half-typed text, so that a cell can be edited character by character:
// an empty cell, "::" or a lone "%" all match. A match therefore does not mean the value can be
// saved; check_mm_table applies the stricter rules.
QString mm_cell_pattern(int column) {
    switch (column) {
    case kMmTypeColumn:
        return QStringLiteral("^\\d{0,1}$");
    case kMmInvestmentColumn:
        return QStringLiteral("^\\d*([\\.,]\\d*)?%?$");
    case kMmExpirationColumn:
        return QStringLiteral("^(\\d{0,2}:\\d{0,2}:\\d{0,2}|\\d*)$");
    case kMmWinColumn:
    case kMmLossColumn:
    case kMmTakeProfitColumn:
    case kMmStopLossColumn:
        return QStringLiteral("^\\d*$");
    default:
        throw Error("No money-management cell in column " + std::to_string(column));
    }
}

QString& MmRowTexts::cell(int column) {
    switch (column) {
    case kMmTypeColumn:
        return mm_type;
    case kMmInvestmentColumn:
        return investment;
    case kMmExpirationColumn:
        return expiration;
    case kMmWinColumn:
        return on_win;
    case kMmLossColumn:
        return on_loss;
    case kMmTakeProfitColumn:
        return take_profit;
    case kMmStopLossColumn:
        return stop_loss;
    default:
        throw Error("No money-management cell in column " + std::to_string(column));
    }
}

const QString& MmRowTexts::cell(int column) const {
    // The cast lets both overloads share one switch. The non-const version only picks a member and
    // writes nothing, and the reference leaves here const again.
    return const_cast<MmRowTexts*>(this)->cell(column);
}

namespace {

// A stored value as a cell shows it.
QString cell_text(const Json& v) {
    if (v.is_string())
        return qstr(v.get<std::string>());
    if (v.is_number_integer())
        return QString::number(v.get<long long>());
    if (v.is_number_float())
        return number_qtext(v.get<double>());
    // Null becomes an empty cell, which none of the save checks accepts, so the user has to fill
    // it in before saving.
    if (v.is_null())
        return QString();
    // Booleans, arrays and objects appear as their JSON text, so a stored true reads "true" and is
    // refused at the next save.
    return qstr(v.dump());
}

// Accepts ASCII digits only, and at least one of them. A sign, a space or a digit of another
// script fails, so a number parsed after this test cannot be negative.
bool all_digits(const QString& s) {
    if (s.isEmpty())
        return false;
    for (QChar c : s)
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return false;
    return true;
}

std::optional<double> decimal_number(const QString& s) {
    bool ok = false;
    // QString reads the C locale's way and, unlike QLocale::c(), takes no
    // group separators: "1,000" is not a number here.
    const double v = s.toDouble(&ok);
    if (!ok || !std::isfinite(v))
        return std::nullopt;
    return v;
}

// "<fixed part> <row>", the form of most of the editor's messages.
QString row_message(const QString& fixed, int row) {
    return fixed + QLatin1Char(' ') + QString::number(row);
}

// Records a failure in the log file with its trace, the way an error that
// reached a handler is recorded.
void log_failure(const std::string& what) {
    try {
        // The exception is caught right here and never reaches the caller, which goes on to return
        // its own MmProblem.
        throw Error(what);
    } catch (const Error& e) {
        klog::exception("Exception occurred", e);
    }
}

// Both bounds are themselves allowed. The message tail repeats them in words, so a changed limit
// needs a changed text and new translations.
struct StakeLimits {
    double min;
    double max;
    const char* sign;
    const char* conditions; // the translated tail of the message
};

// An empty result means no limits. It covers an absent account kind and every name other than the
// two compared here.
std::optional<StakeLimits> stake_limits(const std::optional<QString>& account_type) {
    if (!account_type)
        return std::nullopt;
    if (*account_type == QLatin1String("real_dollar"))
        return StakeLimits{
            // QT_TRANSLATE_NOOP only marks the text for the translation tools and yields it
            // unchanged; check_investment translates it when it builds the message.
            0.1, 2000.0, "$",
            QT_TRANSLATE_NOOP("MainWindow", "не удовлетворяет условиям (мин $0.1, макс $2,000)")};
    if (*account_type == QLatin1String("real_rub"))
        return StakeLimits{
            20.0, 200000.0, "₽",
            QT_TRANSLATE_NOOP("MainWindow",
                              "не удовлетворяет условиям (мин ₽20, "
                              "макс ₽200,000)")};
    return std::nullopt;
}

// Needs a decimal point in the text, since decimal_number refuses a comma; check_mm_table has
// replaced commas by then.
std::optional<MmProblem> check_investment(const QString& text, int n,
                                          const std::optional<QString>& account_type) {
    const bool percent = text.contains(QLatin1Char('%'));
    QString number = text;
    // Only one trailing sign is removed. "5%" leaves "5" and passes, while "5%%" leaves "5%" and a
    // lone "%" leaves nothing, so both fail as numbers.
    if (percent && number.endsWith(QLatin1Char('%')))
        number.chop(1);
    const auto value = decimal_number(number);
    if (!value) {
        log_failure("Investment in row " + std::to_string(n) + " is not a number: '" + sstr(text) +
                    "'");
        return MmProblem{
            MmProblem::Kind::Invalid, n,
            row_message(
                translate("MainWindow", "Инвестиция должна быть числом или процентом в строке"),
                n)};
    }
    // A percentage is not an amount of money, so the stake limits cannot be compared with it.
    if (percent)
        return std::nullopt;
    const auto limits = stake_limits(account_type);
    if (!limits || (*value >= limits->min && *value <= limits->max))
        return std::nullopt;
    return MmProblem{MmProblem::Kind::EventLog, n,
                     translate("MainWindow", "Баланс сделки в строке") + QLatin1Char(' ') +
                         QString::number(n) + QStringLiteral(" (") +
                         QString::fromUtf8(limits->sign) + number_qtext(*value) +
                         QStringLiteral(") ") + translated(limits->conditions)};
}

// A colon decides which form is meant: with one the text must be a full time, without one a whole
// number of minutes from a short list. Text with neither a colon nor digits alone, the empty cell
// included, gets the last message.
std::optional<MmProblem> check_expiration(const QString& text, int n) {
    if (text.contains(QLatin1Char(':'))) {
        const QStringList parts = text.split(QLatin1Char(':'));
        bool valid = parts.size() == 3 && all_digits(parts[0]) && all_digits(parts[1]) &&
                     all_digits(parts[2]);
        if (valid) {
            const QTime t = QTime::fromString(text, QStringLiteral("hh:mm:ss"));
            // An impossible time such as "24:00:00" counts as -1 and so falls below the lower
            // bound. "00:01:00" gives 60 and "23:55:00" gives 86100, which both pass; "00:00:59"
            // and "23:55:01" miss by one second.
            const int seconds = t.isValid() ? t.hour() * 3600 + t.minute() * 60 + t.second() : -1;
            valid = seconds >= 60 && seconds <= 86100;
        }
        if (valid)
            return std::nullopt;
        log_failure("Expiration '" + sstr(text) + "' in row " + std::to_string(n) +
                    " is not a time from 00:01:00 to 23:55:00");
        return MmProblem{
            MmProblem::Kind::Box, n,
            row_message(
                translate("MainWindow",
                          "Неверный формат или слишком короткий интервал экспирации в строке"),
                n)};
    }
    if (all_digits(text)) {
        bool ok = false;
        const qlonglong minutes = text.toLongLong(&ok);
        // ok is false when the digits overflow a qlonglong. The comparison is by value, so "05"
        // passes as 5.
        if (ok && (minutes == 1 || minutes == 5 || minutes == 15 || minutes == 30 || minutes == 60))
            return std::nullopt;
        return MmProblem{
            MmProblem::Kind::Box, n,
            row_message(translate("MainWindow", "Экспирация в формате числа должна быть одним из "
                                                "следующих значений: 1, 5, 15, 30, 60 Строка"),
                        n)};
    }
    return MmProblem{
        MmProblem::Kind::Box, n,
        row_message(translate("MainWindow", "Экспирация должна быть числом или временем в строке"),
                    n)};
}

// WIN or LOSS of row n: a whole number within the table that, after the
// first row, does not name its own row.
std::optional<MmProblem> check_reference(const QString& text, int n, int row_count, bool win,
                                         int& value) {
    // Digits too long for a qlonglong clear ok in the second step, so they are reported like text
    // that is no number.
    bool ok = all_digits(text);
    const qlonglong v = ok ? text.toLongLong(&ok) : 0;
    if (!ok) {
        log_failure(std::string(win ? "WIN" : "LOSS") + " in row " + std::to_string(n) +
                    " is not a whole number: '" + sstr(text) + "'");
        return MmProblem{
            MmProblem::Kind::Invalid, n,
            row_message(
                win ? translate("MainWindow", "Параметр WIN должен быть целым числом в строке")
                    : translate("MainWindow", "Параметр LOSS должен быть целым числом в строке"),
                n)};
    }
    if (v > row_count) {
        // The WIN text is shown as it is in every language.
        return MmProblem{
            MmProblem::Kind::Box, n,
            row_message(
                win ? QStringLiteral("Параметр WIN выходит за диапазон таблицы в строке")
                    : translate("MainWindow", "Параметр LOSS выходит за диапазон таблицы в строке"),
                n)};
    }
    // In a table of three rows, row 2 may hold 0, 1 or 3: 2 is refused here and 4 was refused
    // above. Row 1 may name itself, which lets a single default row with "1" in both cells pass.
    if (n > 1 && v == n) {
        return MmProblem{
            MmProblem::Kind::Box, n,
            row_message(
                win ? translate("MainWindow",
                                "Параметр WIN не должен указывать на текущую строку в строке")
                    : translate("MainWindow",
                                "Параметр LOSS не должен указывать на текущую строку в строке"),
                n)};
    }
    // The range check has bounded v by row_count, so the narrowing to int loses nothing. On a
    // failure value stays untouched.
    value = int(v);
    return std::nullopt;
}

} // namespace

std::vector<MmRowTexts> mm_rows_from_table(const Json& table) {
    std::vector<MmRowTexts> rows;
    if (!table.is_object()) {
        log_failure("The money-management table is not an object");
        return rows;
    }
    static const char* const required[] = {"investment", "expiration", "mm_type", "take_profit",
                                           "stop_loss"};
    const int count = int(table.size());
    int index = 0;
    for (const auto& [key, entry] : table.items()) {
        // Computed from the position in the stored table before the entry is examined, so a
        // skipped entry still uses up its number. With a single entry, 0 + 1 < 1 is false and the
        // result is 0.
        const int following = index + 1 < count ? index + 2 : 0;
        ++index;
        // The members are read below with the const operator[], which must not be asked for a
        // missing key, so an incomplete entry has to be dropped first.
        bool complete = entry.is_object();
        for (const char* member : required)
            complete = complete && entry.contains(member);
        if (!complete) {
            log_failure("Money-management row '" + key + "' lacks a member: " + entry.dump());
            continue;
        }
        MmRowTexts row;
        row.investment = cell_text(entry["investment"]);
        row.expiration = cell_text(entry["expiration"]);
        row.mm_type = cell_text(entry["mm_type"]);
        row.take_profit = cell_text(entry["take_profit"]);
        row.stop_loss = cell_text(entry["stop_loss"]);
        row.on_win =
            entry.contains("on_win") ? cell_text(entry["on_win"]) : QString::number(following);
        row.on_loss =
            entry.contains("on_loss") ? cell_text(entry["on_loss"]) : QString::number(following);
        rows.push_back(std::move(row));
    }
    return rows;
}

// A copied row keeps the WIN and LOSS of its source as they are; they are not moved on to the new
// row number.
MmRowTexts mm_new_row(const std::vector<MmRowTexts>& rows, bool copy_previous) {
    if (copy_previous && !rows.empty())
        return rows.back();
    return MmRowTexts{};
}

void mm_delete_last_row(std::vector<MmRowTexts>& rows) {
    if (rows.empty())
        return;
    rows.pop_back();
    // The new last row may have pointed at the removed one. Earlier rows keep their values: with
    // three rows cut to two, a WIN of 3 in row 1 stays and is refused as out of range at the next
    // save.
    if (!rows.empty()) {
        rows.back().on_win = QStringLiteral("0");
        rows.back().on_loss = QStringLiteral("0");
    }
}

bool mm_cell_locked(const QString& mode, int row, int column) {
    // Comes first because this rule also holds for the first row, which the rule below exempts.
    if (column == kMmWinColumn || column == kMmLossColumn)
        return mode == QLatin1String("0") || mode == QLatin1String("1");
    return row > 0 && mode == QLatin1String("0");
}

MmSaveOutcome check_mm_table(std::vector<MmRowTexts> rows,
                             const std::optional<QString>& account_type, bool silent) {
    MmSaveOutcome out;
    const int row_count = int(rows.size());
    Json table = Json::object();
    // Moves rows and out away, so each call must be returned at once. The half-built table is left
    // behind, and out.table stays null on a failure. The explicit move is needed because out
    // belongs to the enclosing function and would otherwise be copied.
    auto fail = [&](MmProblem problem) {
        out.rows = std::move(rows);
        out.problem = std::move(problem);
        return std::move(out);
    };

    for (int i = 0; i < row_count; ++i) {
        const int n = i + 1;
        MmRowTexts& row = rows[i];

        QString investment = row.investment.trimmed();
        // Done before the check, because only a point is read as decimal sign: "2,5%" becomes
        // "2.5%". The cell is rewritten only when it held a comma.
        if (investment.contains(QLatin1Char(','))) {
            investment.replace(QLatin1Char(','), QLatin1Char('.'));
            row.investment = investment;
        }
        if (auto p = check_investment(investment, n, account_type))
            return fail(*p);

        const QString expiration = row.expiration.trimmed();
        if (auto p = check_expiration(expiration, n))
            return fail(*p);

        const QString mode = row.mm_type.trimmed();
        // The length is tested first, since mode[0] needs a character to read. The cell's pattern
        // admits any digit, so 5 to 9 are stopped here.
        if (mode.size() != 1 || mode[0] < QLatin1Char('0') || mode[0] > QLatin1Char('4'))
            return fail(
                {MmProblem::Kind::Box, n,
                 row_message(translate("MainWindow", "Некорректный режим обработки в строке"), n)});
        // The first row decides: its mode overwrites all the others in the first pass, so later
        // passes read that same mode again. This comes before the row count check, so that a
        // failure there still hands back the new mode.
        out.mode = mode.toInt();
        for (MmRowTexts& r : rows)
            r.mm_type = mode;
        if (!silent && row_count <= 1 && mode != QLatin1String("0"))
            return fail(
                {MmProblem::Kind::Box, n,
                 translate("MainWindow",
                           "Для выбранного вами режима необходимо настроить хотя бы 2 строки")});

        int on_win = 0;
        if (auto p = check_reference(row.on_win.trimmed(), n, row_count, true, on_win))
            return fail(*p);
        int on_loss = 0;
        if (auto p = check_reference(row.on_loss.trimmed(), n, row_count, false, on_loss))
            return fail(*p);

        const QString take_profit = row.take_profit.trimmed();
        const QString stop_loss = row.stop_loss.trimmed();
        // These two cells get no comma replacement, so "1,5" is refused here although the
        // investment cell accepts it.
        if (!decimal_number(take_profit) || !decimal_number(stop_loss))
            return fail(
                {MmProblem::Kind::Box, n,
                 row_message(translate("MainWindow",
                                       "Тейк профит и Стоп лосс должны быть числами в строке"),
                             n)});

        // WIN and LOSS are stored as integers, which drops leading zeros, and the other values as
        // trimmed text. cell_text turns both kinds back into cell texts.
        Json entry = Json::object();
        entry["investment"] = sstr(investment);
        entry["expiration"] = sstr(expiration);
        entry["mm_type"] = sstr(mode);
        entry["on_win"] = on_win;
        entry["on_loss"] = on_loss;
        entry["take_profit"] = sstr(take_profit);
        entry["stop_loss"] = sstr(stop_loss);
        table[std::to_string(i)] = std::move(entry);
    }
    // An empty table skips the loop and ends here with no problem, no mode and an empty JSON
    // object.
    out.rows = std::move(rows);
    out.table = std::move(table);
    return out;
}

} // namespace kavro
