#pragma once

#include "statistics/stored_trade.h"
#include "storage/clock.h"
#include "storage/file_stamp.h"
#include "storage/json.h"

#include <QString>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace kavro {

// "statistic_data.json" in the instance data directory: {"summary": {...},
// "trades": [TradeRecord, ...]}, oldest record first. Beside it live the lock
// file (".lock"), the backup of the previous content (".bak") and, while a
// save runs, a uniquely named temporary file ending in ".tmp".
inline constexpr char STATISTIC_FILE_NAME[] = "statistic_data.json";
QString statistic_file_path();

// The members of a trade record, in file order.
inline constexpr const char* TRADE_RECORD_MEMBERS[] = {
    "option_id",  "status",     "type_account", "asset",       "open_time", "expiration",
    "close_time", "open_price", "trade_type",   "close_price", "points",    "volume",
    "refund",     "percentage", "result",       "loss_refund"};
// The members a completion overwrites.
inline constexpr const char* TRADE_COMPLETION_MEMBERS[] = {
    "close_time", "open_price", "close_price", "points", "result", "loss_refund"};

// The hourglass written for values a pending record does not know yet.
inline constexpr char PENDING_MARK[] = "\u231B";

// Holds the cross-process exclusive lock of the statistics file for its
// lifetime, waiting as long as it takes. Reentrant within the process: a
// thread that holds it may take it again (a change holds it from its load to
// the end of its save, and the save takes it once more); other threads wait.
// Throws kavro::Error when the lock file cannot be opened or locked.
class StatisticLock {
public:
    StatisticLock();
    ~StatisticLock();
    StatisticLock(const StatisticLock&) = delete;
    StatisticLock& operator=(const StatisticLock&) = delete;
};

// The deepest nesting of arrays and objects a statistics file may have; a
// deeper file is refused as unreadable instead of exhausting the stack.
inline constexpr int STATISTIC_MAX_DEPTH = 64;

// The statistics object. A missing file gives {"summary": {}, "trades": []}
// and writes nothing. Throws kavro::Error when the file cannot be read, is
// not JSON, or is not an object with "summary" and a "trades" list of records
// that each have every member of a trade record.
Json load_statistic_data();

// True when the value is an object with both "summary" and "trades".
bool validate_statistic_data(const Json& data);

// Writes the whole object crash-safely under the lock: the current file is
// copied with its timestamps to ".bak", the new content goes to a fresh
// ".tmp" file that is flushed to disk and then renamed over the statistics
// file, and the folder is flushed after the rename. Temporary files that an
// interrupted save of this store left behind are removed first.
// - An object that fails validate_statistic_data: a console line, nothing
//   written, false.
// - Writing or replacing fails: a console line and an error in the log, the
//   temporary file removed, the previous content restored from the backup,
//   false. The previous content stays in place either way.
// Failures in taking the lock, making the backup or creating the temporary
// file throw kavro::Error. Gives true when the new content is in place.
bool save_statistic_data(const Json& data);

// The pending values (members "type_account" to "loss_refund") of an option
// just opened; what is not known yet is the hourglass, "refund" 0 and
// "loss_refund" false. `volume` is the stake as already rounded.
Json pending_trade_values(const QString& type_account, const QString& asset,
                          const QString& open_time, const QString& expiration,
                          const QString& trade_type, double volume, const QString& percentage);

// The completion values of a finished option, in record order.
Json completion_values(const QString& close_time, double open_price, double close_price,
                       double points, const QString& result, bool loss_refund);

// Appends a pending record for the option (id as text or number) under the
// lock held from load to save. False without writing when a record with that
// id exists already; false also when the save did not go through. Throws
// kavro::Error for an id that is neither text nor number, pending values that
// lack a member or carry an unknown one, and for a file that cannot be loaded.
bool add_pending_option_to_statistic(const Json& option_id, const Json& pending);

// Completes the oldest pending record of the option: the completion values
// overwrite its members in place and "status" becomes "completed". The file is
// saved whether or not a record matched. Throws kavro::Error like the above
// (all six completion members are required).
void update_option_in_statistic(const Json& option_id, const Json& completion);

// Under the statistics lock from the read to the end of the save: removes
// every record that `remove` selects, keeping the others in their order, and
// saves the file; the other top-level members stay as they are. Gives how
// many records went. Throws kavro::Error when the file cannot be read (it
// then stays as it is) and when the save did not put the new content in
// place (the file then keeps every record).
std::size_t remove_statistic_records(const std::function<bool(const StoredTrade&)>& remove);

// ---- The writer of record changes --------------------------------------------
//
// Record changes of the trading engine go, in the order they are queued, to
// one writer thread that owns the file: it applies them under the statistics
// lock, with the crash safety of save_statistic_data, and every change that
// arrived while it was writing goes into the next single rewrite. The writer
// keeps the last document it read or wrote in memory, keyed by the file's
// identity (device, inode, size, modification and change times), and reads
// the file again only when something else replaced it.

