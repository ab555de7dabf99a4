// The signal journal's file: one JSON line per record in the layout readers
// rely on, rotation at its size limit, the newest records read back at
// start, a secret that never reaches the file, and a journal that cannot be
// written which is logged once and loses nothing but its lines.

#include "intake/signal_journal.h"
#include "storage/clock.h"
#include "storage/json.h"
#include "storage/logging.h"
#include "support/test_env.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QUrl>
#include <QtTest>

using namespace kavro;
using namespace kavro::test;

namespace {

// Gives the tests a common starting point in which the received pair and direction differ from
// their normalised forms, so a line that mixed the two up would not match. The trade fields, the
// timings and the reason stay unset; each test fills in what its outcome needs.
SignalRecord record(SignalOutcome outcome, const QString& pair = QStringLiteral("EURUSD")) {
    SignalRecord r;
    r.time = moscow_datetime(2026, 3, 5, 14, 7, 9, 123);
    r.received_pair = pair + QStringLiteral(".pro");
    r.received_direct = QStringLiteral("up/");
    r.pair = pair;
    r.direct = QStringLiteral("up");
    r.outcome = outcome;
    return r;
}

// The newline that ends the last record leaves one empty piece after the split, and that piece is
// dropped: "a\nb\n" gives two lines. A line without its final newline is kept. A file that does
// not open gives an empty list, which is why the secret tests check that the text is not empty
// before they search it.
QStringList lines_of(const QString& file) {
    QFile in(file);
    if (!in.open(QIODevice::ReadOnly))
        return {};
    QStringList out = QString::fromUtf8(in.readAll()).split(QLatin1Char('\n'));
    if (!out.isEmpty() && out.back().isEmpty())
        out.pop_back();
    return out;
}

} // namespace

// The layout test keeps whole records in a data column, and QFETCH needs the type known to Qt's
// meta-type system for that. The macro has to stand at global scope, outside the unnamed namespace
// above.
Q_DECLARE_METATYPE(SignalRecord)

class TestSignalJournal : public QObject {
    Q_OBJECT

    QTemporaryDir logs_;

    // Reads the whole log again at each call. The file is shared by all tests of this class, so a
    // count taken from it covers the run so far and not just the current test.
    QString log_text() {
        QFile in(logs_.filePath(QStringLiteral("log.txt")));
        return in.open(QIODevice::ReadOnly) ? QString::fromUtf8(in.readAll()) : QString();
    }

private slots:
    // Qt Test calls this once before the first test function, so the log file is set up before any
    // journal exists that could write to it.
    void initTestCase() {
        klog::setup_file(logs_.filePath(QStringLiteral("log.txt")), klog::kMaxLogBytes, 1, false);
    }

