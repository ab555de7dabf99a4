#include "storage/broken_files.h"

#include "storage/clock.h"
#include "storage/error.h"
#include "storage/json.h"
#include "storage/logging.h"

#include <QFile>
#include <QFileInfo>
#include <mutex>
#include <utility>

namespace kavro {

namespace {
std::mutex g_notices_lock;
std::vector<BrokenFileNotice> g_notices;
} // namespace

std::vector<BrokenFileNotice> take_broken_file_notices() {
    std::lock_guard lock(g_notices_lock);
    return std::exchange(g_notices, {});
}

void add_broken_file_notice(BrokenFileNotice notice) {
    std::lock_guard lock(g_notices_lock);
    g_notices.push_back(std::move(notice));
}

QString broken_file_target(const QString& path) {
    const QString stamp = default_clock()->now_moscow().toString(QStringLiteral("yyyyMMdd-HHmmss"));
    QString target = path + QStringLiteral(".broken-") + stamp;
    for (int n = 2; QFileInfo::exists(target); ++n)
        target = path + QStringLiteral(".broken-") + stamp + QLatin1Char('-') + QString::number(n);
    return target;
}

QString move_aside(const char* name, const QString& path, const std::exception& cause,
                   NowApplies applies, const std::string* kept_content, const QString& detail) {
    const QString target = broken_file_target(path);
    bool moved = false;
    if (kept_content != nullptr) {
        try {
            replace_file(target, *kept_content);
            moved = QFile::remove(path);
            if (!moved)
                QFile::remove(target);
        } catch (const std::exception&) {
            moved = false;
        }
    } else {
        moved = QFile::rename(path, target);
    }
    if (!moved) {
        klog::error(std::string(name) + " is unreadable and could not be moved aside");
        throw Error(cause.what());
    }
    const QString kept = QFileInfo(target).fileName();
    klog::error(std::string(name) + " is unreadable (" + cause.what() + "); moved aside as " +
                sstr(kept));
    add_broken_file_notice(
        {QString::fromLatin1(name), kept, QString::fromUtf8(cause.what()), applies, detail});
    return kept;
}

} // namespace kavro
