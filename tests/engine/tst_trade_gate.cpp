/*
 * Checks the decision whether a pair may be traded, the lines a refusal leaves behind, and the
 * timers that lift a pair's temporary block. The gate tests are tables: a row sets up a fake host
 * and a fixed time, then asks about EURUSD, through _should_trade() for the bare verdict or
 * through should_trade() for the verdict with its logging. The timer tests move a clock by hand
 * and call wake() so that the timers look at it again; callbacks may run on another thread, so
 * their effects are polled. Log checks read only what is new in one shared log file, and therefore
 * discard older lines first. The program can also start itself as a child process, to show that a
 * pending timer does not keep a process alive.
 */
#include "engine/trade_gate.h"
#include "storage/clock.h"
#include "storage/error.h"
#include "storage/logging.h"
#include "support/fake_host.h"

#include <QProcess>
#include <QTemporaryDir>
#include <QTranslator>
#include <QtTest>
#include <cstdio>
#include <cstring>
#include <set>

using namespace kavro;
using namespace std::chrono_literals;
using kavro::test::FakeHost;

namespace {

// The month is fixed, so the day alone picks the weekday: 4 is a Wednesday, 7 a Saturday, 8 a
// Sunday. The hours are Moscow wall time, whatever zone the test machine is in.
QDateTime moscow(int day, int h, int mi, int s = 0, int ms = 0) {
    return moscow_datetime(2026, 3, day, h, mi, s, ms);
}
// 4 March 2026 is a Wednesday ("2"), 7 March a Saturday ("5").
QDateTime wed(int h, int mi, int s = 0, int ms = 0) {
    return moscow(4, h, mi, s, ms);
}

// Every day enabled from 09:00 to 18:00.
Json office_week() {
    // The keys are the weekdays as text, "0" for Monday to "6" for Sunday. With all seven open, a
    // moment after closing time has its next opening on the very next day.
    Json schedule = Json::object();
    for (int d = 0; d <= 6; ++d)
        schedule[std::to_string(d)] = {
            {"enabled", true},
            {"intervals", Json::array({Json{{"start", "09:00"}, {"end", "18:00"}}})}};
    return schedule;
}

// Both arguments are JSON text. An empty schedule stands for the office week, not for a missing
// one; a test that needs the key to be absent has to write its settings itself. The theme is there
// as a key the gate has no use for.
Json settings_of(const QString& pairs, const QString& schedule) {
    return Json{{"pairs", parse_json(sstr(pairs))},
                {"schedule", schedule.isEmpty() ? office_week() : parse_json(sstr(schedule))},
                {"theme", "light"}};
}

// Callbacks that ran, with the clock time they saw.
struct Fired {
    // Guards runs: callbacks add to it while the test's thread polls size().
    std::mutex mutex;
    std::vector<std::pair<QString, qint64>> runs;
    void add(const QString& name, qint64 at) {
        std::lock_guard lock(mutex);
        // The position in the list is the order in which the callbacks ran, which the order test
        // compares.
        runs.emplace_back(name, at);
    }
    std::size_t size() {
        std::lock_guard lock(mutex);
        return runs.size();
    }
};

// An English stand-in for the compiled translation, for the context the
// program's texts live in.
class EnglishTexts : public QTranslator {
public:
    QString translate(const char* context, const char* source, const char*, int) const override {
        // A null string means "not known here", and Qt then falls back to the source text. Any
        // text outside this context or missing from the list below therefore stays Russian.
        if (qstrcmp(context, "MainWindow") != 0)
            return {};
        const QString s = QString::fromUtf8(source);
        if (s == QStringLiteral("Торговля запрещена настройками для"))
            return QStringLiteral("Trading is forbidden by settings for");
        if (s == QStringLiteral("Расписание"))
            return QStringLiteral("Schedule");
        // The placeholders have to survive translation unchanged, since the day and the time are
        // put in afterwards. The day's short name is a text of its own and is translated
        // separately.
        if (s == QStringLiteral("следующее открытие: {day} {time} МСК"))
            return QStringLiteral("next opening: {day} {time} Moscow time");
        if (s == QStringLiteral("Чт"))
            return QStringLiteral("Thu");
        return {};
    }
    // No translation file is loaded, so the base class would call this translator empty although
    // it has texts to give.
    bool isEmpty() const override { return false; }
};

// A minimal engine as the real one wires the unblock timer: the callback
// holds the engine and lifts the pair's block under the engine lock.
struct MiniEngine : std::enable_shared_from_this<MiniEngine> {
    // Guards block_mt_pairs against the timer's callback, which may come from another thread.
    std::mutex mutex;
    std::set<QString> block_mt_pairs;

