// The settings and data files of the instance data directory: exact layouts,
// defaults, and what happens with content that cannot be read or written.
#include "storage/error.h"
#include "storage/logging.h"
#include "storage/paths.h"
#include "storage/settings_files.h"
#include "support/test_env.h"

#include <QtTest>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <memory>
#include <sys/resource.h>
#include <unistd.h>

using namespace kavro;

namespace {

// Expected contents are compared byte for byte, so a change in spacing, member order or a final
// newline of a saved file fails the test until the golden file is changed with it.
std::string golden(const QString& name) {
    return read_file(test::test_data_dir() + "/storage/" + name);
}

// Runs fn with standard output going to a file; returns what was printed.
template <typename Fn> QString capture_stdout(Fn fn) {
    // The descriptor is redirected rather than the stream, so text written through stdio and text
    // written straight to descriptor 1 both land in the file.
    QTemporaryFile out;
    out.open();
    // Text still buffered from before would otherwise be flushed into the temporary file and be
    // taken for output of fn.
    std::fflush(stdout);
    const int saved = dup(1);
    dup2(out.handle(), 1);
    fn();
    // What fn printed may still sit in the stdio buffer. It has to be flushed while descriptor 1
    // points at the file, or it would go to the restored output and be missing from the result.
    std::fflush(stdout);
    dup2(saved, 1);
    close(saved);
    // Descriptor 1 was a duplicate of this file's handle and shared its offset, which now stands
    // behind the printed text, so reading has to start again from 0.
    out.seek(0);
    return QString::fromUtf8(out.readAll());
}

// A size limit on files this process writes, so that a save fails half-way
// the way it does on a full disk.
class FileSizeLimit {
public:
    // The limit holds for the whole process and for each file it writes, the log included, so keep
    // the object's scope down to the one save under test.
    explicit FileSizeLimit(rlim_t bytes) {
        getrlimit(RLIMIT_FSIZE, &old_);
        // By default SIGXFSZ ends the process. With the signal ignored, a write beyond the limit
        // fails with an error instead, which is what the save has to handle. This comes before the
        // limit is lowered.
        old_handler_ = std::signal(SIGXFSZ, SIG_IGN);
        rlimit lim = old_;
        // Just the soft limit is lowered. The hard limit stays, so the destructor can raise the
        // soft one again without special rights.
        lim.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &lim);
    }
    // Undone in reverse order: the old limit is back before SIGXFSZ can end the process again.
    ~FileSizeLimit() {
        setrlimit(RLIMIT_FSIZE, &old_);
        std::signal(SIGXFSZ, old_handler_);
    }

private:
    rlimit old_{};
    void (*old_handler_)(int) = nullptr;
};

// Events differ in their id alone. Written without any spaces, one takes at least 128 bytes, a
// figure the failed save test relies on to get past its size limit.
Json news_event(int id) {
    return Json::object({{"id", id},
                         {"date", "2026-03-05"},
                         {"time", "16:30"},
                         {"importance", "high"},
                         {"currency", "USD"},
                         {"event", "Nonfarm Payrolls"},
                         {"before", 0},
                         {"after", 0}});
}

} // namespace

// QtTest runs the private slots as tests, with init before and cleanup after each test function
// and each data row. A slot ending in _data is not a test but supplies the rows for the slot of
// the same name without that ending.
class TestSettingsFiles : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void first_start_writes_language_and_default_settings();
    void russian_day_keys_reset_schedule_to_defaults();
    void settings_are_returned_unchanged();
    void theme_readers_default_data();
    void theme_readers_default();
    void unreadable_settings_give_null_and_keep_file_data();
    void unreadable_settings_give_null_and_keep_file();
    void failed_settings_save_is_logged();

    void language_file_content_data();
    void language_file_content();
    void language_saved_on_one_line_and_failure_printed();

    void money_management_rows_keep_order_and_types();
    void unreadable_file_is_moved_aside_data();
    void unreadable_file_is_moved_aside();
    void money_management_save_failure_goes_to_caller();

    void news_round_trip_golden();
    void failed_news_save_keeps_old_file_and_leaves_no_temp();
    void unreadable_news_give_empty_list_data();
    void unreadable_news_give_empty_list();

    void news_settings_round_trip_and_failures();

    void every_damaged_file_is_kept_aside_and_told_data();
    void every_damaged_file_is_kept_aside_and_told();
    void lost_settings_are_not_replaced_by_defaults();

