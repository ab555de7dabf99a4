/*
 * Connects the interface language with the form: the date editors' locale, the list of languages
 * and the stored choice. A new language needs both a locale in interface_locale and an entry in
 * the list.
 */
#include "ui/language_controls.h"

#include "storage/error.h"
#include "storage/settings_files.h"
#include "storage/texts.h"
#include "widgets/main_form.h"
#include "widgets/message_box.h"

#include <QComboBox>
#include <QDateTimeEdit>

namespace kavro {

std::optional<QLocale> interface_locale(const QString& language) {
    if (language == QLatin1String("ru"))
        return QLocale(QLocale::Russian, QLocale::Russia);
    if (language == QLatin1String("en"))
        return QLocale(QLocale::English, QLocale::UnitedStates);
    return std::nullopt;
}

void install_language_controls(const MainForm& form, const QString& language) {
    const std::optional<QLocale> locale = interface_locale(language);
    // Checked before the form is touched, so a failure leaves its controls as they were.
    if (!locale)
        throw Error("no locale for the interface language \"" + sstr(language) + "\"");
    form.dateTimeEdit_1->setLocale(*locale);
    form.dateTimeEdit_2->setLocale(*locale);

    // The language names are the same in every language.
    form.language_combo->clear();
    form.language_combo->addItem(QStringLiteral("Русский"), QStringLiteral("ru"));
    form.language_combo->addItem(QStringLiteral("English"), QStringLiteral("en"));
    // Looked up by the code stored with each entry, such as "en", not by the visible name.
    const int index = form.language_combo->findData(language);
    if (index >= 0)
        form.language_combo->setCurrentIndex(index);
}

void store_language_choice(const MainForm& form, MessageBoxes& boxes, QWidget* parent) {
    const QString chosen = form.language_combo->currentData().toString();
    // Compared with the stored language, so confirming the same choice neither writes nor shows a
    // message.
    if (chosen == load_language())
        return;
    // Saved before the message, so the user is not told of a change whose saving threw.
    save_language(chosen);
    boxes.information(
        parent, translate("MainWindow", "Требуется перезапуск"),
        translate("MainWindow", "Изменение языка вступит в силу после перезапуска приложения."));
}

} // namespace kavro
