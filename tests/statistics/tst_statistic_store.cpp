/*
 * Exercises the statistics store on real files, with a new temporary data directory for each test
 * row. A test changes the store through its direct calls or through the queued writer, then
 * compares the raw bytes, the backup and the parsed records with literals or with a small model of
 * the rules. The queue works in the background, so the tests flush it before they look at the
 * file. The binary is also its own helper: started with a special first argument, it writes
 * records instead of testing, which gives the race test real processes. The last test closes the
 * process-wide writer, so declaration order matters.
 */
#include "statistics/statistic_store.h"
#include "storage/clock.h"
#include "storage/error.h"
#include "storage/logging.h"
#include "storage/paths.h"
#include "storage/settings_files.h"
#include "support/test_env.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QtTest>
#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>
#include <set>
#include <thread>

using namespace kavro;

namespace {

// The race test starts this same binary with the word as first argument; the data directory, the
// id prefix and the record count follow as argv[2] to argv[4].
constexpr char kWriterChild[] = "--statistic-writer";
// Four writers (two processes, two threads) race to 2,000 records. Every
// change rewrites the whole file, so the cost grows with the square of the
// count; the several times slower sanitizer build runs the same race on a
// smaller file.
#if defined(__SANITIZE_ADDRESS__)
#define KAVRO_SANITIZED_BUILD 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
// The feature test has a nested #if of its own because a preprocessor without __has_feature could
// not parse the call, even behind a defined() check in the same condition.
#define KAVRO_SANITIZED_BUILD 1
#endif
#endif
#ifdef KAVRO_SANITIZED_BUILD
// Four writers then make 4 * 150 = 600 records. The race test passes the number to its children
// and multiplies it by four for its final count.
constexpr int kRecordsPerWriter = 150;
#else
constexpr int kRecordsPerWriter = 500;
#endif

// A file that cannot be opened gives the same empty result as an empty one, so tests that must
// tell the two apart also ask whether the file exists.
QByteArray file_bytes(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Rewrites the path in place. A failed check marks the running test as failed but returns from
// this helper alone; the calling test goes on.
void put_file(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(f.write(bytes), qint64(bytes.size()));
}

// QDir::Hidden makes the list include temporary files whose names the system treats as hidden;
// without it such leftovers would go unnoticed.
QStringList temp_files(const QString& dir) {
    return QDir(dir).entryList({QStringLiteral("*.tmp")}, QDir::Files | QDir::Hidden);
}

// The expiration is the one value a caller can vary. Duplicate tests give the second attempt
// another expiration, so a wrongly replaced record would show.
Json demo_pending(const QString& expiration = QStringLiteral("00:01:00")) {
    return pending_trade_values("demo", "EURUSD", "05-03-2026 14:07:00", expiration, "BUY", 100.0,
                                "81%");
}

// The points are the distance between the two prices, 1.08512 - 1.0851 = 0.00002, a value small
// enough to appear as 2e-05 in the file.
Json loss_completion() {
    return completion_values("05-03-2026 14:08:00", 1.08512, 1.0851, 2e-05, "-1.0$", false);
}

// The exact bytes expected after adding id 123 to an empty store: four spaces per level, this
// member order, no newline at the end. The hourglass holds the place of values that a completion
// fills in. Other tests cut pieces out of this text by searching for exact lines, so a change of
// spacing here must be repeated in their search strings.
const char* const kPendingFile = R"({
    "summary": {},
    "trades": [
        {
            "option_id": "123",
            "status": "pending",
            "type_account": "demo",
            "asset": "EURUSD",
            "open_time": "05-03-2026 14:07:00",
            "expiration": "00:01:00",
            "close_time": "⌛",
            "open_price": "⌛",
            "trade_type": "BUY",
            "close_price": "⌛",
            "points": "⌛",
            "volume": 100.0,
            "refund": 0,
            "percentage": "81%",
            "result": "⌛",
            "loss_refund": false
        }
    ]
})";

// The same member order as in the pending record: a completion replaces values where they stand,
// so open_price still comes before trade_type. The hourglasses are gone and loss_refund has
// changed from false to true.
const char* const kCompletedFile = R"({
    "summary": {},
    "trades": [
        {
            "option_id": "123",
            "status": "completed",
            "type_account": "real_rub",
            "asset": "EURUSD",
            "open_time": "05-03-2026 14:07:00",
            "expiration": "14:10:00",
            "close_time": "05-03-2026 14:10:00",
            "open_price": 1.08512,
            "trade_type": "SELL",
            "close_price": 1.0851,
            "points": 2e-05,
            "volume": 2.5,
            "refund": 0,
            "percentage": "-",
            "result": "-1.0₽",
            "loss_refund": true
        }
    ]
})";

// Adds and completes `count` records; ids are "<prefix>-<i>", or numbers from
// `first_number` when the prefix is empty. `queued`: through the statistics
// writer (every change must be reported written), else with the synchronous
// operations. Empty text on success.
QString write_records(const QString& prefix, qint64 first_number, int count, bool queued) {
    // An exception becomes the returned text. This function also runs as the body of a
    // std::thread, where an escaping exception would end the whole process.
    try {
        // Guards failure and added, which the callbacks change while the writer reports results,
        // possibly on another thread than this one.
        std::mutex m;
        QString failure;
        int added = 0;
        // Builds the callback for one change. The flag is captured by value because it is a
        // parameter of this outer lambda and is gone by the time the callback runs; failure, added
        // and m are shared by reference.
        const auto note = [&](bool pending) {
            return [&, pending](const StatisticChangeResult& r) {
                std::lock_guard lock(m);
                if (!r.written || !r.applied)
                    failure = QStringLiteral("a change was not made: ") +
                              QString::fromStdString(r.error);
                // Counts reports of additions, whether or not they were applied; a refused change
                // shows through the failure text. A count below the requested one therefore means
                // that a report did not arrive.
                added += pending ? 1 : 0;
            };
        };
        for (int i = 0; i < count; ++i) {
            // With prefix "t1" and i = 3 the id is the text "t1-3"; with no prefix and
            // first_number 900000 it is the number 900003, which the store keeps as the text
            // "900003".
            const Json id = prefix.isEmpty() ? Json(first_number + i)
                                             : Json(sstr(prefix + '-' + QString::number(i)));
            const Json completion =
                completion_values("05-03-2026 14:08:00", 1.1, 1.2, -0.1, "1.62$", false);
            if (queued) {
                // Both changes are queued without waiting between them. That relies on the writer
                // keeping their order: a completion handled before its addition would find no
                // pending record and be reported as not applied.
                queue_pending_option(id, demo_pending(), note(true));
                queue_option_completion(id, completion, note(false));
                continue;
            }
            if (!add_pending_option_to_statistic(id, demo_pending()))
                return QStringLiteral("record %1 was not added").arg(i);
            // No result is looked at here; the race test checks at its end that the status of each
            // record is completed.
            update_option_in_statistic(id, completion);
        }
        if (queued) {
            // The flush has to come before the count is compared, since reports may still be on
            // their way until it returns true.
            if (!flush_statistic_changes(std::chrono::minutes(5)))
                return QStringLiteral("the writer did not finish");
            std::lock_guard lock(m);
            if (added != count)
                return QStringLiteral("%1 of %2 records reported").arg(added).arg(count);
            return failure;
        }
    } catch (const std::exception& e) {
        return QString::fromStdString(e.what());
    }
    return {};
}

