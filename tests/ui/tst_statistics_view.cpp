// The statistics tab of the real window, offscreen, over real statistics
// files in a temporary data directory: the listed trades with their texts
// and colours, the summary, the filter and period, deletion with its box,
// hiding the summary, bad files, and the refresh that skips an unchanged
// file and never runs twice at once.

#include "statistics/gui/statistics_view.h"
#include "statistics/statistic_store.h"
#include "storage/json.h"
#include "storage/logging.h"
#include "support/test_env.h"
#include "widgets/main_form.h"
#include "window_fixture.h"

#include <QAction>
#include <QComboBox>
#include <QDateTimeEdit>
#include <QFile>
#include <QGridLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QPushButton>
#include <QSignalSpy>
#include <QTableView>
#include <QTemporaryDir>

using namespace kavro;
using namespace kavro::test;

// Lets a Json value be held in a QVariant. The macro specialises a Qt template, so it has to stay
// outside every namespace.
Q_DECLARE_METATYPE(kavro::Json)

namespace {

// In milliseconds. It is only an upper limit: each wait ends as soon as its condition holds, so a
// large value costs time only when a test fails.
constexpr int kWait = 20000; // generous: the machine may be busy

const QString kHourglass = QString::fromUtf8(PENDING_MARK);

// Builds one record in the form the statistics file holds. What the tests do not vary is fixed
// here, such as the asset, the volume of 100.0 and the 81%. Prices and points are Json because a
// pending trade has the mark where a finished one has a number.
Json trade(const char* id, const char* kind, const char* open_time, const char* close_time,
           const Json& open_price, const Json& close_price, const char* type, const Json& points,
           const char* result) {
    // The close time alone decides the status. A pending trade must therefore be given the mark in
    // its other open fields too, as pending() does.
    const bool pending = std::string(close_time) == PENDING_MARK;
    return Json{{"option_id", id},
                {"status", pending ? "pending" : "completed"},
                {"type_account", kind},
                {"asset", "EURUSD"},
                {"open_time", open_time},
                {"expiration", "00:01:00"},
                {"close_time", close_time},
                {"open_price", open_price},
                {"trade_type", type},
                {"close_price", close_price},
                {"points", points},
                {"volume", 100.0},
                {"refund", 0},
                {"percentage", "81%"},
                {"result", result},
                {"loss_refund", false}};
}

Json win() {
    return trade("w", "demo", "01-03-2026 10:00:00", "01-03-2026 10:01:00", 1.08512, 1.08524, "BUY",
                 -0.00012, "81.0$");
}
Json loss() {
    return trade("l", "real_dollar", "02-03-2026 10:00:00", "02-03-2026 10:01:00", 1.0851, 1.08512,
                 "SELL", 0.000015, "-100.0$");
}
Json equal_prices() {
    return trade("e", "demo", "03-03-2026 09:00:00", "04-03-2026 09:01:00", 1.1, 1.1, "BUY", 0.0,
                 "100.0$");
}
Json pending() {
    return trade("p", "demo", "04-03-2026 11:00:00", PENDING_MARK, PENDING_MARK, PENDING_MARK,
                 "SELL", PENDING_MARK, PENDING_MARK);
}

// Oldest first, as the store keeps them.
Json four_trades() {
    return Json::array({win(), loss(), equal_prices(), pending()});
}

void save_trades(const Json& trades, const Json& summary = Json::object()) {
    // A failed QVERIFY marks the test as failed but returns only from this helper.
    QVERIFY(save_statistic_data(Json{{"summary", summary}, {"trades", trades}}));
}

QByteArray bytes_of(const QString& path) {
    QFile f(path);
    // A file that cannot be opened gives empty bytes, so a backup that is missing both before and
    // after an action compares as unchanged.
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// A file not modified for an hour: its identity proves it unchanged.
void age_file(const QString& path) {
    QFile f(path);
    // setFileTime() needs an open file, and ReadWrite opens it without truncating; WriteOnly alone
    // would empty the statistics.
    QVERIFY(f.open(QIODevice::ReadWrite));
    QVERIFY(f.setFileTime(QDateTime::currentDateTime().addSecs(-3600),
                          QFileDevice::FileModificationTime));
}

// Reads through the model attached to the table, so what is compared is what the table displays.
// The overload below does the same for a bare StatisticsView.
QString cell(const MainWindow& w, int row, int column) {
    const QAbstractItemModel* m = w.form().trades_table->model();
    return m->data(m->index(row, column)).toString();
}

QString cell(const StatisticsView& view, int row, int column) {
    const QAbstractItemModel* m = view.trades_model();
    return m->data(m->index(row, column)).toString();
}

// The colour is read as a tone number from a role of its own, so the checks do not depend on theme
// colours or on painting.
int tone(const MainWindow& w, int row, int column) {
    const QAbstractItemModel* m = w.form().trades_table->model();
    return m->data(m->index(row, column), TradesTableModel::ToneRole).toInt();
}

int row_count(const MainWindow& w) {
    return w.form().trades_table->model()->rowCount();
}

QStringList ids_shown(const MainWindow& w) {
    QStringList ids;
    const auto rows = w.statistics_view().shown_rows();
    if (rows)
        for (const StoredTrade* r : rows->newest_first)
            ids << qtext(r->find("option_id").text());
    return ids;
}

QStringList ids_shown(const StatisticsView& view) {
    QStringList ids;
    if (const auto rows = view.shown_rows())
        for (const StoredTrade* r : rows->newest_first)
            ids << qtext(r->find("option_id").text());
    return ids;
}

QString newest_result(const StatisticsView& view) {
    const auto rows = view.shown_rows();
    return rows && !rows->newest_first.empty()
               ? qtext(rows->newest_first.front()->find("result").text())
               : QString();
}

// The view on the real form with a timer that does not tick within a test
// and no watch on the data folder: it refreshes only when asked to and when
// this process saves the statistics.
struct QuietView {
    // Parent of the view, which is created with new and never deleted by hand: it goes when this
    // window is destroyed at the end of the struct's life.
    QMainWindow main;
    MainForm form;
    StatisticsView* view = nullptr;

    explicit QuietView(std::function<QDate()> today = {}) {
        form = load_main_form(&main, source_form());
        form.type_account_statistic->addItem(QStringLiteral("any"), QStringLiteral("any"));
        StatisticsViewOptions options;
        options.boxes = std::make_shared<RecordingMessageBoxes>();
        options.account_labels = [] {
            return AccountLabels{{QStringLiteral("demo"), QStringLiteral("Демо аккаунт")},
                                 {QStringLiteral("real_dollar"), QStringLiteral("Реальный USD")}};
        };
        options.theme = [] { return QStringLiteral("dark"); };
        options.refresh_period_ms = 24 * 3600 * 1000;
        options.watch_data_folder = false;
        options.today = std::move(today);
        view = new StatisticsView(form, std::move(options), &main);
        view->set_default_period(QDate(2026, 3, 4));
        view->start();
    }
};

QStringList summary_values(const MainWindow& w) {
    QStringList values;
    for (int r = 0; r < w.form().summary_table->rowCount(); ++r)
        values << w.form().summary_table->item(r, 1)->text();
    return values;
}

// Order as in the file, oldest first, which is the reverse of ids_shown(). Reading the file anew
// shows what was really stored, whatever the list displays.
QStringList ids_in_file() {
    QStringList ids;
    const Json data = load_statistic_data();
    for (const Json& r : data["trades"])
        ids << qstr(r["option_id"].get<std::string>());
    return ids;
}

struct Cell {
    int row, column, row_span, column_span;
    bool operator==(const Cell&) const = default;
};

// A widget that is not in the grid gives (-1,-1 span 0x0), which no placed widget can have, so a
// lost control fails the comparison instead of passing unseen.
Cell cell_of(QGridLayout* grid, QWidget* w) {
    Cell c{-1, -1, 0, 0};
    const int i = grid->indexOf(w);
    if (i >= 0)
        grid->getItemPosition(i, &c.row, &c.column, &c.row_span, &c.column_span);
    return c;
}

// QTest::toString() returns an allocated text that QTest frees after printing, so it is passed on
// as it is.
char* describe(const Cell& c) {
    return QTest::toString(QStringLiteral("(%1,%2 span %3x%4)")
                               .arg(c.row)
                               .arg(c.column)
                               .arg(c.row_span)
                               .arg(c.column_span));
}

} // namespace

namespace QTest {
template <> inline char* toString(const Cell& c) {
    return describe(c);
}
} // namespace QTest

class TestStatisticsView : public QObject {
    Q_OBJECT

