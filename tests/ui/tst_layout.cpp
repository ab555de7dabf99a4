// Everything the window shows can be read: at the start size and at two
// common screen sizes, in both themes and both languages, with a statistics
// file of a few hundred trades and a news list, every tab, the side panel,
// the news block, the money-management table and the dialogs the window
// opens are walked widget by widget. A text that needs more width than it is
// given (and has no form the user can open to read it whole), two visible
// sibling widgets on top of each other, a child reaching over a group box
// title, and content hidden behind a switched-off scroll bar all fail, each
// named with its widget, text and the widths.
//
// With KAVRO_LAYOUT_PICTURE_DIR set it also saves a picture of each tab.

#include "filters/calendar_source.h"
#include "filters/gui/news_filter_dialog.h"
#include "filters/gui/side_panel.h"
#include "intake/signal_journal.h"
#include "statistics/gui/statistics_view.h"
#include "statistics/statistic_store.h"
#include "storage/error.h"
#include "storage/json.h"
#include "storage/logging.h"
#include "storage/settings_files.h"
#include "support/test_env.h"
#include "ui/disclaimer.h"
#include "widgets/main_form.h"
#include "window_fixture.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSpinBox>
#include <QStyleOption>
#include <QTabBar>
#include <QTabWidget>
#include <QTableView>
#include <QTemporaryDir>
#include <QTextDocument>
#include <QTranslator>

using namespace kavro;
using namespace kavro::test;

namespace {

// The option builders of the widgets are protected; a pointer to the member
// taken through a subclass reaches them without touching the objects.
struct LineEditAccess : QLineEdit {
    using QLineEdit::initStyleOption;
};
struct ComboAccess : QComboBox {
    using QComboBox::initStyleOption;
};
struct GroupBoxAccess : QGroupBox {
    using QGroupBox::initStyleOption;
};

// Through the using-declaration the member keeps the type of a QLineEdit member, so the pointer
// can be applied to any line edit without a cast. Asking the widget itself fills in the frame and
// state that its style needs to compute the text area.
QStyleOptionFrame line_edit_option(const QLineEdit* edit) {
    QStyleOptionFrame opt;
    void (QLineEdit::*init)(QStyleOptionFrame*) const = &LineEditAccess::initStyleOption;
    (edit->*init)(&opt);
    return opt;
}

// Names a widget by itself and up to two ancestors, joined by " < ". The class name stands in for
// a missing object name, so an unnamed label can still be located through its parents.
QString describe(const QWidget* w) {
    QStringList chain;
    for (const QWidget* p = w; p != nullptr && chain.size() < 3; p = p->parentWidget())
        chain << (p->objectName().isEmpty() ? QString::fromLatin1(p->metaObject()->className())
                                            : p->objectName());
    return chain.join(QLatin1String(" < "));
}

// Width of the widest line, since lines are drawn below each other; an empty text gives 0.
int text_width(const QFontMetrics& fm, const QString& text) {
    int widest = 0;
    for (const QString& line : text.split(QLatin1Char('\n')))
        widest = std::max(widest, fm.horizontalAdvance(line));
    return widest;
}

// Collects what cannot be read, one line per fault.
class LayoutWalk {
public:
    // The description of the place is put in front of each fault, so that faults from different
    // tabs, themes and sizes can be told apart.
    explicit LayoutWalk(QString where) : where_(std::move(where)) {}

    // Views whose cells must show whole, even where a tooltip would hold
    // the text.
    QList<const QAbstractItemView*> whole_cells;

    // Visits the root unconditionally and its descendants only when they are shown. The caller has
    // to show the window and let its events run first, because sizes are not final before that.
    // Pages of tabs that are not current count as not shown, so each tab needs a walk of its own.
    void walk(QWidget* root) {
        visit(root);
        const QList<QWidget*> all = root->findChildren<QWidget*>();
        for (QWidget* w : all)
            if (shown(w))
                visit(w);
    }

    const QStringList& faults() const { return faults_; }

private:
    // isVisible() is true only if the ancestors are visible as well. A widget squeezed to zero
    // size is left out here, so its text is not reported.
    static bool shown(const QWidget* w) {
        return w->isVisible() && w->width() > 0 && w->height() > 0;
    }
    // Texts laid over other widgets on purpose (the version in the corner,
    // the notice over a table) let the clicks through; they overlap by design.
    static bool solid(const QWidget* w) {
        return shown(w) && !w->testAttribute(Qt::WA_TransparentForMouseEvents);
    }