    void set_temp_block(UnblockTimers& timers, const QString& pair, const Json& mt4_data,
                        const Clock& clock) {
        // The callback owns a reference to the engine, so the engine lives at least until the
        // timer has run or is dropped. This needs an engine created through make_shared;
        // shared_from_this() throws on any other. The pair is copied, because the caller's string
        // may be gone by then.
        start_unblock_timer(timers, pair, mt4_data, clock, [self = shared_from_this(), pair] {
            std::lock_guard lock(self->mutex);
            // True only if there was a block to lift. The automatic unblocking is logged in that
            // case alone, so a pair freed earlier by other means leaves no line.
            return self->block_mt_pairs.erase(pair) > 0;
        });
    }
};

// Shared by main() and the test that starts the child, so that both sides agree on the word.
constexpr char kSharedTimerChild[] = "--shared-timer-child";

// Child mode: leaves a one-hour timer pending on the process-wide timers and
// ends; what the timer held must be released on the way out.
int shared_timer_child(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    struct Held {
        // Prints when the last reference goes. The parent process reads this output, and flushing
        // at once keeps the line from depending on what else happens during exit.
        ~Held() {
            std::fputs("released\n", stdout);
            std::fflush(stdout);
        }
    };
    // The callback is the only owner of the object and does nothing itself. With an hour to go it
    // will not run, so the line can only come from the timer being dropped.
    UnblockTimers::shared().start(1h, [held = std::make_shared<Held>()] {});
    // Returning leads back through main(), so objects with static lifetime are destroyed as in an
    // ordinary exit. Ending the process abruptly would skip the very release that is being tested.
    return 0;
}

} // namespace

// The tests share one log file and a mark of how far it has been read. The timers, clocks and
// hosts are local to each test, so no pending callback carries over from one to the next.
class TestTradeGate : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void gate_data();
    void gate();
    void malformedSchedule_data();
    void malformedSchedule();
    void refusalLogging_data();
    void refusalLogging();
    void refusalTextsAreTranslated();
    void heldSettingsRefuseEverything_data();
    void heldSettingsRefuseEverything();
    void unblockDelay_data();
    void unblockDelay();
    void timersFireInDeadlineOrderNeverEarly();
    void timersFollowMonotonicTimeNotTheSystemTime_data();
    void timersFollowMonotonicTimeNotTheSystemTime();
    void timerHoldsEngineUntilItLiftsTheBlock();
    void shutdownIsPromptAndReleasesPending();
    void failingCallbackIsLoggedAndTimersGoOn();
    void sharedTimersLetTheProcessExit();

private:
    QStringList new_log_lines();

    QTemporaryDir dir_;
    QString log_file_;
    // Offset in the log file up to which new_log_lines() has read. It only moves forward, so each
    // line is handed out once.
    qint64 log_read_ = 0;
};

void TestTradeGate::initTestCase() {
    QVERIFY(dir_.isValid());
    log_file_ = dir_.filePath(QStringLiteral("log.txt"));
    klog::setup_file(log_file_, klog::kMaxLogBytes, 1, false);
}

// Ends logging while the folder still exists; dir_ removes it later, when the test object is
// destroyed.
void TestTradeGate::cleanupTestCase() {
    klog::shutdown();
}

// Log-file messages written since the last call, without their time stamps.
QStringList TestTradeGate::new_log_lines() {
    QFile f(log_file_);
    // A file that cannot be opened gives an empty list, so a check that expects lines still fails.
    if (!f.open(QIODevice::ReadOnly))
        return {};
    f.seek(log_read_);
    const QString text = QString::fromUtf8(f.readAll());
    // After reading to the end, the position is the place where the next message will begin.
    log_read_ = f.pos();
    QStringList out;
    // Takes off a date, a time and the blank after each, so "2026-03-04 12:00:00 INFO text"
    // becomes "INFO text". Lines of a trace do not begin with a date and are left alone.
    static const QRegularExpression stamp(QStringLiteral("^\\d{4}-\\d\\d-\\d\\d \\S+ "));
    for (QString line : text.split(QLatin1Char('\n'), Qt::SkipEmptyParts))
        out.append(line.remove(stamp)); // "<date> <time> LEVEL message"; traces as they are
    return out;
}

