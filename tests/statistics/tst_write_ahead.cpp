// The write-ahead record beside the statistics file and the start-up
// recovery that merges what a stopped process left in it.

#include "statistics/statistic_store.h"
#include "statistics/write_ahead.h"
#include "storage/error.h"
#include "storage/json.h"
#include "storage/logging.h"
#include "storage/paths.h"
#include "support/test_env.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <set>

using namespace kavro;

namespace {

constexpr char kChild[] = "--append-and-queue";

Json pending(const char* asset = "EURUSD") {
    return pending_trade_values("demo", asset, "05-03-2026 14:07:00", "00:01:00", "BUY", 10.0,
                                "81%");
}

Json completion() {
    return completion_values("05-03-2026 14:08:00", 1.1, 1.2, -0.1, "-10.0$", false);
}

// A process id no process has.
constexpr qint64 kGonePid = 0x3ffffff0;

void append_raw(const QByteArray& text) {
    QFile f(write_ahead_path());
    QVERIFY(f.open(QIODevice::Append));
    QVERIFY(f.write(text) == text.size());
}

QByteArray line(const Json& j) {
    return QByteArray::fromStdString(dump_json(j, {-1, false})) + '\n';
}

Json intent_line(const char* id, qint64 pid) {
    return Json{{"kind", "intent"},
                {"id", id},
                {"pid", pid},
                {"pair", "EURUSD"},
                {"direction", "up"},
                {"stake", 25.5},
                {"expiration", "00:05:00"},
                {"type_account", "real_rub"},
                {"time", "05-03-2026 14:07:00"}};
}

Json opened_line(const char* id, const char* request, const char* option_id) {
    return Json{{"kind", "opened"},
                {"id", id},
                {"request", request},
                {"option_id", option_id},
                {"record", pending()}};
}

std::vector<std::string> ids_in_file() {
    std::vector<std::string> ids;
    const Json data = load_statistic_data();
    for (const Json& r : data["trades"])
        ids.push_back(r.value("option_id", std::string()));
    return ids;
}

// Child: opens `count` options "<prefix>-<i>" as the engine records them
// (request, answer, writer), in the data directory given, then ends.
int append_and_queue(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (argc < 5)
        return 2;
    InstancePaths p;
    p.data_dir = QString::fromLocal8Bit(argv[2]);
    set_instance_paths(p);
    const std::string prefix = argv[3];
    const int count = std::atoi(argv[4]);
    for (int i = 0; i < count; ++i) {
        const std::string id = prefix + "-" + std::to_string(i);
        const std::string intent =
            write_ahead_intent("EURUSD", "up", 10, "00:01:00", "demo", "05-03-2026 14:07:00");
        const std::string line = write_ahead_opened(intent, id, pending());
        // Every tenth stays in the record only, as if the process had died
        // before its writer got to it.
        if (i % 10 != 9)
            queue_pending_option(Json(id), pending(), {}, line);
        if (i % 8 == 7)
            flush_statistic_changes(std::chrono::seconds(60));
    }
    close_statistic_writer(std::chrono::seconds(60));
    return 0;
}

} // namespace

class TestWriteAhead : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void recoveryMergesWhatTheFileLacksOnce();
    void writerMarksItsChangesMerged();
    void writerEmptiesTheRecordWhenSettled_data();
    void writerEmptiesTheRecordWhenSettled();
    void unansweredRequests_data();
    void unansweredRequests();
    void damagedLinesAreSkipped_data();
    void damagedLinesAreSkipped();
    void compactionKeepsWhatIsOpen();
    void unreadableStatisticsStillWarns();
    void processesSharingTheRecordLoseNothing();

private:
    QString log_text() const;
    QTemporaryDir logs_;
    std::unique_ptr<test::TempDataDir> dir_;
};

void TestWriteAhead::initTestCase() {
    klog::setup_file(logs_.filePath(QStringLiteral("log.txt")), klog::kMaxLogBytes, 1, false);
}

void TestWriteAhead::init() {
    dir_ = std::make_unique<test::TempDataDir>();
    take_unanswered_options();
}

void TestWriteAhead::cleanup() {
    close_write_ahead();
    dir_.reset();
}

