#include "intake/signal_trace.h"

namespace kavro {

namespace {
thread_local SignalTraceScope* g_current = nullptr;
} // namespace

struct SignalTraceAccess {
    static SignalRecord* record() { return g_current ? &g_current->record_ : nullptr; }
    static qint64 elapsed_us() {
        return micros_between(g_current->received_, std::chrono::steady_clock::now());
    }
    static void settle(SignalOutcome outcome, const char* test, const QString& reason) {
        if (!g_current || g_current->settled_)
            return;
        g_current->settled_ = true;
        SignalRecord& r = g_current->record_;
        r.outcome = outcome;
        r.test = QString::fromLatin1(test);
        r.reason = reason;
    }
};

SignalTraceScope::SignalTraceScope(SignalRecord& record,
                                   std::chrono::steady_clock::time_point received)
    : record_(record), received_(received), outer_(g_current) {
    g_current = this;
}

SignalTraceScope::~SignalTraceScope() {
    g_current = outer_;
}

namespace signal_trace {

void engine_start() {
    if (SignalRecord* r = SignalTraceAccess::record(); r && !r->engine_start_us)
        r->engine_start_us = SignalTraceAccess::elapsed_us();
}

void frame_written() {
    if (SignalRecord* r = SignalTraceAccess::record(); r && !r->frame_written_us)
        r->frame_written_us = SignalTraceAccess::elapsed_us();
}

void answer() {
    if (SignalRecord* r = SignalTraceAccess::record(); r && !r->answer_us)
        r->answer_us = SignalTraceAccess::elapsed_us();
}

void refused(const char* test, const QString& reason) {
    SignalTraceAccess::settle(SignalOutcome::Refused, test, reason);
}

void skipped(const char* test, const QString& reason) {
    SignalTraceAccess::settle(SignalOutcome::Skipped, test, reason);
}

void traded(std::optional<qint64> option_id, int row, int mode) {
    SignalRecord* r = SignalTraceAccess::record();
    if (!r)
        return;
    SignalTraceAccess::settle(SignalOutcome::Traded, "", QString());
    r->option_id = option_id;
    r->row = row;
    r->mode = mode;
}

} // namespace signal_trace
} // namespace kavro