    void line_layout_data() {
        QTest::addColumn<SignalRecord>("record");
        QTest::addColumn<QString>("line");

        // The front part shared by the rows with a normalised pair. The expected lines are
        // compared as text, so the order of the keys and the blanks after colons and commas are
        // part of what is checked.
        const QString head = QStringLiteral(
            R"({"time": "2026-03-05 14:07:09.123", "received": {"pair": "EURUSD.pro", )"
            R"("direct": "up/"}, "normalized": {"pair": "EURUSD", "direct": "up"}, )");

        SignalRecord traded = record(SignalOutcome::Traded);
        traded.option_id = 987654;
        traded.row = 2;
        traded.mode = 4;
        traded.engine_start_us = 40;
        traded.frame_written_us = 310;
        traded.answer_us = 45000;
        QTest::newRow("traded") << traded
                                << head + R"("outcome": "traded", "option_id": 987654, "row": 2, )"
                                          R"("mode": 4, "timings_us": {"engine_start": 40, )"
                                          R"("frame_written": 310, "answer": 45000}})";

        // The reason holds Cyrillic letters and is expected in the file as plain UTF-8, not as
        // escape sequences. Only one timing is set, and the other two keys are then left out of
        // timings_us.
        SignalRecord refused = record(SignalOutcome::Refused);
        refused.test = QString::fromLatin1(journal_test::kNews);
        refused.reason = QStringLiteral("Новости: NFP, 15:30");
        refused.engine_start_us = 12;
        QTest::newRow("refused") << refused
                                 << head + R"("outcome": "refused", "test": "news", )"
                                           R"("reason": "Новости: NFP, 15:30", )"
                                           R"("timings_us": {"engine_start": 12}})";

        // With pair and direction both cleared, "normalized" becomes null instead of an object
        // with empty strings. An unset reason is still written, as an empty string, and timings_us
        // stays as an empty object.
        SignalRecord unsupported = record(SignalOutcome::Skipped);
        unsupported.received_pair = QStringLiteral("EUR/USD");
        unsupported.pair.clear();
        unsupported.direct.clear();
        unsupported.test = QString::fromLatin1(journal_test::kUnsupported);
        QTest::newRow("unsupported pair")
            << unsupported
            << QStringLiteral(R"({"time": "2026-03-05 14:07:09.123", "received": {"pair": )"
                              R"("EUR/USD", "direct": "up/"}, "normalized": null, )"
                              R"("outcome": "skipped", "test": "unsupported_pair", "reason": "", )"
                              R"("timings_us": {}})");

        // The same reason field that a refused record writes as "reason" goes out under "error"
        // when the outcome is Failed.
        SignalRecord failed = record(SignalOutcome::Failed);
        failed.reason = QStringLiteral("Request timed out");
        failed.row = 1;
        failed.mode = 2;
        failed.engine_start_us = 5;
        failed.frame_written_us = 90;
        QTest::newRow("failed") << failed
                                << head + R"("outcome": "failed", "error": "Request timed out", )"
                                          R"("row": 1, "mode": 2, "timings_us": )"
                                          R"({"engine_start": 5, "frame_written": 90}})";
    }

    void line_layout() {
        QFETCH(SignalRecord, record);
        QFETCH(QString, line);
        TempDataDir dir;
        {
            // The journal lives in a block of its own, so it has been destroyed before the file is
            // read below.
            SignalJournal journal(dir.file(QString::fromLatin1(SIGNAL_JOURNAL_FILE)));
            journal.add(record);
            journal.flush();
            QCOMPARE(journal.recent(), std::vector<SignalRecord>{record});
        }
        // Comparing with a list of one also proves that the record was written once and took a
        // single line.
        QCOMPARE(lines_of(dir.file(QString::fromLatin1(SIGNAL_JOURNAL_FILE))), QStringList{line});
        // And the line reads back as the record.
        QCOMPARE(SignalRecord::from_json(parse_json(line.toStdString())), record);
    }

    // Lines never split, every file stays under the limit, the newest lines
    // are in the current file and the oldest beyond the backups are gone.
    void rotation() {
        TempDataDir dir;
        const QString path = dir.file(QString::fromLatin1(SIGNAL_JOURNAL_FILE));
        // The shared front part of a line is 139 bytes, so three files of less than 1000 bytes
        // have room for at most 21 lines. Forty records must therefore push the oldest ones out,
        // whatever the exact length of a line.
        const std::size_t limit = 1000;
        const int backups = 2;
        const int count = 40;
        {
            SignalJournal journal(path, limit, backups, 1000);
            for (int i = 0; i < count; ++i) {
                SignalRecord r = record(SignalOutcome::Traded);
                r.option_id = i;
                journal.add(r);
            }
            journal.flush();
        }
        QStringList all;
        // The highest number is the oldest file, so reading ".2", ".1" and then the current file
        // joins the lines in the order they were written.
        for (const QString& file : QStringList{path + ".2", path + ".1", path}) {
            QVERIFY2(QFileInfo::exists(file), qPrintable(file));
            QVERIFY(QFileInfo(file).size() < qint64(limit));
            all += lines_of(file);
        }
        QVERIFY(!QFileInfo::exists(path + ".3"));
        QVERIFY(all.size() < count);
        for (int i = 0; i < all.size(); ++i) {
            const SignalRecord r = SignalRecord::from_json(parse_json(all[i].toStdString()));
            // Checks for gaps and order at once. If 15 lines are left, the ids must run from 40 -
            // 15 + 0 = 25 up to 39, the last record added.
            QCOMPARE(*r.option_id, qint64(count - all.size() + i));
        }
    }

