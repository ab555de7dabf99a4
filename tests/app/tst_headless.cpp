// The program without its window: started with --headless on prepared
// settings of a copy, it trades a signal sent by HTTP at the TLS platform
// stand-in, prints its event log as plain lines and ends cleanly on a stop
// signal; without a setting it needs it refuses with one line and status 2.
#include "engine/trading_rig.h"
#include "intake/signal_journal.h"
#include "statistics/statistic_store.h"
#include "statistics/write_ahead.h"
#include "storage/credential_store.h"
#include "storage/paths.h"
#include "support/http_client.h"

#include <QtTest>
#include <csignal>

using namespace std::chrono_literals;

namespace kavro::test {

namespace {

QString build_dir() {
    const QString env = qEnvironmentVariable("KAVRO_BUILD_DIR");
    return env.isEmpty() ? QCoreApplication::applicationDirPath() + "/.." : env;
}

QString program_path() {
    return QFileInfo(build_dir() + "/bin/kavro-rororav").canonicalFilePath();
}

QString read_text(const QString& file) {
    QFile f(file);
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

// A copy's own home: the data folder the program will choose is made here
// first and installed as this process's paths, so the settings and the
// token written below are the ones the program reads.
class Copy {
public:
    Copy() {
        const QString root = home_.path() + "/data/" + app_name();
        QDir().mkpath(root);
        data_dir = get_or_create_instance_directory(root, program_path());
        InstancePaths p;
        p.data_dir = data_dir;
        p.logs_folder = data_dir + "/logs";
        p.log_dir = home_.path() + "/cache/" + app_name() + "/log";
        QDir().mkpath(p.logs_folder);
        set_instance_paths(p);
    }
    ~Copy() {
        try {
            credential_store::delete_token(data_dir);
        } catch (const std::exception&) {
        }
    }
    QString home() const { return home_.path(); }
    QString file(const QString& name) const { return data_dir + '/' + name; }

    QString data_dir;

private:
    QTemporaryDir home_;
};

struct Finished {
    int code = -1;
    QProcess::ExitStatus status = QProcess::CrashExit;
};

class Program {
public:
    Program(const Copy& copy, const QStringList& args,
            const QProcessEnvironment& extra = QProcessEnvironment()) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("HOME", copy.home() + "/home");
        env.insert("XDG_DATA_HOME", copy.home() + "/data");
        env.insert("XDG_CACHE_HOME", copy.home() + "/cache");
        env.insert("SSL_CERT_FILE", sim::PlatformSim::ca_file());
        env.remove("QT_QPA_PLATFORM"); // no display is needed at all
        for (const QString& key : extra.keys())
            env.insert(key, extra.value(key));
        process.setProcessEnvironment(env);
        process.setProgram(program_path());
        process.setArguments(args);
        process.start();
    }
    ~Program() {
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished(5000);
        }
    }
    // Reads standard output until a line matches, the program ends or the
    // time is up; the first match.
    QRegularExpressionMatch wait_line(const QRegularExpression& re, int timeout_ms = 20000) {
        QElapsedTimer t;
        t.start();
        for (;;) {
            read();
            for (const QString& line : out.split('\n', Qt::SkipEmptyParts))
                if (auto m = re.match(line); m.hasMatch())
                    return m;
            if (t.elapsed() > timeout_ms || process.state() == QProcess::NotRunning)
                return {};
            process.waitForReadyRead(100);
        }
    }
    Finished finish(int timeout_ms = 20000) {
        Finished f;
        if (process.waitForFinished(timeout_ms) || process.state() == QProcess::NotRunning) {
            f.code = process.exitCode();
            f.status = process.exitStatus();
        }
        read();
        return f;
    }
    void read() {
        out += QString::fromUtf8(process.readAllStandardOutput());
        err += QString::fromUtf8(process.readAllStandardError());
    }