// The rows settle two things: which reason wins when several apply, in the order pause, news,
// pair, schedule; and where exactly the schedule opens and closes.
void TestTradeGate::gate_data() {
    QTest::addColumn<bool>("paused");
    QTest::addColumn<bool>("blackout");
    QTest::addColumn<QString>("event");    // news record as JSON; empty: none given
    QTest::addColumn<QString>("pairs");    // JSON
    QTest::addColumn<QString>("schedule"); // JSON; empty: every day 09:00-18:00
    QTest::addColumn<QDateTime>("now");
    QTest::addColumn<bool>("allowed");
    QTest::addColumn<QString>("reason");
    QTest::addColumn<QString>("message"); // "<none>": no message

    const QString off = R"({"EURUSD": false})";
    const QDateTime noon = wed(12, 0);
    // Pause, blackout and a forbidden pair hold at once, and only the pause is reported. The news
    // title must not slip into the message either.
    QTest::newRow("pause comes first")
        << true << true << R"({"event": "NFP"})" << off << "" << noon << false << "pause"
        << "<none>";
    // The event's name becomes the message; its other fields do not matter to the verdict.
    QTest::newRow("news before pairs") << false << true << R"({"event": "NFP", "impact": 3})" << off
                                       << "" << noon << false << "news"
                                       << "NFP";
    // A blackout counts even without a news record. The message is then absent, which is not the
    // same as empty.
    QTest::newRow("news without an event") << false << true << ""
                                           << "{}"
                                           << "" << noon << false << "news"
                                           << "<none>";
    QTest::newRow("pair mapped to false")
        << false << false << "" << off << "" << noon << false << "wrong_pair"
        << "<none>";
    // The map only forbids. A pair it does not mention may be traded, so a newly offered pair
    // needs no entry.
    QTest::newRow("pair missing from the map") << false << false << ""
                                               << R"({"GBPUSD": false})"
                                               << "" << noon << true << ""
                                               << "<none>";
    QTest::newRow("pair mapped to true") << false << false << ""
                                         << R"({"EURUSD": true})"
                                         << "" << noon << true << ""
                                         << "<none>";
    // At 03:00 the office week is closed too, so both reasons apply and the pair is named first.
    QTest::newRow("pair refused even outside the schedule")
        << false << false << "" << off << "" << wed(3, 0) << false << "wrong_pair"
        << "<none>";

    // The interval covers noon, but the day's switch outranks its intervals.
    QTest::newRow("Saturday disabled")
        << false << false << ""
        << "{}"
        << R"({"5": {"enabled": false, "intervals": [{"start": "00:00", "end": "23:59"}]}})"
        << moscow(7, 12, 0) << false << "wrong_time"
        << "<none>";
    // Only Monday is listed and the moment is a Wednesday. A day without an entry is closed, the
    // opposite of a pair without an entry, which is allowed.
    QTest::newRow("day missing from the schedule")
        << false << false << ""
        << "{}"
        << R"({"0": {"enabled": true, "intervals": [{"start": "00:00", "end": "23:59"}]}})" << noon
        << false << "wrong_time"
        << "<none>";
    // Being enabled opens nothing by itself: without an interval there is no time at which the day
    // is open. A missing list and an empty one count the same.
    QTest::newRow("enabled day without intervals")
        << false << false << ""
        << "{}"
        << R"({"2": {"enabled": true}})" << noon << false << "wrong_time"
        << "<none>";
    QTest::newRow("enabled day with no interval rows")
        << false << false << ""
        << "{}"
        << R"({"2": {"enabled": true, "intervals": []}})" << noon << false << "wrong_time"
        << "<none>";
    // The switch has to be there and on; a missing one counts as off, even with an interval that
    // covers the moment.
    QTest::newRow("day without enabled")
        << false << false << ""
        << "{}"
        << R"({"2": {"intervals": [{"start": "00:00", "end": "23:59"}]}})" << noon << false
        << "wrong_time"
        << "<none>";

    // Both ends of an interval belong to it. The next rows close in on them: 18:00:00.000 is still
    // admitted, one millisecond later is not, and 08:59:59 is too early.
    QTest::newRow("09:00:00 admitted") << false << false << ""
                                       << "{}"
                                       << "" << wed(9, 0) << true << ""
                                       << "<none>";
    QTest::newRow("18:00:00 admitted") << false << false << ""
                                       << "{}"
                                       << "" << wed(18, 0) << true << ""
                                       << "<none>";
    // The comparison is finer than a second. If the time were cut to whole seconds or minutes
    // first, this moment would count as 18:00 and pass.
    QTest::newRow("18:00:00.001 refused") << false << false << ""
                                          << "{}"
                                          << "" << wed(18, 0, 0, 1) << false << "wrong_time"
                                          << "<none>";
    QTest::newRow("18:00:01 refused") << false << false << ""
                                      << "{}"
                                      << "" << wed(18, 0, 1) << false << "wrong_time"
                                      << "<none>";
    QTest::newRow("08:59:59 refused") << false << false << ""
                                      << "{}"
                                      << "" << wed(8, 59, 59) << false << "wrong_time"
                                      << "<none>";
    // 13:30 lies outside the first interval, so the search must not stop there.
    QTest::newRow("second interval admits")
        << false << false << ""
        << "{}"
        << R"({"2": {"enabled": true, "intervals": [{"start": "09:00", "end": "10:00"},
                                                    {"start": "13:00", "end": "14:00"}]}})"
        << wed(13, 30) << true << ""
        << "<none>";
    // Sunday 21:30 UTC is Monday 00:30 in Moscow: Monday's entry "0" decides.
    QTest::newRow("weekday of Moscow time, Monday is 0")
        << false << false << ""
        << "{}"
        << R"({"0": {"enabled": true, "intervals": [{"start": "00:00", "end": "23:59"}]},
               "6": {"enabled": false, "intervals": []}})"
        << QDateTime(QDate(2026, 3, 8), QTime(21, 30), Qt::UTC) << true << ""
        << "<none>";
    // With the row above this fixes both ends of the week: Monday is "0" and Sunday "6", not the
    // other way round and not counted from 1.
    QTest::newRow("Sunday is 6")
        << false << false << ""
        << "{}"
        << R"({"6": {"enabled": true, "intervals": [{"start": "10:00", "end": "11:00"}]}})"
        << moscow(8, 10, 30) << true << ""
        << "<none>";
}

