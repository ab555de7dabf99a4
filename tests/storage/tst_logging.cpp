// The process-wide log: line format in Moscow time, rotation naming, errors
// with their traces, and lines of many threads kept whole.
#include "storage/error.h"
#include "storage/logging.h"
#include "storage/paths.h"
#include "storage/process_guard.h"
#include "support/test_env.h"

#include <QUrl>
#include <QtTest>
#include <chrono>
#include <ctime>
#include <stdexcept>
#include <sys/prctl.h>
#include <thread>
#include <vector>

using namespace kavro;
using namespace std::chrono;

namespace {

// Writes through the process-wide log into files of a temporary folder, reads them back with
// lines_of and takes each line apart with kLine, whose three groups are the time stamp, the level
// and the message. The log is global state, so a test first opens its own file with setup_file or
// setup, and cleanup() shuts the log down after every test and every data row, even a failed one.
// initTestCase() moves the process to a distant time zone before anything is logged. The
// description and trace of an error follow on lines of their own that kLine does not match.
const QRegularExpression
    kLine(R"(^(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d,\d{3}) (DEBUG|INFO|WARNING|ERROR|CRITICAL) (.*)$)");

// A file that cannot be opened gives an empty list, so callers notice it through their check of
// the line count.
QStringList lines_of(const QString& file) {
    QFile f(file);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    QStringList lines = QString::fromUtf8(f.readAll()).split('\n');
    // The newline that ends the last line leaves one empty piece after the split: "a\nb\n" gives
    // a, b and an empty text. Only that one is dropped, so a blank line elsewhere still counts.
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    return lines;
}

// Builds the moment from UTC fields, so the zone set in initTestCase() has no influence on the
// input of the time tests.
system_clock::time_point utc(int y, int mo, int d, int h, int mi, int s, int ms) {
    const QDateTime t(QDate(y, mo, d), QTime(h, mi, s, ms), Qt::UTC);
    return system_clock::time_point(milliseconds(t.toMSecsSinceEpoch()));
}

} // namespace

// Outside the anonymous namespace: traces name functions with external
// linkage only.
[[gnu::noinline]] void fail_deep_inside_the_engine() {
    // The attribute keeps this function from being merged into its caller, so it has a frame of
    // its own and error_with_description_and_trace() can find its name in the trace.
    throw Error("order book is empty");
}

class TestLogging : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();
    void moscow_time_regardless_of_zone_data();
    void moscow_time_regardless_of_zone();
    void line_format_and_levels();
    void held_lines_wait_for_their_release_data();
    void held_lines_wait_for_their_release();
    void threshold_from_environment_data();
    void threshold_from_environment();
    void secret_never_reaches_a_line();
    void secret_in_derived_forms_data();
    void secret_in_derived_forms();
    void long_lines_are_bounded_data();
    void long_lines_are_bounded();
    void process_stays_out_of_core_dumps();
    void existing_log_is_continued();
    void rotation_naming_data();
    void rotation_naming();
    void error_with_description_and_trace();
    void unhandled_error_line();
    void lines_of_many_threads_stay_whole();
    void setup_opens_log_in_logs_folder_and_takes_qt_messages();

private:
    // Shared by the tests of this class. Each one that uses it takes its own subfolder, because
    // setup_file continues a file that already exists and lines of another test would be counted.
    QTemporaryDir dir_;
};

void TestLogging::initTestCase() {
    // A machine far from Moscow, with daylight saving of its own.
    qputenv("TZ", "America/New_York");
    // Makes the C library take over the changed TZ now; setting the variable alone does not
    // guarantee that for every time function.
    tzset();
}

void TestLogging::cleanup() {
    // Several tests have shut the log down themselves by this point, so a repeated call must do no
    // harm.
    klog::shutdown();
}