    QProcess process;
    QString out;
    QString err;
};

// The library that makes a process see a time of the test's choosing,
// running on from there (the platform's rules depend on the weekday).
QString faketime_library() {
    for (const QFileInfo& dir : QDir("/usr/lib").entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot))
        if (QFileInfo f(dir.filePath() + "/faketime/libfaketimeMT.so.1"); f.exists())
            return f.filePath();
    return QFileInfo("/usr/lib/faketime/libfaketimeMT.so.1").exists()
               ? QStringLiteral("/usr/lib/faketime/libfaketimeMT.so.1")
               : QString();
}

// The program's clock starts at `t` and runs on from there.
QProcessEnvironment starting_at(const QDateTime& t) {
    QProcessEnvironment env;
    env.insert("LD_PRELOAD", faketime_library());
    env.insert("FAKETIME", "@" + t.toUTC().toString("yyyy-MM-dd HH:mm:ss"));
    env.insert("TZ", "UTC");
    return env;
}

// Settings as the window leaves them after a Start on the stand-in.
void write_settings(const QString& platform_url, const QString& language) {
    save_language(language);
    write_rows({RigRow{}}, QStringLiteral("0"));
    save_additional_settings_data(FakeHost::default_settings());
    save_news_settings(Json{{"enabled", false}, {"filter_settings", Json::object()}});
    AuthData auth;
    auth.selected_type_account = QStringLiteral("demo");
    auth.user_id = kRigUser;
    auth.url = platform_url;
    auth.mt4_url = QStringLiteral("http://127.0.0.1");
    auth.token = kRigToken;
    save_auth_data(auth);
}

} // namespace

class HeadlessTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void help_lists_the_options();
    void signal_traded_and_stop_signal_ends_cleanly_data();
    void signal_traded_and_stop_signal_ends_cleanly();
    void what_the_last_run_left_is_told_and_holds_trading();
    void start_that_does_not_connect_data();
    void start_that_does_not_connect();
    void missing_setting_refuses_to_start_data();
    void missing_setting_refuses_to_start();

private:
    QTemporaryDir logs_;
};

void HeadlessTest::initTestCase() {
    if (!qEnvironmentVariableIsSet("KAVRO_PRIVATE_SECRET_SERVICE"))
        QSKIP("needs the private Secret Service (run through ctest)");
    QVERIFY2(!program_path().isEmpty(), "the program is not built");
    klog::setup_file(logs_.filePath(QStringLiteral("log.txt")), klog::kMaxLogBytes, 1, false);
    credential_store::set_timeout_ms(15000);
}

void HeadlessTest::help_lists_the_options() {
    Copy copy;
    Program p(copy, {"--help"});
    const Finished f = p.finish();
    QCOMPARE(f.status, QProcess::NormalExit);
    QCOMPARE(f.code, 0);
    for (const char* option : {"--headless", "--help", "--port"})
        QVERIFY2(p.out.contains(QLatin1String(option)), qPrintable(p.out));
    // Help only: no data folder is chosen, nothing is written.
    QVERIFY(!p.out.contains(copy.data_dir));
    QVERIFY(!QFileInfo::exists(copy.file("language.json")));

    Program wrong(copy, {"--headless", "--port", "many"});
    const Finished w = wrong.finish();
    QCOMPARE(w.code, 2);
    QVERIFY2(wrong.err.startsWith("--port needs a port number"), qPrintable(wrong.err));
}

void HeadlessTest::signal_traded_and_stop_signal_ends_cleanly_data() {
    QTest::addColumn<QString>("language");
    QTest::addColumn<int>("stop_signal");
    QTest::addColumn<QString>("connected_line");
    QTest::newRow("Russian, Ctrl+C")
        << "ru" << int(SIGINT) << QStringLiteral("Соединение установлено");
    QTest::newRow("English, SIGTERM") << "en" << int(SIGTERM) << QStringLiteral("Connected");
}