// What became of one queued change, reported on the writer thread once its
// batch is on disk or has failed.
struct StatisticChangeResult {
    bool written = false;  // the file holds the change (or it changed nothing)
    bool applied = false;  // a record was added or completed
    std::string error;     // why it was not written
};
using StatisticChangeDone = std::function<void(const StatisticChangeResult&)>;

// Queue a pending record or a completion for the writer and return at once.
// Arguments are checked here and throw kavro::Error as the synchronous
// operations below do; everything about the file is reported to `done`.
// After close_statistic_writer() the change is applied on the calling thread.
// `write_ahead_id`: the change's line in the write-ahead record
// (write_ahead.h), marked merged once the change is in the durable file.
void queue_pending_option(const Json& option_id, const Json& pending, StatisticChangeDone done = {},
                          std::string write_ahead_id = {});
void queue_option_completion(const Json& option_id, const Json& completion,
                             StatisticChangeDone done = {}, std::string write_ahead_id = {});

// Waits until every change queued before the call is written or has failed.
// False when that took longer than `timeout`.
bool flush_statistic_changes(std::chrono::milliseconds timeout);

// Drains the queue, waiting at most `timeout` (a log line says what was left
// when it could not), and ends the writer thread.
void close_statistic_writer(std::chrono::milliseconds timeout);

// ---- Start-up recovery ----------------------------------------------------------------
//
// A request the write-ahead record holds without an answer or an end: the
// process stopped after it may have gone out, so the option may be open.
struct UnansweredOption {
    QString pair;
    QString direction;
    double stake = 0;
    QString expiration; // "HH:MM:SS"
    QString type_account;
    QString time; // when it was sent, Moscow time
};

struct WriteAheadRecovery {
    std::size_t recovered = 0; // records added or completed now
    std::vector<UnansweredOption> unanswered;
};

// Called at start-up before trading can start. Under the statistics lock:
// reads the statistics file (one that does not read is moved aside, with a
// notice, and a fresh one started); merges every "opened" and "completed"
// line of the write-ahead record that is not marked merged, matching by
// option id, so nothing is added or completed twice; marks them merged; ends
// every intent without an answer whose process is gone and gives it back
// (also to take_unanswered_options); empties the record when nothing in it is
// open. The log says how many records were recovered. Running it again
// changes nothing. Throws kavro::Error when the statistics file cannot be
// read or written.
WriteAheadRecovery recover_write_ahead_record();

// The unanswered requests found by the latest recovery and not yet taken.
std::vector<UnansweredOption> take_unanswered_options();

// ---- What readers of this process share ----------------------------------------
//
// One version of the statistics file, parsed once and shared by every reader
// of this process. Records are immutable values: a later version made by the
// writer shares every record it did not change, so handing a new version out
// costs one pointer per record, not a copy of the history.
struct StatisticSnapshot {
    Json top; // every top-level member in file order; "trades" holds null
    std::vector<std::shared_ptr<const StoredTrade>> trades; // oldest first
    // The identity of the version: absent, or size, modification time and
    // file number.
    FileStamp stamp;
    // Made by this process's writer from the content it has just put in
    // place under the statistics lock, rather than read from the file.
    bool written_here = false;
};

// The statistics file as it is now. The version that this process's writer
// last saved, or that was last read here, is handed out again while the file
// keeps its identity (device, file number, size, modification and change
// times); a version read from the file counts only when it had not been
// modified within the file system's time step before it was read (see
// stamp_is_settled), since two quick rewrites may leave one identity.
// Otherwise the file is read and parsed anew. Takes no lock: the store
// replaces the file by rename, so a read sees a whole version. A missing file
// gives an empty version. Throws kavro::Error like load_statistic_data.
std::shared_ptr<const StatisticSnapshot> load_statistic_snapshot();

// The whole statistics object of a version, as load_statistic_data gives it.
Json statistic_object(const StatisticSnapshot& snapshot);

// Called after every save of this process that put new content in place
// (the writer's batches, the synchronous changes, save_statistic_data), on
// the saving thread while it still holds the statistics lock, once the new
// version is what load_statistic_snapshot hands out. A listener must return
// at once (post an event, set a flag) and must not take the statistics lock.
using StatisticSavedListener = std::function<void()>;
// Gives the id that removes the listener again.
int add_statistic_saved_listener(StatisticSavedListener listener);
// After this returns, the listener is not running and is not called again.
void remove_statistic_saved_listener(int id);

// How long the latest save of the statistics file took, and how much of that
// was spent flushing it to disk. For measurements.
struct StatisticSaveTimes {
    std::chrono::nanoseconds total{0};
    std::chrono::nanoseconds sync{0};
    std::size_t changes = 0; // record changes written by that save
};
StatisticSaveTimes last_statistic_save_times();

// The platform's close time without a year ("5 March 14:07:00", English month
// name in any letter case) as "05-03-2026 14:07:00", taking the year of the
// computer's local clock. Throws kavro::Error for a text of another form or a
// date that does not exist in that year.
QString convert_datetime_format(const QString& text, const Clock& clock);

// "%d-%m-%Y %H:%M:%S" of now in Moscow time: the "open_time" of a record.
QString trade_time_text(const Clock& clock);

} // namespace kavro