void TestLogging::moscow_time_regardless_of_zone_data() {
    QTest::addColumn<qint64>("utc_ms");
    QTest::addColumn<QString>("text");
    // Rows carry plain milliseconds, a type QtTest can store in a column; the test turns them back
    // into a time point.
    auto ms = [](system_clock::time_point t) {
        return static_cast<qint64>(duration_cast<milliseconds>(t.time_since_epoch()).count());
    };
    // Moscow is three hours ahead of UTC, so 11:07:09 becomes 14:07:09. The process zone, New
    // York, would show 06:07:09.
    QTest::newRow("winter") << ms(utc(2026, 3, 5, 11, 7, 9, 123)) << "2026-03-05 14:07:09,123";
    QTest::newRow("summer, no Moscow DST")
        << ms(utc(2026, 7, 1, 11, 0, 0, 0)) << "2026-07-01 14:00:00,000";
    // Three hours after 22:30 it is 01:30 of the next day, so day, month and year all change. The
    // 5 milliseconds are padded to 005.
    QTest::newRow("new year in Moscow first")
        << ms(utc(2026, 12, 31, 22, 30, 0, 5)) << "2027-01-01 01:30:00,005";
    // At 07:00 UTC on this day New York clocks jump from 02:00 to 03:00. Moscow time must pass
    // through that moment without a step.
    QTest::newRow("New York DST switch night")
        << ms(utc(2026, 3, 8, 7, 0, 0, 999)) << "2026-03-08 10:00:00,999";
    // This is -1 ms from the epoch. It has to be rounded down to second -1 plus 999 ms; rounding
    // toward zero would give second 0 and a negative fraction.
    QTest::newRow("before 1970") << ms(utc(1969, 12, 31, 23, 59, 59, 999))
                                 << "1970-01-01 02:59:59,999";
}

void TestLogging::moscow_time_regardless_of_zone() {
    QFETCH(qint64, utc_ms);
    QFETCH(QString, text);
    QCOMPARE(QString::fromStdString(klog::timetz(system_clock::time_point(milliseconds(utc_ms)))),
             text);
}

void TestLogging::line_format_and_levels() {
    const QString file = dir_.filePath("format/log.txt");
    QDir().mkpath(QFileInfo(file).path());
    klog::setup_file(file, klog::kMaxLogBytes, klog::kLogBackups, false);
    // Stamps taken before and after enclose the five calls. They can be compared as text because
    // the fields have fixed widths and run from year to millisecond.
    const std::string before = klog::timetz(system_clock::now());
    klog::debug("d");
    klog::info(QStringLiteral("Сделка открыта: EURUSD"));
    // Braces must come through untouched: a message is plain text and not a format pattern.
    klog::warning(std::string("w {pair} {} {0}"));
    klog::error("e");
    klog::critical("c");
    const std::string after = klog::timetz(system_clock::now());

    // The log is still open here, so a line has to be in the file by the time the logging call
    // returns.
    const QStringList lines = lines_of(file);
    const QStringList levels{"DEBUG", "INFO", "WARNING", "ERROR", "CRITICAL"};
    const QStringList messages{"d", "Сделка открыта: EURUSD", "w {pair} {} {0}", "e", "c"};
    QCOMPARE(lines.size(), 5);
    for (int i = 0; i < lines.size(); ++i) {
        const auto m = kLine.match(lines[i]);
        QVERIFY2(m.hasMatch(), qPrintable(lines[i]));
        QCOMPARE(m.captured(2), levels[i]);
        QCOMPARE(m.captured(3), messages[i]);
        // The stamp is the current Moscow time.
        QVERIFY(m.captured(1).toStdString() >= before);
        QVERIFY(m.captured(1).toStdString() <= after);
    }
}

// The signal path's debug texts are neither built nor written before its
// frame is out, and they keep their place among the thread's other lines.
void TestLogging::held_lines_wait_for_their_release_data() {
    QTest::addColumn<QString>("ends");     // what lets the held lines out
    QTest::addColumn<QStringList>("order"); // the messages in the file
    QTest::newRow("released once the frame is out")
        << "release" << QStringList{"a", "b", "after"};
    QTest::newRow("another line of the thread comes first")
        << "info" << QStringList{"a", "b", "refused", "after"};
    QTest::newRow("the outermost scope ends (no frame went out)")
        << "scope" << QStringList{"a", "b", "after"};
}