    // A new run shows the newest records of the earlier ones, oldest first,
    // across a rotation, and a torn line does not stop the reading.
    void newest_records_come_back_at_start() {
        TempDataDir dir;
        const QString path = dir.file(QString::fromLatin1(SIGNAL_JOURNAL_FILE));
        {
            // There is no flush in this block: the records have to be in the file once the journal
            // is destroyed, because the next journal reads them from there.
            SignalJournal journal(path, 700, 3, 1000);
            for (int i = 0; i < 10; ++i) {
                SignalRecord r = record(SignalOutcome::Traded);
                r.option_id = i;
                journal.add(r);
            }
        }
        {
            QFile torn(path);
            // Appends half a record with no newline, which is what a process cut off in the middle
            // of a write leaves behind.
            QVERIFY(torn.open(QIODevice::Append));
            torn.write("{\"time\": \"2026-03-0");
        }
        // The last argument bounds what recent() holds, here six records. A file below 700 bytes
        // has room for at most five lines, so these six can come back only if the reading goes on
        // into a backup.
        SignalJournal journal(path, 700, 3, 6);
        journal.flush();
        QList<qint64> ids;
        for (const SignalRecord& r : journal.recent())
            ids << *r.option_id;
        QCOMPARE(ids, (QList<qint64>{4, 5, 6, 7, 8, 9}));
        // The version is taken after the earlier records are in, so the increase checked below
        // comes from the new record. Adding id 10 to the full six drops id 4, which leaves 5 at
        // the front.
        const quint64 before = journal.version();
        SignalRecord next = record(SignalOutcome::Traded);
        next.option_id = 10;
        journal.add(next);
        journal.flush();
        QVERIFY(journal.version() > before);
        QCOMPARE(*journal.recent().back().option_id, qint64(10));
        QCOMPARE(*journal.recent().front().option_id, qint64(5));
        // The new line starts on a line of its own after the torn one.
        QCOMPARE(SignalRecord::from_json(parse_json(lines_of(path).back().toStdString())), next);
    }

    void secret_never_reaches_the_file() {
        TempDataDir dir;
        const QString path = dir.file(QString::fromLatin1(SIGNAL_JOURNAL_FILE));
        const QString token = QStringLiteral("tok-3f9a77c1e2");
        {
            SignalJournal journal(path);
            // The secret is set before the record is added. The token then appears twice, inside a
            // longer reason and as the whole received direction.
            journal.set_secret(token);
            SignalRecord r = record(SignalOutcome::Failed);
            r.reason = QStringLiteral("cannot connect to wss://example.test/?token=") + token;
            r.received_direct = token;
            journal.add(r);
            journal.flush();
            // The copy held in memory is masked too, not just the line in the file.
            QVERIFY(!journal.recent().front().reason.contains(token));
        }
        const QString text = lines_of(path).join(QLatin1Char('\n'));
        QVERIFY(!text.isEmpty());
        QVERIFY(!text.contains(token));
        QVERIFY(text.contains(QStringLiteral("token=***")));
    }