QString TestWriteAhead::log_text() const {
    QFile f(logs_.filePath(QStringLiteral("log.txt")));
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

void TestWriteAhead::recoveryMergesWhatTheFileLacksOnce() {
    // Already in the file: "1" (pending) — its line must not add it again.
    QVERIFY(add_pending_option_to_statistic(Json("1"), pending()));
    const std::string i1 = write_ahead_intent("EURUSD", "up", 10, "00:01:00", "demo", "t");
    write_ahead_opened(i1, "1", pending());
    // Lost with the process: "2" opened and completed, "3" opened.
    const std::string i2 = write_ahead_intent("GBPUSD", "down", 10, "00:01:00", "demo", "t");
    write_ahead_opened(i2, "2", pending("GBPUSD"));
    const std::string i3 = write_ahead_intent("USDJPY", "up", 10, "00:01:00", "demo", "t");
    write_ahead_opened(i3, "3", pending("USDJPY"));
    write_ahead_completion("2", completion());
    // Merged before, then deleted by the user: stays deleted.
    const std::string i4 = write_ahead_intent("AUDUSD", "up", 10, "00:01:00", "demo", "t");
    write_ahead_merged({write_ahead_opened(i4, "4", pending("AUDUSD"))});

    const WriteAheadRecovery first = recover_write_ahead_record();
    QCOMPARE(first.recovered, std::size_t{3}); // "2" added and completed, "3" added
    QVERIFY(first.unanswered.empty());
    QCOMPARE(ids_in_file(), (std::vector<std::string>{"1", "2", "3"}));
    const Json data = load_statistic_data();
    QCOMPARE(data["trades"][1]["status"], Json("completed"));
    QCOMPARE(data["trades"][1]["result"], Json("-10.0$"));
    QCOMPARE(data["trades"][1]["asset"], Json("GBPUSD"));
    QCOMPARE(data["trades"][2]["status"], Json("pending"));
    QVERIFY(log_text().contains("3 record change(s) recovered from the write-ahead record"));
    // Everything is settled: the record is emptied.
    QCOMPARE(QFileInfo(write_ahead_path()).size(), qint64{0});

    const QByteArray before = [] {
        QFile f(statistic_file_path());
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }();
    const WriteAheadRecovery second = recover_write_ahead_record();
    QCOMPARE(second.recovered, std::size_t{0});
    QFile f(statistic_file_path());
    QVERIFY(f.open(QIODevice::ReadOnly));
    QCOMPARE(f.readAll(), before);
}

void TestWriteAhead::writerMarksItsChangesMerged() {
    const std::string i = write_ahead_intent("EURUSD", "up", 10, "00:01:00", "demo", "t");
    queue_pending_option(Json("7"), pending(), {}, write_ahead_opened(i, "7", pending()));
    queue_option_completion(Json("7"), completion(), {}, write_ahead_completion("7", completion()));
    QVERIFY(flush_statistic_changes(std::chrono::seconds(30)));
    const WriteAheadLines lines = read_write_ahead(write_ahead_path());
    QVERIFY(write_ahead_settled(lines));
    // The user deletes the record; a later start does not bring it back.
    Json data = load_statistic_data();
    data["trades"] = Json::array();
    QVERIFY(save_statistic_data(data));
    QCOMPARE(recover_write_ahead_record().recovered, std::size_t{0});
    QCOMPARE(ids_in_file(), std::vector<std::string>{});
}

void TestWriteAhead::writerEmptiesTheRecordWhenSettled_data() {
    QTest::addColumn<bool>("other_copy_waits"); // a live process's request is open
    QTest::newRow("nothing else open") << false;
    QTest::newRow("another copy still waits for an answer") << true;
}

void TestWriteAhead::writerEmptiesTheRecordWhenSettled() {
    QFETCH(bool, other_copy_waits);
    if (other_copy_waits)
        append_raw(line(intent_line("l-1", 1)));
    const int options = 300; // well over the size at which the writer empties it
    for (int i = 0; i < options; ++i) {
        const std::string id = std::to_string(i);
        const std::string intent =
            write_ahead_intent("EURUSD", "up", 10, "00:01:00", "demo", "05-03-2026 14:07:00");
        queue_pending_option(Json(id), pending(), {}, write_ahead_opened(intent, id, pending()));
        if (i % 16 == 15)
            QVERIFY(flush_statistic_changes(std::chrono::seconds(30)));
    }
    QVERIFY(flush_statistic_changes(std::chrono::seconds(30)));
    QCOMPARE(ids_in_file().size(), std::size_t(options));
    const qint64 size = QFileInfo(write_ahead_path()).size();
    // Shortened along the way, whatever stays open; the open request of the
    // other copy is still there for the start that finds it gone.
    QVERIFY2(size < 64 * 1024, qPrintable(QString::number(size)));
    if (other_copy_waits)
        QCOMPARE(read_write_ahead(write_ahead_path()).lines.front()["id"], Json("l-1"));
    QCOMPARE(recover_write_ahead_record().recovered, std::size_t{0});
}

void TestWriteAhead::unansweredRequests_data() {
    QTest::addColumn<QByteArray>("record");
    QTest::addColumn<int>("warned");
    const QByteArray gone = line(intent_line("g-1", kGonePid));
    QTest::newRow("sent, process gone, no answer") << gone << 1;
    QTest::newRow("answered") << gone + line(opened_line("g-2", "g-1", "55")) << 0;
    QTest::newRow("refused by the platform")
        << gone + line(Json{{"kind", "resolved"}, {"request", "g-1"}, {"how", "refused"}}) << 0;
    // Another copy of the program on the same folder, still waiting.
    QTest::newRow("its process still runs") << line(intent_line("l-1", 1)) << 0;
    QTest::newRow("two lost") << gone + line(intent_line("g-3", kGonePid)) << 2;
}

void TestWriteAhead::unansweredRequests() {
    QFETCH(QByteArray, record);
    QFETCH(int, warned);
    append_raw(record);
    const WriteAheadRecovery r = recover_write_ahead_record();
    QCOMPARE(static_cast<int>(r.unanswered.size()), warned);
    QCOMPARE(static_cast<int>(take_unanswered_options().size()), warned);
    if (warned > 0) {
        const UnansweredOption& u = r.unanswered.front();
        QCOMPARE(u.pair, QStringLiteral("EURUSD"));
        QCOMPARE(u.direction, QStringLiteral("up"));
        QCOMPARE(u.stake, 25.5);
        QCOMPARE(u.expiration, QStringLiteral("00:05:00"));
        QCOMPARE(u.type_account, QStringLiteral("real_rub"));
    }
    // Told once: the next start says nothing more.
    QCOMPARE(recover_write_ahead_record().unanswered.size(), std::size_t{0});
}

void TestWriteAhead::damagedLinesAreSkipped_data() {
    QTest::addColumn<QByteArray>("tail");
    const QByteArray whole = line(opened_line("d-2", "", "9"));
    QTest::newRow("last line cut short by a crash") << whole.left(whole.size() / 2);
    QTest::newRow("garbage in the middle") << QByteArray("{\"kind\": \x01\x02\n[1,2]\n\n");
    QTest::newRow("too deep") << QByteArray(500, '[') + '\n';
    QTest::newRow("an answer whose record lacks members")
        << line(Json{{"kind", "opened"},
                     {"id", "d-3"},
                     {"request", ""},
                     {"option_id", "11"},
                     {"record", Json{{"asset", "EURUSD"}}}});
}

void TestWriteAhead::damagedLinesAreSkipped() {
    QFETCH(QByteArray, tail);
    append_raw(line(opened_line("d-1", "", "8")) + tail);
    // A line appended after the damage starts on a line of its own.
    const std::string i = write_ahead_intent("EURUSD", "up", 10, "00:01:00", "demo", "t");
    write_ahead_opened(i, "10", pending());
    const WriteAheadRecovery r = recover_write_ahead_record();
    QCOMPARE(r.recovered, std::size_t{2});
    QCOMPARE(ids_in_file(), (std::vector<std::string>{"8", "10"}));
    QVERIFY(log_text().contains("unusable line(s) skipped"));
    // What can never be merged does not keep the record from being emptied.
    QCOMPARE(QFileInfo(write_ahead_path()).size(), qint64{0});
}

void TestWriteAhead::compactionKeepsWhatIsOpen() {
    // A request of a copy that still runs stays in the record, and so does a
    // change that copy has not merged yet; what is done with goes.
    append_raw(line(intent_line("l-1", 1)));
    append_raw(line(opened_line("l-2", "l-0", "77")));
    append_raw(line(intent_line("l-3", 1)) + line(opened_line("l-4", "l-3", "78")) +
               line(Json{{"kind", "merged"}, {"ids", {"l-4"}}}));
    // The start merges "77" for it; only the open request is left.
    QCOMPARE(recover_write_ahead_record().recovered, std::size_t{1});
    const WriteAheadLines left = read_write_ahead(write_ahead_path());
    QCOMPARE(left.lines.size(), std::size_t{1});
    QCOMPARE(left.lines.front(), intent_line("l-1", 1));
    // This process's descriptor follows the new file.
    append_raw(line(Json{{"kind", "resolved"}, {"request", "l-1"}, {"how", "refused"}}));
    write_ahead_merged({"nothing"});
    QVERIFY(compact_write_ahead());
    QCOMPARE(QFileInfo(write_ahead_path()).size(), qint64{0});
    QVERIFY(!compact_write_ahead()); // nothing to do
    QCOMPARE(ids_in_file(), std::vector<std::string>{"77"});
}

void TestWriteAhead::unreadableStatisticsStillWarns() {
    // A folder in place of the statistics file: nothing can be merged, the
    // request is still warned about, and the record keeps every line.
    QVERIFY(QDir().mkdir(statistic_file_path()));
    append_raw(line(intent_line("g-1", kGonePid)) + line(opened_line("g-2", "g-0", "5")));
    QVERIFY_EXCEPTION_THROWN(recover_write_ahead_record(), kavro::Error);
    QCOMPARE(take_unanswered_options().size(), std::size_t{1});
    QVERIFY(QFileInfo(write_ahead_path()).size() > 0);
    QVERIFY(QDir().rmdir(statistic_file_path()));
    const WriteAheadRecovery later = recover_write_ahead_record();
    QCOMPARE(later.recovered, std::size_t{1});
    QVERIFY(later.unanswered.empty());
    QCOMPARE(ids_in_file(), std::vector<std::string>{"5"});
}

void TestWriteAhead::processesSharingTheRecordLoseNothing() {
    // Two copies of the program on one folder append to one record while
    // each of them shortens it: no line of either is lost.
    const int count = 400;
    std::vector<std::unique_ptr<QProcess>> children;
    for (const char* prefix : {"a", "b"}) {
        auto child = std::make_unique<QProcess>();
        child->setProcessChannelMode(QProcess::ForwardedChannels);
        child->start(QCoreApplication::applicationFilePath(),
                     {QString::fromLatin1(kChild), dir_->path(), QString::fromLatin1(prefix),
                      QString::number(count)});
        QVERIFY(child->waitForStarted());
        children.push_back(std::move(child));
    }
    for (auto& child : children) {
        QVERIFY(child->waitForFinished(240000));
        QCOMPARE(child->exitCode(), 0);
    }
    QCOMPARE(ids_in_file().size(), std::size_t(2 * count * 9 / 10));
    // The next start finds the rest in the record, however often it was
    // shortened while both wrote.
    const WriteAheadRecovery r = recover_write_ahead_record();
    QCOMPARE(r.recovered, std::size_t(2 * count / 10));
    QVERIFY(r.unanswered.empty());
    std::set<std::string> ids;
    for (const std::string& id : ids_in_file())
        QVERIFY2(ids.insert(id).second, id.c_str());
    QCOMPARE(ids.size(), std::size_t(2 * count));
    QCOMPARE(QFileInfo(write_ahead_path()).size(), qint64{0});
}

int main(int argc, char** argv) {
    if (argc > 1 && std::strcmp(argv[1], kChild) == 0)
        return append_and_queue(argc, argv);
    QCoreApplication app(argc, argv);
    TestWriteAhead test;
    return QTest::qExec(&test, argc, argv);
}
#include "tst_write_ahead.moc"
