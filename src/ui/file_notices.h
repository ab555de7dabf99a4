#pragma once

#include "storage/broken_files.h"

#include <QString>

namespace kavro {

// The user's words for a settings or data file that could not be read: what
// happened to it and what the program goes on with. Plain text.
QString file_notice_text(const BrokenFileNotice& notice);

} // namespace kavro
