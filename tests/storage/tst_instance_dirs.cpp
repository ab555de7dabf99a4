// The instance data directory: one folder per copy of the executable, found
// again through "instances.json" in the per-version application-data root.
#include "storage/broken_files.h"
#include "storage/json.h"
#include "storage/paths.h"
#include "support/test_env.h"

#include <QtTest>

using namespace kavro;

namespace {

// Anchored at both ends: exactly 32 lowercase hex digits after the prefix, so a longer name or
// uppercase digits do not match.
const QRegularExpression kInstanceName("^instance_[0-9a-f]{32}$");

// A temporary home for one case: application-data and cache roots pointing
// into it, and a fake executable.
class Home {
public:
    // Sets the variables before a test asks for any path, so the chosen directories land under
    // base_. They are process-wide, so only one Home may be alive at a time. A sub folder such as
    // "Пользователь" becomes part of every path below it.
    explicit Home(const QString& sub = {}) {
        base_ = dir_.path() + (sub.isEmpty() ? QString() : '/' + sub);
        QDir().mkpath(base_);
        qputenv("XDG_DATA_HOME", QFile::encodeName(base_ + "/data"));
        qputenv("XDG_CACHE_HOME", QFile::encodeName(base_ + "/cache"));
    }
    ~Home() {
        qunsetenv("XDG_DATA_HOME");
        qunsetenv("XDG_CACHE_HOME");
    }
    QString base() const { return base_; }
    QString root() const { return base_ + "/data/" + app_name(); }
    QString map_file() const { return root() + "/instances.json"; }
    // Creates an empty file on first use because canonicalFilePath() returns an empty string for a
    // missing one. The canonical form also resolves links in the temporary path, so the result can
    // be compared directly with the keys of the map.
    QString exe(const QString& folder = "bin") const {
        const QString path = base_ + '/' + folder + "/kavro-rororav";
        QDir().mkpath(QFileInfo(path).path());
        QFile f(path);
        if (!f.exists()) {
            f.open(QIODevice::WriteOnly);
            f.close();
        }
        return QFileInfo(path).canonicalFilePath();
    }

private:
    QTemporaryDir dir_;
    QString base_;
};

Json read_map(const QString& file) {
    return parse_json(read_file(file));
}

// Stands for one program start; calling it again in the same process plays a later start. The
// encoded name lives until the end of the full expression, so the pointer stays valid during the
// call.
QString start(const QString& exe) {
    return choose_instance_paths(QFile::encodeName(exe).constData()).data_dir;
}

} // namespace

class TestInstanceDirs : public QObject {
    Q_OBJECT

private slots:
    void first_start_creates_root_map_and_folders();
    void second_start_reuses_directory_without_rewriting_map();
    void deleted_directory_gets_a_new_one();
    void second_copy_gets_its_own_directory();
    void unreadable_map_counts_as_empty_data();
    void unreadable_map_counts_as_empty();
    void damaged_map_finds_the_folder_again();
    void cyrillic_paths_are_escaped_and_found_again();
    void map_file_golden();
    void executable_path_is_absolute_with_links_resolved();
    void root_that_cannot_be_created_fails();
};

void TestInstanceDirs::first_start_creates_root_map_and_folders() {
    Home home;
    const QString exe = home.exe();
    const InstancePaths p = choose_instance_paths(QFile::encodeName(exe).constData());

    QVERIFY(QFileInfo(home.root()).isDir());
    QCOMPARE(QFileInfo(p.data_dir).path(), home.root());
    QVERIFY(kInstanceName.match(QFileInfo(p.data_dir).fileName()).hasMatch());
    QCOMPARE(p.logs_folder, p.data_dir + "/logs");
    // This folder lies under the cache root, outside the instance directory, unlike logs_folder.
    QCOMPARE(p.log_dir, home.base() + "/cache/" + app_name() + "/log");
    // Choosing the paths also makes them current: instance_paths() and data_file() already use
    // them without a separate set_instance_paths() call.
    QCOMPARE(instance_paths().data_dir, p.data_dir);
    QCOMPARE(data_file("news.json"), p.data_dir + "/news.json");

    const Json map = read_map(home.map_file());
    QCOMPARE(map.size(), std::size_t(1));
    QCOMPARE(qstr(map.at(sstr(exe)).get<std::string>()), p.data_dir);

    init_dirs(p);
    QVERIFY(QFileInfo(p.logs_folder).isDir());
    QVERIFY(QDir(p.logs_folder).isEmpty());
    QVERIFY(QFileInfo(p.log_dir).isDir());
    QVERIFY(QDir(p.log_dir).isEmpty());
    init_dirs(p); // existing folders are fine
}

