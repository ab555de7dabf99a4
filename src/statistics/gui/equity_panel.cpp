#include "statistics/gui/equity_panel.h"

#include "statistics/gui/statistics_view.h"
#include "storage/json.h"
#include "storage/logging.h"
#include "storage/texts.h"
#include "widgets/main_form.h"
#include "widgets/message_box.h"
#include "widgets/themes.h"

#include <QBoxLayout>
#include <QEvent>
#include <QFileDialog>
#include <QFont>
#include <QGridLayout>
#include <QPointer>
#include <QPushButton>
#include <QTableWidget>
#include <QThreadPool>
#include <QtCharts/QChart>
#include <QtCharts/QChartView>
#include <QtCharts/QDateTimeAxis>
#include <QtCharts/QLineSeries>
#include <QtCharts/QValueAxis>
#include <algorithm>
#include <functional>

using namespace QtCharts;

namespace kavro {

namespace {

// The chart is as tall as this while the list keeps a few rows; in a low
// window it gives way down to the smaller height before the list does.
constexpr int kChartHeight = 220;
constexpr int kChartLeastHeight = 190;
constexpr int kAxisLabelPixels = 11;

// The date axis shows its values in the computer's time zone; the close
// times are Moscow wall-clock times kept as UTC numbers. The same wall-clock
// time in local time keeps the labels as the list writes them. The offset
// is looked up once per hour of wall-clock time (zones change their offset
// on the hour), not for every point.
class AxisTime {
public:
    qint64 operator()(qint64 wall_ms) {
        const qint64 hour = wall_ms >= 0 ? wall_ms / kHourMs : (wall_ms - kHourMs + 1) / kHourMs;
        if (!known_ || hour != hour_) {
            const QDateTime wall = QDateTime::fromMSecsSinceEpoch(hour * kHourMs, Qt::UTC);
            offset_ = QDateTime(wall.date(), wall.time(), Qt::LocalTime).toMSecsSinceEpoch() -
                      hour * kHourMs;
            hour_ = hour;
            known_ = true;
        }
        return wall_ms + offset_;
    }

private:
    static constexpr qint64 kHourMs = 3600 * 1000;
    bool known_ = false;
    qint64 hour_ = 0;
    qint64 offset_ = 0;
};

// Follows the summary table's visibility.
class VisibilityFollower final : public QObject {
public:
    // Being a child of the follower, the filter is deleted with it, and Qt then takes it off the
    // leader. The creator therefore keeps no pointer.
    VisibilityFollower(QWidget* leader, QWidget* follower)
        : QObject(follower), leader_(leader), follower_(follower) {
        leader->installEventFilter(this);
    }
    bool eventFilter(QObject* watched, QEvent* event) override {
        // The summary is shown and hidden by its toggle while the statistics
        // tab may be in the background: follow the explicit state, not the
        // on-screen one.
        if (watched == leader_ && (event->type() == QEvent::ShowToParent ||
                                   event->type() == QEvent::HideToParent))
            follower_->setVisible(!leader_->isHidden());
        return false;
    }

private:
    QWidget* leader_;
    QWidget* follower_;
};

// Calls back whenever the widget's size changes.
class ResizeWatcher final : public QObject {
public:
    ResizeWatcher(QWidget* widget, std::function<void()> resized)
        : QObject(widget), resized_(std::move(resized)) {
        widget->installEventFilter(this);
    }
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Resize)
            resized_();
        return false;
    }

private:
    std::function<void()> resized_;
};

// Width a date label of the time axis takes, with room between two.
constexpr int kDateLabelPixels = 100;
constexpr int kValueLabelsPixels = 140;

// The box layout that holds the widget, searched from its parent's layout.
QBoxLayout* layout_holding(QWidget* widget) {
    QWidget* parent = widget->parentWidget();
    if (parent == nullptr || parent->layout() == nullptr)
        return nullptr;
    QList<QLayout*> open{parent->layout()};
    while (!open.isEmpty()) {
        QLayout* layout = open.takeFirst();
        if (layout->indexOf(widget) >= 0)
            return qobject_cast<QBoxLayout*>(layout);
        for (int i = 0; i < layout->count(); ++i)
            if (QLayout* inner = layout->itemAt(i)->layout())
                open << inner;
    }
    return nullptr;
}

} // namespace