void HeadlessTest::signal_traded_and_stop_signal_ends_cleanly() {
    QFETCH(QString, language);
    QFETCH(int, stop_signal);
    QFETCH(QString, connected_line);

    QVERIFY2(!faketime_library().isEmpty(), "faketime is not installed (scripts/install-deps)");
    // A Wednesday noon in Moscow, for the program and the platform.
    sim::SimOptions so;
    so.user_id = kRigUser;
    so.token = kRigToken;
    so.time_scale = 0.001;
    so.clock = std::make_shared<ManualClock>(wednesday());
    sim::PlatformSim sim(so);
    Copy copy;
    write_settings(sim.url(), language);

    const int first_port = free_port_range(5);
    Program p(copy, {"--headless", "--port", QString::number(first_port)},
              starting_at(wednesday()));
    const QRegularExpressionMatch listening =
        p.wait_line(QRegularExpression(R"(^Receiving signals on http://127\.0\.0\.1:(\d+)/$)"));
    QVERIFY2(listening.hasMatch(), qPrintable(p.out + p.err));
    const int port = listening.captured(1).toInt();
    QVERIFY(port >= first_port && port < first_port + 5);
    const QRegularExpression event_line(
        QStringLiteral(R"(^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d (INFO|ERROR) %1)")
            .arg(QRegularExpression::escape(connected_line)));
    QVERIFY2(p.wait_line(event_line).hasMatch(), qPrintable(p.out));
    QVERIFY(sim.wait_for_received(QStringLiteral("only_pair_list"), 1, 10000ms));

    // The terminal's request, as it sends it.
    QCOMPARE(http_get(port, "/?pair=EURUSD&direct=up").status, 200);
    if (!sim.wait_for_received(QStringLiteral("option_send"), 1, 10000ms)) {
        p.read();
        for (const QString& l : QString(p.out + read_text(copy.file("logs/log.txt"))).split('\n'))
            qWarning("%s", qPrintable(l));
        QFAIL("no option_send at the platform");
    }
    // The platform's answer is on its way when the request is counted.
    QTRY_COMPARE_WITH_TIMEOUT(sim.opened().size(), std::size_t(1), 5000);
    const std::vector<sim::SimOption> opened = sim.opened();
    QCOMPARE(opened[0].pair, QStringLiteral("EURUSD"));
    QCOMPARE(opened[0].account, QStringLiteral("demo"));
    // The stop comes once the program has read the answer (its line follows
    // the record handed to the writer): a stop while the answer is still on
    // its way is told as an option that may be open, with no record.
    QVERIFY2(
        p.wait_line(QRegularExpression(QStringLiteral(
                        R"( (INFO|ERROR) (Опцион открыт\. Актив|Option opened\. Asset): EURUSD)")))
            .hasMatch(),
        qPrintable(p.out));

    ::kill(static_cast<pid_t>(p.process.processId()), stop_signal);
    const Finished f = p.finish();
    QVERIFY2(f.status == QProcess::NormalExit && f.code == 0,
             qPrintable(QString::number(f.code) + " " + p.err.right(700)));
    QVERIFY2(p.out.contains("Stopping on " + QString(stop_signal == SIGINT ? "SIGINT" : "SIGTERM")),
             qPrintable(p.out));

    // The trade is in the statistics file once the program is gone, and the
    // signal's record in the journal.
    const std::string stats = read_file(copy.file(STATISTIC_FILE_NAME));
    QVERIFY2(stats.find("\"EURUSD\"") != std::string::npos, stats.c_str());
    QVERIFY2(validate_statistic_data(parse_json(stats)), stats.c_str());
    const QString journal = read_text(copy.file(SIGNAL_JOURNAL_FILE));
    QVERIFY2(journal.contains("EURUSD"), qPrintable(journal));

    // Every event-log line is time, level and plain text; the token is in
    // no line at all.
    int event_lines = 0;
    for (const QString& line : p.out.split('\n', Qt::SkipEmptyParts)) {
        if (!QRegularExpression(R"(^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d )").match(line).hasMatch())
            continue;
        ++event_lines;
        QVERIFY2(QRegularExpression(R"(^\S+ \S+ (INFO|ERROR) \S)").match(line).hasMatch(),
                 qPrintable(line));
        QVERIFY2(!line.contains('<') && !line.contains("&lt;") && !line.contains("&amp;"),
                 qPrintable(line));
    }
    QVERIFY(event_lines >= 2);
    QVERIFY(!p.out.contains(kRigToken));
    QVERIFY(!p.err.contains(kRigToken));
}

