/*
 * Draws one currency's trades as a grid of seven weekdays by 24 hours and offers a schedule worked
 * out from that grid. The dialog reads its outcomes once, on a worker; when they arrive it keeps
 * them, fills the currency box and gives the widget a grid for the chosen currency. Changing the
 * currency rebuilds the grid from the kept outcomes, while changing the measure only repaints it.
 * Painting and hovering share one cell geometry, so they agree at every window size. A proposal is
 * passed to a callback; nothing here saves it.
 */
#include "statistics/gui/heatmap_dialog.h"

#include "statistics/gui/listed_outcomes.h"
#include "storage/number_text.h"
#include "storage/texts.h"
#include "widgets/themes.h"

#include <QBoxLayout>
#include <QComboBox>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QSpinBox>
#include <QToolTip>
#include <cmath>

namespace kavro {

namespace {

constexpr int kLabelWidth = 44;
constexpr int kHeaderHeight = 22;
constexpr int kCellWidth = 34;
constexpr int kCellHeight = 30;

QStringList weekday_names() {
    return {translate("MainWindow", "Пн"), translate("MainWindow", "Вт"),
            translate("MainWindow", "Ср"), translate("MainWindow", "Чт"),
            translate("MainWindow", "Пт"), translate("MainWindow", "Сб"),
            translate("MainWindow", "Вс")};
}

QColor mix(const QColor& a, const QColor& b, double t) {
    t = std::clamp(t, 0.0, 1.0);
    return QColor::fromRgbF(a.redF() + (b.redF() - a.redF()) * t,
                            a.greenF() + (b.greenF() - a.greenF()) * t,
                            a.blueF() + (b.blueF() - a.blueF()) * t);
}

} // namespace

HeatmapWidget::HeatmapWidget(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("signal_heatmap"));
    // Without tracking, Qt reports mouse moves only while a button is held, and hovering would
    // show nothing.
    setMouseTracking(true);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
}

// Room for all cells at their smallest: 44 + 24 * 34 = 860 by 22 + 7 * 30 = 232 pixels.
QSize HeatmapWidget::minimumSizeHint() const {
    return {kLabelWidth + 24 * kCellWidth, kHeaderHeight + 7 * kCellHeight};
}

// max_net_ is the largest absolute net in the grid and the colour scale for Metric::Net: nets of
// 120 and -300 give 300. It restarts from 0 here, or the previous currency's scale could remain.
void HeatmapWidget::set_grid(const HeatGrid& grid) {
    grid_ = grid;
    max_net_ = 0;
    for (const auto& day : grid_.cells)
        for (const HeatCell& c : day)
            max_net_ = std::max(max_net_, std::fabs(c.net));
    update();
}

void HeatmapWidget::set_metric(Metric metric) {
    metric_ = metric;
    update();
}

void HeatmapWidget::set_theme(const QString& theme) {
    theme_ = theme;
    update();
}

QRect HeatmapWidget::cell_rect(int weekday, int hour) const {
    const double w = std::max<double>(kCellWidth, (width() - kLabelWidth) / 24.0);
    const double h = std::max<double>(kCellHeight, (height() - kHeaderHeight) / 7.0);
    // The offset is multiplied before it is cut to an integer, so rounding does not add up across
    // columns. At a width of 1016, w is 40.5: hour 1 starts at 44 + 40 = 84 and hour 2 at 44 + 81
    // = 125. The - 1 leaves a thin line of background between cells.
    return QRect(kLabelWidth + static_cast<int>(hour * w),
                 kHeaderHeight + static_cast<int>(weekday * h), static_cast<int>(w) - 1,
                 static_cast<int>(h) - 1);
}

std::pair<int, int> HeatmapWidget::cell_at(const QPoint& point) const {
    // Tests the same rectangles that paintEvent() fills, so the gaps between cells count as
    // outside, like the headers.
    for (int d = 0; d < 7; ++d)
        for (int h = 0; h < 24; ++h)
            if (cell_rect(d, h).contains(point))
                return {d, h};
    return {-1, -1};
}

// Both indexes go straight into grid_.cells and must be in range; the (-1, -1) of cell_at() has to
// be caught first, as mouseMoveEvent() does.
QString HeatmapWidget::cell_text(int weekday, int hour) const {
    const HeatCell& c =
        grid_.cells[static_cast<std::size_t>(weekday)][static_cast<std::size_t>(hour)];
    QString text = translate("MainWindow", "{day} {hour}:00–{hour}:59 (МСК): сделок {count}");
    text = fill(text, QStringLiteral("day"), weekday_names().value(weekday));
    text =
        fill(text, QStringLiteral("hour"), QStringLiteral("%1").arg(hour, 2, 10, QLatin1Char('0')));
    text = fill(text, QStringLiteral("count"), QString::number(c.trades));
    if (c.trades == 0)
        return text;
    QString more = translate("MainWindow", ", выиграно {wins} ({rate} %), итог {net}");
    more = fill(more, QStringLiteral("wins"), QString::number(c.wins));
    more = fill(more, QStringLiteral("rate"), QString::number(c.win_rate(), 'f', 1));
    more = fill(more, QStringLiteral("net"),
                number_qtext(std::round(c.net * 100) / 100) + grid_.currency);
    return text + more;
}