    // Keeps the first 80 characters of the text, enough to recognise a long reason or disclaimer
    // without flooding the log. The two numbers are mostly widths, but height checks and the title
    // overlap pass heights or positions.
    void fault(const QWidget* w, const QString& what, const QString& text, int needed, int given) {
        faults_ << QStringLiteral("%1: %2 %3 \"%4\" needs %5 px, has %6")
                       .arg(where_, describe(w), what, text.left(80))
                       .arg(needed)
                       .arg(given);
    }

    // Sends a widget to the check for its kind. The three parts are separate on purpose: a table
    // goes through the cell check and also through the scroll bar check, and the sibling check
    // runs on whatever is visited.
    void visit(QWidget* w) {
        if (auto* label = qobject_cast<QLabel*>(w))
            label_fits(label);
        else if (auto* group = qobject_cast<QGroupBox*>(w))
            group_title_fits(group);
        else if (auto* button = qobject_cast<QAbstractButton*>(w))
            button_fits(button);
        else if (auto* combo = qobject_cast<QComboBox*>(w))
            combo_fits(combo);
        else if (auto* edit = qobject_cast<QLineEdit*>(w))
            line_edit_fits(edit);
        else if (auto* tabs = qobject_cast<QTabBar*>(w))
            tabs_fit(tabs);
        // A header view is itself an item view, so it has to be tested first; in the other order
        // it would end up in cells_fit, which ignores it because it is not a table.
        if (auto* header = qobject_cast<QHeaderView*>(w))
            header_fits(header);
        else if (auto* view = qobject_cast<QAbstractItemView*>(w))
            cells_fit(view);
        if (auto* area = qobject_cast<QAbstractScrollArea*>(w))
            nothing_behind_missing_bars(area);
        siblings_apart(w);
    }

    // Chooses one of three measures: height at the given width for wrapped labels, the laid-out
    // width for rich text, and font metrics for plain text. Labels that show a picture have no
    // text to cut.
    void label_fits(QLabel* label) {
        const QString text = label->text();
        if (text.isEmpty() || !label->pixmap(Qt::ReturnByValue).isNull())
            return;
        const QRect room = label->contentsRect().adjusted(label->margin(), label->margin(),
                                                          -label->margin(), -label->margin());
        // A wrapped label can always break its lines, so a lack of room shows in its height. Both
        // numbers cover the whole label with its margins, which is why room is not used here.
        if (label->wordWrap()) {
            const int needed = label->heightForWidth(label->width());
            if (needed > label->height())
                fault(label, QStringLiteral("wrapped label height"), text, needed, label->height());
            return;
        }
        // Two lines of text need twice the font height. Rich text is left out, since line feeds in
        // its source do not start new lines.
        const int lines = int(text.count(QLatin1Char('\n'))) + 1;
        if (room.height() < lines * label->fontMetrics().height() && !Qt::mightBeRichText(text))
            fault(label, QStringLiteral("label height"), text,
                  lines * label->fontMetrics().height(), room.height());
        int needed = 0;
        // Font metrics would count the tags as letters. The document is laid out without a width
        // limit, so idealWidth() is that of the longest line; its default margin is set to 0
        // because it would add pixels the label does not have.
        if (Qt::mightBeRichText(text) && label->textFormat() != Qt::PlainText) {
            QTextDocument doc;
            doc.setDefaultFont(label->font());
            doc.setDocumentMargin(0);
            doc.setHtml(text);
            needed = int(std::ceil(doc.idealWidth()));
        } else {
            needed = text_width(label->fontMetrics(), text);
        }
        if (needed > room.width())
            fault(label, QStringLiteral("label"), text, needed, room.width());
    }

    // Compares the caption with the area the style leaves for it, once in width and once in
    // height, so one button can give two faults.
    void button_fits(QAbstractButton* button) {
        const QString text = button->text();
        if (text.isEmpty())
            return;
        // initFrom() copies just the general state, size and font; caption and icon have to be set
        // by hand before the style is asked.
        QStyleOptionButton opt;
        opt.initFrom(button);
        opt.text = text;
        opt.icon = button->icon();
        opt.iconSize = button->iconSize();
        // The contents area of a check box or radio button excludes its indicator, so asking for
        // the push button area there would give too much room.
        QStyle::SubElement element = QStyle::SE_PushButtonContents;
        int extra = 0;
        if (qobject_cast<QCheckBox*>(button) != nullptr)
            element = QStyle::SE_CheckBoxContents;
        else if (qobject_cast<QRadioButton*>(button) != nullptr)
            element = QStyle::SE_RadioButtonContents;
        else if (qobject_cast<QPushButton*>(button) == nullptr)
            return; // tool buttons of the widgets themselves
        // The icon stands beside the caption and takes its width plus a gap of 4 px from the same
        // area.
        if (!opt.icon.isNull())
            extra = opt.iconSize.width() + 4;
        const QRect room = button->style()->subElementRect(element, &opt, button);
        const int needed = text_width(button->fontMetrics(), text) + extra;
        if (needed > room.width())
            fault(button, QStringLiteral("button"), text, needed, room.width());
        if (room.height() < button->fontMetrics().height())
            fault(button, QStringLiteral("button height"), text, button->fontMetrics().height(),
                  room.height());
    }

