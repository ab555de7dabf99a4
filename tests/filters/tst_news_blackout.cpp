// The news blackout rule over one snapshot of (filter switch, news list, news
// settings) at a given Moscow time: window bounds, where the minutes come
// from, the currency and reverse switches, and entries that cannot be read.

#include "filters/news_blackout.h"
#include "storage/clock.h"
#include "storage/logging.h"

#include <QTemporaryDir>
#include <QtTest>

using namespace kavro;

namespace {

// Wednesday 4 March 2026 in Moscow.
QDateTime at(int h, int mi, int s = 0, int d = 4) {
    // The day comes last so that rows can leave it out. Its default matches the default date of
    // news_event().
    return moscow_datetime(2026, 3, d, h, mi, s);
}

Json news_event(const Json& id, const char* time, const char* importance, const char* currency,
                const char* title, const char* date = "2026-03-04") {
    // The record's own "before" and "after" are 0 in every event built here, so any window a row
    // expects must come from the settings. `id` is Json because rows use both numbers and text.
    return Json{{"id", id},
                {"date", date},
                {"time", time},
                {"importance", importance},
                {"currency", currency},
                {"event", title},
                {"before", 0},
                {"after", 0}};
}

// Each level gets the same minutes on both sides: filter(0, 0, 5) gives a high event at 14:30 the
// window 14:25 to 14:35. Rows that need uneven sides use an entry keyed by the event's id.
Json filter(int low, int med, int high, bool only_currency = false, bool reverse = false) {
    return Json{{"low_before", low},
                {"low_after", low},
                {"med_before", med},
                {"med_after", med},
                {"high_before", high},
                {"high_after", high},
                {"only_currency", only_currency},
                {"reverse_filter", reverse}};
}

// The id of the answer's event as text, "-" for none.
QString answer_id(const BlackoutAnswer& a) {
    // Rows thus compare which event was returned separately from whether trading is blocked; the
    // two do not always go together.
    return a.second ? news_event_key(*a.second) : QStringLiteral("-");
}

// The main case of the rule: an event at 14:30 with before 15 and after 10.
const Json kNfp = news_event(512034, "14:30", "high", "USD", "Nonfarm Payrolls");
// The key is text while the event's id is the number 512034, so rows with this entry also depend
// on the id being turned into text for the lookup.
const Json kNfpMinutes = Json{{"512034", Json{{"before", 15}, {"after", 10}}}};

} // namespace

// QtTest carries column values in QVariant, so Json must be a declared metatype before
// addColumn<Json> and QFETCH are used below. The macro belongs at global scope, outside any
// namespace.
Q_DECLARE_METATYPE(Json)

class TestNewsBlackout : public QObject {
    Q_OBJECT

    QTemporaryDir logs_;
    // Lies inside logs_, whose directory is removed when the test object is destroyed.
    QString log_file_;

    // Reads the whole file again on each call and gives an empty text if it cannot be opened.
    // Sizes of the result count decoded characters, not bytes, and the log is partly Cyrillic;
    // positions taken from it fit only this text.
    QString log_text() const {
        QFile f(log_file_);
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
    }

private slots:
    // QtTest runs this once before the first test function, so everything the rows log goes to the
    // temporary file.
    void initTestCase() {
        log_file_ = logs_.filePath(QStringLiteral("log.txt"));
        klog::setup_file(log_file_, klog::kMaxLogBytes, 1, false);
    }

    void rule_data();
    void rule();
    void blackout_end_data();
    void blackout_end();
};