    QTemporaryDir logs_;
    std::unique_ptr<TempDataDir> data_;
    std::unique_ptr<WindowParts> parts_;

    // Read from disk at each call, so it can be polled. The log is shared by all tests of the run,
    // and a test that counts lines has to subtract what was there before.
    QString log_text() const {
        QFile f(logs_.filePath(QStringLiteral("log.txt")));
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
    }

    // The window as the program builds it, once its first refresh is on screen.
    std::unique_ptr<MainWindow> open_window(const QString& language = QStringLiteral("ru")) {
        auto w = std::make_unique<MainWindow>(language, parts_->deps());
        w->show();
        StatisticsView& view = w->statistics_view();
        if (!QTest::qWaitFor([&] { return view.shown_rows() != nullptr && !view.busy(); }, kWait))
            qWarning("the first refresh did not finish");
        return w;
    }

    // Refreshes now and waits until the rows are on screen.
    static bool apply(MainWindow& w) {
        StatisticsView& view = w.statistics_view();
        // Created before the click, so the signal of this very refresh is counted.
        QSignalSpy shown(&view, &StatisticsView::rows_shown);
        QTest::mouseClick(w.form().btn_apply, Qt::LeftButton);
        return QTest::qWaitFor([&] { return shown.count() > 0 && !view.busy(); }, kWait);
    }

private slots:
    void initTestCase() {
        klog::setup_file(logs_.filePath(QStringLiteral("log.txt")), klog::kMaxLogBytes, 1, false);
    }
    // Runs after the last test and before logs_ is destroyed, so logging has ended by the time the
    // temporary folder is removed.
    void cleanupTestCase() { klog::shutdown(); }
    void init() {
        // A new folder for each data row, so every case starts without a statistics file unless it
        // saves one.
        data_ = std::make_unique<TempDataDir>();
        parts_ = std::make_unique<WindowParts>();
    }

    void empty_or_missing_file_data() {
        QTest::addColumn<bool>("file");
        QTest::newRow("missing file") << false;
        QTest::newRow("empty trades list") << true;
    }

