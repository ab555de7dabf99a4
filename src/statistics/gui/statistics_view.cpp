#include "statistics/gui/statistics_view.h"

#include "statistics/serial_worker.h"
#include "statistics/statistic_store.h"
#include "statistics/statistic_summary.h"
#include "storage/error.h"
#include "storage/logging.h"
#include "storage/texts.h"
#include "widgets/main_form.h"
#include "widgets/message_box.h"
#include "widgets/themes.h"

#include <QApplication>
#include <QComboBox>
#include <QDateTimeEdit>
#include <QEvent>
#include <QFileInfo>
#include <QFileSystemWatcher>
#include <QGridLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollBar>
#include <QTableView>
#include <QTableWidget>
#include <QTimer>
#include <cstring>
#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace kavro {

namespace {

// A history freed leaves its pages with the allocator, which keeps them for
// the next one; handing them back keeps the resident size near what is live.
void give_back_free_memory() {
#if defined(__GLIBC__)
    malloc_trim(0);
#endif
}

// The colours of the list.
const QColor kGrey(147, 147, 147);
const QColor kRed(168, 62, 62);
const QColor kGreen(40, 167, 69);

// A trade cell: its field lies 1 px inside the cell and the text 3 px inside
// the field; a column is at least kMinCellWidth wide and gives its widest
// text kCellAir more.
constexpr int kFieldInset = 4;
constexpr int kCellAir = 8;
constexpr int kMinCellWidth = 90;
// Rows measured when the columns are fitted before the list is on screen:
// about a screen's worth, so that a large list stays cheap to show.
constexpr int kMeasuredRows = 60;

// A colour written as a stylesheet writes it: "#121a3d", "rgb(1,2,3)",
// "rgba(1,2,3,150)" or a colour name.
QColor css_color(const QString& text) {
    static const QRegularExpression rgb(QStringLiteral(
        R"(^\s*rgba?\(\s*(\d+)\s*,\s*(\d+)\s*,\s*(\d+)\s*(?:,\s*(\d+)\s*)?\)\s*$)"));
    // The pattern takes whole numbers only. A missing alpha means opaque, so "rgb(1,2,3)" gets
    // 255; a text that does not match goes to QColor as a name or "#" value.
    const auto m = rgb.match(text);
    if (m.hasMatch())
        return QColor(m.captured(1).toInt(), m.captured(2).toInt(), m.captured(3).toInt(),
                      m.captured(4).isEmpty() ? 255 : m.captured(4).toInt());
    return QColor(text.trimmed());
}

// The titles of the twelve columns.
QString column_title(int column) {
    // The numbers must agree with those trade_cell_text uses, as the list and the CSV export pair
    // title and cell by column number alone.
    switch (column) {
    case 0: return translate("MainWindow", "Счёт");
    case 1: return translate("MainWindow", "Актив");
    case 2: return translate("MainWindow", "Время открытия");
    case 3: return translate("MainWindow", "Экспирация");
    case 4: return translate("MainWindow", "Время закрытия");
    case 5: return translate("MainWindow", "Цена открытия");
    case 6: return translate("MainWindow", "Тип сделки");
    case 7: return translate("MainWindow", "Цена закрытия");
    case 8: return translate("MainWindow", "Пункты");
    case 9: return translate("MainWindow", "Объём");
    case 10: return translate("MainWindow", "Процент");
    case 11: return translate("MainWindow", "Результат");
    default: return {};
    }
}

// The summary rows: member and label.
const char* const kSummaryMembers[] = {
    "total",          "profit",           "loss",           "refund",
    "winrate",        "net_profit",       "gross_profit",   "gross_loss",
    "avg_profit_trade", "avg_loss_trade", "max_consecutive_wins", "max_consecutive_losses"};

QString summary_label(int row) {
    // Row n here must describe member n of kSummaryMembers: row 4 is the win rate in both. A new
    // row needs an entry in each.
    switch (row) {
    case 0: return translate("MainWindow", "Всего (Total)");
    case 1: return translate("MainWindow", "Прибыльных (Profit)");
    case 2: return translate("MainWindow", "Убыточных (Loss)");
    case 3: return translate("MainWindow", "С возвратом (Refund)");
    case 4: return translate("MainWindow", "Процент побед % (Win rate %)");
    case 5: return translate("MainWindow", "Общий результат (Total net profit)");
    case 6: return translate("MainWindow", "Сумма прибыльных (Gross profit)");
    case 7: return translate("MainWindow", "Сумма убыточных (Gross loss)");
    case 8: return translate("MainWindow", "Средняя прибыльная (Average profit trade)");
    case 9: return translate("MainWindow", "Средняя убыточная (Average loss trade)");
    case 10: return translate("MainWindow", "Макс. непрерывных выигрышей (Max consecutive wins)");
    case 11: return translate("MainWindow", "Макс. непрерывных проигрышей (Max consecutive losses)");
    default: return {};
    }
}
// Taken from the member list, so set_up_summary_table and update_summary run over the same rows.
constexpr int kSummaryRowCount = static_cast<int>(std::size(kSummaryMembers));

bool is_money_member(const char* name) {
    for (const char* money :
         {"net_profit", "gross_profit", "gross_loss", "avg_profit_trade", "avg_loss_trade"})
        if (std::strcmp(name, money) == 0)
            return true;
    return false;
}

} // namespace