    // A token with "/" sent inside a signal's direction reaches the journal
    // normalised ("/" dropped), and an address carries it URL-encoded: no
    // form of it is written.
    void secret_in_derived_forms_never_reaches_the_file() {
        TempDataDir dir;
        const QString path = dir.file(QString::fromLatin1(SIGNAL_JOURNAL_FILE));
        // The characters are chosen so that the forms differ: normalising drops the slash,
        // percent-encoding turns slash, plus and ampersand into %2F, %2B and %26, and HTML
        // escaping turns the ampersand into &amp;.
        const QString token = QStringLiteral("tok/3f9a+77c1&e2");
        {
            SignalJournal journal(path);
            journal.set_secret(token);
            SignalRecord r = record(SignalOutcome::Failed);
            r.received_direct = QStringLiteral("up") + token;
            r.direct = QStringLiteral("uptok3f9a+77c1&e2");
            r.reason = QStringLiteral("cannot connect to wss://example.test/?token=") +
                       QString::fromLatin1(QUrl::toPercentEncoding(token));
            r.test = token.toHtmlEscaped();
            journal.add(r);
            journal.flush();
        }
        const QString text = lines_of(path).join(QLatin1Char('\n'));
        QVERIFY(!text.isEmpty());
        // These two pieces contain nothing that an encoding changes, so finding neither rules out
        // the plain form and the derived ones in a single search.
        for (const QString& part : {QStringLiteral("3f9a"), QStringLiteral("77c1")})
            QVERIFY2(!text.contains(part), qPrintable(text));
        QVERIFY(text.contains(QStringLiteral("token=***")));
    }

    void unwritable_journal_is_logged_once_and_keeps_records() {
        TempDataDir dir;
        // A file where the journal's folder should be.
        QFile blocker(dir.file(QStringLiteral("not-a-folder")));
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        // The path runs through a plain file, so no folder can be made there and opening the
        // journal fails even for a privileged user.
        const QString path = dir.file(QStringLiteral("not-a-folder/signals.jsonl"));
        SignalJournal journal(path);
        for (int i = 0; i < 3; ++i)
            journal.add(record(SignalOutcome::Skipped));
        journal.flush();
        QCOMPARE(journal.recent().size(), std::size_t(3));
        // Three records fail to be written but there is one message, and it names the path. The
        // records themselves stay available through recent().
        QCOMPARE(log_text().count(QStringLiteral("cannot be written")), 1);
        QVERIFY(log_text().contains(path));
    }

    void percentiles_data() {
        QTest::addColumn<QList<qint64>>("values");
        QTest::addColumn<double>("share");
        QTest::addColumn<qint64>("expected"); // -1: none
        QTest::newRow("none") << QList<qint64>{} << 0.5 << qint64(-1);
        QTest::newRow("one") << QList<qint64>{7} << 0.95 << qint64(7);
        // The rank is the share times the count, rounded up: 0.5 * 4 = 2, and the second smallest
        // value is 20. The input is out of order, so taking the second element as given would
        // return 10.
        QTest::newRow("median of four, nearest rank")
            << QList<qint64>{40, 10, 30, 20} << 0.5 << qint64(20);
        // The values run from 2000 down to 100. The rank is 0.95 * 20 = 19, so the result is 1900
        // and not the largest value.
        QTest::newRow("p95 of twenty is the 19th")
            << [] {
                   QList<qint64> v;
                   for (int i = 20; i >= 1; --i)
                       v << i * 100;
                   return v;
               }()
            << 0.95 << qint64(1900);
        // Here 0.95 * 10 = 9.5 is rounded up to rank 10. Rounding down would give 9 instead of
        // 1000.
        QTest::newRow("p95 of ten is the largest")
            << QList<qint64>{1, 2, 3, 4, 5, 6, 7, 8, 9, 1000} << 0.95 << qint64(1000);
    }

    void percentiles() {
        QFETCH(QList<qint64>, values);
        QFETCH(double, share);
        QFETCH(qint64, expected);
        const auto got = percentile(std::vector<qint64>(values.begin(), values.end()), share);
        // An empty input has no percentile. The -1 stands for that and cannot be mistaken for a
        // result, since the values in the rows are positive.
        QCOMPARE(got.value_or(-1), expected);
    }
};

QTEST_GUILESS_MAIN(TestSignalJournal)
#include "tst_signal_journal.moc"
