/*
 * Decides which folders this copy of the program works in and keeps the map from executable path
 * to instance folder. At start-up choose_instance_paths() resolves the executable, creates the
 * per-user root, has get_or_create_instance_directory() look the path up in the map, and stores
 * the result in g_paths. A map that does not parse goes through salvage_entries() and
 * find_instance_again() before a new folder is considered. data_file() and instance_paths() read
 * the shared g_paths, so set_instance_paths() has to run before them. A folder that cannot be
 * created ends the step with a std::runtime_error.
 */
#include "storage/paths.h"

#include "storage/broken_files.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QUuid>
#include <QtGlobal>
#include <cctype>
#include <cstdio>
#include <stdexcept>

namespace kavro {

namespace {
// Empty until set_instance_paths() runs; until then data_file("a") gives "/a", a path at the file
// system's root. No lock guards it, so set it before other threads read it.
InstancePaths g_paths;

// A relative value counts as unset: it would make the data root depend on the folder the program
// was started from.
QString env_dir(const char* name, const QString& fallback) {
    const QString v = qEnvironmentVariable(name);
    return v.isEmpty() || !QDir::isAbsolutePath(v) ? fallback : v;
}

// mkpath() also creates missing parents and succeeds on a folder that already exists, so every
// start may repeat these calls.
void make_dir(const QString& path) {
    if (!QDir().mkpath(path))
        throw std::runtime_error(sstr(QStringLiteral("cannot create directory %1").arg(path)));
}

// The "key": "value" text pairs that can still be read in a damaged map.
Json salvage_entries(const std::string& text) {
    // Scans from quote to quote instead of parsing the whole, so a map cut off in the middle still
    // yields its earlier pairs: {"/a": "/x", "/b": "/y gives only "/a" -> "/x", because the last
    // value has no closing quote.
    Json found = Json::object();
    // Reads the string whose opening quote is at from and sets end just past its closing quote.
    // Use end only when a string came back.
    const auto quoted_at = [&](std::size_t from, std::size_t& end) -> std::optional<std::string> {
        if (from >= text.size() || text[from] != '"')
            return std::nullopt;
        for (std::size_t j = from + 1; j < text.size(); ++j) {
            // Steps over the escaped character, so the \" inside "a\"b" does not end the string.
            if (text[j] == '\\') {
                ++j;
            } else if (text[j] == '"') {
                end = j + 1;
                try {
                    // The JSON parser decodes the escapes, turning "C:\\x" into C:\x; a string
                    // with an invalid escape counts as unreadable.
                    const Json v = parse_json(text.substr(from, end - from));
                    return v.get<std::string>();
                } catch (const std::exception&) {
                    return std::nullopt;
                }
            }
        }
        return std::nullopt;
    };
    const auto skip_blanks = [&](std::size_t i) {
        while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i])))
            ++i;
        return i;
    };
    std::size_t i = 0;
    while ((i = text.find('"', i)) != std::string::npos) {
        std::size_t key_end = 0;
        const auto key = quoted_at(i, key_end);
        if (!key) {
            // Moves on by one character only, so the next quote can still open a readable string.
            ++i;
            continue;
        }
        std::size_t j = skip_blanks(key_end);
        if (j < text.size() && text[j] == ':') {
            std::size_t value_end = 0;
            if (const auto value = quoted_at(skip_blanks(j + 1), value_end)) {
                // A key that occurs twice keeps its last value.
                found[*key] = *value;
                // Continues behind the value, which would otherwise be tried as a key.
                i = value_end;
                continue;
            }
        }
        // Here the string had no text value after it, as in "k": 5; only the string itself is
        // skipped and the search goes on.
        i = key_end;
    }
    return found;
}

// Finds this copy's folder in a map that could not be read: its own entry
// among the readable pieces, else the one instance folder of the root that
// no other readable entry claims. Empty when neither tells.
QString find_instance_again(const QString& root, const Json& salvaged, const std::string& key) {
    const auto own = salvaged.find(key);
    if (own != salvaged.end()) {
        const QString recorded = qstr(own->get<std::string>());
        if (!recorded.isEmpty() && QFileInfo(recorded).isDir())
            return recorded;
    }
    // Claims are compared by folder name alone, so an entry still counts when its path leads to
    // another root.
    QStringList claimed;
    for (const auto& entry : salvaged)
        claimed << QFileInfo(qstr(entry.get<std::string>())).fileName();
    QStringList unclaimed;
    // Must match the names get_or_create_instance_directory() creates: "instance_" and a UUID as
    // 32 lower-case hex digits.
    const QRegularExpression name(QStringLiteral("^instance_[0-9a-f]{32}$"));
    for (const QString& dir : QDir(root).entryList(QDir::Dirs | QDir::NoDotAndDotDot))
        if (name.match(dir).hasMatch() && !claimed.contains(dir))
            unclaimed << dir;
    // With two or more candidates a guess could hand this copy another copy's data, so only a
    // single one is accepted.
    if (unclaimed.size() != 1)
        return {};
    return QDir::toNativeSeparators(QDir(root).absoluteFilePath(unclaimed.front()));
}
} // namespace

