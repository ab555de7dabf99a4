// The signal journal through the real window: the platform stand-in over
// verified TLS, the token in a private Secret Service, signals as HTTP GETs
// to the real receiver. Every accepted signal leaves one line in
// "signals.jsonl" saying what became of it (traded, refused by the pause,
// the pairs, the news or the schedule, skipped as unsupported or not
// connected) with its timings, never with the token; the "Сигналы" tab lists
// them; a journal that cannot be written never stops trading.

#include "filters/calendar_source.h"
#include "filters/gui/news_block.h"
#include "filters/gui/side_panel.h"
#include "intake/gui/signal_journal_tab.h"
#include "intake/port_scan.h"
#include "intake/signal_journal.h"
#include "platform_sim.h"
#include "storage/credential_store.h"
#include "storage/error.h"
#include "storage/logging.h"
#include "storage/settings_files.h"
#include "support/engine_test_options.h"
#include "support/http_client.h"
#include "support/test_env.h"
#include "trading_window_rig.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QPushButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QTemporaryDir>

using namespace kavro;
using namespace kavro::test;
using namespace std::chrono_literals;
using sim::PlatformSim;
using sim::SimOptions;

namespace {

const QString kUser = QStringLiteral("4711");
// No six letters in a row: a pair made of it is not supported, and its
// record still carries what was received. The log echoes a received signal,
// and masks the token there too.
const QString kToken = QStringLiteral("TKN-jr-5e1d-77ab");
const char kTitle[] = "Решение ФРС по процентной ставке";
constexpr int kWait = 10000;


QString text_of(const Json& j) {
    return j.is_string() ? qstr(j.get<std::string>()) : QString();
}

} // namespace

class TestWindowJournal : public QObject {
    Q_OBJECT

    TradingWindowRig rig_{kUser, kToken};

    // The journal's lines, each read as JSON.
    std::vector<Json> lines() const {
        std::vector<Json> out;
        QFile f(rig_.data->file(QString::fromLatin1(SIGNAL_JOURNAL_FILE)));
        if (!f.open(QIODevice::ReadOnly))
            return out;
        for (const QByteArray& line : f.readAll().split('\n'))
            if (!line.isEmpty())
                out.push_back(parse_json(line.toStdString()));
        return out;
    }

    // Sends one signal and waits for its line; returns it (null when the
    // signal was not answered or no line came).
    Json signal_line(const char* query) {
        const std::size_t before = lines().size();
        if (http_get(rig_.receiver_port, query).status != 200)
            return nullptr;
        if (!QTest::qWaitFor([&] { return lines().size() > before; }, kWait))
            return nullptr;
        return lines().size() == before + 1 ? lines().back() : Json(nullptr);
    }

private slots:
    void initTestCase() {
        if (!rig_.set_up_case())
            QSKIP("needs the private Secret Service of scripts/with-secret-service");
    }
    void init() { rig_.set_up(); }
    void cleanup() { rig_.tear_down(); }

    void every_signal_leaves_one_record();
    void unwritable_journal_never_stops_trading();
};