private:
    // Declared outside the slots section, so QtTest does not run it as a test.
    QString log_text() const;
    // Replaced for every test and every data row, so files left by one do not reach the next.
    std::unique_ptr<test::TempDataDir> dir_;
};

void TestSettingsFiles::init() {
    dir_ = std::make_unique<test::TempDataDir>();
    // The log path comes from dir_, so the directory object has to exist first.
    klog::setup_file(dir_->file("logs/log.txt"), klog::kMaxLogBytes, klog::kLogBackups, false);
}

void TestSettingsFiles::cleanup() {
    // The log file lies inside the data directory, so logging ends before the directory object is
    // destroyed.
    klog::shutdown();
    dir_.reset();
}

// Reads the file while logging is still running, so the checks depend on an entry being in the
// file as soon as it has been logged.
QString TestSettingsFiles::log_text() const {
    return QString::fromStdString(read_file(dir_->file("logs/log.txt")));
}

void TestSettingsFiles::first_start_writes_language_and_default_settings() {
    // With no language.json, loading both returns "ru" and writes the file. A damaged file also
    // gives "ru", but then nothing is written.
    QCOMPARE(load_language(), QString("ru"));
    QCOMPARE(read_file(dir_->file("language.json")), golden("language.json"));

    // language.json exists by now, yet this still counts as a first start because mm_data.log is
    // missing. With both present the result would be null, as
    // lost_settings_are_not_replaced_by_defaults shows.
    const Json settings = load_additional_settings_data();
    QCOMPARE(settings, default_additional_settings());
    QCOMPARE(read_file(dir_->file("additional_settings_data.json")),
             golden("additional_settings_default.json"));
    QCOMPARE(settings_theme(settings), QString("light"));
    // An empty and a null QString compare equal, so this says that nothing at all was logged.
    QCOMPARE(log_text(), QString());
}

// A schedule keyed by Russian day names is replaced as a whole and the file is rewritten at once,
// in contrast to damaged content, which gives null and is moved aside.
void TestSettingsFiles::russian_day_keys_reset_schedule_to_defaults() {
    Json old = Json::object();
    old["pairs"] = Json::object({{"EURUSD", false}});
    Json schedule = Json::object();
    for (const char* day : {"Пн", "Вт", "Ср", "Чт", "Пт", "Сб", "Вс"})
        schedule[day] = Json::object({{"enabled", false}, {"intervals", Json::array()}});
    old["schedule"] = schedule;
    // The default theme is "light", so a "dark" that survived the reset would make the comparisons
    // below fail. The reset covers the whole object, not the schedule alone.
    old["theme"] = "dark";
    write_file(dir_->file("additional_settings_data.json"), dump_json(old));

    QCOMPARE(load_additional_settings_data(), default_additional_settings());
    QCOMPARE(read_file(dir_->file("additional_settings_data.json")),
             golden("additional_settings_default.json"));
}

void TestSettingsFiles::settings_are_returned_unchanged() {
    // Member order and values come back as they stand in the file.
    const std::string text = R"({
    "theme": "dark",
    "pairs": {
        "GBPJPY": false,
        "EURUSD": true
    },
    "schedule": {
        "0": {
            "enabled": false,
            "intervals": []
        }
    }
})";
    // The members are deliberately out of alphabetical order ("theme" before "pairs", "GBPJPY"
    // before "EURUSD"), and the schedule has a single day. Sorting the members or filling in
    // missing days would change the text.
    write_file(dir_->file("additional_settings_data.json"), text);
    const Json s = load_additional_settings_data();
    // Comparing dumped text makes member order and the four-space layout count, not just the
    // values.
    QCOMPARE(dump_json(s), text);
    save_additional_settings_data(s);
    QCOMPARE(read_file(dir_->file("additional_settings_data.json")), text);
}

// Two fallbacks meet here. A readable object without a usable theme reads as "dark", while an
// unreadable file is replaced by the default object, whose theme is "light".
void TestSettingsFiles::theme_readers_default_data() {
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QString>("theme");
    QTest::newRow("no theme member") << QByteArray(R"({"pairs": {}, "schedule": {}})") << "dark";
    QTest::newRow("light") << QByteArray(R"({"theme": "light"})") << "light";
    QTest::newRow("dark") << QByteArray(R"({"theme": "dark"})") << "dark";
    QTest::newRow("theme not text") << QByteArray(R"({"theme": 1})") << "dark";
    // Unreadable file: readers that need an object get the default object.
    QTest::newRow("unreadable") << QByteArray("{\"theme\": ") << "light";
}

