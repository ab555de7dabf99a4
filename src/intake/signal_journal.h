#pragma once

#include "storage/json.h"

#include <QDateTime>
#include <QFile>
#include <QString>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace kavro {

// The journal of every signal the receiver accepted: one JSON object per line
// in "signals.jsonl" of the instance data directory, rotated like the log.
// It answers "why was my signal not traded, and how fast was it?".
inline constexpr char SIGNAL_JOURNAL_FILE[] = "signals.jsonl";

enum class SignalOutcome {
    Traded,  // an option was opened
    Refused, // a filter or limit said no (pause, news, pairs, schedule, ...)
    Skipped, // never reached the rules: not connected, unsupported or blocked pair
    Failed,  // an error ended the opening
};

// "traded", "refused", "skipped", "failed".
QString outcome_key(SignalOutcome outcome);
std::optional<SignalOutcome> outcome_from_key(const QString& key);

// The tests that refuse or skip a signal, as the journal names them.
namespace journal_test {
inline constexpr char kPause[] = "pause";
inline constexpr char kNews[] = "news";
inline constexpr char kPairs[] = "pairs";
inline constexpr char kSchedule[] = "schedule";
inline constexpr char kBlocked[] = "blocked_pair";
inline constexpr char kNotConnected[] = "not_connected";
inline constexpr char kUnsupported[] = "unsupported_pair";
inline constexpr char kWeekend[] = "weekend";
inline constexpr char kLowPayout[] = "low_payout";
inline constexpr char kTakeProfit[] = "take_profit";
inline constexpr char kStopLoss[] = "stop_loss";
inline constexpr char kStakeLimits[] = "stake_limits";
inline constexpr char kUnknownPair[] = "unknown_pair";
} // namespace journal_test

// One signal's record.
struct SignalRecord {
    QDateTime time; // receipt, Moscow time
    QString received_pair;
    QString received_direct;
    QString pair;   // normalised; empty when the pair is not supported
    QString direct; // normalised
    SignalOutcome outcome = SignalOutcome::Skipped;
    // Traded: the option, the table row (from 1) and the mode.
    std::optional<qint64> option_id;
    int row = 0;
    int mode = -1;
    // Refused or skipped: the test (journal_test); refused: its message;
    // failed: the error.
    QString test;
    QString reason;
    // Microseconds after receipt; absent where the signal never got.
    std::optional<qint64> engine_start_us;
    std::optional<qint64> frame_written_us;
    std::optional<qint64> answer_us;

    Json to_json() const;
    // Throws on a line that is not a record.
    static SignalRecord from_json(const Json& json);
    bool operator==(const SignalRecord&) const = default;
};

// Microseconds from one steady-clock point to another, for the timings.
inline qint64 micros_between(std::chrono::steady_clock::time_point from,
                             std::chrono::steady_clock::time_point to) {
    return std::chrono::duration_cast<std::chrono::microseconds>(to - from).count();
}

// The value below which the given share (0..1) of the values lie, by the
// nearest rank; none for no values.
std::optional<qint64> percentile(std::vector<qint64> values, double share);

// The records the journal tab lists: the newest `limit`, newest first, of
// the given outcome (all when none).
std::vector<SignalRecord> listed_records(const std::vector<SignalRecord>& oldest_first,
                                         std::optional<SignalOutcome> outcome,
                                         std::size_t limit = 1000);

// p50 and p95 of received -> "option_send" written over the records that got
// that far.
struct JournalLatency {
    std::optional<qint64> p50_us;
    std::optional<qint64> p95_us;
    int measured = 0;
    bool operator==(const JournalLatency&) const = default;
};
JournalLatency frame_latency(const std::vector<SignalRecord>& records);

// The user's words for an outcome and for a test (translated).
QString outcome_label(SignalOutcome outcome);
QString test_label(const QString& test);

// Writes records on a thread of its own, so a signal never waits on the
// disk: add() only queues. Each record is one line, appended and flushed;
// a line that would take the file to max_bytes goes to a fresh file, the old
// ones kept as "signals.jsonl.1" (newest) to ".<backups>". A file that cannot
// be written is logged once; its records are dropped and trading goes on.
// The newest `keep` records (those of earlier runs too, read from the files
// at start) stay in memory for the window.
class SignalJournal {
public:
    explicit SignalJournal(QString path, std::size_t max_bytes = 10485760, int backups = 10,
                           std::size_t keep = 1000);
    ~SignalJournal(); // writes what is queued, then ends the thread
    SignalJournal(const SignalJournal&) = delete;
    SignalJournal& operator=(const SignalJournal&) = delete;

    // Any thread; never waits on the file.
    void add(SignalRecord record);
    // A text that must never reach the file (the API token): replaced by
    // "***" in every text of later records.
    void set_secret(const QString& secret);

    // The newest records, oldest first, and a number that grows with every
    // change of them.
    std::vector<SignalRecord> recent() const;
    quint64 version() const;
    // Waits until every record added so far is written (or dropped).
    void flush();

    const QString& path() const { return path_; }

private:
    void run();
    void load_recent();
    bool write_line(const std::string& line);
    void rotate();

    const QString path_;
    const std::size_t max_bytes_;
    const int backups_;
    const std::size_t keep_;

    mutable std::mutex lock_;
    std::condition_variable wake_;
    std::condition_variable idle_;
    std::deque<SignalRecord> queue_;
    std::deque<SignalRecord> recent_;
    QString secret_;
    quint64 version_ = 0;
    quint64 added_ = 0;
    quint64 done_ = 0;
    bool loaded_ = false;
    bool stopping_ = false;
    bool failure_logged_ = false; // writer thread only
    // The current file, kept open between lines, and its size (writer
    // thread only).
    QFile out_;
    qint64 out_size_ = 0;
    std::thread thread_;
};

} // namespace kavro
