/*
 * Reads a file's identity from the system and decides whether its modification time is old enough
 * to tell two versions apart.
 */
#include "storage/file_stamp.h"

#include <QFile>
#include <QFileInfo>

#if !defined(Q_OS_WIN)
#include <sys/stat.h>
#endif

namespace kavro {

FileStamp file_stamp(const QString& path) {
    FileStamp stamp;
#if defined(Q_OS_WIN)
    const QFileInfo info(path);
    if (!info.exists())
        return stamp;
    stamp.exists = true;
    stamp.size = info.size();
    stamp.mtime_ns = info.lastModified().toMSecsSinceEpoch() * 1000000;
    // The metadata change time in milliseconds fills the file number's place here.
    stamp.inode = static_cast<quint64>(info.metadataChangeTime().toMSecsSinceEpoch());
#else
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return stamp;
    stamp.exists = true;
    stamp.size = static_cast<qint64>(st.st_size);
#if defined(Q_OS_MACOS)
    const struct timespec& mtime = st.st_mtimespec;
#else
    const struct timespec& mtime = st.st_mtim;
#endif
    stamp.mtime_ns = static_cast<qint64>(mtime.tv_sec) * 1000000000 + mtime.tv_nsec;
    stamp.inode = static_cast<quint64>(st.st_ino);
#endif
    return stamp;
}

bool stamp_is_settled(const FileStamp& stamp, qint64 now_ms) {
    if (!stamp.exists)
        return true;
    // A time of 5000000000 ns has no fraction, so it settles at now_ms 7000; 5250000000 ns settles
    // at 5350. A fine-grained time that happens to fall on a whole second merely waits longer.
    const bool whole_seconds = stamp.mtime_ns % 1000000000 == 0;
    const qint64 step = whole_seconds ? COARSE_FILE_TIME_STEP_MS : FINE_FILE_TIME_STEP_MS;
    return stamp.mtime_ns / 1000000 + step <= now_ms;
}

} // namespace kavro