    void empty_or_missing_file() {
        QFETCH(bool, file);
        if (file)
            save_trades(Json::array());
        auto w = open_window();
        QVERIFY(w->statistics_view().shown_rows());
        QCOMPARE(row_count(*w), 0);
        QCOMPARE(summary_values(*w),
                 (QStringList{"0", "0", "0", "0", "0%", "0", "0", "0", "0", "0", "0", "0"}));
        QCOMPARE(w->form().summary_table->item(0, 0)->text(), QStringLiteral("Всего (Total)"));
        QCOMPARE(w->form().summary_table->item(4, 0)->text(),
                 QStringLiteral("Процент побед % (Win rate %)"));
        QVERIFY(!QFile::exists(statistic_file_path()) || file); // reading writes nothing
    }

    void trades_listed_newest_first_with_texts_and_colours() {
        save_trades(four_trades());
        auto w = open_window();
        // The file holds w, l, e, p, and the list turns that order round.
        QCOMPARE(ids_shown(*w), (QStringList{"p", "e", "l", "w"}));
        QCOMPARE(row_count(*w), 4);

        const QAbstractItemModel* m = w->form().trades_table->model();
        QCOMPARE(m->columnCount(), 12);
        QCOMPARE(m->headerData(11, Qt::Horizontal).toString(), QStringLiteral("Результат"));
        QCOMPARE(m->flags(m->index(0, 0)), Qt::NoItemFlags); // disabled, not selectable
        QCOMPARE(m->data(m->index(0, 3), Qt::TextAlignmentRole).toInt(), int(Qt::AlignCenter));

        // The pending trade: hourglasses, grey result, bold red SELL.
        QCOMPARE(cell(*w, 0, 0), QStringLiteral("Демо аккаунт"));
        // These are the columns of the five fields that hold the mark in pending(); the others,
        // such as volume and percentage, have real values from the start.
        for (int c : {4, 5, 7, 8, 11})
            QCOMPARE(cell(*w, 0, c), kHourglass);
        QCOMPARE(tone(*w, 0, 11), int(TradesTableModel::GreyResult));
        QCOMPARE(tone(*w, 0, 6), int(TradesTableModel::SellType));
        // Equal prices: grey; the loss red; the win green.
        QCOMPARE(tone(*w, 1, 11), int(TradesTableModel::GreyResult));
        // The tone follows the outcome: -100.0$ is red and 81.0$ is green. The trade with equal
        // prices is grey although its result, 100.0$, is positive.
        QCOMPARE(tone(*w, 2, 11), int(TradesTableModel::RedResult));
        QCOMPARE(tone(*w, 3, 11), int(TradesTableModel::GreenResult));
        QCOMPARE(tone(*w, 3, 6), int(TradesTableModel::BuyType));
        QCOMPARE(tone(*w, 3, 1), int(TradesTableModel::CellTone));
        // Texts as stored, points negated.
        QCOMPARE(cell(*w, 2, 0), QStringLiteral("Реальный USD"));
        QCOMPARE(cell(*w, 3, 5), QStringLiteral("1.08512"));
        // Stored as -0.00012. The loss below is stored as 0.000015 and has to appear as -0.000015,
        // written out and not as -1.5e-05; a stored zero must not turn into "-0".
        QCOMPARE(cell(*w, 3, 8), QStringLiteral("0.00012"));
        QCOMPARE(cell(*w, 2, 8), QStringLiteral("-0.000015"));
        QCOMPARE(cell(*w, 1, 8), QStringLiteral("0"));
        QCOMPARE(cell(*w, 3, 9), QStringLiteral("100.0"));
        QCOMPARE(cell(*w, 3, 10), QStringLiteral("81%"));
        QCOMPARE(cell(*w, 3, 11), QStringLiteral("81.0$"));

        // Win, loss, refund; the pending trade is left out.
        QCOMPARE(summary_values(*w), (QStringList{"3", "1", "1", "1", "33", "-19.0", "81.0",
                                                  "-100.0", "81.0", "-100.0", "1", "1"}));

        // Painting the list goes through the cell delegate without trouble.
        w->form().trades_table->viewport()->repaint();
    }

    // Dollars and roubles are never added up: with both among the listed
    // rows the money figures show one value per currency, each that
    // currency's own summary; counts and runs stay over all rows.
    void money_figures_per_currency_when_rows_mix_them() {
        Json trades = four_trades();
        trades.push_back(trade("r", "real_rub", "03-03-2026 12:00:00", "03-03-2026 12:01:00", 1.1,
                               1.2, "BUY", -0.1, "1500.0\u20BD"));
        save_trades(trades);
        auto w = open_window();
        QCOMPARE(
            summary_values(*w),
            (QStringList{"4", "2", "1", "1", "50", "-19.0$; 1500.0\u20BD", "81.0$; 1500.0\u20BD",
                         "-100.0$; 0\u20BD", "81.0$; 1500.0\u20BD", "-100.0$; 0\u20BD", "1", "1"}));
        // One currency listed: plain figures again.
        MainWindow::set_combo_by_data(w->form().type_account_statistic, QStringLiteral("real_rub"));
        QVERIFY(apply(*w));
        QCOMPARE(summary_values(*w), (QStringList{"1", "1", "0", "0", "100", "1500.0", "1500.0",
                                                  "0", "1500.0", "0", "1", "0"}));
    }