void HeadlessTest::what_the_last_run_left_is_told_and_holds_trading() {
    QVERIFY2(!faketime_library().isEmpty(), "faketime is not installed (scripts/install-deps)");
    sim::SimOptions so;
    so.user_id = kRigUser;
    so.token = kRigToken;
    so.time_scale = 0.001;
    so.clock = std::make_shared<ManualClock>(wednesday());
    sim::PlatformSim sim(so);
    Copy copy;
    write_settings(sim.url(), "en");
    {
        QFile f(copy.file(ADDITIONAL_SETTINGS_FILE));
        QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write("{\"pairs\": {\"EURUSD\"");
    }
    // A request the last run sent, whose process is gone, with no answer.
    {
        const Json intent{{"kind", "intent"},
                          {"id", "g-1"},
                          {"pid", 0x3ffffff0},
                          {"pair", "GBPUSD"},
                          {"direction", "down"},
                          {"stake", 25.5},
                          {"expiration", "00:05:00"},
                          {"type_account", "demo"},
                          {"time", "03-03-2026 14:07:00"}};
        QFile f(write_ahead_path());
        QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(QByteArray::fromStdString(intent.dump()) + '\n');
    }

    Program p(copy, {"--headless", "--port", QString::number(free_port_range(5))},
              starting_at(wednesday()));
    // Both told as warning lines before any signal can come: the option that
    // may be open with its values, the file with where it went.
    const QRegularExpressionMatch unanswered = p.wait_line(QRegularExpression(
        R"(^\S+ \S+ ERROR Option GBPUSD:down .*25\.5.*00:05:00.*03-03-2026 14:07:00)"));
    QVERIFY2(unanswered.hasMatch(), qPrintable(p.out));
    const QRegularExpressionMatch told = p.wait_line(QRegularExpression(
        R"(^\S+ \S+ ERROR .*additional_settings_data\.json.*(additional_settings_data\.json\.broken-\S+))"));
    QVERIFY2(told.hasMatch(), qPrintable(p.out));
    QVERIFY(QFileInfo::exists(copy.data_dir + '/' +
                              told.captured(1).remove(QRegularExpression("[.,;:)]+$"))));
    const QRegularExpressionMatch listening =
        p.wait_line(QRegularExpression(R"(^Receiving signals on http://127\.0\.0\.1:(\d+)/$)"));
    QVERIFY2(listening.hasMatch(), qPrintable(p.out + p.err));
    QVERIFY(p.out.indexOf(told.captured(0)) < p.out.indexOf(listening.captured(0)));
    QVERIFY(p.out.indexOf(unanswered.captured(0)) < p.out.indexOf(listening.captured(0)));

    // A signal is taken and journalled, but not traded while the settings
    // are held.
    QCOMPARE(http_get(listening.captured(1).toInt(), "/?pair=EURUSD&direct=up").status, 200);
    QTRY_VERIFY_WITH_TIMEOUT(read_text(copy.file(SIGNAL_JOURNAL_FILE)).contains("EURUSD"), 10000);
    QCOMPARE(sim.count_received(QStringLiteral("option_send")), 0);

    ::kill(static_cast<pid_t>(p.process.processId()), SIGTERM);
    const Finished f = p.finish();
    QVERIFY2(f.status == QProcess::NormalExit && f.code == 0, qPrintable(p.err.right(700)));
    QCOMPARE(sim.count_received(QStringLiteral("option_send")), 0);
}

void HeadlessTest::start_that_does_not_connect_data() {
    QTest::addColumn<bool>("platform_there"); // false: nothing listens at its address
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("err_line");
    // A service manager restarts it on this status.
    QTest::newRow("platform unreachable") << false << 1 << "Could not connect to the platform";
    // The platform never greets: a stop while connecting ends it cleanly.
    QTest::newRow("stopped while connecting") << true << 0 << QString();
}

