#pragma once

#include "replay/trade_heatmap.h"
#include "statistics/statistic_view_data.h"

#include <QDialog>
#include <QWidget>
#include <functional>
#include <memory>

class QComboBox;
class QLabel;
class QPushButton;
class QSpinBox;

namespace kavro {

// The weekday x hour grid of one currency: each cell coloured by the win
// rate or by the net result of the trades opened in that hour (Moscow time);
// hovering a cell tells its count of trades.
class HeatmapWidget : public QWidget {
    Q_OBJECT
public:
    enum class Metric { WinRate, Net };

    explicit HeatmapWidget(QWidget* parent = nullptr);

    void set_grid(const HeatGrid& grid);
    void set_metric(Metric metric);
    void set_theme(const QString& theme);
    const HeatGrid& grid() const { return grid_; }
    // The cell under a point of the widget; (-1, -1) outside the grid.
    std::pair<int, int> cell_at(const QPoint& point) const;
    // What hovering the cell tells.
    QString cell_text(int weekday, int hour) const;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;

private:
    QRect cell_rect(int weekday, int hour) const;
    QColor cell_colour(const HeatCell& cell) const;

    HeatGrid grid_;
    Metric metric_ = Metric::WinRate;
    QString theme_ = QStringLiteral("dark");
    double max_net_ = 0;
};

struct HeatmapDialogOptions {
    // The records the statistics view lists (its account filter and period).
    std::shared_ptr<const StatisticRows> rows;
    // The weekly schedule in use ("schedule" of the settings).
    std::function<Json()> current_schedule;
    // Shows a proposed schedule in the side panel for review; false when
    // the panel is not there yet. Null: no proposals.
    std::function<bool(const Json&)> propose;
    std::function<QString()> theme;
};

// "Часы сигналов": the heatmap with its currency and measure, and the
// proposal of a schedule without the hours that lost.
class HeatmapDialog : public QDialog {
    Q_OBJECT
public:
    HeatmapDialog(HeatmapDialogOptions options, QWidget* parent = nullptr);

    HeatmapWidget* heatmap() const { return map_; }
    QComboBox* currency_box() const { return currency_; }
    QComboBox* metric_box() const { return metric_; }
    QSpinBox* rate_edit() const { return rate_; }
    QSpinBox* trades_edit() const { return trades_; }
    QPushButton* propose_button() const { return propose_; }
    QLabel* status() const { return status_; }
    bool ready() const { return input_ != nullptr; }

    // Applies the rule to the shown grid and hands the schedule to the panel.
    void propose();

signals:
    void outcomes_ready();

private:
    void show_currency();

    HeatmapDialogOptions options_;
    std::shared_ptr<const ReplayInput> input_;
    HeatmapWidget* map_ = nullptr;
    QComboBox* currency_ = nullptr;
    QComboBox* metric_ = nullptr;
    QSpinBox* rate_ = nullptr;
    QSpinBox* trades_ = nullptr;
    QPushButton* propose_ = nullptr;
    QLabel* status_ = nullptr;
};

} // namespace kavro
