#pragma once

#include "replay/mm_replay.h"
#include "statistics/statistic_view_data.h"

#include <QDialog>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QSpinBox;
class QTableWidget;

namespace QtCharts {
class QChart;
class QChartView;
} // namespace QtCharts

namespace kavro {

struct ReplayDialogOptions {
    // The records the statistics view lists (its account filter and period).
    std::shared_ptr<const StatisticRows> rows;
    // The editor's table as the engine would hold it (the table object of
    // "mm_data.log"); throws kavro::Error with the editor's message when the
    // cells do not pass its checks. Null: no editor.
    std::function<Json()> editor_table;
    // Asks for a saved table file; empty: cancelled. Null: an open dialog.
    std::function<QString(QWidget*)> choose_file;
    // "dark" or "light".
    std::function<QString()> theme;
    // Account kind to its shown label.
    std::function<AccountLabels()> account_labels;
};

// "Проверка ММ": what a money-management table, the editor's or one saved in
// a file, would have done with the listed trades. The replay runs on a
// worker thread; the chart shows its balance beside the real one and the
// table their figures.
class ReplayDialog : public QDialog {
    Q_OBJECT
public:
    ReplayDialog(ReplayDialogOptions options, QWidget* parent = nullptr);

    // Starts the replay with the chosen table; the result shows when ready.
    void run();
    bool running() const { return running_; }

    QRadioButton* editor_choice() const { return editor_choice_; }
    QRadioButton* file_choice() const { return file_choice_; }
    QLineEdit* file_edit() const { return file_edit_; }
    QSpinBox* balance_edit() const { return balance_; }
    // The account kind whose trades are replayed (item data: the kind).
    QComboBox* account_box() const { return account_; }
    QPushButton* run_button() const { return run_button_; }
    QTableWidget* figures() const { return figures_; }
    QLabel* status() const { return status_; }
    QtCharts::QChart* chart() const { return chart_; }

signals:
    // A replay ended; ok false when it could not run (the status says why).
    void finished_replay(bool ok);

private:
    void choose_file();
    void show_result(const ReplayResult& result, int mode, const QString& currency);
    void show_failure(const QString& text);
    void apply_theme();
    void fit_figures();

    ReplayDialogOptions options_;
    std::shared_ptr<const ReplayInput> input_;
    QRadioButton* editor_choice_ = nullptr;
    QRadioButton* file_choice_ = nullptr;
    QLineEdit* file_edit_ = nullptr;
    QPushButton* browse_ = nullptr;
    QSpinBox* balance_ = nullptr;
    QComboBox* account_ = nullptr;
    QPushButton* run_button_ = nullptr;
    QLabel* status_ = nullptr;
    QTableWidget* figures_ = nullptr;
    QtCharts::QChart* chart_ = nullptr;
    QtCharts::QChartView* chart_view_ = nullptr;
    bool running_ = false;
};

} // namespace kavro
