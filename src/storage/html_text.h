#pragma once

#include <QString>

namespace kavro {

// An event-log line as plain text on one line: tags dropped (a line break or
// paragraph end as a space), character entities decoded (the named ones the
// program writes and numeric ones; others stay as written), runs of white
// space as one space, no space at either end.
QString plain_text_of_html(const QString& html);

} // namespace kavro
