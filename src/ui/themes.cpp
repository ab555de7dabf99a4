#include "ui/themes.h"

namespace kavro {

namespace {
bool is_dark(const QString& theme) {
    return theme == QLatin1String("dark");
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

} // namespace kavro
