/*
 * Pushes a file's content or a folder's entries to the disk through a descriptor, reporting
 * failure as false.
 */
#include "storage/file_sync.h"

#include <QFile>
#include <QFileDevice>

#if defined(Q_OS_WIN)
#include <io.h>
#else
#include <fcntl.h>
#include <unistd.h>
#endif

namespace kavro {

bool sync_file(QFileDevice& file) {
    // Qt's own buffer has to reach the system first, since the sync below covers only data already
    // written to the descriptor.
    if (!file.flush())
        return false;
    const int fd = file.handle();
    if (fd < 0)
        return false;
#if defined(Q_OS_WIN)
    return _commit(fd) == 0;
#else
    return ::fsync(fd) == 0;
#endif
}

bool sync_folder(const QString& folder) {
#if defined(Q_OS_WIN)
    (void)folder;
    return true;
#else
    const QByteArray native = QFile::encodeName(folder);
    const int fd = ::open(native.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool ok = ::fsync(fd) == 0;
    ::close(fd);
    return ok;
#endif
}

} // namespace kavro
