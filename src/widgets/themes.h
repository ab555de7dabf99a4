#pragma once

#include <QString>

class QWidget;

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
// Colour of an overlay text that is not a warning ("loading"), readable on
// the theme's table background.
QString overlay_text_color(const QString& theme);

// Registers the compiled-in stylesheets and icons (":/themes/...",
// ":/icons/..."). The stylesheet functions below call it themselves; the
// program also calls it at start-up. Calling it again does nothing.
void register_resources();

// The two application stylesheets, each followed by the scroll-bar style of
// its theme (without margins) for every scroll bar.
QString dark_theme();
QString light_theme();
// light_theme() for "light", dark_theme() for any other theme.
QString app_stylesheet(const QString& theme);

// Stylesheet of a table with its header sections, and of header sections
// alone: "light" selects the light values, any other theme the dark ones.
QString table_style(const QString& theme);
QString header_style(const QString& theme);

// The side panel's container: every widget without a border on the panel
// background, followed by the whole application stylesheet of the theme.
QString side_panel_style(const QString& theme);

// Scroll-bar stylesheet. With margins the bars keep 8 px between a table's
// content and the handle. "light" selects the light colours, any other theme
// the dark ones.
QString scrollbarstyle(bool margins = false, const QString& theme = QStringLiteral("dark"));

// Gives a widget a stylesheet unless it has exactly that one already: every
// set restyles the widget and all its children, even with the same text.
void set_style_sheet(QWidget* widget, const QString& style_sheet);

} // namespace kavro