void TestInstanceDirs::second_start_reuses_directory_without_rewriting_map() {
    Home home;
    const QString exe = home.exe();
    const QString first = start(exe);
    // Same content, other layout: a rewrite would bring back the file's own.
    const std::string compact = dump_json(read_map(home.map_file()), {-1, false});
    // The recorded directory still exists, so the next start has nothing to change and must leave
    // these bytes as they are.
    write_file(home.map_file(), compact);

    QCOMPARE(start(exe), first);
    QCOMPARE(read_file(home.map_file()), compact);
}

void TestInstanceDirs::deleted_directory_gets_a_new_one() {
    Home home;
    const QString exe = home.exe();
    const QString other = home.exe("other");
    // The other copy starts first on purpose. Sorted by key, "bin" would come before "other", so
    // finding "other" at the front at the end shows that the map keeps insertion order and that
    // replacing an entry does not reorder it.
    const QString other_dir = start(other);
    const QString first = start(exe);
    // The map still names this directory, so the next start must check that it exists and not rely
    // on the entry alone.
    QVERIFY(QDir(first).removeRecursively());

    const QString second = start(exe);
    QVERIFY(second != first);
    QVERIFY(QFileInfo(second).isDir());
    QVERIFY(kInstanceName.match(QFileInfo(second).fileName()).hasMatch());
    const Json map = read_map(home.map_file());
    QCOMPARE(map.size(), std::size_t(2));
    QCOMPARE(qstr(map.at(sstr(exe)).get<std::string>()), second);
    QCOMPARE(qstr(map.at(sstr(other)).get<std::string>()), other_dir);
    // The other copy's entry stays where it was.
    QCOMPARE(qstr(map.begin().key()), other);
}

void TestInstanceDirs::second_copy_gets_its_own_directory() {
    Home home;
    const QString a = home.exe("a");
    const QString b = home.exe("b");
    const QString dir_a = start(a);
    const QString dir_b = start(b);
    QVERIFY(dir_a != dir_b);
    const Json map = read_map(home.map_file());
    QCOMPARE(map.size(), std::size_t(2));
    QCOMPARE(qstr(map.at(sstr(a)).get<std::string>()), dir_a);
    QCOMPARE(qstr(map.at(sstr(b)).get<std::string>()), dir_b);
    // Starting the second copy must not have disturbed the first one's entry.
    QCOMPARE(start(a), dir_a);
}

void TestInstanceDirs::unreadable_map_counts_as_empty_data() {
    QTest::addColumn<QByteArray>("content");
    QTest::newRow("not JSON") << QByteArray("instances, not JSON");
    QTest::newRow("empty file") << QByteArray("");
    QTest::newRow("half written") << QByteArray("{\"/opt/a/kavro-rororav\": \"/x/instance_");
    // Valid JSON, but not an object, so parsing alone is not enough to accept a map.
    QTest::newRow("list at the top") << QByteArray("[\"/opt/a/kavro-rororav\"]");
    // The byte 0xff never occurs in valid UTF-8, while the JSON around it is well formed.
    QTest::newRow("invalid UTF-8") << QByteArray("{\"/opt/\xff/kavro\": \"/x\"}");
}

void TestInstanceDirs::unreadable_map_counts_as_empty() {
    QFETCH(QByteArray, content);
    Home home;
    // No start has run yet, so the root has to be made by hand before a map can be placed in it.
    QVERIFY(QDir().mkpath(home.root()));
    write_file(home.map_file(), content.toStdString());
    QCOMPARE(load_instances(home.map_file()), Json::object());

    const QString exe = home.exe();
    const QString dir = start(exe);
    QVERIFY(QFileInfo(dir).isDir());
    // Rewritten holding only this copy.
    const Json map = read_map(home.map_file());
    QCOMPARE(map.size(), std::size_t(1));
    QCOMPARE(qstr(map.at(sstr(exe)).get<std::string>()), dir);
}