// Values are streamed in the order of the columns declared here, and their types must match. A
// column added in the middle means a change in every row.
void TestNewsBlackout::rule_data() {
    QTest::addColumn<bool>("enabled");
    QTest::addColumn<Json>("news"); // null: no list read yet
    QTest::addColumn<Json>("settings");
    QTest::addColumn<QDateTime>("now");
    QTest::addColumn<QString>("pair");
    QTest::addColumn<bool>("blocked");
    QTest::addColumn<QString>("event"); // id of the answer's event, "-" for none
    QTest::addColumn<QString>("console_has");
    QTest::addColumn<QString>("log_has");

    const Json one = Json::array({kNfp});
    // Reverse is on in the three rows below because it would otherwise refuse trading outside
    // every window. With the filter off, no list or an empty one, the answer must still be
    // "allowed, no event".
    Json nfp_reverse = kNfpMinutes;
    nfp_reverse["filter_settings"] = filter(0, 0, 0, false, true);

    // ---- Nothing to apply -------------------------------------------------
    QTest::newRow("filter off, reverse on")
        << false << one << nfp_reverse << at(14, 30) << "EURUSD" << false << "-"
        << ""
        << "";
    QTest::newRow("no list read yet, reverse on")
        << true << Json() << nfp_reverse << at(14, 30) << "EURUSD" << false << "-"
        << ""
        << "";
    QTest::newRow("empty list, reverse on")
        << true << Json::array() << nfp_reverse << at(14, 30) << "EURUSD" << false << "-"
        << ""
        << "";

    // ---- Window bounds: 14:15:00 to 14:40:00, both included -----------------
    QTest::newRow("14:14:59 before the window")
        << true << one << kNfpMinutes << at(14, 14, 59) << "EURUSD" << false << "-"
        << ""
        << "";
    // 14:30 minus 15 minutes is 14:15:00, and that second is already blocked. The console fragment
    // also fixes how times are written, down to the +03:00 offset.
    QTest::newRow("14:15:00 opens the window")
        << true << one << kNfpMinutes << at(14, 15, 0) << "EURUSD" << true << "512034"
        << "Текущее время: 2026-03-04 14:15:00+03:00, Блэкаут: с 2026-03-04 14:15:00+03:00 до "
           "2026-03-04 14:40:00+03:00"
        << "";
    QTest::newRow("14:40:00 still inside")
        << true << one << kNfpMinutes << at(14, 40, 0) << "EURUSD" << true << "512034"
        << "Результат без валютной фильтрации: True"
        << "";
    QTest::newRow("14:40:01 after the window")
        << true << one << kNfpMinutes << at(14, 40, 1) << "EURUSD" << false << "-"
        << ""
        << "";

    // ---- Where the minutes come from ----------------------------------------
    Json zero_entry{{"512034", Json{{"before", 0}, {"after", 0}}},
                    {"filter_settings", filter(60, 60, 60)}};
    // The importance alone would block from 13:30 to 15:30. The entry's 0/0 replaces it and means
    // no window at all: even 14:30:00 itself is free.
    QTest::newRow("per-event 0/0 wins over the importance")
        << true << one << zero_entry << at(14, 30) << "EURUSD" << false << "-"
        << ""
        << "";
    // kNfpMinutes has no "filter_settings" key, so the entry for the event must be enough to form
    // a window.
    QTest::newRow("per-event entry without the dialog ever confirmed")
        << true << one << kNfpMinutes << at(14, 30) << "EURUSD" << true << "512034"
        << "Попадание в блэкаут по новости ID 512034 (USD, важность: high)"
        << "";
    // The window opens at 14:30 minus 20, which is the 14:10 asked for. The missing "after" must
    // not discard the entry.
    Json only_before{{"512034", Json{{"before", 20}}}};
    QTest::newRow("per-event entry with only before")
        << true << one << only_before << at(14, 10) << "EURUSD" << true << "512034"
        << ""
        << "";
    QTest::newRow("no entry and no filter settings")
        << true << one << Json::object() << at(14, 30) << "EURUSD" << false << "-"
        << ""
        << "";
    // Only the high minutes are above zero, so 14:34 can be blocked only if "High" is matched
    // without regard to case; the window ends at 14:35.
    QTest::newRow("\"High\" counts as high")
        << true << Json::array({news_event(7, "14:30", "High", "USD", "CPI")})
        << Json{{"filter_settings", filter(0, 0, 5)}} << at(14, 34) << "EURUSD" << true << "7"
        << ""
        << "";
    // Again a single level is set: 14:26 lies in the window opening at 14:25 only if "Medium" is
    // read as med.
    QTest::newRow("\"Medium\" takes the med minutes")
        << true << Json::array({news_event(7, "14:30", "Medium", "USD", "CPI")})
        << Json{{"filter_settings", filter(0, 5, 0)}} << at(14, 26) << "EURUSD" << true << "7"
        << ""
        << "";
    // All three levels have 30 minutes, so falling back to any of them would block 14:30 and fail
    // the row. The warning quotes the importance in lower case.
    QTest::newRow("unknown importance skipped with a warning")
        << true << Json::array({news_event(7, "14:30", "Holiday", "USD", "Bank holiday")})
        << Json{{"filter_settings", filter(30, 30, 30)}} << at(14, 30) << "EURUSD" << false << "-"
        << ""
        << "Не известная importance='holiday'";
    QTest::newRow("empty importance skipped with a warning")
        << true << Json::array({news_event(8, "14:30", "", "USD", "Bank holiday")})
        << Json{{"filter_settings", filter(30, 30, 30)}} << at(14, 30) << "EURUSD" << false << "-"
        << ""
        << "Не известная importance=''";

    // ---- Dates: only the clock time counts -----------------------------------
    QTest::newRow("tomorrow's event blocks today")
        << true << Json::array({news_event(9, "09:00", "low", "EUR", "Speech", "2026-03-05")})
        << Json{{"filter_settings", filter(5, 0, 0)}} << at(9, 0) << "EURUSD" << true << "9"
        << ""
        << "";
    // Placed on today's date, the event's window runs from 23:40 yesterday to 00:40 today, so
    // 23:50 tonight is outside it. Windows are not carried over to the following midnight.
    QTest::newRow("00:10 with 30 before does not block 23:50 of the day before")
        << true << Json::array({news_event(9, "00:10", "low", "EUR", "Speech", "2026-03-05")})
        << Json{{"filter_settings", filter(30, 0, 0)}} << at(23, 50) << "EURUSD" << false << "-"
        << ""
        << "";

    // ---- only_currency and reverse_filter ------------------------------------
    const Json jpy = Json::array({news_event("jp1", "14:30", "high", "JPY", "BoJ rate")});
    // The high minutes are 15, so the 14:30 event covers 14:15 to 14:45. In the rows at 14:30 only
    // the currency decides.
    const Json only_jpy{{"filter_settings", filter(0, 0, 15, true)}};
    QTest::newRow("only_currency: JPY blocks USDJPY")
        << true << jpy << only_jpy << at(14, 30) << "USDJPY" << true << "jp1"
        << "Валюта JPY найдена в паре USDJPY"
        << "";
    // The answer names jp1 although trading is allowed. A caller must look at the first member and
    // not take the presence of an event for a refusal.
    QTest::newRow("only_currency: JPY spares EURUSD, event kept")
        << true << jpy << only_jpy << at(14, 30) << "EURUSD" << false << "jp1"
        << "Валюта JPY не найдена в паре EURUSD, продолжаем"
        << "";
    QTest::newRow("only_currency: an empty currency never matches")
        << true << Json::array({news_event("x", "14:30", "high", "", "Summit")}) << only_jpy
        << at(14, 30) << "EURUSD" << false << "x"
        << "Валюта  не найдена в паре EURUSD"
        << "";
    // Both windows hold 14:30, but JPY is not in EURUSD, so the search goes on. us1, with its
    // window from 14:20 to 14:50, must replace the event kept from the earlier miss.
    QTest::newRow("only_currency: the first matching event decides")
        << true
        << Json::array({news_event("jp1", "14:30", "high", "JPY", "BoJ"),
                        news_event("us1", "14:35", "high", "USD", "NFP")})
        << only_jpy << at(14, 30) << "EURUSD" << true << "us1"
        << ""
        << "";
    // Reverse on its own, without the currency switch: JPY windows then count for EURUSD too.
    const Json reverse{{"filter_settings", filter(0, 0, 15, false, true)}};
    QTest::newRow("reverse inside a window: allowed with the event")
        << true << jpy << reverse << at(14, 30) << "EURUSD" << false << "jp1"
        << "Результат без валютной фильтрации: False"
        << "";
    QTest::newRow("reverse outside every window: blocked without an event")
        << true << jpy << reverse << at(16, 0) << "EURUSD" << true << "-"
        << "Не найдено актуальных новостей в блэкауте. Возвращаем reverse_filter: True"
        << "";
    // The counterpart of the "event kept" row above: the currency miss would allow trading,
    // reverse turns that into a refusal, and jp1 is still returned.
    QTest::newRow("reverse, currency not in the pair: blocked with the event")
        << true << jpy << Json{{"filter_settings", filter(0, 0, 15, true, true)}} << at(14, 30)
        << "EURUSD" << true << "jp1"
        << ""
        << "";
    // Both events have the same window and currency, so only their place in the list can tell them
    // apart.
    QTest::newRow("first event in list order decides")
        << true
        << Json::array({news_event("a", "14:30", "high", "USD", "First"),
                        news_event("b", "14:30", "high", "USD", "Second")})
        << Json{{"filter_settings", filter(0, 0, 15)}} << at(14, 30) << "EURUSD" << true << "a"
        << ""
        << "";

    // ---- Entries that cannot be read ------------------------------------------
    const Json good = news_event("ok", "14:30", "high", "USD", "Good");
    const Json high15{{"filter_settings", filter(0, 0, 15)}};
    // Both a text and a number come before the good event. The warning names the position because
    // such an entry has no id to show.
    QTest::newRow("an event that is not an object is skipped")
        << true << Json::array({"garbage", 42, good}) << high15 << at(14, 30) << "EURUSD" << true
        << "ok"
        << ""
        << "News event #0 is not an object";
    // This failure is reported in two places: the console gets the parse error with the offending
    // text, the log gets the event's id.
    QTest::newRow("a time that is not HH:MM is skipped")
        << true << Json::array({news_event("bad", "14.30", "high", "USD", "Bad"), good}) << high15
        << at(14, 30) << "EURUSD" << true << "ok"
        << "Ошибка парсинга времени новости: time data '14.30'"
        << "News event bad skipped";
    // The text has the HH:MM form but is no time of day, so checking the form alone is not enough.
    // With no other event in the list, nothing blocks.
    QTest::newRow("hour 25 is skipped")
        << true << Json::array({news_event("bad", "25:00", "high", "USD", "Bad")}) << high15
        << at(14, 30) << "EURUSD" << false << "-"
        << "Ошибка парсинга времени новости"
        << "";
    // A copy of the good event with another id, so the expected "ok" proves that the answer came
    // from the second record.
    Json null_time = good;
    null_time["time"] = nullptr;
    null_time["id"] = "nt";
    QTest::newRow("a null time is skipped") << true << Json::array({null_time, good}) << high15
                                            << at(14, 30) << "EURUSD" << true << "ok"
                                            << ""
                                            << "News event nt skipped";
    // With only an id present, the rule's lookups of other members meet missing keys. They must
    // end in a warning, not an exception, and the good event after it must still be reached.
    const Json bare{{"id", "bare"}};
    QTest::newRow("an event with no members is skipped")
        << true << Json::array({bare, good}) << high15 << at(14, 30) << "EURUSD" << true << "ok"
        << ""
        << "Не известная importance=''";
    QTest::newRow("a numeric id finds the entry keyed by its text")
        << true << one << kNfpMinutes << at(14, 20) << "EURUSD" << true << "512034"
        << ""
        << "";
    // Only "before" falls to 0; the window becomes 14:30 to 14:40 and leaves 14:20 free. Had "15"
    // been read as a number, the window would open at 14:15 and block it.
    QTest::newRow("minutes that are text count as 0")
        << true << one << Json{{"512034", Json{{"before", "15"}, {"after", 10}}}} << at(14, 20)
        << "EURUSD" << false << "-"
        << ""
        << "is not a whole number of minutes";
    // If the sign were dropped, the window would open at 14:00 and block 14:20.
    QTest::newRow("negative minutes count as 0")
        << true << one << Json{{"512034", Json{{"before", -30}}}} << at(14, 20) << "EURUSD" << false
        << "-"
        << ""
        << "is not a whole number of minutes";
    QTest::newRow("filter settings that are not an object are ignored")
        << true << Json::array({good}) << Json{{"filter_settings", "high"}} << at(14, 30)
        << "EURUSD" << false << "-"
        << ""
        << "\"filter_settings\" is not an object";
    // Were "yes" taken as on, reverse would allow trading at 14:30. The expected refusal shows
    // that the switch stayed off while the minutes beside it were still used.
    Json text_switch = high15;
    text_switch["filter_settings"]["reverse_filter"] = "yes";
    QTest::newRow("a switch that is not a boolean counts as off")
        << true << Json::array({good}) << text_switch << at(14, 30) << "EURUSD" << true << "ok"
        << ""
        << "\"reverse_filter\" is not true or false";
    // Event ids share the settings object with other keys. Here the id finds the boolean under
    // "enabled", which must not be read as minutes.
    QTest::newRow("an event id \"enabled\" has no entry of its own")
        << true << Json::array({news_event("enabled", "14:30", "high", "USD", "E")})
        << Json{{"enabled", true}} << at(14, 30) << "EURUSD" << false << "-"
        << ""
        << "";
    // An object can also be iterated in Json, so its type has to be checked before the events are
    // walked.
    QTest::newRow("a news list that is not a list")
        << true << Json{{"id", 1}} << high15 << at(14, 30) << "EURUSD" << false << "-"
        << ""
        << "News list is not a list";
}