// ---- the trades model ---------------------------------------------------------------

TradesTableModel::TradesTableModel(QObject* parent) : QAbstractTableModel(parent) {}

int TradesTableModel::rowCount(const QModelIndex& parent) const {
    if (parent.isValid() || !rows_)
        return 0;
    return static_cast<int>(rows_->newest_first.size());
}

int TradesTableModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : TRADE_COLUMN_COUNT;
}

QVariant TradesTableModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || !rows_ || index.row() >= rowCount())
        return {};
    const StoredTrade& record = this->record(index.row());
    switch (role) {
    case Qt::DisplayRole:
    case Qt::ToolTipRole:
        try {
            return trade_cell_text(record, index.column(), labels_);
        } catch (const std::exception&) {
            return QStringLiteral("N/A"); // the refresh checked every cell already
        }
    case Qt::TextAlignmentRole:
        return int(Qt::AlignCenter);
    case ToneRole:
        if (index.column() == RESULT_COLUMN) {
            switch (result_tone(record)) {
            case ResultTone::Grey: return GreyResult;
            case ResultTone::Red: return RedResult;
            case ResultTone::Green: return GreenResult;
            }
        }
        if (index.column() == TRADE_TYPE_COLUMN) {
            const QString type = trade_cell_text(record, TRADE_TYPE_COLUMN, labels_);
            if (type == QLatin1String("SELL"))
                return SellType;
            if (type == QLatin1String("BUY"))
                return BuyType;
        }
        return CellTone;
    default:
        return {};
    }
}

QVariant TradesTableModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation == Qt::Horizontal && role == Qt::DisplayRole)
        return column_title(section);
    return QAbstractTableModel::headerData(section, orientation, role);
}

Qt::ItemFlags TradesTableModel::flags(const QModelIndex&) const {
    return Qt::NoItemFlags; // disabled: neither editable nor selectable
}

std::shared_ptr<const StatisticRows>
TradesTableModel::set_rows(std::shared_ptr<const StatisticRows> rows, AccountLabels labels,
                           std::vector<std::size_t> order) {
    beginResetModel();
    std::swap(rows_, rows);
    labels_ = std::move(labels);
    order_ = rows_ && order.size() == rows_->newest_first.size() ? std::move(order)
                                                                 : std::vector<std::size_t>{};
    endResetModel();
    return rows;
}

void TradesTableModel::set_order(std::vector<std::size_t> order) {
    if (!rows_ || (!order.empty() && order.size() != rows_->newest_first.size()))
        return;
    order_ = std::move(order);
    if (rowCount() > 0)
        emit dataChanged(index(0, 0), index(rowCount() - 1, TRADE_COLUMN_COUNT - 1));
}

const StoredTrade& TradesTableModel::record(int row) const {
    const auto at = static_cast<std::size_t>(row);
    return *rows_->newest_first[order_.empty() ? at : order_[at]];
}

