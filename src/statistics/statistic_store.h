#pragma once

#include "storage/clock.h"
#include "storage/json.h"

#include <QString>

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

// The statistics object. A missing file gives {"summary": {}, "trades": []}
// and writes nothing. Throws kavro::Error when the file cannot be read, is
// not JSON, or is not an object with "summary" and a "trades" list of records
// that each have every member of a trade record.
Json load_statistic_data();

// True when the value is an object with both "summary" and "trades".
bool validate_statistic_data(const Json& data);

// Writes the whole object crash-safely under the lock: the current file is
// copied with its timestamps to ".bak", the new content goes to a fresh
// ".tmp" file that is then renamed over the statistics file.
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

// The platform's close time without a year ("5 March 14:07:00", English month
// name in any letter case) as "05-03-2026 14:07:00", taking the year of the
// computer's local clock. Throws kavro::Error for a text of another form or a
// date that does not exist in that year.
QString convert_datetime_format(const QString& text, const Clock& clock);

// "%d-%m-%Y %H:%M:%S" of now in Moscow time: the "open_time" of a record.
QString trade_time_text(const Clock& clock);

} // namespace kavro
