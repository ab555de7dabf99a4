// What the news block tells about the calendar, decided without widgets on
// an injected "now", and the damaged news files it tells about: each kind of
// damage to "news_source.json" and "news.json" is kept aside under a name of
// its own, told with what applies instead, and never read as an empty
// calendar in silence.
#include "filters/calendar_status.h"
#include "filters/feed_calendar_source.h"
#include "storage/clock.h"
#include "storage/json.h"
#include "storage/settings_files.h"
#include "support/test_env.h"

#include <QDir>
#include <QtTest>

using namespace kavro;
using namespace kavro::test;

namespace {

constexpr qint64 kMinute = 60 * 1000;

// Builds the timestamps in Moscow time, all on one day. The expected texts print the same wall
// time back: at(11, 55) must come out as "2026-11-02 11:55".
qint64 at(int h, int mi) {
    return moscow_datetime(2026, 11, 2, h, mi).toMSecsSinceEpoch();
}

// A bare std::nullopt has a type of its own, and the test data table requires each streamed value
// to have exactly the type of its column.
std::optional<qint64> none() {
    return std::nullopt;
}

} // namespace

// Gives the optional a Qt metatype, through which addColumn declares the column and QFETCH checks
// and reads it.
Q_DECLARE_METATYPE(std::optional<qint64>)

class TestCalendarNotice : public QObject {
    Q_OBJECT

private slots:
    // Each row streams its values in the order of the columns below. An empty expected text means
    // that nothing is told.
    void notice_data() {
        QTest::addColumn<std::optional<qint64>>("updated");   // this run's calendar
        QTest::addColumn<std::optional<qint64>>("failed");    // latest failure
        QTest::addColumn<std::optional<qint64>>("file_time"); // an earlier run's file
        QTest::addColumn<bool>("kept_aside");
        QTest::addColumn<bool>("filter");
        QTest::addColumn<QString>("expected");
        const CalendarFailure refused{CalendarFailure::HttpStatus, QStringLiteral("503")};
        // Now is 12:00 throughout.
        QTest::newRow("current") << std::optional(at(11, 59)) << none() << none() << false << true
                                 << "";
        // The calendar is 4 minutes old, so the later failure is not yet worth telling. The next
        // row, at exactly 5 minutes, is told, which pins the limit from both sides.
        QTest::newRow("failed after a fresh calendar")
            << std::optional(at(11, 56)) << std::optional(at(11, 59)) << none() << false << true
            << "";
        QTest::newRow("failed, calendar 5 minutes old")
            << std::optional(at(11, 55)) << std::optional(at(11, 59)) << none() << false << true
            << "Календарь не обновлялся с 2026-11-02 11:55 (сервер ответил HTTP 503)";
        // The calendar is an hour old, yet silent: the failure at 10:59 came before the update at
        // 11:00. Age alone does not produce a notice.
        QTest::newRow("answered again after the failure")
            << std::optional(at(11, 0)) << std::optional(at(10, 59)) << none() << false << true
            << "";
        // Without an update in this run, the time of the file stands in as the moment since which
        // the calendar is old.
        QTest::newRow("failing since start, file of an earlier run")
            << none() << std::optional(at(11, 59)) << std::optional(at(9, 30)) << false << false
            << "Календарь не обновлялся с 2026-11-02 09:30 (сервер ответил HTTP 503)";
        // This row and the next differ only in the filter. The part after the semicolon, that
        // trades are not being blocked, appears only when the filter is on.
        QTest::newRow("no calendar at all, filter on")
            << none() << std::optional(at(11, 59)) << none() << false << true
            << "Календарь не получен (сервер ответил HTTP 503); новостной фильтр не блокирует "
               "сделки";
        QTest::newRow("no calendar at all, filter off")
            << none() << std::optional(at(11, 59)) << none() << false << false
            << "Календарь не получен (сервер ответил HTTP 503)";
        // No update has failed here, so the text gives no cause and says only that the calendar is
        // unknown until the next update.
        QTest::newRow("file kept aside, nothing yet, filter on")
            << none() << none() << none() << true << true
            << "Календарь неизвестен до следующего обновления; новостной фильтр не блокирует "
               "сделки";
        QTest::newRow("file kept aside, nothing yet, filter off")
            << none() << none() << none() << true << false
            << "Календарь неизвестен до следующего обновления";
        // An update in this run outweighs the file kept aside, so the notice goes away even though
        // the flag stays set.
        QTest::newRow("file kept aside, then a calendar")
            << std::optional(at(11, 59)) << none() << none() << true << true << "";
        // Neither a result nor a failure so far: an ordinary start stays silent, even with the
        // filter on.
        QTest::newRow("still loading") << none() << none() << none() << false << true << "";
    }
    void notice() {
        QFETCH(std::optional<qint64>, updated);
        QFETCH(std::optional<qint64>, failed);
        QFETCH(std::optional<qint64>, file_time);
        QFETCH(bool, kept_aside);
        QFETCH(bool, filter);
        QFETCH(QString, expected);
        CalendarView view;
        view.updater.updated_at = updated;
        view.updater.failed_at = failed;
        // The cause goes with a failure time only. It supplies the "HTTP 503" in the expected
        // texts.
        if (failed)
            view.updater.failure = {CalendarFailure::HttpStatus, QStringLiteral("503")};
        view.file_time = file_time;
        view.file_kept_aside = kept_aside;
        view.filter_enabled = filter;
        QCOMPARE(calendar_notice(view, at(12, 0)), expected);
    }

