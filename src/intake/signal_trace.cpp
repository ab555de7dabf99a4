/*
 * Collects what happens to one trade signal while a thread handles it: timings, outcome and
 * reason. A scope object makes itself the thread's current one, and the free functions then write
 * to its record without being handed it. Times are microseconds since the moment given to the
 * scope, and the first outcome reported stands. With no scope on the calling thread the reporting
 * functions do nothing, so work passed to another thread leaves no trace unless a scope is opened
 * there.
 */
#include "intake/signal_trace.h"

#include <QRegularExpression>
#include <algorithm>

namespace kavro {

namespace {
thread_local SignalTraceScope* g_current = nullptr;
} // namespace

struct SignalTraceAccess {
    static SignalRecord* record() { return g_current ? &g_current->record_ : nullptr; }
    // Needs a current scope, as g_current is dereferenced unchecked; callers test record() first.
    // A moment before the signal's arrival counts as 0, not as a negative time.
    static qint64 elapsed_us(std::chrono::steady_clock::time_point at) {
        return std::max<qint64>(0, micros_between(g_current->received_, at));
    }
    static qint64 elapsed_us() { return elapsed_us(std::chrono::steady_clock::now()); }
    // The settled flag belongs to the scope, so a refusal followed by a failure stays a refusal
    // with its own test and reason.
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

SignalRecord signal_record(const QString& received_pair, const QString& received_direct,
                           const std::optional<std::pair<QString, QString>>& normalised,
                           const QDateTime& now) {
    SignalRecord r;
    r.time = now;
    r.received_pair = received_pair;
    r.received_direct = received_direct;
    if (normalised) {
        r.pair = normalised->first;
        r.direct = normalised->second;
    }
    return r;
}

// Scopes nest: the previous one is kept in outer_ before being replaced, and the destructor puts
// it back. They must therefore end on the same thread, in reverse order.
SignalTraceScope::SignalTraceScope(SignalRecord& record,
                                   std::chrono::steady_clock::time_point received)
    : record_(record), received_(received), outer_(g_current) {
    g_current = this;
}

SignalTraceScope::~SignalTraceScope() {
    g_current = outer_;
}

namespace signal_trace {

bool active() {
    return SignalTraceAccess::record() != nullptr;
}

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

void frame_written_at(std::chrono::steady_clock::time_point at) {
    if (SignalRecord* r = SignalTraceAccess::record(); r && !r->frame_written_us)
        r->frame_written_us = SignalTraceAccess::elapsed_us(at);
}

void answer_at(std::chrono::steady_clock::time_point at) {
    if (SignalRecord* r = SignalTraceAccess::record(); r && !r->answer_us)
        r->answer_us = SignalTraceAccess::elapsed_us(at);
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
    // Written even if an earlier outcome was kept by settle().
    r->option_id = option_id;
    r->row = row;
    r->mode = mode;
}

void failed(const QString& error) {
    SignalTraceAccess::settle(SignalOutcome::Failed, "", error);
}

QString plain_text(const QString& html) {
    static const QRegularExpression tag(QStringLiteral("<[^>]*>"));
    QString text = html;
    // Tags go before entities are decoded, so "&lt;b&gt;" survives as the text "<b>".
    text.remove(tag);
    text.replace(QStringLiteral("&lt;"), QStringLiteral("<"));
    text.replace(QStringLiteral("&gt;"), QStringLiteral(">"));
    text.replace(QStringLiteral("&quot;"), QStringLiteral("\""));
    text.replace(QStringLiteral("&#39;"), QStringLiteral("'"));
    // Must come last: "&amp;lt;" then gives "&lt;", whereas decoding it first would end in "<".
    text.replace(QStringLiteral("&amp;"), QStringLiteral("&"));
    return text.simplified();
}

} // namespace signal_trace
} // namespace kavro
