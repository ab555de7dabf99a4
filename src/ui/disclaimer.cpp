/*
 * Shows the risk disclaimer in a window of its own and controls when that window exists.
 * DisclaimerLauncher opens it from a timer or on request, and both ways go through show(). The
 * launcher owns the parentless window but follows it with a QPointer, because the window deletes
 * itself when the user closes it.
 */
#include "ui/disclaimer.h"

#include "storage/paths.h"
#include "storage/texts.h"
#include "widgets/themes.h"

#include <QCoreApplication>
#include <QDir>
#include <QHBoxLayout>
#include <QIcon>
#include <QPushButton>
#include <QTextEdit>
#include <QTimer>
#include <QVBoxLayout>

namespace kavro {

// The text is HTML, where a newline counts as a space; the visible breaks come from the br tags.
QString disclaimer_text() {
    return translate(
        "MainWindow",
        "<b>Отказ от ответственности</b><br><br>\n"
        "Настоящим сообщаем, что предоставляемая услуга является автоматической торговой "
        "системой, \n"
        "и результаты её работы не гарантируют прибыль. Торговля на финансовых рынках связана "
        "с высоким уровнем риска, \n"
        "и возможны как значительные прибыли, так и убытки.<br><br>\n"
        "Пользователь полностью осознает и принимает на себя все риски, связанные с "
        "использованием данного бота. \n"
        "Администрация не несет ответственности за любые финансовые потери или убытки, \n"
        "возникшие в результате использования данной автоматической системы.<br><br>\n"
        "Перед началом использования рекомендуется ознакомиться с условиями и проверить \n"
        "используемые торговые системы на учебном счёте.<br><br>\n"
        "Использование бота означает согласие с данным отказом от ответственности.");
}

DisclaimerWindow::DisclaimerWindow(const QString& theme, QWidget* parent) : QWidget(parent) {
    setWindowIcon(QIcon(program_file(QStringLiteral("icon.ico"))));
    setObjectName(QStringLiteral("disclaimerWindow"));
    setWindowTitle(translate("MainWindow", "Отказ от ответственности"));
    setMinimumSize(500, 350);
    setup_ui();
    set_theme(theme);
}

void DisclaimerWindow::set_theme(const QString& theme) {
    set_style_sheet(this, app_stylesheet(theme));
}

void DisclaimerWindow::setup_ui() {
    auto* layout = new QVBoxLayout(this);
    text_ = new QTextEdit(this);
    text_->setReadOnly(true);
    text_->setHtml(disclaimer_text());
    layout->addWidget(text_);

    auto* buttons = new QHBoxLayout();
    buttons->addStretch();
    // The same word in every language.
    ok_ = new QPushButton(QStringLiteral("OK"), this);
    // Closing only hides the widget unless WA_DeleteOnClose is set, as DisclaimerLauncher::show
    // does.
    connect(ok_, &QPushButton::clicked, this, &QWidget::close);
    buttons->addWidget(ok_, 0, Qt::AlignRight);
    layout->addLayout(buttons);
}

DisclaimerLauncher::DisclaimerLauncher(std::chrono::milliseconds delay,
                                       std::function<QString()> theme, QObject* parent)
    : QObject(parent), theme_(std::move(theme)) {
    timer_ = new QTimer(this);
    timer_->setObjectName(QStringLiteral("disclaimerTimer"));
    timer_->setInterval(delay);
    // The timer is a repeating one; it fires just once because show() stops it first.
    connect(timer_, &QTimer::timeout, this, [this] { show(); });
    timer_->start();
}

DisclaimerLauncher::~DisclaimerLauncher() {
    // The window has no parent to delete it. If the user closed it and it is gone, the pointer is
    // null and the delete does nothing.
    delete window_.data();
}

void DisclaimerLauncher::show() {
    // Also cancels a start-up showing that is still pending, so an early request does not lead to
    // a second window later.
    timer_->stop();
    delete window_.data();
    // The theme is asked for at each opening, so a switch made since the launcher was created is
    // respected.
    window_ = new DisclaimerWindow(theme_());
    window_->setAttribute(Qt::WA_DeleteOnClose);
    window_->show();
    window_->activateWindow();
    window_->setFocus();
}

} // namespace kavro
