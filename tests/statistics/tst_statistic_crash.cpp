// A process killed outright while it records trades: after every kill the
// statistics file loads, holds every record the process had been told was
// written, and holds none twice. Run a hundred times against one file, so
// the saves also meet what killed saves left behind.

#include "statistics/statistic_store.h"
#include "storage/json.h"
#include "storage/logging.h"
#include "storage/paths.h"
#include "support/test_env.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QRandomGenerator>
#include <QtTest>
#include <cstdio>
#include <cstring>
#include <set>

using namespace kavro;

namespace {

constexpr char kChild[] = "--record-until-killed";

Json pending() {
    return pending_trade_values("demo", "EURUSD", "05-03-2026 14:07:00", "00:01:00", "BUY", 10.0,
                                "81%");
}

// Child: queues records "<prefix>-<i>" and their completions without end
// and prints each id once the writer reports its record written.
int record_until_killed(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (argc < 4)
        return 2;
    InstancePaths p;
    p.data_dir = QString::fromLocal8Bit(argv[2]);
    set_instance_paths(p);
    const std::string prefix = argv[3];
    for (int i = 0;; ++i) {
        const std::string id = prefix + "-" + std::to_string(i);
        queue_pending_option(Json(id), pending(), [id](const StatisticChangeResult& r) {
            if (r.written && r.applied) {
                std::printf("%s\n", id.c_str());
                std::fflush(stdout);
            }
        });
        if (i % 2 == 0)
            queue_option_completion(
                Json(id),
                completion_values("05-03-2026 14:08:00", 1.1, 1.2, -0.1, "1.62$", false));
        // Keep a few changes waiting, so kills meet every step of a save.
        if (i % 8 == 7)
            flush_statistic_changes(std::chrono::seconds(30));
    }
}

QStringList temp_files(const QString& dir) {
    return QDir(dir).entryList({QStringLiteral("*.tmp")}, QDir::Files | QDir::Hidden);
}

} // namespace

class TestStatisticCrash : public QObject {
    Q_OBJECT

private slots:
    void killedWriterLosesNothingReported();
};

void TestStatisticCrash::killedWriterLosesNothingReported() {
    test::TempDataDir dir;
    QTemporaryDir logs;
    klog::setup_file(logs.filePath(QStringLiteral("log.txt")), klog::kMaxLogBytes, 1, false);
    const QString file = dir.file(QLatin1String(STATISTIC_FILE_NAME));
    std::set<std::string> reported;
    auto* random = QRandomGenerator::global();

    for (int kill = 0; kill < 100; ++kill) {
        QProcess child;
        child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        child.start(QCoreApplication::applicationFilePath(),
                    {QString::fromLatin1(kChild), dir.path(), QStringLiteral("k%1").arg(kill)});
        QVERIFY(child.waitForStarted());
        // Let it get a random number of records out, then kill it without
        // warning, mostly in the middle of a save.
        const int wanted = 1 + static_cast<int>(random->bounded(12));
        int seen = 0;
        QByteArray pending_out;
        while (seen < wanted) {
            QVERIFY2(child.waitForReadyRead(60000), "the child reported nothing for a minute");
            pending_out += child.readAllStandardOutput();
            seen = static_cast<int>(pending_out.count('\n'));
        }
        child.kill();
        QVERIFY(child.waitForFinished(60000));
        pending_out += child.readAllStandardOutput();
        for (const QByteArray& line : pending_out.split('\n'))
            if (!line.isEmpty())
                reported.insert(line.toStdString());

        Json data;
        try {
            data = load_statistic_data();
        } catch (const std::exception& e) {
            QFAIL(qPrintable(QStringLiteral("after kill %1: %2").arg(kill).arg(e.what())));
        }
        std::set<std::string> ids;
        for (const Json& record : data["trades"]) {
            const std::string id = record["option_id"].get<std::string>();
            QVERIFY2(ids.insert(id).second,
                     qPrintable(QStringLiteral("after kill %1: %2 twice").arg(kill).arg(id.c_str())));
        }
        for (const std::string& id : reported)
            QVERIFY2(ids.count(id),
                     qPrintable(QStringLiteral("after kill %1: %2 reported written but missing")
                                    .arg(kill)
                                    .arg(id.c_str())));
    }
    QVERIFY(reported.size() >= 100);
    // The next save clears what the killed saves left behind.
    QVERIFY(add_pending_option_to_statistic(Json("final"), pending()));
    QCOMPARE(temp_files(dir.path()), QStringList{});
    klog::shutdown();
}

int main(int argc, char** argv) {
    if (argc > 1 && std::strcmp(argv[1], kChild) == 0)
        return record_until_killed(argc, argv);
    QCoreApplication app(argc, argv);
    TestStatisticCrash test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_statistic_crash.moc"
