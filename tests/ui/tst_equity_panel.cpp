// The equity chart and the CSV export on the statistics tab of the real
// window, offscreen, over a real statistics file: the curve follows the
// listed trades and the summary's visibility, and the export writes exactly
// the listed rows as shown.

#include "filters/calendar_source.h"
#include "statistics/equity_export.h"
#include "statistics/gui/equity_panel.h"
#include "statistics/gui/statistics_view.h"
#include "statistics/statistic_store.h"
#include "storage/json.h"
#include "storage/logging.h"
#include "support/test_env.h"
#include "window_fixture.h"

#include <QComboBox>
#include <QFile>
#include <QPushButton>
#include <QTabWidget>
#include <QTableWidget>
#include <QDir>
#include <QTemporaryDir>
#include <QtCharts/QChart>
#include <QtCharts/QChartView>
#include <QtCharts/QLineSeries>

using namespace kavro;
using namespace kavro::test;

namespace {

// Upper bound in milliseconds for each polled wait. The QTRY macros return as soon as their
// condition holds, so a high bound costs time only when a test fails.
constexpr int kWait = 20000;

// Builds one record of the statistics file. The close time decides the kind of record: with
// PENDING_MARK there, the status is pending and both prices and the points carry the mark as well.
// The result is passed on as given, so a caller has to mark it too. The asset holds a comma and
// quotes to make the CSV writer quote it.
Json trade(const char* id, const char* kind, const char* open_time, const char* close_time,
           const char* result) {
    const bool pending = std::string(close_time) == PENDING_MARK;
    return Json{{"option_id", id},
                {"status", pending ? "pending" : "completed"},
                {"type_account", kind},
                {"asset", "EUR,USD \"x\""},
                {"open_time", open_time},
                {"expiration", "00:01:00"},
                {"close_time", close_time},
                {"open_price", pending ? Json(PENDING_MARK) : Json(1.1)},
                {"trade_type", "BUY"},
                {"close_price", pending ? Json(PENDING_MARK) : Json(1.2)},
                {"points", pending ? Json(PENDING_MARK) : Json(-0.1)},
                {"volume", 100.0},
                {"refund", 0},
                {"percentage", "81%"},
                {"result", result},
                {"loss_refund", false}};
}

class NoCalendar : public CalendarSource {
public:
    // Throws at once, so the window gets no calendar rows and the test needs no network.
    std::vector<CalendarRow> fetch(const CalendarRequest&) override {
        throw Error("no calendar in this test");
    }
};

// Gives the x value expected on the curve. setTimeSpec relabels the parsed clock time as UTC
// without shifting it, so 10:01 in the file stays 10:01 in any time zone the test machine has.
qint64 at(const char* text) {
    QDateTime t = QDateTime::fromString(QString::fromLatin1(text),
                                        QStringLiteral("dd-MM-yyyy HH:mm:ss"));
    t.setTimeSpec(Qt::UTC);
    return t.toMSecsSinceEpoch();
}

} // namespace

class TestEquityPanel : public QObject {
    Q_OBJECT

    QTemporaryDir logs_;
    std::unique_ptr<TempDataDir> data_;
    std::unique_ptr<WindowParts> parts_;
    // Path the stubbed file choice returns; left empty it stands for a cancelled dialog.
    QString chosen_;
    CsvForm form_ = CsvForm::Spreadsheet;

    // Must run after init(), which creates parts_. The export callback reads chosen_ and form_
    // when it is called, not when the window is built, so a test can change them between two
    // clicks.
    std::unique_ptr<MainWindow> make_window() {
        MainWindowDeps deps = parts_->deps();
        deps.calendar_source = [] { return std::make_shared<NoCalendar>(); };
        deps.choose_export_file = [this](QWidget*) { return ExportTarget(chosen_, form_); };
        return std::make_unique<MainWindow>(QStringLiteral("ru"), deps);
    }

private slots:
    void initTestCase() {
        klog::setup_file(logs_.filePath(QStringLiteral("log.txt")), klog::kMaxLogBytes, 1, false);
    }
    // Qt Test calls this before each test function, so files, recorded boxes and the export choice
    // start fresh each time.
    void init() {
        data_ = std::make_unique<TempDataDir>();
        parts_ = std::make_unique<WindowParts>();
        chosen_.clear();
        form_ = CsvForm::Spreadsheet;
    }

