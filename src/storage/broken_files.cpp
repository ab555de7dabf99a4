/*
 * Keeps an unreadable file's content under a new name and queues a notice for the user about it.
 * move_aside gets a free name from broken_file_target, moves the file or writes a given
 * replacement copy, and queues the notice only once that has worked. The queue is process-wide and
 * guarded by one mutex; taking the notices empties it. Notices hold raw values, and
 * broken_file_notice_text turns them into translated sentences only when asked.
 */
#include "storage/broken_files.h"

#include "storage/clock.h"
#include "storage/error.h"
#include "storage/json.h"
#include "storage/logging.h"
#include "storage/texts.h"

#include <QFile>
#include <QFileInfo>
#include <mutex>
#include <utility>

namespace kavro {

namespace {
// Guards g_notices and is held just for the list operation, so file work and translation run
// outside it.
std::mutex g_notices_lock;
std::vector<BrokenFileNotice> g_notices;
// What the program goes on with, in the user's words.
QString now_applies_text(const BrokenFileNotice& n) {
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
        return fill(translate("MainWindow", "Папка данных этой копии найдена снова: {folder}. "
                                            "Настройки, статистика и токен сохранены."),
                    QStringLiteral("folder"), n.detail);
    case NowApplies::InstanceCreated:
        return fill(translate("MainWindow",
                              "Папку данных этой копии определить не удалось; создана новая: "
                              "{folder}. Прежние папки остались на диске нетронутыми."),
                    QStringLiteral("folder"), n.detail);
    case NowApplies::FreshFile:
        // "Его" means the file named in the sentence that broken_file_notice_text puts in front,
        // so this text does not stand alone.
        return translate("MainWindow", "Все его записи остались в отложенной копии. Начат новый "
                                       "файл, сделки записываются в него.");
    case NowApplies::Described:
        return n.detail;
    }
    return {};
}
} // namespace

std::vector<BrokenFileNotice> take_broken_file_notices() {
    std::lock_guard lock(g_notices_lock);
    // Swapping in an empty list under the lock hands each notice to one caller only, even when two
    // threads take at once.
    return std::exchange(g_notices, {});
}

void add_broken_file_notice(BrokenFileNotice notice) {
    std::lock_guard lock(g_notices_lock);
    g_notices.push_back(std::move(notice));
}

QString broken_file_target(const QString& path) {
    // The stamp counts whole seconds, so a second file set aside in the same second needs the
    // counter: "mm_data.log.broken-20260305-140700" is followed by
    // "mm_data.log.broken-20260305-140700-2".
    const QString stamp = default_clock()->now_moscow().toString(QStringLiteral("yyyyMMdd-HHmmss"));
    QString target = path + QStringLiteral(".broken-") + stamp;
    for (int n = 2; QFileInfo::exists(target); ++n)
        target = path + QStringLiteral(".broken-") + stamp + QLatin1Char('-') + QString::number(n);
    return target;
}

QString move_aside(const char* name, const QString& path, const std::exception& cause,
                   NowApplies applies, const std::string* kept_content, const QString& detail) {
    const QString target = broken_file_target(path);
    bool moved = false;
    if (kept_content != nullptr) {
        try {
            // The copy is written before the original is removed, so a stop between the two steps
            // leaves both files rather than neither.
            replace_file(target, *kept_content);
            moved = QFile::remove(path);
            // The original is still in place, so the copy goes and the failure below leaves one
            // file.
            if (!moved)
                QFile::remove(target);
        } catch (const std::exception&) {
            moved = false;
        }
    } else {
        // QFile::rename returns false when the target exists; it does not overwrite it.
        moved = QFile::rename(path, target);
    }
    if (!moved) {
        klog::error(std::string(name) + " is unreadable and could not be moved aside");
        // The caller gets the reason the file was unreadable, not the reason the move failed, and
        // no notice is queued.
        throw Error(cause.what());
    }
    const QString kept = QFileInfo(target).fileName();
    klog::error(std::string(name) + " is unreadable (" + cause.what() + "); moved aside as " +
                sstr(kept));
    add_broken_file_notice(
        {QString::fromLatin1(name), kept, QString::fromUtf8(cause.what()), applies, detail});
    return kept;
}

QString broken_file_notice_text(const BrokenFileNotice& n) {
    QString text =
        n.moved_to.isEmpty()
            ? translate("MainWindow", "Файл {file} не прочитан ({reason}).")
            : translate("MainWindow", "Файл {file} не читается ({reason}) и отложен как {moved}.");
    text += QLatin1Char(' ') + now_applies_text(n);
    text = fill(text, QStringLiteral("file"), n.file);
    text = fill(text, QStringLiteral("reason"), n.reason);
    text = fill(text, QStringLiteral("moved"), n.moved_to);
    return text;
}

} // namespace kavro
