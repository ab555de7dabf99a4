#pragma once

#include <QString>

namespace kavro {

// Theme-dependent styles and colours. "dark" selects the dark values, any
// other theme the light ones.

// Stylesheet of a locked money-management cell (a QLineEdit).
QString blocked_cell(const QString& theme);
// Stylesheet of an editable money-management cell (a QLineEdit).
QString allowed_cell(const QString& theme);
// Background colour of the statistics cells.
QString allowed_color(const QString& theme);
// Background colour of the side panel.
QString background_color(const QString& theme);
// Colour of the translucent version label and the clock label.
QString transparent_text_color(const QString& theme);

} // namespace kavro
