/*
 * Replays the listed trades of one account through a stake table and sets the outcome beside what
 * really happened, as figures and as two balance curves. Outcomes are read once on a worker and
 * kept; the run button stays off until they hold at least one account. A run collects its inputs
 * on the GUI thread, computes on the pool and comes back through a queued call that shows a result
 * or a failure, each announced by finished_replay. The worker touches no widgets: it gets copies
 * and a guarded pointer that is tested only on the GUI thread.
 */
#include "statistics/gui/replay_dialog.h"

#include "replay/trade_heatmap.h"
#include "statistics/gui/listed_outcomes.h"
#include "storage/error.h"
#include "storage/number_text.h"
#include "storage/texts.h"
#include "widgets/themes.h"

#include <QBoxLayout>
#include <QComboBox>
#include <QDateTime>
#include <QFileDialog>
#include <QFormLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTableWidget>
#include <QThreadPool>
#include <QtCharts/QChart>
#include <QtCharts/QChartView>
#include <QtCharts/QDateTimeAxis>
#include <QtCharts/QLineSeries>
#include <QtCharts/QValueAxis>
#include <algorithm>
#include <atomic>

using namespace QtCharts;

namespace kavro {

namespace {

constexpr std::size_t kMaxPoints = 2000;

// Every k-th point and the last, at most about `limit` of them.
std::vector<ReplayPoint> thinned(const std::vector<ReplayPoint>& points, std::size_t limit) {
    // An empty curve returns here too, which out.back() below relies on.
    if (points.size() <= limit)
        return points;
    // Rounded up to keep to the limit: 5000 points with a limit of 2000 give 6999 / 2000 = 3, and
    // indexes 0, 3 ... 4998 make 1667 points.
    const std::size_t step = (points.size() + limit - 1) / limit;
    std::vector<ReplayPoint> out;
    for (std::size_t i = 0; i < points.size(); i += step)
        out.push_back(points[i]);
    // In that example index 4999 was stepped over and is added here, so the curve ends at its
    // final balance; a last point already taken is not repeated.
    if (out.back().time_ms != points.back().time_ms || out.back().balance != points.back().balance)
        out.push_back(points.back());
    return out;
}

// The chart's axis shows the computer's clock; the trades happened at
// Moscow wall-clock times, which it is to show as they are written.
qreal moscow_axis_ms(qint64 ms) {
    // A trade closed at 12:30 in Moscow becomes the moment when the computer's own clock reads
    // 12:30 that day, so the axis prints 12:30. The value serves the axis alone and must not be
    // mixed with real time_ms values.
    const QDateTime moscow = QDateTime::fromMSecsSinceEpoch(ms, moscow_zone());
    return static_cast<qreal>(
        QDateTime(moscow.date(), moscow.time(), Qt::LocalTime).toMSecsSinceEpoch());
}

QString amount(double value, const QString& currency) {
    return number_qtext(value) + currency;
}

QString signed_amount(double value, const QString& currency) {
    return (value > 0 ? QStringLiteral("+") : QString()) + amount(value, currency);
}

} // namespace

ReplayDialog::ReplayDialog(ReplayDialogOptions options, QWidget* parent)
    : QDialog(parent), options_(std::move(options)) {
    setObjectName(QStringLiteral("replay_dialog"));
    setWindowTitle(translate("MainWindow", "Проверка таблицы ММ на истории"));
    // Closing hides the dialog and leaves the object alive, with its outcomes and last result,
    // until its owner deletes it.
    setAttribute(Qt::WA_DeleteOnClose, false);
    resize(1100, 680);

    auto* layout = new QVBoxLayout(this);

    auto* intro = new QLabel(
        translate("MainWindow",
                  "Сделки, показанные в статистике (аккаунт и период фильтра), проходят по "
                  "выбранной таблице по правилам торговли: результаты те же, ставки — таблицы."),
        this);
    intro->setWordWrap(true);
    layout->addWidget(intro);

    auto* form = new QFormLayout;
    auto* source = new QWidget(this);
    auto* source_layout = new QHBoxLayout(source);
    source_layout->setContentsMargins(0, 0, 0, 0);
    // The two radio buttons exclude each other because they share a parent; choose_file() relies
    // on this to switch away from the editor.
    editor_choice_ = new QRadioButton(translate("MainWindow", "Таблица редактора"), source);
    editor_choice_->setObjectName(QStringLiteral("replay_editor_table"));
    file_choice_ = new QRadioButton(translate("MainWindow", "Файл mm_data.log"), source);
    file_choice_->setObjectName(QStringLiteral("replay_file_table"));
    file_edit_ = new QLineEdit(source);
    file_edit_->setObjectName(QStringLiteral("replay_file_path"));
    file_edit_->setPlaceholderText(translate("MainWindow", "путь к сохранённой таблице"));
    browse_ = new QPushButton(translate("MainWindow", "Выбрать…"), source);
    browse_->setObjectName(QStringLiteral("replay_browse"));
    source_layout->addWidget(editor_choice_);
    source_layout->addWidget(file_choice_);
    source_layout->addWidget(file_edit_, 1);
    source_layout->addWidget(browse_);
    (options_.editor_table ? editor_choice_ : file_choice_)->setChecked(true);
    // run() calls options_.editor_table without testing it when this button is checked, so without
    // that callback the file is preselected and the editor cannot be picked.
    editor_choice_->setEnabled(static_cast<bool>(options_.editor_table));
    form->addRow(translate("MainWindow", "Таблица:"), source);

    auto* start = new QWidget(this);
    auto* start_layout = new QHBoxLayout(start);
    start_layout->setContentsMargins(0, 0, 0, 0);
    balance_ = new QSpinBox(start);
    balance_->setObjectName(QStringLiteral("replay_start_balance"));
    balance_->setRange(1, 1000000000);
    balance_->setValue(1000);
    account_ = new QComboBox(start);
    account_->setObjectName(QStringLiteral("replay_account"));
    run_button_ = new QPushButton(translate("MainWindow", "Запустить"), start);
    run_button_->setObjectName(QStringLiteral("replay_run"));
    run_button_->setEnabled(false);
    start_layout->addWidget(balance_);
    start_layout->addWidget(new QLabel(translate("MainWindow", "Счёт:"), start));
    start_layout->addWidget(account_);
    start_layout->addStretch();
    start_layout->addWidget(run_button_);
    form->addRow(translate("MainWindow", "Начальный баланс:"), start);
    layout->addLayout(form);

    status_ = new QLabel(translate("MainWindow", "Чтение сделок…"), this);
    status_->setObjectName(QStringLiteral("replay_status"));
    status_->setWordWrap(true);
    layout->addWidget(status_);

    auto* results = new QHBoxLayout;
    chart_ = new QChart;
    chart_->legend()->setAlignment(Qt::AlignBottom);
    // The view takes ownership of the chart; chart_ is a plain pointer, valid as long as the view
    // lives.
    chart_view_ = new QChartView(chart_, this);
    chart_view_->setObjectName(QStringLiteral("replay_chart"));
    chart_view_->setRenderHint(QPainter::Antialiasing);
    chart_view_->setMinimumSize(420, 260);
    results->addWidget(chart_view_, 3);

    // show_result() addresses cells by number: column 0 is the replayed table, column 1 the real
    // trades, and the row titles must keep the order of its set() calls.
    figures_ = new QTableWidget(8, 2, this);
    figures_->setObjectName(QStringLiteral("replay_figures"));
    figures_->setHorizontalHeaderLabels(
        {translate("MainWindow", "Таблица"), translate("MainWindow", "На самом деле")});
    figures_->setVerticalHeaderLabels(
        {translate("MainWindow", "Итог"), translate("MainWindow", "Конечный баланс"),
         translate("MainWindow", "Макс. просадка"), translate("MainWindow", "Крупнейшая ставка"),
         translate("MainWindow", "Самая длинная серия убытков"),
         translate("MainWindow", "Строка, до которой она дошла"),
         translate("MainWindow", "Баланс для худшей серии"),
         translate("MainWindow", "Открыто опционов")});
    figures_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    figures_->horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
    figures_->verticalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
    figures_->setMinimumWidth(380);
    figures_->setCornerButtonEnabled(false);
    figures_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    figures_->setToolTip(translate(
        "MainWindow", "Баланс для худшей серии: на сколько баланс опускался ниже прежнего "
                      "максимума вместе со ставками открытых опционов — столько нужно иметь, "
                      "чтобы пройти эту серию."));
    auto* right = new QVBoxLayout;
    right->addWidget(figures_);
    right->addStretch();
    results->addLayout(right, 2);
    layout->addLayout(results, 1);

    auto* close = new QPushButton(translate("MainWindow", "Закрыть"), this);
    close->setObjectName(QStringLiteral("replay_close"));
    auto* bottom = new QHBoxLayout;
    bottom->addStretch();
    bottom->addWidget(close);
    layout->addLayout(bottom);

    fit_figures();
    connect(browse_, &QPushButton::clicked, this, [this] { choose_file(); });
    connect(run_button_, &QPushButton::clicked, this, [this] { run(); });
    connect(close, &QPushButton::clicked, this, &QDialog::reject);
    apply_theme();

    // The listed records are read into outcomes on a worker.
    read_listed_outcomes(this, options_.rows, [this](std::shared_ptr<const ReplayInput> input) {
        input_ = input;
        // One account's trades at a time: each has a balance of its own.
        const AccountLabels labels =
            options_.account_labels ? options_.account_labels() : AccountLabels{};
        QStringList accounts;
        for (const ReplayOutcome& o : input->outcomes)
            if (!accounts.contains(o.account))
                accounts << o.account;
        // The box shows the label, or the account itself when it has none; the raw account goes
        // into the item's data, where run() reads it.
        for (const QString& account : accounts)
            account_->addItem(labels.value(account, account), account);
        run_button_->setEnabled(!accounts.isEmpty());
        status_->setText(listed_outcomes_text(*input, !accounts.isEmpty()));
    });
}

void ReplayDialog::fit_figures() {
    // As tall as its rows, so no empty part of the table shows.
    figures_->resizeRowsToContents();
    // Header, frame at top and bottom, and rows: a header of 25, a frame of 1 and eight rows of 30
    // give 25 + 2 + 240 = 267 pixels.
    int height = figures_->horizontalHeader()->sizeHint().height() + 2 * figures_->frameWidth();
    for (int r = 0; r < figures_->rowCount(); ++r)
        height += figures_->rowHeight(r);
    figures_->setFixedHeight(height);
}

void ReplayDialog::apply_theme() {
    const QString theme = options_.theme ? options_.theme() : QStringLiteral("dark");
    const bool dark = theme != QLatin1String("light");
    // setTheme() puts in a background of its own, so it comes before the brushes; the other way
    // round the window's colour would be lost.
    chart_->setTheme(dark ? QChart::ChartThemeDark : QChart::ChartThemeLight);
    chart_->setBackgroundBrush(QColor(background_color(theme)));
    chart_view_->setBackgroundBrush(QColor(background_color(theme)));
    // The corner above the row titles takes the window's colour, not the
    // style's light default.
    figures_->setStyleSheet(table_style(theme) +
                            QStringLiteral("\nQTableCornerButton::section { border: none; "
                                           "background-color: ") +
                            background_color(theme) + QStringLiteral("; }"));
    figures_->horizontalHeader()->setStyleSheet(header_style(theme));
    figures_->verticalHeader()->setStyleSheet(header_style(theme));
}

void ReplayDialog::choose_file() {
    const QString path =
        options_.choose_file
            ? options_.choose_file(this)
            : QFileDialog::getOpenFileName(this, translate("MainWindow", "Таблица ММ"), QString(),
                                           QStringLiteral("mm_data.log (*.log);;* (*)"));
    // A cancelled choice gives an empty path and leaves the earlier path and table choice alone.
    if (path.isEmpty())
        return;
    file_edit_->setText(path);
    file_choice_->setChecked(true);
}

void ReplayDialog::run() {
    // One run at a time, and none before the outcomes are in. This return emits no
    // finished_replay, unlike the failures below.
    if (running_ || !input_)
        return;
    // The editor's cells are read here; a file is read on the worker.
    std::optional<Json> table;
    QString path;
    if (editor_choice_->isChecked()) {
        try {
            table = options_.editor_table();
        } catch (const std::exception& e) {
            show_failure(QString::fromUtf8(e.what()));
            return;
        }
    } else {
        path = file_edit_->text().trimmed();
        if (path.isEmpty()) {
            show_failure(translate("MainWindow", "Выберите файл таблицы."));
            return;
        }
    }
    // Set only once the table or the path is at hand, so the early returns above have nothing to
    // undo.
    running_ = true;
    run_button_->setEnabled(false);
    status_->setText(translate("MainWindow", "Идёт проверка…"));

    // Widgets may be read only on the GUI thread, so the values are copied out before the worker
    // starts, and changes made during a run do not affect it. The shared pointer keeps the
    // outcomes alive even if the dialog goes.
    const QString account = account_->currentData().toString();
    const double start = static_cast<double>(balance_->value());
    const auto input = input_;
    QPointer<ReplayDialog> self(this);
    QThreadPool::globalInstance()->start([self, input, table, path, account, start] {
        QString error;
        ReplayResult result;
        int mode = -1;
        QString currency;
        try {
            Json rows;
            try {
                // The editor's table, when there is one, is used instead of the path. A reading
                // error gets a message of its own here, to tell it from an error of the replay,
                // and then lands in the outer catch.
                rows = table ? table_rows(*table) : read_table_file(path);
            } catch (const std::exception& e) {
                throw Error(sstr(fill(translate("MainWindow", "таблица не читается ({reason})"),
                                      QStringLiteral("reason"), QString::fromUtf8(e.what()))));
            }
            mode = table_mode(rows);
            if (mode < 0)
                throw Error(sstr(
                    translate("MainWindow", "в первой строке таблицы нет режима ММ от 0 до 4")));
            std::vector<ReplayOutcome> outcomes;
            // Keeps the chosen account's outcomes in their order. The currency comes from the
            // first of them and is used for display only.
            for (const ReplayOutcome& o : input->outcomes)
                if (o.account == account)
                    outcomes.push_back(o);
            if (!outcomes.empty())
                currency = outcomes.front().currency;
            ReplaySetup setup;
            setup.start_balance = start;
            if (!account.isEmpty())
                setup.account = account;
            result = replay_table(outcomes, rows, mode, setup);
        } catch (const std::exception& e) {
            error = QString::fromUtf8(e.what());
        }
        // The dialog may be destroyed while the worker runs. Testing self inside the queued call,
        // on the thread the dialog lives in, means it cannot vanish between the test and its use.
        QMetaObject::invokeMethod(
            qApp,
            [self, error, result = std::move(result), mode, currency]() {
                if (!self)
                    return;
                // Reset before anything is shown: finished_replay is emitted inside show_result()
                // and show_failure(), and a slot connected to it can start the next run straight
                // away.
                self->running_ = false;
                self->run_button_->setEnabled(true);
                if (!error.isEmpty())
                    self->show_failure(error);
                else
                    self->show_result(result, mode, currency);
            },
            Qt::QueuedConnection);
    });
}

// Escaped because QLabel can take text with tags for rich text, which would garble the reason.
// Only the status changes: the figures and chart of an earlier run stay on screen.
void ReplayDialog::show_failure(const QString& text) {
    status_->setText(fill(translate("MainWindow", "Проверка не выполнена: {reason}"),
                          QStringLiteral("reason"), text.toHtmlEscaped()));
    emit finished_replay(false);
}

void ReplayDialog::show_result(const ReplayResult& result, int mode, const QString& currency) {
    const auto set = [this](int row, int column, const QString& text) {
        // The table owns the item and deletes the one it replaces, so repeated runs do not pile
        // up.
        auto* item = new QTableWidgetItem(text);
        item->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
        figures_->setItem(row, column, item);
    };
    const ReplayFigures* both[2] = {&result.replay, &result.real};
    for (int c = 0; c < 2; ++c) {
        const ReplayFigures& f = *both[c];
        set(0, c, signed_amount(f.result, currency));
        set(1, c, amount(f.final_balance, currency));
        set(2, c, amount(f.max_drawdown, currency));
        set(3, c, amount(f.largest_stake, currency));
        set(4, c, QString::number(f.longest_losing_run));
        set(5, c, f.losing_run_row > 0 ? QString::number(f.losing_run_row) : QStringLiteral("—"));
        set(6, c, amount(f.needed_balance, currency));
        set(7, c, QString::number(f.opened));
    }

    chart_->removeAllSeries();
    for (QAbstractAxis* axis : chart_->axes())
        chart_->removeAxis(axis);
    auto* x = new QDateTimeAxis;
    x->setFormat(QStringLiteral("dd.MM HH:mm"));
    auto* y = new QValueAxis;
    chart_->addAxis(x, Qt::AlignBottom);
    chart_->addAxis(y, Qt::AlignLeft);
    // Starting from the opening balance keeps it in view and gives empty curves a valid range.
    double low = result.replay.start_balance, high = low;
    qint64 first = 0, last = 0;
    const auto add = [&](const ReplayFigures& f, const QString& name) {
        auto* series = new QLineSeries;
        series->setName(name);
        for (const ReplayPoint& p : thinned(f.curve, kMaxPoints)) {
            series->append(moscow_axis_ms(p.time_ms), p.balance);
            low = std::min(low, p.balance);
            high = std::max(high, p.balance);
        }
        if (!f.curve.empty()) {
            // Relies on each curve being in time order, so that its ends are its earliest and
            // latest points; the axis then spans both curves.
            first = first == 0 ? f.curve.front().time_ms : std::min(first, f.curve.front().time_ms);
            last = std::max(last, f.curve.back().time_ms);
        }
        // attachAxis() needs the series and the axis to be in the same chart already, so this line
        // cannot move below the two calls after it.
        chart_->addSeries(series);
        series->attachAxis(x);
        series->attachAxis(y);
    };
    add(result.replay, fill(translate("MainWindow", "Таблица (режим {mode})"),
                            QStringLiteral("mode"), QString::number(mode)));
    add(result.real, translate("MainWindow", "На самом деле"));
    // With no points, or all of them at one time, the range would have no width, so it is not set.
    if (last > first)
        x->setRange(QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(moscow_axis_ms(first))),
                    QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(moscow_axis_ms(last))));
    x->setTitleText(translate("MainWindow", "Время закрытия (МСК)"));
    // Five percent of space above and below, at least 1: balances from 900 to 1300 give 880 to
    // 1320, and a flat 1000 gives 999 to 1001 rather than an empty range.
    const double margin = std::max(1.0, (high - low) * 0.05);
    y->setRange(low - margin, high + margin);
    // Comes after the new series and axes are in the chart, so the theme covers them, and after
    // the cells are filled, so fit_figures() measures the rows with their text.
    apply_theme();
    fit_figures();

    const ReplaySkips& s = result.skipped;
    QStringList notes;
    QString opened = translate("MainWindow", "Режим {mode}: открыто опционов {opened} из {count}.");
    opened = fill(opened, QStringLiteral("mode"), QString::number(mode));
    opened = fill(opened, QStringLiteral("opened"), QString::number(result.replay.opened));
    notes << fill(opened, QStringLiteral("count"), QString::number(result.real.opened));
    // text is the untranslated key: QT_TRANSLATE_NOOP only marks it for extraction, and
    // translated() looks it up when the note is made. A count of 0 adds no note.
    const auto note = [&](int n, const char* text) {
        if (n > 0)
            notes << fill(translated(text), QStringLiteral("count"), QString::number(n));
    };
    note(s.blocked, QT_TRANSLATE_NOOP("MainWindow", "Пропущено из-за открытого опциона: {count}."));
    note(s.take_profit, QT_TRANSLATE_NOOP("MainWindow", "Остановлено тейк профитом: {count}."));
    note(s.stop_loss, QT_TRANSLATE_NOOP("MainWindow", "Остановлено стоп лоссом: {count}."));
    note(s.limits, QT_TRANSLATE_NOOP("MainWindow", "Ставка вне лимитов аккаунта: {count}."));
    note(s.funds, QT_TRANSLATE_NOOP("MainWindow", "Не хватило баланса на ставку: {count}."));
    note(s.weekend, QT_TRANSLATE_NOOP("MainWindow", "Серия попала бы на выходные: {count}."));
    note(s.error, QT_TRANSLATE_NOOP("MainWindow", "Таблица не сказала, что делать: {count}."));
    note(result.unfinished_series,
         QT_TRANSLATE_NOOP("MainWindow", "Серий не завершено к концу истории: {count}."));
    status_->setText(notes.join(QLatin1Char(' ')));
    // Emitted last, when the figures, chart and status already show this run.
    emit finished_replay(true);
}

} // namespace kavro