// Child mode: writes records into the given instance data directory.
int writer_child(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    // argv[4] is read below, so five arguments are needed. Code 2 marks a wrong call and code 1 a
    // failed write; the parent accepts 0 alone.
    if (argc < 5)
        return 2;
    InstancePaths p;
    p.data_dir = QString::fromLocal8Bit(argv[2]);
    // The store must be pointed at the parent's directory before the first change, or the records
    // would not land in the file under test.
    set_instance_paths(p);
    const QString error =
        write_records(QString::fromLocal8Bit(argv[3]), 0, std::atoi(argv[4]), true);
    if (!error.isEmpty()) {
        // The parent forwards this error channel to its own, so the reason appears in the test
        // output beside the failed exit code.
        std::fprintf(stderr, "%s\n", qPrintable(error));
        return 1;
    }
    return 0;
}

} // namespace

// QtTest runs the slots in the order they are declared, with init and cleanup around each row of a
// data-driven test. A slot whose name ends in _data fills the table for the slot of the same name
// without the ending.
class TestStatisticStore : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();

    void missingFileLoadsEmptyAndWritesNothing();
    void firstSaveCreatesFileWithoutBackup();
    void secondSaveRefreshesBackupWithTimes();
    void duplicateIdIsRefusedWithoutRewrite_data();
    void duplicateIdIsRefusedWithoutRewrite();
    void completionKeepsMemberOrder();
    void completionTakesOldestPendingRecordOnly();
    void completingUnknownIdRewritesSameContent();
    void convertDatetime_data();
    void convertDatetime();
    void failedWriteLeavesFileAsItWas_data();
    void failedWriteLeavesFileAsItWas();
    void invalidStructureIsNotSaved();
    void damagedFileIsKeptAside_data();
    void damagedFileIsKeptAside();
    void badArgumentsAreRefused();
    void lockIsReentrant();
    void writerKeepsExactFormat_data();
    void writerKeepsExactFormat();
    void writerAppliesChangesInOrderOnce();
    void writerReadsAgainWhenFileIsReplaced_data();
    void writerReadsAgainWhenFileIsReplaced();
    void readersShareSavedVersionsAndReadOthersAnew();
    void writerReportsFailedChanges();
    void staleTempFilesAreRemovedAtNextSave();
    void deepNestingIsRefused_data();
    void deepNestingIsRefused();
    void readsEveryValueAsTheGeneralParser_data();
    void readsEveryValueAsTheGeneralParser();
    void concurrentWritersLoseNothing();
    // Closes the process-wide writer: keep it last.
    void closeDrainsTheQueue();

private:
    // Valid between init and cleanup only, because it goes through dir_, which is null outside
    // them.
    QString path() const { return dir_->file(QStringLiteral("statistic_data.json")); }
    QString backup() const { return path() + QStringLiteral(".bak"); }
    QString log_since_mark();

    // Held by pointer so that init can build a new directory for each row and cleanup can delete
    // it.
    std::unique_ptr<test::TempDataDir> dir_;
    // Separate from the data directory, which goes away after each row while the log stays in use
    // for the whole run.
    QTemporaryDir log_dir_;
    // Size of the log in bytes when the current row started; log_since_mark reads from there, so
    // messages of earlier rows cannot satisfy a check.
    qint64 log_mark_ = 0;
};

void TestStatisticStore::initTestCase() {
    QVERIFY(log_dir_.isValid());
    klog::setup_file(log_dir_.filePath(QStringLiteral("log.txt")), klog::kMaxLogBytes, 1, false);
}

void TestStatisticStore::cleanupTestCase() {
    klog::shutdown();
}

void TestStatisticStore::init() {
    dir_ = std::make_unique<test::TempDataDir>();
    // A log file that does not exist yet has size 0, so the mark then simply means the beginning.
    log_mark_ = QFileInfo(log_dir_.filePath(QStringLiteral("log.txt"))).size();
}

void TestStatisticStore::cleanup() {
    // The directory is removed here rather than by the next init, so two test directories do not
    // exist at the same time.
    dir_.reset();
}

QString TestStatisticStore::log_since_mark() {
    QFile f(log_dir_.filePath(QStringLiteral("log.txt")));
    if (!f.open(QIODevice::ReadOnly))
        return {};
    // The mark counts bytes, so the seek has to happen before decoding: the log holds characters
    // that take several bytes in UTF-8.
    f.seek(log_mark_);
    return QString::fromUtf8(f.readAll());
}

void TestStatisticStore::missingFileLoadsEmptyAndWritesNothing() {
    // A file that is not there is no error for a reader: it stands for both required members, each
    // empty.
    const Json data = load_statistic_data();
    QCOMPARE(QString::fromStdString(dump_json(data)),
             QStringLiteral("{\n    \"summary\": {},\n    \"trades\": []\n}"));
    // Reading must not create the file as a side effect.
    QVERIFY(!QFileInfo::exists(path()));
}

void TestStatisticStore::firstSaveCreatesFileWithoutBackup() {
    QVERIFY(add_pending_option_to_statistic(Json("123"), demo_pending()));
    // Compared as bytes rather than as parsed JSON, so indentation, member order and the lack of a
    // final newline are covered as well.
    QCOMPARE(file_bytes(path()), QByteArray(kPendingFile));
    // There was no earlier version to copy, so a first save has nothing to put in a backup.
    QVERIFY(!QFileInfo::exists(backup()));
    QCOMPARE(temp_files(dir_->path()), QStringList{});
}

void TestStatisticStore::secondSaveRefreshesBackupWithTimes() {
    QVERIFY(add_pending_option_to_statistic(Json("123"), demo_pending()));
    const QByteArray first = file_bytes(path());
    // A fixed time that a save would not produce by itself. Finding it on the backup later proves
    // that the backup took over the time of the version it copies.
    const QDateTime stamp(QDate(2026, 3, 5), QTime(14, 7, 9), Qt::UTC);
    {
        // The inner block closes this handle before the next save, since some systems refuse to
        // replace a file that is still open.
        QFile f(path());
        QVERIFY(f.open(QIODevice::ReadWrite));
        QVERIFY(f.setFileTime(stamp, QFileDevice::FileModificationTime));
    }
    QVERIFY(add_pending_option_to_statistic(Json(124), demo_pending()));

    QCOMPARE(file_bytes(backup()), first);
    QCOMPARE(QFileInfo(backup()).lastModified().toUTC(), stamp);
    const Json now = load_statistic_data();
    QCOMPARE(now["trades"].size(), std::size_t{2});
    // The id went in as the number 124 and is stored as text.
    QCOMPARE(now["trades"][1]["option_id"], Json("124"));
    QCOMPARE(temp_files(dir_->path()), QStringList{});
}

void TestStatisticStore::duplicateIdIsRefusedWithoutRewrite_data() {
    // The columns hold JSON source rather than plain ids, so that one column can carry both kinds:
    // 77 parses to a number and "77" with its quotes to a text.
    QTest::addColumn<QString>("first"); // JSON of the ids
    QTest::addColumn<QString>("second");
    QTest::newRow("text, then the same text") << R"("77")"
                                              << R"("77")";
    QTest::newRow("number, then its text") << "77"
                                           << R"("77")";
    QTest::newRow("text, then the same number") << R"("77")"
                                                << "77";
    // This is 2 to the 53rd plus 1, the smallest positive whole number a double cannot hold
    // exactly.
    QTest::newRow("large number twice") << "9007199254740993"
                                        << "9007199254740993";
}