void TestNewsBlackout::rule() {
    QFETCH(bool, enabled);
    QFETCH(Json, news);
    QFETCH(Json, settings);
    QFETCH(QDateTime, now);
    QFETCH(QString, pair);

    NewsInputs in;
    in.filter_enabled = enabled;
    // A null column leaves the pointer as constructed, which stands for "no list read yet". An
    // empty array still gets a pointer, so the two cases reach the rule as different inputs.
    if (!news.is_null())
        in.news = std::make_shared<const Json>(news);
    in.settings = settings;
    QStringList console;
    // Taken before the call, so that only what this row logs is searched. Earlier rows leave
    // similar lines: "Не известная importance=''" is expected by two of them and could otherwise
    // be found from the wrong one.
    const qint64 log_before = log_text().size();
    const BlackoutAnswer answer =
        news_blackout(in, pair, now, [&console](const QString& line) { console << line; });

    // QTEST compares with the named column of the current row and leaves the function on a
    // mismatch, so the later checks run only when the decision was right.
    QTEST(answer.first, "blocked");
    QTEST(answer_id(answer), "event");
    // A row without text here makes no claim about the console; the same goes for the log column
    // below.
    QFETCH(QString, console_has);
    if (!console_has.isEmpty())
        QVERIFY2(console.join('\n').contains(console_has), qPrintable(console.join('\n')));
    QFETCH(QString, log_has);
    // Valid as long as the file only grows between the two reads. If it were rolled over in
    // between, the saved position would no longer mark the start of the new lines.
    const QString new_log = log_text().mid(int(log_before));
    if (!log_has.isEmpty())
        QVERIFY2(new_log.contains(log_has), qPrintable(new_log));
    // The answer's event is the record itself, with its title for the refusal.
    if (answer.second)
        QVERIFY((*answer.second).contains("event"));
}

