// The token in the OS credential store (a real Secret Service on a private
// session bus) and the login settings file around it.
#include "storage/credential_store.h"
#include "storage/error.h"
#include "storage/logging.h"
#include "storage/paths.h"
#include "storage/settings_files.h"
#include "support/test_env.h"

#include <QDirIterator>
#include <QProcess>
#include <QtTest>
#include <memory>
#include <thread>

using namespace kavro;

namespace {

// Checks that a saved login is split, with the token in the credential store and the other members
// in auth_data.log, and that loading joins them again. init() gives each test a fresh data
// directory and log, which cleanup() takes down again. For a store that can't be reached, a test
// starts this same program with a bad bus address; main() sees the mode variable and runs
// child_main() in place of the tests. The child works in the parent's directory, so the parent can
// search the files it leaves.
const char kChildMode[] = "KAVRO_CREDENTIAL_CHILD";
const char kChildDir[] = "KAVRO_CREDENTIAL_CHILD_DIR";
const QString kSecret = QStringLiteral("tok-7f3a9c!secret$Ключ");

std::string golden(const QString& name) {
    return read_file(test::test_data_dir() + "/storage/" + name);
}

// Apart from the token, these values must match the golden auth_data.log, which a saved login is
// compared with byte for byte.
AuthData full_login(const QString& token) {
    AuthData a;
    a.selected_type_account = "real_rub";
    a.token = token;
    a.user_id = "123456";
    a.url = "wss://127.0.0.1:8443/ws";
    a.mt4_url = "http://127.0.0.1:81";
    return a;
}

// Every file under the folder whose bytes contain the text.
QStringList files_containing(const QString& folder, const QString& text) {
    QStringList found;
    // Hidden files and subfolders count too: a temporary copy or the log under logs/ could hold
    // the token as well.
    QDirIterator it(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        QFile f(it.next());
        if (f.open(QIODevice::ReadOnly) && f.readAll().contains(text.toUtf8()))
            found << f.fileName();
    }
    return found;
}

// Run in a child process whose session bus address leads nowhere: the store
// cannot be reached. Prints what happened; the parent checks it.
int child_main() {
    // The child takes over the parent's directory, and the paths are set before the log and the
    // store are used.
    InstancePaths p;
    p.data_dir = qEnvironmentVariable(kChildDir);
    p.logs_folder = p.data_dir + "/logs";
    p.log_dir = p.data_dir + "/userlog";
    set_instance_paths(p);
    klog::setup_file(p.logs_folder + "/log.txt", klog::kMaxLogBytes, klog::kLogBackups, false);
    // Less than the 30 s the parent waits, so a call that hangs can end in the child's own error
    // and not in the parent's timeout.
    credential_store::set_timeout_ms(20000);
    const QByteArray mode = qgetenv(kChildMode);
    // Exit code 3 means that a kavro Error was caught; 2, at the end, an unknown mode. This lets
    // the parent tell the expected failure from a crash.
    if (mode == "save") {
        try {
            save_auth_data(full_login(kSecret));
            std::printf("saved\n");
            return 0;
        } catch (const Error& e) {
            std::printf("error: %s\n", e.what());
            return 3;
        }
    }
    if (mode == "load") {
        const AuthData a = load_auth_data(); // must not throw
        // Says only whether there is a token, so its text never gets into the output.
        std::printf("user_id=%s token=%s\n", qPrintable(a.user_id.value_or("-")),
                    a.token ? "present" : "absent");
        return 0;
    }
    return 2;
}

} // namespace

class TestCredentialStore : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void token_round_trip();
    void instance_directories_keep_separate_tokens();
    void works_from_another_thread();
    void saved_login_keeps_token_out_of_files();
    void save_writes_only_present_members();
    void token_in_old_file_is_used_then_moved_to_store();
    void token_in_old_file_survives_save_without_token();
    void store_entry_wins_over_old_file();
    void unreadable_login_file_is_moved_aside();
    void token_of_a_damaged_old_file_reaches_the_store_data();
    void token_of_a_damaged_old_file_reaches_the_store();
    void unreachable_store_fails_save_and_writes_nothing();
    void unreachable_store_still_loads_other_settings();