void TestLogging::held_lines_wait_for_their_release() {
    QFETCH(QString, ends);
    QFETCH(QStringList, order);
    const QString file = dir_.filePath("held/log.txt");
    QDir().mkpath(QFileInfo(file).path());
    QFile::remove(file);
    klog::setup_file(file, klog::kMaxLogBytes, klog::kLogBackups, false);
    int built = 0;
    {
        klog::HeldLines outer;
        {
            klog::HeldLines inner; // the engine's own scope inside the session's
            klog::debug_later([&]() -> QString { return ++built, QStringLiteral("a"); });
            klog::debug_later([&]() -> QString { return ++built, QStringLiteral("b"); });
        }
        QCOMPARE(built, 0);
        QVERIFY(lines_of(file).isEmpty());
        if (ends == "release")
            klog::HeldLines::release();
        else if (ends == "info")
            klog::info("refused");
        if (ends != "scope")
            QCOMPARE(built, 2);
        // Once let out, nothing more is held in this scope.
        klog::debug_later([] { return QStringLiteral("after"); });
    }
    QCOMPARE(built, 2);
    QStringList messages;
    for (const QString& line : lines_of(file)) {
        const auto m = kLine.match(line);
        QVERIFY2(m.hasMatch(), qPrintable(line));
        messages << m.captured(3);
    }
    QCOMPARE(messages, order);
}

void TestLogging::threshold_from_environment_data() {
    QTest::addColumn<QByteArray>("setting");
    QTest::addColumn<QString>("written"); // first letters of the lines kept
    // A null QByteArray stands for a variable that is not set at all; threshold_from_environment()
    // then removes it instead of setting it to nothing.
    QTest::newRow("unset: everything") << QByteArray() << "diwec";
    QTest::newRow("unknown word: everything") << QByteArray("verbose") << "diwec";
    // Upper case and the spaces around the word are accepted.
    QTest::newRow("info") << QByteArray(" INFO ") << "iwec";
    QTest::newRow("warning") << QByteArray("warning") << "wec";
    QTest::newRow("error") << QByteArray("error") << "ec";
    QTest::newRow("critical") << QByteArray("critical") << "c";
}

void TestLogging::threshold_from_environment() {
    QFETCH(QByteArray, setting);
    QFETCH(QString, written);
    // The row's name becomes the file name, so no row continues the log of another.
    const QString file = dir_.filePath(QStringLiteral("threshold/%1.txt").arg(QTest::currentDataTag()));
    QDir().mkpath(QFileInfo(file).path());
    if (setting.isNull())
        qunsetenv("KAVRO_LOG_LEVEL");
    else
        qputenv("KAVRO_LOG_LEVEL", setting);
    klog::setup_file(file, klog::kMaxLogBytes, klog::kLogBackups, false);
    // The level is taken during setup, so the variable can go at once. Left in place, it would
    // also set the threshold of the tests that follow.
    qunsetenv("KAVRO_LOG_LEVEL");
    // debug_enabled() must give the same answer as the file: true exactly when the row expects the
    // d line to be kept.
    QCOMPARE(klog::debug_enabled(), written.startsWith(QLatin1Char('d')));
    klog::debug("d");
    klog::info("i");
    klog::warning("w");
    klog::error("e");
    klog::critical("c");
    // Joins the one-letter messages that reached the file, so a threshold of warning gives "wec".
    QString kept;
    for (const QString& line : lines_of(file))
        kept += kLine.match(line).captured(3);
    QCOMPARE(kept, written);
    klog::shutdown();
    QVERIFY(klog::debug_enabled()); // back to the default
}

void TestLogging::secret_never_reaches_a_line() {
    const QString file = dir_.filePath(QStringLiteral("secret/log.txt"));
    QDir().mkpath(QFileInfo(file).path());
    klog::setup_file(file, klog::kMaxLogBytes, klog::kLogBackups, false);
    // The spaces around the secret are not part of it: the lines below hold tok-1 without them and
    // must still be masked.
    klog::set_secret(QStringLiteral(" tok-1 "));
    // Each occurrence is replaced separately, so two in a row become six stars.
    klog::info("Got a signal: {\"pair\": \"tok-1\", \"direct\": \"tok-1tok-1\"}");
    klog::warning(QStringLiteral("Qt: wss://h/?token=tok-1"));
    QCOMPARE(QString::fromStdString(klog::masked("tok-1:up")), QStringLiteral("***:up"));
    // Clearing affects later lines only; the two already written keep their stars.
    klog::set_secret(QString());
    klog::info("tok-1 shown again once cleared");
    const QStringList lines = lines_of(file);
    QCOMPARE(lines.size(), 3);
    QCOMPARE(kLine.match(lines[0]).captured(3),
             QStringLiteral("Got a signal: {\"pair\": \"***\", \"direct\": \"******\"}"));
    QCOMPARE(kLine.match(lines[1]).captured(3), QStringLiteral("Qt: wss://h/?token=***"));
    QCOMPARE(kLine.match(lines[2]).captured(3), QStringLiteral("tok-1 shown again once cleared"));
}