void TestSettingsFiles::theme_readers_default() {
    QFETCH(QByteArray, content);
    QFETCH(QString, theme);
    write_file(dir_->file("additional_settings_data.json"), content.toStdString());
    QCOMPARE(settings_theme(additional_settings_or_default()), theme);
    // Null passed directly, without the step through additional_settings_or_default, gives "dark"
    // and not the default object's "light".
    QCOMPARE(settings_theme(Json(nullptr)), QString("dark"));
}

void TestSettingsFiles::unreadable_settings_give_null_and_keep_file_data() {
    QTest::addColumn<QByteArray>("content");
    QTest::newRow("not JSON") << QByteArray("pairs=EURUSD");
    // A file of zero bytes is not treated like a missing one: it gives null and is moved aside,
    // where a missing file on a first start gives the defaults.
    QTest::newRow("empty") << QByteArray("");
    QTest::newRow("half written") << QByteArray("{\"pairs\": {\"EURUSD\": tr");
    // Valid JSON, but the settings have to be an object.
    QTest::newRow("list") << QByteArray("[]");
    // The JSON structure is intact; the fault is in the text. Byte C3 opens a two-byte sequence
    // and 28 is not a continuation byte.
    QTest::newRow("invalid UTF-8") << QByteArray("{\"theme\": \"\xc3\x28\"}");
}

void TestSettingsFiles::unreadable_settings_give_null_and_keep_file() {
    QFETCH(QByteArray, content);
    const QString file = dir_->file("additional_settings_data.json");
    write_file(file, content.toStdString());
    // Null lets the caller tell lost settings from default ones. Returning the defaults here would
    // hide the damage.
    QVERIFY(load_additional_settings_data().is_null());
    // Kept aside as it was; nothing is written in its place.
    QVERIFY(!QFile::exists(file));
    const QStringList aside =
        QDir(dir_->path()).entryList({"additional_settings_data.json.broken-*"}, QDir::Files);
    QCOMPARE(aside.size(), 1);
    QCOMPARE(QByteArray::fromStdString(read_file(dir_->file(aside[0]))), content);
    QVERIFY2(log_text().contains(" ERROR Error loading settings: additional_settings_data.json"),
             qPrintable(log_text()));
    // Taking the notices also empties the list, so those of this row are not counted by a later
    // test.
    take_broken_file_notices();
}

void TestSettingsFiles::failed_settings_save_is_logged() {
    // A folder where the file should be: the save cannot put its file there.
    QVERIFY(QDir().mkpath(dir_->file("additional_settings_data.json/x")));
    // The save returns normally and reports through the log alone, unlike
    // save_money_management_data, which throws.
    save_additional_settings_data(default_additional_settings());
    QVERIFY(log_text().contains(" ERROR Error saving settings: "));
    // Something does stand at the path, so this is a failed read and not a first start: null, not
    // the defaults.
    QVERIFY(load_additional_settings_data().is_null());
    QVERIFY(log_text().contains(" ERROR Error loading settings: "));
    take_broken_file_notices();
}

void TestSettingsFiles::language_file_content_data() {
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QString>("language");
    QTest::newRow("english") << QByteArray(R"({"language": "en"})") << "en";
    QTest::newRow("russian") << QByteArray(R"({"language": "ru"})") << "ru";
    // A missing member is not damage. The language falls back to "ru", and the file stays as "{}"
    // with nothing logged.
    QTest::newRow("empty object") << QByteArray("{}") << "ru";
}

void TestSettingsFiles::language_file_content() {
    QFETCH(QByteArray, content);
    QFETCH(QString, language);
    const QString file = dir_->file("language.json");
    write_file(file, content.toStdString());
    QCOMPARE(load_language(), language);
    // A readable file keeps its content (damaged ones: every_damaged_file).
    QCOMPARE(QByteArray::fromStdString(read_file(file)), content);
    QCOMPARE(log_text(), QString());
}