void TestWindowJournal::every_signal_leaves_one_record() {
    PlatformSim sim(rig_.sim_options());
    auto w = std::make_unique<MainWindow>(QStringLiteral("ru"), rig_.deps());
    w->show();

    // The tab sits right after the statistics tab.
    auto* tabs = w->findChild<QTabWidget*>(QStringLiteral("tabWidget"));
    QVERIFY(tabs != nullptr);
    SignalJournalTab* tab = w->signal_journal_tab();
    QVERIFY(tab != nullptr);
    const int at = tabs->indexOf(tab);
    QVERIFY(at > 0);
    QVERIFY(tabs->widget(at - 1)->isAncestorOf(w->form().trades_table));
    QCOMPARE(tabs->tabText(at), QStringLiteral("Сигналы"));

    rig_.connect(*w, sim, {"0;10;00:01:00;1;1;100000;100"});
    QVERIFY(!QTest::currentTestFailed());

    // Traded: as received and normalised, the option, row and mode, and
    // timings in order.
    const Json traded = signal_line("/?pair=%23EURUSD.pro&direct=up/");
    QCOMPARE(int(sim.opened().size()), 1);
    QCOMPARE(traded["outcome"], Json("traded"));
    QCOMPARE(traded["time"], Json("2026-03-04 12:00:00.000"));
    QCOMPARE(traded["received"], (Json{{"pair", "#EURUSD.pro"}, {"direct", "up/"}}));
    QCOMPARE(traded["normalized"], (Json{{"pair", "EURUSD"}, {"direct", "up"}}));
    QCOMPARE(qstr(traded["option_id"].dump()), sim.opened()[0].option_id);
    QCOMPARE(traded["row"], Json(1));
    QCOMPARE(traded["mode"], Json(0));
    const Json& t = traded["timings_us"];
    QVERIFY2(t.contains("engine_start") && t.contains("frame_written") && t.contains("answer"),
             t.dump().c_str());
    QVERIFY(t["engine_start"].get<qint64>() >= 0);
    QVERIFY(t["engine_start"] <= t["frame_written"]);
    QVERIFY(t["frame_written"] <= t["answer"]);

    // Unsupported, with the token in what was received: masked.
    const Json unsupported = signal_line("/?pair=EUR%2FTKN-jr-5e1d-77ab&direct=up");
    QCOMPARE(unsupported["outcome"], Json("skipped"));
    QCOMPARE(unsupported["test"], Json("unsupported_pair"));
    QCOMPARE(unsupported["received"]["pair"], Json("EUR/***"));
    QVERIFY(unsupported["normalized"].is_null());
    QVERIFY(unsupported["timings_us"].empty());

    // The allowed pairs.
    pair_box(*w, QStringLiteral("EURUSD"))->click();
    const Json pairs = signal_line("/?pair=EURUSD&direct=down");
    QCOMPARE(pairs["outcome"], Json("refused"));
    QCOMPARE(pairs["test"], Json("pairs"));
    QVERIFY(text_of(pairs["reason"]).contains(QStringLiteral("Разрешенные валютные пары")));
    QVERIFY(pairs["timings_us"].contains("engine_start"));
    QVERIFY(!pairs["timings_us"].contains("frame_written"));
    pair_box(*w, QStringLiteral("EURUSD"))->click();

    // The news blackout: ten minutes before an event at 12:05.
    save_news(Json::array({Json{{"id", 90210},
                                {"date", "2026-03-04"},
                                {"time", "12:05"},
                                {"importance", "high"},
                                {"currency", "USD"},
                                {"event", kTitle},
                                {"before", 0},
                                {"after", 0}}}));
    w->updateNewsTable();
    NewsBlock* news = w->side_panel()->news_block();
    QSpinBox* before = news->spin(0, NewsBlock::Before);
    before->selectAll();
    QTest::keyClicks(before, QStringLiteral("10"));
    if (!news->news_filter_toggle()->isChecked())
        QTest::mouseClick(news->news_filter_toggle(), Qt::LeftButton);
    const Json blackout = signal_line("/?pair=GBPUSD&direct=up");
    QCOMPARE(blackout["outcome"], Json("refused"));
    QCOMPARE(blackout["test"], Json("news"));
    QVERIFY(text_of(blackout["reason"]).contains(QString::fromUtf8(kTitle)));
    QTest::mouseClick(news->news_filter_toggle(), Qt::LeftButton);

    // The pause of a table that could not be saved.
    QVERIFY(QFile::remove(rig_.data->file(MM_DATA_FILE)));
    QVERIFY(QDir().mkpath(rig_.data->file(MM_DATA_FILE) + QStringLiteral("/in-the-way")));
    QTest::mouseClick(w->form().saveButton, Qt::LeftButton);
    QVERIFY(w->trading_paused());
    const Json paused = signal_line("/?pair=GBPUSD&direct=up");
    QCOMPARE(paused["outcome"], Json("refused"));
    QCOMPARE(paused["test"], Json("pause"));
    QVERIFY(QDir(rig_.data->file(MM_DATA_FILE)).removeRecursively());
    QTest::mouseClick(w->form().saveButton, Qt::LeftButton);
    QVERIFY(!w->trading_paused());

    // The schedule: Wednesday switched off.
    w->side_panel()->schedule_settings()[QStringLiteral("Ср")].active->click();
    const Json schedule = signal_line("/?pair=GBPUSD&direct=up");
    QCOMPARE(schedule["outcome"], Json("refused"));
    QCOMPARE(schedule["test"], Json("schedule"));
    QVERIFY(text_of(schedule["reason"]).contains(QStringLiteral("Расписание")));

    // Not connected: after Stop the receiver still answers.
    QTest::mouseClick(w->form().stopButton, Qt::LeftButton);
    const Json stopped = signal_line("/?pair=GBPUSD&direct=up");
    QCOMPARE(stopped["outcome"], Json("skipped"));
    QCOMPARE(stopped["test"], Json("not_connected"));
    QCOMPARE(int(sim.opened().size()), 1);

    // Nothing else was written, and never the token.
    QCOMPARE(lines().size(), std::size_t(7));
    QVERIFY(!qstr(read_file(rig_.data->file(QString::fromLatin1(SIGNAL_JOURNAL_FILE))))
                 .contains(kToken));
    QVERIFY(rig_.log_text().contains(QStringLiteral("Got a signal")));
    QVERIFY2(!rig_.log_text().contains(kToken), "the token reached the log file");

    // The tab lists them newest first, filters by outcome and tells the
    // latency of the one that got as far as the frame.
    tab->refresh(true);
    QCOMPARE(tab->model().records().size(), std::size_t(7));
    QCOMPARE(tab->model().records().front().test, QStringLiteral("not_connected"));
    QVERIFY(tab->latency_label()->text().contains(QStringLiteral("(1)")));
    tab->outcome_filter()->setCurrentIndex(
        tab->outcome_filter()->findData(QStringLiteral("refused")));
    QCOMPARE(tab->model().records().size(), std::size_t(4));
    QVERIFY(tab->latency_label()->text().startsWith(QStringLiteral("Нет замеров")));

    // scripts/screenshots: the tab with every record.
    const QString shots = qEnvironmentVariable("KAVRO_SCREENSHOT_DIR");
    if (!shots.isEmpty()) {
        tab->outcome_filter()->setCurrentIndex(0);
        tabs->setCurrentWidget(tab);
        w->resize(1400, 860);
        QDir().mkpath(shots);
        QVERIFY(w->grab().save(shots + QStringLiteral("/signals-journal.png")));
    }
    QVERIFY(w->close());
}