void TestStatisticStore::duplicateIdIsRefusedWithoutRewrite() {
    QFETCH(QString, first);
    QFETCH(QString, second);
    QVERIFY(add_pending_option_to_statistic(parse_json(sstr(first)), demo_pending()));
    const QByteArray before = file_bytes(path());
    const QDateTime mtime = QFileInfo(path()).lastModified();

    // The second attempt has another expiration, so overwriting the first record would change the
    // bytes compared next.
    QVERIFY(!add_pending_option_to_statistic(parse_json(sstr(second)), demo_pending("00:05:00")));
    QCOMPARE(file_bytes(path()), before);
    // Equal bytes alone would not rule out a rewrite with the same content; the unchanged time
    // does more to show that the file was left alone.
    QCOMPARE(QFileInfo(path()).lastModified(), mtime);
    QVERIFY(!QFileInfo::exists(backup())); // no second save happened
}

void TestStatisticStore::completionKeepsMemberOrder() {
    QVERIFY(add_pending_option_to_statistic(
        Json(123), pending_trade_values("real_rub", "EURUSD", "05-03-2026 14:07:00", "14:10:00",
                                        "SELL", 2.5, "-")));
    const Json completion =
        completion_values("05-03-2026 14:10:00", 1.08512, 1.0851, 2e-05, "-1.0₽", true);
    // Added with the number 123 and completed with the text "123": both must find the same record.
    // A completion that appended its members instead of replacing them would break the byte
    // comparison.
    update_option_in_statistic(Json("123"), completion);
    QCOMPARE(file_bytes(path()), QByteArray(kCompletedFile));

    // A completed record is never completed again; the file is rewritten as it is.
    update_option_in_statistic(Json("123"), loss_completion());
    QCOMPARE(file_bytes(path()), QByteArray(kCompletedFile));
    // The first completion left the pending version in the backup. Finding the completed one there
    // now shows that the second call saved again, although it changed no record.
    QCOMPARE(file_bytes(backup()), QByteArray(kCompletedFile));
}

void TestStatisticStore::completionTakesOldestPendingRecordOnly() {
    // A hand-made file with the same id three times: completed, pending, pending.
    Json data = load_statistic_data();
    const Json pending = demo_pending();
    // The list is built by hand and saved whole because the normal addition refuses an id that is
    // already present.
    for (const char* status : {"completed", "pending", "pending"}) {
        Json record = Json::object();
        record["option_id"] = "9";
        record["status"] = status;
        for (auto it = pending.begin(); it != pending.end(); ++it)
            record[it.key()] = it.value();
        data["trades"].push_back(record);
    }
    QVERIFY(save_statistic_data(data));

    // The search passes record 0, which is completed, takes record 1 as the first pending one and
    // stops, so record 2 stays pending.
    update_option_in_statistic(Json(9), loss_completion());
    const Json after = load_statistic_data();
    QCOMPARE(after["trades"][0], data["trades"][0]);
    QCOMPARE(after["trades"][1]["status"], Json("completed"));
    QCOMPARE(after["trades"][1]["result"], Json("-1.0$"));
    QCOMPARE(after["trades"][2], data["trades"][2]);
}

void TestStatisticStore::completingUnknownIdRewritesSameContent() {
    QVERIFY(add_pending_option_to_statistic(Json("123"), demo_pending()));
    // Checked beforehand, so that the backup found after the call can only come from that call's
    // save.
    QVERIFY(!QFileInfo::exists(backup()));
    update_option_in_statistic(Json("999"), loss_completion());
    QCOMPARE(file_bytes(path()), QByteArray(kPendingFile));
    QCOMPARE(file_bytes(backup()), QByteArray(kPendingFile)); // the backup is refreshed
}

// The text carries no year; the clock supplies it, so "5 March 14:07:00" under a 2026 clock
// becomes "05-03-2026 14:07:00". Day and hour may have one digit and come out with two, and the
// full English month name is matched in any letter case.
void TestStatisticStore::convertDatetime_data() {
    QTest::addColumn<int>("year");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("expected"); // empty: an error is expected

    QTest::newRow("platform example") << 2026 << "5 March 14:07:00"
                                      << "05-03-2026 14:07:00";
    QTest::newRow("two-digit day, upper case") << 2026 << "25 DECEMBER 09:30:05"
                                               << "25-12-2026 09:30:05";
    QTest::newRow("one-digit hour") << 2026 << "05 march 4:07:00"
                                    << "05-03-2026 04:07:00";
    // The same text appears again below with 2026, where the day does not exist; the year from the
    // clock decides between a result and an error.
    QTest::newRow("29 February in a leap year") << 2028 << "29 February 10:00:00"
                                                << "29-02-2028 10:00:00";
    QTest::newRow("29 February in 2026") << 2026 << "29 February 10:00:00"
                                         << "";
    QTest::newRow("31 April") << 2026 << "31 April 10:00:00"
                              << "";
    QTest::newRow("another language") << 2026 << "5 Mars 14:07:00"
                                      << "";
    QTest::newRow("short month name") << 2026 << "5 Mar 14:07:00"
                                      << "";
    QTest::newRow("no time") << 2026 << "5 March"
                             << "";
    QTest::newRow("no seconds") << 2026 << "5 March 14:07"
                                << "";
    QTest::newRow("hour 24") << 2026 << "5 March 24:00:00"
                             << "";
    // A year in the text is refused rather than preferred to the one from the clock.
    QTest::newRow("with a year") << 2026 << "5 March 2026 14:07:00"
                                 << "";
    QTest::newRow("empty") << 2026 << ""
                           << "";
}

void TestStatisticStore::convertDatetime() {
    QFETCH(int, year);
    QFETCH(QString, text);
    QFETCH(QString, expected);
    // Mid-year noon: the same year in every local time zone.
    const ManualClock clock(QDateTime(QDate(year, 6, 15), QTime(12, 0), Qt::UTC));
    // Rows without an expected text end here: the conversion must throw instead of returning an
    // empty or partly converted string.
    if (expected.isEmpty()) {
        QVERIFY_EXCEPTION_THROWN(convert_datetime_format(text, clock), kavro::Error);
        return;
    }
    QCOMPARE(convert_datetime_format(text, clock), expected);
}

void TestStatisticStore::failedWriteLeavesFileAsItWas_data() {
    QTest::addColumn<bool>("existing");
    QTest::newRow("file with a record") << true;
    QTest::newRow("first save") << false;
}