// The forms the program itself turns the token into on its way to a line:
// a signal's direction loses its "/", an address is URL-encoded, the event
// log is HTML-escaped, a JSON text escapes quotes.
void TestLogging::secret_in_derived_forms_data() {
    QTest::addColumn<QString>("form");
    const QString token = QStringLiteral("aB/c+d&e\"f<g> h");
    QTest::newRow("as it is") << token;
    QTest::newRow("normalised, / dropped") << QStringLiteral("aBc+d&e\"f<g> h");
    QTest::newRow("normalised, lower case") << QStringLiteral("abc+d&e\"f<g> h");
    QTest::newRow("upper case with its /") << QStringLiteral("AB/C+D&E\"F<G> H");
    QTest::newRow("URL-encoded") << QString::fromLatin1(QUrl::toPercentEncoding(token));
    QTest::newRow("HTML-escaped") << token.toHtmlEscaped();
    QTest::newRow("JSON-escaped") << QStringLiteral("aB/c+d&e\\\"f<g> h");
}

void TestLogging::secret_in_derived_forms() {
    QFETCH(QString, form);
    const QString file = dir_.filePath(QStringLiteral("forms/log.txt"));
    QDir().mkpath(QFileInfo(file).path());
    QFile::remove(file);
    klog::setup_file(file, klog::kMaxLogBytes, klog::kLogBackups, false);
    klog::set_secret(QStringLiteral("aB/c+d&e\"f<g> h"));
    klog::warning(QStringLiteral("signal up") + form + QStringLiteral(" refused"));
    const QString console = klog::masked(QStringLiteral("pair:") + form);
    klog::set_secret(QString());
    const QStringList lines = lines_of(file);
    QCOMPARE(lines.size(), 1);
    QCOMPARE(kLine.match(lines[0]).captured(3), QStringLiteral("signal up*** refused"));
    QCOMPARE(console, QStringLiteral("pair:***"));
    QCOMPARE(klog::masked(form, QStringLiteral(" aB/c+d&e\"f<g> h")), QStringLiteral("***"));
}

void TestLogging::long_lines_are_bounded_data() {
    QTest::addColumn<QString>("message");
    QTest::addColumn<int>("left_out"); // characters; 0: the line is whole
    const int n = int(klog::kMaxLineBytes);
    QTest::newRow("at the bound") << QString(n, QLatin1Char('x')) << 0;
    QTest::newRow("a pair list of 201164 characters")
        << QStringLiteral("Cannot parse the pair list: ") + QString(201164 - 28, QLatin1Char('['))
        << 201164 - n;
    // Two-byte letters: the cut never splits one.
    QTest::newRow("Cyrillic") << QString(n, QChar(0x0416)) << n / 2;
    // The secret is masked before the cut, so no piece of it survives.
    QTest::newRow("secret across the bound")
        << QString(n - 3, QLatin1Char('x')) + QStringLiteral("tok-SECRET-42") << 0;
}

void TestLogging::long_lines_are_bounded() {
    QFETCH(QString, message);
    QFETCH(int, left_out);
    const QString file = dir_.filePath(QStringLiteral("bounded/log.txt"));
    QDir().mkpath(QFileInfo(file).path());
    QFile::remove(file);
    klog::setup_file(file, klog::kMaxLogBytes, klog::kLogBackups, false);
    klog::set_secret(QStringLiteral("tok-SECRET-42"));
    klog::error(message);
    klog::set_secret(QString());
    const QStringList lines = lines_of(file);
    QCOMPARE(lines.size(), 1);
    const QString logged = kLine.match(lines[0]).captured(3);
    QVERIFY(!logged.contains(QStringLiteral("SECRET")));
    QVERIFY(logged.toUtf8().size() <= int(klog::kMaxLineBytes) + 40);
    const QString marker = QStringLiteral("… (%1 characters more)").arg(left_out);
    if (left_out == 0) {
        QVERIFY(!logged.contains(QStringLiteral("characters more")));
    } else {
        QVERIFY2(logged.endsWith(marker), qPrintable(logged.right(60)));
        QVERIFY(message.startsWith(logged.chopped(marker.size())));
        QVERIFY(!logged.contains(QChar::ReplacementCharacter));
    }
}

