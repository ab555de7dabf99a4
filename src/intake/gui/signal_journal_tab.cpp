/*
 * Shows the signal journal as a read-only table with an outcome filter and a latency line. A
 * one-second timer and the filter both end in refresh(), which copies the journal's records, cuts
 * them down with listed_records() and hands the result to the model; the latency line is then
 * worked out from the rows the model holds, so it follows the filter too. The tab never writes to
 * the journal. The widgets exist only after build(), and refresh() does nothing before it.
 */
#include "intake/gui/signal_journal_tab.h"

#include "storage/clock.h"
#include "storage/texts.h"

#include <QBrush>
#include <QColor>
#include <QComboBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QTableView>
#include <QTimer>
#include <QVBoxLayout>

namespace kavro {

namespace {

constexpr int kRefreshMs = 1000;
constexpr int kVersionLabelClearance = 36;
// Caps the rows after filtering: with an outcome chosen, up to 1000 records of that outcome are
// listed, however many others lie between them.
constexpr std::size_t kListed = 1000;

// A missing timing gives an empty cell, so that it cannot be mistaken for a measured 0.
QString micros(const std::optional<qint64>& us) {
    return us ? QString::number(*us) : QString();
}

// The text depends on the outcome because a record carries different members for each: option, row
// and mode for a trade, test and reason for a refusal or a skip, the reason alone for a failure. A
// trade without an option id shows "-" in its place.
QString details(const SignalRecord& r) {
    switch (r.outcome) {
    case SignalOutcome::Traded:
        return fill(fill(fill(translate("MainWindow", "Опцион {id}, строка {row}, режим {mode}"),
                              QStringLiteral("id"),
                              r.option_id ? QString::number(*r.option_id) : QStringLiteral("-")),
                         QStringLiteral("row"), QString::number(r.row)),
                    QStringLiteral("mode"), QString::number(r.mode));
    case SignalOutcome::Refused:
    case SignalOutcome::Skipped:
        return r.reason.isEmpty() ? test_label(r.test)
                                  : test_label(r.test) + QStringLiteral(": ") + r.reason;
    case SignalOutcome::Failed:
        return r.reason;
    }
    return {};
}

} // namespace

// The whole table is replaced, so this is a model reset and not row inserts; a view forgets its
// selection and current cell with it. The records must change only between the begin and end
// calls, or the view could read rows that are gone.
void SignalJournalModel::set_records(std::vector<SignalRecord> records) {
    beginResetModel();
    records_ = std::move(records);
    endResetModel();
}

// A valid parent means a cell of the table, and cells have no children here; without the test each
// cell would claim the whole list again.
int SignalJournalModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(records_.size());
}

int SignalJournalModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : kColumnCount;
}

QVariant SignalJournalModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= rowCount())
        return {};
    const SignalRecord& r = records_[static_cast<std::size_t>(index.row())];
    // The tooltip repeats the cell's text in each column, which is how a detail cut off by the
    // column's width can still be read.
    if (role == Qt::DisplayRole || role == Qt::ToolTipRole) {
        switch (index.column()) {
        case kTime:
            return to_moscow(r.time).toString(QStringLiteral("dd-MM-yyyy HH:mm:ss.zzz"));
        case kPair:
            return r.pair;
        case kDirection:
            return r.direct;
        case kReceived:
            return QString(r.received_pair + QLatin1Char(':') + r.received_direct);
        case kOutcome:
            return outcome_label(r.outcome);
        case kDetails:
            return details(r);
        case kEngineStart:
            return micros(r.engine_start_us);
        case kFrameWritten:
            return micros(r.frame_written_us);
        case kAnswer:
            return micros(r.answer_us);
        default:
            return {};
        }
    }
    // Relies on the order of Column: the three timing columns come last, so a column put after
    // kEngineStart is right-aligned as well.
    if (role == Qt::TextAlignmentRole && index.column() >= kEngineStart)
        return int(Qt::AlignRight | Qt::AlignVCenter);
    // Only Traded and Failed get a colour; for the others the empty value leaves the view's own
    // text colour.
    if (role == Qt::ForegroundRole && index.column() == kOutcome) {
        switch (r.outcome) {
        case SignalOutcome::Traded:
            return QBrush(QColor(QStringLiteral("#2e9d4f")));
        case SignalOutcome::Failed:
            return QBrush(QColor(QStringLiteral("#d64545")));
        default:
            return {};
        }
    }
    return {};
}

QVariant SignalJournalModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return QAbstractTableModel::headerData(section, orientation, role);
    // The titles stand in the order of Column, which is their only link to it: a column added or
    // moved there needs the same change here. The macro only marks the strings for translation;
    // the lookup happens at each call.
    static constexpr const char* titles[kColumnCount] = {
        QT_TRANSLATE_NOOP("MainWindow", "Время (МСК)"),
        QT_TRANSLATE_NOOP("MainWindow", "Пара"),
        QT_TRANSLATE_NOOP("MainWindow", "Направление"),
        QT_TRANSLATE_NOOP("MainWindow", "Получено"),
        QT_TRANSLATE_NOOP("MainWindow", "Итог"),
        QT_TRANSLATE_NOOP("MainWindow", "Подробности"),
        QT_TRANSLATE_NOOP("MainWindow", "Движок, мкс"),
        QT_TRANSLATE_NOOP("MainWindow", "Запрос отправлен, мкс"),
        QT_TRANSLATE_NOOP("MainWindow", "Ответ, мкс"),
    };
    if (section < 0 || section >= kColumnCount)
        return {};
    return translated(titles[section]);
}