void TestSettingsFiles::language_saved_on_one_line_and_failure_printed() {
    const QString file = dir_->file("language.json");
    save_language("en");
    // This file is written on one line with a space after the colon, not in the indented layout of
    // the settings file.
    QCOMPARE(read_file(file), std::string(R"({"language": "en"})"));
    QCOMPARE(load_language(), QString("en"));

    // A folder cannot be created where a file of that name stands, so the file goes first.
    QFile::remove(file);
    QVERIFY(QDir().mkpath(file + "/x"));
    const QString printed = capture_stdout([] { save_language("ru"); });
    QVERIFY2(printed.startsWith(QStringLiteral("Ошибка сохранения языка: ")), qPrintable(printed));
    QVERIFY(printed.endsWith('\n'));
    // Together with the check before it, this means one message on one line, even though it
    // carries the cause of the failure.
    QCOMPARE(printed.count('\n'), 1);
    QCOMPARE(log_text(), QString()); // printed only, not logged
}

void TestSettingsFiles::money_management_rows_keep_order_and_types() {
    // A missing table reads as an empty object and is no error.
    QCOMPARE(load_money_management_data(), Json::object());
    const QString file = dir_->file("mm_data.log");
    write_file(file, golden("mm_data.log"));

    const Json table = load_money_management_data();
    // The keys are collected in iteration order. Sorted as text, "10" and "11" would come between
    // "1" and "2", and the comparison would fail.
    QStringList keys;
    for (auto it = table.begin(); it != table.end(); ++it)
        keys << qstr(it.key());
    QCOMPARE(keys, QString("0 1 2 3 4 5 6 7 8 9 10 11").split(' '));
    const Json& row = table.at("0");
    // The investment is text while on_win and on_loss are integers. Turning "100" into a number on
    // loading would change the saved file.
    QVERIFY(row.at("investment").is_string());
    QCOMPARE(row.at("investment").get<std::string>(), std::string("100"));
    QVERIFY(row.at("on_win").is_number_integer());
    QVERIFY(row.at("on_loss").is_number_integer());
    QCOMPARE(table.at("10").at("on_loss").get<int>(), 12);

    // With the original gone, the comparison below can only succeed on what the save wrote.
    QFile::remove(file);
    save_money_management_data(table);
    QCOMPARE(read_file(file), golden("mm_data.log"));
}

void TestSettingsFiles::unreadable_file_is_moved_aside_data() {
    QTest::addColumn<QString>("file");
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QString>("reason");
    QTest::newRow("table not JSON") << "mm_data.log" << QByteArray("row 1: 100")
                                    << "mm_data.log: invalid JSON at line 1, column 1";
    QTest::newRow("table half written")
        << "mm_data.log" << QByteArray("{\"0\": {\"investment\": \"10")
        << "mm_data.log: invalid JSON at line 1, column 25";
    QTest::newRow("table is a list") << "mm_data.log" << QByteArray("[{}]")
                                     << "mm_data.log: expected a JSON object, found array";
    // A login file cut off after an old token member: the cause never quotes it.
    QTest::newRow("login cut off after a token")
        << "auth_data.log" << QByteArray("{\n    \"user_id\": \"42\",\n    \"token\": \"SECRET-77")
        << "auth_data.log: invalid JSON at line 3, column 24";
    // The reason names the member and the kind found, but not the value.
    QTest::newRow("login member of the wrong kind")
        << "auth_data.log" << QByteArray(R"({"user_id": ["42"]})")
        << "auth_data.log: member \"user_id\" is array, not text";
}

