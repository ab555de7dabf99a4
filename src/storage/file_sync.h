#pragma once

#include <QString>

class QFileDevice;

namespace kavro {

// Durability of files that replace others by a rename: the new content is on
// the disk before the rename, and the rename itself after it, so a power loss
// right after a save leaves either the old or the new file, never an empty
// one.

// Flushes the open file's buffers and asks the system to write its content
// to the disk (fsync; FlushFileBuffers on Windows). False when that failed.
bool sync_file(QFileDevice& file);
// Makes a rename inside the folder durable (fsync of the folder on POSIX
// systems; Windows writes directory entries through on its own). False when
// that failed.
bool sync_folder(const QString& folder);

} // namespace kavro