    // Checks that the title fits its label, that the label lies inside the box, and that no direct
    // child covers it.
    void group_title_fits(QGroupBox* group) {
        const QString title = group->title();
        if (title.isEmpty())
            return;
        QStyleOptionGroupBox opt;
        void (QGroupBox::*init)(QStyleOptionGroupBox*) const = &GroupBoxAccess::initStyleOption;
        (group->*init)(&opt);
        const QRect label = group->style()->subControlRect(QStyle::CC_GroupBox, &opt,
                                                           QStyle::SC_GroupBoxLabel, group);
        const QFontMetrics fm = group->fontMetrics();
        // Styles measure the title by its advance or by its bounding size;
        // a pixel between the two is rounding, not a cut.
        const int needed =
            std::min(fm.horizontalAdvance(title), fm.size(Qt::TextShowMnemonic, title).width());
        // right() is the last pixel inside, so a label at x 10 and 90 px wide ends at 99 and still
        // fits a box 100 px wide. One pixel more and it is reported.
        if (needed > label.width() + 1 || label.left() < 0 || label.right() >= group->width())
            fault(group, QStringLiteral("group title"), title, needed, label.width());
        // A label that starts above the box loses that part: 16 px high with its top at -3 leaves
        // 13 px given.
        if (label.top() < 0 || label.height() < fm.height())
            fault(group, QStringLiteral("group title height"), title, fm.height(),
                  label.height() + std::min(0, label.top()));
        // Direct children are enough, and needed: their geometry is in the group's own
        // coordinates, as the label's is. For this fault the two numbers are positions, the first
        // free row below the title and the top of the child.
        for (QWidget* child : group->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly))
            if (solid(child) && child->geometry().intersects(label))
                fault(child, QStringLiteral("covers the group title"), title, label.bottom() + 1,
                      child->geometry().top());
    }

    // Measures the current item alone, as that is what the closed box shows. The style's edit
    // field already leaves out the arrow; an icon and its 4 px gap are added to the text's need.
    void combo_fits(QComboBox* combo) {
        const QString text = combo->currentText();
        if (text.isEmpty())
            return;
        QStyleOptionComboBox opt;
        void (QComboBox::*init)(QStyleOptionComboBox*) const = &ComboAccess::initStyleOption;
        (combo->*init)(&opt);
        const QRect room = combo->style()->subControlRect(QStyle::CC_ComboBox, &opt,
                                                          QStyle::SC_ComboBoxEditField, combo);
        int needed = combo->fontMetrics().horizontalAdvance(text) + 2;
        if (!opt.currentIcon.isNull())
            needed += opt.iconSize.width() + 4;
        if (needed > room.width())
            fault(combo, QStringLiteral("combo box"), text, needed, room.width());
    }

    // Fields that show a value the user reads: the edit field of a spin box
    // or date editor, and a read-only field used as a heading. What a user
    // types in an editable field scrolls inside it, as a field does.
    void line_edit_fits(QLineEdit* edit) {
        const bool in_spin = qobject_cast<QAbstractSpinBox*>(edit->parentWidget()) != nullptr;
        if (!in_spin && !edit->isReadOnly())
            return;
        // displayText() is what the field draws, which differs from text() when the echo mode
        // hides the input.
        const QString text = edit->displayText();
        if (text.isEmpty())
            return;
        const QStyleOptionFrame opt = line_edit_option(edit);
        QRect room = edit->style()->subElementRect(QStyle::SE_LineEditContents, &opt, edit);
        room = room.marginsRemoved(edit->textMargins());
        const int given = room.width() - 4; // the field's own margin on both sides
        const int needed = edit->fontMetrics().horizontalAdvance(text) + 1; // and the cursor
        if (needed > given)
            fault(edit, QStringLiteral("field"), text, needed, given);
    }