// ---- the cell delegate --------------------------------------------------------------

TradeCellDelegate::TradeCellDelegate(std::function<QString()> theme, QObject* parent)
    : QStyledItemDelegate(parent), theme_(std::move(theme)) {}

void TradeCellDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                              const QModelIndex& index) const {
    const int tone = index.data(TradesTableModel::ToneRole).toInt();
    const QString theme = theme_ ? theme_() : QStringLiteral("dark");
    QColor background = css_color(allowed_color(theme));
    QColor text_color = option.palette.color(QPalette::Disabled, QPalette::Text);
    bool bold = false;
    switch (tone) {
    case TradesTableModel::GreyResult: background = kGrey; text_color = Qt::white; break;
    case TradesTableModel::RedResult: background = kRed; text_color = Qt::white; break;
    case TradesTableModel::GreenResult: background = kGreen; text_color = Qt::white; break;
    case TradesTableModel::SellType: text_color = kRed; bold = true; break;
    case TradesTableModel::BuyType: text_color = kGreen; bold = true; break;
    default: break;
    }

    painter->save();
    // The field: a square, flat panel with a one-pixel frame inside the cell.
    const QRect field = option.rect.adjusted(1, 1, -1, -1);
    painter->fillRect(field, background);
    painter->setPen(option.palette.color(QPalette::Disabled, QPalette::Mid));
    painter->drawRect(field.adjusted(0, 0, -1, -1));
    QFont font = option.font;
    font.setBold(bold);
    painter->setFont(font);
    painter->setPen(text_color);
    const QRect text_rect = field.adjusted(kFieldInset - 1, 0, 1 - kFieldInset, 0);
    const QString text = QFontMetrics(font).elidedText(index.data(Qt::DisplayRole).toString(),
                                                       Qt::ElideRight, text_rect.width());
    painter->drawText(text_rect, Qt::AlignCenter | Qt::TextSingleLine, text);
    painter->restore();
}

QSize TradeCellDelegate::sizeHint(const QStyleOptionViewItem& option,
                                  const QModelIndex& index) const {
    // The whole text inside the field paint() draws, with a little air. Rows
    // have a fixed height; the height here is that of a line of text.
    QFont font = option.font;
    const int tone = index.data(TradesTableModel::ToneRole).toInt();
    font.setBold(tone == TradesTableModel::SellType || tone == TradesTableModel::BuyType);
    const QFontMetrics metrics(font);
    const int text = metrics.horizontalAdvance(index.data(Qt::DisplayRole).toString());
    return QSize(std::max(text + 2 * kFieldInset + kCellAir, kMinCellWidth),
                 metrics.height() + 2 * kFieldInset);
}

// ---- the view -----------------------------------------------------------------------

StatisticsView::StatisticsView(const MainForm& form, StatisticsViewOptions options, QWidget* window)
    : QObject(window), form_(form), options_(std::move(options)), window_(window),
      model_(new TradesTableModel(this)), file_path_(statistic_file_path()),
      worker_(std::make_unique<SerialWorker>()) {
    if (!options_.boxes)
        throw Error("the statistics view needs message boxes");

    QTableView* table = form_.trades_table;
    table->setModel(model_);
    table->setItemDelegate(new TradeCellDelegate(options_.theme, table));
    table->setSelectionMode(QAbstractItemView::NoSelection);
    table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table->setWordWrap(false);
    table->setShowGrid(false);
    table->verticalHeader()->setVisible(false);
    // Every row is as high as a single-line field; a fixed height keeps
    // large lists cheap to lay out.
    table->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    table->verticalHeader()->setDefaultSectionSize(QLineEdit().sizeHint().height() + 2);
    // Every column as wide as its title and the texts shown so far, the last
    // one taking what is left; a list wider than the tab scrolls sideways
    // instead of cutting. Only the rows on screen are measured, so that a
    // large list stays cheap to show; scrolling measures the rows it brings.
    QHeaderView* header = table->horizontalHeader();
    header->setMinimumSectionSize(kMinCellWidth);
    header->setSectionResizeMode(QHeaderView::Interactive);
    header->setStretchLastSection(false);
    table->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    table->setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
    // A click on a column's title sorts the list by it (see set_trade_sort).
    header->setSectionsClickable(true);
    header->setSortIndicatorShown(true);
    header->setSortIndicator(-1, Qt::AscendingOrder);
    connect(header, &QHeaderView::sectionClicked, this,
            [this](int column) { set_trade_sort(next_trade_sort(sort_, column)); });
    table->viewport()->installEventFilter(this);
    connect(table->verticalScrollBar(), &QScrollBar::valueChanged, this,
            [this] { fit_trade_columns(); });
    fit_trade_columns();
    set_up_summary_table();
}

