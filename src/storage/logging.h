#pragma once

#include <QString>
#include <chrono>
#include <cstddef>
#include <exception>
#include <functional>
#include <string>
#include <string_view>

namespace kavro {

struct InstancePaths;

namespace klog {

inline constexpr std::size_t kMaxLogBytes = 10485760;
inline constexpr int kLogBackups = 10;
// The longest message a log line carries (after masking, before the time and
// level); a longer one is cut there and ends with "… (N characters more)".
inline constexpr std::size_t kMaxLineBytes = 8192;

// Sets up the process-wide log: creates the instance folders (init_dirs),
// opens "log.txt" in the logs folder for appending, adds the console output,
// routes Qt's own messages into the log and installs the last-resort hook.
// Throws when the log file cannot be opened.
void setup(const InstancePaths& paths);

// The same log on any file, with a size limit of choice (tests).
void setup_file(const QString& file, std::size_t max_bytes = kMaxLogBytes,
                int backups = kLogBackups, bool console = true);
// Closes the log file; later lines go to the console only.
void shutdown();

// The threshold is debug unless the environment variable KAVRO_LOG_LEVEL
// names another level ("info", "warning", "error", "critical"), read when the
// log is set up. Lines below the threshold are dropped.
// Whether debug lines are written: build a costly debug text only when so.
bool debug_enabled();

void debug(std::string_view message);
void info(std::string_view message);
void warning(std::string_view message);
void error(std::string_view message);
void critical(std::string_view message);
inline void debug(const QString& m) { debug(m.toStdString()); }
inline void debug(const char* m) { debug(std::string_view(m)); }
inline void debug(const std::string& m) { debug(std::string_view(m)); }
inline void info(const QString& m) { info(m.toStdString()); }
inline void info(const char* m) { info(std::string_view(m)); }
inline void info(const std::string& m) { info(std::string_view(m)); }
inline void warning(const QString& m) { warning(m.toStdString()); }
inline void warning(const char* m) { warning(std::string_view(m)); }
inline void warning(const std::string& m) { warning(std::string_view(m)); }
inline void error(const QString& m) { error(m.toStdString()); }
inline void error(const char* m) { error(std::string_view(m)); }
inline void error(const std::string& m) { error(std::string_view(m)); }
inline void critical(const QString& m) { critical(m.toStdString()); }
inline void critical(const char* m) { critical(std::string_view(m)); }
inline void critical(const std::string& m) { critical(std::string_view(m)); }

// Debug lines of the signal path wait until its frame is out. Inside a
// HeldLines scope on this thread, debug_later() keeps the function that builds
// a debug text instead of building it; the texts are built and written, in the
// order they were asked for, at release() (called once the frame has been
// handed to the socket), before any other line this thread writes, or when
// the outermost scope ends. From then on the scope holds nothing more.
// Outside a scope debug_later() writes at once. Nothing is kept when debug
// lines are not written.
class HeldLines {
public:
    HeldLines();
    ~HeldLines();
    HeldLines(const HeldLines&) = delete;
    HeldLines& operator=(const HeldLines&) = delete;
    static void release();
};
void debug_later(std::function<QString()> text);

// Logs at error level with the description and stack trace of the error being
// handled (call from inside a catch block).
void exception(std::string_view message);
void exception(std::string_view message, const std::exception& e);
inline void exception(const QString& m) { exception(std::string_view(m.toStdString())); }
inline void exception(const char* m) { exception(std::string_view(m)); }
inline void exception(const std::string& m) { exception(std::string_view(m)); }

// A text that must never reach a log line (the API token): every later line
// shows "***" in its place, whatever passed it on (a signal's text, a
// platform's answer, a library's message), and so in the forms the program
// turns it into: with "/" dropped, in lower or upper case, URL-encoded,
// HTML-escaped, JSON-escaped.
// An empty text clears it.
void set_secret(const QString& secret);
// The text with the secret replaced, for lines that go elsewhere (the
// console, the signal journal).
std::string masked(std::string_view text);
inline std::string masked(const char* text) {
    return masked(std::string_view(text));
}
inline std::string masked(const std::string& text) {
    return masked(std::string_view(text));
}
QString masked(const QString& text);
// The text with the given secret replaced in all the forms above.
QString masked(const QString& text, const QString& secret);

// The last-resort hook for errors nothing else caught: a critical
// "Uncaught exception" line with the error's kind, text and trace.
void log_unhandled_exception(std::string_view kind, std::string_view what,
                             std::string_view trace);
// Same, for the exception currently being handled.
void log_current_as_unhandled();

// "2026-03-05 14:07:09,123": a log line's time, in Moscow time.
std::string timetz(std::chrono::system_clock::time_point t);

} // namespace klog
} // namespace kavro