    void period_and_account_filter_data() {
        QTest::addColumn<QString>("account");
        QTest::addColumn<QDateTime>("to");
        QTest::addColumn<QStringList>("shown");
        // Midnight after the last trade day, so the end of the period excludes none of the four
        // trades.
        const QDateTime tomorrow(QDate(2026, 3, 5), QTime(0, 0));
        QTest::newRow("any") << "any" << tomorrow << QStringList{"p", "e", "l", "w"};
        QTest::newRow("demo") << "demo" << tomorrow << QStringList{"p", "e", "w"};
        QTest::newRow("real dollars") << "real_dollar" << tomorrow << QStringList{"l"};
        QTest::newRow("real roubles") << "real_rub" << tomorrow << QStringList{};
        // The trade "e" closed at 09:01 and drops out. The pending one opened at 11:00, after the
        // end of the period, and is listed nevertheless because it has no close time to compare.
        QTest::newRow("closed after 'to' is not listed")
            << "any" << QDateTime(QDate(2026, 3, 4), QTime(9, 0)) << QStringList{"p", "l", "w"};
        QTest::newRow("pending listed whatever 'to' is")
            << "any" << QDateTime(QDate(2020, 1, 1), QTime(0, 0)) << QStringList{"p"};
    }

    void period_and_account_filter() {
        QFETCH(QString, account);
        QFETCH(QDateTime, to);
        QFETCH(QStringList, shown);
        save_trades(four_trades());
        auto w = open_window();
        const MainForm& f = w->form();
        // Selected by the stored key, not by the visible label, which depends on the language.
        MainWindow::set_combo_by_data(f.type_account_statistic, account);
        f.dateTimeEdit_2->setDateTime(to);
        QVERIFY(apply(*w));
        QCOMPARE(ids_shown(*w), shown);
    }

    // The list's order, the period presets and the pair search in the real
    // window: a click on a title sorts, a second reverses, a third brings the
    // newest first back; a preset sets both editors in Moscow time; the search
    // narrows the list and its summary, and the chosen order holds across the
    // refresh.
    void sort_presets_and_pair_search() {
        Json trades = four_trades();
        trades[1]["asset"] = "GBPUSD"; // l
        trades[2]["asset"] = "EURJPY"; // e
        save_trades(trades);
        auto w = open_window();
        const MainForm& f = w->form();
        const auto results = [&] {
            QStringList listed;
            for (int r = 0; r < row_count(*w); ++r)
                listed << cell(*w, r, 11);
            return listed;
        };
        const QString p = kHourglass;
        QCOMPARE(results(), (QStringList{p, "100.0$", "-100.0$", "81.0$"})); // newest first

        QHeaderView* header = f.trades_table->horizontalHeader();
        const auto click_title = [&](int column) {
            const QPoint at(header->sectionViewportPosition(column) +
                                header->sectionSize(column) / 2,
                            header->height() / 2);
            QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, at);
            // The order is computed on the worker.
            QVERIFY(QTest::qWaitFor([&] { return !w->statistics_view().busy(); }, kWait));
        };
        click_title(1); // the pair: EURJPY, EURUSD (newest first among equals), GBPUSD
        QCOMPARE(results(), (QStringList{"100.0$", p, "81.0$", "-100.0$"}));
        QCOMPARE(header->sortIndicatorSection(), 1);
        QCOMPARE(header->sortIndicatorOrder(), Qt::AscendingOrder);
        click_title(1);
        QCOMPARE(results(), (QStringList{"-100.0$", p, "81.0$", "100.0$"}));
        QCOMPARE(header->sortIndicatorOrder(), Qt::DescendingOrder);
        click_title(1);
        QCOMPARE(results(), (QStringList{p, "100.0$", "-100.0$", "81.0$"}));
        QCOMPARE(header->sortIndicatorSection(), -1);

        // The clock stands at Wednesday 4 March 2026, noon in Moscow.
        const auto preset = [&](const char* name) {
            auto* action = w->findChild<QAction*>(QLatin1String(name));
            QVERIFY(action != nullptr);
            QSignalSpy shown(&w->statistics_view(), &StatisticsView::rows_shown);
            action->trigger();
            QVERIFY(QTest::qWaitFor(
                [&] { return shown.count() > 0 && !w->statistics_view().busy(); }, kWait));
        };
        preset("periodWeek");
        QCOMPARE(f.dateTimeEdit_1->dateTime(), QDateTime(QDate(2026, 3, 2), QTime(0, 0)));
        QCOMPARE(f.dateTimeEdit_2->dateTime(), QDateTime(QDate(2026, 3, 9), QTime(0, 0)));
        QCOMPARE(ids_shown(*w), (QStringList{"p", "e", "l"}));
        preset("periodToday");
        QCOMPARE(f.dateTimeEdit_1->dateTime(), QDateTime(QDate(2026, 3, 4), QTime(0, 0)));
        QCOMPARE(f.dateTimeEdit_2->dateTime(), QDateTime(QDate(2026, 3, 5), QTime(0, 0)));
        QCOMPARE(ids_shown(*w), (QStringList{"p"}));
        // Past midnight "today" stays the day it was chosen for; all time
        // then runs to the new tomorrow and follows the date again.
        parts_->clock->advance_ms(24 * 3600 * 1000);
        w->statistics_view().follow_the_clock();
        QCOMPARE(f.dateTimeEdit_2->dateTime(), QDateTime(QDate(2026, 3, 5), QTime(0, 0)));
        preset("periodAllTime");
        QCOMPARE(f.dateTimeEdit_1->dateTime(),
                 QDateTime(QDate(2026, 3, 5).addDays(-99999), QTime(0, 0)));
        QCOMPARE(f.dateTimeEdit_2->dateTime(), QDateTime(QDate(2026, 3, 6), QTime(0, 0)));
        parts_->clock->advance_ms(24 * 3600 * 1000);
        w->statistics_view().follow_the_clock();
        QCOMPARE(f.dateTimeEdit_2->dateTime(), QDateTime(QDate(2026, 3, 7), QTime(0, 0)));
        QCOMPARE(ids_shown(*w), (QStringList{"p", "e", "l", "w"}));

