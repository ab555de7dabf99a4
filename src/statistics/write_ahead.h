#pragma once

#include "storage/json.h"

#include <QString>
#include <string>
#include <vector>

namespace kavro {

// ---- The write-ahead record of option changes -----------------------------------
//
// "statistic_data.json.wal" beside the statistics file: one JSON object per
// line, appended with one write() on a descriptor kept open in append mode,
// so a line is with the operating system the moment the call returns. What
// the platform has done is written here first and merged into the statistics
// file by its writer afterwards; a start-up after a crash merges what the
// statistics file lacks (recover_write_ahead_record in statistic_store.h).
//
// Lines, each with a "kind":
//   "intent"    a request about to open an option: "id", "pid", "pair",
//               "direction", "stake", "expiration", "type_account", "time"
//   "opened"    the platform's answer: "id", "request" (the intent's id),
//               "option_id" (text) and "record" (the pending values)
//   "resolved"  an intent that ended without an option: "request", "how"
//   "completed" a finish report: "id", "option_id", "values" (completion)
//   "merged"    "ids" of "opened"/"completed" lines now in a durable
//               statistics file
// A line cut short by a crash, or any line that does not read, is skipped.
//
// Every process appends under an exclusive lock of the record itself (held
// for the one write), so the record can be emptied or shortened without
// losing a line another process is writing.

inline constexpr char WRITE_AHEAD_SUFFIX[] = ".wal";
QString write_ahead_path(); // the statistics file's path + ".wal"

// Appends an intent before the request goes out; gives its id. Throws
// kavro::Error when the line could not be written.
std::string write_ahead_intent(const QString& pair, const QString& direction, double stake,
                               const QString& expiration, const QString& type_account,
                               const QString& time);
// Appends the platform's answer to the intent `request`; gives the line's id.
std::string write_ahead_opened(const std::string& request, const std::string& option_id,
                               const Json& pending);
// Appends the end of an intent that opened nothing the program knows of
// ("refused", "no answer", "failed", "warned").
void write_ahead_resolved(const std::string& request, const char* how);
// Appends a finish report's completion values; gives the line's id.
std::string write_ahead_completion(const std::string& option_id, const Json& completion);
// Appends that the lines with these ids are merged into a durable file.
void write_ahead_merged(const std::vector<std::string>& ids);

// Makes every line appended by this process so far durable (fdatasync), when
// something was appended since the last call. Called by the statistics
// writer once per batch, never on the signal path. Errors go to the log.
void sync_write_ahead();

// The lines of the record at `path` that read as JSON objects, in order, and
// how many did not.
struct WriteAheadLines {
    std::vector<Json> lines;
    std::size_t skipped = 0;
};
WriteAheadLines read_write_ahead(const QString& path);

// Under the record's lock (no process can append meanwhile): empties the
// record when nothing in it is open; when most of it is done with, puts a
// copy holding only the open lines in its place (written and flushed before
// it replaces the record; every process opens the new file at its next
// append). True when the record was emptied or shortened.
bool compact_write_ahead();

// True when every "opened" and "completed" line is merged and every intent
// has its answer or its resolution.
bool write_ahead_settled(const WriteAheadLines& record);

// This process's id, and whether a process of that id is running.
qint64 current_process_id();
bool process_alive(qint64 pid);

// Closes this process's descriptor (tests that change the data directory).
void close_write_ahead();

} // namespace kavro
