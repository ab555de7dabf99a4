/*
 * Puts together the message about an unreadable file from two parts: what happened to the file,
 * and what the program uses instead. The second part depends on the notice's NowApplies value.
 */
#include "ui/file_notices.h"

#include "storage/texts.h"

namespace kavro {

namespace {
// What the program goes on with, in the user's words.
QString now_applies_text(const BrokenFileNotice& n) {
    // Each listed value returns from its case, so a new NowApplies value needs a case here;
    // without one the message ends after its first part.
    switch (n.applies) {
    case NowApplies::Defaults:
        return translate("MainWindow", "Использованы значения по умолчанию.");
    case NowApplies::LoginCleared:
        return translate("MainWindow", "Поля входа пусты: введите данные входа заново.");
    case NowApplies::LoginTokenKept:
        return translate("MainWindow", "Токен взят из файла для хранилища учётных данных, в копии "
                                       "его нет; остальные поля входа введите заново.");
    case NowApplies::TradingHeld:
        return translate("MainWindow",
                         "Сигналы не торгуются, пока вы не проверите разрешённые пары, расписание "
                         "и настройки новостей на боковой панели и не нажмёте «Сохранить "
                         "настройки».");
    case NowApplies::Russian:
        return translate("MainWindow", "Программа запущена на русском языке.");
    case NowApplies::InstanceFound:
        // Here the detail is the folder, put into the placeholder after translation so that each
        // language can place it freely.
        return fill(translate("MainWindow", "Папка данных этой копии найдена снова: {folder}. "
                                            "Настройки, статистика и токен сохранены."),
                    QStringLiteral("folder"), n.detail);
    case NowApplies::InstanceCreated:
        return fill(translate("MainWindow",
                              "Папку данных этой копии определить не удалось; создана новая: "
                              "{folder}. Прежние папки остались на диске нетронутыми."),
                    QStringLiteral("folder"), n.detail);
    case NowApplies::FreshFile:
        return translate("MainWindow", "Все его записи остались в отложенной копии. Начат новый "
                                       "файл, сделки записываются в него.");
    case NowApplies::Described:
        // The detail is used as a finished sentence and is not translated here. load_window_state,
        // for one, passes an already translated sentence along with this value.
        return n.detail;
    }
    return {};
}
} // namespace

QString file_notice_text(const BrokenFileNotice& n) {
    // An empty moved_to means that the file was not set aside, so the wording without a copy's
    // name is chosen.
    QString text =
        n.moved_to.isEmpty()
            ? translate("MainWindow", "Файл {file} не прочитан ({reason}).")
            : translate("MainWindow", "Файл {file} не читается ({reason}) и отложен как {moved}.");
    text += QLatin1Char(' ') + now_applies_text(n);
    // With file a.json, reason R and moved_to a.bak, the Russian text begins "Файл a.json не
    // читается (R) и отложен как a.bak." and the second part follows.
    text = fill(text, QStringLiteral("file"), n.file);
    text = fill(text, QStringLiteral("reason"), n.reason);
    return fill(text, QStringLiteral("moved"), n.moved_to);
}

} // namespace kavro