    // One long run in which later stages rely on earlier ones: the demo filter stays in force for
    // both exports, and the counts of finished signals and of boxes add up.
    void chart_and_export_follow_the_listed_trades() {
        // Oldest first; the pending one and the rouble one are listed too.
        const Json trades = Json::array({
            trade("1", "demo", "01-03-2026 10:00:00", "01-03-2026 10:01:00", "81.0$"),
            trade("2", "real_rub", "01-03-2026 11:00:00", "01-03-2026 11:01:00", "-500.0\u20BD"),
            trade("3", "demo", "02-03-2026 10:00:00", "02-03-2026 10:01:00", "-100.0$"),
            trade("4", "demo", "03-03-2026 10:00:00", PENDING_MARK, PENDING_MARK),
        });
        // Written before the window is built, so its first load already finds the trades.
        QVERIFY(save_statistic_data(Json{{"summary", Json::object()}, {"trades", trades}}));
        auto w = make_window();
        w->show();
        EquityPanel& panel = w->equity_panel();

        using Curves = std::map<QString, std::vector<EquityPoint>>;
        // One running total per currency, with a point at each close time. In dollars 81.0 comes
        // first, then 81.0 - 100.0 = -19.0; the rouble trade starts its own curve at -500.0. The
        // pending trade adds no point.
        const Curves all{{QStringLiteral("$"),
                          {{at("01-03-2026 10:01:00"), 81.0}, {at("02-03-2026 10:01:00"), -19.0}}},
                         {QStringLiteral("\u20BD"), {{at("01-03-2026 11:01:00"), -500.0}}}};
        QTRY_VERIFY_WITH_TIMEOUT(panel.drawn() == all, kWait);
        QCOMPARE(panel.chart_view()->chart()->series().size(), 2);
        QVERIFY(!panel.chart_view()->isHidden());

        // scripts/screenshots: the statistics tab with its chart.
        const QString shots = qEnvironmentVariable("KAVRO_SCREENSHOT_DIR");
        if (!shots.isEmpty()) {
            auto* tabs = w->findChild<QTabWidget*>(QStringLiteral("tabWidget"));
            QVERIFY(tabs != nullptr);
            // The tab is found by the table it contains, so reordering the tabs does not break the
            // picture.
            for (int i = 0; i < tabs->count(); ++i)
                if (tabs->widget(i)->isAncestorOf(w->form().trades_table))
                    tabs->setCurrentIndex(i);
            w->resize(1400, 860);
            QTest::qWait(200); // let the chart lay out before the picture
            QDir().mkpath(shots);
            QVERIFY(w->grab().save(shots + QStringLiteral("/statistics-equity.png")));
        }

        // The filter: demo only.
        MainWindow::set_combo_by_data(w->form().type_account_statistic, QStringLiteral("demo"));
        QTest::mouseClick(w->form().btn_apply, Qt::LeftButton);
        const Curves demo{{QStringLiteral("$"),
                           {{at("01-03-2026 10:01:00"), 81.0}, {at("02-03-2026 10:01:00"), -19.0}}}};
        QTRY_VERIFY_WITH_TIMEOUT(panel.drawn() == demo, kWait);

        // Hidden and shown with the summary.
        QTest::mouseClick(w->form().toggleSummaryButton, Qt::LeftButton);
        // isHidden() reports the widget's own hidden flag, whereas isVisible() would also be false
        // when the statistics tab is not the current one.
        QVERIFY(panel.chart_view()->isHidden());
        QTest::mouseClick(w->form().toggleSummaryButton, Qt::LeftButton);
        QVERIFY(!panel.chart_view()->isHidden());

        // The export: the three listed demo rows, newest first, as shown.
        QSignalSpy finished(&panel, &EquityPanel::export_finished);
        chosen_ = data_->file(QStringLiteral("out.csv"));
        QTest::mouseClick(panel.export_button(), Qt::LeftButton);
        // The export reports its end by a signal, whose first argument tells whether it succeeded;
        // the file is read only after that.
        QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, kWait);
        QCOMPARE(finished.at(0).at(0).toBool(), true);
        {
            // By default for a spreadsheet in the Russian locale.
            QFile out(chosen_);
            QVERIFY(out.open(QIODevice::ReadOnly));
            // Splitting at the line feed leaves the carriage return on each line, so the endsWith
            // checks below also prove CRLF line ends.
            const QList<QByteArray> lines = out.readAll().split('\n');
            QCOMPARE(lines.size(), 5); // header, three rows, the empty tail
            QVERIFY(lines[0].startsWith("\xEF\xBB\xBF"));
            QVERIFY(lines[0].endsWith(";Валюта\r"));
            QVERIFY(lines[1].startsWith(
                QByteArray("Демо аккаунт;\"EUR,USD \"\"x\"\"\";2026-03-03 10:00:00")));
            // Trade 4 was given no amount, yet its currency column must still read $.
            QVERIFY(lines[1].endsWith("\u231B;$\r"));
            QVERIFY(lines[3].contains("2026-03-01 10:01:00"));
            // The listed 81.0$ is split here into a number with a decimal comma and a currency
            // column.
            QVERIFY(lines[3].endsWith(";81%;81,0;$\r"));
        }
        QCOMPARE(parts_->boxes->shown().size(), 1);

