#include "statistics/statistic_store.h"

#include "storage/error.h"
#include "storage/logging.h"
#include "storage/number_text.h"
#include "storage/paths.h"

#include <QDate>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTemporaryFile>
#include <QTime>
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <set>
#include <system_error>

#if defined(Q_OS_WIN)
#include <thread>
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/file.h>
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
    std::error_code ec;
#if defined(Q_OS_WIN)
    // A reader that has the file open for a moment makes the replacement fail
    // on Windows; give it a few chances before calling the save failed.
    for (int attempt = 0; attempt < 20; ++attempt) {
        std::filesystem::rename(fs_path(from), fs_path(to), ec);
        if (!ec)
            return;
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
#else
    std::filesystem::rename(fs_path(from), fs_path(to), ec);
    if (!ec)
        return;
#endif
    throw Error("cannot rename " + sstr(from) + " to " + sstr(to) + ": " + ec.message());
}

QString temp_template(const QString& target) {
    const QFileInfo info(target);
    return info.absolutePath() + QLatin1Char('/') + info.fileName() + QStringLiteral(".XXXXXX.tmp");
}

// The whole file in one read, without an intermediate buffer.
std::string read_whole(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        throw Error("cannot read " + sstr(QDir::toNativeSeparators(path)) + ": " +
                    sstr(f.errorString()));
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

bool has_id(const Json& record, const std::string& id) {
    const auto it = record.find("option_id");
    return it != record.end() && it->is_string() && it->get_ref<const std::string&>() == id;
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

// The usual case, checked in one pass: the record's members begin with every
// member of a trade record in file order.
bool has_record_members_in_order(const Json& record) {
    auto it = record.begin();
    for (const char* name : TRADE_RECORD_MEMBERS) {
        if (it == record.end() || it.key() != name)
            return false;
        ++it;
    }
    return true;
}

void check_structure(const Json& data, const QString& path) {
    const std::string where = sstr(QDir::toNativeSeparators(path));
    if (!data.is_object())
        throw Error(where + ": the top level is not an object");
    if (!data.contains("summary"))
        throw Error(where + ": no \"summary\" member");
    const auto trades = data.find("trades");
    if (trades == data.end() || !trades->is_array())
        throw Error(where + ": \"trades\" is missing or not a list");
    std::size_t index = 0;
    for (const Json& record : *trades) {
        if (!record.is_object())
            throw Error(where + ": trade record " + std::to_string(index) + " is not an object");
        if (!has_record_members_in_order(record))
            for (const char* name : TRADE_RECORD_MEMBERS)
                if (!record.contains(name))
                    throw Error(where + ": trade record " + std::to_string(index) + " lacks \"" +
                                name + "\"");
        ++index;
    }
}

// The content this process wrote last, with its value. A load that finds
// exactly these bytes in the file again takes a copy of the value instead of
// parsing the whole file anew; any other content is parsed.
class ParsedCache {
public:
    std::shared_ptr<const Json> find(const QString& path, const std::string& text) {
        std::lock_guard lock(mutex_);
        if (value_ && path == path_ && text == text_)
            return value_;
        return nullptr;
    }
    void remember(const QString& path, std::string text, Json value) {
        if (text.size() > kMaxCachedBytes)
            return;
        auto kept = std::make_shared<const Json>(std::move(value));
        std::lock_guard lock(mutex_);
        path_ = path;
        text_ = std::move(text);
        value_ = std::move(kept);
    }

private:
    static constexpr std::size_t kMaxCachedBytes = 32u << 20;
    std::mutex mutex_;
    QString path_;
    std::string text_;
    std::shared_ptr<const Json> value_;
};

ParsedCache& parsed_cache() {
    static ParsedCache cache;
    return cache;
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

Json load_statistic_data() {
    const QString path = statistic_file_path();
    if (!QFileInfo::exists(path))
        return Json{{"summary", Json::object()}, {"trades", Json::array()}};
    const std::string text = read_whole(path);
    if (auto known = parsed_cache().find(path, text))
        return *known;
    Json data;
    try {
        data = parse_json(text);
    } catch (const Error&) {
        throw;
    } catch (const std::exception& e) {
        throw Error(sstr(QDir::toNativeSeparators(path)) + ": " + e.what());
    }
    check_structure(data, path);
    return data;
}

bool validate_statistic_data(const Json& data) {
    return data.is_object() && data.contains("summary") && data.contains("trades");
}

namespace {

// The save itself; keeps the written value for the next load of this process.
bool save_owned(Json data) {
    if (!validate_statistic_data(data)) {
        report_save_failure("❌ Некорректная структура данных. Сохранение отменено.");
        return false;
    }
    const QString path = statistic_file_path();
    const QString backup = path + QStringLiteral(".bak");

    StatisticLock lock;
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
    try {
        std::string text = dump_json(data);
        write_all(tmp, text);
        tmp.close();
        rename_over(tmp.fileName(), path);
        tmp.setAutoRemove(false);
        bool complete = true;
        try {
            check_structure(data, path);
        } catch (const Error&) {
            complete = false; // loads will report it; nothing to keep
        }
        if (complete)
            parsed_cache().remember(path, std::move(text), std::move(data));
        return true;
    } catch (const std::exception& e) {
        report_save_failure(std::string("❌ Ошибка при сохранении: ") + e.what());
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
    return false;
}

} // namespace

bool save_statistic_data(const Json& data) {
    return save_owned(data);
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

bool add_pending_option_to_statistic(const Json& option_id, const Json& pending) {
    const std::string id = id_text(option_id);
    require_members(pending, std::begin(TRADE_RECORD_MEMBERS) + 2, std::end(TRADE_RECORD_MEMBERS),
                    "pending trade values");

    StatisticLock lock;
    Json data = load_statistic_data();
    Json& trades = data["trades"];
    for (const Json& record : trades)
        if (has_id(record, id))
            return false;
    Json record = Json::object();
    record["option_id"] = id;
    record["status"] = "pending";
    for (auto it = std::begin(TRADE_RECORD_MEMBERS) + 2; it != std::end(TRADE_RECORD_MEMBERS); ++it)
        record[*it] = pending.at(*it);
    trades.push_back(std::move(record));
    return save_owned(std::move(data));
}

void update_option_in_statistic(const Json& option_id, const Json& completion) {
    const std::string id = id_text(option_id);
    require_members(completion, std::begin(TRADE_COMPLETION_MEMBERS),
                    std::end(TRADE_COMPLETION_MEMBERS), "completion values");

    StatisticLock lock;
    Json data = load_statistic_data();
    for (Json& record : data["trades"]) {
        const auto status = record.find("status");
        if (has_id(record, id) && status != record.end() && *status == "pending") {
            for (auto it = completion.begin(); it != completion.end(); ++it)
                record[it.key()] = it.value();
            record["status"] = "completed";
            break;
        }
    }
    save_owned(std::move(data));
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