private:
    QProcessEnvironment child_env(const QString& mode) const;
    std::unique_ptr<test::TempDataDir> dir_;
};

void TestCredentialStore::initTestCase() {
    // A skip in initTestCase skips the whole class, so cleanup() does not get to delete a token
    // from the user's own store.
    if (!qEnvironmentVariableIsSet("KAVRO_PRIVATE_SECRET_SERVICE"))
        QSKIP("runs only inside scripts/with-secret-service, never on the user's own keyring");
    credential_store::set_timeout_ms(20000);
}

void TestCredentialStore::init() {
    dir_ = std::make_unique<test::TempDataDir>();
    // The log lies inside the directory, so the directory comes first.
    klog::setup_file(dir_->file("logs/log.txt"), klog::kMaxLogBytes, klog::kLogBackups, false);
}

void TestCredentialStore::cleanup() {
    // Runs after a failed test too. The token goes first, while the directory its entry belongs to
    // is still in place, and the log is shut down before its folder is removed.
    credential_store::delete_token();
    klog::shutdown();
    dir_.reset();
}

void TestCredentialStore::token_round_trip() {
    QCOMPARE(credential_store::read_token(), std::nullopt);
    credential_store::write_token(kSecret);
    QCOMPARE(credential_store::read_token(), std::optional<QString>(kSecret));
    credential_store::write_token("second");
    QCOMPARE(credential_store::read_token(), std::optional<QString>("second"));
    credential_store::write_token(""); // a cleared token field stays cleared
    QCOMPARE(credential_store::read_token(), std::optional<QString>(""));
    credential_store::delete_token();
    QCOMPARE(credential_store::read_token(), std::nullopt);
    credential_store::delete_token(); // nothing to remove is fine
}

void TestCredentialStore::instance_directories_keep_separate_tokens() {
    QTemporaryDir other;
    credential_store::write_token("token of this copy");
    // Entries are kept by data directory: calls without a path mean this instance's own.
    credential_store::write_token(other.path(), "token of the other copy");
    QCOMPARE(credential_store::read_token(), std::optional<QString>("token of this copy"));
    QCOMPARE(credential_store::read_token(other.path()),
             std::optional<QString>("token of the other copy"));
    // cleanup() removes just this instance's entry, so the other one is deleted here, which also
    // shows that the first is left alone.
    credential_store::delete_token(other.path());
    QCOMPARE(credential_store::read_token(), std::optional<QString>("token of this copy"));
}

void TestCredentialStore::works_from_another_thread() {
    std::optional<QString> seen;
    std::thread worker([&] {
        credential_store::write_token("from a worker");
        seen = credential_store::read_token();
    });
    // join() makes the write to seen visible to this thread, so no lock is needed.
    worker.join();
    QCOMPARE(seen, std::optional<QString>("from a worker"));
    QCOMPARE(credential_store::read_token(), std::optional<QString>("from a worker"));
}

void TestCredentialStore::saved_login_keeps_token_out_of_files() {
    save_auth_data(full_login(kSecret));
    QCOMPARE(read_file(dir_->file("auth_data.log")), golden("auth_data.log"));
    QCOMPARE(load_auth_data(), full_login(kSecret));
    QCOMPARE(files_containing(dir_->path(), kSecret), QStringList());
    // The ASCII start is searched for by itself, as a file could hold the other letters in escaped
    // form and the whole text would not match.
    QCOMPARE(files_containing(dir_->path(), "tok-7f3a9c"), QStringList());
}

void TestCredentialStore::save_writes_only_present_members() {
    AuthData only_address;
    only_address.mt4_url = "http://127.0.0.1:80";
    save_auth_data(only_address);
    // Absent members are left out instead of being written as null.
    QCOMPARE(read_file(dir_->file("auth_data.log")),
             std::string("{\n    \"mt4_url\": \"http://127.0.0.1:80\"\n}"));
    QCOMPARE(load_auth_data(), only_address);
    QCOMPARE(load_auth_data().token, std::nullopt);
}