SignalJournalTab::SignalJournalTab(std::shared_ptr<SignalJournal> journal, QWidget* parent,
                                   bool later)
    : QWidget(parent), journal_(std::move(journal)) {
    setObjectName(QStringLiteral("tab_signals"));
    if (!later)
        build();
}

void SignalJournalTab::build() {
    // built() tests view_, so a second call stops here before it adds another layout or timer.
    if (built())
        return;
    auto* layout = new QVBoxLayout(this);
    // The window's version label sits in its bottom-left corner, up to 30 px
    // above the bottom edge: the table and its scroll bar end above it.
    {
        const QMargins m = layout->contentsMargins();
        layout->setContentsMargins(m.left(), m.top(), m.right(), kVersionLabelClearance);
    }

    auto* controls = new QHBoxLayout;
    auto* filter_label = new QLabel(translate("MainWindow", "Итог:"), this);
    filter_ = new QComboBox(this);
    filter_->setObjectName(QStringLiteral("signals_outcome_filter"));
    // This entry's empty key matches no outcome, so chosen_outcome() gives nullopt and
    // listed_records() keeps everything. The other entries carry the key and not the label, which
    // keeps the filter independent of the interface language.
    filter_->addItem(translate("MainWindow", "Все"), QString());
    for (SignalOutcome o : {SignalOutcome::Traded, SignalOutcome::Refused, SignalOutcome::Skipped,
                            SignalOutcome::Failed})
        filter_->addItem(outcome_label(o), outcome_key(o));
    latency_ = new QLabel(this);
    latency_->setObjectName(QStringLiteral("signals_latency"));
    controls->addWidget(filter_label);
    controls->addWidget(filter_);
    controls->addStretch(1);
    controls->addWidget(latency_);
    layout->addLayout(controls);

    model_ = new SignalJournalModel(this);
    view_ = new QTableView(this);
    view_->setObjectName(QStringLiteral("signals_view"));
    // The model goes in before the column settings below: the header has no sections until it
    // knows the model's columns.
    view_->setModel(model_);
    view_->setSelectionBehavior(QAbstractItemView::SelectRows);
    view_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    view_->verticalHeader()->setVisible(false);
    // This call sets the mode of all sections, so it has to come before the exception made for the
    // details column.
    view_->horizontalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
    // The details say why: wide enough to read, the whole text in the tooltip.
    view_->horizontalHeader()->setSectionResizeMode(SignalJournalModel::kDetails,
                                                    QHeaderView::Interactive);
    view_->setColumnWidth(SignalJournalModel::kDetails, 380);
    layout->addWidget(view_, 1);

    // Connected after the filter is filled, since adding the first entry to an empty combo box
    // already changes its index. The refresh is forced because another filter changes the list
    // while the journal's version stays the same.
    connect(filter_, qOverload<int>(&QComboBox::currentIndexChanged), this,
            [this] { refresh(true); });
    timer_ = new QTimer(this);
    timer_->setInterval(kRefreshMs);
    connect(timer_, &QTimer::timeout, this, [this] { refresh(); });
    timer_->start();
    refresh(true);
}

std::optional<SignalOutcome> SignalJournalTab::chosen_outcome() const {
    return outcome_from_key(filter_->currentData().toString());
}

void SignalJournalTab::refresh(bool force) {
    if (!journal_ || !built())
        return;
    // The version is read before the records. A record added between the two calls is then listed
    // now and costs one more refresh at the next tick; read the other way round, it could be
    // missed until the journal changed again.
    const quint64 version = journal_->version();
    if (!force && seen_any_ && version == seen_version_)
        return;
    seen_version_ = version;
    seen_any_ = true;
    model_->set_records(listed_records(journal_->recent(), chosen_outcome(), kListed));

    const JournalLatency latency = frame_latency(model_->records());
    // With at least one measurement both percentiles hold a value, which the dereferences in the
    // other branch depend on.
    if (latency.measured == 0) {
        latency_->setText(translate("MainWindow", "Нет замеров до отправки запроса"));
    } else {
        QString text = translate(
            "MainWindow", "Получен → запрос отправлен: p50 {p50} мкс, p95 {p95} мкс ({count})");
        text = fill(text, QStringLiteral("p50"), QString::number(*latency.p50_us));
        text = fill(text, QStringLiteral("p95"), QString::number(*latency.p95_us));
        text = fill(text, QStringLiteral("count"), QString::number(latency.measured));
        latency_->setText(text);
    }
}

} // namespace kavro
