// Starts the real program in a temporary home and checks what its start-up
// leaves behind: the printed paths, the instance map, the language file and
// the log.
#include "storage/json.h"
#include "storage/paths.h"

#include <QtTest>
#include <csignal>

using namespace kavro;

namespace {

QString build_dir() {
    const QString env = qEnvironmentVariable("KAVRO_BUILD_DIR");
    return env.isEmpty() ? QCoreApplication::applicationDirPath() + "/.." : env;
}

QString read_text(const QString& file) {
    QFile f(file);
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

// The program's folder copied to a place of the test's choosing, so the
// executable path (the key of the copy) is known and may hold any letters.
QString install_copy(const QString& folder) {
    const QDir bin(build_dir() + "/bin");
    QDir().mkpath(folder);
    for (const QFileInfo& f : bin.entryInfoList(QDir::Files))
        QFile::copy(f.absoluteFilePath(), folder + '/' + f.fileName());
    const QString exe = folder + "/kavro-rororav";
    QFile::setPermissions(exe, QFile::permissions(bin.filePath("kavro-rororav")));
    return QFileInfo(exe).canonicalFilePath();
}

class Program {
public:
    Program(const QString& exe, const QString& home) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("HOME", home + "/home");
        env.insert("XDG_DATA_HOME", home + "/data");
        env.insert("XDG_CACHE_HOME", home + "/cache");
        env.insert("QT_QPA_PLATFORM", "offscreen");
        process.setProcessEnvironment(env);
        process.setProgram(exe);
    }
    ~Program() {
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished(5000);
        }
    }
    // Waits until the program printed n lines on standard output.
    QStringList lines(int n) {
        QElapsedTimer t;
        t.start();
        while (out.count('\n') < n && t.elapsed() < 20000 &&
               process.state() != QProcess::NotRunning) {
            process.waitForReadyRead(200);
            out += QString::fromUtf8(process.readAllStandardOutput());
        }
        out += QString::fromUtf8(process.readAllStandardOutput());
        return out.split('\n', Qt::SkipEmptyParts);
    }

    QProcess process;
    QString out;
};

} // namespace

class TestStartup : public QObject {
    Q_OBJECT

private slots:
    void first_and_second_start_data();
    void first_and_second_start();
    void data_root_that_cannot_be_created_ends_start_up();
    void stored_language_at_start_up_data();
    void stored_language_at_start_up();
};

void TestStartup::first_and_second_start_data() {
    QTest::addColumn<QString>("folder");
    QTest::newRow("plain path") << "programs/kavro";
    QTest::newRow("Cyrillic path") << QStringLiteral("Пользователь/Программы");
}

void TestStartup::first_and_second_start() {
    QFETCH(QString, folder);
    QTemporaryDir home;
    const QString exe = install_copy(home.filePath(folder));
    const QString root = home.path() + "/data/" + app_name();
    const QString log_dir = home.path() + "/cache/" + app_name() + "/log";

    QString data_dir;
    for (int run = 1; run <= 2; ++run) {
        Program p(exe, home.path());
        p.process.start();
        QVERIFY(p.process.waitForStarted());
        const QStringList lines = p.lines(2);
        QCOMPARE(lines.size(), 2);
        QCOMPARE(lines[0], exe);

        const Json map = parse_json(read_file(root + "/instances.json"));
        QCOMPARE(map.size(), std::size_t(1));
        if (run == 1)
            data_dir = qstr(map.at(sstr(exe)).get<std::string>());
        QCOMPARE(qstr(map.at(sstr(exe)).get<std::string>()), data_dir); // same folder again
        QCOMPARE(lines[1], data_dir + ' ' + log_dir);

        const QString log = data_dir + "/logs/log.txt";
        QTRY_VERIFY_WITH_TIMEOUT(read_text(log).count(" INFO APP started!\n") == run, 20000);
        QVERIFY(read_text(log).contains(
            QRegularExpression(R"(^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d,\d{3} INFO APP started!$)",
                               QRegularExpression::MultilineOption)));
        QVERIFY(QFileInfo(log_dir).isDir());
        QTRY_COMPARE_WITH_TIMEOUT(read_text(data_dir + "/language.json"),
                                  QString(R"({"language": "ru"})"), 20000);
        QVERIFY(p.process.state() == QProcess::Running);

        // Ctrl+C in the console: the program ends without an error line.
        ::kill(static_cast<pid_t>(p.process.processId()), SIGINT);
        QVERIFY(p.process.waitForFinished(10000));
        QVERIFY(!read_text(log).contains("Uncaught exception"));
    }
    // The map was written once, as pure ASCII.
    for (const char c : read_file(root + "/instances.json"))
        QVERIFY(static_cast<unsigned char>(c) < 0x80);
}