void TestTradeGate::gate() {
    QFETCH(bool, paused);
    QFETCH(bool, blackout);
    QFETCH(QString, event);
    QFETCH(QString, pairs);
    QFETCH(QString, schedule);
    QFETCH(QDateTime, now);
    QFETCH(bool, allowed);
    QFETCH(QString, reason);
    QFETCH(QString, message);

    FakeHost host;
    host.set_paused(paused);
    // An empty column means that the host knows of no news record, which is passed on as nullopt
    // and not as an empty JSON object.
    host.set_blackout(blackout, event.isEmpty() ? std::nullopt
                                                : std::optional<Json>(parse_json(sstr(event))));
    host.set_settings(settings_of(pairs, schedule));
    const ManualClock clock(now);

    const GateResult result = _should_trade(host, QStringLiteral("EURUSD"), clock);
    QCOMPARE(result.allowed, allowed);
    QCOMPARE(result.reason, reason);
    // The marker keeps a missing message apart from an empty one, which would otherwise compare
    // equal.
    QCOMPARE(result.message.value_or(QStringLiteral("<none>")), message);
    QVERIFY(host.lines().isEmpty()); // the gate itself never writes
}

// Times must be written as hours and minutes in a string and must exist on a clock. Seconds, a
// bare number, an empty text and a missing end are all errors, not values to be guessed at.
void TestTradeGate::malformedSchedule_data() {
    QTest::addColumn<QString>("interval");
    QTest::newRow("letters") << R"({"start": "9h00", "end": "18:00"})";
    QTest::newRow("hour 25") << R"({"start": "09:00", "end": "25:00"})";
    QTest::newRow("minute 60") << R"({"start": "09:60", "end": "18:00"})";
    QTest::newRow("empty") << R"({"start": "", "end": "18:00"})";
    QTest::newRow("seconds") << R"({"start": "09:00:00", "end": "18:00"})";
    QTest::newRow("number") << R"({"start": 900, "end": "18:00"})";
    QTest::newRow("no end") << R"({"start": "09:00"})";
}

void TestTradeGate::malformedSchedule() {
    QFETCH(QString, interval);
    FakeHost host;
    // The interval is put under "2" and the clock stands on a Wednesday, so the gate does reach
    // it; on another day the entry would not decide anything.
    host.set_settings(settings_of(
        "{}", QStringLiteral(R"({"2": {"enabled": true, "intervals": [%1]}})").arg(interval)));
    const ManualClock clock(wed(12, 0));
    // A schedule that cannot be read ends in an exception, neither in a permission nor in an
    // ordinary refusal. The logging variant lets it through to the caller as well.
    QVERIFY_EXCEPTION_THROWN(_should_trade(host, QStringLiteral("EURUSD"), clock), kavro::Error);
    QVERIFY_EXCEPTION_THROWN(should_trade(host, QStringLiteral("EURUSD"), clock), kavro::Error);
}

// A refusal's event-log line, in the refusal colour.
QString amber(const QString& text) {
    // Both values go in with one call to arg(), which replaces the markers in a single pass. With
    // two calls in a row, a percent sign and digit inside the first value would be taken for a
    // marker.
    return QStringLiteral("<span style='color:%1'>%2</span>")
        .arg(QLatin1String(kRefusalColour), text);
}

// The two logs differ on purpose. The event log is for the user and adds after the dash what
// helps, such as the next opening; the log file has the reason and at most the news title. Where
// there is no title its line ends in a blank, and the expected texts include that blank.
void TestTradeGate::refusalLogging_data() {
    QTest::addColumn<bool>("paused");
    QTest::addColumn<QString>("event"); // "-": no blackout; "": blackout without event
    QTest::addColumn<QDateTime>("blackoutEnd"); // invalid: not known
    QTest::addColumn<QString>("pairs");
    QTest::addColumn<QString>("schedule"); // empty: every day 09:00 to 18:00
    QTest::addColumn<QDateTime>("now");
    QTest::addColumn<QString>("eventLog"); // the one event-log line; empty: none
    QTest::addColumn<QString>("logLine");  // the one log-file line; empty: none

    const QDateTime noon = wed(12, 0);
    const QDateTime none;
    // A pause is the user's own doing, so nothing is written to the event log, and the log file
    // has it as INFO where other refusals are WARNING.
    QTest::newRow("pause: log file only") << true << "-" << none << "{}"
                                          << "" << noon << ""
                           << "INFO Торговля запрещена - пауза!";
    // One second after Wednesday's closing time, the next opening is Thursday at 09:00.
    QTest::newRow("schedule: tomorrow's opening")
        << false << "-" << none << "{}"
        << "" << wed(18, 0, 1)
        << amber("Торговля запрещена настройками для EURUSD: Расписание — следующее открытие: "
                 "Чт 09:00 МСК")
        << "WARNING Торговля запрещена настройками для EURUSD: Расписание ";
    // One second before opening, the same day still counts: the answer is Wednesday 09:00, not
    // Thursday.
    QTest::newRow("schedule: later today")
        << false << "-" << none << "{}"
        << "" << wed(8, 59, 59)
        << amber("Торговля запрещена настройками для EURUSD: Расписание — следующее открытие: "
                 "Ср 09:00 МСК")
        << "WARNING Торговля запрещена настройками для EURUSD: Расписание ";
    // The only day listed is disabled, so the search for an opening finds none in the whole week.
    // It has to end and say so instead of naming a time.
    QTest::newRow("schedule: nothing open all week")
        << false << "-" << none << "{}"
        << R"({"2": {"enabled": false, "intervals": []}})" << noon
        << amber("Торговля запрещена настройками для EURUSD: Расписание — в расписании нет "
                 "открытых интервалов")
        << "WARNING Торговля запрещена настройками для EURUSD: Расписание ";
    QTest::newRow("pair") << false << "-" << none << R"({"EURUSD": false})"
                          << "" << noon
                          << amber("Торговля запрещена настройками для EURUSD: Разрешенные "
                                   "валютные пары — флажок EURUSD снят на боковой панели")
                          << "WARNING Торговля запрещена настройками для EURUSD: Разрешенные "
                             "валютные пары ";
    // The end is given as 14:40:00.001 and shown as 14:40; only hours and minutes appear.
    QTest::newRow("news with its event and its end")
        << false << R"({"event": "Nonfarm Payrolls"})" << wed(14, 40, 0, 1) << "{}"
        << "" << noon
        << amber("Торговля запрещена настройками для EURUSD: Новостной фильтр Nonfarm Payrolls — "
                 "до 14:40 МСК")
        << "WARNING Торговля запрещена настройками для EURUSD: Новостной фильтр Nonfarm Payrolls";
    // With no known end the blackout is described as lasting until the end of the day. The missing
    // title leaves no gap before the dash.
    QTest::newRow("news without an event, to the end of the day")
        << false << "" << none << "{}"
        << "" << noon
        << amber("Торговля запрещена настройками для EURUSD: Новостной фильтр — до конца дня")
        << "WARNING Торговля запрещена настройками для EURUSD: Новостной фильтр ";
    // The event log is shown as HTML, so a title from the news feed is escaped there. The log file
    // is plain text and keeps the title as it came.
    QTest::newRow("a title that is markup stays text")
        << false << R"({"event": "<b>CPI</b>"})" << none << "{}"
        << "" << noon
        << amber(
               "Торговля запрещена настройками для EURUSD: Новостной фильтр &lt;b&gt;CPI&lt;/b&gt; "
               "— до конца дня")
        << "WARNING Торговля запрещена настройками для EURUSD: Новостной фильтр <b>CPI</b>";
    QTest::newRow("allowed: nothing logged") << false << "-" << none << "{}"
                                             << "" << noon << ""
                                             << "";
}