EquityPanel::EquityPanel(const MainForm& form, StatisticsView& view, EquityPanelOptions options,
                         QWidget* window)
    : QObject(window), form_(form), view_(view), options_(std::move(options)), window_(window),
      generation_(std::make_shared<std::atomic<quint64>>(0)) {
    chart_ = new QChart;
    chart_->legend()->setVisible(true);
    chart_->legend()->setAlignment(Qt::AlignTop);
    chart_->setMargins(QMargins(4, 4, 4, 4));
    chart_view_ = new QChartView(chart_);
    chart_view_->setObjectName(QStringLiteral("equityChart"));
    chart_view_->setRenderHint(QPainter::Antialiasing);
    chart_view_->setMinimumHeight(kChartLeastHeight);
    chart_view_->setMaximumHeight(kChartHeight);
    chart_view_->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);

    export_button_ = new QPushButton(translate("MainWindow", "Экспорт CSV"));
    export_button_->setObjectName(QStringLiteral("exportCsvButton"));
    export_button_->setCursor(Qt::PointingHandCursor);

    // Below the list, beside the summary (which takes the tab's full
    // height); the button after the deletion button, in its row.
    form_.gridLayout_6->addWidget(chart_view_, 4, 1, 1, 9);
    form_.gridLayout_6->setRowStretch(4, 0);
    if (QBoxLayout* row = layout_holding(form_.delete_stats)) {
        row->insertWidget(row->indexOf(form_.delete_stats) + 1, export_button_);
    } else {
        form_.gridLayout_6->addWidget(export_button_, 0, 9);
    }
    chart_view_->setVisible(!form_.summary_table->isHidden());
    new VisibilityFollower(form_.summary_table, chart_view_);
    new ResizeWatcher(chart_view_, [this] { fit_time_ticks(); });

    connect(export_button_, &QPushButton::clicked, this, [this] { export_csv(); });
    connect(&view_, &StatisticsView::rows_shown, this, [this] { rows_changed(); });
    apply_theme();
    rows_changed();
}

EquityPanel::~EquityPanel() {
    // A computation still running finds a newer generation and draws nothing.
    generation_->fetch_add(1);
}

void EquityPanel::apply_theme() {
    const QString theme = options_.theme ? options_.theme() : QStringLiteral("dark");
    const bool dark = theme != QLatin1String("light");
    chart_->setTheme(dark ? QChart::ChartThemeDark : QChart::ChartThemeLight);
    chart_->setBackgroundBrush(QColor(background_color(theme)));
    chart_view_->setBackgroundBrush(QColor(background_color(theme)));
    // draw replaces drawn_, so it gets a copy made beforehand. The thinned curves are drawn again
    // as they are; nothing is recomputed.
    auto drawn = drawn_;
    draw(std::move(drawn)); // the theme resets the series' pens
}

void EquityPanel::rows_changed() {
    const std::shared_ptr<const StatisticRows> rows = view_.shown_rows();
    const quint64 generation = generation_->fetch_add(1) + 1;
    if (!rows || rows->newest_first.empty()) {
        draw({});
        return;
    }
    QPointer<EquityPanel> self(this);
    const auto generations = generation_;
    const std::size_t max_points = options_.max_points;
    QThreadPool::globalInstance()->start([self, rows, generations, generation, max_points] {
        // The listed records in file order, oldest first.
        const std::vector<const StoredTrade*> listed(rows->newest_first.rbegin(),
                                              rows->newest_first.rend());
        auto curves = equity_curves(listed);
        for (auto& [currency, points] : curves)
            points = decimate(points, max_points);
        if (generations->load() != generation)
            return;
        QMetaObject::invokeMethod(
            qApp,
            [self, generations, generation, curves = std::move(curves)]() mutable {
                if (self && generations->load() == generation)
                    self->draw(std::move(curves));
            },
            Qt::QueuedConnection);
    });
}

void EquityPanel::draw(std::map<QString, std::vector<EquityPoint>> curves) {
    drawn_ = std::move(curves);
    if (x_axis_ == nullptr) {
        x_axis_ = new QDateTimeAxis;
        x_axis_->setFormat(QStringLiteral("dd.MM.yy HH:mm"));
        y_axis_ = new QValueAxis;
        y_axis_->setLabelFormat(QStringLiteral("%.2f"));
        chart_->addAxis(x_axis_, Qt::AlignBottom);
        chart_->addAxis(y_axis_, Qt::AlignLeft);
    }
    // The chart's theme gives the axes the application's font, in which six
    // dates do not fit side by side below the curve, and Qt then draws none.
    QFont labels = x_axis_->labelsFont();
    if (labels.pixelSize() != kAxisLabelPixels) {
        labels.setPixelSize(kAxisLabelPixels);
        x_axis_->setLabelsFont(labels);
        y_axis_->setLabelsFont(labels);
    }
    fit_time_ticks();
    // The series of the currencies still listed keep their place and only
    // take new points: a redraw after one trade costs the points, not a new
    // chart.
    for (auto it = series_.begin(); it != series_.end();) {
        if (drawn_.count(it->first) == 0) {
            chart_->removeSeries(it->second);
            delete it->second;
            it = series_.erase(it);
        } else {
            ++it;
        }
    }

    double lo = 0;
    double hi = 0;
    qint64 first = 0;
    qint64 last = 0;
    bool any = false;
    AxisTime to_axis;
    for (const auto& [currency, points] : drawn_) {
        QLineSeries*& series = series_[currency];
        if (series == nullptr) {
            series = new QLineSeries;
            series->setName(fill(translate("MainWindow", "Результат, {currency}"),
                                 QStringLiteral("currency"), currency));
            chart_->addSeries(series);
            series->attachAxis(x_axis_);
            series->attachAxis(y_axis_);
        }
        QVector<QPointF> data;
        data.reserve(int(points.size()));
        for (const EquityPoint& p : points) {
            data.append(QPointF(double(to_axis(p.ms)), p.value));
            lo = any ? std::min(lo, p.value) : p.value;
            hi = any ? std::max(hi, p.value) : p.value;
            first = any ? std::min(first, p.ms) : p.ms;
            last = any ? std::max(last, p.ms) : p.ms;
            any = true;
        }
        series->replace(data);
        // A line of one point draws nothing; few points show as dots too.
        series->setPointsVisible(points.size() <= 100);
    }
    if (any) {
        x_axis_->setRange(QDateTime::fromMSecsSinceEpoch(to_axis(first)),
                          QDateTime::fromMSecsSinceEpoch(to_axis(std::max(last, first + 60000))));
        const double pad = std::max(1.0, (hi - lo) * 0.05);
        y_axis_->setRange(std::min(lo, 0.0) - pad, std::max(hi, 0.0) + pad);
        y_axis_->applyNiceNumbers();
    }
    const QString title = any ? QString() : translate("MainWindow", "Нет закрытых сделок за период");
    if (chart_->title() != title)
        chart_->setTitle(title);
    emit curves_drawn();
}