    // The option is filled by hand for each tab, with that tab's own rectangle, so the style can
    // return the area left for its text. A cut caption passes if the tab has a tool tip.
    void tabs_fit(QTabBar* bar) {
        for (int i = 0; i < bar->count(); ++i) {
            const QString text = bar->tabText(i);
            if (text.isEmpty())
                continue;
            QStyleOptionTab opt;
            opt.initFrom(bar);
            opt.text = text;
            opt.rect = bar->tabRect(i);
            opt.shape = bar->shape();
            const QRect room = bar->style()->subElementRect(QStyle::SE_TabBarTabText, &opt, bar);
            const int needed = bar->fontMetrics().horizontalAdvance(text);
            if (needed > room.width() && bar->tabToolTip(i).isEmpty())
                fault(bar, QStringLiteral("tab"), text, needed, room.width());
        }
    }

    // Vertical headers are skipped. A section too narrow for its hint passes only if its tool tip
    // contains the whole caption; a tool tip with other words does not excuse the cut.
    void header_fits(QHeaderView* header) {
        if (header->orientation() != Qt::Horizontal || header->model() == nullptr)
            return;
        const QAbstractItemModel* model = header->model();
        for (int i = 0; i < header->count(); ++i) {
            if (header->isSectionHidden(i))
                continue;
            const QString text = model->headerData(i, Qt::Horizontal).toString();
            if (text.isEmpty())
                continue;
            // The hint includes the margins of the style, not just the text, so a section exactly
            // as wide as its caption is still too narrow.
            const int needed = header->sectionSizeHint(i);
            const int given = header->sectionSize(i);
            if (needed > given &&
                !model->headerData(i, Qt::Horizontal, Qt::ToolTipRole).toString().contains(text))
                fault(header, QStringLiteral("header section"), text, needed, given);
        }
    }

    // Measures the cells of the rows now in view in table views; other item views are passed over.
    // A cell that needs more than it has is a fault unless its tool tip repeats the text, and for
    // the views in whole_cells even that does not help.
    void cells_fit(QAbstractItemView* view) {
        const QAbstractItemModel* model = view->model();
        const auto* table = qobject_cast<QTableView*>(view);
        if (model == nullptr || table == nullptr)
            return;
        const bool whole = whole_cells.contains(view);
        const bool scrolls = view->horizontalScrollBarPolicy() != Qt::ScrollBarAlwaysOff;
        const QRect port = view->viewport()->rect();
        // rowAt() gives -1 where there is no row. At the top that becomes row 0, and at the bottom
        // it means the rows end above the edge, so the last row of the model is taken. With an
        // empty model last is -1 and the loop does not run.
        const int first = std::max(0, table->rowAt(0));
        int last = table->rowAt(port.height() - 1);
        if (last < 0)
            last = model->rowCount() - 1;
        // At most 80 rows are measured, which bounds the time spent on a long list.
        for (int r = first; r <= last && r < first + 80; ++r)
            for (int c = 0; c < model->columnCount(); ++c) {
                if (table->isColumnHidden(c))
                    continue;
                const QModelIndex index = model->index(r, c);
                if (view->indexWidget(index) != nullptr)
                    continue; // walked as a widget
                const QString text = index.data(Qt::DisplayRole).toString();
                if (text.isEmpty())
                    continue;
                // Take a cell 120 px wide that starts at x 700 in a viewport of 760 px. If the
                // view can scroll sideways the cell counts as 120 px, as the user can bring it
                // into view; if it cannot, just 60 px are given.
                const QRect cell = view->visualRect(index);
                // A view that cannot scroll sideways shows only what is inside it.
                const int given = scrolls ? cell.width() : cell.intersected(port).width();
                // The delegate's hint covers the text together with the cell's margins and any
                // icon.
                const int needed = view->sizeHintForIndex(index).width();
                if (needed <= given)
                    continue;
                if (!whole && index.data(Qt::ToolTipRole).toString().contains(text))
                    continue;
                fault(view, QStringLiteral("cell"), text, needed, given);
            }
    }

    // A scroll bar switched off hides what lies beyond it.
    void nothing_behind_missing_bars(QAbstractScrollArea* area) {
        if (area->horizontalScrollBarPolicy() == Qt::ScrollBarAlwaysOff &&
            area->horizontalScrollBar()->maximum() > 0)
            fault(area, QStringLiteral("content wider than its area, no scroll bar"), QString(),
                  area->viewport()->width() + area->horizontalScrollBar()->maximum(),
                  area->viewport()->width());
        if (area->verticalScrollBarPolicy() == Qt::ScrollBarAlwaysOff &&
            area->verticalScrollBar()->maximum() > 0)
            fault(area, QStringLiteral("content taller than its area, no scroll bar"), QString(),
                  area->viewport()->height() + area->verticalScrollBar()->maximum(),
                  area->viewport()->height());
        // Compares the inner widget with the viewport directly, in addition to the range of the
        // bar.
        if (auto* scroll = qobject_cast<QScrollArea*>(area))
            if (scroll->widget() != nullptr &&
                area->horizontalScrollBarPolicy() == Qt::ScrollBarAlwaysOff &&
                scroll->widget()->width() > area->viewport()->width())
                fault(scroll->widget(), QStringLiteral("wider than its scroll area"), QString(),
                      scroll->widget()->width(), area->viewport()->width());
    }