void TestCredentialStore::token_in_old_file_is_used_then_moved_to_store() {
    QCOMPARE(load_auth_data(), AuthData{}); // no file yet
    write_file(dir_->file("auth_data.log"), R"({
    "selected_type_account": "demo",
    "token": "legacy-token",
    "user_id": "42",
    "url": "wss://127.0.0.1:8443/ws"
})");
    AuthData loaded = load_auth_data();
    QCOMPARE(loaded.token, std::optional<QString>("legacy-token"));
    QCOMPARE(loaded.user_id, std::optional<QString>("42"));
    QCOMPARE(loaded.mt4_url, std::nullopt);

    // Saving puts the token into the store and rewrites the file without it; the other members
    // keep their order.
    save_auth_data(loaded);
    QCOMPARE(credential_store::read_token(), std::optional<QString>("legacy-token"));
    QCOMPARE(read_file(dir_->file("auth_data.log")), std::string(R"({
    "selected_type_account": "demo",
    "user_id": "42",
    "url": "wss://127.0.0.1:8443/ws"
})"));
    QCOMPARE(load_auth_data(), loaded);
}

void TestCredentialStore::token_in_old_file_survives_save_without_token() {
    write_file(dir_->file("auth_data.log"), R"({"token": "legacy-token", "user_id": "42"})");
    AuthData address_only;
    address_only.mt4_url = "http://127.0.0.1:80";
    // This save carries no token, yet it rewrites the file that holds the only copy, so that copy
    // must reach the store or be lost.
    save_auth_data(address_only);
    QVERIFY(!qstr(read_file(dir_->file("auth_data.log"))).contains("legacy-token"));
    QCOMPARE(credential_store::read_token(), std::optional<QString>("legacy-token"));
}

void TestCredentialStore::store_entry_wins_over_old_file() {
    credential_store::write_token("from the store");
    write_file(dir_->file("auth_data.log"), R"({"token": "legacy-token", "user_id": 42})");
    // With a token in both places, the one in the file is ignored.
    const AuthData a = load_auth_data();
    QCOMPARE(a.token, std::optional<QString>("from the store"));
    QCOMPARE(a.user_id, std::optional<QString>("42")); // a number typed by hand
}

void TestCredentialStore::unreadable_login_file_is_moved_aside() {
    // Unreadable content is moved aside and read as no login at all; the
    // store's token is not offered without the rest of the login.
    credential_store::write_token("from the store");
    write_file(dir_->file("auth_data.log"), "{\"user_id\": ");
    QCOMPARE(load_auth_data(), AuthData{});
    QVERIFY(!QFile::exists(dir_->file("auth_data.log")));
    QCOMPARE(int(take_broken_file_notices().size()), 1);
}