// The listener goes first, so that saves stop asking for refreshes. The worker must end while the
// object is still whole, because its jobs hold this.
StatisticsView::~StatisticsView() {
    stop_listening();
    worker_.reset(); // waits for a running job; its results are then dropped
}

void StatisticsView::stop_listening() {
    // Zero means not registered. Setting it back lets the destructor call this again after stop().
    if (saved_listener_ != 0)
        remove_statistic_saved_listener(saved_listener_);
    saved_listener_ = 0;
}

void StatisticsView::set_up_summary_table() {
    QTableWidget* table = form_.summary_table;
    table->setRowCount(kSummaryRowCount);
    table->setColumnCount(2);
    table->setFrameShape(QFrame::NoFrame);
    table->setContentsMargins(0, 0, 0, 0);
    table->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table->horizontalHeader()->setVisible(false);
    table->verticalHeader()->setVisible(false);
    table->horizontalHeader()->setSectionResizeMode(0, QHeaderView::ResizeToContents);
    table->horizontalHeader()->setSectionResizeMode(1, QHeaderView::Stretch);
    table->verticalHeader()->setSectionResizeMode(QHeaderView::Stretch);
    for (int row = 0; row < kSummaryRowCount; ++row) {
        auto* label = new QTableWidgetItem(summary_label(row));
        label->setFlags(Qt::ItemIsEnabled);
        table->setItem(row, 0, label);
        auto* value = new QTableWidgetItem(QStringLiteral("N/A"));
        value->setFlags(Qt::ItemIsEnabled);
        value->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
        table->setItem(row, 1, value);
    }
    fit_summary();
}

// To be called once: a second call would connect again, and each click would act twice.
void StatisticsView::connect_buttons() {
    connect(form_.btn_apply, &QPushButton::clicked, this, [this] { update_all_statistic(); });
    connect(form_.delete_stats, &QPushButton::clicked, this, [this] { delete_statistic(); });
}

void StatisticsView::set_default_period(const QDate& today) {
    for (QDateTimeEdit* edit : {form_.dateTimeEdit_1, form_.dateTimeEdit_2}) {
        edit->setMinimumDate(QDate(100, 1, 1));
        connect(edit, &QDateTimeEdit::dateTimeChanged, this, &StatisticsView::on_datetime_changed);
    }
    form_.dateTimeEdit_1->setDateTime(QDateTime(today.addDays(-99999), QTime(0, 0)));
    auto_end_ = QDateTime(today.addDays(1), QTime(0, 0));
    form_.dateTimeEdit_2->setDateTime(auto_end_);
}

void StatisticsView::follow_the_clock() {
    if (!options_.today || !auto_end_.isValid() || form_.dateTimeEdit_2->dateTime() != auto_end_)
        return; // the user chose the end
    const QDateTime end(options_.today().addDays(1), QTime(0, 0));
    if (end == auto_end_)
        return;
    auto_end_ = end;
    form_.dateTimeEdit_2->setDateTime(end);
}

