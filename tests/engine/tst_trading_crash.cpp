// A trading process killed outright, again and again, while it opens options
// on the platform stand-in and their finish reports come in. Every option the
// stand-in opened ends up in the statistics file exactly once, or (when the
// process died between the stand-in's answer and reading it) is warned about
// at the next start as a request that may be open; a completed record holds
// the stand-in's result.

#include "statistics/write_ahead.h"
#include "storage/number_text.h"
#include "storage/paths.h"
#include "trading_rig.h"

#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QRandomGenerator>
#include <QtTest>
#include <cstdio>
#include <cstring>
#include <map>
#include <thread>

using namespace kavro;
using namespace kavro::test;
using namespace std::chrono_literals;

namespace {

constexpr char kChild[] = "--trade-until-killed";
const QStringList kPairs{"EURUSD", "GBPUSD", "USDJPY", "AUDUSD", "USDCAD"};

// Child: the start-up recovery, one line per warned request, then options
// opened without end, as the program opens them from signals.
int trade_until_killed(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (argc < 4)
        return 2;
    InstancePaths p;
    p.data_dir = QString::fromLocal8Bit(argv[2]);
    set_instance_paths(p);
    klog::setup_file(p.data_dir + QStringLiteral("/log.txt"), klog::kMaxLogBytes, 1, false);
    const WriteAheadRecovery recovery = recover_write_ahead_record();
    for (const UnansweredOption& u : recovery.unanswered)
        std::printf("WARNED %s\n", qPrintable(u.pair));
    std::printf("RECOVERED %zu\n", recovery.recovered);
    std::fflush(stdout);

    auto clock = std::make_shared<ManualClock>(wednesday());
    auto timers = std::make_shared<UnblockTimers>(clock);
    FakeHost host;
    AuthData auth;
    auth.selected_type_account = QStringLiteral("demo");
    EngineOptions o = fast_engine_options(clock);
    o.unblock_timers = timers;
    auto engine =
        OptionSeries::create(auth, host, QString::fromLocal8Bit(argv[3]), kRigUser, kRigToken, o);
    engine->get_only_pair_list();
    std::printf("READY\n");
    std::fflush(stdout);
    for (int i = 0;; ++i) {
        try {
            engine->mt4_signal(TradeSignal{kPairs[i % kPairs.size()], QStringLiteral("up")});
        } catch (const std::exception&) {
        }

        // Keep the writer from falling far behind, so kills meet every step.
        if (i % 8 == 7)
            flush_statistic_changes(30s);
    }
}

// Reads the child's lines until one starts with `until`.
bool read_until(QProcess& child, const QByteArray& until, QList<QByteArray>& lines) {
    QByteArray buffer;
    for (;;) {
        while (child.canReadLine()) {
            const QByteArray l = child.readLine().trimmed();
            lines << l;
            if (l.startsWith(until))
                return true;
        }
        if (!child.waitForReadyRead(60000))
            return false;
    }
}

} // namespace

class TestTradingCrash : public QObject {
    Q_OBJECT

private slots:
    void killedTradingProcessLosesNoOption();
};