    // Compares each pair of solid children once. Their geometries share the parent's coordinates;
    // child windows are left out because theirs are relative to the screen. Edges that touch do
    // not overlap: a widget 100 px wide at x 0 and its neighbour at x 100 are fine, one at x 99
    // overlaps by 1 px.
    void siblings_apart(QWidget* parent) {
        QList<QWidget*> children;
        for (QWidget* child : parent->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly))
            if (solid(child) && !child->isWindow())
                children << child;
        for (int i = 0; i < children.size(); ++i)
            for (int j = i + 1; j < children.size(); ++j) {
                const QRect both = children[i]->geometry().intersected(children[j]->geometry());
                if (!both.isEmpty())
                    faults_ << QStringLiteral("%1: %2 and %3 overlap by %4x%5 px")
                                   .arg(where_, describe(children[i]), describe(children[j]))
                                   .arg(both.width())
                                   .arg(both.height());
            }
    }

    QString where_;
    QStringList faults_;
};

// No calendar: the news list is the one the test wrote.
class NoCalendar : public CalendarSource {
public:
    // Throws instead of returning an empty list, so no fetched rows can take the place of the
    // saved ones.
    std::vector<CalendarRow> fetch(const CalendarRequest&) override {
        throw Error("no calendar in this test");
    }
};

// Writes the defaults with this theme over whatever was stored. It has to run before the window is
// built, since the window starts in the stored theme.
void store_theme(const QString& theme) {
    Json settings = default_additional_settings();
    settings["theme"] = sstr(theme);
    save_additional_settings_data(settings);
}

// A few hundred trades on three accounts in dollars and roubles: won, lost,
// refunded and pending, with long prices and results.
Json statistics_file() {
    // The values follow from the index alone, so each run measures the same texts. The account
    // repeats every 3 trades and the outcome every 7; as these have no common factor, each account
    // gets each outcome. The last four trades, 316 to 319, are pending.
    const char* const accounts[] = {"demo", "real_dollar", "real_rub"};
    const char* const assets[] = {"EURUSD", "GBPJPY", "AUDCAD_OTC", "USDCHF"};
    Json trades = Json::array();
    const QDateTime start = moscow_datetime(2026, 2, 1, 9, 0);
    for (int i = 0; i < 320; ++i) {
        const QString kind = QString::fromLatin1(accounts[i % 3]);
        const char* currency = i % 3 == 2 ? "₽" : "$";
        // Steps of 3917 s spread the trades from 1 February 09:00 to 15 February 20:05:23 and give
        // times with varied minutes and seconds.
        const QDateTime open = start.addSecs(qint64(i) * 3917);
        const QDateTime close = open.addSecs(300);
        const int outcome = i % 7; // 0-3 win, 4-5 loss, 6 refund
        const bool pending = i >= 316;
        // Sums of doubles can carry long binary tails; rounding keeps these out of the cells,
        // which would otherwise be measured with digits that real prices do not show.
        const auto five_places = [](double v) { return std::round(v * 1e5) / 1e5; };
        const double open_price = five_places(1.08512 + i * 0.00031);
        const double close_price = five_places(
            outcome == 6 ? open_price : open_price + (outcome < 4 ? 0.00042 : -0.00037));
        const double volume = i % 3 == 2 ? 12500.0 : 1250.0;
        Json t{{"option_id", "opt-" + std::to_string(i)},
               {"status", pending ? "pending" : "completed"},
               {"type_account", sstr(kind)},
               {"asset", assets[i % 4]},
               {"open_time", sstr(open.toString(QStringLiteral("dd-MM-yyyy HH:mm:ss")))},
               {"expiration", "00:05:00"},
               {"trade_type", i % 2 == 0 ? "BUY" : "SELL"},
               {"volume", volume},
               {"refund", 0},
               {"percentage", "82%"},
               {"loss_refund", false}};
        // A pending trade has a real open price, while its four closing values carry the mark.
        if (pending) {
            for (const char* key : {"close_time", "close_price", "points", "result"})
                t[key] = PENDING_MARK;
            t["open_price"] = open_price;
        } else {
            t["close_time"] = sstr(close.toString(QStringLiteral("dd-MM-yyyy HH:mm:ss")));
            t["open_price"] = open_price;
            t["close_price"] = close_price;
            t["points"] = five_places(close_price - open_price);
            // A win pays 82% of the volume, a loss takes the volume, and a refund shows the volume
            // itself. So trade 0 reads 1025.00$, trade 2 reads 10250.00₽, trade 4 reads -1250.00$
            // and trade 6 reads 1250.00$.
            const double result = outcome == 6 ? volume : outcome < 4 ? volume * 0.82 : -volume;
            t["result"] = sstr(QString::number(result, 'f', 2)) + currency;
        }
        trades.push_back(std::move(t));
    }
    return trades;
}