// To be called once, as each call makes new timers and connections. It reads nothing itself: the
// first rows come with a trigger such as the first tick or update_all_statistic.
void StatisticsView::start() {
    timer_ = new QTimer(this);
    timer_->setInterval(options_.refresh_period_ms);
    connect(timer_, &QTimer::timeout, this, [this] { refresh_if_changed(); });
    timer_->start();

    // A change in the data folder is looked at shortly after it happened, so
    // that a new result shows without waiting for the next timer period. The
    // look costs one file status when the statistics file did not change.
    prompt_ = new QTimer(this);
    // Starting a running timer begins the wait again, so a burst of folder changes leads to one
    // look after the last of them.
    prompt_->setSingleShot(true);
    // Past the file time step, so that what it reads counts as settled.
    prompt_->setInterval(int(FINE_FILE_TIME_STEP_MS) + 50);
    connect(prompt_, &QTimer::timeout, this, [this] { refresh_if_changed(); });
    watcher_ = new QFileSystemWatcher(this);
    // The folder is watched, not the file: a save that puts a new file in place would end a watch
    // on the old one.
    const QString folder = QFileInfo(file_path_).absolutePath();
    if (options_.watch_data_folder && watcher_->addPath(folder))
        connect(watcher_, &QFileSystemWatcher::directoryChanged, prompt_,
                [this] { prompt_->start(); });

    // A save of this process shows at once: its version is shared in memory,
    // so the refresh reads nothing from the disk.
    if (saved_listener_ == 0)
        saved_listener_ = add_statistic_saved_listener([this] {
            // Queued, so the refresh runs later on the view's own thread, whichever thread saved,
            // and not inside the save.
            QMetaObject::invokeMethod(this, [this] { refresh_if_changed(); }, Qt::QueuedConnection);
        });

    connect(form_.toggleSummaryButton, &QPushButton::clicked, this, [this] { toggle_summary(); });
    form_.toggleSummaryButton->setText(translate("MainWindow", "Скрыть сводку"));
}

void StatisticsView::stop() {
    // The pointers are null if start() never ran. A job already running still delivers its rows.
    if (timer_ != nullptr)
        timer_->stop();
    if (prompt_ != nullptr)
        prompt_->stop();
    if (watcher_ != nullptr)
        watcher_->removePaths(watcher_->directories());
    stop_listening();
}

StatisticFilter StatisticsView::current_filter() const {
    StatisticFilter filter;
    const QString account = form_.type_account_statistic->currentData().toString();
    filter.account = account.isEmpty() ? QStringLiteral("any") : account;
    filter.from = wall_time_key(form_.dateTimeEdit_1->dateTime());
    filter.to = wall_time_key(form_.dateTimeEdit_2->dateTime());
    if (pair_search_ != nullptr)
        filter.pair = pair_search_->text().trimmed();
    return filter;
}

void StatisticsView::set_pair_search(QLineEdit* edit) {
    pair_search_ = edit;
    connect(edit, &QLineEdit::textChanged, this, [this] { request(false); });
}

void StatisticsView::apply_period_preset(PeriodPreset preset, const QDate& today) {
    const PeriodRange range = period_preset_range(preset, today);
    form_.dateTimeEdit_1->setDateTime(range.from);
    form_.dateTimeEdit_2->setDateTime(range.to);
    // All time is the start-up period: its end follows the date again. The
    // others name their days: "today" left running past midnight stays the
    // day it was chosen for, rather than growing to two days.
    auto_end_ = preset == PeriodPreset::AllTime ? range.to : QDateTime();
    update_all_statistic();
}

void StatisticsView::set_trade_sort(const TradeSort& sort) {
    if (sort == sort_)
        return;
    sort_ = sort;
    apply_sort();
    emit sort_changed();
}

void StatisticsView::apply_sort() {
    QHeaderView* header = form_.trades_table->horizontalHeader();
    header->setSortIndicator(sort_.column,
                             sort_.descending ? Qt::DescendingOrder : Qt::AscendingOrder);
    std::shared_ptr<const StatisticRows> rows = model_->rows();
    if (!rows)
        return;
    if (sort_.column < 0) {
        model_->set_order({});
        return;
    }
    // Some tens of milliseconds at 100,000 rows: on the worker, which holds
    // no lock for it. The rows shown meanwhile keep their order; a refresh
    // that arrives first brings its own order for the sort of the moment.
    const AccountLabels labels =
        options_.account_labels ? options_.account_labels() : AccountLabels{};
    ++sorts_;
    worker_->post([this, rows, sort = sort_, labels] {
        auto order = trade_sort_order(rows->newest_first, sort, labels);
        QMetaObject::invokeMethod(
            this,
            [this, rows, sort, order = std::move(order)]() mutable {
                --sorts_;
                if (model_->rows() == rows && sort == sort_)
                    model_->set_order(std::move(order));
                emit order_shown();
            },
            Qt::QueuedConnection);
    });
}