QString app_name() { return QStringLiteral("KavroVovezid_") + QLatin1String(CURRENT_VERSION); }
QString app_author() { return QStringLiteral("KavroVovezid"); }

QString user_data_root() {
#if defined(Q_OS_WIN)
    const QString base = env_dir("LOCALAPPDATA", QDir::homePath() + QStringLiteral("/AppData/Local"));
    return QDir::toNativeSeparators(base + '/' + app_author() + '/' + app_name());
#elif defined(Q_OS_MACOS)
    return QDir::homePath() + QStringLiteral("/Library/Application Support/") + app_name();
#else
    return env_dir("XDG_DATA_HOME", QDir::homePath() + QStringLiteral("/.local/share")) + '/' +
           app_name();
#endif
}

QString user_log_dir() {
#if defined(Q_OS_WIN)
    const QString base = env_dir("LOCALAPPDATA", QDir::homePath() + QStringLiteral("/AppData/Local"));
    return QDir::toNativeSeparators(base + '/' + app_author() + '/' + app_name() +
                                    QStringLiteral("/Logs"));
#elif defined(Q_OS_MACOS)
    return QDir::homePath() + QStringLiteral("/Library/Logs/") + app_name();
#else
    return env_dir("XDG_CACHE_HOME", QDir::homePath() + QStringLiteral("/.cache")) + '/' +
           app_name() + QStringLiteral("/log");
#endif
}

QString executable_path(const char* argv0) {
    QString arg = QString::fromLocal8Bit(argv0 ? argv0 : "");
    QFileInfo info(arg);
    // Only a bare name such as "prog" is looked up in PATH; "./prog" already says where the file
    // is.
    if (!arg.contains('/') && !arg.contains('\\')) {
        // Started through PATH: find the file that was run.
        const QString found = QStandardPaths::findExecutable(arg);
        if (!found.isEmpty())
            info = QFileInfo(found);
    }
    // Resolving links gives a start through a link the same map key, and so the same folder, as a
    // direct start. The canonical path is empty for a file that does not exist, hence the
    // fallback.
    QString path = info.canonicalFilePath();
    if (path.isEmpty())
        path = info.absoluteFilePath();
    return QDir::toNativeSeparators(path);
}

// Damage and absence look alike in the result, so saving it back could erase entries;
// get_or_create_instance_directory() reads the file itself to tell them apart.
Json load_instances(const QString& config_file) {
    if (!QFileInfo::exists(config_file))
        return Json::object();
    try {
        Json j = parse_json(read_file(config_file));
        if (!j.is_object())
            return Json::object();
        // Only text values are paths; anything else is dropped.
        Json clean = Json::object();
        for (auto it = j.begin(); it != j.end(); ++it)
            if (it.value().is_string())
                clean[it.key()] = it.value();
        return clean;
    } catch (const std::exception&) {
        return Json::object();
    }
}

void save_instances(const QString& config_file, const Json& instances) {
    // Never rewritten in place: a crash mid-write, or a second copy starting
    // at the same moment, would otherwise leave a torn map.
    replace_file(config_file, dump_json(instances, {4, true}));
}