void TestSettingsFiles::unreadable_file_is_moved_aside() {
    QFETCH(QString, file);
    QFETCH(QByteArray, content);
    QFETCH(QString, reason);
    // Drops notices left by earlier tests, since exactly one is expected below.
    take_broken_file_notices();
    write_file(dir_->file(file), content.toStdString());
    if (file == QLatin1String("mm_data.log"))
        QCOMPARE(load_money_management_data(), Json::object());
    else
        QCOMPARE(load_auth_settings(), AuthData{});

    // Read as missing; the content is kept, beside, under a name of its own.
    QVERIFY(!QFile::exists(dir_->file(file)));
    // The pattern starts with the full file name, so a second copy of the same file would show up
    // in the count.
    const QStringList aside =
        QDir(dir_->path()).entryList({file + QStringLiteral(".broken-*")}, QDir::Files);
    QCOMPARE(aside.size(), 1);
    // The suffix is eight digits, a hyphen and six digits, as in
    // mm_data.log.broken-20260305-163000. Escaping the name keeps its dot from matching any
    // character.
    QVERIFY2(QRegularExpression(QRegularExpression::escape(file) +
                                QStringLiteral("\\.broken-\\d{8}-\\d{6}$"))
                 .match(aside[0])
                 .hasMatch(),
             qPrintable(aside[0]));
    // Kept as it was; a token member never stays in a file.
    const QByteArray kept = QByteArray::fromStdString(read_file(dir_->file(aside[0])));
    if (content.contains("\"token\"")) {
        QVERIFY(!kept.contains("SECRET"));
        // Content with a token is cut, not rewritten: what is kept has to be an unchanged leading
        // part of the original.
        QVERIFY(content.startsWith(kept));
    } else {
        QCOMPARE(kept, content);
    }

    const auto notices = take_broken_file_notices();
    QCOMPARE(int(notices.size()), 1);
    QCOMPARE(notices[0].file, file);
    QCOMPARE(notices[0].moved_to, aside[0]);
    QCOMPARE(notices[0].reason, reason);
    QVERIFY(!notices[0].reason.contains("SECRET"));
    // The first call handed the notices over and emptied the list, so each one is told once.
    QVERIFY(take_broken_file_notices().empty());
    QFile::remove(dir_->file(aside[0]));
}

void TestSettingsFiles::money_management_save_failure_goes_to_caller() {
    QVERIFY(QDir().mkpath(dir_->file("mm_data.log/x")));
    // This save lets the error out instead of logging it, so code calling it has to be ready to
    // catch Error.
    QVERIFY_EXCEPTION_THROWN(save_money_management_data(Json::object()), Error);
}

void TestSettingsFiles::news_round_trip_golden() {
    // A missing news file is an empty array, where the other loaders that start empty return an
    // object.
    QCOMPARE(load_news(), Json::array());
    const Json news = parse_json(golden("news.json"));
    save_news(news);
    QCOMPARE(read_file(dir_->file("news.json")), golden("news.json"));
    const Json back = load_news();
    QCOMPARE(back, news);
    // The golden file has an integer id in its first event and a text id in its second. Both kinds
    // have to come back as they were, with no conversion to a common type.
    QVERIFY(back[0].at("id").is_number_integer());
    QVERIFY(back[1].at("id").is_string());
    // An empty list replaces the file too.
    save_news(Json::array());
    QCOMPARE(read_file(dir_->file("news.json")), std::string("[]"));
}

void TestSettingsFiles::failed_news_save_keeps_old_file_and_leaves_no_temp() {
    const QString file = dir_->file("news.json");
    // A small file, well below the limit, that the failed save must leave untouched.
    save_news(Json::array({news_event(1)}));
    const std::string old = read_file(file);

    Json big = Json::array();
    for (int i = 0; i < 2000; ++i)
        big.push_back(news_event(i));
    // Makes sure the new content is larger than the 65536 bytes allowed below. With fewer or
    // shorter events the save would succeed and the test would prove nothing.
    QVERIFY(dump_json(big).size() > 100000);
    {
        // The inner block lifts the limit before the checks run, so that they and the later load
        // work under normal conditions.
        FileSizeLimit limit(64 * 1024); // the disk fills up during the save
        save_news(big);
    }
    QCOMPARE(read_file(file), old);
    // Lists files directly in the data directory. The log lies in the logs folder and so does not
    // count, while a leftover temporary file beside news.json would.
    QCOMPARE(QDir(dir_->path()).entryList(QDir::Files), QStringList{"news.json"});
    QVERIFY2(log_text().contains(" ERROR Error saving news: "), qPrintable(log_text()));
    QCOMPARE(load_news(), Json::array({news_event(1)}));
}

void TestSettingsFiles::unreadable_news_give_empty_list_data() {
    QTest::addColumn<QByteArray>("content");
    QTest::newRow("not JSON") << QByteArray("<html>");
    QTest::newRow("half written") << QByteArray("[{\"id\": 1,");
    // The reverse of the settings files: here an object is the wrong kind, because news has to be
    // a list.
    QTest::newRow("object") << QByteArray("{\"id\": 1}");
}

