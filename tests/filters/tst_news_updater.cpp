// The news updater's loop: the request of each cycle, the console lines, the
// news file it writes (or keeps), its pauses in injected time, and stop().
// The calendar is the shipped feed source on a loopback HTTPS server, or a
// scripted source where the loop's own contract is the subject.
#include "filters/feed_calendar_source.h"
#include "filters/news_updater.h"
#include "storage/error.h"
#include "storage/interruptible_wait.h"
#include "storage/logging.h"
#include "storage/settings_files.h"
#include "support/https_fixture_server.h"
#include "support/test_env.h"

#include <QtTest>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>

using namespace kavro;
using namespace kavro::test;

namespace {

constexpr qint64 kSecond = 1000;
constexpr int kWaitMs = 20000;

QByteArray week_fixture() {
    QFile f(test_data_dir() + QStringLiteral("/filters/calendar_week.json"));
    if (!f.open(QIODevice::ReadOnly))
        qFatal("missing fixture calendar_week.json");
    return f.readAll();
}

// What the updater printed, line by line.
class Console {
public:
    void out(const QString& line) {
        std::lock_guard lock(m_);
        out_ << line;
    }
    void err(const QString& text) {
        std::lock_guard lock(m_);
        err_ << text;
    }
    QStringList out() const {
        std::lock_guard lock(m_);
        return out_;
    }
    QStringList err() const {
        std::lock_guard lock(m_);
        return err_;
    }

private:
    mutable std::mutex m_;
    QStringList out_, err_;
};

// A calendar that answers from a script: each fetch takes the next step (the
// last one repeats); a step with an error text throws it.
class ScriptedSource : public CalendarSource {
public:
    struct Step {
        std::vector<CalendarRow> rows;
        QString error;
    };
    explicit ScriptedSource(std::deque<Step> steps) : steps_(std::move(steps)) {}

    std::vector<CalendarRow> fetch(const CalendarRequest& request) override {
        std::lock_guard lock(m_);
        requests_.push_back(request);
        Step step = steps_.front();
        if (steps_.size() > 1)
            steps_.pop_front();
        if (!step.error.isEmpty())
            throw Error(step.error.toStdString());
        return step.rows;
    }
    std::vector<CalendarRequest> requests() const {
        std::lock_guard lock(m_);
        return requests_;
    }

private:
    mutable std::mutex m_;
    std::deque<Step> steps_;
    std::vector<CalendarRequest> requests_;
};

CalendarRow row(Json id, const QString& time, const QString& event) {
    return CalendarRow{std::move(id), QStringLiteral("01/11/2026"), time, QStringLiteral("high"),
                       QStringLiteral("USD"), event};
}

// An updater in injected time, writing into a temporary data directory.
struct Rig {
    TempDataDir dir;
    std::shared_ptr<ManualClock> clock =
        std::make_shared<ManualClock>(moscow_datetime(2026, 11, 1, 10, 0));
    std::shared_ptr<ManualWait> wait = std::make_shared<ManualWait>(clock);
    Console console;
    std::unique_ptr<NewsUpdater> updater;

