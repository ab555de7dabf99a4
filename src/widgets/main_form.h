#pragma once

#include <QString>

class QBoxLayout;
class QComboBox;
class QDateTimeEdit;
class QGridLayout;
class QLabel;
class QLineEdit;
class QMainWindow;
class QPushButton;
class QStatusBar;
class QTableView;
class QTableWidget;
class QTextBrowser;

namespace kavro {

// The form file of the main window, read from the program's own files.
inline constexpr const char MAIN_FORM_FILE[] = "inteface_W7.ui";

// The widgets of the main window's form, found by object name. Every member
// is set after load_main_form() returned, except the two marked optional.
struct MainForm {
    // Connection control and the event log
    QPushButton* startButton = nullptr;
    QPushButton* stopButton = nullptr;
    QLineEdit* token_edit = nullptr;
    QLineEdit* userid_edit = nullptr;
    QLineEdit* urlEdit = nullptr;
    QLineEdit* mt4Url = nullptr;
    QComboBox* type_account = nullptr;
    QTextBrowser* textBrowser = nullptr;
    QLabel* stats_overlay_time = nullptr;
    QPushButton* logsButton = nullptr;
    QComboBox* language_combo = nullptr;
    QComboBox* theme_combo = nullptr;
    // Money-management table (8 columns) and its buttons
    QTableWidget* manage_table = nullptr;
    QPushButton* addButton = nullptr;
    QPushButton* deleteButton = nullptr;
    QPushButton* saveButton = nullptr;
    // Statistics: trades (a view; the statistics view supplies its 12
    // columns), summary (12 rows, 2 columns)
    QTableView* trades_table = nullptr;
    QTableWidget* summary_table = nullptr;
    QComboBox* type_account_statistic = nullptr;
    QDateTimeEdit* dateTimeEdit_1 = nullptr;
    QDateTimeEdit* dateTimeEdit_2 = nullptr;
    QPushButton* btn_apply = nullptr;
    QPushButton* delete_stats = nullptr;
    QPushButton* toggleSummaryButton = nullptr;
    QGridLayout* gridLayout_6 = nullptr;
    // Side area that receives the settings panel
    QBoxLayout* sideSettings = nullptr;
    // Optional: the label the side area shows until the panel is built (the
    // first label in sideSettings, whatever its name), and the status bar.
    QLabel* side_placeholder = nullptr;
    QStatusBar* statusbar = nullptr;
};

// "inteface_W7.ui" among the program's own files (storage/paths.h).
QString main_form_path();

// Builds the form file onto the given window: its properties, central
// widget and status bar become the window's own. Throws kavro::Error when the
// file cannot be read or parsed, is not a main-window form, or lacks an
// object of the list above (the message names every missing object and
// every object of the wrong type or shape).
MainForm load_main_form(QMainWindow* window, const QString& path = main_form_path());

} // namespace kavro