void TestTradeGate::refusalLogging() {
    QFETCH(bool, paused);
    QFETCH(QString, event);
    QFETCH(QDateTime, blackoutEnd);
    QFETCH(QString, pairs);
    QFETCH(QString, schedule);
    QFETCH(QDateTime, now);
    QFETCH(QString, eventLog);
    QFETCH(QString, logLine);

    FakeHost host;
    host.set_paused(paused);
    // Three cases come out of one column: a dash leaves the host without a blackout, an empty text
    // sets one without a record, and anything else is the record itself.
    if (event != QLatin1String("-"))
        host.set_blackout(true, event.isEmpty() ? std::nullopt
                                                : std::optional<Json>(parse_json(sstr(event))));
    if (blackoutEnd.isValid())
        host.set_blackout_end(blackoutEnd);
    host.set_settings(settings_of(pairs, schedule));
    const ManualClock clock(now);
    // Throws away what earlier rows and tests have logged, so the list compared below holds this
    // call's lines alone.
    new_log_lines();

    // Trading is allowed exactly in the row that expects no line at all. The pause row leaves the
    // event log empty but has a log-file line, and so counts as refused.
    QCOMPARE(should_trade(host, QStringLiteral("EURUSD"), clock),
             eventLog.isEmpty() && logLine.isEmpty());
    QCOMPARE(host.lines(), eventLog.isEmpty() ? QStringList{} : QStringList{eventLog});
    // Comparing whole lists also catches a second line, or one that should not be there.
    QCOMPARE(new_log_lines(), logLine.isEmpty() ? QStringList{} : QStringList{logLine});
}

// Pairs and schedule that are not known never mean "every pair at every
// hour": the gate refuses, after the pause and before everything else, and
// the event log says in red what the user has to do.
void TestTradeGate::heldSettingsRefuseEverything_data() {
    QTest::addColumn<QString>("settings"); // JSON
    QTest::addColumn<bool>("held");        // the host holds them
    QTest::addColumn<bool>("blackout");
    QTest::addColumn<QString>("reason");
    // The same readable settings serve the rows that differ only in the host's flags, so the flag
    // alone accounts for the different verdicts.
    const QString full = QString::fromStdString(settings_of("{}", "").dump());
    QTest::newRow("host holds readable settings") << full << true << false << "held";
    QTest::newRow("held before the news") << full << true << true << "held";
    // From here on the host does not hold the settings; the gate has to notice by itself that
    // pairs or schedule are missing or of the wrong type.
    QTest::newRow("no schedule") << R"({"pairs": {}, "theme": "dark"})" << false << false << "held";
    QTest::newRow("only a theme") << R"({"theme": "dark"})" << false << false << "held";
    QTest::newRow("schedule not an object")
        << R"({"pairs": {}, "schedule": [1]})" << false << false << "held";
    QTest::newRow("pairs not an object")
        << QString::fromStdString(Json{{"pairs", "EURUSD"}, {"schedule", office_week()}}.dump())
        << false << false << "held";
    // The counterpart to the first row: same settings, same Wednesday noon, flag off, and the pair
    // trades.
    QTest::newRow("released: trades") << full << false << false << "";
}