void TestLogging::process_stays_out_of_core_dumps() {
    QVERIFY(keep_out_of_core_dumps());
    QCOMPARE(prctl(PR_GET_DUMPABLE, 0, 0, 0, 0), 0);
}

void TestLogging::existing_log_is_continued() {
    const QString file = dir_.filePath("continued/log.txt");
    QDir().mkpath(QFileInfo(file).path());
    // A finished line is placed in the file first. Setup has to append after it, neither emptying
    // the file nor moving it to a backup.
    write_file(file, "2026-03-05 14:07:09,123 INFO earlier run\n");
    klog::setup_file(file, klog::kMaxLogBytes, klog::kLogBackups, false);
    klog::info("this run");
    const QStringList lines = lines_of(file);
    QCOMPARE(lines.size(), 2);
    QCOMPARE(lines[0], QString("2026-03-05 14:07:09,123 INFO earlier run"));
    QVERIFY(lines[1].endsWith(" INFO this run"));
}

void TestLogging::rotation_naming_data() {
    // Every line is 38 bytes: 23 time + " INFO " + "line-NNN" + "\n".
    QTest::addColumn<int>("max_bytes");
    QTest::addColumn<int>("per_file");
    // Two lines make 38 + 38 = 76 bytes. Reaching the limit already counts as too much, so 76
    // allows one line per file and 77 allows two.
    QTest::newRow("second line would reach the limit") << 76 << 1;
    QTest::newRow("second line stays below the limit") << 77 << 2;
}

void TestLogging::rotation_naming() {
    QFETCH(int, max_bytes);
    QFETCH(int, per_file);
    QTemporaryDir dir;
    const QString file = dir.filePath("log.txt");
    klog::setup_file(file, static_cast<std::size_t>(max_bytes), 10, false);
    // Enough lines for eleven rotations, so the oldest backups are dropped.
    const int total = per_file * 12 + 1;
    for (int i = 0; i < total; ++i)
        klog::info(QString("line-%1").arg(i, 3, 10, QChar('0')));
    klog::shutdown();

    auto numbers_in = [](const QString& f) {
        QList<int> out;
        for (const QString& l : lines_of(f)) {
            const auto m = kLine.match(l);
            // Skips the five characters of "line-", so line-007 gives 7.
            out << m.captured(3).mid(5).toInt();
        }
        return out;
    };
    // log.txt holds the newest line(s), log.txt.1 the ones just before, and so
    // on up to log.txt.10; nothing older is kept.
    int newest = total - 1;
    QList<int> current = numbers_in(file);
    QCOMPARE(current.last(), newest);
    // Walks from the newest file to the oldest. The last number of each backup must be one less
    // than the first number of the file before it, which shows that no line is lost or doubled at
    // a rotation.
    int expected_last = current.first() - 1;
    for (int b = 1; b <= 10; ++b) {
        const QList<int> got = numbers_in(file + '.' + QString::number(b));
        QCOMPARE(got.size(), per_file);
        QCOMPARE(got.last(), expected_last);
        QVERIFY(QFileInfo(file + '.' + QString::number(b)).size() < max_bytes);
        expected_last = got.first() - 1;
    }
    QVERIFY(!QFileInfo::exists(file + ".11"));
    // log.txt and its ten backups.
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files).size(), 11);
    // The lines of the dropped backup are gone for good.
    QVERIFY(expected_last >= 0);
}