    // Every cause reads as words with its detail in place.
    void failure_texts_data() {
        // The kind travels through the table as a plain int and is cast back to the enum in the
        // test.
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("detail");
        QTest::addColumn<QString>("expected");
        QTest::newRow("expired") << int(CalendarFailure::TlsExpired) << "nfs.example"
                                 << "сертификат nfs.example просрочен";
        QTest::newRow("wrong name") << int(CalendarFailure::TlsWrongName) << "nfs.example"
                                    << "сертификат выдан не для nfs.example";
        QTest::newRow("untrusted") << int(CalendarFailure::TlsUntrusted) << "nfs.example"
                                   << "сертификату nfs.example нет доверия";
        QTest::newRow("closed") << int(CalendarFailure::ClosedUnanswered) << "nfs.example"
                                << "nfs.example закрыл соединение без ответа";
        // What the detail holds depends on the kind: a host name in the rows above, a number of
        // seconds here, and a number of entries in the next row.
        QTest::newRow("timeout") << int(CalendarFailure::Timeout) << "30"
                                 << "нет ответа за 30 с";
        QTest::newRow("unusable") << int(CalendarFailure::NoUsableEntries) << "1"
                                  << "ни одно из 1 событий ответа не читается";
        // The detail is itself the whole text for this kind, cut from 500 characters to 200.
        QTest::newRow("a source's own words, bounded")
            << int(CalendarFailure::Other) << QString(500, QLatin1Char('x'))
            << QString(200, QLatin1Char('x'));
    }
    void failure_texts() {
        QFETCH(int, kind);
        QFETCH(QString, detail);
        QFETCH(QString, expected);
        QCOMPARE(calendar_failure_text({CalendarFailure::Kind(kind), detail}), expected);
    }

    // ---- Damaged news files ----------------------------------------------------

