#pragma once

#include "engine/mm_table_rules.h"
#include "engine/series_cost.h"

#include <QObject>
#include <QString>
#include <chrono>
#include <functional>
#include <optional>
#include <vector>

class QLabel;
class QLineEdit;
class QTableWidget;

namespace kavro {

class MessageBoxes;

// What the money-management editor needs of its window.
struct MmEditorHost {
    // The current theme ("dark" or "light") for the cell styles.
    std::function<QString()> theme;
    // The account kind whose stake limits a save checks; none: no limits.
    std::function<std::optional<QString>()> account_type;
    // The window's current mode number (selected_mm_mode) and its update.
    std::function<int()> mode;
    std::function<void(int)> set_mode;
    // A line for the event log.
    std::function<void(const QString&)> log_message;
    // A save by the user (not silent) passed every check and was written.
    std::function<void()> saved;
    // Any save (silent too) wrote the table to its file.
    std::function<void()> written;
    // A save failed in a way no check foresaw: the file keeps its old table.
    std::function<void()> save_failed;
};

// The money-management table of the main window: one line-edit with its
// validator in each of columns 1 to 7, the row number in column 0. Reads and
// writes "mm_data.log" through the table rules, which hold the checks and
// their messages; this class puts them on screen.
class MmTableEditor : public QObject {
    Q_OBJECT
public:
    MmTableEditor(QTableWidget* table, MessageBoxes& boxes, MmEditorHost host,
                  QObject* parent = nullptr);

    // Applies the table's layout settings, then adds one row per stored
    // entry, in file order, without applying the mode. Throws when the file
    // cannot be read.
    void initManageTable();

    // Appends a row with the given texts, or with the previous row's texts
    // when copy is set and there is a previous row. Unless loading, the
    // current mode is then applied to the whole table.
    void addRow(const MmRowTexts& initial = MmRowTexts{}, bool loading = false, bool copy = false);

    // Checks every row and writes the table. Silent: no two-row check and no
    // success box, and the window is not told (start-up, theme switch).
    // Returns true when the table was written.
    bool saveData(bool silent);

    // Removes the last row; WIN and LOSS of the new last row become "0".
    void deleteClicked();

    // Shows the mode digit in every mode cell, locks the cells the mode does
    // not use and makes it the window's mode. An empty text does nothing.
    void update_mm_table(const QString& text);

    // Removes every row (the theme switch reloads the table from its file).
    void clear();

    // The texts of every row, as the cells show them.
    std::vector<MmRowTexts> rows() const;
    // The line-edit of a cell, column 1 to 7.
    QLineEdit* cell(int row, int column) const;
    int rowCount() const;

    QTableWidget* table() const { return table_; }

    // The line under the table that tells what the saved table can lose
    // before a series ends by losses (series_cost_text), in the error colour
    // when that is more than the balance. It follows the saved rows and mode
    // (load and every save) and the balance the window passes in.
    QLabel* series_cost_label() const { return cost_label_; }
    const SeriesCost& series_cost() const { return cost_; }
    // The current balance of the window's account kind; none when not
    // connected. Redraws the line only when the value changed.
    void set_balance(std::optional<double> balance);
    // Recomputes the line from the saved rows, the mode and the balance.
    void refresh_series_cost();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void apply_table_settings();
    // Sizes the columns to their titles and cells and shares the rest.
    void fit_columns();
    void set_row_texts(int row, const MmRowTexts& texts);
    void report_save_failure();

    QTableWidget* table_;
    MessageBoxes& boxes_;
    MmEditorHost host_;
    bool propagating_ = false;
    bool fitting_ = false; // the viewport's resizes are followed

    QLabel* cost_label_ = nullptr;
    std::vector<MmRowTexts> saved_rows_;
    int saved_mode_ = 0;
    std::optional<double> balance_;
    SeriesCost cost_;
};

} // namespace kavro
