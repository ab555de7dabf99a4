#include "statistics/write_ahead.h"

#include "statistics/statistic_store.h"
#include "storage/error.h"
#include "storage/logging.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <set>

#if defined(Q_OS_WIN)
#include <windows.h>
#else
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace kavro {

qint64 current_process_id() {
#if defined(Q_OS_WIN)
    return static_cast<qint64>(GetCurrentProcessId());
#else
    return static_cast<qint64>(::getpid());
#endif
}

bool process_alive(qint64 pid) {
    if (pid <= 0)
        return false;
#if defined(Q_OS_WIN)
    const HANDLE h = OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(pid));
    if (h == nullptr)
        return false;
    const bool running = WaitForSingleObject(h, 0) == WAIT_TIMEOUT;
    CloseHandle(h);
    return running;
#else
    return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
#endif
}

namespace {

#if defined(Q_OS_WIN)
using Handle = HANDLE;
const Handle kNone = INVALID_HANDLE_VALUE;
#else
using Handle = int;
const Handle kNone = -1;
#endif

// This process's descriptor of the record and what it has appended.
struct Record {
    std::mutex mutex;
    QString path;
    Handle handle = kNone;
    bool dirty = false; // appended since the last sync
    std::string prefix; // makes line ids unique across processes
    std::atomic<std::uint64_t> next{0};
};

Record& record() {
    static Record* r = new Record; // threads still writing at exit need it
    return *r;
}

std::string error_text() {
#if defined(Q_OS_WIN)
    return "error " + std::to_string(GetLastError());
#else
    return std::strerror(errno);
#endif
}

void close_handle(Handle h) {
#if defined(Q_OS_WIN)
    CloseHandle(h);
#else
    ::close(h);
#endif
}

// Exclusive lock of the record, held for one append or one compaction.
void lock_handle(Handle h) {
#if defined(Q_OS_WIN)
    OVERLAPPED ov{};
    const bool ok = LockFileEx(h, LOCKFILE_EXCLUSIVE_LOCK, 0, 1, 0, &ov) != 0;
#else
    int rc;
    do {
        rc = ::flock(h, LOCK_EX);
    } while (rc != 0 && errno == EINTR);
    const bool ok = rc == 0;
#endif
    if (!ok)
        throw Error("cannot lock the write-ahead record: " + error_text());
}

void unlock_handle(Handle h) {
#if defined(Q_OS_WIN)
    OVERLAPPED ov{};
    UnlockFileEx(h, 0, 1, 0, &ov);
#else
    ::flock(h, LOCK_UN);
#endif
}

class RecordLock {
public:
    explicit RecordLock(Handle h) : h_(h) { lock_handle(h_); }
    ~RecordLock() {
        if (h_ != kNone)
            unlock_handle(h_);
    }
    RecordLock(const RecordLock&) = delete;
    RecordLock& operator=(const RecordLock&) = delete;

private:
    Handle h_;
};

// True when the open record still is the file at `path`: a compaction in
// another process may have put a shorter copy in its place.
bool still_current(Handle h, const QString& path) {
#if defined(Q_OS_WIN)
    Q_UNUSED(h);
    Q_UNUSED(path);
    return true; // compacted by truncation only, never replaced
#else
    struct stat open_st {
    }, path_st{};
    if (::fstat(h, &open_st) != 0)
        return false;
    if (::stat(QFile::encodeName(path).constData(), &path_st) != 0)
        return false;
    return open_st.st_dev == path_st.st_dev && open_st.st_ino == path_st.st_ino;
#endif
}

// One write of the whole text at the end of the file; a short write (a full
// disk) is finished or reported.
void write_at_end(Handle h, const std::string& text) {
    std::size_t done = 0;
    while (done < text.size()) {
#if defined(Q_OS_WIN)
        DWORD n = 0;
        if (!WriteFile(h, text.data() + done, static_cast<DWORD>(text.size() - done), &n, nullptr))
            throw Error("cannot write the write-ahead record: " + error_text());
#else
        const ssize_t n = ::write(h, text.data() + done, text.size() - done);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            throw Error("cannot write the write-ahead record: " + error_text());
        }
#endif
        done += static_cast<std::size_t>(n);
    }
}

// Opens the record of the current data directory, once. Mutex held.
Handle open_locked(Record& r) {
    const QString path = write_ahead_path();
    if (r.handle != kNone && r.path == path)
        return r.handle;
    if (r.handle != kNone)
        close_handle(r.handle);
    r.handle = kNone;
    r.dirty = false;
#if defined(Q_OS_WIN)
    const Handle h = CreateFileW(reinterpret_cast<const wchar_t*>(path.utf16()),
                                 FILE_APPEND_DATA | FILE_READ_DATA | SYNCHRONIZE,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                 OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        throw Error("cannot open " + sstr(path) + ": " + error_text());
#else
    int h;
    do {
        h = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC,
                   0644);
    } while (h < 0 && errno == EINTR);
    if (h < 0)
        throw Error("cannot open " + sstr(path) + ": " + error_text());
    // A line a crash cut short is ended, so the next line starts afresh.
    try {
        RecordLock lock(h);
        struct stat st {};
        if (::fstat(h, &st) == 0 && st.st_size > 0) {
            const int rd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
            char last = '\n';
            if (rd >= 0) {
                if (::pread(rd, &last, 1, st.st_size - 1) != 1)
                    last = '\n';
                ::close(rd);
            }
            if (last != '\n')
                write_at_end(h, "\n");
        }
    } catch (...) {
        ::close(h);
        throw;
    }
#endif
    r.handle = h;
    r.path = path;
    if (r.prefix.empty())
        r.prefix = std::to_string(current_process_id()) + "-" +
                   QByteArray::number(QDateTime::currentMSecsSinceEpoch(), 36).toStdString();
    return h;
}

