/*
 * Formats, masks and writes the program's log lines through a spdlog default logger that can be
 * exchanged at run time. Each line first releases the debug lines held on its thread, then has the
 * secret masked and its length bounded, and goes to the current logger, whose sinks are standard
 * error, a rotating file or both. Until a file is set up, lines go to the console. Qt messages and
 * uncaught exceptions enter by the same path. Separate mutexes guard the exchange of the logger
 * and of the secret, while held lines belong to their thread and need no lock.
 */
#include "storage/logging.h"

#include "storage/error.h"
#include "storage/json.h"
#include "storage/paths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUrl>
#include <QtGlobal>
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <ctime>
#include <mutex>
#include <vector>
#include <spdlog/details/log_msg.h>
#include <spdlog/formatter.h>
#include <spdlog/sinks/base_sink.h>
#include <spdlog/sinks/stdout_sinks.h>
#include <spdlog/spdlog.h>

namespace kavro::klog {

namespace {

const char* level_name(spdlog::level::level_enum l) {
    switch (l) {
    case spdlog::level::trace:
    case spdlog::level::debug: return "DEBUG";
    case spdlog::level::info: return "INFO";
    case spdlog::level::warn: return "WARNING";
    case spdlog::level::err: return "ERROR";
    case spdlog::level::critical: return "CRITICAL";
    default: return "NOTSET";
    }
}

// "<time> <LEVEL> <message>\n" with the time in Moscow time.
class LineFormatter final : public spdlog::formatter {
public:
    // The time and level stand once per message, so the later lines of a multi-line message, such
    // as a stack trace, carry none.
    void format(const spdlog::details::log_msg& msg, spdlog::memory_buf_t& dest) override {
        const std::string t = timetz(msg.time);
        dest.append(t.data(), t.data() + t.size());
        dest.push_back(' ');
        const char* lvl = level_name(msg.level);
        dest.append(lvl, lvl + std::char_traits<char>::length(lvl));
        dest.push_back(' ');
        dest.append(msg.payload.begin(), msg.payload.end());
        dest.push_back('\n');
    }
    // spdlog gives each sink a formatter of its own and clones this one when there are several.
    std::unique_ptr<spdlog::formatter> clone() const override {
        return std::make_unique<LineFormatter>();
    }
};

// Size-rotating file output: "log.txt", backups "log.txt.1" (newest) to
// "log.txt.<backups>". A line that would take the file to max_bytes or more
// goes to a fresh file.
class RotatingFileSink final : public spdlog::sinks::base_sink<std::mutex> {
public:
    // A file that cannot be opened here throws and so stops the set-up; reopening later only
    // reports to standard error.
    RotatingFileSink(QString path, std::size_t max_bytes, int backups)
        : path_(std::move(path)), max_bytes_(max_bytes), backups_(backups), file_(path_) {
        open();
    }

protected:
    // base_sink calls this and flush_ with its mutex held, so file_ and size_ need no further
    // lock.
    void sink_it_(const spdlog::details::log_msg& msg) override {
        spdlog::memory_buf_t buf;
        formatter_->format(msg, buf);
        // An empty file takes any line, or one longer than the limit would rotate without end.
        // With a limit of 100 and 90 bytes written, a 10-byte line already rotates. A limit of 0
        // turns rotation off.
        if (max_bytes_ > 0 && size_ > 0 && size_ + buf.size() >= max_bytes_)
            rotate();
        // After a failed reopen each new line tries again, so logging resumes once the file can be
        // opened.
        if (!file_.isOpen())
            open_quietly();
        const qint64 n = file_.write(buf.data(), static_cast<qint64>(buf.size()));
        if (n != static_cast<qint64>(buf.size())) {
            // Goes to standard error directly, because logging the failure would lead back into
            // this sink. A file that is still closed ends up here too.
            std::fprintf(stderr, "--- Logging error: cannot write %s: %s\n",
                         qPrintable(path_), qPrintable(file_.errorString()));
        } else {
            size_ += buf.size();
        }
        file_.flush();
    }
    void flush_() override { file_.flush(); }

private:
    void open() {
        if (!file_.open(QIODevice::WriteOnly | QIODevice::Append))
            throw Error("cannot open log file " + path_.toStdString() + ": " +
                        file_.errorString().toStdString());
        // An existing log is continued, so its length counts towards the limit from the start.
        size_ = static_cast<std::size_t>(file_.size());
    }
    void open_quietly() {
        try {
            open();
        } catch (const std::exception& e) {
            std::fprintf(stderr, "--- Logging error: %s\n", e.what());
        }
    }
    QString backup(int i) const { return path_ + '.' + QString::number(i); }

