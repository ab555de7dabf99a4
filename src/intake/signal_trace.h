#pragma once

#include "intake/signal_journal.h"

#include <QString>
#include <chrono>
#include <optional>
#include <utility>

namespace kavro {

// The record of a signal as received and as normalised (normalised: nothing
// for a pair that is not supported), stamped with `now` (UTC or local time: the
// journal writes it in Moscow time, off the signal's path).
SignalRecord signal_record(const QString& received_pair, const QString& received_direct,
                           const std::optional<std::pair<QString, QString>>& normalised,
                           const QDateTime& now);

// What became of the signal being handled on this thread, for the journal.
// The window opens a trace around its hand-over of one signal to the engine;
// the engine's few notes below (refusal, timings, opening) land in that
// signal's record and cost nothing when no trace is open (a mode-2
// continuation, a test without a journal).
class SignalTraceScope {
public:
    // record: filled in place until the scope ends. received: the receiver's
    // steady-clock time of the request, the zero of the timings.
    SignalTraceScope(SignalRecord& record, std::chrono::steady_clock::time_point received);
    ~SignalTraceScope();
    SignalTraceScope(const SignalTraceScope&) = delete;
    SignalTraceScope& operator=(const SignalTraceScope&) = delete;

    // Whether a note settled the outcome (traded, refused or skipped).
    bool settled() const { return settled_; }

private:
    friend struct SignalTraceAccess;
    SignalRecord& record_;
    std::chrono::steady_clock::time_point received_;
    SignalTraceScope* outer_;
    bool settled_ = false;
};

namespace signal_trace {
// True while a trace is open on this thread.
bool active();
// The engine took the signal.
void engine_start();
// The opening request was written to the connection, and its answer came
// (now, or at the given time).
void frame_written();
void answer();
void frame_written_at(std::chrono::steady_clock::time_point at);
void answer_at(std::chrono::steady_clock::time_point at);
// A test refused the signal (outcome "refused") or passed it by (outcome
// "skipped": blocked pair), with the message the user saw.
void refused(const char* test, const QString& reason);
void skipped(const char* test, const QString& reason);
// The option was opened: its id, the table row (from 1) and the mode.
void traded(std::optional<qint64> option_id, int row, int mode);
// The opening failed (an error, the platform's refusal, or no answer), with
// what the user was told.
void failed(const QString& error);
// An event-log line as plain text: markup removed, entities read.
QString plain_text(const QString& html);
} // namespace signal_trace

} // namespace kavro