void TestTradeGate::heldSettingsRefuseEverything() {
    QFETCH(QString, settings);
    QFETCH(bool, held);
    QFETCH(bool, blackout);
    QFETCH(QString, reason);
    FakeHost host;
    host.set_settings(parse_json(sstr(settings)));
    host.set_settings_held(held);
    host.set_blackout(blackout);
    const ManualClock clock(wed(12, 0));
    QCOMPARE(_should_trade(host, QStringLiteral("EURUSD"), clock).reason, reason);
    QCOMPARE(should_trade(host, QStringLiteral("EURUSD"), clock), reason.isEmpty());
    if (reason == QLatin1String("held")) {
        QCOMPARE(host.lines().size(), 1);
        // Red marks a state the user has to end, unlike the colour of ordinary refusals. The line
        // must name the signal that was lost and the button that releases the settings.
        QVERIFY(host.lines()[0].startsWith(QStringLiteral("<span style='color:red'>Сигнал EURUSD "
                                                          "не торгуется")));
        QVERIFY(host.lines()[0].contains(QStringLiteral("«Сохранить настройки»")));
    }
    // The pause still comes first.
    host.set_paused(true);
    // Asked again on the same host, whose settings are still held or unreadable in all rows but
    // the last.
    QCOMPARE(_should_trade(host, QStringLiteral("EURUSD"), clock).reason, QStringLiteral("pause"));
}

void TestTradeGate::refusalTextsAreTranslated() {
    EnglishTexts english;
    QCoreApplication::installTranslator(&english);
    FakeHost host;
    host.set_settings(settings_of("{}", ""));
    const ManualClock clock(wed(20, 0));
    const bool allowed = should_trade(host, QStringLiteral("EURUSD"), clock);
    // Taken out before the checks, because a failing check returns at once and the tests after
    // this one expect the Russian texts.
    QCoreApplication::removeTranslator(&english);
    QVERIFY(!allowed);
    // The sentence is put together from pieces translated one by one, so this also shows that each
    // piece is looked up when the line is made. 20:00 is past closing, hence Thursday.
    QCOMPARE(host.lines(), QStringList{amber(QStringLiteral(
                               "Trading is forbidden by settings for EURUSD: Schedule — next "
                               "opening: Thu 09:00 Moscow time"))});
}

// The expected values include a grace of two seconds, so that the block outlasts the option a
// little. Kind "2" gives a duration: five minutes are 300 + 2 = 302. Kind "1" gives the clock time
// of the close, and the delay is the time left until then. Input that gives no usable time falls
// back to 60 seconds, hence the many rows with 62.
void TestTradeGate::unblockDelay_data() {
    QTest::addColumn<QString>("data");
    QTest::addColumn<QDateTime>("now");
    QTest::addColumn<int>("timer"); // seconds until the block lifts

    const QDateTime noon = wed(12, 0);
    QTest::newRow("duration 00:05:00")
        << R"({"type_exp": "2", "exp_time_H": "00", "exp_time_M": "05", "exp_time_S": "00"})"
        << noon << 302;
    // Fields may come as numbers as well as text: 3600 + 30 + 2 = 3632.
    QTest::newRow("duration as numbers")
        << R"({"type_exp": "2", "exp_time_H": 1, "exp_time_M": 0, "exp_time_S": 30})" << noon
        << 3632;
    // Without a kind the fields are a duration, and missing hours and seconds count as zero: 120 +
    // 2.
    QTest::newRow("kind defaults to duration") << R"({"exp_time_M": "02"})" << noon << 122;
    // From 14:04:50.300 to 14:05:00 there are 9.7 seconds. The fraction is cut, not rounded, so 9
    // + 2 = 11.
    QTest::newRow("close 9.7 s ahead")
        << R"({"type_exp": "1", "exp_time_H": "14", "exp_time_M": "05", "exp_time_S": "00"})"
        << wed(14, 4, 50, 300) << 11;
    QTest::newRow("kind 1 as a number")
        << R"({"type_exp": 1, "exp_time_H": 14, "exp_time_M": 5, "exp_time_S": 0})"
        << wed(14, 4, 50, 300) << 11;
    // A close at this very moment is taken as tomorrow's, a full day of 86400 seconds plus the
    // grace. Treating it as zero would lift the block at once.
    QTest::newRow("close equal to now: tomorrow")
        << R"({"type_exp": "1", "exp_time_H": "14", "exp_time_M": "05", "exp_time_S": "00"})"
        << wed(14, 5) << 86402;
    // Half a second late, 86399.5 seconds remain; cut to 86399, plus 2, this gives 86401.
    QTest::newRow("close just passed: tomorrow")
        << R"({"type_exp": "1", "exp_time_H": "14", "exp_time_M": "05", "exp_time_S": "00"})"
        << wed(14, 5, 0, 500) << 86401;
    // Midnight has already passed today, so the next one is meant: 10 seconds ahead, plus 2.
    QTest::newRow("close after midnight")
        << R"({"type_exp": "1", "exp_time_H": "00", "exp_time_M": "00", "exp_time_S": "00"})"
        << wed(23, 59, 50) << 12;
    // A duration of zero is not believed, since it would leave the pair practically unblocked. A
    // negative one and an unreadable field are treated the same way.
    QTest::newRow("all zero") << R"({"type_exp": "2", "exp_time_H": 0, "exp_time_M": 0,
                                     "exp_time_S": 0})"
                              << noon << 62;
    QTest::newRow("nothing given") << "{}" << noon << 62;
    QTest::newRow("negative") << R"({"type_exp": "2", "exp_time_S": -5})" << noon << 62;
    QTest::newRow("unreadable field") << R"({"type_exp": "2", "exp_time_M": "five"})" << noon << 62;
    // Hour 25 cannot be a closing time; the fallback is used instead of carrying over into the
    // next day.
    QTest::newRow("no such clock time")
        << R"({"type_exp": "1", "exp_time_H": 25, "exp_time_M": 0, "exp_time_S": 0})" << noon << 62;
}