    void start(std::shared_ptr<CalendarSource> source) {
        NewsUpdaterOptions o;
        o.clock = clock;
        o.wait = wait;
        o.console = [this](const QString& l) { console.out(l); };
        o.console_error = [this](const QString& l) { console.err(l); };
        updater = std::make_unique<NewsUpdater>(std::move(source), o);
    }
    std::shared_ptr<FeedCalendarSource> feed(const HttpsFixtureServer& server) {
        FeedSourceOptions o;
        o.url = server.url();
        o.clock = clock;
        o.extra_ca_certificates = HttpsFixtureServer::ca_certificates();
        return std::make_shared<FeedCalendarSource>(o);
    }
    // True once the loop sleeps until `ms` after the clock's present time.
    bool sleeps_for(qint64 ms) const {
        const auto until = wait->sleeping_until();
        return until && *until == clock->now_ms() + ms;
    }
    QString news_file() const { return dir.file(QString::fromLatin1(NEWS_FILE)); }
    QByteArray news_text() const {
        QFile f(news_file());
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    QStringList news_lines() const {
        QStringList out;
        for (const Json& e : load_news())
            out << QStringLiteral("%1 %2 %3 %4 %5").arg(qstr(e["date"].get<std::string>()),
                                                      qstr(e["time"].get<std::string>()),
                                                      qstr(e["importance"].get<std::string>()),
                                                      qstr(e["currency"].get<std::string>()),
                                                      qstr(e["event"].get<std::string>()));
        return out;
    }
    ~Rig() {
        if (updater)
            updater->stop();
    }
};

} // namespace

class TestNewsUpdater : public QObject {
    Q_OBJECT

private slots:
    // A cycle asks for today and tomorrow in Moscow time, keeps the events at
    // a set time, writes them and sleeps a minute; after Moscow midnight the
    // range moves on by a day.
    void cycles_follow_the_moscow_date() {
        HttpsFixtureServer server;
        server.set_reply(json_reply(week_fixture()));
        Rig rig;
        rig.start(rig.feed(server));
        QTRY_VERIFY_WITH_TIMEOUT(rig.sleeps_for(60 * kSecond), kWaitMs);
        QCOMPARE(rig.console.out(),
                 QStringList({"Получение новостей с 01/11/2026 по 02/11/2026", "Получено 6 новостей",
                              "Обработано 5 новостей"}));
        QCOMPARE(rig.news_lines(),
                 QStringList({"01/11/2026 08:30 low NZD ANZ Commodity Prices m/m",
                              "01/11/2026 09:30 medium AUD Building Approvals m/m",
                              "02/11/2026 04:45 medium CNY Caixin Manufacturing PMI",
                              "02/11/2026 12:00 non-economic EUR German Buba President Speaks",
                              "02/11/2026 18:00 high USD ISM Manufacturing PMI"}));
        // Every member in its order, ids as whole numbers, minutes 0.
        const Json first = load_news().at(0);
        QStringList keys;
        for (const auto& [key, value] : first.items())
            keys << qstr(key);
        QCOMPARE(keys, QStringList({"id", "date", "time", "importance", "currency", "event",
                                    "before", "after"}));
        QVERIFY(first["id"].is_number_integer());
        QCOMPARE(first["before"], Json(0));
        QCOMPARE(first["after"], Json(0));

        // A minute later: the same week from memory, the same file.
        const QByteArray text = rig.news_text();
        rig.wait->advance_ms(60 * kSecond);
        QTRY_VERIFY_WITH_TIMEOUT(rig.sleeps_for(60 * kSecond) && rig.console.out().size() == 6,
                                 kWaitMs);
        QCOMPARE(rig.news_text(), text);
        QCOMPARE(server.request_count(), 1);

        // 00:00:30 on 3 November: the range is the 3rd and the 4th.
        rig.wait->set(moscow_datetime(2026, 11, 3, 0, 0, 30).toMSecsSinceEpoch());
        QTRY_VERIFY_WITH_TIMEOUT(rig.sleeps_for(60 * kSecond) && rig.console.out().size() == 9,
                                 kWaitMs);
        QCOMPARE(rig.console.out().at(6), QStringLiteral("Получение новостей с 03/11/2026 по 04/11/2026"));
        QCOMPARE(rig.news_lines(),
                 QStringList({"03/11/2026 00:30 medium USD FOMC Member Speaks",
                              "03/11/2026 06:30 high AUD Cash Rate"}));
        QCOMPARE(server.request_count(), 2);
        QVERIFY(rig.console.err().isEmpty());
    }