void StatisticsView::update_all_statistic() {
    request(true);
}

void StatisticsView::refresh_if_changed() {
    follow_the_clock();
    request(false);
}

void StatisticsView::request(bool forced) {
    if (jobs_ > 0) {
        // Never a second refresh beside a running job: a forced one follows
        // it, a timer one looks again when it ends.
        (forced ? again_ : recheck_) = true;
        return;
    }
    ShownKey key;
    key.filter = current_filter();
    // The stamp is taken before the worker reads the file. If a save falls in between, shown_
    // keeps the older stamp and the next look reads again; with a stamp taken afterwards the
    // change could be missed.
    key.stamp = file_stamp(file_path_);
    // An unsettled stamp is not enough to skip: a second write within the same file time step
    // could carry the same time. The filter counts too, so a changed period or account is read at
    // the next tick even without the apply button.
    if (!forced && shown_ && shown_->settled && shown_->stamp == key.stamp &&
        shown_->filter == key.filter)
        return;
    key.settled = stamp_is_settled(key.stamp, QDateTime::currentMSecsSinceEpoch());
    start_read(key);
}

void StatisticsView::start_read(const ShownKey& key) {
    ++jobs_;
    show_busy_soon();
    const AccountLabels labels =
        options_.account_labels ? options_.account_labels() : AccountLabels{};
    worker_->post([this, key = ShownKey(key), labels, sort = sort_]() mutable {
        std::shared_ptr<const StatisticRows> rows;
        std::vector<std::size_t> order;
        try {
            auto snapshot = load_statistic_snapshot();
            // The version this process saved proves itself: a later one,
            // whoever writes it, is a new file while this one is kept as the
            // backup, so it cannot come with the same identity.
            if (snapshot->written_here && snapshot->stamp == key.stamp)
                key.settled = true;
            rows = build_statistic_rows(std::move(snapshot), key.filter, labels);
            order = trade_sort_order(rows->newest_first, sort, labels);
        } catch (const std::exception& e) {
            klog::exception("Exception occurred", e);
        }
        QMetaObject::invokeMethod(
            this,
            [this, rows = std::move(rows), key, sort, order = std::move(order)]() mutable {
                read_finished(std::move(rows), key, sort, std::move(order));
            },
            Qt::QueuedConnection);
    });
}

void StatisticsView::read_finished(std::shared_ptr<const StatisticRows> rows, const ShownKey& key,
                                   const TradeSort& sort, std::vector<std::size_t> order) {
    if (rows) {
        QScrollBar* bar = form_.trades_table->verticalScrollBar();
        const int position = bar->value();
        const AccountLabels labels =
            options_.account_labels ? options_.account_labels() : AccountLabels{};
        std::shared_ptr<const StatisticRows> old = model_->set_rows(rows, labels, std::move(order));
        if (!(sort == sort_))
            apply_sort(); // the order changed while the worker read
        fit_trade_columns();
        bar->setValue(position);
        // A large document is freed on the worker, not here.
        worker_->post([old = std::move(old)]() mutable {
            old.reset();
            give_back_free_memory();
        });
        if (rows->summary)
            update_summary(*rows->summary, rows->currency_summaries);
        shown_ = key;
        job_done();
        emit rows_shown();
    } else {
        shown_.reset(); // the next tick tries again
        job_done();
        emit refresh_failed();
    }
}