void TestTradingCrash::killedTradingProcessLosesNoOption() {
    TempDataDir dir;
    QTemporaryDir logs;
    klog::setup_file(logs.filePath(QStringLiteral("log.txt")), klog::kMaxLogBytes, 1, false);
    qputenv("SSL_CERT_FILE", sim::PlatformSim::ca_file().toLocal8Bit());
    RigRow row;
    row.take_profit = QStringLiteral("10000000000000"); // the balance never reaches it
    write_rows({row}, QStringLiteral("0"));
    sim::SimOptions so;
    so.user_id = kRigUser;
    so.token = kRigToken;
    so.m_demo = 1e12;
    so.time_scale = 0.001; // a one-minute option ends after 60 ms
    sim::PlatformSim sim(so);
    auto* random = QRandomGenerator::global();

    constexpr int kKills = 100;
    // Options the stand-in opened during each run, and the pairs the start
    // after it warned about.
    std::vector<std::vector<sim::SimOption>> opened_in(kKills);
    std::vector<QStringList> warned_after(kKills);
    std::size_t seen = 0;
    int warned_total = 0;
    for (int kill = 0; kill <= kKills; ++kill) {
        QProcess child;
        child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        child.start(QCoreApplication::applicationFilePath(),
                    {QString::fromLatin1(kChild), dir.path(), sim.url()});
        QVERIFY(child.waitForStarted());
        QList<QByteArray> lines;
        QVERIFY2(read_until(child, "RECOVERED", lines), "the child did not recover");
        for (const QByteArray& l : lines)
            if (l.startsWith("WARNED ")) {
                QVERIFY2(kill > 0, "a warning at the very first start");
                warned_after[kill - 1] << QString::fromLatin1(l.mid(7));
                ++warned_total;
            }
        if (kill == kKills) {
            // The last start only recovers.
            child.kill();
            QVERIFY(child.waitForFinished(60000));
            break;
        }
        QVERIFY2(read_until(child, "READY", lines), "the child did not connect");
        // Kill it after a random number of requests, a random moment after
        // the stand-in received the last of them: before, during or after
        // its answer, the record and the writer's save.
        const int before = sim.count_received(QStringLiteral("option_send"));
        const int target = before + 1 + static_cast<int>(random->bounded(40));
        QVERIFY(sim.wait_for_received(QStringLiteral("option_send"), target, 60s));
        std::this_thread::sleep_for(std::chrono::microseconds(random->bounded(3000)));
        child.kill();
        QVERIFY(child.waitForFinished(60000));
        const auto all = sim.opened();
        opened_in[kill].assign(all.begin() + static_cast<std::ptrdiff_t>(seen), all.end());
        seen = all.size();
    }

    const Json data = load_statistic_data();
    std::map<std::string, Json> recorded;
    for (const Json& r : data["trades"]) {
        const std::string id = r.value("option_id", std::string());
        QVERIFY2(recorded.emplace(id, r).second, qPrintable("recorded twice: " + qstr(id)));
    }
    // Finishes came in after the run that opened them too.
    std::map<QString, sim::SimOption> final_state;
    for (const sim::SimOption& o : sim.opened())
        final_state[o.option_id] = o;
    int opened = 0, in_file = 0, completed = 0, warned = 0, lost = 0, opened_after_kill = 0;
    // A request sent just before a kill can be opened by the stand-in after
    // the kill, and so after the run's options were taken: it is the first
    // of the next run's, and its warning is the one left over from the run
    // that sent it.
    QStringList left_over;
    for (int kill = 0; kill < kKills; ++kill) {
        // Signals are taken one at a time: at most the last request of a run
        // can have been sent without its answer being read.
        QVERIFY2(warned_after[kill].size() <= 1,
                 qPrintable(QStringLiteral("%1 requests warned about after run %2")
                                .arg(warned_after[kill].size())
                                .arg(kill)));
        QStringList warnings = warned_after[kill];
        for (const sim::SimOption& first_seen : opened_in[kill]) {
            const bool first_of_run = &first_seen == opened_in[kill].data();
            const sim::SimOption& o = final_state[first_seen.option_id];
            ++opened;
            const auto it = recorded.find(sstr(o.option_id));
            if (it != recorded.end()) {
                ++in_file;
                const Json& r = it->second;
                QCOMPARE(qstr(r["asset"].get<std::string>()), o.pair);
                QCOMPARE(r["volume"], Json(o.sum));
                if (r["status"] == "completed") {
                    // Completed once, with the stand-in's result.
                    ++completed;
                    QVERIFY2(o.finished,
                             qPrintable("completed but never finished: " + o.option_id));
                    const bool refund = o.result.contains(QLatin1String("-1"));
                    const double money = refund ? o.result_sum - o.sum : o.result_sum;
                    QCOMPARE(qstr(r["result"].get<std::string>()),
                             number_qtext(money) + QLatin1Char('$'));
                    QCOMPARE(r["loss_refund"], Json(refund));
                }
            } else if (warnings.removeOne(o.pair)) {
                ++warned;
            } else if (first_of_run && left_over.removeOne(o.pair)) {
                ++warned;
                ++opened_after_kill;
            } else {
                ++lost;
                qWarning("option %s (%s), %d of %d in run %d, is neither recorded nor warned "
                         "about (warned after the run: %s; left over from the run before: %s)",
                         qPrintable(o.option_id), qPrintable(o.pair),
                         int(&first_seen - opened_in[kill].data()) + 1,
                         int(opened_in[kill].size()), kill,
                         qPrintable(warned_after[kill].join(QLatin1Char(','))),
                         qPrintable(left_over.join(QLatin1Char(','))));
            }
        }
        left_over = warnings;
    }
    QCOMPARE(static_cast<int>(recorded.size()), in_file); // nothing the stand-in did not open
    qInfo("kills %d", kKills);
    qInfo("options_opened %d", opened);
    qInfo("options_recorded %d", in_file);
    qInfo("options_completed %d", completed);
    qInfo("options_warned %d", warned);
    qInfo("options_opened_after_the_kill %d", opened_after_kill);
    qInfo("requests_warned %d", warned_total);
    qInfo("options_lost %d", lost);
    QCOMPARE(lost, 0);
    QVERIFY(opened >= kKills);
    QVERIFY(completed > 0);
    klog::shutdown();
}

int main(int argc, char** argv) {
    if (argc > 1 && std::strcmp(argv[1], kChild) == 0)
        return trade_until_killed(argc, argv);
    QCoreApplication app(argc, argv);
    TestTradingCrash test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_trading_crash.moc"