    // Works from the oldest backup down, because QFile::rename does not overwrite an existing
    // file. With 3 backups, ".3" is deleted, ".2" becomes ".3", ".1" becomes ".2" and the log
    // itself becomes ".1". The file is closed first, as Windows may refuse to rename an open one.
    void rotate() {
        file_.close();
        QFile::remove(backup(backups_));
        for (int i = backups_ - 1; i >= 1; --i)
            if (QFileInfo::exists(backup(i)) && !QFile::rename(backup(i), backup(i + 1)))
                std::fprintf(stderr, "--- Logging error: cannot rename %s\n", qPrintable(backup(i)));
        if (backups_ > 0 && !QFile::rename(path_, backup(1)))
            std::fprintf(stderr, "--- Logging error: cannot rotate %s\n", qPrintable(path_));
        if (backups_ == 0)
            QFile::remove(path_);
        open_quietly();
    }

    QString path_;
    std::size_t max_bytes_;
    int backups_;
    QFile file_;
    std::size_t size_ = 0;
};

// Held while the default logger is replaced. It is not recursive, so logger() must not make its
// first call under it.
std::mutex g_setup_mutex;
// A copy of the logger's level, so that debug_enabled() can answer without fetching the logger.
std::atomic<int> g_threshold{spdlog::level::debug};

// Blanks around the name and its letter case do not matter; an unset or unknown name means debug.
spdlog::level::level_enum threshold_from_environment() {
    const QByteArray name = qgetenv("KAVRO_LOG_LEVEL").trimmed().toLower();
    if (name == "info")
        return spdlog::level::info;
    if (name == "warning")
        return spdlog::level::warn;
    if (name == "error")
        return spdlog::level::err;
    if (name == "critical")
        return spdlog::level::critical;
    return spdlog::level::debug;
}

// Callers hold g_setup_mutex, so that the threshold stored here belongs to the logger they install
// next.
std::shared_ptr<spdlog::logger> make_logger(std::vector<spdlog::sink_ptr> sinks) {
    auto logger = std::make_shared<spdlog::logger>("kavro", sinks.begin(), sinks.end());
    logger->set_formatter(std::make_unique<LineFormatter>());
    const auto threshold = threshold_from_environment();
    g_threshold = threshold;
    logger->set_level(threshold);
    // Each line is handed to the system as one write when it is logged (no
    // disk flush): the last lines before a crash are never lost.
    logger->flush_on(spdlog::level::trace);
    return logger;
}

// A shared reference, not the raw default: another thread may replace the
// default logger (set-up, shutdown) while a line is being written.
std::shared_ptr<spdlog::logger> logger() {
    // Before set-up (and in tests that never set it up) lines go to the console.
    static const bool init = [] {
        // Runs once, on the first call from any thread; others wait until the static is
        // initialised.
        std::lock_guard lock(g_setup_mutex);
        spdlog::set_default_logger(make_logger({std::make_shared<spdlog::sinks::stderr_sink_mt>()}));
        return true;
    }();
    (void)init;
    return spdlog::default_logger();
}

void qt_message_handler(QtMsgType type, const QMessageLogContext&, const QString& text) {
    switch (type) {
    case QtDebugMsg: debug(text); break;
    case QtInfoMsg: info(text); break;
    case QtWarningMsg: warning(text); break;
    case QtCriticalMsg: error(text); break;
    case QtFatalMsg: critical(text); break;
    }
}

// A terminate handler must not return, hence the abort at the end. Without an active exception, as
// when a joinable std::thread is destroyed, only the stack can be reported.
void on_terminate() {
    if (std::current_exception())
        log_current_as_unhandled();
    else
        critical("Uncaught exception\nstd::terminate called without an active exception\n" +
                 current_trace(1));
    std::abort();
}

// The secret that log lines never show, in every form the program itself
// turns it into: as it is, with "/" dropped (a signal's direction is
// normalised that way, and brought to one letter case), URL-encoded,
// HTML-escaped and JSON-escaped. Longest first, so a
// form that contains another is masked whole. Shared so that a line being
// written keeps the forms it started with.
using SecretForms = std::vector<std::string>;
// Guards the pointer only. The list behind it is const, and a change installs a new list instead
// of editing the old one.
std::mutex g_secret_mutex;
std::shared_ptr<const SecretForms> g_secret;

std::shared_ptr<const SecretForms> current_secret() {
    std::lock_guard lock(g_secret_mutex);
    return g_secret;
}

// For example "Ab/c" gives "Ab%2Fc", "Ab/c", "ab/c" and "AB/C"; "Abc" has three bytes and is left
// out.
SecretForms forms_of(const QString& secret) {
    SecretForms forms;
    const auto add = [&](const QString& form) {
        const std::string text = form.toStdString();
        // A form shorter than a few characters would mask ordinary text.
        if (text.size() >= 4 && std::find(forms.begin(), forms.end(), text) == forms.end())
            forms.push_back(text);
    };
    add(secret);
    QString without_slash = secret;
    without_slash.remove(QLatin1Char('/'));
    add(without_slash);
    // A signal's direction and pair are also brought to one letter case.
    for (const QString& base : {secret, without_slash}) {
        add(base.toLower());
        add(base.toUpper());
    }
    add(QString::fromLatin1(QUrl::toPercentEncoding(secret)));
    // Form encoding writes a blank as "+" where percent-encoding has "%20".
    add(QString::fromLatin1(QUrl::toPercentEncoding(secret))
            .replace(QStringLiteral("%20"), QStringLiteral("+")));
    add(secret.toHtmlEscaped());
    // dump() puts the string in quotes; mid and chopped take them off and leave the escaped
    // inside.
    add(QString::fromStdString(Json(secret.toStdString()).dump()).mid(1).chopped(1));
    std::sort(forms.begin(), forms.end(),
              [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
    return forms;
}

bool holds_secret(std::string_view text, const SecretForms& forms) {
    for (const std::string& form : forms)
        if (text.find(form) != std::string_view::npos)
            return true;
    return false;
}

std::string replace_secret(std::string text, const SecretForms& forms) {
    for (const std::string& form : forms)
        for (std::size_t at = text.find(form); at != std::string::npos;
             at = text.find(form, at + 3))
            text.replace(at, form.size(), "***");
    return text;
}

// A line longer than kMaxLineBytes keeps its start and says how much was
// left out; the cut never splits a UTF-8 sequence.
std::string bounded(std::string text) {
    if (text.size() <= kMaxLineBytes)
        return text;
    std::size_t cut = kMaxLineBytes;
    // text[cut] is the first byte to be left out. If it continues a character, the cut moves back
    // to that character's lead byte, which drops the character whole.
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80)
        --cut;
    // Counts characters, not bytes: continuation bytes (10xxxxxx) are passed over.
    std::size_t rest = 0;
    for (std::size_t i = cut; i < text.size(); ++i)
        if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80)
            ++rest;
    text.resize(cut);
    text += "… (" + std::to_string(rest) + " characters more)";
    return text;
}

// What a HeldLines scope keeps on this thread.
struct Held {
    int depth = 0;
    // Set by the outermost scope and cleared by the first release. After that, debug_later writes
    // at once until the outermost scope has ended and a new one begins.
    bool holding = false;
    std::vector<std::function<QString()>> lines;
};
thread_local Held t_held;

void write_line(spdlog::level::level_enum lvl, std::string_view m);

void release_held() {
    if (!t_held.holding)
        return;
    // The state is reset before any text is built, so a line logged from inside a build function
    // is written directly and does not start a second release.
    t_held.holding = false;
    std::vector<std::function<QString()>> lines = std::move(t_held.lines);
    t_held.lines.clear();
    for (const auto& build : lines) {
        try {
            // Calls write_line and not log_with, since these lines are the held ones themselves.
            write_line(spdlog::level::debug, build().toStdString());
        } catch (const std::exception&) {
            // A text that cannot be built is not worth a failure of its own.
        }
    }
}

// A line of any level lets the held ones out first, even if the threshold then drops it. With
// nothing held yet, the scope goes on holding.
void log_with(spdlog::level::level_enum lvl, std::string_view m) {
    // Lines keep the order in which they were asked for.
    if (!t_held.lines.empty())
        release_held();
    write_line(lvl, m);
}

void write_line(spdlog::level::level_enum lvl, std::string_view m) {
    const auto secret = current_secret();
    const bool hidden = secret && holds_secret(m, *secret);
    // The usual line passes without being copied.
    if (!hidden && m.size() <= kMaxLineBytes) {
        logger()->log(lvl, m);
        return;
    }
    // Masking comes before the cut; the other way round, the cut could split the secret and leave
    // its first part unrecognised.
    logger()->log(lvl, bounded(hidden ? replace_secret(std::string(m), *secret) : std::string(m)));
}

// An Error brings the stack of the place that raised it. For other exceptions that stack is gone,
// so the one of the logging call stands in.
std::string describe(const std::exception& e) {
    std::string out = exception_kind(e) + ": " + e.what() + "\n";
    if (auto* own = dynamic_cast<const Error*>(&e))
        out += own->trace();
    else
        out += current_trace(3);
    return out;
}

} // namespace

std::string timetz(std::chrono::system_clock::time_point t) {
    using namespace std::chrono;
    const auto ms_total = duration_cast<milliseconds>(t.time_since_epoch()).count();
    // Fixed UTC+3, no daylight saving: shift the epoch and read it as UTC.
    const std::int64_t shifted = ms_total + 3LL * 3600 * 1000;
    std::int64_t secs = shifted / 1000;
    int ms = static_cast<int>(shifted % 1000);
    // Division rounds towards zero in C++, so times before 1970 give a negative remainder. A
    // shifted value of -1 ms becomes second -1 and 999 ms, printed as 1969-12-31 23:59:59,999.
    if (ms < 0) {
        ms += 1000;
        secs -= 1;
    }
    const std::time_t tt = static_cast<std::time_t>(secs);
    std::tm tm{};
#if defined(_WIN32)
    // The two systems take the arguments in opposite order. Both fill the caller's struct, while
    // plain gmtime shares one static buffer between threads.
    gmtime_s(&tm, &tt);
#else
    gmtime_r(&tt, &tm);
#endif
    char buf[40];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d,%03d", tm.tm_year + 1900,
                  tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, ms);
    return buf;
}

