#pragma once

#include <QDateTime>
#include <QString>
#include <optional>

class QLabel;

namespace kavro {

// The clock and ping label's text: the Moscow date and time, and the
// platform's ping while an engine has one.
QString clock_label_text(const QDateTime& now_moscow, std::optional<qint64> ping_ms);

// The label keeps room for its longest text, in bold.
void reserve_clock_label_width(QLabel* label);

} // namespace kavro
