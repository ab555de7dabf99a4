#include "statistics/statistic_store.h"
#include "statistics/stored_trade.h"

#include "statistics/write_ahead.h"
#include "storage/error.h"
#include "storage/logging.h"
#include "storage/number_text.h"
#include "storage/paths.h"
#include "storage/settings_files.h"

#include <QDate>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTemporaryFile>
#include <QTime>
#include <simdjson.h>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <system_error>

#include <thread>
#include <vector>

#if defined(Q_OS_WIN)
#include <io.h>
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace kavro {

namespace {

// ---- the cross-process lock ------------------------------------------------

#if defined(Q_OS_WIN)
using LockHandle = HANDLE;
const LockHandle kNoLock = INVALID_HANDLE_VALUE;

LockHandle open_and_lock(const QString& path) {
    const HANDLE h =
        CreateFileW(reinterpret_cast<const wchar_t*>(path.utf16()), GENERIC_READ | GENERIC_WRITE,
                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                    FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        throw Error("cannot open lock file " + sstr(path) + ": error " +
                    std::to_string(GetLastError()));
    OVERLAPPED ov{};
    if (!LockFileEx(h, LOCKFILE_EXCLUSIVE_LOCK, 0, 1, 0, &ov)) {
        const auto err = GetLastError();
        CloseHandle(h);
        throw Error("cannot lock " + sstr(path) + ": error " + std::to_string(err));
    }
    return h;
}

void unlock_and_close(LockHandle h) {
    OVERLAPPED ov{};
    UnlockFileEx(h, 0, 1, 0, &ov);
    CloseHandle(h);
}
#else
using LockHandle = int;
const LockHandle kNoLock = -1;

LockHandle open_and_lock(const QString& path) {
    const QByteArray name = QFile::encodeName(path);
    int fd;
    do {
        fd = ::open(name.constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0)
        throw Error("cannot open lock file " + sstr(path) + ": " + std::strerror(errno));
    int rc;
    do {
        rc = ::flock(fd, LOCK_EX);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) {
        const int err = errno;
        ::close(fd);
        throw Error("cannot lock " + sstr(path) + ": " + std::strerror(err));
    }
    return fd;
}

void unlock_and_close(LockHandle fd) {
    ::flock(fd, LOCK_UN);
    ::close(fd);
}
#endif

// Threads of this process take turns on the recursive mutex; the thread that
// holds it takes the file lock on its first level and releases it on leaving
// the last.
struct LockState {
    std::recursive_mutex mutex;
    int depth = 0;
    LockHandle handle = kNoLock;
};

LockState& lock_state() {
    static LockState state;
    return state;
}

// ---- files -----------------------------------------------------------------

std::filesystem::path fs_path(const QString& path) {
#if defined(Q_OS_WIN)
    return std::filesystem::path(path.toStdWString());
#else
    return std::filesystem::path(QFile::encodeName(path).toStdString());
#endif
}

// Renames `from` over `to`, replacing it in one step.
void rename_over(const QString& from, const QString& to) {
#if defined(Q_OS_WIN)
    // A reader that has the file open for a moment makes the replacement fail
    // on Windows; give it a few chances before calling the save failed. The
    // rename is written through to disk before the call returns.
    DWORD err = 0;
    for (int attempt = 0; attempt < 20; ++attempt) {
        if (MoveFileExW(reinterpret_cast<const wchar_t*>(from.utf16()),
                        reinterpret_cast<const wchar_t*>(to.utf16()),
                        MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
            return;
        err = GetLastError();
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    throw Error("cannot rename " + sstr(from) + " to " + sstr(to) + ": error " +
                std::to_string(err));
#else
    std::error_code ec;
    std::filesystem::rename(fs_path(from), fs_path(to), ec);
    if (!ec)
        return;
    throw Error("cannot rename " + sstr(from) + " to " + sstr(to) + ": " + ec.message());
#endif
}

// Flushes what was written to an open file through to the disk.
void sync_file(QFileDevice& file) {
    if (!file.flush())
        throw Error("cannot write " + sstr(file.fileName()) + ": " + sstr(file.errorString()));
#if defined(Q_OS_WIN)
    if (_commit(file.handle()) != 0)
        throw Error("cannot flush " + sstr(file.fileName()) + " to disk: " + std::strerror(errno));
#else
    int rc;
    do {
        rc = ::fsync(file.handle());
    } while (rc != 0 && errno == EINTR);
    if (rc != 0)
        throw Error("cannot flush " + sstr(file.fileName()) + " to disk: " + std::strerror(errno));
#endif
}

// Flushes the folder of `path`, so that a rename in it survives a power
// loss. On Windows the rename itself is written through.
void sync_folder_of(const QString& path) {
#if defined(Q_OS_WIN)
    Q_UNUSED(path);
#else
    const QByteArray dir = QFile::encodeName(QFileInfo(path).absolutePath());
    const int fd = ::open(dir.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        throw Error("cannot open folder " + dir.toStdString() + ": " + std::strerror(errno));
    int rc;
    do {
        rc = ::fsync(fd);
    } while (rc != 0 && errno == EINTR);
    const int err = errno;
    ::close(fd);
    if (rc != 0 && err != EINVAL) // some file systems cannot flush a folder
        throw Error("cannot flush folder " + dir.toStdString() + ": " + std::strerror(err));
#endif
}

QString temp_template(const QString& target) {
    const QFileInfo info(target);
    return info.absolutePath() + QLatin1Char('/') + info.fileName() + QStringLiteral(".XXXXXX.tmp");
}

// ---- file identity -----------------------------------------------------------

// What tells one version of the statistics file from another without reading
// it: the file is only ever replaced by a rename, so a new version is a new
// inode with its own times.
struct FileIdentity {
    bool exists = false;
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::int64_t size = 0;
    std::int64_t modified_ns = 0;
    std::int64_t changed_ns = 0;
    bool operator==(const FileIdentity&) const = default;
};

#if defined(Q_OS_WIN)
FileIdentity identity_of(const QString& path) {
    FileIdentity id;
    const HANDLE h =
        CreateFileW(reinterpret_cast<const wchar_t*>(path.utf16()), FILE_READ_ATTRIBUTES,
                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                    FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return id;
    BY_HANDLE_FILE_INFORMATION info{};
    if (GetFileInformationByHandle(h, &info)) {
        id.exists = true;
        id.device = info.dwVolumeSerialNumber;
        id.inode = (std::uint64_t(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
        id.size = (std::int64_t(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
        id.modified_ns = ((std::int64_t(info.ftLastWriteTime.dwHighDateTime) << 32) |
                          info.ftLastWriteTime.dwLowDateTime) *
                         100;
        id.changed_ns = ((std::int64_t(info.ftCreationTime.dwHighDateTime) << 32) |
                         info.ftCreationTime.dwLowDateTime) *
                        100;
    }
    CloseHandle(h);
    return id;
}
#else
FileIdentity identity_from_stat(const struct stat& st) {
    FileIdentity id;
    id.exists = true;
    id.device = static_cast<std::uint64_t>(st.st_dev);
    id.inode = static_cast<std::uint64_t>(st.st_ino);
    id.size = static_cast<std::int64_t>(st.st_size);
    id.modified_ns = std::int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    id.changed_ns = std::int64_t(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec;
    return id;
}

FileIdentity identity_of(const QString& path) {
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return {};
    return identity_from_stat(st);
}
#endif

// The whole file in one read, without an intermediate buffer. `identity`,
// when given, receives the identity of the version that was read.
std::string read_whole(const QString& path, FileIdentity* identity = nullptr) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        throw Error("cannot read " + sstr(QDir::toNativeSeparators(path)) + ": " +
                    sstr(f.errorString()));
    if (identity) {
#if defined(Q_OS_WIN)
        *identity = identity_of(path);
#else
        struct stat st {};
        *identity = ::fstat(f.handle(), &st) == 0 ? identity_from_stat(st) : FileIdentity{};
#endif
    }
    std::string data(static_cast<std::size_t>(std::max<qint64>(f.size(), 0)), '\0');
    qint64 got = 0;
    while (got < static_cast<qint64>(data.size())) {
        const qint64 n = f.read(data.data() + got, static_cast<qint64>(data.size()) - got);
        if (n <= 0)
            break;
        got += n;
    }
    if (f.error() != QFileDevice::NoError)
        throw Error("cannot read " + sstr(QDir::toNativeSeparators(path)) + ": " +
                    sstr(f.errorString()));
    data.resize(static_cast<std::size_t>(got));
    // A file that grew meanwhile is read to its end.
    const QByteArray rest = f.readAll();
    data.append(rest.constData(), static_cast<std::size_t>(rest.size()));
    return data;
}

void write_all(QFile& file, const std::string& data) {
    const qint64 n = file.write(data.data(), static_cast<qint64>(data.size()));
    if (n != static_cast<qint64>(data.size()) || !file.flush())
        throw Error("cannot write " + sstr(file.fileName()) + ": " + sstr(file.errorString()));
}

// Copies a file with its permissions and access and modification times,
// replacing the target in one step.
void copy_with_times(const QString& source, const QString& target) {
    const QFileInfo info(source);
    const std::string content = read_whole(source);
    QTemporaryFile tmp(temp_template(target));
    if (!tmp.open())
        throw Error("cannot create a temporary file for " + sstr(target) + ": " +
                    sstr(tmp.errorString()));
    write_all(tmp, content);
    if (!tmp.setFileTime(info.lastModified(), QFileDevice::FileModificationTime) ||
        !tmp.setFileTime(info.lastRead(), QFileDevice::FileAccessTime))
        throw Error("cannot set the times of " + sstr(tmp.fileName()) + ": " +
                    sstr(tmp.errorString()));
    tmp.setPermissions(info.permissions());
    tmp.close();
    rename_over(tmp.fileName(), target);
    tmp.setAutoRemove(false);
}

// A unique name beside `target` for a file that is about to be renamed over it.
QString unique_temp_name(const QString& target) {
    return target + QLatin1Char('.') +
           QString::number(QRandomGenerator::global()->generate64(), 36) + QStringLiteral(".tmp");
}

// Makes `target` hold what `source` holds now, with its times. A second link
// to the same file serves when the file system has them: the statistics file
// is only ever replaced by rename, never written in place, so the linked
// content stays as it is. Otherwise the content is copied.
void backup_file(const QString& source, const QString& target) {
    for (int attempt = 0; attempt < 5; ++attempt) {
        const QString link_name = unique_temp_name(target);
#if defined(Q_OS_WIN)
        const bool linked =
            CreateHardLinkW(reinterpret_cast<const wchar_t*>(link_name.utf16()),
                            reinterpret_cast<const wchar_t*>(source.utf16()), nullptr) != 0;
        const bool name_taken = !linked && GetLastError() == ERROR_ALREADY_EXISTS;
#else
        const bool linked = ::link(QFile::encodeName(source).constData(),
                                   QFile::encodeName(link_name).constData()) == 0;
        const bool name_taken = !linked && errno == EEXIST;
#endif
        if (linked) {
            try {
                rename_over(link_name, target);
            } catch (...) {
                QFile::remove(link_name);
                throw;
            }
            // When the backup already is the same file (a failed save left
            // both names on it), the rename changes nothing and keeps the
            // new name; it is not needed.
            if (QFileInfo::exists(link_name))
                QFile::remove(link_name);
            return;
        }
        if (!name_taken)
            break;
    }
    copy_with_times(source, target);
}

void report_save_failure(const std::string& line) {
    std::fputs((line + "\n").c_str(), stdout);
    std::fflush(stdout);
    klog::error(line);
}

// Our temporary files beside the statistics file: "<name>.<random>.tmp" of a
// save, "<name>.bak.<random>.tmp" of a backup. They exist only while a save
// holds the lock, so one found by a save that holds it was left behind by a
// save that never finished (a crash or a killed process).
void remove_stale_temp_files(const QString& path) {
    const QFileInfo info(path);
    QDir dir = info.absoluteDir();
    const QStringList stale =
        dir.entryList({info.fileName() + QStringLiteral(".*.tmp")}, QDir::Files | QDir::Hidden);
    for (const QString& name : stale) {
        if (dir.remove(name))
            klog::info("Removed the stale temporary file " +
                       sstr(QDir::toNativeSeparators(dir.filePath(name))));
    }
}

// ---- records ---------------------------------------------------------------

std::string id_text(const Json& option_id) {
    if (option_id.is_string())
        return option_id.get<std::string>();
    if (option_id.is_number_unsigned())
        return std::to_string(option_id.get<std::uint64_t>());
    if (option_id.is_number_integer())
        return std::to_string(option_id.get<std::int64_t>());
    if (option_id.is_number_float())
        return number_text(option_id.get<double>());
    throw Error("option id is neither text nor number: " + dump_json(option_id, {-1, false}));
}

// The given values must be an object with exactly the named members.
void require_members(const Json& values, const char* const* begin, const char* const* end,
                     const char* what) {
    if (!values.is_object())
        throw Error(std::string(what) + " are not an object");
    const std::set<std::string> known(begin, end);
    for (auto it = begin; it != end; ++it)
        if (!values.contains(*it))
            throw Error(std::string(what) + " lack \"" + *it + "\"");
    for (auto it = values.begin(); it != values.end(); ++it)
        if (!known.count(it.key()))
            throw Error(std::string(what) + " carry an unknown member \"" + it.key() + "\"");
}

void require_pending(const Json& pending) {
    require_members(pending, std::begin(TRADE_RECORD_MEMBERS) + 2, std::end(TRADE_RECORD_MEMBERS),
                    "pending trade values");
}

void require_completion(const Json& completion) {
    require_members(completion, std::begin(TRADE_COMPLETION_MEMBERS),
                    std::end(TRADE_COMPLETION_MEMBERS), "completion values");
}

// Refuses text whose arrays and objects nest deeper than the bound before the
// parser's recursion meets it. Brackets inside strings do not count.
void check_nesting(const std::string& text, const QString& path) {
    int depth = 0;
    bool in_string = false;
    const char* p = text.data();
    const char* const end = p + text.size();
    for (; p < end; ++p) {
        const char c = *p;
        if (in_string) {
            if (c == '\\')
                ++p;
            else if (c == '"')
                in_string = false;
        } else if (c == '"') {
            in_string = true;
        } else if (c == '[' || c == '{') {
            if (++depth > STATISTIC_MAX_DEPTH)
                throw Error(sstr(QDir::toNativeSeparators(path)) + ": nested deeper than " +
                            std::to_string(STATISTIC_MAX_DEPTH) + " levels");
        } else if (c == ']' || c == '}') {
            --depth;
        }
    }
}

// The value simdjson read, as the JSON parser of the rest of the program
// would give it: members in file order (a repeated name keeps its first
// place and its last value), non-negative integers unsigned, negative ones
// signed, every number with a point or an exponent a double.
Json json_of(simdjson::dom::element element) {
    using simdjson::dom::element_type;
    switch (element.type()) {
    case element_type::OBJECT: {
        Json object = Json::object();
        const simdjson::dom::object members = element.get_object().value_unsafe();
        for (const simdjson::dom::key_value_pair field : members)
            object[std::string(field.key)] = json_of(field.value);
        return object;
    }
    case element_type::ARRAY: {
        Json array = Json::array();
        const simdjson::dom::array items = element.get_array().value_unsafe();
        for (const simdjson::dom::element item : items)
            array.push_back(json_of(item));
        return array;
    }
    case element_type::STRING:
        return Json(std::string(element.get_string().value_unsafe()));
    case element_type::INT64: {
        const std::int64_t v = element.get_int64().value_unsafe();
        return v >= 0 ? Json(static_cast<std::uint64_t>(v)) : Json(v);
    }
    case element_type::UINT64:
        return Json(element.get_uint64().value_unsafe());
    case element_type::DOUBLE:
        return Json(element.get_double().value_unsafe());
    case element_type::BOOL:
        return Json(element.get_bool().value_unsafe());
    case element_type::NULL_VALUE:
        return Json(nullptr);
    }
    return Json(nullptr);
}

// A statistics file in memory: the top-level members in file order ("trades"
// holds null) and the records.
struct ParsedStatistics {
    Json top;
    std::vector<std::shared_ptr<const StoredTrade>> trades;
    bool listed = false; // "trades" is a list
};

// A record that simdjson read, member by member.
std::shared_ptr<const StoredTrade> stored_of(simdjson::dom::element element) {
    using simdjson::dom::element_type;
    if (element.type() != element_type::OBJECT)
        return StoredTrade::make(json_of(element));
    StoredTrade::Builder b;
    const simdjson::dom::object members = element.get_object().value_unsafe();
    for (const simdjson::dom::key_value_pair field : members) {
        const simdjson::dom::element v = field.value;
        switch (v.type()) {
        case element_type::STRING: b.add_string(field.key, v.get_string().value_unsafe()); break;
        case element_type::INT64: {
            const std::int64_t i = v.get_int64().value_unsafe();
            if (i >= 0)
                b.add_unsigned(field.key, static_cast<std::uint64_t>(i));
            else
                b.add_integer(field.key, i);
            break;
        }
        case element_type::UINT64: b.add_unsigned(field.key, v.get_uint64().value_unsafe()); break;
        case element_type::DOUBLE: b.add_float(field.key, v.get_double().value_unsafe()); break;
        case element_type::BOOL: b.add_boolean(field.key, v.get_bool().value_unsafe()); break;
        case element_type::NULL_VALUE: b.add_null(field.key); break;
        default: b.add_json(field.key, json_of(v)); break;
        }
    }
    return b.finish();
}

// Takes apart a whole statistics object; "trades", when it is a list, into
// records.
ParsedStatistics parsed_of(Json data) {
    ParsedStatistics parsed;
    if (!data.is_object()) {
        parsed.top = std::move(data);
        return parsed;
    }
    parsed.top = Json::object();
    for (auto it = data.begin(); it != data.end(); ++it) {
        if (it.key() == "trades" && it.value().is_array()) {
            parsed.top["trades"] = nullptr;
            parsed.listed = true;
            parsed.trades.clear();
            parsed.trades.reserve(it.value().size());
            for (Json& record : it.value()) {
                parsed.trades.push_back(StoredTrade::make(record));
                record = Json(); // its memory goes back as the records are made
            }
        } else {
            parsed.listed = parsed.listed && it.key() != "trades";
            parsed.top[it.key()] = std::move(it.value());
        }
    }
    return parsed;
}

// The statistics file is the one large document the program reads again and
// again; simdjson reads it several times faster than the general parser.
// Anything simdjson does not take (an error, an integer beyond 64 bits) goes
// to the general parser, which gives the error or the value the program
// always gave.
std::optional<ParsedStatistics> fast_parse(const std::string& text) {
    // "-0" is a signed integer to the general parser and cannot be told
    // from 0 after simdjson has read it: such a file takes the general way.
    for (std::size_t at = text.find("-0"); at != std::string::npos; at = text.find("-0", at + 2)) {
        const char next = at + 2 < text.size() ? text[at + 2] : ' ';
        if (next != '.' && next != 'e' && next != 'E' && (next < '0' || next > '9'))
            return std::nullopt;
    }
    // A parser for this read only: it holds buffers the size of the file.
    simdjson::dom::parser parser;
    simdjson::dom::element root;
    if (parser.parse(text.data(), text.size()).get(root) != simdjson::SUCCESS)
        return std::nullopt;
    ParsedStatistics parsed;
    if (root.type() != simdjson::dom::element_type::OBJECT) {
        parsed.top = json_of(root);
        return parsed;
    }
    parsed.top = Json::object();
    const simdjson::dom::object top = root.get_object().value_unsafe();
    for (const simdjson::dom::key_value_pair field : top) {
        const std::string key(field.key);
        if (key == "trades" && field.value.type() == simdjson::dom::element_type::ARRAY) {
            parsed.top["trades"] = nullptr;
            parsed.listed = true;
            parsed.trades.clear();
            const simdjson::dom::array items = field.value.get_array().value_unsafe();
            parsed.trades.reserve(items.size());
            for (const simdjson::dom::element item : items)
                parsed.trades.push_back(stored_of(item));
        } else {
            parsed.listed = parsed.listed && key != "trades";
            parsed.top[key] = json_of(field.value);
        }
    }
    return parsed;
}

// The file as a whole must be an object with "summary" and a "trades" list.
// A record is kept as it is, whatever it lacks or holds: the summary counts
// it and the view shows what it lacks as "N/A", and it never stops new
// records.
void check_structure(const ParsedStatistics& parsed, const QString& path) {
    const std::string where = sstr(QDir::toNativeSeparators(path));
    if (!parsed.top.is_object())
        throw Error(where + ": the top level is not an object");
    if (!parsed.top.contains("summary"))
        throw Error(where + ": no \"summary\" member");
    if (!parsed.listed)
        throw Error(where + ": \"trades\" is missing or not a list");
}

// Parses and checks the text of a statistics file.
ParsedStatistics parse_statistics(const std::string& text, const QString& path) {
    ParsedStatistics parsed;
    try {
        check_nesting(text, path);
        if (auto fast = fast_parse(text))
            parsed = std::move(*fast);
        else
            parsed = parsed_of(parse_json(text));
    } catch (const Error&) {
        throw;
    } catch (const std::exception& e) {
        throw Error(sstr(QDir::toNativeSeparators(path)) + ": " + e.what());
    }
    check_structure(parsed, path);
    return parsed;
}

Json empty_statistics() {
    return Json{{"summary", Json::object()}, {"trades", Json::array()}};
}

// ---- the document in memory --------------------------------------------------
//
// The writer's copy of the file: the top-level members in their order, and
// each trade record as the text it has in the file, so a change costs the
// text of one record and one sequential write, not a parse and a
// serialisation of the whole history.

constexpr int kIndent = 4;
// A record's lines sit two levels deep: in the top object, in "trades".
constexpr std::size_t kRecordIndent = 2 * kIndent;

struct Document {
    bool valid = false;
    QString path;
    FileIdentity identity; // of the file as last read or written here
    Json top;              // every top-level member; "trades" holds null
    std::vector<std::shared_ptr<const StoredTrade>> trades; // shared with the published versions
};

Document document_of(ParsedStatistics parsed) {
    Document doc;
    doc.top = std::move(parsed.top);
    doc.trades = std::move(parsed.trades);
    return doc;
}

// Takes apart a whole statistics object whose "trades" is a list.
Document document_of(Json data) {
    return document_of(parsed_of(std::move(data)));
}

// The option id of a record when it is text.
std::optional<std::string_view> text_id(const StoredTrade& record) {
    const TradeValue id = record.find("option_id");
    if (!id.is_string())
        return std::nullopt;
    return id.text();
}

// Writes in large blocks.
class BlockWriter {
public:
    explicit BlockWriter(QFile& file) : file_(file) { buffer_.reserve(kBlock + 4096); }
    void add(const char* data, std::size_t n) {
        buffer_.append(data, n);
        if (buffer_.size() >= kBlock)
            flush();
    }
    void add(const std::string& s) { add(s.data(), s.size()); }
    // Appends to the buffer directly; the caller calls written() after.
    std::string& buffer() { return buffer_; }
    void written() {
        if (buffer_.size() >= kBlock)
            flush();
    }
    void flush() {
        if (buffer_.empty())
            return;
        const qint64 n = file_.write(buffer_.data(), static_cast<qint64>(buffer_.size()));
        if (n != static_cast<qint64>(buffer_.size()))
            throw Error("cannot write " + sstr(file_.fileName()) + ": " +
                        sstr(file_.errorString()));
        buffer_.clear();
    }

private:
    static constexpr std::size_t kBlock = 1u << 20;
    QFile& file_;
    std::string buffer_;
};

// The document exactly as dump_json would write the whole object.
void write_document(QFile& file, const Document& doc) {
    static const std::string record_indent(kRecordIndent, ' ');
    BlockWriter out(file);
    if (doc.top.empty()) {
        out.add("{}", 2);
    } else {
        out.add("{", 1);
        bool first = true;
        for (auto it = doc.top.begin(); it != doc.top.end(); ++it) {
            out.add(first ? "\n    " : ",\n    ", first ? 5 : 6);
            first = false;
            out.add(dump_json(Json(it.key())));
            out.add(": ", 2);
            if (it.key() != "trades") {
                append_indented(out.buffer(), dump_json(it.value()), kIndent);
                out.written();
            } else if (doc.trades.empty()) {
                out.add("[]", 2);
            } else {
                out.add("[", 1);
                bool first_record = true;
                for (const auto& record : doc.trades) {
                    out.add(first_record ? "\n" : ",\n", first_record ? 1 : 2);
                    first_record = false;
                    out.add(record_indent);
                    record->append_text(out.buffer(), kRecordIndent);
                    out.written();
                }
                out.add("\n    ]", 6);
            }
        }
        out.add("\n}", 2);
    }
    out.flush();
}

// The writer's document; used only while the statistics lock is held.
Document& held_document() {
    static Document doc;
    return doc;
}

// Times of the latest save.
std::mutex g_times_mutex;
StatisticSaveTimes g_times;

// ---- the shared versions -------------------------------------------------------

// The version readers are handed while the file keeps its identity.
struct SharedVersion {
    std::mutex mutex;
    QString path;
    FileIdentity identity;
    std::shared_ptr<const StatisticSnapshot> snapshot;
};

SharedVersion& shared_version() {
    static SharedVersion v;
    return v;
}

FileStamp stamp_of(const FileIdentity& identity) {
    FileStamp stamp;
    stamp.exists = identity.exists;
    stamp.size = identity.size;
    stamp.mtime_ns = identity.modified_ns;
    stamp.inode = identity.inode;
    return stamp;
}

// True when a version read now can be handed out again while the file keeps
// its identity.
bool settled_now(const FileIdentity& identity) {
    return stamp_is_settled(stamp_of(identity), QDateTime::currentMSecsSinceEpoch());
}

std::shared_ptr<StatisticSnapshot> new_snapshot(const FileIdentity& identity, bool written_here) {
    auto snapshot = std::make_shared<StatisticSnapshot>();
    snapshot->stamp = stamp_of(identity);
    snapshot->written_here = written_here;
    return snapshot;
}

// A version of a whole statistics file that passed check_structure.
std::shared_ptr<const StatisticSnapshot> snapshot_of(ParsedStatistics parsed,
                                                     const FileIdentity& identity) {
    auto snapshot = new_snapshot(identity, false);
    snapshot->top = std::move(parsed.top);
    snapshot->trades = std::move(parsed.trades);
    return snapshot;
}

// The writer's document as a version: its records are shared, not copied.
std::shared_ptr<const StatisticSnapshot> snapshot_of(const Document& doc, bool written_here) {
    auto snapshot = new_snapshot(doc.identity, written_here);
    snapshot->top = doc.top;
    snapshot->trades = doc.trades;
    return snapshot;
}

// Makes `snapshot` the version handed out while the file at `path` has
// `identity`. A version read from the file does not push out one that is
// still the file's current version.
void share_version(const QString& path, const FileIdentity& identity,
                   std::shared_ptr<const StatisticSnapshot> snapshot, bool written_here) {
    SharedVersion& v = shared_version();
    std::lock_guard lock(v.mutex);
    if (!written_here && v.snapshot && v.path == path && v.identity != identity &&
        v.identity == identity_of(path))
        return;
    v.path = path;
    v.identity = identity;
    v.snapshot = std::move(snapshot);
}

// The version handed out for the file at `path` while it has `identity`.
std::shared_ptr<const StatisticSnapshot> shared_snapshot_of(const QString& path,
                                                            const FileIdentity& identity) {
    SharedVersion& v = shared_version();
    std::lock_guard lock(v.mutex);
    if (v.snapshot && v.path == path && v.identity == identity)
        return v.snapshot;
    return nullptr;
}

// The version of the document just saved by this process goes to the readers.
void share_saved_document(const Document& doc) {
    if (doc.identity.exists)
        share_version(doc.path, doc.identity, snapshot_of(doc, true), true);
}

// ---- listeners of saves ------------------------------------------------------------

struct SavedListeners {
    std::mutex mutex;
    int next_id = 0;
    std::map<int, StatisticSavedListener> listeners;
};

SavedListeners& saved_listeners() {
    static SavedListeners l;
    return l;
}

void notify_saved() {
    SavedListeners& l = saved_listeners();
    std::lock_guard lock(l.mutex);
    for (const auto& [id, listener] : l.listeners) {
        try {
            listener();
        } catch (const std::exception& e) {
            klog::exception("Exception occurred", e);
        }
    }
}

} // namespace

QString statistic_file_path() {
    return data_file(QLatin1String(STATISTIC_FILE_NAME));
}

StatisticLock::StatisticLock() {
    LockState& s = lock_state();
    s.mutex.lock();
    if (s.depth == 0) {
        try {
            s.handle = open_and_lock(statistic_file_path() + QStringLiteral(".lock"));
        } catch (...) {
            s.mutex.unlock();
            throw;
        }
    }
    ++s.depth;
}

StatisticLock::~StatisticLock() {
    LockState& s = lock_state();
    if (--s.depth == 0) {
        unlock_and_close(s.handle);
        s.handle = kNoLock;
    }
    s.mutex.unlock();
}

namespace {

// The statistics lock of a file named explicitly (the writer's changes carry
// the file they were made for).
class PathLock {
public:
    explicit PathLock(const QString& path) {
        LockState& s = lock_state();
        s.mutex.lock();
        if (s.depth == 0) {
            try {
                s.handle = open_and_lock(path + QStringLiteral(".lock"));
            } catch (...) {
                s.mutex.unlock();
                throw;
            }
        }
        ++s.depth;
    }
    ~PathLock() {
        LockState& s = lock_state();
        if (--s.depth == 0) {
            unlock_and_close(s.handle);
            s.handle = kNoLock;
        }
        s.mutex.unlock();
    }
    PathLock(const PathLock&) = delete;
    PathLock& operator=(const PathLock&) = delete;
};

std::optional<std::string> save_document(Document& doc, std::size_t changes);

// Renames an unreadable statistics file to "<name>.broken-<time>" and leaves
// a notice for the window. Throws the cause when it cannot be renamed.
void move_statistics_aside(const QString& path, const Error& cause) {
    const QString stamp = default_clock()->now_moscow().toString(QStringLiteral("yyyyMMdd-HHmmss"));
    QString target = path + QStringLiteral(".broken-") + stamp;
    for (int n = 2; QFileInfo::exists(target); ++n)
        target = path + QStringLiteral(".broken-") + stamp + QLatin1Char('-') + QString::number(n);
    try {
        rename_over(path, target);
    } catch (const std::exception& e) {
        klog::error(
            std::string("The statistics file is unreadable and could not be moved aside: ") +
            e.what());
        throw cause;
    }
    const QString moved = QFileInfo(target).fileName();
    klog::error(std::string("The statistics file is unreadable (") + cause.what() +
                "); moved aside as " + sstr(moved) + ", recording in a fresh file");
    BrokenFileNotice notice;
    notice.file = QLatin1String(STATISTIC_FILE_NAME);
    notice.moved_to = moved;
    notice.reason = QString::fromUtf8(cause.what());
    notice.applies = NowApplies::FreshFile;
    add_broken_file_notice(std::move(notice));
}

// The document of the file at `path` as it is now: the one in memory when the
// file is the version last read or written here, else read anew. Lock held.
Document& current_document(const QString& path) {
    Document& doc = held_document();
    const FileIdentity now = identity_of(path);
    if (doc.valid && doc.path == path && doc.identity == now)
        return doc;
    doc = Document{};
    bool fresh = false;
    if (!now.exists) {
        doc = document_of(empty_statistics());
    } else if (auto shared = shared_snapshot_of(path, now)) {
        // A reader of this process has this very version parsed already:
        // its records are taken as they are, not read and parsed again.
        doc.top = shared->top;
        doc.trades = shared->trades;
        doc.identity = now;
    } else {
        FileIdentity read;
        const std::string text = read_whole(path, &read);
        try {
            doc = document_of(parse_statistics(text, path));
            doc.identity = read;
        } catch (const Error& e) {
            // Content no version of this store wrote: kept aside as it is,
            // and trades are recorded in a fresh file from here on.
            move_statistics_aside(path, e);
            doc = document_of(empty_statistics());
            fresh = true;
        }
    }
    doc.path = path;
    doc.valid = true;
    if (fresh) {
        if (const auto failure = save_document(doc, 0))
            throw Error(*failure);
        return doc;
    }
    // What the writer has read serves the readers too, once it proves itself.
    if (now.exists && settled_now(doc.identity))
        share_version(path, doc.identity, snapshot_of(doc, false), false);
    return doc;
}

// The save itself, with the lock held: backup, temporary file written by
// `write_content` and flushed to disk, rename, folder flushed. Empty on
// success; else the error, already reported, and the previous content left
// in place. Failures before the temporary file exists throw.
std::optional<std::string> save_locked(const QString& path,
                                       const std::function<void(QFile&)>& write_content,
                                       std::size_t changes) {
    using Steady = std::chrono::steady_clock;
    const auto started = Steady::now();
    const QString backup = path + QStringLiteral(".bak");
    remove_stale_temp_files(path);
    const QFileInfo current(path);
    const bool existed = current.exists();
    if (existed)
        backup_file(path, backup);
    QTemporaryFile tmp(temp_template(path));
    if (!tmp.open())
        throw Error("cannot create a temporary file for " + sstr(path) + ": " +
                    sstr(tmp.errorString()));
    if (existed)
        tmp.setPermissions(current.permissions()); // the file keeps its permissions
    std::string failure;
    try {
        write_content(tmp);
        const auto sync_start = Steady::now();
        sync_file(tmp);
        auto synced = Steady::now() - sync_start;
        tmp.close();
        rename_over(tmp.fileName(), path);
        tmp.setAutoRemove(false);
        try {
            const auto folder_start = Steady::now();
            sync_folder_of(path);
            synced += Steady::now() - folder_start;
        } catch (const std::exception& e) {
            // The new content is in place; only its survival of a power
            // loss is less certain.
            klog::warning(std::string("Statistics file saved, but ") + e.what());
        }
        std::lock_guard lock(g_times_mutex);
        g_times.total =
            std::chrono::duration_cast<std::chrono::nanoseconds>(Steady::now() - started);
        g_times.sync = std::chrono::duration_cast<std::chrono::nanoseconds>(synced);
        g_times.changes = changes;
        return std::nullopt;
    } catch (const std::exception& e) {
        failure = e.what();
        report_save_failure("❌ Ошибка при сохранении: " + failure);
    }
    tmp.close();
    tmp.remove();
    // The replacement is a rename, so the file normally still holds its
    // previous content; put the backup back only when it does not.
    if (QFileInfo::exists(backup)) {
        try {
            if (!QFileInfo::exists(path) || read_whole(path) != read_whole(backup))
                copy_with_times(backup, path);
        } catch (const std::exception& e) {
            report_save_failure(std::string("❌ Ошибка при сохранении: ") + e.what());
        }
    }
    return failure;
}

// Saves the held document; afterwards it is the file's (or, when the save
// failed, forgotten, so the next change reads the file again).
std::optional<std::string> save_document(Document& doc, std::size_t changes) {
    std::optional<std::string> failure;
    try {
        failure = save_locked(
            doc.path, [&](QFile& f) { write_document(f, doc); }, changes);
    } catch (...) {
        doc.valid = false;
        throw;
    }
    if (failure) {
        doc.valid = false;
        return failure;
    }
    doc.identity = identity_of(doc.path);
    share_saved_document(doc);
    notify_saved();
    return std::nullopt;
}

// A new pending record; false when a record has the id already.
bool apply_pending(Document& doc, const std::string& id, const Json& pending) {
    for (const auto& e : doc.trades)
        if (text_id(*e) == std::string_view(id))
            return false;
    Json record = Json::object();
    record["option_id"] = id;
    record["status"] = "pending";
    for (auto it = std::begin(TRADE_RECORD_MEMBERS) + 2; it != std::end(TRADE_RECORD_MEMBERS); ++it)
        record[*it] = pending.at(*it);
    doc.trades.push_back(StoredTrade::make(record));
    return true;
}

// Completes the oldest pending record of the id; false when there is none.
bool apply_completion(Document& doc, const std::string& id, const Json& completion) {
    for (auto& e : doc.trades) {
        if (text_id(*e) != std::string_view(id) || !(e->find("status") == "pending"))
            continue;
        Json record = e->json();
        for (auto it = completion.begin(); it != completion.end(); ++it)
            record[it.key()] = it.value();
        record["status"] = "completed";
        e = StoredTrade::make(record);
        return true;
    }
    return false;
}

// ---- the writer thread ---------------------------------------------------------

struct Change {
    enum Kind { Pending, Completion } kind = Pending;
    QString path;
    std::string id;
    Json values;
    StatisticChangeDone done;
    std::string wal_id; // its line in the write-ahead record, if any
};

// The record grows by a few lines per option; once it holds this much and
// everything in it is merged, the writer empties it.
constexpr qint64 kCompactAt = 64 * 1024;

// Notes in the write-ahead record that these changes are in the durable
// statistics file, and empties the record once nothing in it is open.
// Statistics lock held.
void mark_merged(const std::vector<std::string>& ids) {
    if (ids.empty())
        return;
    // While something in the record stays open, it is read again only once
    // it has grown by as much again.
    static qint64 next_try = kCompactAt;
    try {
        write_ahead_merged(ids);
        const qint64 size = QFileInfo(write_ahead_path()).size();
        if (size >= next_try)
            next_try = compact_write_ahead() ? kCompactAt : size + kCompactAt;
        else if (size < kCompactAt)
            next_try = kCompactAt; // emptied meanwhile, by another process
    } catch (const std::exception& e) {
        klog::error(std::string("Write-ahead record not updated: ") + e.what());
    }
}

// Applies one file's changes in order under its lock and saves once. A
// completion always saves (the file is rewritten even when no record
// matched); a pending record whose id is present already changes nothing.
std::vector<StatisticChangeResult> apply_changes(const QString& path,
                                                 const std::vector<Change*>& changes) {
    std::vector<StatisticChangeResult> results(changes.size());
    // What the engine appended to the write-ahead record goes to the disk
    // once per batch, before the batch is merged.
    sync_write_ahead();
    try {
        PathLock lock(path);
        Document& doc = current_document(path);
        bool save = false;
        std::size_t applied = 0;
        for (std::size_t i = 0; i < changes.size(); ++i) {
            const Change& c = *changes[i];
            try {
                const bool done = c.kind == Change::Pending ? apply_pending(doc, c.id, c.values)
                                                            : apply_completion(doc, c.id, c.values);
                results[i].applied = done;
                applied += done ? 1 : 0;
                save = save || done || c.kind == Change::Completion;
            } catch (const std::exception& e) {
                results[i].error = e.what();
            }
        }
        bool saved = true;
        if (save) {
            if (const auto failure = save_document(doc, applied)) {
                saved = false;
                for (auto& r : results)
                    if (r.error.empty())
                        r.error = *failure;
            }
        }
        if (saved) {
            std::vector<std::string> merged;
            for (std::size_t i = 0; i < changes.size(); ++i)
                if (results[i].error.empty() && !changes[i]->wal_id.empty())
                    merged.push_back(changes[i]->wal_id);
            mark_merged(merged);
        }
    } catch (const std::exception& e) {
        for (auto& r : results)
            if (r.error.empty())
                r.error = e.what();
    }
    for (auto& r : results)
        r.written = r.error.empty();
    return results;
}

// The writer yields the processor to the signal path when both want it.
void lower_thread_priority() {
#if defined(Q_OS_WIN)
    SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_BELOW_NORMAL);
#else
    // On Linux the nice value belongs to the thread.
    setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), 10);
#endif
}

class StatisticWriter {
public:
    void queue(Change change) {
        {
            std::unique_lock lock(mutex_);
            if (!closed_) {
                queue_.push_back(std::move(change));
                ++queued_;
                if (!thread_.joinable())
                    thread_ = std::thread([this] {
                        lower_thread_priority();
                        run();
                    });
                lock.unlock();
                wake_.notify_one();
                return;
            }
        }
        // The writer has been closed: the change is made here and now.
        std::vector<Change> one;
        one.push_back(std::move(change));
        process(one);
    }

    bool flush(std::chrono::milliseconds timeout) {
        std::unique_lock lock(mutex_);
        const std::uint64_t target = queued_;
        return idle_.wait_for(lock, timeout, [&] { return finished_ >= target; });
    }

    void close(std::chrono::milliseconds timeout) {
        std::unique_lock lock(mutex_);
        if (closed_)
            return;
        const bool drained = idle_.wait_for(lock, timeout, [&] { return finished_ >= queued_; });
        closed_ = true;
        const std::uint64_t left = queued_ - finished_;
        lock.unlock();
        wake_.notify_all();
        if (!thread_.joinable())
            return;
        if (drained) {
            thread_.join();
        } else {
            klog::error("The statistics writer did not finish in " +
                        std::to_string(timeout.count()) + " ms: " + std::to_string(left) +
                        " record change(s) were still being written");
            thread_.detach();
        }
    }

private:
    void run() {
        for (;;) {
            std::vector<Change> batch;
            {
                std::unique_lock lock(mutex_);
                wake_.wait(lock, [&] { return !queue_.empty() || closed_; });
                if (queue_.empty())
                    return;
                // Everything that arrived meanwhile goes into one rewrite.
                batch.assign(std::make_move_iterator(queue_.begin()),
                             std::make_move_iterator(queue_.end()));
                queue_.clear();
            }
            process(batch);
            {
                std::lock_guard lock(mutex_);
                finished_ += batch.size();
            }
            idle_.notify_all();
        }
    }

    // Changes of each file in their order, one save per run of the same file.
    static void process(std::vector<Change>& batch) {
        std::size_t i = 0;
        while (i < batch.size()) {
            std::vector<Change*> run;
            const QString& path = batch[i].path;
            while (i < batch.size() && batch[i].path == path)
                run.push_back(&batch[i++]);
            const auto results = apply_changes(path, run);
            for (std::size_t k = 0; k < run.size(); ++k) {
                const StatisticChangeResult& r = results[k];
                if (!r.written)
                    klog::error(std::string(run[k]->kind == Change::Pending
                                                ? "Pending record of option "
                                                : "Completion of option ") +
                                run[k]->id + " not written to the statistics file: " + r.error);
                if (run[k]->done) {
                    try {
                        run[k]->done(r);
                    } catch (const std::exception&) {
                        klog::exception("Exception occurred");
                    }
                }
            }
        }
    }

    std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable idle_;
    std::deque<Change> queue_;
    std::uint64_t queued_ = 0;
    std::uint64_t finished_ = 0;
    bool closed_ = false;
    std::thread thread_;
};

// Lives as long as the process: threads still writing at exit need it.
StatisticWriter& writer() {
    static StatisticWriter* w = new StatisticWriter;
    return *w;
}

} // namespace

std::shared_ptr<const StatisticSnapshot> load_statistic_snapshot() {
    const QString path = statistic_file_path();
    const FileIdentity now = identity_of(path);
    if (!now.exists) {
        auto empty = new_snapshot(now, false);
        empty->top = Json{{"summary", Json::object()}, {"trades", nullptr}};
        return empty;
    }
    SharedVersion& v = shared_version();
    {
        std::lock_guard lock(v.mutex);
        if (v.snapshot && v.path == path && v.identity == now)
            return v.snapshot;
    }
    FileIdentity read;
    const std::string text = read_whole(path, &read);
    auto snapshot = snapshot_of(parse_statistics(text, path), read);
    // A version read within the time step of its modification may share its
    // identity with the next one; it is not handed out again.
    if (settled_now(read))
        share_version(path, read, snapshot, false);
    return snapshot;
}

Json statistic_object(const StatisticSnapshot& snapshot) {
    if (!snapshot.top.is_object())
        return empty_statistics();
    Json data = Json::object();
    for (auto it = snapshot.top.begin(); it != snapshot.top.end(); ++it) {
        if (it.key() != "trades") {
            data[it.key()] = it.value();
            continue;
        }
        Json trades = Json::array();
        trades.get_ref<Json::array_t&>().reserve(snapshot.trades.size());
        for (const auto& record : snapshot.trades)
            trades.push_back(record->json());
        data["trades"] = std::move(trades);
    }
    return data;
}

int add_statistic_saved_listener(StatisticSavedListener listener) {
    SavedListeners& l = saved_listeners();
    std::lock_guard lock(l.mutex);
    const int id = ++l.next_id;
    l.listeners.emplace(id, std::move(listener));
    return id;
}

void remove_statistic_saved_listener(int id) {
    SavedListeners& l = saved_listeners();
    std::lock_guard lock(l.mutex);
    l.listeners.erase(id);
}

Json load_statistic_data() {
    return statistic_object(*load_statistic_snapshot());
}

bool validate_statistic_data(const Json& data) {
    return data.is_object() && data.contains("summary") && data.contains("trades");
}

bool save_statistic_data(const Json& data) {
    if (!validate_statistic_data(data)) {
        report_save_failure("❌ Некорректная структура данных. Сохранение отменено.");
        return false;
    }
    const QString path = statistic_file_path();
    PathLock lock(path);
    Document& doc = held_document();
    doc.valid = false;
    const auto trades = data.find("trades");
    if (trades == data.end() || !trades->is_array()) {
        const bool saved = !save_locked(
            path,
            [&](QFile& f) {
                BlockWriter out(f);
                out.add(dump_json(data));
                out.flush();
            },
            0);
        if (saved)
            notify_saved();
        return saved;
    }
    const auto failure = save_locked(
        path,
        [&](QFile& f) {
            doc = document_of(data);
            doc.path = path;
            write_document(f, doc);
        },
        0);
    if (failure) {
        doc.valid = false;
        return false;
    }
    doc.identity = identity_of(path);
    doc.valid = true;
    share_saved_document(doc);
    notify_saved();
    return true;
}

Json pending_trade_values(const QString& type_account, const QString& asset,
                          const QString& open_time, const QString& expiration,
                          const QString& trade_type, double volume, const QString& percentage) {
    return Json{{"type_account", sstr(type_account)},
                {"asset", sstr(asset)},
                {"open_time", sstr(open_time)},
                {"expiration", sstr(expiration)},
                {"close_time", PENDING_MARK},
                {"open_price", PENDING_MARK},
                {"trade_type", sstr(trade_type)},
                {"close_price", PENDING_MARK},
                {"points", PENDING_MARK},
                {"volume", volume},
                {"refund", 0},
                {"percentage", sstr(percentage)},
                {"result", PENDING_MARK},
                {"loss_refund", false}};
}

Json completion_values(const QString& close_time, double open_price, double close_price,
                       double points, const QString& result, bool loss_refund) {
    return Json{{"close_time", sstr(close_time)}, {"open_price", open_price},
                {"close_price", close_price},     {"points", points},
                {"result", sstr(result)},         {"loss_refund", loss_refund}};
}

std::size_t remove_statistic_records(const std::function<bool(const StoredTrade&)>& remove) {
    const QString path = statistic_file_path();
    PathLock lock(path);
    const FileIdentity now = identity_of(path);
    Document& held = held_document();
    Json top;
    std::vector<std::shared_ptr<const StoredTrade>> trades;
    if (held.valid && held.path == path && held.identity == now) {
        top = held.top;
        trades = held.trades;
    } else if (!now.exists) {
        top = Json{{"summary", Json::object()}, {"trades", nullptr}};
    } else if (auto shared = shared_snapshot_of(path, now)) {
        top = shared->top;
        trades = shared->trades;
    } else {
        // A file that does not read stays as it is: the error goes to the
        // caller and nothing is removed.
        ParsedStatistics parsed = parse_statistics(read_whole(path), path);
        top = std::move(parsed.top);
        trades = std::move(parsed.trades);
    }
    std::vector<std::shared_ptr<const StoredTrade>> kept;
    kept.reserve(trades.size());
    for (auto& record : trades)
        if (!remove(*record))
            kept.push_back(std::move(record));
    const std::size_t removed = trades.size() - kept.size();
    trades.clear();
    Document& doc = held_document();
    doc = Document{};
    doc.path = path;
    doc.top = std::move(top);
    doc.trades = std::move(kept);
    doc.valid = true;
    if (save_document(doc, 0))
        throw Error("the statistics file was not rewritten; nothing was deleted");
    return removed;
}

bool add_pending_option_to_statistic(const Json& option_id, const Json& pending) {
    const std::string id = id_text(option_id);
    require_pending(pending);
    const QString path = statistic_file_path();
    PathLock lock(path);
    Document& doc = current_document(path);
    if (!apply_pending(doc, id, pending))
        return false;
    return !save_document(doc, 1);
}

void update_option_in_statistic(const Json& option_id, const Json& completion) {
    const std::string id = id_text(option_id);
    require_completion(completion);
    const QString path = statistic_file_path();
    PathLock lock(path);
    Document& doc = current_document(path);
    const bool applied = apply_completion(doc, id, completion);
    save_document(doc, applied ? 1 : 0);
}

void queue_pending_option(const Json& option_id, const Json& pending, StatisticChangeDone done,
                          std::string write_ahead_id) {
    Change c;
    c.wal_id = std::move(write_ahead_id);
    c.kind = Change::Pending;
    c.id = id_text(option_id);
    require_pending(pending);
    c.values = pending;
    c.path = statistic_file_path();
    c.done = std::move(done);
    writer().queue(std::move(c));
}

void queue_option_completion(const Json& option_id, const Json& completion,
                             StatisticChangeDone done, std::string write_ahead_id) {
    Change c;
    c.wal_id = std::move(write_ahead_id);
    c.kind = Change::Completion;
    c.id = id_text(option_id);
    require_completion(completion);
    c.values = completion;
    c.path = statistic_file_path();
    c.done = std::move(done);
    writer().queue(std::move(c));
}

bool flush_statistic_changes(std::chrono::milliseconds timeout) {
    return writer().flush(timeout);
}

void close_statistic_writer(std::chrono::milliseconds timeout) {
    writer().close(timeout);
}

namespace {
std::mutex g_unanswered_mutex;
std::vector<UnansweredOption> g_unanswered;

std::string member_text(const Json& line, const char* key) {
    const auto it = line.find(key);
    return it != line.end() && it->is_string() ? it->get<std::string>() : std::string();
}
} // namespace

WriteAheadRecovery recover_write_ahead_record() {
    WriteAheadRecovery out;
    const QString path = statistic_file_path();
    PathLock lock(path);
    // A statistics file that cannot be read at all stops the merge, not the
    // warnings: those are given all the same, and the error afterwards.
    Document* doc = nullptr;
    std::optional<std::string> unreadable;
    try {
        doc = &current_document(path);
    } catch (const std::exception& e) {
        unreadable = e.what();
    }
    const QString wal = write_ahead_path();
    const WriteAheadLines record = read_write_ahead(wal);
    if (record.lines.empty() && record.skipped == 0) {
        if (unreadable)
            throw Error(*unreadable);
        return out;
    }

    std::set<std::string> merged, answered, resolved;
    for (const Json& line : record.lines) {
        const std::string kind = member_text(line, "kind");
        if (kind == "merged" && line.contains("ids") && line["ids"].is_array()) {
            for (const Json& id : line["ids"])
                if (id.is_string())
                    merged.insert(id.get<std::string>());
        } else if (kind == "opened") {
            answered.insert(member_text(line, "request"));
        } else if (kind == "resolved") {
            resolved.insert(member_text(line, "request"));
        }
    }

    // The changes the statistics file may lack, in the order they happened.
    std::vector<std::string> now_merged;
    std::size_t unusable = 0;
    for (const Json& line : record.lines) {
        const std::string kind = member_text(line, "kind");
        const std::string id = member_text(line, "id");
        if (!doc || (kind != "opened" && kind != "completed") || id.empty() || merged.count(id))
            continue;
        try {
            const std::string option_id = member_text(line, "option_id");
            if (option_id.empty())
                throw Error("no option id");
            bool applied = false;
            if (kind == "opened") {
                const Json& values = line.at("record");
                require_pending(values);
                applied = apply_pending(*doc, option_id, values);
            } else {
                const Json& values = line.at("values");
                require_completion(values);
                applied = apply_completion(*doc, option_id, values);
            }
            out.recovered += applied ? 1 : 0;
            now_merged.push_back(id);
        } catch (const std::exception& e) {
            // Its content can never be merged: logged, and not tried again.
            ++unusable;
            now_merged.push_back(id);
            klog::error("Write-ahead line " + id + " cannot be merged: " + e.what());
        }
    }
    if (out.recovered > 0) {
        if (const auto failure = save_document(*doc, out.recovered)) {
            unreadable = "the recovered records could not be saved: " + *failure;
            now_merged.clear();
            out.recovered = 0;
        }
    }
    mark_merged(now_merged);

    // Requests that went out from a process that is gone, without an answer.
    // This process has sent nothing yet, so its own id counts as gone too.
    std::vector<std::string> ended;
    for (const Json& line : record.lines) {
        if (member_text(line, "kind") != "intent")
            continue;
        const std::string id = member_text(line, "id");
        if (id.empty() || answered.count(id) || resolved.count(id))
            continue;
        const qint64 pid = line.value("pid", Json(0)).is_number_integer()
                               ? line.value("pid", Json(0)).get<qint64>()
                               : 0;
        if (pid != current_process_id() && process_alive(pid))
            continue;
        UnansweredOption u;
        u.pair = qstr(member_text(line, "pair"));
        u.direction = qstr(member_text(line, "direction"));
        const auto stake = line.find("stake");
        u.stake = stake != line.end() && stake->is_number() ? stake->get<double>() : 0.0;
        u.expiration = qstr(member_text(line, "expiration"));
        u.type_account = qstr(member_text(line, "type_account"));
        u.time = qstr(member_text(line, "time"));
        out.unanswered.push_back(u);
        ended.push_back(id);
    }
    for (const std::string& id : ended) {
        try {
            write_ahead_resolved(id, "warned");
        } catch (const std::exception& e) {
            klog::error(std::string("Write-ahead record not updated: ") + e.what());
        }
    }
    try {
        compact_write_ahead();
    } catch (const std::exception& e) {
        klog::error(std::string("Write-ahead record not emptied: ") + e.what());
    }

    klog::info(std::to_string(out.recovered) +
               " record change(s) recovered from the write-ahead record; " +
               std::to_string(out.unanswered.size()) +
               " request(s) sent without an answer before the program stopped" +
               (record.skipped + unusable > 0
                    ? "; " + std::to_string(record.skipped + unusable) + " unusable line(s) skipped"
                    : std::string()));
    for (const UnansweredOption& u : out.unanswered)
        klog::error("Option " + sstr(u.pair) + ":" + sstr(u.direction) + ", stake " +
                    number_text(u.stake) + ", expiration " + sstr(u.expiration) + ", sent " +
                    sstr(u.time) +
                    " may be open on the platform: no answer before the program "
                    "stopped");
    {
        std::lock_guard l(g_unanswered_mutex);
        g_unanswered.insert(g_unanswered.end(), out.unanswered.begin(), out.unanswered.end());
    }
    if (unreadable)
        throw Error("the write-ahead record could not be merged: " + *unreadable);
    return out;
}

std::vector<UnansweredOption> take_unanswered_options() {
    std::lock_guard l(g_unanswered_mutex);
    return std::exchange(g_unanswered, {});
}

StatisticSaveTimes last_statistic_save_times() {
    std::lock_guard lock(g_times_mutex);
    return g_times;
}

QString convert_datetime_format(const QString& text, const Clock& clock) {
    static const QRegularExpression re(
        QStringLiteral("^\\s*(\\d{4})\\s*(\\d{1,2})\\s+([A-Za-z]+)\\s+(\\d{1,2}):(\\d{1,2}):"
                       "(\\d{1,2})\\s*$"));
    static const char* const months[] = {"january",   "february", "march",    "april",
                                         "may",       "june",     "july",     "august",
                                         "september", "october",  "november", "december"};
    const int year = clock.now_utc().toLocalTime().date().year();
    const QString full = QString::number(year) + QLatin1Char(' ') + text;
    const auto m = re.match(full);
    if (m.hasMatch()) {
        const QString month_name = m.captured(3).toLower();
        int month = 0;
        for (int i = 0; i < 12; ++i)
            if (month_name == QLatin1String(months[i]))
                month = i + 1;
        const QDate date(m.captured(1).toInt(), month, m.captured(2).toInt());
        const QTime time(m.captured(4).toInt(), m.captured(5).toInt(), m.captured(6).toInt());
        if (month != 0 && date.isValid() && time.isValid())
            return date.toString(QStringLiteral("dd-MM-yyyy")) + QLatin1Char(' ') +
                   time.toString(QStringLiteral("HH:mm:ss"));
    }
    throw Error("close time \"" + sstr(text) + "\" does not read as day, month name and time in " +
                std::to_string(year));
}

QString trade_time_text(const Clock& clock) {
    return clock.now_moscow().toString(QStringLiteral("dd-MM-yyyy HH:mm:ss"));
}

} // namespace kavro
