/*
 * Builds the text of the clock label and measures the width it needs. Both functions use the same
 * translated captions, so a change to the text's layout has to be made in both.
 */
#include "ui/clock_label.h"

#include "storage/texts.h"

#include <QFontMetrics>
#include <QLabel>

namespace kavro {

// The time is formatted as given, without a zone conversion. A ping of 0 is still shown, since
// only its presence is tested.
QString clock_label_text(const QDateTime& now_moscow, std::optional<qint64> ping_ms) {
    const QString time = now_moscow.toString(QStringLiteral("dd-MM-yyyy HH:mm:ss"));
    QString text = translate("MainWindow", "Дата и время (МСК):") + QLatin1Char(' ') + time;
    if (ping_ms)
        text += QLatin1Char(' ') + translate("MainWindow", "Пинг:") + QLatin1Char(' ') +
                QString::number(*ping_ms) + QStringLiteral(" ms");
    return text;
}

void reserve_clock_label_width(QLabel* label) {
    // A copy of the font: the label's own weight does not change.
    QFont bold = label->font();
    bold.setBold(true);
    const QString longest = translate("MainWindow", "Дата и время (МСК):") +
                            QStringLiteral(" 00-00-0000 00:00:00 ") +
                            translate("MainWindow", "Пинг:") + QStringLiteral(" 99999 ms");
    label->setMinimumWidth(QFontMetrics(bold).horizontalAdvance(longest) + 8);
}

} // namespace kavro
