#pragma once

#include "storage/json.h"

#include <QString>

namespace kavro {

// The program version; part of the application-data root's name, so every
// version starts with a root of its own.
inline constexpr const char CURRENT_VERSION[] = "1.0.4.5";

QString app_name();   // "KavroVovezid_1.0.4.5"
QString app_author(); // "KavroVovezid"

// Per-user application-data directory for (app_name, app_author):
//   Linux   $XDG_DATA_HOME/<app_name> (default ~/.local/share)
//   Windows %LOCALAPPDATA%\<author>\<app_name>
//   macOS   ~/Library/Application Support/<app_name>
QString user_data_root();
// Per-user log directory for the same names:
//   Linux   $XDG_CACHE_HOME/<app_name>/log (default ~/.cache)
//   Windows %LOCALAPPDATA%\<author>\<app_name>\Logs
//   macOS   ~/Library/Logs/<app_name>
QString user_log_dir();

// The folder name of the program's own files in an installed package:
// <prefix>/share/kavro-rororav.
inline constexpr const char PROGRAM_FILES_FOLDER[] = "kavro-rororav";
// A file the program loads from its own files (the form, the icon, the
// translations): beside the executable (a build tree, a copied folder) or,
// when it is not there, in <prefix>/share/kavro-rororav of an installed
// package, <prefix> being the parent of the executable's folder (/usr for
// /usr/bin). When neither holds it, the path beside the executable.
QString program_file(const QString& name);

// The path the program was started with, absolute, links resolved, with the
// platform's separators: the key of this copy in the instance map.
QString executable_path(const char* argv0);

// The instance map "instances.json": executable path -> instance directory.
// An absent or unreadable file, or one whose top level is not an object,
// reads as an empty map.
Json load_instances(const QString& config_file);
// Replaces the whole map through a temporary file and a rename: four-space
// indent, ASCII with \u escapes, no
// trailing newline. Throws on failure.
void save_instances(const QString& config_file, const Json& instances);

// Finds the recorded instance directory of this executable or creates a new
// "instance_<32 hex digits>" folder in the root and records it. A map that
// cannot be read is kept as "instances.json.broken-<time>"; this copy's
// folder is found again from the entries still readable in it, or as the one
// instance folder no readable entry claims, and only when neither tells is a
// new folder made. Either way a notice (storage/broken_files.h) says so, and
// the map is rewritten with every readable entry. Throws on failure.
QString get_or_create_instance_directory(const QString& root, const QString& exe_path);

struct InstancePaths {
    QString data_dir;    // instance data directory
    QString logs_folder; // data_dir/logs
    QString log_dir;     // per-user log directory (created, never written)
};

// The process-wide paths, chosen once at start-up (tests set their own).
const InstancePaths& instance_paths();
void set_instance_paths(InstancePaths paths);
// The path of a file in the instance data directory.
QString data_file(const QString& name);

// Prints "<data_dir> <log_dir>" on standard output, then creates the instance
// data directory, its logs folder and the user log directory. Throws when a
// folder cannot be created.
void init_dirs(const InstancePaths& paths);

// Start-up steps before logging exists: prints the executable path, creates
// the root, chooses the instance directory and derives the other paths.
// Installs them as the process-wide paths. Throws on failure.
InstancePaths choose_instance_paths(const char* argv0);

} // namespace kavro
