#pragma once

#include <QLocale>
#include <QString>
#include <optional>

class QWidget;

namespace kavro {

struct MainForm;
class MessageBoxes;

// The locale of each interface language, used by the date editors and the
// balance; none for a language that cannot be shown.
std::optional<QLocale> interface_locale(const QString& language);

// The date editors' locale and the language choice, showing `language`. A
// language without a locale cannot be shown: throws.
void install_language_controls(const MainForm& form, const QString& language);

// Stores the language chosen in the form's language choice for the next
// start and tells the user that it applies after a restart.
void store_language_choice(const MainForm& form, MessageBoxes& boxes, QWidget* parent);

} // namespace kavro