QColor HeatmapWidget::cell_colour(const HeatCell& cell) const {
    const bool dark = theme_ != QLatin1String("light");
    const QColor empty = dark ? QColor(0x3a, 0x3a, 0x3a) : QColor(0xe6, 0xe6, 0xe6);
    // An hour without trades has a grey of its own, distinct from the middle colour of an even
    // result.
    if (cell.trades == 0)
        return empty;
    const QColor red(0xc6, 0x28, 0x28);
    const QColor green(0x2e, 0x7d, 0x32);
    const QColor middle = dark ? QColor(0x55, 0x55, 0x55) : QColor(0xf5, 0xf5, 0xf5);
    if (metric_ == Metric::WinRate) {
        const double r = cell.win_rate() / 100.0;
        // 50 % is neutral. A rate of 25 % gives 0.25 / 0.5 = 0.5, halfway from red to the middle;
        // 75 % gives (0.75 - 0.5) / 0.5 = 0.5, halfway from the middle to green.
        return r < 0.5 ? mix(red, middle, r / 0.5) : mix(middle, green, (r - 0.5) / 0.5);
    }
    // When every net is 0 there is no scale, and the division below would be 0 / 0.
    if (max_net_ <= 0)
        return middle;
    // With max_net_ at 200, a net of -50 gives -0.25, a quarter of the way to red. Colours are
    // relative to the grid shown, so they do not compare across currencies.
    const double t = cell.net / max_net_;
    return t < 0 ? mix(middle, red, -t) : mix(middle, green, t);
}

void HeatmapWidget::paintEvent(QPaintEvent*) {
    QPainter p(this);
    const bool dark = theme_ != QLatin1String("light");
    const QColor text = dark ? QColor(0xee, 0xee, 0xee) : QColor(0x20, 0x20, 0x20);
    p.fillRect(rect(), QColor(background_color(theme_)));
    p.setPen(text);
    const QStringList days = weekday_names();
    for (int h = 0; h < 24; ++h) {
        const QRect r = cell_rect(0, h);
        p.drawText(QRect(r.left(), 0, r.width(), kHeaderHeight), Qt::AlignCenter,
                   QString::number(h));
    }
    for (int d = 0; d < 7; ++d) {
        const QRect r = cell_rect(d, 0);
        // The cells of the previous row changed the pen to suit their fill, so each row label sets
        // it again.
        p.setPen(text);
        p.drawText(QRect(0, r.top(), kLabelWidth - 4, r.height()),
                   Qt::AlignRight | Qt::AlignVCenter, days.value(d));
        for (int h = 0; h < 24; ++h) {
            const HeatCell& c =
                grid_.cells[static_cast<std::size_t>(d)][static_cast<std::size_t>(h)];
            const QRect cell = cell_rect(d, h);
            const QColor fill_colour = cell_colour(c);
            p.fillRect(cell, fill_colour);
            if (c.trades == 0)
                continue;
            // Contrast depends on the fill, not the theme: the light theme's middle colour has a
            // lightness of about 0.96 and gets dark digits, while full red and full green stay
            // below 0.6 and get light ones.
            p.setPen(fill_colour.lightnessF() > 0.6 ? QColor(0x10, 0x10, 0x10)
                                                    : QColor(0xf8, 0xf8, 0xf8));
            const QString value = metric_ == Metric::WinRate
                                      ? QString::number(std::lround(c.win_rate()))
                                      : QString::number(std::lround(c.net));
            p.drawText(cell, Qt::AlignCenter, value);
        }
    }
}

void HeatmapWidget::mouseMoveEvent(QMouseEvent* event) {
    const auto [d, h] = cell_at(event->pos());
    if (d < 0)
        QToolTip::hideText();
    else
        QToolTip::showText(event->globalPos(), cell_text(d, h), this, cell_rect(d, h));
    QWidget::mouseMoveEvent(event);
}