QProcessEnvironment TestCredentialStore::child_env(const QString& mode) const {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(kChildMode, mode);
    env.insert(kChildDir, dir_->path());
    // Nothing creates this socket, so connecting fails.
    env.insert("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + dir_->file("no-bus-here"));
    return env;
}

// An old login file that cannot be read, with the token still in it: the
// token goes into the store (unless the store has a newer one), the kept
// copy no longer holds it in any form, and the log never shows it.
void TestCredentialStore::token_of_a_damaged_old_file_reaches_the_store_data() {
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<bool>("store_had_one");
    QTest::addColumn<QString>("token"); // what the store holds afterwards; empty: nothing
    // This is valid JSON, but user_id is a list, so the login is refused as a whole. The escaped
    // quote in the token has to be decoded on the way to the store.
    QTest::newRow("beside a malformed member")
        << QByteArray(R"({"token": "tok/3:ab\"c", "user_id": ["42"]})") << false << "tok/3:ab\"c";
    // The text ends before the value of url, so it is not valid JSON; the token has to be found in
    // the raw text.
    QTest::newRow("too damaged to parse")
        << QByteArray("{\n    \"user_id\": \"42\",\n    \"token\": \"tok-Ключ/9\",\n    \"url\": ")
        << false << "tok-Ключ/9";
    QTest::newRow("the store's own token stays")
        << QByteArray(R"({"token": "tok-old", "user_id": ["42"]})") << true << "from the store";
    QTest::newRow("a token that is not text")
        << QByteArray(R"({"token": 17, "user_id": ["42"], "url": "wss://h/ws"})") << false << "";
    // Without a closing quote the token's end is unknown, and a part of it would be a wrong token.
    QTest::newRow("a token cut short is not taken")
        << QByteArray(R"({"user_id": "42", "token": "tok-cut)") << false << "";
}

void TestCredentialStore::token_of_a_damaged_old_file_reaches_the_store() {
    QFETCH(QByteArray, content);
    QFETCH(bool, store_had_one);
    QFETCH(QString, token);
    if (store_had_one)
        credential_store::write_token("from the store");
    write_file(dir_->file("auth_data.log"), content.toStdString());
    // Empties the list, so that the count below covers this load alone.
    take_broken_file_notices();

    const AuthData loaded = load_auth_data();
    QCOMPARE(loaded.token.value_or(QString()), token);
    QCOMPARE(credential_store::read_token().value_or(QString()), token);
    const auto notices = take_broken_file_notices();
    QCOMPARE(int(notices.size()), 1);
    // The notice is LoginTokenKept whenever a token is left, be it rescued from the file or
    // already in the store.
    QCOMPARE(notices[0].applies,
             token.isEmpty() ? NowApplies::LoginCleared : NowApplies::LoginTokenKept);
    // No file of the instance holds the token, nor the log.
    for (const char* part : {"tok/3", "tok-Ключ", "tok-old", "tok-cut"})
        QVERIFY2(files_containing(dir_->path(), QString::fromUtf8(part)).isEmpty(), part);
    // moved_to is relative to the data directory. The copy must keep the other members, so
    // emptying it would not pass.
    const QByteArray kept = QByteArray::fromStdString(read_file(dir_->file(notices[0].moved_to)));
    QVERIFY(kept.contains("user_id"));
    if (content.contains("wss://h/ws"))
        QVERIFY(kept.contains("wss://h/ws")); // what follows the token is kept
}

void TestCredentialStore::unreachable_store_fails_save_and_writes_nothing() {
    QProcess child;
    child.setProcessEnvironment(child_env("save"));
    child.start(QCoreApplication::applicationFilePath(), {});
    QVERIFY(child.waitForFinished(30000));
    const QString out = QString::fromUtf8(child.readAllStandardOutput());
    QCOMPARE(child.exitCode(), 3);
    QVERIFY2(out.startsWith("error: Credential store error while saving the token: "),
             qPrintable(out));
    QVERIFY2(out.contains("cannot be reached"), qPrintable(out));
    // A failed save must leave no file, since that would be a login without its token.
    QVERIFY(!QFileInfo::exists(dir_->file("auth_data.log")));
    QCOMPARE(files_containing(dir_->path(), kSecret), QStringList());
    // Both output channels are checked; the search above covers the child's log file.
    QVERIFY(!out.contains(kSecret) &&
            !QString::fromUtf8(child.readAllStandardError()).contains(kSecret));
}

void TestCredentialStore::unreachable_store_still_loads_other_settings() {
    // The golden file holds no token, so the child has to ask the store and fails there.
    write_file(dir_->file("auth_data.log"), golden("auth_data.log"));
    QProcess child;
    child.setProcessEnvironment(child_env("load"));
    child.start(QCoreApplication::applicationFilePath(), {});
    QVERIFY(child.waitForFinished(30000));
    QCOMPARE(child.exitCode(), 0);
    QCOMPARE(QString::fromUtf8(child.readAllStandardOutput()),
             QString("user_id=123456 token=absent\n"));
    const QString log = qstr(read_file(dir_->file("logs/log.txt")));
    QVERIFY2(log.contains(" ERROR Cannot read the token: Credential store error while reading"),
             qPrintable(log));
}

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    // The arguments are left to Qt Test, so the child mode comes through the environment. The
    // check stands before the test object is made.
    if (qEnvironmentVariableIsSet(kChildMode))
        return child_main();
    TestCredentialStore tc;
    return QTest::qExec(&tc, argc, argv);
}

#include "tst_credential_store.moc"