void TestStatisticStore::failedWriteLeavesFileAsItWas() {
    QFETCH(bool, existing);
    if (existing)
        QVERIFY(add_pending_option_to_statistic(Json("123"), demo_pending()));
    // Empty in the first-save row, where no file exists; the existence check below keeps that
    // apart from an empty file.
    const QByteArray before = file_bytes(path());

    // A value that cannot be written as JSON makes the write fail midway.
    Json data = existing ? load_statistic_data()
                         : Json{{"summary", Json::object()}, {"trades", Json::array()}};
    data["trades"].push_back(Json::binary({1, 2, 3}));
    // The failure comes back as false, not as an exception, even though it starts inside the
    // writing of the JSON text.
    QVERIFY(!save_statistic_data(data));

    // In the first-save row this means that a failed save must not leave a new, partial file under
    // the real name.
    QCOMPARE(QFileInfo::exists(path()), existing);
    QCOMPARE(file_bytes(path()), before);
    QCOMPARE(temp_files(dir_->path()), QStringList{});
    const QString log = log_since_mark();
    QVERIFY2(log.contains(QStringLiteral("ERROR ❌ Ошибка при сохранении: ")), qPrintable(log));
    // The store still works afterwards.
    QVERIFY(add_pending_option_to_statistic(Json("124"), demo_pending()));
    QCOMPARE(load_statistic_data()["trades"].back()["option_id"], Json("124"));
    // With an existing record the backup is the version from before the failed write, which shows
    // that the failure did not disturb it. In the other row there is no backup and both sides are
    // empty.
    QCOMPARE(file_bytes(backup()), before);
    QCOMPARE(temp_files(dir_->path()), QStringList{});
}

void TestStatisticStore::invalidStructureIsNotSaved() {
    // An object without "summary" and a top level that is a list are both turned down by the
    // return value, before a file is made.
    QVERIFY(!save_statistic_data(Json{{"trades", Json::array()}}));
    QVERIFY(!save_statistic_data(Json::array()));
    QVERIFY(!QFileInfo::exists(path()));
    QVERIFY(log_since_mark().contains(
        QStringLiteral("❌ Некорректная структура данных. Сохранение отменено.")));
}

void TestStatisticStore::damagedFileIsKeptAside_data() {
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<bool>("kept_aside"); // else read as it is, the damaged record kept
    QByteArray cut(kPendingFile);
    // Half of the text ends inside the record, so the brackets are left unclosed and it cannot
    // parse.
    cut.truncate(cut.size() / 2);
    QTest::newRow("not JSON") << QByteArray("garbage") << true;
    QTest::newRow("cut short") << cut << true;
    QTest::newRow("empty file") << QByteArray() << true;
    // The byte 0xff cannot occur in UTF-8. The rest of the text is well formed, so the encoding is
    // the sole reason to reject the file.
    QTest::newRow("invalid UTF-8")
        << QByteArray("{\"summary\": {}, \"trades\": [\"\xff\"]}") << true;
    QTest::newRow("top level is a list") << QByteArray("[]") << true;
    QTest::newRow("no trades") << QByteArray(R"({"summary": {}})") << true;
    QTest::newRow("no summary") << QByteArray(R"({"trades": []})") << true;
    QTest::newRow("trades is not a list") << QByteArray(R"({"summary": {}, "trades": {}})") << true;
    // Well formed but extremely deep: a parser that calls itself once per level could run out of
    // stack here before it reported an error.
    QTest::newRow("50,000 levels deep")
        << "{\"summary\": {}, \"trades\": [" + QByteArray(50000, '[') + QByteArray(50000, ']') +
               "]}"
        << true;
    // From this row on the outer structure is usable and the damage sits inside one record. Such a
    // file stays in place, and the odd record must survive later saves.
    QTest::newRow("record is not an object")
        << QByteArray(R"({"summary": {}, "trades": ["123"]})") << false;
    QByteArray missing(kPendingFile);
    // The search text must match kPendingFile to the space. If it did not, nothing would be
    // removed and the row would pass while testing an undamaged record.
    missing.replace("            \"status\": \"pending\",\n", "");
    QTest::newRow("record without status") << missing << false;
    QByteArray no_id(kPendingFile);
    no_id.replace("            \"option_id\": \"123\",\n", "");
    QTest::newRow("record without option_id") << no_id << false;
    QByteArray wrong(kPendingFile);
    // Both members are present but of the wrong kind, so code that looks for the name alone and
    // then reads a text would fail here.
    wrong.replace("\"status\": \"pending\"", "\"status\": 5");
    wrong.replace("\"option_id\": \"123\"", "\"option_id\": [\"123\"]");
    QTest::newRow("wrong types") << wrong << false;
}

void TestStatisticStore::damagedFileIsKeptAside() {
    QFETCH(QByteArray, content);
    QFETCH(bool, kept_aside);
    // Takes away whatever notices earlier tests left, so the counts below cover this row alone.
    take_broken_file_notices();
    put_file(path(), content);

    // The first read of the writer keeps a file it cannot use aside, tells
    // the window, and records in a fresh file; a damaged record stays as it is.
    const WriteAheadRecovery none = recover_write_ahead_record();
    // The directory is new, so there is no earlier work that could be recovered.
    QCOMPARE(none.recovered, std::size_t{0});
    QVERIFY(add_pending_option_to_statistic(Json("200"), demo_pending()));
    update_option_in_statistic(Json("200"), loss_completion());
    const Json data = load_statistic_data();
    const auto notices = take_broken_file_notices();
    // The pattern leaves the end of the name open, and the notice checked below must give the same
    // full name.
    const QStringList aside =
        QDir(dir_->path()).entryList({QStringLiteral("statistic_data.json.broken-*")});
    if (kept_aside) {
        QCOMPARE(aside.size(), 1);
        // The file set aside keeps its bytes exactly, so nothing a user might still rescue by hand
        // is lost.
        QCOMPARE(file_bytes(dir_->file(aside.front())), content);
        QCOMPARE(notices.size(), std::size_t{1});
        QCOMPARE(notices.front().file, QStringLiteral("statistic_data.json"));
        QCOMPARE(notices.front().moved_to, aside.front());
        QCOMPARE(notices.front().applies, NowApplies::FreshFile);
        QVERIFY(!notices.front().reason.isEmpty());
        // The new file starts empty: the one record is the one added above, with nothing carried
        // over from the file set aside.
        QCOMPARE(data["trades"].size(), std::size_t{1});
    } else {
        QCOMPARE(aside, QStringList{});
        QCOMPARE(notices.size(), std::size_t{0});
        QCOMPARE(data["trades"].size(), std::size_t{2});
        // The damaged record still equals its input after two saves, the addition and the
        // completion; it was neither repaired nor dropped.
        QCOMPARE(data["trades"][0], parse_json(content.toStdString())["trades"][0]);
    }
    QCOMPARE(data["trades"].back()["option_id"], Json("200"));
    QCOMPARE(data["trades"].back()["status"], Json("completed"));
    QCOMPARE(temp_files(dir_->path()), QStringList{});
}

void TestStatisticStore::badArgumentsAreRefused() {
    Json missing = demo_pending();
    missing.erase("volume");
    Json extra = demo_pending();
    // The store sets the status itself, so a caller's values may not bring one along.
    extra["status"] = "completed";
    Json half = loss_completion();
    half.erase("result");
    QVERIFY_EXCEPTION_THROWN(add_pending_option_to_statistic(Json("1"), missing), kavro::Error);
    QVERIFY_EXCEPTION_THROWN(add_pending_option_to_statistic(Json("1"), extra), kavro::Error);
    // An id is a text or a number; true here and null below are refused rather than turned into
    // text.
    QVERIFY_EXCEPTION_THROWN(add_pending_option_to_statistic(Json(true), demo_pending()),
                             kavro::Error);
    QVERIFY_EXCEPTION_THROWN(add_pending_option_to_statistic(Json(), demo_pending()), kavro::Error);
    QVERIFY_EXCEPTION_THROWN(update_option_in_statistic(Json("1"), half), kavro::Error);
    // The arguments are checked before anything is written, so even the first refused call leaves
    // no file behind.
    QVERIFY(!QFileInfo::exists(path()));
}