    // The per-event minutes are keyed by id: a restart (a new updater and
    // source downloading the week again) writes the same ids.
    void ids_survive_a_restart() {
        HttpsFixtureServer server;
        server.set_reply(json_reply(week_fixture()));
        Json first_run;
        {
            Rig rig;
            rig.start(rig.feed(server));
            QTRY_VERIFY_WITH_TIMEOUT(rig.sleeps_for(60 * kSecond), kWaitMs);
            first_run = load_news();
        }
        Rig rig;
        rig.clock->advance_ms(3 * 60 * 60 * kSecond);
        rig.start(rig.feed(server));
        QTRY_VERIFY_WITH_TIMEOUT(rig.sleeps_for(60 * kSecond), kWaitMs);
        QCOMPARE(load_news(), first_run);
        QCOMPARE(server.request_count(), 2);
    }

    // A failing cycle prints the error and its traceback, leaves the file of
    // the last good cycle alone and tries again 10 seconds later.
    void failure_keeps_the_file_and_retries() {
        Rig rig;
        const QString log = rig.dir.file(QStringLiteral("logs/log.txt"));
        klog::setup_file(log, klog::kMaxLogBytes, 1, false);
        const auto log_text = [&] { return QString::fromStdString(read_file(log)); };
        const QByteArray earlier = R"([
    {
        "id": 7,
        "date": "31/10/2026",
        "time": "10:00",
        "importance": "low",
        "currency": "EUR",
        "event": "Earlier",
        "before": 0,
        "after": 0
    }
])";
        write_file(rig.news_file(), earlier.toStdString());
        auto source = std::make_shared<ScriptedSource>(std::deque<ScriptedSource::Step>{
            {{}, QStringLiteral("no route to the calendar")},
            {{}, QStringLiteral("no route to the calendar")},
            {{row(Json(12), QStringLiteral("14:30"), QStringLiteral("CPI m/m")),
              row(Json("a7"), QStringLiteral("Tentative"), QStringLiteral("Speech"))},
             {}}});
        rig.start(source);
        QTRY_VERIFY_WITH_TIMEOUT(rig.sleeps_for(10 * kSecond), kWaitMs);
        QCOMPARE(rig.console.out(),
                 QStringList({"Получение новостей с 01/11/2026 по 02/11/2026",
                              "Ошибка обновления новостей: no route to the calendar"}));
        QCOMPARE(rig.console.err().size(), 1);
        QVERIFY2(rig.console.err()[0].contains(QLatin1String("no route to the calendar")) &&
                     rig.console.err()[0].count(QLatin1Char('\n')) >= 2,
                 qPrintable(rig.console.err()[0]));
        QCOMPARE(rig.news_text(), earlier);

        rig.wait->advance_ms(10 * kSecond - 1);
        QCOMPARE(source->requests().size(), std::size_t(1));
        rig.wait->advance_ms(1);
        QTRY_VERIFY_WITH_TIMEOUT(source->requests().size() == 2 && rig.sleeps_for(10 * kSecond),
                                 kWaitMs);
        QCOMPARE(rig.news_text(), earlier);
        // The log has the failure once, not once a retry.
        QCOMPARE(log_text().count(QStringLiteral("cannot be updated: no route to the calendar")), 1);