void TestTradeGate::unblockDelay() {
    QFETCH(QString, data);
    QFETCH(QDateTime, now);
    QFETCH(int, timer);
    const ManualClock clock(now);
    // The function returns the delay without the grace, so the grace is added here to reach the
    // time the timer really runs.
    QCOMPARE(unblock_delay_seconds(parse_json(sstr(data)), clock) + kUnblockGraceSeconds,
             std::int64_t{timer});
}

void TestTradeGate::timersFireInDeadlineOrderNeverEarly() {
    auto clock = std::make_shared<ManualClock>(0);
    UnblockTimers timers(clock);
    Fired fired;
    auto record = [&](const char* name) {
        // The callback reads the clock when it runs, so the recorded time shows whether it came
        // too early. The name is kept as a bare pointer, which is sound for the string literals
        // used below.
        return [&fired, clock, name] { fired.add(QString::fromLatin1(name), clock->now_ms()); };
    };
    // Started first but due last, so running in the order of starting would be noticed.
    timers.start(5000ms, record("A"));
    timers.start(3000ms, record("B"));
    timers.start(3000ms, record("C")); // same deadline: after B
    QCOMPARE(timers.pending(), std::size_t{3});

    clock->set(2999);
    // Moving the clock by hand does not disturb a sleeping timer; wake() makes it compare the
    // deadlines again. At 2999 nothing is due yet, and a callback that ran now would record a time
    // below its deadline.
    timers.wake();
    clock->set(3000);
    timers.wake();
    QTRY_COMPARE(fired.size(), std::size_t{2});
    clock->set(5000);
    timers.wake();
    QTRY_COMPARE(fired.size(), std::size_t{3});
    QTRY_COMPARE(timers.pending(), std::size_t{0});

    const std::map<QString, qint64> deadline{{"A", 5000}, {"B", 3000}, {"C", 3000}};
    QStringList order;
    // Read without the lock: all three callbacks have run and none is pending, so nothing adds to
    // the list any more.
    for (const auto& [name, at] : fired.runs) {
        order << name;
        QVERIFY2(at >= deadline.at(name), qPrintable(name + " ran before its deadline"));
    }
    QCOMPARE(order, (QStringList{"B", "C", "A"}));
}

namespace {
// A clock whose wall time and monotonic time move apart, as when the user or
// the system changes the time of day.
class SplitClock final : public Clock {
public:
    qint64 now_ms() const override { return wall.load(); }
    qint64 monotonic_ms() const override { return steady.load(); }
    // Atomic, because the test changes both times while the timers may be reading them from
    // another thread.
    std::atomic<qint64> wall{1'700'000'000'000};
    std::atomic<qint64> steady{0};
};
} // namespace

// An hour either way is far more than the 5 s of the timer. Following the wall time, it would run
// at once after the jump forward and about an hour late after the jump back.
void TestTradeGate::timersFollowMonotonicTimeNotTheSystemTime_data() {
    QTest::addColumn<qint64>("wall_jump");
    QTest::newRow("system time set an hour forward") << qint64(3'600'000);
    QTest::newRow("system time set an hour back") << qint64(-3'600'000);
}

void TestTradeGate::timersFollowMonotonicTimeNotTheSystemTime() {
    QFETCH(qint64, wall_jump);
    auto clock = std::make_shared<SplitClock>();
    UnblockTimers timers(clock);
    std::atomic<int> fired{0};
    timers.start(5000ms, [&fired] { ++fired; });

    clock->wall += wall_jump; // neither hastens nor delays it
    timers.wake();
    clock->steady = 4999;
    timers.wake();
    // Absence cannot be polled for, so a wrongly started callback gets a moment of real time to
    // show itself before the count is checked.
    QTest::qWait(20);
    QCOMPARE(fired.load(), 0);
    clock->steady = 5000;
    timers.wake();
    QTRY_COMPARE(fired.load(), 1);
}