void TestStatisticStore::lockIsReentrant() {
    // A change held from outside (as the view's deletion does) still saves.
    StatisticLock outer;
    // The calls from here on run while this thread already holds the lock. With a lock that one
    // thread could not take twice, the test would wait for itself.
    Json data = load_statistic_data();
    QVERIFY(add_pending_option_to_statistic(Json("1"), demo_pending()));
    update_option_in_statistic(Json("1"), loss_completion());
    QCOMPARE(load_statistic_data()["trades"][0]["status"], Json("completed"));
}

namespace {

// What the file should hold after the changes, worked out on the whole
// object: a new pending record is appended unless its id is present, a
// completion overwrites the oldest pending record of its id.
void expect_pending(Json& data, const std::string& id, const Json& pending) {
    // A record with this id blocks the addition whether it is pending or completed. The id must be
    // given as text, the form in which the store keeps it. Records without an id are passed over,
    // since reading an absent member of a const object is not allowed.
    for (const Json& r : data["trades"])
        if (r.contains("option_id") && r["option_id"] == id)
            return;
    Json record = Json::object();
    // The order of insertion becomes the order in the file, and the result is compared as text, so
    // option_id and status have to come before the other values.
    record["option_id"] = id;
    record["status"] = "pending";
    for (auto it = pending.begin(); it != pending.end(); ++it)
        record[it.key()] = it.value();
    data["trades"].push_back(record);
}

void expect_completion(Json& data, const std::string& id, const Json& completion) {
    for (Json& r : data["trades"]) {
        // Scanning from the front makes the first match the oldest one. An id without a pending
        // record leaves the data as it was.
        if (r.contains("option_id") && r["option_id"] == id && r["status"] == "pending") {
            for (auto it = completion.begin(); it != completion.end(); ++it)
                r[it.key()] = it.value();
            r["status"] = "completed";
            return;
        }
    }
}

// Results of queued changes, in the order the writer reported them.
struct Reports {
    // Callbacks add lines while the test's own thread may be reading them.
    std::mutex m;
    QStringList lines;
    // The callback keeps a pointer to this object, so the queue must be flushed or closed before
    // the object goes out of scope. The name is copied into the callback.
    StatisticChangeDone note(const QString& name) {
        return [this, name](const StatisticChangeResult& r) {
            std::lock_guard lock(m);
            // A change that was saved but had no effect reads "add 5 again written"; one that took
            // effect ends in "written applied".
            lines << name + (r.written ? QStringLiteral(" written") : QStringLiteral(" failed")) +
                         (r.applied ? QStringLiteral(" applied") : QString());
        };
    }
    // Returns a copy made under the lock, so a comparison does not read the list while a callback
    // extends it.
    QStringList get() {
        std::lock_guard lock(m);
        return lines;
    }
};

// Replaces the file the way another process's save does: a new file renamed
// over it.
void replace_by_rename(const QString& path, const QByteArray& bytes) {
    const QString tmp = path + QStringLiteral(".other");
    put_file(tmp, bytes);
    // QFile::rename does not overwrite an existing file, so the old one has to go first.
    QVERIFY(QFile::remove(path));
    QVERIFY(QFile::rename(tmp, path));
}

} // namespace

void TestStatisticStore::readsEveryValueAsTheGeneralParser_data() {
    // The summary is carried through every save as it is, so any value may
    // sit there; the records come from a file in the house format.
    QTest::addColumn<QByteArray>("summary");
    // Covers the largest unsigned and the smallest signed 64-bit integer, a negative zero,
    // exponents in both letter cases, and 12345678901234567, which would lose digits if it passed
    // through a double.
    QTest::newRow("numbers of every kind")
        << QByteArray(R"({"u": 18446744073709551615, "i": -9223372036854775808, "zero": 0,
                         "negzero": -0, "f": 1e-05, "whole": 100.0, "e": 1E+300, "d": -2.5e-7,
                         "p": 0.1, "n": 12345678901234567})");
    QTest::newRow("texts, escapes, other characters")
        << QByteArray(R"({"s": "\u231B \ud83d\ude00 \"q\" \\ \/ \b\f\n\r\t", "raw": "⌛ ₽ ü",
                         "": "empty name"})");
    // "dup" appears twice, with "b" in between, so both readers must agree on which value stays
    // and at which position.
    QTest::newRow("nesting, literals, a repeated name")
        << QByteArray(R"({"a": [[], {}, null, true, false, [1, [2, {"x": []}]]], "dup": 1,
                         "b": 2, "dup": 3})");
    // Neither number fits a 64-bit integer, so the two readers have to choose the same other
    // representation.
    QTest::newRow("an integer beyond 64 bits")
        << QByteArray(R"({"big": 123456789012345678901234567890, "neg": -98765432109876543210})");
}

// The fast reader of the statistics file gives the same values, of the same
// kinds, in the same order, as the general parser: a save writes the same
// bytes either way.
void TestStatisticStore::readsEveryValueAsTheGeneralParser() {
    QFETCH(QByteArray, summary);
    const std::string records = parse_json(kPendingFile)["trades"].dump();
    const std::string text =
        "{\"summary\": " + summary.toStdString() + ", \"trades\": " + records + "}";
    put_file(path(), QByteArray::fromStdString(text));
    const Json general = parse_json(text);
    const Json loaded = load_statistic_data();
    QCOMPARE(qstr(dump_json(loaded)), qstr(dump_json(general)));
    // Kinds too: 100.0 stays a double, 0 an unsigned integer, -5 a signed one.
    std::function<void(const Json&, const Json&)> same_kinds = [&](const Json& a, const Json& b) {
        QCOMPARE(int(a.type()), int(b.type()));
        if (a.is_structured()) {
            // Equal sizes are checked first because the loop below watches the end of a alone;
            // with fewer elements in b it would run past them.
            QCOMPARE(a.size(), b.size());
            auto ia = a.begin();
            auto ib = b.begin();
            for (; ia != a.end(); ++ia, ++ib) {
                if (a.is_object())
                    QCOMPARE(qstr(ia.key()), qstr(ib.key()));
                // Goes down into nested lists and objects. The lambda is held in a std::function
                // so that it can call itself by name.
                same_kinds(*ia, *ib);
            }
        }
    };
    same_kinds(loaded, general);
    QVERIFY(save_statistic_data(loaded));
    QVERIFY(save_statistic_data(general));
    // The second save moved the first one's output into the backup, so this compares the bytes
    // written from both readers' results.
    QCOMPARE(file_bytes(path()), file_bytes(backup()));
}

void TestStatisticStore::writerKeepsExactFormat_data() {
    QTest::addColumn<QByteArray>("initial"); // empty: no file
    QTest::addColumn<QString>("asset");
    QTest::newRow("no file yet") << QByteArray() << "EURUSD";
    QTest::newRow("file in the house format") << QByteArray(kPendingFile) << "EURUSD";
    QTest::newRow("text that needs escapes") << QByteArray(kPendingFile) << "EUR\"US\\D\n\t⌛";
    const Json compact = parse_json(kPendingFile);
    Json odd = Json::object();
    // Trades before summary, and a member the store does not need: the save must keep both the
    // order and the extra member while it changes the one-line text to the indented layout.
    odd["trades"] = compact["trades"];
    odd["summary"] = Json{{"note", "ü"}, {"nested", Json::array({1, 2.5, Json::object(), "x"})}};
    odd["extra"] = Json::array();
    QTest::newRow("hand-made compact file, trades first, more members")
        << QByteArray::fromStdString(odd.dump()) << "EURUSD";
}