void TestStartup::data_root_that_cannot_be_created_ends_start_up() {
    QTemporaryDir home;
    const QString exe = install_copy(home.filePath("bin"));
    // A regular file where the application-data folder should be.
    write_file(home.path() + "/data", "in the way");
    Program p(exe, home.path());
    p.process.start();
    QVERIFY(p.process.waitForFinished(20000));
    QCOMPARE(p.process.exitStatus(), QProcess::NormalExit);
    QVERIFY(p.process.exitCode() != 0);
    const QString err = QString::fromUtf8(p.process.readAllStandardError());
    QVERIFY2(err.contains("Start-up failed: ") && err.contains(home.path() + "/data"),
             qPrintable(err));
    // Only the executable path was printed, and no log exists anywhere.
    QCOMPARE(p.lines(1), QStringList{exe});
    QVERIFY(!QFileInfo::exists(home.path() + "/cache"));
}

void TestStartup::stored_language_at_start_up_data() {
    QTest::addColumn<QString>("language");
    QTest::addColumn<bool>("with_translation");
    QTest::addColumn<bool>("starts");
    QTest::addColumn<bool>("warned"); // "Не удалось загрузить перевод" printed
    QTest::newRow("english") << "en" << true << true << false;
    QTest::newRow("english without its translation file") << "en" << false << true << true;
    // Kept aside and told; the program starts in Russian.
    QTest::newRow("a language without a locale") << "de" << true << true << false;
    QTest::newRow("a damaged language file") << "en\"" << true << true << false;
}

// The translation is loaded before the window is built; a missing file is
// reported and the program runs in Russian; a language file that cannot be
// used is kept aside and the program runs in Russian.
void TestStartup::stored_language_at_start_up() {
    QFETCH(QString, language);
    QFETCH(bool, with_translation);
    QFETCH(bool, starts);
    QFETCH(bool, warned);
    QTemporaryDir home;
    const QString exe = install_copy(home.filePath("bin"));
    QVERIFY(QFileInfo::exists(home.filePath("bin/translations_en.qm")));
    if (!with_translation)
        QVERIFY(QFile::remove(home.filePath("bin/translations_en.qm")));

    // A first run finds the data folder and writes "ru".
    QString data_dir;
    {
        Program p(exe, home.path());
        p.process.start();
        const QStringList lines = p.lines(2);
        QCOMPARE(lines.size(), 2);
        data_dir = lines[1].section(' ', 0, 0);
        QTRY_VERIFY_WITH_TIMEOUT(
            read_text(data_dir + "/logs/log.txt").contains(" INFO APP started!\n"), 20000);
        ::kill(static_cast<pid_t>(p.process.processId()), SIGINT);
        QVERIFY(p.process.waitForFinished(10000));
    }
    write_file(data_dir + "/language.json",
               "{\"language\": \"" + language.toStdString() + "\"}");

    Program p(exe, home.path());
    p.process.start();
    const QString log = data_dir + "/logs/log.txt";
    if (starts && language != QLatin1String("en")) {
        // Told in a box over the window, which waits for the user: the
        // program is up, in Russian, with the file kept aside.
        QTRY_VERIFY_WITH_TIMEOUT(read_text(log).contains(" ERROR language.json is unreadable"),
                                 20000);
        QVERIFY(p.process.state() == QProcess::Running);
        ::kill(static_cast<pid_t>(p.process.processId()), SIGKILL);
        QVERIFY(p.process.waitForFinished(10000));
    } else if (starts) {
        QTRY_VERIFY_WITH_TIMEOUT(read_text(log).count(" INFO APP started!\n") == 2, 20000);
        QVERIFY(p.process.state() == QProcess::Running);
        ::kill(static_cast<pid_t>(p.process.processId()), SIGINT);
        QVERIFY(p.process.waitForFinished(10000));
    } else {
        QVERIFY(p.process.waitForFinished(20000));
        QVERIFY(p.process.exitCode() != 0);
        QVERIFY(read_text(log).contains("Exception occurred"));
        QCOMPARE(read_text(log).count(" INFO APP started!\n"), 1);
    }
    const QStringList lines = p.lines(3);
    QCOMPARE(lines.contains(QStringLiteral("Не удалось загрузить перевод")), warned);
    if (language != QLatin1String("en")) {
        QVERIFY(!QFileInfo::exists(data_dir + "/language.json"));
        QCOMPARE(QDir(data_dir).entryList({"language.json.broken-*"}, QDir::Files).size(), 1);
        QVERIFY(read_text(log).contains(" ERROR language.json is unreadable"));
    }
}

QTEST_GUILESS_MAIN(TestStartup)
#include "tst_startup.moc"
