#pragma once

#include <QCoreApplication>
#include <QString>

namespace kavro {

// Every text the user sees is a Russian source text translated in the
// "MainWindow" context; placeholders in braces are filled after translation.
//
// lupdate reads calls by name and takes the context from the first argument,
// so each call names it: translate("MainWindow", "Текст"). A text kept in a
// variable is marked where it is written with
// QT_TRANSLATE_NOOP("MainWindow", "Текст") and translated with translated().
inline QString translate(const char* context, const char* source) {
    return QCoreApplication::translate(context, source);
}

// Translates a text marked with QT_TRANSLATE_NOOP("MainWindow", ...).
inline QString translated(const char* marked) {
    return QCoreApplication::translate("MainWindow", marked);
}

// Fills "{name}" placeholders of a translated text.
inline QString fill(QString text, const QString& name, const QString& value) {
    return text.replace(QLatin1Char('{') + name + QLatin1Char('}'), value);
}

} // namespace kavro