void TestSettingsFiles::unreadable_news_give_empty_list() {
    QFETCH(QByteArray, content);
    write_file(dir_->file("news.json"), content.toStdString());
    take_broken_file_notices();
    QCOMPARE(load_news(), Json::array());
    // Logged, kept aside and told, never read as an empty list in silence.
    QVERIFY2(log_text().contains(" ERROR news.json is unreadable ("), qPrintable(log_text()));
    QVERIFY(!QFile::exists(dir_->file("news.json")));
    const auto notices = take_broken_file_notices();
    QCOMPARE(int(notices.size()), 1);
    // moved_to is a bare name within the data directory, so it needs dir_->file to become a path.
    QCOMPARE(QByteArray::fromStdString(read_file(dir_->file(notices[0].moved_to))), content);
    QFile::remove(dir_->file(notices[0].moved_to));
}

void TestSettingsFiles::news_settings_round_trip_and_failures() {
    QCOMPARE(load_news_settings(), Json::object());
    const QString file = dir_->file("news_settings.json");
    const Json settings = parse_json(golden("news_settings.json"));
    // A null "enabled" is a valid stored value: it has to survive the round trip and is not
    // damage, whereas the text "yes" in the damage table below is.
    QVERIFY(settings.at("enabled").is_null());
    save_news_settings(settings);
    QCOMPARE(read_file(file), golden("news_settings.json"));
    QCOMPARE(load_news_settings(), settings);

    write_file(file, "[1, 2]");
    QCOMPARE(load_news_settings(), Json::object());
    QVERIFY(log_text().contains(QStringLiteral(" ERROR Ошибка загрузки настроек новостей: ")));
    // Clears the notice caused by the list above.
    take_broken_file_notices();

    QFile::remove(file);
    QVERIFY(QDir().mkpath(file + "/x"));
    // A failed save is logged and does not throw, as with the additional settings.
    save_news_settings(settings);
    QVERIFY(log_text().contains(QStringLiteral(" ERROR Ошибка сохранения настроек новостей: ")));
}