// Eight entries half an hour apart, from 12:00 to 15:30, with long Russian titles that put the
// news block under strain. The titles are data and stay Russian in the English rows too.
Json news_file() {
    const char* const levels[] = {"low", "medium", "high"};
    const char* const events[] = {
        "Индекс потребительских цен (ИПЦ) (м/м) (янв)",
        "Решение Федеральной резервной системы по процентной ставке",
        "Число первичных заявок на получение пособий по безработице",
        "PMI в производственном секторе",
    };
    Json list = Json::array();
    for (int i = 0; i < 8; ++i)
        list.push_back(Json{{"id", 9000 + i},
                            {"date", "2026-03-04"},
                            {"time", sstr(QTime(12 + i / 2, (i % 2) * 30).toString("HH:mm"))},
                            {"importance", levels[i % 3]},
                            {"currency", i % 2 ? "USD" : "EUR"},
                            {"event", events[i % 4]},
                            {"before", 30},
                            {"after", 120}});
    return list;
}

} // namespace

class TestLayout : public QObject {
    Q_OBJECT

    QTemporaryDir logs_;

    // Does nothing unless the folder variable is set. The row's tag becomes part of the name, so
    // "1360x768 dark ru" and "tab0" give 1360x768-dark-ru-tab0.png. A failed save marks the test
    // as failed but leaves only this function, so the walk goes on.
    static void save_picture(QWidget* w, const QString& name) {
        const QString folder = qEnvironmentVariable("KAVRO_LAYOUT_PICTURE_DIR");
        if (folder.isEmpty())
            return;
        QDir().mkpath(folder);
        const QString file = QStringLiteral("%1/%2-%3.png")
                                 .arg(folder, QString::fromLatin1(QTest::currentDataTag()), name)
                                 .replace(QLatin1Char(' '), QLatin1Char('-'));
        QVERIFY(w->grab().save(file));
    }

    // Gathers the faults of one data row. The same object runs all the rows, so each row has to
    // clear it at its start.
    QStringList faults_;

    // Keeps the faults of a walk; the row fails at its end with all of them.
    void keep(const LayoutWalk& walk) {
        // Printed at once, because the final message of the row quotes just the first fault.
        for (const QString& f : walk.faults())
            qWarning("%s", qPrintable(f));
        faults_ << walk.faults();
    }

    // Walks every tab, the statistics tab with the summary shown and hidden.
    void walk_tabs(MainWindow& w, QTabWidget& tabs, const QString& where, const QString& picture) {
        for (int t = 0; t < tabs.count(); ++t) {
            tabs.setCurrentIndex(t);
            // The shown state comes first, then the hidden one; tabs without the trade table are
            // walked once.
            for (const bool hide_summary : {false, true}) {
                const bool statistics = tabs.widget(t)->isAncestorOf(w.form().trades_table);
                if (hide_summary && !statistics)
                    continue;
                // The button toggles, so it is clicked only when the present state differs from
                // the wanted one. A blind click would turn the two passes round if the summary
                // started hidden.
                if (statistics && hide_summary != w.form().summary_table->isHidden())
                    QTest::mouseClick(w.form().toggleSummaryButton, Qt::LeftButton);
                // Lets the tab change and the toggled summary be laid out before anything is
                // measured.
                QCoreApplication::processEvents();
                LayoutWalk walk(where + QStringLiteral(" tab ") + tabs.tabText(t) +
                                (hide_summary ? QStringLiteral(" (summary hidden)") : QString()));
                // In these two tables a tool tip does not excuse a cut cell.
                walk.whole_cells << w.form().trades_table << w.form().summary_table;
                walk.walk(&w);
                // The summary shows all its figures at once, without scrolling.
                const QTableWidget* summary = w.form().summary_table;
                // The scroll bars of this table are checked whatever their policy is, since here
                // even a reachable bar would mean that some figures are out of sight.
                if (statistics && !hide_summary &&
                    (summary->horizontalScrollBar()->maximum() > 0 ||
                     summary->verticalScrollBar()->maximum() > 0))
                    faults_ << where +
                                   QStringLiteral(": the summary scrolls (%1 px across, %2 down)")
                                       .arg(summary->horizontalScrollBar()->maximum())
                                       .arg(summary->verticalScrollBar()->maximum());
                // The suffix h keeps the picture with the hidden summary from overwriting the
                // other one of the same tab.
                save_picture(&w, picture +
                                     QStringLiteral("tab%1%2").arg(t).arg(hide_summary ? "h" : ""));
                keep(walk);
            }
        }
        if (w.form().summary_table->isHidden())
            QTest::mouseClick(w.form().toggleSummaryButton, Qt::LeftButton);
    }

private slots:
    void initTestCase() {
        klog::setup_file(logs_.filePath(QStringLiteral("log.txt")), klog::kMaxLogBytes, 1, false);
    }
    void cleanup() { qApp->setStyleSheet(QString()); }