void StatisticsView::show_busy_soon() {
    if (busy_sign_ == nullptr) {
        busy_sign_ = new QLabel(translate("MainWindow", "Загрузка..."), form_.trades_table);
        busy_sign_->setObjectName(QStringLiteral("statisticsBusy"));
        busy_sign_->setAlignment(Qt::AlignCenter);
        // Light text on a dark veil reads on both themes' tables.
        busy_sign_->setStyleSheet(QStringLiteral(
            "QLabel { background-color: rgba(0, 0, 0, 150); color: white; padding: 8px 16px; "
            "border-radius: 4px; font-weight: bold; }"));
        busy_sign_->hide();
        busy_delay_ = new QTimer(this);
        busy_delay_->setSingleShot(true);
        busy_delay_->setInterval(kBusySignDelayMs);
        connect(busy_delay_, &QTimer::timeout, this, [this] {
            if (jobs_ == 0)
                return;
            busy_sign_->adjustSize();
            const QRect area = form_.trades_table->rect();
            busy_sign_->move(area.center() - busy_sign_->rect().center());
            busy_sign_->raise();
            busy_sign_->show();
        });
    }
    // A quick refresh shows no sign; one that takes longer does.
    if (!busy_delay_->isActive() && busy_sign_->isHidden())
        busy_delay_->start();
}

void StatisticsView::job_done() {
    --jobs_;
    if (jobs_ > 0)
        return;
    if (busy_delay_ != nullptr)
        busy_delay_->stop();
    if (busy_sign_ != nullptr)
        busy_sign_->hide();
    if (again_) {
        again_ = recheck_ = false;
        QTimer::singleShot(0, this, [this] { request(true); });
    } else if (recheck_) {
        recheck_ = false;
        QTimer::singleShot(0, this, [this] { request(false); });
    }
}

void StatisticsView::update_summary(const Json& summary,
                                    const std::map<std::string, Json>& by_currency) {
    QTableWidget* table = form_.summary_table;
    for (int row = 0; row < kSummaryRowCount; ++row) {
        const char* name = kSummaryMembers[row];
        QString text;
        if (by_currency.size() > 1 && is_money_member(name)) {
            // Dollars and roubles are not added up: one figure per currency.
            QStringList parts;
            for (const auto& [currency, own] : by_currency) {
                const auto it = own.find(name);
                parts << summary_value_text(it == own.end() ? nullptr : &*it) + qstr(currency);
            }
            text = parts.join(QStringLiteral("; "));
        } else {
            const auto it = summary.find(name);
            text = summary_value_text(it == summary.end() ? nullptr : &*it);
        }
        QTableWidgetItem* item = table->item(row, 1);
        if (item->text() != text)
            item->setText(text);
    }
    fit_summary();
}

void StatisticsView::fit_trade_columns() {
    QTableView* table = form_.trades_table;
    QHeaderView* header = table->horizontalHeader();
    const QAbstractItemView* view = table; // the measures are public there
    const int count = header->count();
    if (column_widths_.size() != count)
        column_widths_ = QVector<int>(count, 0);
    // A column keeps the widest it needed, so that it does not jump while
    // the list scrolls or refreshes (a refresh resets the sections).
    const QAbstractItemModel* model = table->model();
    const int rows = model != nullptr ? model->rowCount() : 0;
    const int first = std::max(0, table->rowAt(0));
    int last = table->isVisible() ? table->rowAt(table->viewport()->height() - 1) : -1;
    if (last < 0)
        last = first + kMeasuredRows - 1;
    last = std::min(last, rows - 1);
    int total = 0;
    for (int c = 0; c < count; ++c) {
        int width = std::max(column_widths_[c], header->sectionSizeHint(c));
        for (int r = first; r <= last; ++r)
            width = std::max(width, view->sizeHintForIndex(model->index(r, c)).width());
        column_widths_[c] = width;
        total += width;
    }
    const int spare = std::max(0, table->viewport()->width() - total);
    for (int c = 0; c < count; ++c) {
        const int width = column_widths_[c] + (c == count - 1 ? spare : 0);
        if (header->sectionSize(c) != width)
            header->resizeSection(c, width);
    }
}

bool StatisticsView::eventFilter(QObject* watched, QEvent* event) {
    if (watched == form_.trades_table->viewport() && event->type() == QEvent::Resize)
        fit_trade_columns();
    return QObject::eventFilter(watched, event);
}

