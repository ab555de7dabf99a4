/*
 * Construction and theme changes set colour and size, but position comes only from
 * place_in_corner(), which must run again after the parent's height or the text changes.
 */
#include "widgets/transparent_text.h"

#include "widgets/themes.h"

namespace kavro {

TransparentText::TransparentText(const QString& text, QWidget* parent, const QString& theme)
    : QLabel(text, parent) {
    setAttribute(Qt::WA_TranslucentBackground);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAutoFillBackground(false);
    QFont font(QStringLiteral("Arial"), 8);
    font.setBold(true);
    setFont(font);
    set_theme(theme);
}

void TransparentText::set_theme(const QString& theme) {
    set_style_sheet(this, QStringLiteral("background: transparent; color: ") +
                              transparent_text_color(theme) + QLatin1Char(';'));
    adjustSize();
}

void TransparentText::place_in_corner() {
    if (parentWidget() == nullptr)
        return;
    // The move needs the current height: parent 600, label 14 gives y = 600 - 14 - 15 = 571.
    adjustSize();
    move(kCornerMargin, parentWidget()->height() - height() - kCornerMargin);
    // Sibling widgets created later would otherwise be stacked above the label.
    raise();
}

} // namespace kavro