    void window_reads_whole_data() {
        QTest::addColumn<QSize>("size");
        QTest::addColumn<QString>("theme");
        QTest::addColumn<QString>("language");
        // An invalid QSize stands for the window's own minimum, which is not known until the
        // window exists. Three sizes, two themes and two languages make twelve rows.
        const QList<QPair<const char*, QSize>> sizes = {
            {"minimum", QSize()}, {"1360x768", QSize(1360, 768)}, {"1600x1000", QSize(1600, 1000)}};
        for (const auto& [size_name, size] : sizes)
            for (const char* theme : {"dark", "light"})
                for (const char* language : {"ru", "en"})
                    QTest::addRow("%s %s %s", size_name, theme, language)
                        << size << QString::fromLatin1(theme) << QString::fromLatin1(language);
    }
    void window_reads_whole() {
        QFETCH(QSize, size);
        QFETCH(QString, theme);
        QFETCH(QString, language);
        faults_.clear();

        // Files and parts are made afresh for each row as locals. Declared before the window, they
        // are destroyed after it, so the window can still use them while it closes.
        TempDataDir data;
        WindowParts parts;
        store_theme(theme);
        QVERIFY(
            save_statistic_data(Json{{"summary", Json::object()}, {"trades", statistics_file()}}));
        save_news(news_file());
        QTranslator translator;
        // Russian is the language of the source texts and needs no translation file.
        if (language != QLatin1String("ru")) {
            const QString qm = qEnvironmentVariable("KAVRO_BUILD_DIR") +
                               QStringLiteral("/bin/translations_") + language +
                               QStringLiteral(".qm");
            QVERIFY2(translator.load(qm), qPrintable(qm));
            QCoreApplication::installTranslator(&translator);
        }
        // A failed QVERIFY returns from the function early; the guard removes the translator on
        // that path too, so that the next row does not start in the wrong language. Being declared
        // before the window, it acts after the window is gone.
        auto remove_translator =
            qScopeGuard([&] { QCoreApplication::removeTranslator(&translator); });

        MainWindowDeps deps = parts.deps();
        deps.calendar_source = [] { return std::make_shared<NoCalendar>(); };
        MainWindow w(language, deps);
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        if (size.isValid())
            w.resize(size);
        else
            w.resize(w.minimumSize());
        // The file holds 320 trades. Measuring before they are listed would pass over an almost
        // empty table.
        QTRY_VERIFY_WITH_TIMEOUT(w.statistics_view().trades_model()->rowCount() > 300, 20000);
        // The signal journal with one signal of each outcome.
        for (const SignalOutcome outcome : {SignalOutcome::Traded, SignalOutcome::Refused,
                                            SignalOutcome::Skipped, SignalOutcome::Failed}) {
            SignalRecord r;
            r.time = moscow_datetime(2026, 3, 4, 11, 59);
            r.received_pair = r.pair = QStringLiteral("EURUSD");
            r.received_direct = r.direct = QStringLiteral("call");
            r.outcome = outcome;
            // A traded signal carries an id, a row and a mode, while the others name the test and
            // a long reason. Both shapes have to be readable in the journal, and the reason is the
            // text most likely to be cut.
            if (outcome == SignalOutcome::Traded) {
                r.option_id = 123456789;
                r.row = 1;
                r.mode = 0;
            } else {
                r.test = QStringLiteral("news");
                r.reason = QStringLiteral(
                    "Торговля приостановлена новостным фильтром до 12:35 (МСК): Решение "
                    "Федеральной резервной системы по процентной ставке, USD");
            }
            r.engine_start_us = 120;
            r.frame_written_us = 480;
            r.answer_us = 35000;
            w.signal_journal().add(r);
        }
        auto* signals_view = w.findChild<QTableView*>(QStringLiteral("signals_view"));
        QVERIFY(signals_view != nullptr);
        // The journal's view may take up new records later than add() returns, so the row count is
        // polled before the walk.
        QTRY_COMPARE_WITH_TIMEOUT(signals_view->model()->rowCount(), 4, 10000);
        QCoreApplication::processEvents();
        // Uses the window's actual size, which can differ from the requested one when the minimum
        // size is larger.
        const QString where =
            QStringLiteral("%1x%2 %3 %4").arg(w.width()).arg(w.height()).arg(theme, language);

        auto* tabs = w.findChild<QTabWidget*>(QStringLiteral("tabWidget"));
        QVERIFY(tabs != nullptr);
        walk_tabs(w, *tabs, where, QString());
        // A switch of the theme restyles everything in place.
        const QString other =
            theme == QLatin1String("dark") ? QStringLiteral("light") : QStringLiteral("dark");
        // Going through the combo restyles the live window as a user would. Sizes left over from
        // the first theme would show up as faults in this second walk, which a window started in
        // the other theme could not reveal.
        MainWindow::set_combo_by_data(w.form().theme_combo, other);
        QCoreApplication::processEvents();
        walk_tabs(w, *tabs, where + QStringLiteral(" switched to ") + other,
                  QStringLiteral("switched-"));
        // Back to the row's own theme, so that the dialogs below are checked in the theme their
        // pictures are named after.
        MainWindow::set_combo_by_data(w.form().theme_combo, theme);
        QCoreApplication::processEvents();

        // The trade list: whole columns, and it scrolls sideways instead of cutting.
        QCOMPARE(w.form().trades_table->horizontalScrollBarPolicy(), Qt::ScrollBarAsNeeded);

        // The dialogs the window opens, over the window.
        {
            // Without stored filter settings the dialog gets an empty object.
            NewsFilterDialog dialog(load_news_settings().value("filter_settings", Json::object()),
                                    &w);
            dialog.show();
            QVERIFY(QTest::qWaitForWindowExposed(&dialog));
            LayoutWalk walk(where + QStringLiteral(" news filter dialog"));
            walk.walk(&dialog);
            save_picture(&dialog, QStringLiteral("news-filter"));
            keep(walk);
        }
        {
            // The disclaimer is a window of its own, so the walks over the main window do not
            // cover it.
            w.show_disclaimer();
            DisclaimerWindow* disclaimer = w.disclaimer();
            QVERIFY(disclaimer != nullptr);
            QVERIFY(QTest::qWaitForWindowExposed(disclaimer));
            LayoutWalk walk(where + QStringLiteral(" disclaimer"));
            walk.walk(disclaimer);
            save_picture(disclaimer, QStringLiteral("disclaimer"));
            keep(walk);
            disclaimer->close();
        }
        // The boxes the window showed so far and two it shows on a user's
        // act: a saved table and the deletion question.
        QTest::mouseClick(w.form().saveButton, Qt::LeftButton);
        // The answer must be set before the click, because the question is answered while the
        // click is handled. With No the statistics are kept.
        parts.boxes->set_next_answer(QMessageBox::No);
        QTest::mouseClick(w.form().delete_stats, Qt::LeftButton);
        const auto shown = parts.boxes->shown();
        QVERIFY(shown.size() >= 2);
        for (const auto& box : shown) {
            // The recorder holds just titles, texts and button captions, so each box is rebuilt as
            // a real message box that can be laid out and measured.
            QMessageBox message(QMessageBox::Information, box.title, box.text,
                                QMessageBox::NoButton, &w);
            // A box recorded without captions had the standard button, so OK is added to give it
            // the same shape.
            if (box.button_texts.isEmpty())
                message.addButton(QMessageBox::Ok);
            for (const QString& text : box.button_texts)
                message.addButton(text, QMessageBox::AcceptRole);
            message.show();
            QVERIFY(QTest::qWaitForWindowExposed(&message));
            LayoutWalk walk(where + QStringLiteral(" message box ") + box.title);
            walk.walk(&message);
            keep(walk);
        }
        // Checked at the very end, so one run reports the faults of every walk instead of stopping
        // at the first. value(0) gives an empty string for an empty list, so the message can be
        // built when there are no faults.
        QVERIFY2(faults_.isEmpty(), qPrintable(QStringLiteral("%1 faults, the first: %2")
                                                   .arg(faults_.size())
                                                   .arg(faults_.value(0))));
    }
};

QTEST_MAIN(TestLayout)
#include "tst_layout.moc"
