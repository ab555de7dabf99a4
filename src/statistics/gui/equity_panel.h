#pragma once

#include "statistics/equity_export.h"
#include "statistics/statistic_view_data.h"

#include <QObject>
#include <QString>
#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <vector>

class QPushButton;
class QWidget;

namespace QtCharts {
class QChart;
class QChartView;
class QDateTimeAxis;
class QLineSeries;
class QValueAxis;
} // namespace QtCharts

namespace kavro {

class MessageBoxes;
class StatisticsView;
struct MainForm;

struct EquityPanelOptions {
    std::shared_ptr<MessageBoxes> boxes;
    // The theme ("dark" or "light"), read at each redraw.
    std::function<QString()> theme;
    // The account labels the list shows, for the export.
    std::function<AccountLabels()> account_labels;
    // The interface language: the spreadsheet export takes its locale's
    // separator and decimal mark.
    QString language = QStringLiteral("ru");
    // Asks for the export file and its form; an empty path: cancelled. Null:
    // a save dialog whose filter chooses the form.
    std::function<ExportTarget(QWidget* parent)> choose_file;
    // Most points drawn per curve.
    std::size_t max_points = 600;
};

// The save dialog of the export: Qt's own file dialog, which takes the
// application stylesheet of the theme. Returns the chosen path (empty:
// cancelled) and the form its file type names.
ExportTarget choose_export_file(QWidget* parent);

// Beside the statistics view's list: the equity chart (the running result of
// the listed trades over their close times, one line per currency, hidden
// and shown with the summary) and "Экспорт CSV" (the listed rows, for a
// spreadsheet or as shown, to a file the user chooses). Both follow the rows
// the view shows; curves and files are made on worker threads, so the window
// never waits for them.
class EquityPanel : public QObject {
    Q_OBJECT
public:
    EquityPanel(const MainForm& form, StatisticsView& view, EquityPanelOptions options,
                QWidget* window);
    ~EquityPanel() override;

    QtCharts::QChartView* chart_view() const { return chart_view_; }
    QPushButton* export_button() const { return export_button_; }
    // The curves drawn now (after decimation), per currency sign.
    const std::map<QString, std::vector<EquityPoint>>& drawn() const { return drawn_; }
    // Redraws with the current theme's colours.
    void apply_theme();
    // Writes the listed rows to a chosen file.
    void export_csv();

signals:
    void curves_drawn();
    void export_finished(bool ok);

private:
    void rows_changed();
    void draw(std::map<QString, std::vector<EquityPoint>> curves);
    // As many dates on the time axis as fit side by side.
    void fit_time_ticks();

    const MainForm& form_;
    StatisticsView& view_;
    EquityPanelOptions options_;
    QWidget* window_;
    QtCharts::QChart* chart_ = nullptr;
    QtCharts::QChartView* chart_view_ = nullptr;
    QPushButton* export_button_ = nullptr;
    QtCharts::QDateTimeAxis* x_axis_ = nullptr;
    QtCharts::QValueAxis* y_axis_ = nullptr;
    std::map<QString, QtCharts::QLineSeries*> series_; // per currency sign
    std::map<QString, std::vector<EquityPoint>> drawn_;
    // Only the newest computation is drawn.
    std::shared_ptr<std::atomic<quint64>> generation_;
};

} // namespace kavro