void setup_file(const QString& file, std::size_t max_bytes, int backups, bool console) {
    std::vector<spdlog::sink_ptr> sinks;
    // Opened before anything is replaced: if this throws, the present logger stays in use.
    sinks.push_back(std::make_shared<RotatingFileSink>(file, max_bytes, backups));
    if (console)
        sinks.push_back(std::make_shared<spdlog::sinks::stderr_sink_mt>());
    // It has to come before the lock, as its first run takes the same mutex. Left out, the first
    // line logged later would install the console logger over the file one.
    logger(); // make sure the console default exists before replacing it
    std::lock_guard lock(g_setup_mutex);
    spdlog::set_default_logger(make_logger(std::move(sinks)));
}

// The folders must exist before the log file is opened, and the handlers come last so that what
// they catch already goes to the file.
void setup(const InstancePaths& paths) {
    init_dirs(paths);
    setup_file(QDir::toNativeSeparators(paths.logs_folder + QStringLiteral("/log.txt")));
    qInstallMessageHandler(qt_message_handler);
    std::set_terminate(on_terminate);
}

// Later lines go to the console. A thread in the middle of a line holds its own reference, so the
// old logger and its file last until that line is done.
void shutdown() {
    std::lock_guard lock(g_setup_mutex);
    spdlog::set_default_logger(make_logger({std::make_shared<spdlog::sinks::stderr_sink_mt>()}));
}