// The root must exist beforehand, since the lock and the map are created in it. A recorded folder
// that still exists is returned without writing the map.
QString get_or_create_instance_directory(const QString& root, const QString& exe_path) {
    const QString config_file = root + QStringLiteral("/instances.json");
    // Two copies starting at once read, extend and write the map one after
    // the other, so neither loses the other's entry. Without the lock (it
    // cannot be taken within the wait) the start goes on as before.
    QLockFile lock(config_file + QStringLiteral(".lock"));
    // A lock older than 30 seconds may be taken over as a leftover; the wait for a held one is at
    // most 5 seconds. The lock is released when the function returns.
    lock.setStaleLockTime(30000);
    if (!lock.tryLock(5000))
        std::fprintf(stderr, "instances.json.lock: not taken, going on without it\n");
    const std::string key = sstr(exe_path);
    Json instances = Json::object();
    std::string unreadable; // why the map could not be read
    // Declared outside the try block so the salvage can use it after a parse error. It stays empty
    // when reading itself failed, and then only the search for an unclaimed folder can help.
    std::string text;
    if (QFileInfo::exists(config_file)) {
        try {
            text = read_file(config_file);
            Json j = parse_json(text);
            if (!j.is_object())
                throw std::runtime_error(std::string("expected a JSON object, found ") +
                                         j.type_name());
            // Stricter than load_instances(): a single entry that is not text sends the whole map
            // to the repair below. The get<std::string>() calls further down rely on this.
            for (const auto& entry : j)
                if (!entry.is_string())
                    throw std::runtime_error(std::string("an entry is ") + entry.type_name() +
                                             ", not a folder path");
            instances = std::move(j);
        } catch (const std::exception& e) {
            unreadable = std::string("instances.json: ") + e.what();
        }
    }
    if (!unreadable.empty()) {
        // Never a fresh folder in silence: the settings, statistics and
        // token of this copy live in its old one.
        instances = salvage_entries(text);
        QString dir = find_instance_again(root, instances, key);
        const bool found = !dir.isEmpty();
        if (!found) {
            dir = QDir::toNativeSeparators(QDir(root).absoluteFilePath(
                QStringLiteral("instance_") + QUuid::createUuid().toString(QUuid::Id128)));
            // Made before the damaged map is touched, so a failure here leaves that file where it
            // was.
            make_dir(dir);
        }
        // The move has to precede save_instances(), which puts a new file under the same name.
        const QString target = broken_file_target(config_file);
        QString kept;
        if (QFile::rename(config_file, target))
            kept = QFileInfo(target).fileName();
        instances[key] = sstr(dir);
        save_instances(config_file, instances);
        std::fprintf(stderr, "%s; kept as %s, this copy's folder %s: %s\n", unreadable.c_str(),
                     kept.isEmpty() ? "(not moved)" : qPrintable(kept),
                     found ? "found again" : "not found, a new one", qPrintable(dir));
        add_broken_file_notice({QStringLiteral("instances.json"), kept, qstr(unreadable),
                                found ? NowApplies::InstanceFound : NowApplies::InstanceCreated,
                                dir});
        return dir;
    }
    // The contains() check comes first because operator[] would add a null entry for an unknown
    // key. A recorded folder that has vanished falls through, and its entry is overwritten below.
    if (instances.contains(key)) {
        const QString recorded = qstr(instances[key].get<std::string>());
        if (!recorded.isEmpty() && QFileInfo(recorded).isDir())
            return recorded;
    }
    const QString name =
        QStringLiteral("instance_") + QUuid::createUuid().toString(QUuid::Id128);
    const QString dir = QDir::toNativeSeparators(QDir(root).absoluteFilePath(name));
    // The folder comes before its entry, so the map never names a folder whose creation failed.
    make_dir(dir);
    instances[key] = sstr(dir);
    save_instances(config_file, instances);
    return dir;
}

const InstancePaths& instance_paths() { return g_paths; }
void set_instance_paths(InstancePaths paths) { g_paths = std::move(paths); }

QString data_file(const QString& name) {
    return QDir::toNativeSeparators(g_paths.data_dir + '/' + name);
}

void init_dirs(const InstancePaths& paths) {
    // Printed and flushed first, so the line appears even when a folder below cannot be created.
    std::printf("%s %s\n", paths.data_dir.toLocal8Bit().constData(),
                paths.log_dir.toLocal8Bit().constData());
    std::fflush(stdout);
    make_dir(paths.data_dir);
    make_dir(paths.logs_folder);
    make_dir(paths.log_dir);
}

InstancePaths choose_instance_paths(const char* argv0) {
    const QString exe = executable_path(argv0);
    std::printf("%s\n", exe.toLocal8Bit().constData());
    std::fflush(stdout);
    const QString root = user_data_root();
    make_dir(root);
    InstancePaths p;
    p.data_dir = get_or_create_instance_directory(root, exe);
    // The logs folder sits inside the instance directory, with the platform's
    // own separator.
    p.logs_folder = QDir::toNativeSeparators(p.data_dir + QStringLiteral("/logs"));
    p.log_dir = user_log_dir();
    // Reached only when every step above succeeded; after an exception g_paths keeps its earlier
    // value.
    set_instance_paths(p);
    return p;
}

QString program_file(const QString& name) {
    // applicationDirPath() needs an existing QCoreApplication object, so call this only after one
    // has been created.
    const QDir beside(QCoreApplication::applicationDirPath());
    const QString own = beside.filePath(name);
    if (QFileInfo::exists(own))
        return own;
    const QString installed = QDir::cleanPath(beside.filePath(QStringLiteral("../share/") +
                                                              QLatin1String(PROGRAM_FILES_FOLDER) +
                                                              QLatin1Char('/') + name));
    return QFileInfo::exists(installed) ? installed : own;
}

} // namespace kavro
