#include "widgets/themes.h"

#include "storage/error.h"

#include <QFile>
#include <QWidget>
#include <mutex>

// Defined by the resource compiler for resources/resources.qrc; declared
// outside every namespace, as Qt requires.
static void init_compiled_resources() {
    Q_INIT_RESOURCE(resources);
}

namespace kavro {

namespace {

bool is_dark(const QString& theme) {
    return theme == QLatin1String("dark");
}

bool is_light(const QString& theme) {
    return theme == QLatin1String("light");
}

QString read_resource(const QString& path) {
    register_resources();
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw Error("the compiled-in resource " + path.toStdString() + " is missing");
    return QString::fromUtf8(file.readAll());
}

} // namespace

QString blocked_cell(const QString& theme) {
    return is_dark(theme)
               ? QStringLiteral("QLineEdit { background-color: #192142; border-radius: 0px; "
                                "color: #8996c7; }")
               : QStringLiteral("QLineEdit { background-color: #e5e5e5; border-radius: 0px; "
                                "color: #8996c7; }");
}

QString allowed_cell(const QString& theme) {
    return is_dark(theme)
               ? QStringLiteral("QLineEdit { background-color: #121a3d; border-radius: 0px; }")
               : QStringLiteral("QLineEdit { background-color: #f4f4f4; border-radius: 0px; }");
}

QString allowed_color(const QString& theme) {
    return is_dark(theme) ? QStringLiteral("#121a3d") : QStringLiteral("#f4f4f4");
}

QString background_color(const QString& theme) {
    return is_dark(theme) ? QStringLiteral("#0d1130") : QStringLiteral("#f0f0f0");
}

QString transparent_text_color(const QString& theme) {
    return is_dark(theme) ? QStringLiteral("rgba(255, 255, 255, 150)")
                          : QStringLiteral("rgba(0, 0, 0, 150)");
}

QString overlay_text_color(const QString& theme) {
    return is_dark(theme) ? QStringLiteral("white") : QStringLiteral("black");
}

void register_resources() {
    static std::once_flag once;
    std::call_once(once, [] { init_compiled_resources(); });
}

// Every scroll bar takes the theme's colours, also those of lists, pop-ups
// and dialogs that no table style reaches; a widget's own scroll-bar style
// still wins.
QString dark_theme() {
    static const QString text = read_resource(QStringLiteral(":/themes/dark_theme.qss")) +
                                QLatin1Char('\n') + scrollbarstyle(false, QStringLiteral("dark"));
    return text;
}

QString light_theme() {
    static const QString text = read_resource(QStringLiteral(":/themes/light_theme.qss")) +
                                QLatin1Char('\n') + scrollbarstyle(false, QStringLiteral("light"));
    return text;
}

QString app_stylesheet(const QString& theme) {
    return is_light(theme) ? light_theme() : dark_theme();
}

QString header_style(const QString& theme) {
    return is_light(theme)
               ? QStringLiteral("QHeaderView::section { background-color: #f0f0f0; color: black; "
                                "border: 1px solid #dddddd; }")
               : QStringLiteral("QHeaderView::section { background-color: rgb(18, 26, 61); "
                                "color: white; border: 1px solid rgb(18, 26, 61); }");
}

QString table_style(const QString& theme) {
    const QString table =
        is_light(theme)
            ? QStringLiteral("QTableView { background-color: white; color: black; "
                             "border: 1px solid #dddddd; }")
            : QStringLiteral("QTableView { background-color: rgb(12, 17, 47); color: white; "
                             "border: 1px solid rgb(18, 26, 61); }");
    return table + QLatin1Char('\n') + header_style(theme);
}

QString side_panel_style(const QString& theme) {
    return QStringLiteral("QWidget { border: none; background-color: ") + background_color(theme) +
           QStringLiteral("; }\n") + app_stylesheet(theme);
}

QString scrollbarstyle(bool margins, const QString& theme) {
    const bool light = is_light(theme);
    const QString background = light ? QStringLiteral("#f0f0f0") : QStringLiteral("#1a1a4f");
    const QString handle = light ? QStringLiteral("#cccccc") : QStringLiteral("#28368a");
    const QString border = light ? QStringLiteral("#e0e0e0") : QStringLiteral("#2A2929");

    const QString vertical_size = margins ? QStringLiteral("width: 19px; margin-left: 8px;")
                                          : QStringLiteral("width: 10px; margin: 0px;");
    const QString horizontal_size = margins ? QStringLiteral("height: 18px; margin-top: 8px;")
                                            : QStringLiteral("height: 10px; margin: 0px;");
    QString style;
    style += QStringLiteral("QScrollBar:vertical { background: %1; %2 border: 0px solid "
                            "transparent; border-color: %3; border-radius: 4px; }\n")
                 .arg(background, vertical_size, border);
    style += QStringLiteral("QScrollBar:horizontal { background: %1; %2 border: 1px solid "
                            "transparent; border-color: %3; border-radius: 4px; }\n")
                 .arg(background, horizontal_size, border);
    style += QStringLiteral("QScrollBar::handle:vertical, QScrollBar::handle:horizontal { "
                            "background: %1; min-height: 5px; border-radius: 4px; }\n")
                 .arg(handle);
    style += QStringLiteral(
        "QScrollBar::sub-line:vertical, QScrollBar::sub-line:horizontal { margin: 0px; "
        "height: 0px; width: 10px; subcontrol-position: top; subcontrol-origin: margin; }\n"
        "QScrollBar::add-line:vertical, QScrollBar::add-line:horizontal { margin: 0px; "
        "height: 0px; width: 10px; subcontrol-position: bottom; subcontrol-origin: margin; }\n"
        "QScrollBar::up-arrow, QScrollBar::down-arrow, QScrollBar::left-arrow, "
        "QScrollBar::right-arrow, QScrollBar::add-page, QScrollBar::sub-page { "
        "background: none; }\n");
    return style;
}

void set_style_sheet(QWidget* widget, const QString& style_sheet) {
    if (widget->styleSheet() != style_sheet)
        widget->setStyleSheet(style_sheet);
}

} // namespace kavro