        // Sorted by result, then searched: the euro pairs only, still sorted,
        // and the summary counts just them (the win and the refund).
        click_title(11);
        QCOMPARE(results(), (QStringList{"-100.0$", "81.0$", "100.0$", p}));
        auto* search = w->findChild<QLineEdit*>(QStringLiteral("pairSearch"));
        QVERIFY(search != nullptr);
        QSignalSpy shown(&w->statistics_view(), &StatisticsView::rows_shown);
        QTest::keyClicks(search, QStringLiteral("eur"));
        QVERIFY(QTest::qWaitFor(
            [&] {
                return ids_shown(*w) == QStringList{"p", "e", "w"} && !w->statistics_view().busy();
            },
            kWait));
        QCOMPARE(results(), (QStringList{"81.0$", "100.0$", p}));
        QCOMPARE(summary_values(*w), (QStringList{"2", "1", "0", "1", "50", "81.0", "81.0", "0",
                                                  "81.0", "0", "1", "0"}));
    }

    void deletion_removes_exactly_the_listed_trades_data() {
        QTest::addColumn<QString>("language");
        QTest::addColumn<QString>("account");
        QTest::addColumn<QDateTime>("to");
        QTest::addColumn<QStringList>("left");
        const QDateTime tomorrow(QDate(2026, 3, 5), QTime(0, 0));
        QTest::newRow("any, default period: everything, pending too")
            << "ru"
            << "any" << tomorrow << QStringList{};
        QTest::newRow("closed after 'to' is kept")
            << "ru"
            << "any" << QDateTime(QDate(2026, 3, 4), QTime(9, 0)) << QStringList{"e"};
        QTest::newRow("other account kinds are kept")
            << "ru"
            << "real_dollar" << tomorrow << QStringList{"w", "e", "p"};
        QTest::newRow("english box") << "en"
                                     << "any" << tomorrow << QStringList{};
    }

    void deletion_removes_exactly_the_listed_trades() {
        QFETCH(QString, language);
        QFETCH(QString, account);
        QFETCH(QDateTime, to);
        QFETCH(QStringList, left);
        const Json summary{{"kept", "as it was"}};
        save_trades(four_trades(), summary);
        auto w = open_window(language);
        MainWindow::set_combo_by_data(w->form().type_account_statistic, account);
        w->form().dateTimeEdit_2->setDateTime(to);

        QSignalSpy done(&w->statistics_view(), &StatisticsView::deletion_finished);
        parts_->boxes->set_next_answer(QMessageBox::Yes);
        QTest::mouseClick(w->form().delete_stats, Qt::LeftButton);
        const auto box = parts_->boxes->shown().last();
        QCOMPARE(box.title, QStringLiteral("Подтверждение удаления"));
        // The filter was changed after the list was shown: the count is what
        // the filter selects now, which is what goes.
        const int gone = 4 - int(left.size());
        QCOMPARE(box.text, QStringLiteral("Вы уверены, что хотите удалить выбранную статистику?"
                                          "\n\nБудет удалено сделок: %1.")
                               .arg(gone));
        const QStringList buttons =
            language == QLatin1String("ru") ? QStringList{"Да", "Нет"} : QStringList{"Yes", "No"};
        QCOMPARE(box.button_texts, buttons);
        QTRY_COMPARE_WITH_TIMEOUT(done.count(), 1, kWait);
        QCOMPARE(done.at(0).at(0).toBool(), true);
        // And afterwards how many went.
        QCOMPARE(parts_->boxes->shown().last().text, QStringLiteral("Удалено сделок: %1.").arg(gone));

        QCOMPARE(ids_in_file(), left);
        const Json after = load_statistic_data();
        QCOMPARE(after["summary"], summary);
        QVERIFY(after["trades"].is_array());
        // The list follows the file: what it listed is gone.
        QTRY_VERIFY_WITH_TIMEOUT(!w->statistics_view().busy(), kWait);
        QTRY_COMPARE_WITH_TIMEOUT(row_count(*w), 0, kWait);
    }

    void declining_deletes_nothing_data() {
        QTest::addColumn<int>("answer");
        QTest::newRow("Нет") << int(QMessageBox::No);
        // Closing the box without choosing a button counts as a refusal.
        QTest::newRow("box closed") << int(QMessageBox::NoButton);
    }