// Each row must start from a moment that is refused, because blackout_end() checks this before it
// asks for the end.
void TestNewsBlackout::blackout_end_data() {
    QTest::addColumn<Json>("news");
    QTest::addColumn<Json>("settings");
    QTest::addColumn<QDateTime>("now");
    QTest::addColumn<QString>("pair");
    QTest::addColumn<QString>("end"); // HH:mm:ss.zzz Moscow; "-": none

    const Json one = Json::array({kNfp});
    // A second USD event at 14:45 with 10 minutes each side: its window
    // (14:35 to 14:55) joins the first one's (14:15 to 14:40).
    Json two = Json::array({kNfp, news_event(7, "14:45", "high", "USD", "ISM")});
    // Starts from the first event's entry and adds one under "7", the text form of the second
    // event's id.
    Json two_minutes = kNfpMinutes;
    two_minutes["7"] = Json{{"before", 10}, {"after", 10}};
    // Reverse: trading only inside windows; outside, refused until the next.
    Json reverse = kNfpMinutes;
    // The importance minutes are all 0, so the only window is the one from the event's own entry,
    // 14:15 to 14:40.
    reverse["filter_settings"] = filter(0, 0, 0, false, true);
    // Only the event's currency: a EUR event does not hold USDJPY up.
    Json eur = Json::array({news_event(9, "10:00", "medium", "EUR", "ECB"), kNfp});
    Json eur_settings = kNfpMinutes;
    // The medium EUR event gets 09:30 to 10:30 from here, while kNfp keeps its own 15 and 10
    // minutes.
    eur_settings["filter_settings"] = filter(0, 30, 0, true, false);

    // 14:40:00.000 still belongs to the window, so the first free moment is one millisecond later.
    QTest::newRow("inside the window: just after its end")
        << one << kNfpMinutes << at(14, 20) << "EURUSD"
        << "14:40:00.001";
    QTest::newRow("at the window's last moment") << one << kNfpMinutes << at(14, 40) << "EURUSD"
                                                 << "14:40:00.001";
    // At 14:40:00.001 the second window already holds, so stopping at the end of the first would
    // return a moment that is still refused.
    QTest::newRow("joined windows: the end of the later one")
        << two << two_minutes << at(14, 30) << "EURUSD"
        << "14:55:00.001";
    // No millisecond is added here: the window's start is included, so under reverse 14:15:00.000
    // is itself the first allowed moment.
    QTest::newRow("reverse: the next window's start") << one << reverse << at(9, 0) << "EURUSD"
                                                      << "14:15:00.000";
    QTest::newRow("reverse after the last window: none today")
        << one << reverse << at(15, 0) << "EURUSD"
        << "-";
    QTest::newRow("only the pair's currency counts")
        << eur << eur_settings << at(14, 30) << "USDJPY"
        << "14:40:00.001";
    // The window runs from 23:45 to 00:25 of the next day. No free moment is left today, and the
    // answer is none rather than a time tomorrow.
    QTest::newRow("a window past midnight's edge ends the day")
        << Json::array({news_event(1, "23:55", "high", "USD", "Late")})
        << Json{{"1", Json{{"before", 10}, {"after", 30}}}} << at(23, 50) << "EURUSD"
        << "-";
}