    void damaged_files_data() {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<bool>("kept_aside");
        // The brackets balance, so the nesting depth is the only thing that can make this content
        // unreadable.
        const QByteArray deep = QByteArray(50000, '[') + QByteArray(50000, ']');
        for (const char* name : {"news_source.json", "news.json"}) {
            const QString f = QString::fromLatin1(name);
            // Fills in the file column and returns the row, so that each call below streams just
            // the content and the kept-aside flag.
            const auto row = [&](const char* damage) -> QTestData& {
                return QTest::addRow("%s: %s", name, damage) << f;
            };
            row("not JSON") << QByteArray("url=https://x") << true;
            row("cut short") << QByteArray("[{\"id\": 1, \"time\": \"14:") << true;
            // The brackets and quotes are well formed; the bytes 0xFF and 0xFE can never occur in
            // UTF-8.
            row("invalid UTF-8") << QByteArray("[\"\xff\xfe\"]") << true;
            row("50,000 levels deep") << deep << true;
            // A file of zero bytes counts as damage, not as a calendar without events.
            row("empty") << QByteArray() << true;
        }
        // From here on the content is valid JSON of the wrong shape. The two files expect opposite
        // shapes: a list is damage here, while an object is damage in news.json.
        QTest::newRow("news_source.json: a list")
            << "news_source.json" << QByteArray("[1]") << true;
        QTest::newRow("news_source.json: url not text")
            << "news_source.json" << QByteArray("{\"url\": [\"https://x\"]}") << true;
        QTest::newRow("news.json: an object") << "news.json" << QByteArray("{\"0\": {}}") << true;
        // A list of odd entries is a list: the block and the rule pass over
        // each entry they cannot use.
        QTest::newRow("news.json: entries of wrong types")
            << "news.json" << QByteArray("[1, \"x\", null]") << false;
    }
    void damaged_files() {
        QFETCH(QString, file);
        QFETCH(QByteArray, content);
        QFETCH(bool, kept_aside);
        TempDataDir dir;
        // Taking the notices also clears them, so the ones counted after the load belong to this
        // row alone.
        take_broken_file_notices();
        const QString path = dir.file(file);
        write_file(path, content.toStdString());
        const bool source = file == QLatin1String(NEWS_SOURCE_FILE);
        // Only load_news changes this. The check for Read further down still holds, because every
        // row for news_source.json expects the file to be kept aside.
        NewsFileState state = NewsFileState::Missing;
        if (source) {
            QCOMPARE(load_news_feed_url(), QString::fromLatin1(DEFAULT_NEWS_FEED_URL));
        } else {
            const Json list = load_news(&state);
            QVERIFY(list.is_array());
            // Damage yields an empty list, while the readable row keeps its three odd entries, so
            // emptiness must equal the flag.
            QCOMPARE(list.empty(), kept_aside);
        }
        const auto notices = take_broken_file_notices();
        if (!kept_aside) {
            QVERIFY(notices.empty());
            QCOMPARE(state, NewsFileState::Read);
            // A readable file stays in place, byte for byte.
            QCOMPARE(QByteArray::fromStdString(read_file(path)), content);
            return;
        }
        // Kept whole under a name of its own, and told with what applies.
        QCOMPARE(int(notices.size()), 1);
        const BrokenFileNotice& n = notices[0];
        QCOMPARE(n.file, file);
        QVERIFY2(n.moved_to.startsWith(file + QStringLiteral(".broken-")), qPrintable(n.moved_to));
        // The notice gives a name relative to the data folder, and the copy there must hold the
        // original bytes, even for the empty file.
        QCOMPARE(QByteArray::fromStdString(read_file(dir.file(n.moved_to))), content);
        QVERIFY(!n.reason.isEmpty() && n.reason.size() < 300);
        // For news.json the original name must be free again, which the second load below relies
        // on to report Missing. For news_source.json a file at that path is accepted.
        QVERIFY(!QFile::exists(path) || source);
        if (source) {
            QVERIFY2(n.detail.contains(QLatin1String(DEFAULT_NEWS_FEED_URL)), qPrintable(n.detail));
        } else {
            QCOMPARE(state, NewsFileState::KeptAside);
            QVERIFY2(n.detail.contains(QStringLiteral("не блокирует")), qPrintable(n.detail));
            // Read again: missing now, and nothing more is told.
            load_news(&state);
            QCOMPARE(state, NewsFileState::Missing);
        }
        QVERIFY(take_broken_file_notices().empty());
        // Exactly one copy exists, so for news.json the second load did not set anything aside
        // again.
        QCOMPARE(QDir(dir.file(QString())).entryList({file + QStringLiteral(".broken-*")}).size(),
                 1);
    }
};

// Runs on a QCoreApplication, so no display is needed.
QTEST_GUILESS_MAIN(TestCalendarNotice)
#include "tst_calendar_notice.moc"
