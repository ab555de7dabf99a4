#pragma once

#include <QLabel>

namespace kavro {

// The translucent version label that floats in the window's bottom-left
// corner: no background of its own, text in transparent_text_color() of the
// theme, Arial 8 pt bold, sized to its text. Mouse events pass through it to
// whatever lies beneath.
class TransparentText : public QLabel {
    Q_OBJECT
public:
    TransparentText(const QString& text, QWidget* parent, const QString& theme);

    // Changes the text colour only.
    void set_theme(const QString& theme);

    // 15 px from the parent's left and bottom edges.
    void place_in_corner();

    static constexpr int kCornerMargin = 15;
};

} // namespace kavro