        // The form as the list shows it, when chosen.
        QTRY_VERIFY_WITH_TIMEOUT(panel.export_button()->isEnabled(), kWait);
        chosen_ = data_->file(QStringLiteral("shown.csv"));
        form_ = CsvForm::AsShown;
        QTest::mouseClick(panel.export_button(), Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 2, kWait);
        QCOMPARE(finished.at(1).at(0).toBool(), true);
        {
            QFile out(chosen_);
            QVERIFY(out.open(QIODevice::ReadOnly));
            const QList<QByteArray> lines = out.readAll().split('\n');
            QCOMPARE(lines.size(), 5);
            // This form has no byte order mark, separates by commas, keeps the day-first dates and
            // leaves 81.0$ in one piece, with no currency column after it.
            QVERIFY(!lines[0].startsWith("\xEF\xBB\xBF"));
            QVERIFY(lines[1].startsWith(
                QByteArray("Демо аккаунт,\"EUR,USD \"\"x\"\"\",03-03-2026 10:00:00")));
            QVERIFY(lines[1].endsWith("\u231B\r"));
            QVERIFY(lines[3].endsWith(",81%,81.0$\r"));
        }
        QCOMPARE(parts_->boxes->shown().size(), 2);

        // A cancelled choice starts nothing: the button stays enabled (an
        // export in progress disables it) and no box is shown.
        chosen_.clear();
        QTRY_VERIFY_WITH_TIMEOUT(panel.export_button()->isEnabled(), kWait);
        QTest::mouseClick(panel.export_button(), Qt::LeftButton);
        QVERIFY(panel.export_button()->isEnabled());
        QCOMPARE(finished.count(), 2);
        QCOMPARE(parts_->boxes->shown().size(), 2);
    }

    // Each pair of trades nets -2.0 + 1.0 = -1.0, so 6000 trades end at -3000.0. Thinning to at
    // most 2000 points must keep the last one, or the curve would end on a wrong total.
    void decimated_to_the_bound() {
        Json trades = Json::array();
        QDateTime t(QDate(2026, 1, 1), QTime(0, 0), Qt::UTC);
        for (int i = 0; i < 6000; ++i) {
            // One minute apart gives each trade its own close time, from 01-01-2026 00:00 to
            // 05-01-2026 03:59.
            const QString time = t.addSecs(60 * i).toString(QStringLiteral("dd-MM-yyyy HH:mm:ss"));
            Json r = trade("x", "demo", "01-01-2026 00:00:00", "01-01-2026 00:00:00",
                           i % 2 ? "1.0$" : "-2.0$");
            r["option_id"] = std::to_string(i);
            r["close_time"] = sstr(time);
            trades.push_back(r);
        }
        QVERIFY(save_statistic_data(Json{{"summary", Json::object()}, {"trades", trades}}));
        auto w = make_window();
        EquityPanel& panel = w->equity_panel();
        QTRY_VERIFY_WITH_TIMEOUT(panel.drawn().count(QStringLiteral("$")) == 1, kWait);
        const auto& points = panel.drawn().at(QStringLiteral("$"));
        QVERIFY(points.size() <= 2000);
        QCOMPARE(points.back().value, -3000.0);
        auto* series = qobject_cast<QtCharts::QLineSeries*>(panel.chart_view()->chart()->series().at(0));
        QVERIFY(series != nullptr);
        // The chart must hold just as many points as drawn() reports, not the full list.
        QCOMPARE(std::size_t(series->count()), points.size());
    }
};

QTEST_MAIN(TestEquityPanel)
#include "tst_equity_panel.moc"
