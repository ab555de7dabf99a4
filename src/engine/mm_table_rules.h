#pragma once

#include "storage/json.h"

#include <QString>
#include <array>
#include <optional>
#include <vector>

namespace kavro {

// The rules of the money-management table editor that need no widget: the
// cells' patterns and defaults, which cells a mode locks, the rows read back
// from the stored table, and the checks of a save with their messages. The
// editor reads its cells, calls these and shows what they return.

// Columns of the table. Column 0 shows the row number and is not saved.
enum MmColumn : int {
    kMmNumberColumn = 0,
    kMmTypeColumn = 1,
    kMmInvestmentColumn = 2,
    kMmExpirationColumn = 3,
    kMmWinColumn = 4,
    kMmLossColumn = 5,
    kMmTakeProfitColumn = 6,
    kMmStopLossColumn = 7,
    kMmColumnCount = 8,
};

struct MmTableField {
    const char* name; // header title (Russian source text)
    int column;
};
inline constexpr std::array<MmTableField, 7> MM_TABLE_FIELDS{{
    {"Тип ММ", kMmTypeColumn},
    {"Инвестиция", kMmInvestmentColumn},
    {"Экспирация", kMmExpirationColumn},
    {"WIN", kMmWinColumn},
    {"LOSS", kMmLossColumn},
    {"Тейк профит", kMmTakeProfitColumn},
    {"Стоп лосс", kMmStopLossColumn},
}};

// The regular expression of a cell's validator, columns 1 to 7.
QString mm_cell_pattern(int column);

// The texts of one row, columns 1 to 7, as its cells show them. The member
// defaults are those of a new row.
struct MmRowTexts {
    QString mm_type = QStringLiteral("1");
    QString investment = QStringLiteral("100");
    QString expiration = QStringLiteral("00:01:00");
    QString on_win = QStringLiteral("1");
    QString on_loss = QStringLiteral("1");
    QString take_profit = QStringLiteral("100000");
    QString stop_loss = QStringLiteral("100");

    // The text of column 1 to 7.
    QString& cell(int column);
    const QString& cell(int column) const;
    bool operator==(const MmRowTexts&) const = default;
};

// The rows of a stored table ("mm_data.log"), in the file's order. An entry
// without "on_win" or "on_loss" gets the number of the following row for it
// (2 for the first entry, 3 for the second, ...), 0 for the last entry. An
// entry that lacks any of the other five members is left out and logged as
// "Exception occurred" with its trace.
std::vector<MmRowTexts> mm_rows_from_table(const Json& table);

// The row that Add appends: a copy of the last row when asked to copy and
// there is one, else a default row.
MmRowTexts mm_new_row(const std::vector<MmRowTexts>& rows, bool copy_previous);

// Delete: removes the last row; WIN and LOSS of the row that is then last
// become "0". Nothing happens to an empty table.
void mm_delete_last_row(std::vector<MmRowTexts>& rows);

// Whether a mode locks a cell (row counted from 0, column 1 to 7): WIN and
// LOSS in modes "0" and "1"; every cell of the rows after the first in mode
// "0". The first row's other cells are never locked.
bool mm_cell_locked(const QString& mode, int row, int column);

// A save's first failed check.
struct MmProblem {
    enum class Kind {
        Box,      // a warning box titled "Ошибка" with the message
        EventLog, // a line in the event log (the stake limits)
        Invalid,  // a cell that is not a number at all; logged as "Exception occurred"
    };
    Kind kind = Kind::Box;
    int row = 0;     // counted from 1; 0 for the whole table
    QString message; // translated, ready to show

    bool operator==(const MmProblem&) const = default;
};

struct MmSaveOutcome {
    // The cells as they must show after the checks, also after a failure:
    // decimal commas turned into points, the first row's mode in every row
    // once it passed its check.
    std::vector<MmRowTexts> rows;
    // The mode that became current (selected_mm_mode), once one passed.
    std::optional<int> mode;
    std::optional<MmProblem> problem;
    // Without a problem: the object to write to "mm_data.log".
    Json table;
};

// The checks of a save, row by row, each row's checks in order: investment
// (and, for "real_dollar" and "real_rub", the stake limits), expiration,
// mode (and, unless silent, at least two rows for modes "1" to "4"), WIN,
// LOSS, take profit and stop loss. The first failure ends the checks.
// account_type: the window's account kind; absent or "demo" has no limits.
// The failures the log file must record (an expiration "hh:mm:ss" that is not
// valid or out of range, a cell that is not a number) are logged here as
// "Exception occurred" with their trace; the caller shows the message.
MmSaveOutcome check_mm_table(std::vector<MmRowTexts> rows,
                             const std::optional<QString>& account_type, bool silent);

} // namespace kavro