void TestNewsBlackout::blackout_end() {
    QFETCH(Json, news);
    QFETCH(Json, settings);
    QFETCH(QDateTime, now);
    QFETCH(QString, pair);
    NewsInputs in;
    in.filter_enabled = true;
    in.news = std::make_shared<const Json>(news);
    in.settings = settings;
    // A refusal at `now` is what the end is asked for.
    QVERIFY(news_blackout(in, pair, now, [](const QString&) {}).first);
    // Taken after the check above, so anything that call logged is not counted against the ones
    // that follow.
    const qint64 log_before = log_text().size();
    const std::optional<QDateTime> end = news_blackout_end(in, pair, now);
    // Converted to Moscow time before formatting, so the comparison does not depend on the zone
    // the returned value carries. The milliseconds are needed to tell 14:40:00.001 from
    // 14:40:00.000.
    QTEST(end ? to_moscow(*end).toString("HH:mm:ss.zzz") : QStringLiteral("-"), "end");
    // Ties the two functions together: the moment returned as the end must be one the rule itself
    // allows.
    if (end)
        QVERIFY(!news_blackout(in, pair, *end, [](const QString&) {}).first);
    // Neither finding the end nor asking the rule again at that moment may write to the log, so
    // the rows here use only entries that can be read.
    QCOMPARE(log_text().size(), log_before);
}

QTEST_GUILESS_MAIN(TestNewsBlackout)
#include "tst_news_blackout.moc"