    void declining_deletes_nothing() {
        QFETCH(int, answer);
        save_trades(four_trades());
        auto w = open_window();
        const QByteArray before = bytes_of(statistic_file_path());
        // The backup is compared too, so a needless rewrite with identical content has a second
        // place to show itself.
        const QByteArray backup = bytes_of(statistic_file_path() + QStringLiteral(".bak"));
        parts_->boxes->set_next_answer(QMessageBox::StandardButton(answer));
        QTest::mouseClick(w->form().delete_stats, Qt::LeftButton);
        QCOMPARE(parts_->boxes->shown().size(), 1);
        QVERIFY(!w->statistics_view().busy()); // nothing was handed to the worker
        QCOMPARE(bytes_of(statistic_file_path()), before);
        QCOMPARE(bytes_of(statistic_file_path() + QStringLiteral(".bak")), backup);
        QCOMPARE(row_count(*w), 4);
    }

    // Hiding the summary gives its column to the list; the controls keep
    // their rows above, where they fit at every size.
    void toggle_moves_the_list_and_back() {
        auto w = open_window();
        const MainForm& f = w->form();
        QGridLayout* g = f.gridLayout_6;
        QCOMPARE(f.toggleSummaryButton->text(), QStringLiteral("Скрыть сводку"));
        const QList<QWidget*> controls{f.toggleSummaryButton, f.type_account_statistic,
                                       f.dateTimeEdit_1,      f.dateTimeEdit_2,
                                       f.btn_apply,           f.delete_stats};
        const auto parents = [&] {
            QList<QWidget*> out;
            for (QWidget* c : controls)
                out << c->parentWidget();
            return out;
        };
        const QList<QWidget*> start_parents = parents();
        QCOMPARE(cell_of(g, f.trades_table), (Cell{1, 1, 3, 9}));
        for (QWidget* c : controls)
            QCOMPARE(g->indexOf(c), -1);

        QTest::mouseClick(f.toggleSummaryButton, Qt::LeftButton);
        QVERIFY(f.summary_table->isHidden());
        QVERIFY(f.stats_overlay_time->isHidden());
        QCOMPARE(f.toggleSummaryButton->text(), QStringLiteral("Показать сводку"));
        QCOMPARE(cell_of(g, f.trades_table), (Cell{1, 0, 3, 10}));
        QCOMPARE(parents(), start_parents);
        for (QWidget* c : controls)
            QVERIFY(!c->isHidden());

        QTest::mouseClick(f.toggleSummaryButton, Qt::LeftButton);
        QVERIFY(!f.summary_table->isHidden());
        QVERIFY(!f.stats_overlay_time->isHidden());
        QCOMPARE(f.toggleSummaryButton->text(), QStringLiteral("Скрыть сводку"));
        QCOMPARE(cell_of(g, f.trades_table), (Cell{1, 1, 3, 9}));
    }

    void bad_file_stops_the_refresh_and_each_tick_tries_again_data() {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<bool>("rows_change"); // only the summary fails
        const auto file_of = [](const Json& bad) {
            Json trades = four_trades();
            trades.push_back(bad);
            return QByteArray::fromStdString(
                dump_json(Json{{"summary", Json::object()}, {"trades", trades}}));
        };
        QTest::newRow("not JSON") << QByteArray("{\"summary\": {}, \"trades\": [") << false;
        Json gold = win();
        gold["type_account"] = "gold";
        QTest::newRow("unknown account kind") << file_of(gold) << false;
        Json no_number = win();
        no_number["option_id"] = "n";
        no_number["result"] = "lots$";
        QTest::newRow("result without a number") << file_of(no_number) << true;
    }

