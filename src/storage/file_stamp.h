#pragma once

#include <QString>
#include <QtGlobal>

namespace kavro {

// The identity of a file as far as a reader needs it: present or not, size,
// modification time and file number. Settings and statistics files are
// replaced by rename, so a new content always comes with a new identity.
struct FileStamp {
    bool exists = false;
    qint64 size = 0;
    qint64 mtime_ns = 0;
    quint64 inode = 0;
    bool operator==(const FileStamp&) const = default;
};
FileStamp file_stamp(const QString& path);

// File systems keep modification times in steps (a few milliseconds on most,
// whole seconds or two on some), and a freed file number may come back, so
// two quick rewrites of equal size can leave the same identity. A stamp is
// settled when the file was last modified at least one such step before
// `now_ms` (wall clock): 100 ms when the time has a fraction of a second,
// else 2 s. Only a settled stamp proves that a file read then is unchanged
// since. A missing file is always settled.
inline constexpr qint64 FINE_FILE_TIME_STEP_MS = 100;
inline constexpr qint64 COARSE_FILE_TIME_STEP_MS = 2000;
bool stamp_is_settled(const FileStamp& stamp, qint64 now_ms);

} // namespace kavro