std::string new_id(Record& r) {
    return r.prefix + "-" + std::to_string(r.next.fetch_add(1) + 1);
}

// A new line id of this process; opening the record names its prefix.
std::string next_line_id(Record& r) {
    std::lock_guard lock(r.mutex);
    open_locked(r);
    return new_id(r);
}

// The record of the current data directory, opened and locked; opened anew
// when another process has replaced it meanwhile. Mutex held.
Handle lock_current(Record& r) {
    for (;;) {
        const Handle h = open_locked(r);
        lock_handle(h);
        if (still_current(h, write_ahead_path()))
            return h;
        unlock_handle(h);
        close_handle(h);
        r.handle = kNone;
    }
}

void append(Record& r, const Json& line) {
    const std::string text = dump_json(line, {-1, false}) + "\n";
    std::lock_guard lock(r.mutex);
    const Handle h = lock_current(r);
    try {
        write_at_end(h, text);
    } catch (...) {
        unlock_handle(h);
        throw;
    }
    unlock_handle(h);
    r.dirty = true;
}

} // namespace

QString write_ahead_path() {
    return statistic_file_path() + QLatin1String(WRITE_AHEAD_SUFFIX);
}

std::string write_ahead_intent(const QString& pair, const QString& direction, double stake,
                               const QString& expiration, const QString& type_account,
                               const QString& time) {
    Record& r = record();
    const std::string id = next_line_id(r);
    append(r, Json{{"kind", "intent"},
                   {"id", id},
                   {"pid", current_process_id()},
                   {"pair", sstr(pair)},
                   {"direction", sstr(direction)},
                   {"stake", stake},
                   {"expiration", sstr(expiration)},
                   {"type_account", sstr(type_account)},
                   {"time", sstr(time)}});
    return id;
}

std::string write_ahead_opened(const std::string& request, const std::string& option_id,
                               const Json& pending) {
    Record& r = record();
    const std::string id = next_line_id(r);
    append(r, Json{{"kind", "opened"},
                   {"id", id},
                   {"request", request},
                   {"option_id", option_id},
                   {"record", pending}});
    return id;
}

void write_ahead_resolved(const std::string& request, const char* how) {
    append(record(), Json{{"kind", "resolved"}, {"request", request}, {"how", how}});
}

std::string write_ahead_completion(const std::string& option_id, const Json& completion) {
    Record& r = record();
    const std::string id = next_line_id(r);
    append(
        r,
        Json{{"kind", "completed"}, {"id", id}, {"option_id", option_id}, {"values", completion}});
    return id;
}

void write_ahead_merged(const std::vector<std::string>& ids) {
    if (ids.empty())
        return;
    append(record(), Json{{"kind", "merged"}, {"ids", ids}});
}

void sync_write_ahead() {
    Record& r = record();
    Handle h = kNone;
    {
        // The sync runs on a copy of the descriptor, so appends on the signal
        // path never wait for the disk.
        std::lock_guard lock(r.mutex);
        if (!r.dirty || r.handle == kNone)
            return;
        r.dirty = false;
#if defined(Q_OS_WIN)
        if (!DuplicateHandle(GetCurrentProcess(), r.handle, GetCurrentProcess(), &h, 0, FALSE,
                             DUPLICATE_SAME_ACCESS))
            h = kNone;
#else
        h = ::fcntl(r.handle, F_DUPFD_CLOEXEC, 0);
#endif
    }
    if (h == kNone) {
        klog::error("Cannot flush the write-ahead record to disk: " + error_text());
        return;
    }
#if defined(Q_OS_WIN)
    const bool ok = FlushFileBuffers(h) != 0;
#else
    int rc;
    do {
        rc = ::fdatasync(h);
    } while (rc != 0 && errno == EINTR);
    const bool ok = rc == 0;
#endif
    if (!ok)
        klog::error("Cannot flush the write-ahead record to disk: " + error_text());
    close_handle(h);
}