    void bad_file_stops_the_refresh_and_each_tick_tries_again() {
        QFETCH(QByteArray, content);
        QFETCH(bool, rows_change);
        // A good refresh comes first, so there are rows and figures on screen that the failure
        // could wrongly clear.
        save_trades(four_trades());
        auto w = open_window();
        StatisticsView& view = w->statistics_view();
        const QStringList summary_before = summary_values(*w);
        QCOMPARE(ids_shown(*w).size(), 4);

        replace_file(statistic_file_path(), content.toStdString());
        // Taken after the replacement, so the comparison at the end covers only what the view
        // itself does with the bad file.
        const QByteArray backup = bytes_of(statistic_file_path() + QStringLiteral(".bak"));
        // Earlier cases have written the same words to the shared log, so only the increase over
        // this count is judged.
        const int logged = int(log_text().count(QStringLiteral("Exception occurred")));
        QSignalSpy failed(&view, &StatisticsView::refresh_failed);
        QSignalSpy shown(&view, &StatisticsView::rows_shown);

        // A failed refresh is tried again, and logged again, at every tick
        // (the window's own timer may add ticks of its own meanwhile). A
        // summary that fails under a list that is shown is logged once.
        for (int tick = 1; tick <= (rows_change ? 1 : 2); ++tick) {
            // A request made while a refresh runs is merged with others, so each round waits for
            // an idle view to get an attempt of its own.
            QTRY_VERIFY_WITH_TIMEOUT(!view.busy(), kWait);
            view.refresh_if_changed();
            if (rows_change) {
                QTRY_VERIFY_WITH_TIMEOUT(shown.count() >= tick, kWait);
            } else {
                QTRY_VERIFY_WITH_TIMEOUT(failed.count() >= tick, kWait);
            }
            QTRY_VERIFY_WITH_TIMEOUT(
                log_text().count(QStringLiteral("Exception occurred")) >= logged + tick, kWait);
        }
        QVERIFY(log_text().contains(QStringLiteral("ERROR")));
        // The list keeps what it showed, or shows the new record; the summary
        // keeps its figures; nothing was rewritten.
        QCOMPARE(ids_shown(*w).size(), rows_change ? 5 : 4);
        // Holds for both kinds of failure: even where the fifth row appears, the summary stays
        // with the figures of the four good trades.
        QCOMPARE(summary_values(*w), summary_before);
        QCOMPARE(bytes_of(statistic_file_path()), content);
        QCOMPARE(bytes_of(statistic_file_path() + QStringLiteral(".bak")), backup);
        // The window goes on: a click still refreshes.
        QTRY_VERIFY_WITH_TIMEOUT(!view.busy(), kWait);
        // Either signal counts as an attempt, since a click on the bad file may end in a failure
        // or, when only the summary is bad, in shown rows.
        const int attempts = int(failed.count() + shown.count());
        QTest::mouseClick(w->form().btn_apply, Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(failed.count() + shown.count() > attempts, kWait);
    }

    // One damaged record hides nothing: it is listed with what it holds,
    // "N/A" where a member is missing, and counted by the summary.
    void damaged_record_is_listed_and_counted() {
        Json no_kind = win();
        no_kind["option_id"] = "k";
        no_kind.erase("type_account");
        Json bad_time = win();
        bad_time["option_id"] = "t";
        bad_time["open_time"] = "March 1st";
        Json trades = four_trades();
        trades.push_back(no_kind);
        trades.push_back(bad_time);
        save_trades(trades);
        auto w = open_window();
        QTRY_COMPARE_WITH_TIMEOUT(ids_shown(*w), (QStringList{"t", "k", "p", "e", "l", "w"}),
                                  kWait);
        QCOMPARE(cell(*w, 1, 0), QStringLiteral("N/A"));
        QCOMPARE(cell(*w, 0, 2), QStringLiteral("March 1st"));
        // Two more wins of 81.0 beside the four trades' figures.
        QCOMPARE(summary_values(*w), (QStringList{"5", "3", "1", "1", "60", "143.0", "243.0",
                                                  "-100.0", "81.0", "-100.0", "2", "1"}));
        // A kind filter leaves out the record without a kind, not the other.
        MainWindow::set_combo_by_data(w->form().type_account_statistic, QStringLiteral("demo"));
        QTRY_COMPARE_WITH_TIMEOUT(ids_shown(*w), (QStringList{"t", "p", "e", "w"}), kWait);
    }

    // A program left running past midnight: the period's end moves on with
    // the date, so a trade that closes after midnight is listed, unless the
    // user chose the end.
    void period_end_follows_the_date_data() {
        QTest::addColumn<bool>("user_end");
        QTest::newRow("end as the program set it") << false;
        QTest::newRow("end chosen by the user") << true;
    }
    void period_end_follows_the_date() {
        QFETCH(bool, user_end);
        QDate today(2026, 3, 4);
        QuietView q([&today] { return today; });
        const QDateTime chosen(QDate(2026, 3, 4), QTime(23, 0));
        if (user_end)
            q.form.dateTimeEdit_2->setDateTime(chosen);
        save_trades(Json::array({trade("n", "demo", "04-03-2026 23:59:00", "05-03-2026 00:00:30",
                                       1.1, 1.2, "BUY", -0.1, "8.1$")}));
        QTRY_VERIFY_WITH_TIMEOUT(!q.view->busy(), kWait);
        QCOMPARE(ids_shown(*q.view), QStringList{});

        today = QDate(2026, 3, 5);
        q.view->refresh_if_changed();
        QTRY_VERIFY_WITH_TIMEOUT(!q.view->busy(), kWait);
        QTRY_COMPARE_WITH_TIMEOUT(ids_shown(*q.view),
                                  user_end ? QStringList{} : QStringList{"n"}, kWait);
        QCOMPARE(q.form.dateTimeEdit_2->dateTime(),
                 user_end ? chosen : QDateTime(QDate(2026, 3, 6), QTime(0, 0)));
    }

    void unchanged_file_and_filter_cost_no_refresh() {
        save_trades(four_trades());
        // Done before the window opens, so the first refresh already sees the old time. A file
        // changed moments ago could not be trusted to be the same by its time alone.
        age_file(statistic_file_path());
        auto w = open_window();
        StatisticsView& view = w->statistics_view();
        QVERIFY(!view.busy());

        // Unchanged: the tick hands nothing to the worker.
        view.refresh_if_changed();
        QVERIFY(!view.busy());

        // Another filter: read again.
        MainWindow::set_combo_by_data(w->form().type_account_statistic, QStringLiteral("demo"));
        view.refresh_if_changed();
        // busy() turns true within the call itself, so it shows at once whether work was handed
        // over; the matching checks for false rely on this.
        QVERIFY(view.busy());
        QTRY_COMPARE_WITH_TIMEOUT(ids_shown(*w), (QStringList{"p", "e", "w"}), kWait);
        QTRY_VERIFY_WITH_TIMEOUT(!view.busy(), kWait);
        // The new filter is now the one last shown, so asking again with it costs nothing.
        view.refresh_if_changed();
        QVERIFY(!view.busy());

        // A changed file: read again, and the list shows the change.
        update_option_in_statistic(Json("p"),
                                   completion_values(QStringLiteral("04-03-2026 11:01:00"), 1.1,
                                                     1.2, -0.1, QStringLiteral("81.0$"), false));
        // The trade "p" has been completed in the file, and the filter is the same as before, so
        // the file alone must cause this refresh.
        view.refresh_if_changed();
        QTRY_COMPARE_WITH_TIMEOUT(cell(*w, 0, 11), QStringLiteral("81.0$"), kWait);
    }

    void refreshes_asked_for_while_one_runs_follow_it_once() {
        save_trades(four_trades());
        age_file(statistic_file_path()); // the timer finds nothing to do meanwhile
        auto w = open_window();
        StatisticsView& view = w->statistics_view();
        QTRY_VERIFY_WITH_TIMEOUT(!view.busy(), kWait);
        QSignalSpy shown(&view, &StatisticsView::rows_shown);
        view.update_all_statistic();
        // The first refresh must still be running when the next requests arrive, or they would not
        // be merged.
        QVERIFY(view.busy());
        view.update_all_statistic();
        view.update_all_statistic();
        view.refresh_if_changed();
        // Four requests, two refreshes: the first runs, and the three made meanwhile share one
        // that follows it.
        QTRY_COMPARE_WITH_TIMEOUT(shown.count(), 2, kWait);
        QTRY_VERIFY_WITH_TIMEOUT(!view.busy(), kWait);
        // Checked again once the view is idle, because a surplus third refresh would arrive only
        // after the count had reached two.
        QCOMPARE(shown.count(), 2);
    }

    void saves_here_show_at_once_and_saves_elsewhere_at_the_next_look() {
        save_trades(four_trades());
        {
            QuietView quiet;
            StatisticsView& view = *quiet.view;
            view.update_all_statistic();
            QTRY_COMPARE_WITH_TIMEOUT(ids_shown(view), (QStringList{"p", "e", "l", "w"}), kWait);
            QTRY_VERIFY_WITH_TIMEOUT(!view.busy(), kWait);

            // The engine's changes through the writer show without a tick.
            queue_pending_option(
                Json("n"), pending_trade_values(QStringLiteral("demo"), QStringLiteral("EURUSD"),
                                                QStringLiteral("04-03-2026 11:30:00"),
                                                QStringLiteral("00:01:00"), QStringLiteral("BUY"),
                                                100.0, QStringLiteral("81%")));
            QTRY_COMPARE_WITH_TIMEOUT(ids_shown(view), (QStringList{"n", "p", "e", "l", "w"}),
                                      kWait);
            QCOMPARE(cell(view, 0, 11), kHourglass);
            queue_option_completion(Json("n"),
                                    completion_values(QStringLiteral("04-03-2026 11:31:00"), 1.1,
                                                      1.2, -0.1, QStringLiteral("81.0$"), false));
            QTRY_COMPARE_WITH_TIMEOUT(cell(view, 0, 11), QStringLiteral("81.0$"), kWait);
            QVERIFY(flush_statistic_changes(std::chrono::seconds(60)));
            QTRY_VERIFY_WITH_TIMEOUT(!view.busy(), kWait);

            // What this process saved is shown as it is: a tick finds nothing
            // to do, although the file was written a moment ago.
            view.refresh_if_changed();
            QVERIFY(!view.busy());

            // Another process replaces the file: the next look reads it,
            // not the version this process saved.
            std::string text = read_file(statistic_file_path());
            const auto at = text.rfind("\"81.0$\"");
            QVERIFY(at != std::string::npos);
            text.replace(at, 7, "\"79.0$\"");
            replace_file(statistic_file_path(), text);
            QCOMPARE(newest_result(view), QStringLiteral("81.0$"));
            view.refresh_if_changed();
            QTRY_COMPARE_WITH_TIMEOUT(newest_result(view), QStringLiteral("79.0$"), kWait);
            QCOMPARE(ids_shown(view), (QStringList{"n", "p", "e", "l", "w"}));
        }
        // A view that is gone is not called after later saves.
        queue_pending_option(Json("m"),
                             pending_trade_values(QStringLiteral("demo"), QStringLiteral("EURUSD"),
                                                  QStringLiteral("04-03-2026 11:40:00"),
                                                  QStringLiteral("00:01:00"), QStringLiteral("BUY"),
                                                  100.0, QStringLiteral("81%")));
        QVERIFY(flush_statistic_changes(std::chrono::seconds(60)));
        QCoreApplication::processEvents();
        QCOMPARE(ids_in_file().size(), 6);
    }

    void chosen_dates_are_logged() {
        auto w = open_window();
        w->form().dateTimeEdit_1->setDateTime(QDateTime(QDate(2026, 2, 1), QTime(10, 30)));
        QTRY_VERIFY_WITH_TIMEOUT(
            log_text().contains(QStringLiteral("DEBUG")) &&
                log_text().contains(QStringLiteral("Выбранная дата: 01.02.2026 10:30")),
            kWait);
    }
};

// The class with Q_OBJECT lives in this source file, so the generated moc code is included below
// it, where the class is already complete.
QTEST_MAIN(TestStatisticsView)
#include "tst_statistics_view.moc"