void TestLogging::error_with_description_and_trace() {
    const QString file = dir_.filePath("errors/log.txt");
    QDir().mkpath(QFileInfo(file).path());
    klog::setup_file(file, klog::kMaxLogBytes, klog::kLogBackups, false);
    try {
        fail_deep_inside_the_engine();
    } catch (...) {
        // No exception is passed here, so the call has to look up the one being handled and must
        // be made inside the handler.
        klog::exception("Exception occurred");
    }
    try {
        // An empty vector has no element 3, so at() throws std::out_of_range from library code.
        // This time the exception is handed over by reference.
        std::vector<int>{}.at(3);
    } catch (const std::exception& e) {
        klog::exception("Cannot read row", e);
    }
    const QStringList lines = lines_of(file);
    QVERIFY(lines.size() > 4);
    QVERIFY2(lines[0].endsWith(" ERROR Exception occurred"), qPrintable(lines[0]));
    QCOMPARE(lines[1], QString("kavro::Error: order book is empty"));
    QVERIFY(lines[2].startsWith("Traceback"));
    // The trace is the one of the place the error was raised.
    const int own = lines.indexOf(QRegularExpression(".*fail_deep_inside_the_engine.*"));
    QVERIFY2(own > 2, qPrintable(lines.join('\n')));

    const int second = lines.indexOf(QRegularExpression(".* ERROR Cannot read row$"));
    QVERIFY(second > own);
    QVERIFY2(lines[second + 1].startsWith("std::out_of_range: "), qPrintable(lines[second + 1]));
    QVERIFY(lines[second + 2].startsWith("Traceback"));
}

void TestLogging::unhandled_error_line() {
    const QString file = dir_.filePath("unhandled/log.txt");
    QDir().mkpath(QFileInfo(file).path());
    klog::setup_file(file, klog::kMaxLogBytes, klog::kLogBackups, false);
    try {
        throw std::logic_error("bad state");
    } catch (...) {
        // Takes the exception being handled, like klog::exception() without an argument, but
        // writes it at CRITICAL and with a fixed message.
        klog::log_current_as_unhandled();
    }
    const QStringList lines = lines_of(file);
    QVERIFY(lines.size() >= 3);
    QVERIFY2(lines[0].endsWith(" CRITICAL Uncaught exception"), qPrintable(lines[0]));
    QCOMPARE(lines[1], QString("std::logic_error: bad state"));
    QVERIFY(lines[2].startsWith("Traceback"));
}

void TestLogging::lines_of_many_threads_stay_whole() {
    const QString file = dir_.filePath("threads/log.txt");
    QDir().mkpath(QFileInfo(file).path());
    // Four threads write 250 lines of 239 bytes, 239,000 bytes in all. kMaxLogBytes has to be
    // larger, or a rotation would leave fewer than 1000 lines in this file.
    klog::setup_file(file, klog::kMaxLogBytes, klog::kLogBackups, false);
    const std::string payload(200, 'x');
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([t, &payload] {
            for (int i = 0; i < 250; ++i)
                klog::info("thread " + std::to_string(t) + " " + payload);
        });
    // The threads use payload by reference, so they must end before it does, and the file may be
    // counted only when all of them have finished.
    for (auto& th : threads)
        th.join();
    const QStringList lines = lines_of(file);
    QCOMPARE(lines.size(), 1000);
    for (const QString& l : lines) {
        const auto m = kLine.match(l);
        QVERIFY(m.hasMatch());
        QVERIFY(m.captured(3).endsWith(QString(200, 'x')));
        // "thread N " is 9 characters long. The exact length shows that no other line was mixed
        // in.
        QCOMPARE(m.captured(3).size(), 9 + 200);
    }
}

void TestLogging::setup_opens_log_in_logs_folder_and_takes_qt_messages() {
    test::TempDataDir data;
    InstancePaths p = instance_paths();
    // Setup must create the folder again by itself.
    QVERIFY(QDir(p.logs_folder).removeRecursively());
    // Removes the handler QtTest installed and remembers it. It is put back after shutdown(), so
    // that later messages reach the test output again.
    const QtMessageHandler previous = qInstallMessageHandler(nullptr);
    klog::setup(p);
    // The log file exists as soon as the log is set up.
    QVERIFY(QFileInfo(p.logs_folder + "/log.txt").isFile());
    QVERIFY(QFileInfo(p.log_dir).isDir());
    qWarning("library says %d", 42);
    klog::shutdown();
    qInstallMessageHandler(previous);
    const QStringList lines = lines_of(p.logs_folder + "/log.txt");
    // Exactly one line also means that setup and shutdown write nothing of their own.
    QCOMPARE(lines.size(), 1);
    QVERIFY2(lines[0].endsWith(" WARNING library says 42"), qPrintable(lines[0]));
}

QTEST_GUILESS_MAIN(TestLogging)
#include "tst_logging.moc"