void StatisticsView::fit_summary() {
    // The table claims the room its labels and values need, so that the
    // layout never cuts a figure; its rows then share the height.
    QTableWidget* table = form_.summary_table;
    const QAbstractItemView* view = table; // the measures are public there
    const int labels = view->sizeHintForColumn(0);
    const int values = view->sizeHintForColumn(1);
    const int frame = 2 * table->frameWidth();
    table->setMinimumWidth(labels + values + frame);
    table->setMinimumHeight(kSummaryRowCount * view->sizeHintForRow(0) + frame);
}

void StatisticsView::delete_statistic() {
    const bool russian = options_.language == QLatin1String("ru");
    // How many trades go: those listed, or, when the filter was changed
    // since, those it selects in the version shown (counted in memory).
    const StatisticFilter chosen = current_filter();
    std::size_t listed = 0;
    if (const auto rows = shown_rows()) {
        listed = shown_ && shown_->filter == chosen
                     ? rows->newest_first.size()
                     : (rows->snapshot ? count_selected_records(*rows->snapshot, chosen) : 0);
    }
    const auto answer = options_.boxes->ask(
        window_, translate("MainWindow", "Подтверждение удаления"),
        translate("MainWindow", "Вы уверены, что хотите удалить выбранную статистику?") +
            QStringLiteral("\n\n") +
            fill(translate("MainWindow", "Будет удалено сделок: {count}."),
                 QStringLiteral("count"), QString::number(listed)),
        russian ? QStringLiteral("Да") : QStringLiteral("Yes"),
        russian ? QStringLiteral("Нет") : QStringLiteral("No"));
    if (answer != QMessageBox::Yes)
        return;

    const StatisticFilter filter = current_filter();
    ++jobs_;
    show_busy_soon();
    form_.delete_stats->setEnabled(false);
    worker_->post([this, filter] {
        QString failure;
        std::size_t removed = 0;
        try {
            removed = delete_statistic_records(filter);
            klog::info("Statistics: " + std::to_string(removed) + " records deleted");
        } catch (const std::exception& e) {
            klog::exception("Exception occurred during statistic deletion", e);
            failure = QString::fromUtf8(e.what());
        }
        QMetaObject::invokeMethod(
            this, [this, failure, removed] {
                form_.delete_stats->setEnabled(true);
                again_ = true; // the list shows the file as it is now
                job_done();
                if (!failure.isEmpty())
                    options_.boxes->critical(
                        window_, translate("MainWindow", "Ошибка"),
                        fill(translate("MainWindow", "Статистика не удалена: {reason}"),
                             QStringLiteral("reason"), failure.toHtmlEscaped()));
                else
                    options_.boxes->information(
                        window_, translate("MainWindow", "Успех"),
                        fill(translate("MainWindow", "Удалено сделок: {count}."),
                             QStringLiteral("count"), QString::number(removed)));
                emit deletion_finished(failure.isEmpty());
            },
            Qt::QueuedConnection);
    });
}

void StatisticsView::place(QWidget* widget, int row, int column, int row_span, int column_span) {
    form_.gridLayout_6->removeWidget(widget);
    form_.gridLayout_6->addWidget(widget, row, column, row_span, column_span);
}

// The controls keep their rows above the grid, where they all fit at the
// window's smallest size; only the list takes the summary's column.
void StatisticsView::move_widgets_left() {
    place(form_.trades_table, 1, 0, 3, 10);
}

void StatisticsView::move_widgets_right() {
    place(form_.trades_table, 1, 1, 3, 9);
}

void StatisticsView::toggle_summary() {
    if (!form_.summary_table->isHidden()) {
        form_.summary_table->hide();
        form_.stats_overlay_time->hide();
        move_widgets_left();
        form_.toggleSummaryButton->setText(translate("MainWindow", "Показать сводку"));
    } else {
        form_.summary_table->show();
        form_.stats_overlay_time->show();
        move_widgets_right();
        form_.toggleSummaryButton->setText(translate("MainWindow", "Скрыть сводку"));
    }
}

void StatisticsView::on_datetime_changed(const QDateTime& chosen) {
    // Logs only. The new period is read by the apply button or by the next refresh, which finds
    // the filter changed.
    klog::debug(QStringLiteral("Выбранная дата: ") +
                chosen.toString(QStringLiteral("dd.MM.yyyy HH:mm")));
}

} // namespace kavro