// A damaged map never orphans a copy's folder: its own entry is read from
// what is left of the text, even with other copies' folders beside it, and
// the entries still readable are kept.
void TestInstanceDirs::damaged_map_finds_the_folder_again() {
    Home home;
    QVERIFY(QDir().mkpath(home.root()));
    const QString exe = home.exe();
    const QString own = start(exe);
    const QString other_exe = home.exe(QStringLiteral("second"));
    const QString other = start(other_exe);
    QVERIFY(own != other);
    // Cut off after this copy's entry.
    const std::string whole = read_file(home.map_file());
    const std::size_t cut = whole.find(sstr(own)) + sstr(own).size() + 1;
    write_file(home.map_file(), whole.substr(0, cut));
    take_broken_file_notices();

    QCOMPARE(start(exe), own);
    const auto notices = take_broken_file_notices();
    QCOMPARE(int(notices.size()), 1);
    QCOMPARE(notices[0].applies, NowApplies::InstanceFound);
    QCOMPARE(notices[0].detail, own);
    QVERIFY(notices[0].moved_to.startsWith(QStringLiteral("instances.json.broken-")));
    QCOMPARE(read_file(home.root() + '/' + notices[0].moved_to), whole.substr(0, cut));
    const Json map = read_map(home.map_file());
    QCOMPARE(qstr(map.at(sstr(exe)).get<std::string>()), own);
    if (whole.find(sstr(other)) < cut)
        QCOMPARE(qstr(map.at(sstr(other_exe)).get<std::string>()), other);

    // Nothing left to read and two folders: a new one, and the user is told.
    write_file(home.map_file(), "{");
    const QString fresh = start(exe);
    QVERIFY(fresh != own && fresh != other);
    const auto told = take_broken_file_notices();
    QCOMPARE(int(told.size()), 1);
    QCOMPARE(told[0].applies, NowApplies::InstanceCreated);
}

void TestInstanceDirs::cyrillic_paths_are_escaped_and_found_again() {
    Home home(QStringLiteral("Пользователь"));
    const QString exe = home.exe(QStringLiteral("Программы"));
    QVERIFY(exe.contains(QStringLiteral("Пользователь/Программы")));
    const QString dir = start(exe);
    QVERIFY(dir.contains(QStringLiteral("Пользователь")));

    const std::string raw = read_file(home.map_file());
    // Reading as unsigned char matters: where char is signed, the byte 0xD0 would be -48 and pass
    // the test below.
    for (unsigned char c : raw)
        QVERIFY2(c < 0x80, "instances.json must be pure ASCII");
    // "П" is U+041F: lowercase hex digits.
    QVERIFY(raw.find("\\u041f\\u043e\\u043b\\u044c") != std::string::npos);
    QVERIFY(raw.back() == '}');

    // The escaped key must decode to the same path; otherwise this start would add a second entry
    // and return a new directory.
    QCOMPARE(start(exe), dir);
}

void TestInstanceDirs::map_file_golden() {
    QTemporaryDir tmp;
    Json map = Json::object();
    // One entry has Cyrillic text and the other has backslashes, so the golden file fixes both
    // kinds of escaping, and loading it must give back the same map.
    map["/home/Пользователь/Программы/kavro-rororav"] =
        "/home/Пользователь/.local/share/KavroVovezid_1.0.4.5/"
        "instance_0f1e2d3c4b5a69788796a5b4c3d2e1f0";
    map["C:\\Trading\\kavro-rororav.exe"] =
        "C:\\Users\\trader\\AppData\\Local\\KavroVovezid\\KavroVovezid_1.0.4.5\\"
        "instance_00112233445566778899aabbccddeeff";
    const QString file = tmp.filePath("instances.json");
    save_instances(file, map);
    QCOMPARE(read_file(file), read_file(test::test_data_dir() + "/storage/instances.json"));
    QCOMPARE(load_instances(file), map);
}

void TestInstanceDirs::executable_path_is_absolute_with_links_resolved() {
    Home home;
    const QString exe = home.exe("real");
    const QString link = home.base() + "/link-to-kavro";
    QVERIFY(QFile::link(exe, link));
    // A copy started through a link gets the same path, and so the same map key, as one started
    // directly.
    QCOMPARE(executable_path(QFile::encodeName(link).constData()), exe);

    const QString before = QDir::currentPath();
    QVERIFY(QDir::setCurrent(home.base()));
    const QString relative = executable_path("./real/kavro-rororav");
    // The working directory is process-wide, and a failing QCOMPARE returns from the function, so
    // it is restored before the comparison.
    QDir::setCurrent(before);
    QCOMPARE(relative, exe);
}

void TestInstanceDirs::root_that_cannot_be_created_fails() {
    Home home;
    // A regular file where a folder of the root's path should be.
    write_file(home.base() + "/data", "not a folder");
    // The fake executable goes under "bin", beside the blocking "data" file, so creating it still
    // works and only the start fails.
    const QString exe = home.exe();
    bool thrown = false;
    try {
        start(exe);
    } catch (const std::exception& e) {
        thrown = true;
        // The error has to name the blocked path, so the user can see which location could not be
        // created.
        QVERIFY2(QString(e.what()).contains(home.base() + "/data"), e.what());
    }
    QVERIFY(thrown);
}

QTEST_GUILESS_MAIN(TestInstanceDirs)
#include "tst_instance_dirs.moc"
