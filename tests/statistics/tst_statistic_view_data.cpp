// What the statistics view does with the records, without widgets: record
// times, the period and account filter, the shown texts and colours, the
// deletion of the selected records in the real file, and the file's identity
// between two reads.

#include "statistics/statistic_store.h"
#include "statistics/statistic_view_data.h"
#include "storage/error.h"
#include "storage/logging.h"
#include "support/test_env.h"

#include <QFile>
#include <QtTest>

using namespace kavro;
using namespace kavro::test;

// Builds trade records as JSON, runs them through the functions that filter, list, format, colour
// and delete them, and compares the outcome with literal expectations. record() makes one record
// and sample_trades() four; a filter of account, period and optional pair text picks positions in
// that array, which ids() turns back into option ids. A slot ending in _data supplies the rows for
// the slot of the same name. Only the two deletion tests and the file identity test touch the
// statistics file, and they create a TempDataDir first. The declaration below lets Json be a
// column type in those rows.
Q_DECLARE_METATYPE(kavro::Json)

namespace {

// A close_time equal to PENDING_MARK turns the whole record pending: the status changes, and open
// price, close price, points and result all hold the mark, so prices or a result passed in are
// ignored. For a completed record points is fixed at -0.1 and does not follow the prices.
Json record(const char* id, const char* kind, const char* open_time, const char* close_time,
            const Json& open_price = 1.1, const Json& close_price = 1.2,
            const char* result = "0.8$") {
    // The conversion to std::string makes this a comparison of characters; close_time by itself is
    // only a pointer.
    const bool pending = std::string(close_time) == PENDING_MARK;
    return Json{{"option_id", id},
                {"status", pending ? "pending" : "completed"},
                {"type_account", kind},
                {"asset", "EURUSD"},
                {"open_time", open_time},
                {"expiration", "00:01:00"},
                {"close_time", close_time},
                {"open_price", pending ? Json(PENDING_MARK) : open_price},
                {"trade_type", "BUY"},
                {"close_price", pending ? Json(PENDING_MARK) : close_price},
                {"points", pending ? Json(PENDING_MARK) : Json(-0.1)},
                {"volume", 1.0},
                {"refund", 0},
                {"percentage", "81%"},
                {"result", pending ? PENDING_MARK : result},
                {"loss_refund", false}};
}

// Hour and minute default to midnight, so at(2026, 3, 4) is the first moment of 4 March and not
// its end. As the upper limit of a period it therefore leaves out a trade closed during that day.
WallTimeKey at(int y, int mo, int d, int h = 0, int mi = 0) {
    return wall_time_key(QDateTime(QDate(y, mo, d), QTime(h, mi)));
}

// Three kinds over three days; "p" is pending, "late" closed after 4 March.
Json sample_trades() {
    // The positions matter as well as the times: "p" comes last although it opened at 12:00,
    // before "late" at 23:59 on the same day. "late" closes one second past midnight, which puts
    // it just beyond a period that ends at(2026, 3, 4).
    return Json::array({record("a", "demo", "01-03-2026 10:00:00", "01-03-2026 10:01:00"),
                        record("b", "real_dollar", "02-03-2026 10:00:00", "02-03-2026 10:01:00"),
                        record("late", "demo", "03-03-2026 23:59:00", "04-03-2026 00:00:01"),
                        record("p", "demo", "03-03-2026 12:00:00", PENDING_MARK)});
}

// Keeps the order of the picked positions, so a comparison with a literal list checks order as
// well as content. Every picked record must hold a text option_id, which is why the test with
// damaged records compares counts and positions instead.
QStringList ids(const Json& trades, const std::vector<std::size_t>& picked) {
    QStringList out;
    for (std::size_t i : picked)
        out << qstr(trades[i]["option_id"].get<std::string>());
    return out;
}

// A file that cannot be opened gives the same empty result as an empty file, so a check against
// this is only meaningful when the expected bytes are not empty.
QByteArray file_bytes(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

} // namespace

// Qt Test runs initTestCase before the other slots and cleanupTestCase after them, and calls a
// test once for each row of its _data slot. The tests share nothing but the log directory, so each
// one builds its own records and can be run alone.
class TestStatisticViewData : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() {
        // A failed QVERIFY returns from the slot, so the log is not set up on a directory that
        // could not be created.
        QVERIFY(logs_.isValid());
        klog::setup_file(logs_.filePath(QStringLiteral("log.txt")), klog::kMaxLogBytes, 1, false);
    }
    // Runs while logs_ still exists; the temporary directory is removed later, when the test
    // object is destroyed.
    void cleanupTestCase() { klog::shutdown(); }

