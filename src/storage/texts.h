#pragma once

#include <QCoreApplication>
#include <QString>

namespace kavro {

// Every text the user sees is a Russian source text translated in the
// "MainWindow" context; placeholders in braces are filled after translation.
inline QString tr(const char* source) {
    return QCoreApplication::translate("MainWindow", source, "MainWindow");
}

// Fills "{name}" placeholders of a translated text.
inline QString fill(QString text, const QString& name, const QString& value) {
    return text.replace(QLatin1Char('{') + name + QLatin1Char('}'), value);
}

} // namespace kavro