        rig.wait->advance_ms(10 * kSecond);
        QTRY_VERIFY_WITH_TIMEOUT(rig.sleeps_for(60 * kSecond), kWaitMs);
        QVERIFY2(log_text().contains(QLatin1String("The economic calendar answers again")),
                 qPrintable(log_text()));
        QCOMPARE(rig.console.out().mid(4),
                 QStringList({"Получение новостей с 01/11/2026 по 02/11/2026", "Получено 2 новостей",
                              "Обработано 1 новостей"}));
        const Json news = load_news();
        QCOMPARE(news.size(), std::size_t(1));
        QCOMPARE(news[0]["id"], Json(12));
        QCOMPARE(news[0]["time"], Json("14:30"));
    }

    // No file yet and a source that keeps failing: no file is written.
    void no_file_while_failing() {
        HttpsFixtureServer server;
        FixtureReply busy;
        busy.status = 503;
        server.set_reply(busy);
        Rig rig;
        rig.start(rig.feed(server));
        QTRY_VERIFY_WITH_TIMEOUT(rig.sleeps_for(10 * kSecond), kWaitMs);
        QVERIFY(rig.console.out().last().startsWith(QStringLiteral("Ошибка обновления новостей: ")));
        QVERIFY(rig.console.out().last().contains(QLatin1String("503")));
        QVERIFY(!QFile::exists(rig.news_file()));
    }

    // Two days without events replace the file with an empty list; a week
    // that is empty as a whole, or has no usable entry, is no calendar and
    // keeps the file.
    void empty_answers_data() {
        QTest::addColumn<QByteArray>("week");
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<bool>("failed");
        const QByteArray earlier = "[\n    {\n        \"id\": 1\n    }\n]";
        QTest::newRow("no events on these days")
            << QByteArray(R"([{"title":"CPI","country":"USD","date":"2026-11-05T08:30:00-05:00","impact":"High"}])")
            << QByteArray("[]") << false;
        QTest::newRow("an empty week") << QByteArray("[]") << earlier << true;
        QTest::newRow("no usable entry")
            << QByteArray(R"([{"title":1,"country":null,"date":5,"impact":[]}])") << earlier << true;
    }
    void empty_answers() {
        QFETCH(QByteArray, week);
        QFETCH(QByteArray, file);
        QFETCH(bool, failed);
        HttpsFixtureServer server;
        server.set_reply(json_reply(week));
        Rig rig;
        write_file(rig.news_file(), "[\n    {\n        \"id\": 1\n    }\n]");
        rig.start(rig.feed(server));
        QTRY_VERIFY_WITH_TIMEOUT(rig.sleeps_for((failed ? 10 : 60) * kSecond), kWaitMs);
        QCOMPARE(rig.news_text(), file);
        if (!failed)
            QCOMPARE(rig.console.out().mid(1),
                     QStringList({"Получено 0 новостей", "Обработано 0 новостей"}));
        else
            QVERIFY(rig.console.out().last().startsWith(QStringLiteral("Ошибка обновления новостей: ")));
    }

    // The status the window shows: a failure stands until the calendar
    // itself answers again; a cycle answered from the copy held does not
    // end it.
    void status_follows_the_calendar() {
        HttpsFixtureServer server;
        server.set_reply(json_reply(week_fixture()));
        Rig rig;
        const qint64 start = rig.clock->now_ms();
        rig.start(rig.feed(server));
        QTRY_VERIFY_WITH_TIMEOUT(rig.sleeps_for(60 * kSecond), kWaitMs);
        QCOMPARE(rig.updater->status(), (CalendarStatus{start, std::nullopt, {}}));

        // 15 minutes on the feed refuses: a failure at that moment.
        FixtureReply busy;
        busy.status = 503;
        server.set_reply(busy);
        rig.wait->advance_ms(15 * 60 * kSecond);
        const qint64 refused = rig.clock->now_ms();
        QTRY_VERIFY_WITH_TIMEOUT(rig.sleeps_for(10 * kSecond), kWaitMs);
        const CalendarFailure http503{CalendarFailure::HttpStatus, QStringLiteral("503")};
        QCOMPARE(rig.updater->status(), (CalendarStatus{start, refused, http503}));

        // 10 s later the copy answers during the feed's pause: still stale.
        rig.wait->advance_ms(10 * kSecond);
        QTRY_VERIFY_WITH_TIMEOUT(rig.sleeps_for(60 * kSecond), kWaitMs);
        QCOMPARE(rig.updater->status(), (CalendarStatus{start, refused, http503}));
        QCOMPARE(server.request_count(), 2);

        // The feed answers again: the failure is over.
        server.set_reply(json_reply(week_fixture()));
        rig.wait->advance_ms(60 * kSecond);
        const qint64 answered = rig.clock->now_ms();
        QTRY_VERIFY_WITH_TIMEOUT(server.request_count() == 3 && rig.sleeps_for(60 * kSecond),
                                 kWaitMs);
        QCOMPARE(rig.updater->status(), (CalendarStatus{answered, std::nullopt, {}}));
    }

    // stop() returns well within its second whether the loop sleeps its
    // minute (in real time here) or waits on a download that never ends;
    // a download cut short by it leaves the file as it was.
    void stop_is_prompt_data() {
        QTest::addColumn<bool>("hang");
        QTest::newRow("while sleeping") << false;
        QTest::newRow("while a download hangs") << true;
    }
    void stop_is_prompt() {
        QFETCH(bool, hang);
        HttpsFixtureServer server;
        FixtureReply reply = json_reply(week_fixture());
        reply.hang = hang;
        server.set_reply(reply);
        TempDataDir dir;
        Console console;
        NewsUpdaterOptions o;
        o.console = [&](const QString& l) { console.out(l); };
        o.console_error = [&](const QString& l) { console.err(l); };
        FeedSourceOptions f;
        f.url = server.url();
        f.extra_ca_certificates = HttpsFixtureServer::ca_certificates();
        NewsUpdater updater(std::make_shared<FeedCalendarSource>(f), o);
        if (hang)
            QTRY_COMPARE_WITH_TIMEOUT(server.request_count(), 1, kWaitMs);
        else
            QTRY_VERIFY_WITH_TIMEOUT(console.out().size() == 3 &&
                                         QFile::exists(dir.file(QString::fromLatin1(NEWS_FILE))),
                                     kWaitMs);
        QVERIFY(updater.running());
        QVERIFY(updater.stop());
        QVERIFY(!updater.running());
        QCOMPARE(QFile::exists(dir.file(QString::fromLatin1(NEWS_FILE))), !hang);
        // A stop is not a failure of the calendar.
        for (const QString& line : console.out())
            QVERIFY2(!line.startsWith(QStringLiteral("Ошибка")), qPrintable(line));
        QVERIFY(updater.stop());
    }

    // A source stuck in a call that cancel() cannot end: stop() gives up
    // after its wait instead of holding the caller, and the loop, once the
    // call returns, ends without writing anything.
    void stop_gives_up_on_a_stuck_source() {
        struct Stuck : CalendarSource {
            std::mutex m;
            std::condition_variable cv;
            bool entered = false, released = false, left = false;
            std::vector<CalendarRow> fetch(const CalendarRequest&) override {
                std::unique_lock lock(m);
                entered = true;
                cv.wait(lock, [this] { return released; });
                left = true;
                return {row(Json(1), QStringLiteral("10:00"), QStringLiteral("Late"))};
            }
            bool state(bool Stuck::*flag) {
                std::lock_guard lock(m);
                return this->*flag;
            }
        };
        Rig rig;
        auto source = std::make_shared<Stuck>();
        NewsUpdaterOptions o;
        o.clock = rig.clock;
        o.wait = rig.wait;
        o.stop_wait = std::chrono::milliseconds(50);
        o.console = [&](const QString& l) { rig.console.out(l); };
        auto updater = std::make_unique<NewsUpdater>(source, o);
        QTRY_VERIFY_WITH_TIMEOUT(source->state(&Stuck::entered), kWaitMs);
        QVERIFY(!updater->stop());
        QVERIFY(!updater->running());
        updater.reset(); // the object may go while its thread still runs
        {
            std::lock_guard lock(source->m);
            source->released = true;
        }
        source->cv.notify_all();
        QTRY_VERIFY_WITH_TIMEOUT(source->state(&Stuck::left), kWaitMs);
        QTRY_VERIFY_WITH_TIMEOUT(source.use_count() == 1, kWaitMs);
        QVERIFY(!QFile::exists(rig.news_file()));
        QCOMPARE(rig.console.out().size(), 3);
    }
};

QTEST_GUILESS_MAIN(TestNewsUpdater)
#include "tst_news_updater.moc"