// Every file the program reads at start-up, each with every kind of damage:
// the content is kept aside as it was (a token excepted), the loader goes on
// with what the notice says applies, and nothing is written in its place.
// A new file is one row in `files`; a new kind of damage one in `damages`.
void TestSettingsFiles::every_damaged_file_is_kept_aside_and_told_data() {
    QTest::addColumn<QString>("file");
    QTest::addColumn<QByteArray>("content");
    // The enum travels as an int, a type QtTest columns accept without a metatype declaration, and
    // is compared as an int in the test.
    QTest::addColumn<int>("applies");

    // One entry gives six rows, one for each kind of damage, so the six files make 36 rows.
    struct FileCase {
        const char* name;
        // Must be an object written in full, because half of it has to be broken JSON: the 18
        // bytes of the language file become the 9 bytes {"languag.
        QByteArray valid;       // a readable file, cut short for "cut short"
        QByteArray wrong_types; // JSON of the right kind with a member of the wrong kind
        // What the notice has to say is in force after the damage; compared with its applies
        // field.
        NowApplies applies;
    };
    // None of these contents has a "token" member, which is why the test can demand an unchanged
    // copy for every row. For language.json the wrong value is still text: "de" is not an accepted
    // language, and that counts as damage too.
    const FileCase files[] = {
        {"mm_data.log", R"({"0": {"investment": "100", "expiration": "00:01:00"}})",
         R"({"0": "100"})", NowApplies::Defaults},
        {"auth_data.log", R"({"user_id": "42", "url": "wss://platform.example/ws"})",
         R"({"user_id": ["42"], "url": "wss://platform.example/ws"})", NowApplies::LoginCleared},
        {"additional_settings_data.json",
         R"({"pairs": {"EURUSD": false}, "schedule": {"0": {"enabled": true}}})",
         R"({"pairs": ["EURUSD"], "schedule": "always"})", NowApplies::TradingHeld},
        {"news_settings.json", R"({"enabled": true, "filter_settings": {"low_before": 5}})",
         R"({"enabled": "yes", "filter_settings": [5]})", NowApplies::TradingHeld},
        {"language.json", R"({"language": "en"})", R"({"language": "de"})", NowApplies::Russian},
        {"instances.json", R"({"/opt/kavro/kavro": "/nowhere/instance_0"})",
         R"({"/opt/kavro/kavro": 7})", NowApplies::InstanceFound},
    };
    for (const FileCase& f : files) {
        // 100000 bytes of balanced brackets. The loader has to reject them and return normally,
        // where unbounded recursion could exhaust the stack.
        const QByteArray deep = QByteArray(50000, '[') + QByteArray(50000, ']');
        const std::pair<const char*, QByteArray> damages[] = {
            {"not JSON", "settings = on"},
            {"not an object", "[1, 2, 3]"},
            {"invalid UTF-8", "{\"x\": \"\xc3\x28\"}"},
            {"cut short", f.valid.left(f.valid.size() / 2)},
            {"50000 levels deep", deep},
            {"wrong types", f.wrong_types},
        };
        for (const auto& [damage, content] : damages)
            QTest::addRow("%s: %s", f.name, damage) << f.name << content << int(f.applies);
    }
}

void TestSettingsFiles::every_damaged_file_is_kept_aside_and_told() {
    QFETCH(QString, file);
    QFETCH(QByteArray, content);
    QFETCH(int, applies);
    take_broken_file_notices();
    const QString path = dir_->file(file);
    write_file(path, content.toStdString());

    if (file == QLatin1String("mm_data.log")) {
        QCOMPARE(load_money_management_data(), Json::object());
    } else if (file == QLatin1String("auth_data.log")) {
        QCOMPARE(load_auth_settings(), AuthData{});
    } else if (file == QLatin1String("additional_settings_data.json")) {
        // Null, while the news settings below give an empty object, although the notice says
        // TradingHeld for both.
        QVERIFY(load_additional_settings_data().is_null());
    } else if (file == QLatin1String("news_settings.json")) {
        QCOMPARE(load_news_settings(), Json::object());
    } else if (file == QLatin1String("language.json")) {
        QCOMPARE(load_language(), QStringLiteral("ru"));
    } else if (file == QLatin1String("instances.json")) {
        // The one instance folder of the root is this copy's, found again.
        const QString own = dir_->file("instance_0123456789abcdef0123456789abcdef");
        // The folder exists before the call, so the lost entry can be recovered from the
        // directory. Returning any other path would mean that a new instance was started and the
        // old data left behind.
        QVERIFY(QDir().mkpath(own));
        QCOMPARE(get_or_create_instance_directory(dir_->path(), "/opt/kavro/kavro"), own);
        // The map has already been rewritten, so this load reads a sound file and adds no second
        // notice to the one counted below.
        QCOMPARE(load_instances(path), Json::object({{"/opt/kavro/kavro", sstr(own)}}));
    }

    // Nothing stands in the damaged file's place (the map excepted, which
    // is rewritten with what could be read).
    QCOMPARE(QFile::exists(path), file == QLatin1String("instances.json"));
    const QStringList aside = QDir(dir_->path()).entryList({file + ".broken-*"}, QDir::Files);
    QCOMPARE(aside.size(), 1);
    QCOMPARE(QByteArray::fromStdString(read_file(dir_->file(aside[0]))), content);
    const auto notices = take_broken_file_notices();
    QCOMPARE(int(notices.size()), 1);
    QCOMPARE(notices[0].file, file);
    QCOMPARE(notices[0].moved_to, aside[0]);
    QCOMPARE(int(notices[0].applies), applies);
    QVERIFY(!notices[0].reason.isEmpty());
    // The deep content is 100000 bytes long, so a reason that quoted it would go far beyond this
    // bound.
    QVERIFY(notices[0].reason.size() < 200); // the cause, never the content
}

void TestSettingsFiles::lost_settings_are_not_replaced_by_defaults() {
    // A copy used before (its language and table are there) whose pairs
    // file is gone.
    save_money_management_data(Json::object());
    QVERIFY(!additional_settings_lost());
    save_language("ru");
    QVERIFY(additional_settings_lost());
    // The loader follows the same rule: for a loss it returns null and, as the next check shows,
    // writes no file that would make the loss look like a first start.
    QVERIFY(load_additional_settings_data().is_null());
    QVERIFY(!QFile::exists(dir_->file("additional_settings_data.json")));
    // A first start is not a loss: the defaults are written.
    QFile::remove(dir_->file("mm_data.log"));
    QVERIFY(!additional_settings_lost());
    QCOMPARE(load_additional_settings_data(), default_additional_settings());

    // Readable, but without a schedule: nothing to trade by.
    QCOMPARE(additional_settings_problem(Json::object({{"pairs", Json::object()}})),
             std::optional<QString>("no \"schedule\""));
    QCOMPARE(additional_settings_problem(default_additional_settings()), std::nullopt);
}

// Runs the tests with a QCoreApplication, so no display is needed. The .moc file is included below
// because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(TestSettingsFiles)
#include "tst_settings_files.moc"