void TestStatisticStore::writerKeepsExactFormat() {
    QFETCH(QByteArray, initial);
    QFETCH(QString, asset);
    Json expected = initial.isEmpty() ? Json{{"summary", Json::object()}, {"trades", Json::array()}}
                                      : parse_json(initial.toStdString());
    if (!initial.isEmpty())
        put_file(path(), initial);

    const Json pending = pending_trade_values("demo", asset, "05-03-2026 14:07:00", "00:01:00",
                                              "BUY", 12.35, "81%");
    const Json win = completion_values("05-03-2026 14:08:00", 1.1, 1.10025, -0.00025, "8.1$", false);
    // The outcome depends on the starting file. With kPendingFile, 123 gets completed and its
    // later addition is refused, which leaves 123, 200, 201. With no file, the completion of 123
    // finds nothing and the later addition succeeds, which leaves 200, 123 still pending, 201.
    queue_pending_option(Json(200), pending);
    queue_option_completion(Json("123"), loss_completion());
    queue_option_completion(Json("200"), win);
    queue_pending_option(Json(123), pending); // present already
    queue_pending_option(Json("201"), pending);
    QVERIFY(flush_statistic_changes(std::chrono::seconds(60)));

    // The model is given the same five changes in the same order; another order would give another
    // result, as with the completion and addition of 123.
    expect_pending(expected, "200", pending);
    expect_completion(expected, "123", loss_completion());
    expect_completion(expected, "200", win);
    expect_pending(expected, "123", pending);
    expect_pending(expected, "201", pending);
    QCOMPARE(QString::fromUtf8(file_bytes(path())), QString::fromStdString(dump_json(expected)));
    QCOMPARE(temp_files(dir_->path()), QStringList{});
}

void TestStatisticStore::writerAppliesChangesInOrderOnce() {
    Reports reports;
    // This completion comes before its record exists, so it is reported as written but not
    // applied, and it is not kept for the addition that follows.
    queue_option_completion(Json("5"), loss_completion(), reports.note("complete 5"));
    queue_pending_option(Json("5"), demo_pending(), reports.note("add 5"));
    queue_pending_option(Json(5), demo_pending("00:05:00"), reports.note("add 5 again"));
    queue_option_completion(Json(5), loss_completion(), reports.note("complete 5"));
    queue_option_completion(Json(5), loss_completion(), reports.note("complete 5 again"));
    // A burst: the writer takes what waits in one rewrite; none is lost,
    // none doubled, the order is kept.
    for (int i = 0; i < 300; ++i)
        queue_pending_option(Json(1000 + i), demo_pending());
    QVERIFY(flush_statistic_changes(std::chrono::seconds(60)));

    QCOMPARE(reports.get(), (QStringList{"complete 5 written", "add 5 written applied",
                                         "add 5 again written", "complete 5 written applied",
                                         "complete 5 again written"}));
    const Json trades = load_statistic_data()["trades"];
    // One record for id 5 from the five changes above, plus the 300 of the burst.
    QCOMPARE(trades.size(), std::size_t{301});
    QCOMPARE(trades[0]["option_id"], Json("5"));
    QCOMPARE(trades[0]["status"], Json("completed"));
    // The first expiration is still there, so the second addition of id 5 did not replace the
    // record.
    QCOMPARE(trades[0]["expiration"], Json("00:01:00"));
    for (int i = 0; i < 300; ++i)
        QCOMPARE(trades[std::size_t(i + 1)]["option_id"], Json(std::to_string(1000 + i)));
}

void TestStatisticStore::writerReadsAgainWhenFileIsReplaced_data() {
    QTest::addColumn<QString>("how");
    QTest::newRow("another process's save") << "rename";
    // Here size and modification time both match the version the writer saved, so a writer that
    // compared just those two would miss the change.
    QTest::newRow("rewritten in place, same size and time") << "in place";
    QTest::newRow("the view's deletion") << "save";
    QTest::newRow("removed") << "remove";
}

void TestStatisticStore::writerReadsAgainWhenFileIsReplaced() {
    QFETCH(QString, how);
    // Gives the writer a version of its own that it may remember before the file is changed behind
    // it.
    queue_pending_option(Json("A"), demo_pending());
    QVERIFY(flush_statistic_changes(std::chrono::seconds(60)));
    const QByteArray first = file_bytes(path());

    QString expected_first; // what the first record's asset is afterwards; empty: gone
    if (how == QLatin1String("rename")) {
        QByteArray other = QByteArray(kPendingFile).replace("\"123\"", "\"X\"");
        replace_by_rename(path(), other);
        expected_first = QStringLiteral("X");
    } else if (how == QLatin1String("in place")) {
        const QDateTime mtime = QFileInfo(path()).lastModified();
        QByteArray same_size = first;
        // Both names have six letters, so the file keeps its size.
        same_size.replace("EURUSD", "GBPUSD");
        {
            QFile f(path());
            QVERIFY(f.open(QIODevice::ReadWrite));
            QCOMPARE(f.write(same_size), qint64(same_size.size()));
            f.flush();
            // The old time is put back after the flush, since data written later would move it
            // forward again.
            QVERIFY(f.setFileTime(mtime, QFileDevice::FileModificationTime));
        }
        QCOMPARE(QFileInfo(path()).size(), qint64(first.size()));
        expected_first = QStringLiteral("A");
    } else if (how == QLatin1String("save")) {
        Json data = load_statistic_data();
        data["trades"] = Json::array();
        QVERIFY(save_statistic_data(data));
    } else {
        QVERIFY(QFile::remove(path()));
    }

    queue_pending_option(Json("B"), demo_pending());
    QVERIFY(flush_statistic_changes(std::chrono::seconds(60)));
    const Json trades = load_statistic_data()["trades"];
    // Nothing older is expected after a deletion or a removal. A writer that worked from its
    // remembered content would bring record A back here.
    if (expected_first.isEmpty()) {
        QCOMPARE(trades.size(), std::size_t{1});
    } else {
        QCOMPARE(trades.size(), std::size_t{2});
        QCOMPARE(trades[0]["option_id"], Json(sstr(expected_first)));
        if (how == QLatin1String("in place"))
            QCOMPARE(trades[0]["asset"], Json("GBPUSD"));
    }
    QCOMPARE(trades.back()["option_id"], Json("B"));
}

namespace {

void set_modified(const QString& path, const QDateTime& when) {
    QFile f(path);
    // Opened for reading and writing without truncation, so the content stays and the time alone
    // changes.
    QVERIFY(f.open(QIODevice::ReadWrite));
    QVERIFY(f.setFileTime(when, QFileDevice::FileModificationTime));
}

// Counts the calls after saves while it lives.
struct SaveCounter {
    // Atomic because the listener may run on the writer's thread while the test reads the count.
    // It is declared before id so that it is already initialised when the listener is registered.
    std::atomic<int> saves{0};
    int id = add_statistic_saved_listener([this] { ++saves; });
    // The listener holds a pointer to this object, so it must be unregistered before the object
    // goes away.
    ~SaveCounter() { remove_statistic_saved_listener(id); }
};

} // namespace