void HeadlessTest::start_that_does_not_connect() {
    QFETCH(bool, platform_there);
    QFETCH(int, code);
    QFETCH(QString, err_line);
    sim::SimOptions so;
    so.user_id = kRigUser;
    so.token = kRigToken;
    auto sim = std::make_unique<sim::PlatformSim>(so);
    sim->set_greeting_frames(0);
    const QString url = sim->url();
    if (!platform_there)
        sim.reset();
    Copy copy;
    write_settings(url, "en");

    Program p(copy, {"--headless", "--port", QString::number(free_port_range(5))});
    QVERIFY2(
        p.wait_line(QRegularExpression("^\\S+ \\S+ INFO Connecting to the platform")).hasMatch(),
        qPrintable(p.out + p.err));
    if (platform_there)
        ::kill(static_cast<pid_t>(p.process.processId()), SIGTERM);
    const Finished f = p.finish(60000);
    QCOMPARE(f.status, QProcess::NormalExit);
    QVERIFY2(f.code == code, qPrintable(QString::number(f.code) + ' ' + p.err.right(700)));
    if (!err_line.isEmpty())
        QVERIFY2(p.err.contains(QRegularExpression("^" + QRegularExpression::escape(err_line),
                                                   QRegularExpression::MultilineOption)),
                 qPrintable(p.err.right(700)));
    // No signal was ever taken.
    QVERIFY(!p.out.contains("Receiving signals"));
}

void HeadlessTest::missing_setting_refuses_to_start_data() {
    QTest::addColumn<QString>("drop"); // what is taken from complete settings
    QTest::addColumn<QString>("line"); // the start of the one line on standard error
    QTest::newRow("nothing saved") << "everything"
                                   << "No platform address (url) is saved";
    QTest::newRow("no platform address") << "url"
                                         << "No platform address (url) is saved";
    QTest::newRow("no user id") << "user_id"
                                << "No user id (user_id) is saved";
    QTest::newRow("no account type") << "selected_type_account"
                                     << "No account type (selected_type_account) is saved";
    QTest::newRow("no money-management table")
        << "mm_data.log"
        << "No money-management table is saved in mm_data.log";
    QTest::newRow("unusable money-management table")
        << "bad mm_data.log"
        << "The money-management table in mm_data.log cannot be used";
    QTest::newRow("no token in the store") << "token"
                                           << "The credential store holds no token";
    QTest::newRow("store out of reach") << "store"
                                        << "The credential store cannot be reached";
}

void HeadlessTest::missing_setting_refuses_to_start() {
    QFETCH(QString, drop);
    QFETCH(QString, line);
    Copy copy;
    QProcessEnvironment extra;
    if (drop != "everything") {
        write_settings(QStringLiteral("wss://127.0.0.1:1/"), "ru");
        if (drop == "url" || drop == "user_id" || drop == "selected_type_account") {
            Json auth = parse_json(read_file(copy.file(AUTH_DATA_FILE)));
            auth.erase(sstr(drop));
            QFile f(copy.file(AUTH_DATA_FILE));
            QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
            f.write(QByteArray::fromStdString(auth.dump(4)));
        } else if (drop == "mm_data.log") {
            QVERIFY(QFile::remove(copy.file(MM_DATA_FILE)));
        } else if (drop == "bad mm_data.log") {
            write_rows({RigRow{QStringLiteral("10"), QStringLiteral("99:99:99")}},
                       QStringLiteral("0"));
        } else if (drop == "token") {
            credential_store::delete_token(copy.data_dir);
        } else if (drop == "store") {
            extra.insert("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + copy.home() + "/no-such-bus");
        }
    }
    Program p(copy, {"--headless", "--port", QString::number(free_port_range(5))}, extra);
    const Finished f = p.finish(90000);
    QCOMPARE(f.status, QProcess::NormalExit);
    QCOMPARE(f.code, 2);
    // The program's log goes to standard error as well; the operator's line
    // is the last one there, and the only one of its kind.
    const QStringList err = p.err.split('\n', Qt::SkipEmptyParts);
    QVERIFY(!err.isEmpty());
    QVERIFY2(err.last().startsWith(line), qPrintable(p.err));
    QCOMPARE(p.err.count(line), 1);
    // Nothing was traded or listened for.
    QVERIFY(!p.out.contains("Receiving signals"));
}

} // namespace kavro::test

QTEST_GUILESS_MAIN(kavro::test::HeadlessTest)
#include "tst_headless.moc"