// An empty or blank text turns masking off. The forms are built outside the lock, which then
// covers only the exchange of the pointer.
void set_secret(const QString& secret) {
    const QString text = secret.trimmed();
    auto forms = text.isEmpty() ? nullptr : std::make_shared<const SecretForms>(forms_of(text));
    std::lock_guard lock(g_secret_mutex);
    g_secret = std::move(forms);
}

std::string masked(std::string_view text) {
    const auto secret = current_secret();
    if (!secret || !holds_secret(text, *secret))
        return std::string(text);
    return replace_secret(std::string(text), *secret);
}

QString masked(const QString& text) {
    const auto secret = current_secret();
    // Without a match the caller gets the original string back, with no round trip through UTF-8.
    if (!secret)
        return text;
    const std::string utf8 = text.toStdString();
    if (!holds_secret(utf8, *secret))
        return text;
    return QString::fromStdString(replace_secret(utf8, *secret));
}

// Masks the given secret only; the one installed by set_secret is neither used nor changed.
QString masked(const QString& text, const QString& secret) {
    const QString trimmed = secret.trimmed();
    if (trimmed.isEmpty())
        return text;
    const SecretForms forms = forms_of(trimmed);
    const std::string utf8 = text.toStdString();
    if (!holds_secret(utf8, forms))
        return text;
    return QString::fromStdString(replace_secret(utf8, forms));
}