void TestStatisticStore::readersShareSavedVersionsAndReadOthersAnew() {
    put_file(path(), kPendingFile);
    SaveCounter counter;
    // Parses the bytes on disk directly, so snapshots are compared with the file itself and not
    // with another answer from the store.
    const auto file_now = [&] { return parse_json(file_bytes(path()).toStdString()); };

    // A version read from the file is handed out again only once it is
    // settled: until then the next version may come with the same identity.
    set_modified(path(), QDateTime::currentDateTime().addSecs(3600));
    // The snapshots are compared as pointers: while the file's time lies in the future, a second
    // load must give a new object. With the time an hour in the past, the same object comes back.
    const auto unsettled = load_statistic_snapshot();
    QVERIFY(!unsettled->written_here);
    QCOMPARE(statistic_object(*unsettled), parse_json(kPendingFile));
    QVERIFY(load_statistic_snapshot() != unsettled);
    set_modified(path(), QDateTime::currentDateTime().addSecs(-3600));
    const auto settled = load_statistic_snapshot();
    QCOMPARE(load_statistic_snapshot(), settled);
    QCOMPARE(statistic_object(*settled), parse_json(kPendingFile));

    // The writer's saves are handed out from memory, every record it did not
    // change shared with the version before, and announced once per save.
    queue_pending_option(Json("200"), demo_pending());
    QVERIFY(flush_statistic_changes(std::chrono::seconds(60)));
    QCOMPARE(counter.saves.load(), 1);
    const auto opened = load_statistic_snapshot();
    QVERIFY(opened->written_here);
    QCOMPARE(statistic_object(*opened), file_now());
    queue_option_completion(Json("200"), loss_completion());
    QVERIFY(flush_statistic_changes(std::chrono::seconds(60)));
    QCOMPARE(counter.saves.load(), 2);
    const auto completed = load_statistic_snapshot();
    QVERIFY(completed->written_here);
    QCOMPARE(statistic_object(*completed), file_now());
    QCOMPARE(completed->trades.size(), std::size_t{2});
    // Again a pointer comparison: completing record 200 must reuse the object of the untouched
    // first record, not an equal copy.
    QCOMPARE(completed->trades[0], opened->trades[0]);
    QCOMPARE(completed->trades[1]->json()["status"], Json("completed"));
    QCOMPARE(opened->trades[1]->json()["status"], Json("pending")); // a version never changes

    // Another process's save is read from the file.
    replace_by_rename(path(), QByteArray(kPendingFile).replace("\"123\"", "\"X\""));
    const auto other = load_statistic_snapshot();
    QVERIFY(!other->written_here);
    QCOMPARE(statistic_object(*other), file_now());
    QCOMPARE(other->trades[0]->json()["option_id"], Json("X"));
    // Still two: reading a version that came from outside is not a save of this process and is not
    // announced.
    QCOMPARE(counter.saves.load(), 2);

    // A whole save is shared and announced too.
    QVERIFY(save_statistic_data(statistic_object(*completed)));
    QCOMPARE(counter.saves.load(), 3);
    QVERIFY(load_statistic_snapshot()->written_here);
    QCOMPARE(statistic_object(*load_statistic_snapshot()), file_now());

    // A removed listener is not called again.
    remove_statistic_saved_listener(counter.id);
    queue_pending_option(Json("201"), demo_pending());
    QVERIFY(flush_statistic_changes(std::chrono::seconds(60)));
    // The file was saved once more, but the count stays at three because the listener had been
    // removed.
    QCOMPARE(counter.saves.load(), 3);
}

void TestStatisticStore::writerReportsFailedChanges() {
    // A file that cannot be read at all (here a folder in its place) is not
    // content to keep aside: every change fails and says why.
    QVERIFY(QDir().mkdir(path()));
    std::mutex m;
    std::vector<StatisticChangeResult> results;
    for (const char* id : {"1", "2"})
        queue_pending_option(Json(id), demo_pending(), [&](const StatisticChangeResult& r) {
            std::lock_guard lock(m);
            results.push_back(r);
        });
    QVERIFY(flush_statistic_changes(std::chrono::seconds(60)));
    {
        std::lock_guard lock(m);
        // One report for each change, even if the writer handled both in a single attempt.
        QCOMPARE(results.size(), std::size_t{2});
        for (const auto& r : results) {
            QVERIFY(!r.written);
            QVERIFY(!r.applied);
            QVERIFY2(QString::fromStdString(r.error).contains(STATISTIC_FILE_NAME),
                     r.error.c_str());
        }
    }
    // The folder is still in its place, neither moved aside nor replaced by a file.
    QVERIFY(QFileInfo(path()).isDir());
    const QString log = log_since_mark();
    QVERIFY2(log.contains(QStringLiteral("Pending record of option 2 not written to the "
                                         "statistics file")),
             qPrintable(log));
    // Repaired: the next change goes through.
    QVERIFY(QDir().rmdir(path()));
    queue_pending_option(Json("3"), demo_pending());
    QVERIFY(flush_statistic_changes(std::chrono::seconds(60)));
    // Just record 3: the changes that failed were reported and dropped, not kept for a later
    // attempt.
    QCOMPARE(load_statistic_data()["trades"].size(), std::size_t{1});
}

void TestStatisticStore::staleTempFilesAreRemovedAtNextSave() {
    // What a save or backup killed halfway leaves behind, and files that are
    // not ours.
    const QStringList stale{QStringLiteral("statistic_data.json.Ab12Cd.tmp"),
                            QStringLiteral("statistic_data.json.bak.k3j2.tmp")};
    // Each name misses the pattern in one way: another beginning, no dot straight after the file
    // name, or an ending other than .tmp. A looser match would delete files that belong to
    // something else.
    const QStringList foreign{QStringLiteral("other.tmp"), QStringLiteral("statistic_data.jsonx.tmp"),
                              QStringLiteral("statistic_data.json.keep")};
    for (const QString& name : stale + foreign)
        put_file(dir_->file(name), "half");
    QVERIFY(add_pending_option_to_statistic(Json("1"), demo_pending()));
    for (const QString& name : stale)
        QVERIFY2(!QFileInfo::exists(dir_->file(name)), qPrintable(name));
    for (const QString& name : foreign)
        QVERIFY2(QFileInfo::exists(dir_->file(name)), qPrintable(name));
}

void TestStatisticStore::deepNestingIsRefused_data() {
    QTest::addColumn<int>("levels"); // lists nested in "summary"
    QTest::addColumn<bool>("loads");
    QTest::newRow("a few levels") << 10 << true;
    // The enclosing object is a level too, so STATISTIC_MAX_DEPTH - 1 lists inside it reach the
    // bound exactly and one more list goes beyond it.
    QTest::newRow("at the bound") << STATISTIC_MAX_DEPTH - 1 << true;
    QTest::newRow("one beyond") << STATISTIC_MAX_DEPTH << false;
    QTest::newRow("a hundred thousand") << 100000 << false;
}