HeatmapDialog::HeatmapDialog(HeatmapDialogOptions options, QWidget* parent)
    : QDialog(parent), options_(std::move(options)) {
    setObjectName(QStringLiteral("heatmap_dialog"));
    setWindowTitle(translate("MainWindow", "Когда сигналы выигрывают"));
    resize(1060, 520);
    auto* layout = new QVBoxLayout(this);

    auto* top = new QHBoxLayout;
    top->addWidget(new QLabel(translate("MainWindow", "Валюта:"), this));
    currency_ = new QComboBox(this);
    currency_->setObjectName(QStringLiteral("heatmap_currency"));
    top->addWidget(currency_);
    top->addWidget(new QLabel(translate("MainWindow", "Показать:"), this));
    metric_ = new QComboBox(this);
    metric_->setObjectName(QStringLiteral("heatmap_metric"));
    metric_->addItem(translate("MainWindow", "Процент выигрышей"));
    metric_->addItem(translate("MainWindow", "Итог"));
    top->addWidget(metric_);
    top->addStretch();
    top->addWidget(
        new QLabel(translate("MainWindow", "По дню недели и часу открытия (МСК)"), this));
    layout->addLayout(top);

    map_ = new HeatmapWidget(this);
    map_->set_theme(options_.theme ? options_.theme() : QStringLiteral("dark"));
    layout->addWidget(map_, 1);

    auto* rule = new QHBoxLayout;
    rule->addWidget(
        new QLabel(translate("MainWindow", "Выключить часы с процентом выигрышей ниже"), this));
    rate_ = new QSpinBox(this);
    rate_->setObjectName(QStringLiteral("heatmap_min_rate"));
    rate_->setRange(0, 100);
    rate_->setValue(50);
    rate_->setSuffix(QStringLiteral(" %"));
    rule->addWidget(rate_);
    rule->addWidget(new QLabel(translate("MainWindow", "при сделках не меньше"), this));
    trades_ = new QSpinBox(this);
    trades_->setObjectName(QStringLiteral("heatmap_min_trades"));
    trades_->setRange(1, 100000);
    trades_->setValue(10);
    rule->addWidget(trades_);
    propose_ = new QPushButton(translate("MainWindow", "Предложить расписание"), this);
    propose_->setObjectName(QStringLiteral("heatmap_propose"));
    propose_->setToolTip(translate("MainWindow", "Расписание появится на боковой панели; оно "
                                                 "применяется только после сохранения."));
    propose_->setEnabled(false);
    rule->addWidget(propose_);
    rule->addStretch();
    layout->addLayout(rule);

    status_ = new QLabel(translate("MainWindow", "Чтение сделок…"), this);
    status_->setObjectName(QStringLiteral("heatmap_status"));
    status_->setWordWrap(true);
    layout->addWidget(status_);

    auto* bottom = new QHBoxLayout;
    bottom->addStretch();
    auto* close = new QPushButton(translate("MainWindow", "Закрыть"), this);
    bottom->addWidget(close);
    layout->addLayout(bottom);

    connect(close, &QPushButton::clicked, this, &QDialog::reject);
    connect(currency_, qOverload<int>(&QComboBox::currentIndexChanged), this,
            [this] { show_currency(); });
    connect(metric_, qOverload<int>(&QComboBox::currentIndexChanged), this, [this](int i) {
        // Index 0 must stay the win rate, the first entry added to the box above.
        map_->set_metric(i == 0 ? HeatmapWidget::Metric::WinRate : HeatmapWidget::Metric::Net);
    });
    connect(propose_, &QPushButton::clicked, this, [this] { propose(); });

    // The callback is dropped if the dialog has been deleted by then, so it may hold this. It
    // arrives through the event loop, which leaves the creator time to connect to outcomes_ready.
    read_listed_outcomes(this, options_.rows, [this](std::shared_ptr<const ReplayInput> input) {
        input_ = input;
        const QStringList currencies = heat_currencies(input->outcomes);
        {
            // The first item added to an empty box becomes current and would trigger
            // show_currency(); with signals blocked, the grid is built once, by the call below.
            const QSignalBlocker blocker(currency_);
            currency_->addItems(currencies);
        }
        propose_->setEnabled(!currencies.isEmpty() && static_cast<bool>(options_.propose));
        status_->setText(listed_outcomes_text(*input, !currencies.isEmpty()));
        show_currency();
        emit outcomes_ready();
    });
}

void HeatmapDialog::show_currency() {
    if (!input_)
        return;
    map_->set_grid(heat_grid(input_->outcomes, currency_->currentText()));
}

void HeatmapDialog::propose() {
    if (!input_ || !options_.propose)
        return;
    const Json schedule = options_.current_schedule ? options_.current_schedule() : Json::object();
    // The rule works on the grid shown, so only the chosen currency counts, whichever measure is
    // coloured. The schedule is fetched anew for each proposal, and a missing callback stands for
    // an empty one.
    const ScheduleProposal p =
        propose_schedule(schedule, map_->grid(), rate_->value(), trades_->value());
    // With no hours to switch off, the panel is not called at all.
    if (p.hours_off.empty()) {
        status_->setText(
            translate("MainWindow", "Нет часов под это правило в расписании; оно не меняется."));
        return;
    }
    if (!options_.propose(p.schedule)) {
        status_->setText(translate("MainWindow", "Боковая панель расписания ещё не построена; "
                                                 "расписание не изменено."));
        return;
    }
    status_->setText(
        fill(translate("MainWindow", "Предложено выключить часов: {count}. Проверьте расписание на "
                                     "боковой панели и сохраните его, чтобы оно действовало."),
             QStringLiteral("count"), QString::number(p.hours_off.size())));
}

} // namespace kavro