bool debug_enabled() {
    // Relaxed order is enough, as no other data depends on this value. spdlog's levels rise with
    // severity, so a threshold of info or higher gives false.
    return g_threshold.load(std::memory_order_relaxed) <= spdlog::level::debug;
}

HeldLines::HeldLines() {
    // Only the outermost scope starts holding. A nested one just counts, so it does not resume
    // holding after a release.
    if (t_held.depth++ == 0)
        t_held.holding = true;
}

HeldLines::~HeldLines() {
    if (--t_held.depth == 0)
        release_held();
}

void HeldLines::release() {
    // The depth stays as it is, so the destructors still balance; the outermost one then finds
    // nothing to release.
    release_held();
}

// The function may run as late as the end of the outermost scope on this thread, so whatever it
// captures by reference must live that long and is read at that time. When debug lines are off it
// is dropped without being run.
void debug_later(std::function<QString()> text) {
    if (!debug_enabled())
        return;
    if (t_held.holding) {
        t_held.lines.push_back(std::move(text));
        return;
    }
    log_with(spdlog::level::debug, text().toStdString());
}

void debug(std::string_view m) { log_with(spdlog::level::debug, m); }
void info(std::string_view m) { log_with(spdlog::level::info, m); }
void warning(std::string_view m) { log_with(spdlog::level::warn, m); }
void error(std::string_view m) { log_with(spdlog::level::err, m); }
void critical(std::string_view m) { log_with(spdlog::level::critical, m); }

// Message, exception and stack go out as one log call, so lines of other threads cannot come
// between them.
void exception(std::string_view message, const std::exception& e) {
    std::string line(message);
    line += '\n';
    line += describe(e);
    error(line);
}

// Meant for a catch block: rethrowing the current exception is how its type is found again.
// Outside of one, only the message is logged.
void exception(std::string_view message) {
    try {
        if (auto p = std::current_exception())
            std::rethrow_exception(p);
        error(message);
    } catch (const std::exception& e) {
        exception(message, e);
    } catch (...) {
        error(std::string(message) + "\nunknown error\n" + current_trace(2));
    }
}

void log_unhandled_exception(std::string_view kind, std::string_view what, std::string_view trace) {
    std::string line = "Uncaught exception\n";
    line += kind;
    line += ": ";
    line += what;
    line += '\n';
    line += trace;
    critical(line);
}

// Writes nothing when no exception is active, which is why on_terminate tests for that first.
void log_current_as_unhandled() {
    try {
        if (auto p = std::current_exception())
            std::rethrow_exception(p);
    } catch (const Error& e) {
        // Error is caught ahead of its base std::exception; in the other order its own stack would
        // be lost.
        log_unhandled_exception(exception_kind(e), e.what(), e.trace());
    } catch (const std::exception& e) {
        log_unhandled_exception(exception_kind(e), e.what(), current_trace(2));
    } catch (...) {
        log_unhandled_exception("unknown", "non-standard exception", current_trace(2));
    }
}

} // namespace kavro::klog