void TestStatisticStore::deepNestingIsRefused() {
    QFETCH(int, levels);
    QFETCH(bool, loads);
    // The member "s" holds 500 opening brackets inside a text. They are not nesting, so a depth
    // check that merely counted brackets would judge this file wrongly.
    const QByteArray content = "{\"summary\": " + QByteArray(levels, '[') + QByteArray(levels, ']') +
                               ", \"trades\": [], \"s\": \"" + QByteArray(500, '[') + "\"}";
    put_file(path(), content);
    if (loads) {
        QCOMPARE(load_statistic_data()["trades"].size(), std::size_t{0});
        QVERIFY(add_pending_option_to_statistic(Json("1"), demo_pending()));
        return;
    }
    // Refused by readers; the writer keeps it aside and starts afresh.
    QVERIFY_EXCEPTION_THROWN(load_statistic_data(), kavro::Error);
    QVERIFY(add_pending_option_to_statistic(Json("1"), demo_pending()));
    const QStringList aside =
        QDir(dir_->path()).entryList({QStringLiteral("statistic_data.json.broken-*")});
    QCOMPARE(aside.size(), 1);
    QCOMPARE(file_bytes(dir_->file(aside.front())), content);
    QCOMPARE(load_statistic_data()["trades"].size(), std::size_t{1});
}

void TestStatisticStore::concurrentWritersLoseNothing() {
    const QString dir = dir_->path();
    // Held by pointer because a QProcess can be neither copied nor moved.
    std::vector<std::unique_ptr<QProcess>> children;
    for (const char* prefix : {"p1", "p2"}) {
        auto child = std::make_unique<QProcess>();
        child->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        child->start(QCoreApplication::applicationFilePath(),
                     {QString::fromLatin1(kWriterChild), dir, QString::fromLatin1(prefix),
                      QString::number(kRecordsPerWriter)});
        QVERIFY(child->waitForStarted());
        children.push_back(std::move(child));
    }
    // Each thread writes its own text, and the test reads them after the joins, so they need no
    // lock.
    QString error_a, error_b;
    std::atomic<int> threads_done{0};
    std::thread a([&] {
        error_a = write_records(QStringLiteral("t1"), 0, kRecordsPerWriter, true);
        ++threads_done;
    });
    std::thread b([&] {
        // Numeric ids, with the synchronous operations beside the writer.
        error_b = write_records(QString(), 900000, kRecordsPerWriter, false);
        ++threads_done;
    });

    // Read while they write: every look finds a whole, valid file whose list
    // only grows.
    int reads = 0;
    // A save based on an outdated read would drop another writer's records, and the count would
    // then fall from one look to the next.
    std::size_t last_count = 0;
    QString reader_error;
    auto children_done = [&] {
        for (auto& c : children) {
            c->waitForFinished(0); // lets the process object notice an exit
            if (c->state() != QProcess::NotRunning)
                return false;
        }
        return true;
    };
    QElapsedTimer running;
    running.start();
    // The children are not polled until both threads are done, because the left side decides
    // first.
    while (threads_done.load() < 2 || !children_done()) {
        // Stopping 20 seconds before the limit leaves time to report a message of its own before
        // QtTest ends the process.
        if (running.elapsed() > 570000) { // QtTest's limit for this binary is 590 s
            reader_error = QStringLiteral("the writers did not finish");
            break;
        }
        if (!QFileInfo::exists(path()))
            continue;
        try {
            const Json data = load_statistic_data();
            if (!validate_statistic_data(data))
                reader_error = QStringLiteral("invalid structure");
            const std::size_t count = data["trades"].size();
            if (count < last_count)
                reader_error =
                    QStringLiteral("records went from %1 to %2").arg(last_count).arg(count);
            last_count = count;
            ++reads;
        } catch (const std::exception& e) {
            reader_error = QString::fromStdString(e.what());
        }
        if (!reader_error.isEmpty())
            break;
        // Look often, but leave the processor to the writers in between.
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
    }
    // Both joins come before the checks that follow: a failed check returns from the function, and
    // destroying a thread that was not joined would end the process. For the same reason the loop
    // above collects its errors as text.
    a.join();
    b.join();
    for (auto& c : children) {
        if (c->state() != QProcess::NotRunning)
            QVERIFY(c->waitForFinished(120000));
        // Checked before the exit code, which has a meaning only after a normal exit.
        QCOMPARE(c->exitStatus(), QProcess::NormalExit);
        QCOMPARE(c->exitCode(), 0);
    }
    QVERIFY2(reader_error.isEmpty(), qPrintable(reader_error));
    QVERIFY2(error_a.isEmpty(), qPrintable(error_a));
    QVERIFY2(error_b.isEmpty(), qPrintable(error_b));
    // Without at least one read during the race, the checks in the loop would have proved nothing.
    QVERIFY(reads > 0);

    const Json data = load_statistic_data();
    QCOMPARE(data["trades"].size(), std::size_t{4 * kRecordsPerWriter});
    // The full list of ids worked out independently: "p1-0", "p2-0", "t1-0" and "900000" for i =
    // 0, and so on.
    std::set<std::string> expected, seen;
    for (int i = 0; i < kRecordsPerWriter; ++i) {
        for (const char* prefix : {"p1", "p2", "t1"})
            expected.insert(std::string(prefix) + '-' + std::to_string(i));
        expected.insert(std::to_string(900000 + i));
    }
    for (const Json& record : data["trades"]) {
        QCOMPARE(record["status"], Json("completed"));
        // insert reports false for an id seen before, so a doubled record fails here; the set
        // comparison below finds lost or unexpected ones.
        QVERIFY(seen.insert(record["option_id"].get<std::string>()).second);
    }
    QVERIFY(seen == expected);
    QCOMPARE(temp_files(dir), QStringList{});
    QVERIFY(validate_statistic_data(parse_json(read_file(backup()))));
}

void TestStatisticStore::closeDrainsTheQueue() {
    Reports reports;
    for (int i = 0; i < 200; ++i)
        queue_pending_option(Json(i), demo_pending(), i == 199 ? reports.note("last") : nullptr);
    // Closing must first write what is still waiting. Only the last of the 200 changes has a
    // callback, and because order is kept, its report comes after the others were handled.
    close_statistic_writer(std::chrono::seconds(60));
    QCOMPARE(reports.get(), QStringList{"last written applied"});
    QCOMPARE(load_statistic_data()["trades"].size(), std::size_t{200});
    // Once closed, a change is made on the caller's thread before the call returns.
    queue_option_completion(Json(7), loss_completion(), reports.note("after close"));
    // No flush is needed before this look, because the report has already arrived when the call
    // returns.
    QCOMPARE(reports.get().last(), QStringLiteral("after close written applied"));
    // Ids 0 to 199 were added in order, so id 7 stands at index 7.
    QCOMPARE(load_statistic_data()["trades"][7]["status"], Json("completed"));
}

int main(int argc, char** argv) {
    // Decided before QtTest sees the arguments, since it would not know this option. The child
    // also creates its own QCoreApplication, and a process may have just one at a time.
    if (argc > 1 && std::strcmp(argv[1], kWriterChild) == 0)
        return writer_child(argc, argv);
    // Every change rewrites the whole file, so the 2,000-record race costs
    // tens of seconds of processor time; on a busy machine it may need longer
    // than QtTest's default five minutes per test function.
    if (qEnvironmentVariableIsEmpty("QTEST_FUNCTION_TIMEOUT"))
        qputenv("QTEST_FUNCTION_TIMEOUT", "590000");
    QCoreApplication app(argc, argv);
    TestStatisticStore test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_statistic_store.moc"