void TestWindowJournal::unwritable_journal_never_stops_trading() {
    // A folder where the journal's file should be.
    QVERIFY(QDir().mkpath(rig_.data->file(QString::fromLatin1(SIGNAL_JOURNAL_FILE))));
    PlatformSim sim(rig_.sim_options());
    auto w = std::make_unique<MainWindow>(QStringLiteral("ru"), rig_.deps());
    rig_.connect(*w, sim, {"0;10;00:01:00;1;1;100000;100"});
    QVERIFY(!QTest::currentTestFailed());

    QCOMPARE(http_get(rig_.receiver_port, "/?pair=EURUSD&direct=up").status, 200);
    QCOMPARE(http_get(rig_.receiver_port, "/?pair=GBPUSD&direct=down").status, 200);
    QTRY_COMPARE_WITH_TIMEOUT(int(sim.opened().size()), 2, kWait);
    // Told once in the log; the records are still listed.
    QTRY_COMPARE_WITH_TIMEOUT(int(w->signal_journal().recent().size()), 2, kWait);
    QCOMPARE(rig_.log_text().count(QStringLiteral("signals.jsonl cannot be written")), 1);
    QVERIFY(w->close());
}

QTEST_MAIN(TestWindowJournal)
#include "tst_window_journal_credential_e2e.moc"