void TestTradeGate::timerHoldsEngineUntilItLiftsTheBlock() {
    auto clock = std::make_shared<ManualClock>(wed(12, 0));
    UnblockTimers timers(clock);
    auto engine = std::make_shared<MiniEngine>();
    engine->block_mt_pairs = {QStringLiteral("EURUSD")};
    const Json five_minutes = parse_json(
        R"({"type_exp": "2", "exp_time_H": "00", "exp_time_M": "05", "exp_time_S": "00"})");
    const Json one_minute = parse_json(R"({"type_exp": "2", "exp_time_M": 1})");
    // Drops older lines, so the next check sees just the two announcements. Those name 300 and 60
    // seconds, the delay without the grace.
    new_log_lines();
    engine->set_temp_block(timers, QStringLiteral("EURUSD"), five_minutes, *clock);
    engine->set_temp_block(timers, QStringLiteral("GBPUSD"), one_minute, *clock); // not blocked
    QCOMPARE(new_log_lines(),
             (QStringList{"INFO Костыль: EURUSD будет автоматически разблокирован через 300 сек.",
                          "INFO Костыль: GBPUSD будет автоматически разблокирован через 60 сек."}));

    // The window drops the engine; its timers keep it.
    std::weak_ptr<MiniEngine> alive = engine;
    engine.reset();
    // 62 seconds are the shorter timer's 60 plus the grace. It runs and goes, while the longer one
    // stays pending and is now what keeps the engine alive.
    clock->advance_ms(62'000);
    timers.wake();
    QTRY_COMPARE(timers.pending(), std::size_t{1});
    QVERIFY(!alive.expired());
    QVERIFY(new_log_lines().isEmpty()); // GBPUSD had no block to lift

    // 62 + 240 = 302, exactly the longer timer's deadline.
    clock->advance_ms(240'000); // 302 s after the opening
    timers.wake();
    // The engine goes only when the callback itself is destroyed, shortly after it ran on what may
    // be another thread, so this is polled.
    QTRY_VERIFY(alive.expired());
    QCOMPARE(timers.pending(), std::size_t{0});
    QCOMPARE(
        new_log_lines(),
        QStringList{"WARNING [Костыль] Пара EURUSD автоматически разблокирована по экспирации."});
}

void TestTradeGate::shutdownIsPromptAndReleasesPending() {
    auto clock = std::make_shared<ManualClock>(0);
    UnblockTimers timers(clock);
    auto held = std::make_shared<int>(1);
    std::weak_ptr<int> watch = held;
    std::atomic<bool> ran{false};
    timers.start(24h, [held, &ran] { ran = true; });
    // From here the callback holds the only reference, so the weak pointer tells whether the
    // timers still keep it.
    held.reset();
    QVERIFY(!watch.expired());

    QElapsedTimer elapsed;
    elapsed.start();
    timers.shutdown();
    // The timer has 24 hours to go; shutdown must neither wait for it nor run it, only let go of
    // what it holds.
    QVERIFY(elapsed.elapsed() < 5000);
    QVERIFY(watch.expired());
    QVERIFY(!ran);

    // Later starts are dropped, and what they hold is released at once.
    auto late = std::make_shared<int>(2);
    std::weak_ptr<int> late_watch = late;
    // No delay at all, so this one would be due at once if it were accepted. It is dropped inside
    // start(), which is why the check below needs no polling.
    timers.start(0ms, [late, &ran] { ran = true; });
    late.reset();
    QVERIFY(late_watch.expired());
    // 100,000 seconds is beyond the 86,400 of the first timer as well, so neither of the two has
    // the excuse of not being due.
    clock->set(100'000'000);
    timers.wake();
    QCOMPARE(timers.pending(), std::size_t{0});
    QVERIFY(!ran);
}

void TestTradeGate::failingCallbackIsLoggedAndTimersGoOn() {
    auto clock = std::make_shared<ManualClock>(0);
    UnblockTimers timers(clock);
    std::atomic<bool> second{false};
    new_log_lines();
    timers.start(1000ms, [] { throw Error("lifting failed"); });
    timers.start(2000ms, [&second] { second = true; });
    // Both timers become due together. The one that throws has the earlier deadline and goes
    // first, so the second can only run if the exception was caught and the timers carried on.
    clock->set(2000);
    timers.wake();
    QTRY_VERIFY(second.load());
    // Read once the second callback has run; the first one's failure has been logged by then.
    const QStringList lines = new_log_lines();
    QVERIFY(!lines.isEmpty());
    QCOMPARE(lines.first(), QStringLiteral("ERROR Exception occurred"));
    QVERIFY(lines.join('\n').contains(QStringLiteral("lifting failed")));
}

void TestTradeGate::sharedTimersLetTheProcessExit() {
    QProcess child;
    // Whether a process can end is only visible from outside it, so this same program is started
    // again in its child mode.
    child.start(QCoreApplication::applicationFilePath(), {QString::fromLatin1(kSharedTimerChild)});
    QVERIFY(child.waitForStarted());
    // The child's timer has an hour to go, so 20 seconds leave a slow machine plenty of room and
    // still expose a process that waits for it.
    QVERIFY2(child.waitForFinished(20000), "a pending timer kept the process alive");
    QCOMPARE(child.exitStatus(), QProcess::NormalExit);
    QCOMPARE(child.exitCode(), 0);
    // Exactly one line: the held object was released, once, and the child printed nothing else.
    QCOMPARE(child.readAllStandardOutput(), QByteArray("released\n"));
}

int main(int argc, char** argv) {
    // Looked at before Qt Test sees the arguments, because the child must not run the tests; it
    // would reach the test that starts a child again.
    if (argc > 1 && std::strcmp(argv[1], kSharedTimerChild) == 0)
        return shared_timer_child(argc, argv);
    QCoreApplication app(argc, argv);
    TestTradeGate test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_trade_gate.moc"