void EquityPanel::fit_time_ticks() {
    if (x_axis_ == nullptr)
        return;
    // Qt draws no date at all once two of them would overlap: as many ticks
    // as the dates that fit beside each other, up to six.
    // The plot area is laid out later than the view: the view's width less
    // the room of the value labels.
    const int room = chart_view_->width() - kValueLabelsPixels;
    const int ticks = std::clamp(room / kDateLabelPixels + 1, 2, 6);
    if (x_axis_->tickCount() != ticks)
        x_axis_->setTickCount(ticks);
}

ExportTarget choose_export_file(QWidget* parent) {
    // Not the desktop's dialog: that keeps the desktop's colours, which the
    // dark theme's white text made unreadable.
    const QString for_excel = translate("MainWindow", "CSV для Excel (*.csv)");
    const QString as_shown = translate("MainWindow", "CSV как в списке (*.csv)");
    QFileDialog dialog(parent, translate("MainWindow", "Экспорт CSV"),
                       QStringLiteral("statistics.csv"), for_excel + QStringLiteral(";;") + as_shown);
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.selectNameFilter(for_excel);
    ExportTarget target;
    if (dialog.exec() != QDialog::Accepted)
        return target;
    const QStringList files = dialog.selectedFiles();
    if (files.isEmpty())
        return target;
    target.path = files.first();
    target.form = dialog.selectedNameFilter() == as_shown ? CsvForm::AsShown : CsvForm::Spreadsheet;
    return target;
}

void EquityPanel::export_csv() {
    const std::shared_ptr<const StatisticRows> rows = view_.shown_rows();
    ExportTarget target;
    if (options_.choose_file) {
        target = options_.choose_file(window_);
    } else {
        target = choose_export_file(window_);
    }
    const QString path = target.path;
    if (path.isEmpty())
        return;

    QStringList header;
    const TradesTableModel* model = view_.trades_model();
    for (int c = 0; c < TRADE_COLUMN_COUNT; ++c)
        header << model->headerData(c, Qt::Horizontal).toString();
    const QString currency_title = translate("MainWindow", "Валюта");
    const AccountLabels labels = options_.account_labels ? options_.account_labels()
                                                         : AccountLabels{};
    const CsvForm form = target.form;
    const QString language = options_.language;
    export_button_->setEnabled(false);
    QPointer<EquityPanel> self(this);
    QThreadPool::globalInstance()->start([self, rows, header, currency_title, labels, path, form,
                                          language] {
        bool ok = false;
        QString error;
        std::size_t count = 0;
        try {
            std::vector<const StoredTrade*> records;
            if (rows)
                records = rows->newest_first;
            count = records.size();
            const QByteArray bytes =
                export_csv_bytes(records, header, currency_title, labels, form, language);
            replace_file(path, bytes.toStdString());
            ok = true;
        } catch (const std::exception& e) {
            klog::exception("Exception occurred during CSV export", e);
            error = QString::fromUtf8(e.what());
        }
        QMetaObject::invokeMethod(
            qApp,
            [self, ok, error, count, path] {
                if (!self)
                    return;
                self->export_button_->setEnabled(true);
                if (ok) {
                    self->options_.boxes->information(
                        self->window_, translate("MainWindow", "Успех"),
                        fill(fill(translate("MainWindow", "Сделок выгружено: {count}. Файл: {file}"),
                                  QStringLiteral("count"), QString::number(count)),
                             QStringLiteral("file"), path.toHtmlEscaped()));
                } else {
                    self->options_.boxes->warning(
                        self->window_, translate("MainWindow", "Ошибка"),
                        fill(translate("MainWindow", "Файл не записан: {error}"),
                             QStringLiteral("error"), error.toHtmlEscaped()));
                }
                emit self->export_finished(ok);
            },
            Qt::QueuedConnection);
    });
}

} // namespace kavro
