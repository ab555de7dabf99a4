/*
 * Fills a table widget with line edits, spreads one mode over its rows and moves their texts to
 * and from the stored table. Loading appends the stored rows; saving sends the cell texts through
 * check_mm_table and writes them only when it reports no problem. The saved rows and mode are kept
 * apart from the cells, and the cost line is computed from them, so typing alone does not change
 * it. The window takes part through host_: theme, account_type, mode, set_mode and log_message are
 * called unchecked and must be set.
 */
#include "ui/mm_table_editor.h"

#include "storage/error.h"
#include "storage/logging.h"
#include "storage/settings_files.h"
#include "storage/texts.h"
#include "widgets/message_box.h"
#include "widgets/themes.h"

#include <QBoxLayout>
#include <QEvent>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QRegularExpression>
#include <QRegularExpressionValidator>
#include <QSizePolicy>
#include <QTableWidget>
#include <QTableWidgetItem>

namespace kavro {

namespace {
// Serves both as the width fit_columns gives a cell column at least and as the minimum width of
// the line edits in it.
constexpr int kMinCellWidth = 120;
// The row number column needs only its title and numbers.
constexpr int kMinNumberWidth = 30;
} // namespace

MmTableEditor::MmTableEditor(QTableWidget* table, MessageBoxes& boxes, MmEditorHost host,
                             QObject* parent)
    : QObject(parent), table_(table), boxes_(boxes), host_(std::move(host)) {
    // The cost line sits right under the table, in the table's own layout
    // when it has one; the form's widgets stay as they are.
    cost_label_ = new QLabel(table_->parentWidget());
    cost_label_->setObjectName(QStringLiteral("seriesCostLabel"));
    cost_label_->setWordWrap(true);
    cost_label_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    if (QWidget* panel = table_->parentWidget()) {
        if (auto* box = qobject_cast<QBoxLayout*>(panel->layout())) {
            // indexOf gives -1 when the table is not directly in this layout; the label then goes
            // to the end.
            const int at = box->indexOf(table_);
            box->insertWidget(at < 0 ? box->count() : at + 1, cost_label_);
        }
    }
}

void MmTableEditor::set_balance(std::optional<double> balance) {
    if (balance == balance_)
        return;
    balance_ = balance;
    refresh_series_cost();
}

void MmTableEditor::refresh_series_cost() {
    const std::optional<QString> account = host_.account_type();
    // Only "real_rub" is shown in roubles; no account kind, or any other, falls back to dollars.
    const QString currency = account && *account == QLatin1String("real_rub")
                                 ? QStringLiteral("₽")
                                 : QStringLiteral("$");
    try {
        cost_ = kavro::series_cost(saved_mode_, saved_rows_, balance_);
        cost_label_->setText(series_cost_text(cost_, currency));
    } catch (const std::exception& e) {
        // A hand-edited file the engine would refuse as well: no line.
        klog::warning(std::string("Series cost not computed: ") + e.what());
        // Drops the earlier result, so that series_cost() does not go on returning figures of
        // other rows.
        cost_ = SeriesCost{};
        cost_label_->clear();
    }
    cost_label_->setStyleSheet(cost_.exceeds_balance ? QStringLiteral("color: red;")
                                                     : QString());
}

void MmTableEditor::apply_table_settings() {
    table_->setColumnCount(kMmColumnCount);
    table_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    table_->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    table_->setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
    // Each column as wide as its title needs and at least as wide as its
    // cells; what is left is shared by the columns of cells. A table too
    // narrow for that scrolls sideways.
    QHeaderView* header = table_->horizontalHeader();
    header->setMinimumSectionSize(kMinNumberWidth);
    header->setSectionResizeMode(QHeaderView::Interactive);
    header->setStretchLastSection(false);
    // The filter is installed on the first call only; later calls just set the layout and fit
    // again.
    if (!fitting_) {
        fitting_ = true;
        table_->viewport()->installEventFilter(this);
    }
    fit_columns();
}

void MmTableEditor::fit_columns() {
    QHeaderView* header = table_->horizontalHeader();
    const int count = table_->columnCount();
    // Without a cell column there is nothing to share the spare width among, and the division by
    // cells below would be by zero.
    if (count <= kMmTypeColumn)
        return;
    const QAbstractItemView* view = table_; // the measures are public there
    QVector<int> widths(count);
    int total = 0;
    for (int c = 0; c < count; ++c) {
        // The number column is measured by its contents, the cell columns by the fixed minimum; a
        // wider title wins in both.
        widths[c] = std::max(header->sectionSizeHint(c),
                             c < kMmTypeColumn ? view->sizeHintForColumn(c) : kMinCellWidth);
        total += widths[c];
    }
    const int spare = table_->viewport()->width() - total;
    if (spare > 0) {
        const int cells = count - kMmTypeColumn;
        // The last column also takes the remainder, so no pixel is left over: with 45 spare and
        // seven cell columns, six get 6 and the last gets 9.
        for (int c = kMmTypeColumn; c < count; ++c)
            widths[c] += spare / cells + (c == count - 1 ? spare % cells : 0);
    }
    for (int c = 0; c < count; ++c)
        if (header->sectionSize(c) != widths[c])
            header->resizeSection(c, widths[c]);
}

bool MmTableEditor::eventFilter(QObject* watched, QEvent* event) {
    // The viewport is watched, not the table, because its width also changes when a vertical
    // scroll bar appears. The event is passed on, so the table still handles it.
    if (watched == table_->viewport() && event->type() == QEvent::Resize)
        fit_columns();
    return QObject::eventFilter(watched, event);
}

// Rows are added below those already there, so a reload needs clear() first. The file is read
// before any row is added: a failed read leaves the rows as they were.
void MmTableEditor::initManageTable() {
    apply_table_settings();
    const Json stored = load_money_management_data();
    saved_rows_ = mm_rows_from_table(stored);
    saved_mode_ = host_.mode();
    for (const MmRowTexts& row : saved_rows_)
        addRow(row, /*loading=*/true, /*copy=*/false);
    refresh_series_cost();
}

int MmTableEditor::rowCount() const {
    return table_->rowCount();
}

// Null when the position holds no line edit, so callers check the result.
QLineEdit* MmTableEditor::cell(int row, int column) const {
    return qobject_cast<QLineEdit*>(table_->cellWidget(row, column));
}

std::vector<MmRowTexts> MmTableEditor::rows() const {
    std::vector<MmRowTexts> out;
    out.reserve(static_cast<std::size_t>(table_->rowCount()));
    for (int r = 0; r < table_->rowCount(); ++r) {
        MmRowTexts texts;
        for (int c = kMmTypeColumn; c < kMmColumnCount; ++c) {
            const QLineEdit* edit = cell(r, c);
            // A missing line edit counts as an empty text, which keeps one entry per table row.
            texts.cell(c) = edit ? edit->text() : QString();
        }
        out.push_back(std::move(texts));
    }
    return out;
}

void MmTableEditor::set_row_texts(int row, const MmRowTexts& texts) {
    for (int c = kMmTypeColumn; c < kMmColumnCount; ++c)
        if (QLineEdit* edit = cell(row, c); edit && edit->text() != texts.cell(c))
            edit->setText(texts.cell(c));
}

void MmTableEditor::report_save_failure() {
    if (host_.save_failed)
        host_.save_failed();
}

void MmTableEditor::addRow(const MmRowTexts& initial, bool loading, bool copy) {
    try {
        const int row = table_->rowCount();
        MmRowTexts texts = initial;
        // Read before the insert, while the last row is still the one to copy. In an empty table
        // the texts of initial are used even with copy set.
        if (copy && row > 0)
            texts = rows().back();

        table_->insertRow(row);
        auto* number = new QTableWidgetItem(QString::number(row + 1));
        number->setTextAlignment(Qt::AlignCenter);
        number->setFlags(number->flags() & ~(Qt::ItemIsEnabled | Qt::ItemIsEditable));
        table_->setItem(row, kMmNumberColumn, number);

        const QString style = allowed_cell(host_.theme());
        for (int c = kMmTypeColumn; c < kMmColumnCount; ++c) {
            // The validator limits only what the user types; a stored text that does not fit the
            // pattern is still shown as it is.
            auto* edit = new QLineEdit(texts.cell(c));
            edit->setAlignment(Qt::AlignCenter);
            edit->setMinimumWidth(kMinCellWidth);
            edit->setStyleSheet(style);
            edit->setValidator(
                new QRegularExpressionValidator(QRegularExpression(mm_cell_pattern(c)), edit));
            table_->setCellWidget(row, c, edit);
            // Connected after the text is set, so filling a new row does not start a pass over the
            // table. Only the mode column reaches update_mm_table.
            if (c == kMmTypeColumn)
                connect(edit, &QLineEdit::textChanged, this, &MmTableEditor::update_mm_table);
        }

        // A new row may carry another mode text or none; applying the window's mode brings it in
        // line and sets its locks.
        if (!loading)
            update_mm_table(QString::number(host_.mode()));
    } catch (const std::exception& e) {
        klog::exception("Exception occurred", e);
    }
}

void MmTableEditor::deleteClicked() {
    const int count = table_->rowCount();
    if (count == 0)
        return;
    table_->removeRow(count - 1);
    // With five rows, index 4 is removed and index 3 gets the zeros. Removing the only row leaves
    // nothing to set.
    if (count - 1 > 0) {
        for (int c : {int(kMmWinColumn), int(kMmLossColumn)})
            if (QLineEdit* edit = cell(count - 2, c))
                edit->setText(QStringLiteral("0"));
    }
}

void MmTableEditor::clear() {
    table_->setRowCount(0);
}

void MmTableEditor::update_mm_table(const QString& text) {
    if (text.isEmpty() || propagating_)
        return;
    // Setting the other mode cells below emits textChanged, which leads back here; the flag makes
    // those nested calls return at once.
    propagating_ = true;
    try {
        const QString theme = host_.theme();
        const QString blocked = blocked_cell(theme);
        const QString allowed = allowed_cell(theme);
        for (int r = 0; r < table_->rowCount(); ++r) {
            // The cell being typed in already has this text and is skipped, since setText would
            // move its cursor to the end.
            if (QLineEdit* mode_cell = cell(r, kMmTypeColumn);
                mode_cell && mode_cell->text() != text)
                mode_cell->setText(text);
            for (int c = kMmTypeColumn; c < kMmColumnCount; ++c) {
                QLineEdit* edit = cell(r, c);
                if (edit == nullptr)
                    continue;
                const bool locked = mm_cell_locked(text, r, c);
                edit->setEnabled(!locked);
                edit->setStyleSheet(locked ? blocked : allowed);
            }
        }
        // Any digit the cell admits becomes the mode at once; a save admits
        // only 0 to 4.
        bool ok = false;
        const int mode = text.toInt(&ok);
        // Text that is not a number still reaches the mode cells but never the window.
        if (ok)
            host_.set_mode(mode);
    } catch (...) {
        // Left set, the flag would make each later mode change do nothing.
        propagating_ = false;
        throw;
    }
    propagating_ = false;
}

bool MmTableEditor::saveData(bool silent) {
    try {
        MmSaveOutcome outcome = check_mm_table(rows(), host_.account_type(), silent);

        // Decimal commas turned into points stay in the cells even when a
        // later check fails, and so does the mode once it passed.
        for (int r = 0; r < table_->rowCount() && r < int(outcome.rows.size()); ++r) {
            if (QLineEdit* edit = cell(r, kMmInvestmentColumn);
                edit && edit->text() != outcome.rows[r].investment)
                edit->setText(outcome.rows[r].investment);
        }
        if (outcome.mode)
            update_mm_table(QString::number(*outcome.mode));

        // Each problem ends the save before the write, so the file, the saved rows and the cost
        // line stay as they were. Only the Invalid kind also calls save_failed.
        if (outcome.problem) {
            const MmProblem& p = *outcome.problem;
            switch (p.kind) {
            case MmProblem::Kind::EventLog:
                host_.log_message(p.message);
                break;
            case MmProblem::Kind::Box:
                boxes_.warning(table_->window(), translate("MainWindow", "Ошибка"), p.message);
                break;
            case MmProblem::Kind::Invalid:
                // Already in the log file with its trace. The user is told too:
                // a save that ends without a word looks like a saved table.
                boxes_.warning(table_->window(), translate("MainWindow", "Ошибка"), p.message);
                report_save_failure();
                break;
            }
            return false;
        }

        // The file first: the user is told of success only once the table is
        // really on disk.
        save_money_management_data(outcome.table);
        // Reached only after the write returned without throwing. Taken from the checked rows, not
        // the cells, so the cost line matches what was written.
        saved_rows_ = outcome.rows;
        saved_mode_ = outcome.mode.value_or(host_.mode());
        refresh_series_cost();
        if (host_.written)
            host_.written();
        if (!silent) {
            boxes_.information(table_->window(), translate("MainWindow", "Успех"),
                               translate("MainWindow", "Данные сохранены успешно!"));
            if (host_.saved)
                host_.saved();
        }
        return true;
    } catch (const std::exception& e) {
        // The box and save_failed come for a silent save too; silent suppresses only the success
        // message and the saved callback here.
        klog::exception("Exception occurred", e);
        boxes_.warning(table_->window(), translate("MainWindow", "Ошибка"),
                       fill(translate("MainWindow", "Таблица не сохранена: {error}"),
                            QStringLiteral("error"), QString::fromUtf8(e.what())));
        report_save_failure();
        return false;
    }
}

} // namespace kavro
