/*
 * Works out where this copy of the program keeps its data and logs, and holds the answer in one
 * process-wide variable. choose_instance_paths drives the start: it resolves the executable's
 * path, creates the root, looks the path up in instances.json or adds an entry for it, and
 * installs the result. init_dirs then creates the folders from the paths it is handed. data_file
 * builds on the installed variable, so the paths have to be set before a file name is asked for.
 */
#include "storage/paths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <QStandardPaths>
#include <QUuid>
#include <QtGlobal>
#include <cstdio>
#include <stdexcept>

namespace kavro {

namespace {
InstancePaths g_paths;

// A relative path in the variable is ignored like an empty one; it would otherwise depend on the
// directory the program was started from.
QString env_dir(const char* name, const QString& fallback) {
    const QString v = qEnvironmentVariable(name);
    return v.isEmpty() || !QDir::isAbsolutePath(v) ? fallback : v;
}

// mkpath also succeeds when the directory is already there, so this can run again on each start.
void make_dir(const QString& path) {
    if (!QDir().mkpath(path))
        throw std::runtime_error(sstr(QStringLiteral("cannot create directory %1").arg(path)));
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
    // When the search finds nothing, info keeps the bare name, which is then taken relative to the
    // current directory.
    if (!arg.contains('/') && !arg.contains('\\')) {
        // Started through PATH: find the file that was run.
        const QString found = QStandardPaths::findExecutable(arg);
        if (!found.isEmpty())
            info = QFileInfo(found);
    }
    // canonicalFilePath is empty for a file that does not exist; the absolute path then stands in,
    // with links left unresolved. The result is the key in instances.json, so a different spelling
    // of the path leads to a different instance directory.
    QString path = info.canonicalFilePath();
    if (path.isEmpty())
        path = info.absoluteFilePath();
    return QDir::toNativeSeparators(path);
}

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

QString get_or_create_instance_directory(const QString& root, const QString& exe_path) {
    const QString config_file = root + QStringLiteral("/instances.json");
    // Two copies starting at once read, extend and write the map one after
    // the other, so neither loses the other's entry. Without the lock (it
    // cannot be taken within the wait) the start goes on as before.
    QLockFile lock(config_file + QStringLiteral(".lock"));
    // A lock file older than 30 seconds may be taken over, so one left behind by a copy that died
    // cannot hold up later starts for good. The lock taken below is released when the function
    // returns, after the map is written.
    lock.setStaleLockTime(30000);
    if (!lock.tryLock(5000))
        std::fprintf(stderr, "instances.json.lock: not taken, going on without it\n");
    Json instances = load_instances(config_file);
    const std::string key = sstr(exe_path);
    // A recorded directory counts only while it still exists. If it was deleted, the code falls
    // through to a new one, which replaces the old entry under the same key.
    if (instances.contains(key)) {
        const QString recorded = qstr(instances[key].get<std::string>());
        if (!recorded.isEmpty() && QFileInfo(recorded).isDir())
            return recorded;
    }
    const QString name =
        QStringLiteral("instance_") + QUuid::createUuid().toString(QUuid::Id128);
    const QString dir = QDir::toNativeSeparators(QDir(root).absoluteFilePath(name));
    // The folder is made before the map is saved, so the map never gains an entry for a folder
    // that could not be created.
    make_dir(dir);
    instances[key] = sstr(dir);
    save_instances(config_file, instances);
    return dir;
}

const InstancePaths& instance_paths() { return g_paths; }
void set_instance_paths(InstancePaths paths) { g_paths = std::move(paths); }

// Only joins the text; whether the file exists is left to the caller.
QString data_file(const QString& name) {
    return QDir::toNativeSeparators(g_paths.data_dir + '/' + name);
}

void init_dirs(const InstancePaths& paths) {
    std::printf("%s %s\n", paths.data_dir.toLocal8Bit().constData(),
                paths.log_dir.toLocal8Bit().constData());
    // Flushed before the folders are made, so the line is out even if make_dir throws.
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
    // The root has to exist first, because instances.json and its lock file are both placed in it.
    make_dir(root);
    InstancePaths p;
    p.data_dir = get_or_create_instance_directory(root, exe);
    // The logs folder sits inside the instance directory, with the platform's
    // own separator.
    p.logs_folder = QDir::toNativeSeparators(p.data_dir + QStringLiteral("/logs"));
    p.log_dir = user_log_dir();
    // The root and the instance directory exist by now; logs_folder and log_dir are only names
    // until init_dirs creates them.
    set_instance_paths(p);
    return p;
}

} // namespace kavro