    void record_times_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<qint64>("key"); // 0: does not read
        QTest::newRow("plain") << "05-03-2026 14:07:00" << at(2026, 3, 5, 14, 7);
        // Leading zeros are optional in day, month and hour, whereas the year needs all four
        // digits, as the "two-digit year" row shows.
        QTest::newRow("one-digit fields") << "5-3-2026 9:07:00" << at(2026, 3, 5, 9, 7);
        QTest::newRow("leap day") << "29-02-2024 00:00:00" << at(2024, 2, 29);
        // Has the same day and month as the row above, so only the year decides: 2024 has a 29
        // February and 2026 does not. The date has to be checked against the calendar, not just by
        // the range of each field.
        QTest::newRow("no leap day in 2026") << "29-02-2026 00:00:00" << qint64(0);
        QTest::newRow("day 32") << "32-01-2026 00:00:00" << qint64(0);
        QTest::newRow("month 13") << "01-13-2026 00:00:00" << qint64(0);
        QTest::newRow("hour 24") << "01-01-2026 24:00:00" << qint64(0);
        QTest::newRow("two-digit year") << "01-01-26 10:00:00" << qint64(0);
        QTest::newRow("ISO order") << "2026-03-05 14:07:00" << qint64(0);
        QTest::newRow("no seconds") << "05-03-2026 14:07" << qint64(0);
        QTest::newRow("trailing text") << "05-03-2026 14:07:00x" << qint64(0);
        // The mark is no time, so a pending record has no close key that could be compared with
        // the end of a period.
        QTest::newRow("hourglass") << QString::fromUtf8(PENDING_MARK) << qint64(0);
        QTest::newRow("empty") << "" << qint64(0);
    }

    void record_times() {
        QFETCH(QString, text);
        QFETCH(qint64, key);
        const auto got = trade_time_key(sstr(text));
        // An empty result becomes 0, the value the rows use for text that does not read, so one
        // column covers both outcomes.
        QCOMPARE(got.value_or(0), key);
        // Keys order like the moments they name.
        QVERIFY(at(2026, 3, 5, 14, 7) < at(2026, 3, 5, 14, 8));
        // As text "31-12-2025" sorts after "01-01-2026", because the day comes first. The filter
        // relies on keys, where the year weighs most, to compare moments with < and >.
        QVERIFY(at(2025, 12, 31, 23, 59) < at(2026, 1, 1));
    }

    void filter_selects_data() {
        QTest::addColumn<QString>("account");
        QTest::addColumn<qint64>("from");
        QTest::addColumn<qint64>("to");
        QTest::addColumn<QStringList>("expected");
        // Lies before every sample record, so in the rows that use it the start of the period
        // leaves nothing out and only the account or the end decides.
        const qint64 far_back = at(1800, 1, 1);
        QTest::newRow("any, everything up to tomorrow")
            << "any" << far_back << at(2026, 3, 5) << QStringList{"a", "b", "late", "p"};
        QTest::newRow("demo only")
            << "demo" << far_back << at(2026, 3, 5) << QStringList{"a", "late", "p"};
        QTest::newRow("real dollars only")
            << "real_dollar" << far_back << at(2026, 3, 5) << QStringList{"b"};
        // The period ends at 00:00:00 on 4 March and "late" closed at 00:00:01, so it drops out
        // although it opened inside the period. The end is compared with the close time, the start
        // with the opening time.
        QTest::newRow("closed after 'to' is left out, pending stays")
            << "any" << far_back << at(2026, 3, 4) << QStringList{"a", "b", "p"};
        // Even an end in 1900 keeps "p", since a pending trade has no close time to compare; the
        // three completed trades all closed after it.
        QTest::newRow("pending whatever 'to' is")
            << "any" << far_back << at(1900, 1, 1) << QStringList{"p"};
        // "b" opened at exactly 10:00 on 2 March, the start of this period, and must stay. "a"
        // opened a day earlier and goes.
        QTest::newRow("'from' at the opening is inside")
            << "any" << at(2026, 3, 2, 10, 0) << at(2026, 3, 5) << QStringList{"b", "late", "p"};
        // The start is 12:01 and "p" opened at 12:00, so one minute excludes it: being pending
        // lifts the check of the end, not that of the start. "late" opened at 23:59 and stays.
        QTest::newRow("opened before 'from' is left out, pending too")
            << "any" << at(2026, 3, 3, 12, 1) << at(2026, 3, 5) << QStringList{"late"};
    }

    void filter_selects() {
        QFETCH(QString, account);
        QFETCH(qint64, from);
        QFETCH(qint64, to);
        QFETCH(QStringList, expected);
        const Json trades = sample_trades();
        // The braces fill account, from and to and leave the pair text unset, so no search takes
        // part here. The result holds positions in trades, not copies of the records.
        QCOMPARE(ids(trades, select_statistic_records(trades, {account, from, to})), expected);
    }

    // The pair search keeps the records whose asset contains the text in any
    // case, together with the account filter; a record without a readable
    // asset matches no search.
    void pair_search_data() {
        QTest::addColumn<QString>("account");
        QTest::addColumn<QString>("pair");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("no search") << "any"
                                   << "" << QStringList{"eu", "ej", "gu", "none", "num"};
        QTest::newRow("lower case finds both euro pairs") << "any"
                                                          << "eur" << QStringList{"eu", "ej"};
        // "uSd" is found at the end of both "EUR/USD" and "GBPUSD", so the match ignores case and
        // is not tied to the start of the name.
        QTest::newRow("mixed case, inside the name") << "any"
                                                     << "uSd" << QStringList{"eu", "gu"};
        // The slash counts as an ordinary character: "R/J" occurs in "EUR/JPY" only. Dropping
        // slashes before the comparison would make this search find nothing.
        QTest::newRow("with the slash") << "any"
                                        << "R/J" << QStringList{"ej"};
        QTest::newRow("with the account filter") << "demo"
                                                 << "eur" << QStringList{"eu"};
        QTest::newRow("nothing matches") << "any"
                                         << "chf" << QStringList{};
    }

    void pair_search() {
        QFETCH(QString, account);
        QFETCH(QString, pair);
        QFETCH(QStringList, expected);
        Json trades = Json::array();
        // A null asset stands for a record without that member: it is erased, not stored as null.
        // Any other JSON value is stored as given, which lets the number 5 serve as an asset that
        // is no text.
        const auto add = [&](const char* id, const char* kind, const Json& asset) {
            Json r = record(id, kind, "01-03-2026 10:00:00", "01-03-2026 10:01:00");
            if (asset.is_null())
                r.erase("asset");
            else
                r["asset"] = asset;
            trades.push_back(std::move(r));
        };
        add("eu", "demo", "EUR/USD");
        add("ej", "real_dollar", "EUR/JPY");
        add("gu", "demo", "GBPUSD");
        add("none", "demo", nullptr);
        add("num", "demo", 5);
        StatisticFilter filter;
        filter.account = account;
        filter.from = at(1800, 1, 1);
        filter.to = at(2026, 3, 5);
        filter.pair = pair;
        QCOMPARE(ids(trades, select_statistic_records(trades, filter)), expected);
        // The list, its summary and a deletion take the same records.
        Json data{{"trades", trades}};
        // Both account kinds in use need a label here, because a listed record with an unlabelled
        // kind makes the build throw.
        const auto rows =
            build_statistic_rows(data, filter, {{"demo", "Демо"}, {"real_dollar", "USD"}});
        QCOMPARE(rows->newest_first.size(), std::size_t(expected.size()));
        // All records here are completed, so the total equals the number of listed rows. With
        // "chf" nothing is listed, and the summary must still exist with a total of 0, as value()
        // throws on an empty optional.
        QCOMPARE(rows->summary.value()["total"].get<int>(), expected.size());
        // Comes last because it takes the records out of data, which the list above needs whole.
        // The returned count must match the list, so that a deletion removes what the user sees
        // and no more.
        QCOMPARE(remove_selected_records(data, filter), std::size_t(expected.size()));
    }

    // A damaged record stays in view, so one bad record never hides the
    // others: it belongs to "any" only, and a time it does not hold in a
    // readable form keeps it in every period.
    void filter_keeps_damaged_records_in_view_data() {
        QTest::addColumn<Json>("bad");
        QTest::addColumn<QString>("account");
        QTest::addColumn<bool>("listed");
        Json no_kind = record("x", "demo", "03-03-2026 12:00:00", "03-03-2026 12:01:00");
        no_kind.erase("type_account");
        Json number_kind = no_kind;
        number_kind["type_account"] = 7;
        Json no_status = record("x", "demo", "03-03-2026 12:00:00", "03-03-2026 12:01:00");
        no_status.erase("status");
        // Copied from no_status, so this record lacks both its status and its opening time. Its
        // close time is still readable and lies inside the period used below.
        Json no_open = no_status;
        no_open.erase("open_time");
        QTest::newRow("no account kind, any") << no_kind << "any" << true;
        QTest::newRow("no account kind, filtered by kind") << no_kind << "demo" << false;
        QTest::newRow("account kind a number, any") << number_kind << "any" << true;
        QTest::newRow("no status") << no_status << "demo" << true;
        QTest::newRow("no open time") << no_open << "demo" << true;
        QTest::newRow("open time that does not parse")
            << record("x", "demo", "1 March 2026", "03-03-2026 12:01:00") << "any" << true;
        QTest::newRow("close time that does not parse")
            << record("x", "demo", "03-03-2026 12:00:00", "tomorrow") << "demo" << true;
        // A bare number has no members at all, so it has neither a kind nor times. It is listed
        // under "any" and drops out as soon as an account kind is asked for.
        QTest::newRow("not an object, any") << Json(5) << "any" << true;
        QTest::newRow("not an object, filtered by kind") << Json(5) << "demo" << false;
    }

    void filter_keeps_damaged_records_in_view() {
        QFETCH(Json, bad);
        QFETCH(QString, account);
        QFETCH(bool, listed);
        Json trades = sample_trades();
        // Counted before the damaged record is added. From 3 March on, "late" and "p" remain, and
        // both are demo trades, so the count is 2 for "any" as well as for "demo"; a listed bad
        // record makes it 3.
        const std::size_t whole =
            select_statistic_records(trades, {account, at(2026, 3, 3), at(2026, 3, 5)}).size();
        trades.push_back(bad);
        // A narrow period: a readable time outside it would leave the record out.
        const auto kept =
            select_statistic_records(trades, {account, at(2026, 3, 3), at(2026, 3, 5)});
        QCOMPARE(kept.size(), whole + (listed ? 1 : 0));
        // The bad record was appended behind the four samples, so its position is 4, and a result
        // in file order must end with it.
        if (listed)
            QCOMPARE(kept.back(), trades.size() - 1);

        // Its cells say what is missing; the others are untouched.
        const AccountLabels labels{{"demo", "Демо аккаунт"}, {"real_dollar", "Реальный USD"}};
        // Must not throw, whether or not the record is listed. A missing or numeric account kind
        // is tolerated here, unlike a text kind that has no label.
        check_trade_cells(bad, labels);
        Json data{{"summary", Json::object()}, {"trades", trades}};
        const auto rows =
            build_statistic_rows(data, {account, at(1800, 1, 1), at(2026, 3, 5)}, labels);
        if (listed) {
            // The bad record is last in the file and therefore first in the newest-first list.
            // json() returns a value, so it is kept in a local that the member pointers below can
            // safely refer to.
            const Json shown_record = rows->newest_first.front()->json();
            const Json* shown = &shown_record;
            for (int column = 0; column < TRADE_COLUMN_COUNT; ++column) {
                // Stays null both for an absent member and for a record that is no object; in the
                // second case every column has to read N/A. Members that are present are not
                // compared here.
                const Json* member = shown->is_object()
                                         ? (shown->contains(TRADE_COLUMN_MEMBERS[column])
                                                ? &(*shown)[TRADE_COLUMN_MEMBERS[column]]
                                                : nullptr)
                                         : nullptr;
                if (member == nullptr)
                    QCOMPARE(trade_cell_text(*shown, column, labels), QStringLiteral("N/A"));
            }
        }
    }

    void shown_texts_data() {
        QTest::addColumn<Json>("value");
        QTest::addColumn<QString>("points");
        QTest::addColumn<QString>("stored");
        // Points are shown with the sign reversed: a stored 0.00012 appears as -0.00012. The
        // stored text keeps the sign as it is in the file.
        QTest::newRow("small price fall") << Json(0.00012) << "-0.00012"
                                          << "0.00012";
        // Shown points are written out in plain decimals even where the JSON text uses an
        // exponent, so -1.5e-05 becomes 0.000015.
        QTest::newRow("rise in exponent form") << Json(-0.000015) << "0.000015"
                                               << "-1.5e-05";
        QTest::newRow("half a point") << Json(-0.5) << "0.5"
                                      << "-0.5";
        QTest::newRow("whole") << Json(2.0) << "-2"
                               << "2.0";
        // Reversing the sign of 0.0 gives -0.0 in floating point, so the minus has to be dropped
        // for the text to read "0".
        QTest::newRow("zero shows without a sign") << Json(0.0) << "0"
                                                   << "0.0";
        // Ten decimal places turn 4e-11 into zero, and the result must again read "0" without a
        // minus sign.
        QTest::newRow("below ten places") << Json(4e-11) << "0"
                                          << "4e-11";
        // A text that holds a number is treated as that number for points, so "0.25" becomes
        // -0.25, while the stored form gives the text back without JSON quotes.
        QTest::newRow("number as text") << Json("0.25") << "-0.25"
                                        << "0.25";
        QTest::newRow("pending") << Json(PENDING_MARK) << QString::fromUtf8(PENDING_MARK)
                                 << QString::fromUtf8(PENDING_MARK);
    }

    void shown_texts() {
        QFETCH(Json, value);
        QFETCH(QString, points);
        QFETCH(QString, stored);
        QCOMPARE(points_text(&value), points);
        QCOMPARE(stored_value_text(&value), stored);
        // Both functions take a pointer, and null means that the record has no such member.
        QCOMPARE(points_text(nullptr), QStringLiteral("N/A"));
        QCOMPARE(stored_value_text(nullptr), QStringLiteral("N/A"));
        // Points that are not a number stay in the file and show as missing.
        const Json word("abc");
        QCOMPARE(points_text(&word), QStringLiteral("N/A"));
    }

    void cells_and_colours_data() {
        QTest::addColumn<Json>("trade");
        // The tone travels as an int, so ResultTone itself need not be registered as a column
        // type.
        QTest::addColumn<int>("tone");
        QTest::addColumn<QString>("account");
        QTest::newRow("pending is grey") << record("p", "demo", "03-03-2026 12:00:00", PENDING_MARK)
                                         << int(ResultTone::Grey) << "Демо аккаунт";
        QTest::newRow("win is green") << record("w", "real_rub", "03-03-2026 12:00:00",
                                                "03-03-2026 12:01:00", 90.1, 90.2, "81.0\u20BD")
                                      << int(ResultTone::Green) << "Реальный RUB";
        QTest::newRow("loss is red") << record("l", "real_dollar", "03-03-2026 12:00:00",
                                               "03-03-2026 12:01:00", 1.2, 1.1, "-1.0$")
                                     << int(ResultTone::Red) << "Реальный USD";
        // The integer 1 and the float 1.0 must count as equal prices. The result of -0.4$ is there
        // to show that a negative amount does not turn the cell red in that case.
        QTest::newRow("equal prices are grey, whatever the result")
            << record("e", "demo", "03-03-2026 12:00:00", "03-03-2026 12:01:00", 1, 1.0, "-0.4$")
            << int(ResultTone::Grey) << "Демо аккаунт";
    }

    void cells_and_colours() {
        QFETCH(Json, trade);
        QFETCH(int, tone);
        QFETCH(QString, account);
        const AccountLabels labels{{"real_rub", "Реальный RUB"},
                                   {"real_dollar", "Реальный USD"},
                                   {"demo", "Демо аккаунт"}};
        QCOMPARE(int(result_tone(trade)), tone);
        QCOMPARE(trade_cell_text(trade, 0, labels), account);
        // Column 9 is the volume, stored as the float 1.0, so it must not be shortened to "1" the
        // way whole points are.
        QCOMPARE(trade_cell_text(trade, 9, labels), QStringLiteral("1.0"));
        QCOMPARE(trade_cell_text(trade, 11, labels), qstr(trade["result"].get<std::string>()));
        check_trade_cells(trade, labels);

        Json unknown = trade;
        unknown["type_account"] = "gold";
        // A kind that is present but has no label is an error, whereas a missing asset, checked
        // next, merely shows as N/A.
        QVERIFY_EXCEPTION_THROWN(check_trade_cells(unknown, labels), kavro::Error);
        Json missing = trade;
        missing.erase("asset");
        QCOMPARE(trade_cell_text(missing, 1, labels), QStringLiteral("N/A"));
    }

    void rows_newest_first_with_summary() {
        const AccountLabels labels{{"real_dollar", "USD"}, {"demo", "Demo"}};
        Json data{{"summary", Json::object()}, {"trades", sample_trades()}};
        const auto rows =
            build_statistic_rows(data, {"any", at(1800, 1, 1), at(2026, 3, 5)}, labels);
        QStringList order;
        for (const StoredTrade* r : rows->newest_first)
            order << qtext(r->find("option_id").text());
        // This is the file order reversed, not a sort by opening time: "p" leads although "late"
        // opened almost twelve hours after it.
        QCOMPARE(order, (QStringList{"p", "late", "b", "a"}));
        QVERIFY(rows->summary.has_value());
        // Four records are listed but the total is 3, because the pending one is not counted.
        QCOMPARE((*rows->summary)["total"], Json(3));

        // A result the summary cannot read leaves the list, without a summary.
        data["trades"][0]["result"] = "oops";
        const auto partial =
            build_statistic_rows(data, {"any", at(1800, 1, 1), at(2026, 3, 5)}, labels);
        QCOMPARE(partial->newest_first.size(), std::size_t(4));
        QVERIFY(!partial->summary.has_value());

        // A listed record whose kind has no label stops the refresh.
        data["trades"][1]["type_account"] = "gold";
        // The error ends the whole build instead of skipping the record. The "any" filter matters
        // here, as only a listed record needs a label.
        QVERIFY_EXCEPTION_THROWN(
            build_statistic_rows(data, {"any", at(1800, 1, 1), at(2026, 3, 5)}, labels),
            kavro::Error);
    }

    void deletion_removes_exactly_the_selected_records_data() {
        QTest::addColumn<QString>("account");
        QTest::addColumn<qint64>("to");
        QTest::addColumn<QStringList>("left");
        QTest::newRow("any, default period: everything")
            << "any" << at(2026, 3, 5) << QStringList{};
        // "p" is deleted here too: an end of period does not protect a pending trade, so "late" is
        // the only one left.
        QTest::newRow("closed after 'to' stays") << "any" << at(2026, 3, 4) << QStringList{"late"};
        QTest::newRow("other kinds stay") << "demo" << at(2026, 3, 5) << QStringList{"b"};
    }

    void deletion_removes_exactly_the_selected_records() {
        QFETCH(QString, account);
        QFETCH(qint64, to);
        QFETCH(QStringList, left);
        // The save, deletion and load below take no path, so the directory has to be in place
        // before the first of them.
        TempDataDir dir;
        // A member that no computed summary would hold; finding it again shows that the deletion
        // keeps the summary as it was instead of rebuilding it.
        const Json kept_summary{{"kept", true}};
        QVERIFY(save_statistic_data(Json{{"summary", kept_summary}, {"trades", sample_trades()}}));

        const std::size_t removed = delete_statistic_records({account, at(1800, 1, 1), to});
        // With "demo" the records "a", "late" and "p" go and "b" is left, so 4 - 1 = 3 are
        // reported.
        QCOMPARE(int(removed), 4 - int(left.size()));
        const Json after = load_statistic_data();
        QCOMPARE(after["summary"], kept_summary);
        // When everything is deleted, trades has to remain an empty list and not become null or
        // disappear.
        QVERIFY(after["trades"].is_array());
        QStringList ids_left;
        for (const Json& r : after["trades"])
            ids_left << qstr(r["option_id"].get<std::string>());
        QCOMPARE(ids_left, left);
    }

    void deletion_of_a_bad_file_changes_nothing() {
        TempDataDir dir;
        const QString path = statistic_file_path();
        {
            // The inner block closes the file, and so writes its buffer out, before the deletion
            // reads it.
            QFile f(path);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write("{ not json");
        }
        QVERIFY_EXCEPTION_THROWN(delete_statistic_records({"any", at(1800, 1, 1), at(2026, 3, 5)}),
                                 kavro::Error);
        QCOMPARE(file_bytes(path), QByteArray("{ not json"));
        // The absence of a backup shows that the deletion gave up before it began to replace the
        // file.
        QVERIFY(!QFile::exists(path + QStringLiteral(".bak")));
    }

    void file_identity_follows_each_save() {
        TempDataDir dir;
        const QString path = statistic_file_path();
        // Taken before the first save, while there is no file, and used again at the end of the
        // test.
        const FileStamp missing = file_stamp(path);
        QVERIFY(!missing.exists);
        QVERIFY(
            save_statistic_data(Json{{"summary", Json::object()}, {"trades", sample_trades()}}));
        const FileStamp first = file_stamp(path);
        QVERIFY(first.exists && first.size > 0);
        QCOMPARE(file_stamp(path), first); // nothing happened: same identity
        // The same content saved again is a new file all the same.
        QVERIFY(
            save_statistic_data(Json{{"summary", Json::object()}, {"trades", sample_trades()}}));
        // The size is the same as before, so the stamp has to differ in something other than its
        // size.
        QVERIFY(!(file_stamp(path) == first));

        // Only a stamp older than the file system's time step proves the
        // content unchanged; whole-second times mean a coarse step.
        FileStamp fine = file_stamp(path);
        // The fraction of 0.123 seconds marks a file system with fine time steps. A fixed value is
        // needed because the real time of the file could happen to fall on a whole second.
        fine.mtime_ns = 1'700'000'000'123'000'000;
        const qint64 modified_ms = fine.mtime_ns / 1000000;
        QVERIFY(!stamp_is_settled(fine, modified_ms));
        // The limit is inclusive: one millisecond short of the step is not settled, and exactly
        // the step is. Before that, another write could still get the same time.
        QVERIFY(!stamp_is_settled(fine, modified_ms + FINE_FILE_TIME_STEP_MS - 1));
        QVERIFY(stamp_is_settled(fine, modified_ms + FINE_FILE_TIME_STEP_MS));
        FileStamp coarse = fine;
        coarse.mtime_ns = 1'700'000'000'000'000'000;
        // The same age that settles a fine stamp is not enough once the time has no fraction; the
        // longer coarse step applies.
        QVERIFY(!stamp_is_settled(coarse, coarse.mtime_ns / 1000000 + FINE_FILE_TIME_STEP_MS));
        QVERIFY(stamp_is_settled(coarse, coarse.mtime_ns / 1000000 + COARSE_FILE_TIME_STEP_MS));
        // A missing file has no modification time to wait for, so its stamp counts as settled at
        // once.
        QVERIFY(stamp_is_settled(missing, modified_ms));
    }

private:
    QTemporaryDir logs_;
};

// Runs without a GUI application, so no display is needed. The .moc file is included below because
// the Q_OBJECT class is defined in this .cpp file.
QTEST_GUILESS_MAIN(TestStatisticViewData)
#include "tst_statistic_view_data.moc"