WriteAheadLines read_write_ahead(const QString& path) {
    WriteAheadLines out;
    QFile f(path);
    if (!f.exists())
        return out;
    if (!f.open(QIODevice::ReadOnly))
        throw Error("cannot read " + sstr(path) + ": " + sstr(f.errorString()));
    const QByteArray all = f.readAll();
    int from = 0;
    while (from < all.size()) {
        const int nl = all.indexOf('\n', from);
        if (nl < 0) {
            // The last line without its end: a write a crash cut short.
            ++out.skipped;
            break;
        }
        const std::string line(all.constData() + from, static_cast<std::size_t>(nl - from));
        from = nl + 1;
        if (line.empty())
            continue;
        try {
            Json j = parse_json(line, 8);
            if (j.is_object() && j.contains("kind") && j["kind"].is_string()) {
                out.lines.push_back(std::move(j));
                continue;
            }
        } catch (const std::exception&) {
        }
        ++out.skipped;
    }
    return out;
}

namespace {

std::string text_member(const Json& line, const char* key) {
    const auto it = line.find(key);
    return it != line.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// The lines still open: intents without an answer or an end, and changes not
// yet merged. Markers and ends of what is gone are not needed any more.
std::vector<const Json*> open_lines(const WriteAheadLines& record) {
    std::set<std::string> merged, answered, resolved;
    for (const Json& line : record.lines) {
        const std::string kind = text_member(line, "kind");
        if (kind == "merged" && line.contains("ids") && line["ids"].is_array()) {
            for (const Json& id : line["ids"])
                if (id.is_string())
                    merged.insert(id.get<std::string>());
        } else if (kind == "opened") {
            answered.insert(text_member(line, "request"));
        } else if (kind == "resolved") {
            resolved.insert(text_member(line, "request"));
        }
    }
    std::vector<const Json*> open;
    for (const Json& line : record.lines) {
        const std::string kind = text_member(line, "kind");
        const std::string id = text_member(line, "id");
        if (((kind == "opened" || kind == "completed") && !merged.count(id)) ||
            (kind == "intent" && !answered.count(id) && !resolved.count(id)))
            open.push_back(&line);
    }
    return open;
}

#if !defined(Q_OS_WIN)
// Puts a copy holding only `lines` in place of the record, flushed to disk
// before the rename, so a crash leaves the old or the new record whole.
void replace_record(const QString& path, const std::vector<const Json*>& lines) {
    std::string text;
    for (const Json* line : lines)
        text += dump_json(*line, {-1, false}) + "\n";
    QByteArray name = QFile::encodeName(path) + ".XXXXXX.tmp";
    const int fd = ::mkstemps(name.data(), 4);
    if (fd < 0)
        throw Error("cannot create a copy of the write-ahead record: " + error_text());
    try {
        write_at_end(fd, text);
        if (::fdatasync(fd) != 0)
            throw Error("cannot flush the copy of the write-ahead record: " + error_text());
        ::fchmod(fd, 0644);
    } catch (...) {
        ::close(fd);
        ::unlink(name.constData());
        throw;
    }
    ::close(fd);
    if (::rename(name.constData(), QFile::encodeName(path).constData()) != 0) {
        const std::string err = error_text();
        ::unlink(name.constData());
        throw Error("cannot replace the write-ahead record: " + err);
    }
    const QByteArray dir = QFile::encodeName(QFileInfo(path).absolutePath());
    const int dfd = ::open(dir.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd >= 0) {
        ::fsync(dfd);
        ::close(dfd);
    }
}
#endif

} // namespace

bool write_ahead_settled(const WriteAheadLines& record) {
    return open_lines(record).empty();
}

bool compact_write_ahead() {
    Record& r = record();
    std::lock_guard lock(r.mutex);
    const Handle h = lock_current(r);
    bool done = false;
    try {
        const WriteAheadLines lines = read_write_ahead(r.path);
        const std::vector<const Json*> open = open_lines(lines);
        if (lines.lines.empty() && lines.skipped == 0) {
            done = false;
        } else if (open.empty()) {
#if defined(Q_OS_WIN)
            // The appending handle cannot move the end of the file; a second one can.
            const HANDLE w =
                CreateFileW(reinterpret_cast<const wchar_t*>(r.path.utf16()), GENERIC_WRITE,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
            done = w != INVALID_HANDLE_VALUE;
            if (done) {
                FILE_END_OF_FILE_INFO eof{};
                done = SetFileInformationByHandle(w, FileEndOfFileInfo, &eof, sizeof eof) != 0;
                CloseHandle(w);
            }
#else
            done = ::ftruncate(h, 0) == 0;
#endif
            if (!done)
                klog::error("Cannot empty the write-ahead record: " + error_text());
        } else if (open.size() * 2 <= lines.lines.size()) {
#if !defined(Q_OS_WIN)
            // Most of it is done with: a copy of what is open replaces it.
            // Other processes find the new file at their next append.
            replace_record(r.path, open);
            unlock_handle(h);
            close_handle(h);
            r.handle = kNone;
            return true;
#endif
        }
    } catch (...) {
        unlock_handle(h);
        throw;
    }
    unlock_handle(h);
    return done;
}

void close_write_ahead() {
    Record& r = record();
    std::lock_guard lock(r.mutex);
    if (r.handle != kNone)
        close_handle(r.handle);
    r.handle = kNone;
    r.path.clear();
    r.dirty = false;
}

} // namespace kavro
