/*
 * Creates a folder if it is missing and asks the desktop to show it.
 */
#include "ui/main_window.h"

#include "storage/logging.h"
#include "storage/texts.h"

#include <QDesktopServices>
#include <QDir>
#include <QProcess>
#include <QUrl>

namespace kavro {

bool open_folder(const QString& path) {
    // mkpath also succeeds when the folder already exists, so an existing one goes straight on to
    // be opened.
    if (!QDir().mkpath(path)) {
        klog::error("Cannot create the folder " + sstr(path));
        return false;
    }
#if defined(Q_OS_WIN)
    return QDesktopServices::openUrl(QUrl::fromLocalFile(path));
#elif defined(Q_OS_MACOS)
    return QProcess::startDetached(QStringLiteral("open"), {path});
#else
    return QProcess::startDetached(QStringLiteral("xdg-open"), {path});
#endif
}

} // namespace kavro
