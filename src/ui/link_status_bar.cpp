/*
 * Fills the main window's status bar with the link's state, the balance and a button that tests
 * the signal receiver. The link line is drawn from the last LinkStatus kept here, while the
 * balance is passed in for each showing. The test runs on a thread of its own so that the window
 * stays responsive, and hands its last step to the host's post. The probing_ flag and the disabled
 * button keep a second test from starting before that step has run.
 */
#include "ui/link_status_bar.h"

#include "intake/receiver_probe.h"
#include "storage/texts.h"

#include <QEvent>
#include <QLabel>
#include <QMainWindow>
#include <QPointer>
#include <QPushButton>
#include <QStatusBar>

namespace kavro {

LinkStatusBar::LinkStatusBar(QMainWindow* window, LinkStatusBarHost host)
    : QObject(window), host_(std::move(host)) {
    auto* bar = new QStatusBar(window);
    bar_ = bar;
    bar->setObjectName(QStringLiteral("linkStatusBar"));
    bar->setSizeGripEnabled(false);
    // The size of the buttons' and fields' text, so the whole line fits at
    // the window's minimum width.
    bar->setStyleSheet(QStringLiteral("QLabel { font-size: 12px; }"));
    link_label_ = new QLabel(bar);
    link_label_->setObjectName(QStringLiteral("linkStatusLabel"));
    // The pair comes from outside: text, never markup.
    link_label_->setTextFormat(Qt::PlainText);
    link_label_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    // The line never widens the window beyond its minimum size.
    link_label_->setMinimumWidth(1);
    bar->addWidget(link_label_, 1);
    balance_label_ = new QLabel(bar);
    balance_label_->setObjectName(QStringLiteral("balanceLabel"));
    balance_label_->setTextFormat(Qt::PlainText);
    balance_label_->hide();
    bar->addPermanentWidget(balance_label_);
    check_button_ = new QPushButton(translate("MainWindow", "Проверить приём"), bar);
    check_button_->setObjectName(QStringLiteral("checkReceiverButton"));
    check_button_->setToolTip(translate("MainWindow", "Отправить запрос своему приёмнику сигналов "
                                                      "и показать время ответа"));
    check_button_->setCursor(Qt::PointingHandCursor);
    connect(check_button_, &QPushButton::clicked, this, [this] { check_receiver(); });
    bar->addPermanentWidget(check_button_);
    // The window takes ownership of the bar and, through it, of the labels and the button.
    window->setStatusBar(bar);
    bar->installEventFilter(this);
    // Asked for once here so that the line has text before the first set_link.
    link_ = host_.link_status();
    show_link();
}

LinkStatusBar::~LinkStatusBar() {
    // A check of the receiver ends within its time limit.
    if (probe_thread_.joinable())
        probe_thread_.join();
}

bool LinkStatusBar::eventFilter(QObject* watched, QEvent* event) {
    // Only observed: the event goes on to the base class and is not consumed.
    if (watched == bar_ && (event->type() == QEvent::Resize || event->type() == QEvent::Move))
        emit geometry_changed();
    return QObject::eventFilter(watched, event);
}

void LinkStatusBar::set_link(const LinkStatus& link) {
    link_ = link;
    show_link();
}

void LinkStatusBar::show_link() {
    // The current time goes into the text as well, so a new call can change the line while link_
    // stays the same.
    link_label_->setText(link_status_text(link_, host_.now_ms()));
    // Where the line does not fit, it is there whole in its tool tip.
    link_label_->setToolTip(link_label_->text());
}

void LinkStatusBar::show_balance(const std::optional<double>& balance, const QString& account_type,
                                 const QString& account_label, const QLocale& locale) {
    // The presence of a balance is tested, not its value: a balance of 0 is shown as an amount,
    // and only a missing one as no data.
    balance_label_->setText(balance ? fill(translate("MainWindow", "Баланс: {amount}"),
                                           QStringLiteral("amount"),
                                           balance_text(*balance, account_type, locale))
                                    : translate("MainWindow", "Баланс: нет данных"));
    // The account is the one chosen in the login fields.
    balance_label_->setToolTip(account_label);
    balance_label_->show();
}

void LinkStatusBar::hide_balance() {
    balance_label_->hide();
}

void LinkStatusBar::check_receiver() {
    if (probing_.load())
        return;
    const LinkStatus link = host_.link_status();
    // Without a port there is nothing to ask, so the log gets the reason instead: the receiver has
    // failed, or it has not been started yet.
    if (link.receiver_port <= 0) {
        host_.log_message(
            link.receiver_down
                ? translate("MainWindow", "Проверка приёма: приёмник сигналов не работает "
                                          "(причина выше в журнале).")
                : translate("MainWindow", "Проверка приёма: приёмник сигналов запускается "
                                          "при первом «Старт»."));
        return;
    }
    // A finished thread stays joinable until it is joined, and assigning a new one over it would
    // end the program. probing_ is already false here, so the old thread has at most its last few
    // steps left.
    if (probe_thread_.joinable())
        probe_thread_.join(); // the last check, over by now
    probing_ = true;
    check_button_->setEnabled(false);
    const QString address =
        link.receiver_host + QLatin1Char(':') + QString::number(link.receiver_port);
    // The link and the address are copied, so set_link can change link_ meanwhile. This code runs
    // outside the GUI thread: it touches no widget, and the host's log_message and post must
    // accept calls from here.
    probe_thread_ = std::thread([this, link, address] {
        const ReceiverProbe probe =
            probe_receiver(link.receiver_host, link.receiver_port, std::chrono::milliseconds(3000));
        QString line;
        // Three outcomes: status 200 is a success with its time, another status is reported by its
        // code, and no answer gives the error text.
        if (probe.answered && probe.status == 200)
            line = fill(fill(translate("MainWindow",
                                       "Проверка приёма: приёмник {address} ответил за {ms} мс."),
                             QStringLiteral("address"), address),
                        QStringLiteral("ms"), QString::number(probe.round_trip_ms));
        else if (probe.answered)
            line = fill(fill(translate("MainWindow", "Проверка приёма: приёмник {address} "
                                                     "ответил с кодом {status}."),
                             QStringLiteral("address"), address),
                        QStringLiteral("status"), QString::number(probe.status));
        else
            line = fill(fill(translate("MainWindow",
                                       "Проверка приёма: приёмник {address} не ответил: {error}. "
                                       "Проверьте, не блокирует ли его брандмауэр или антивирус."),
                             QStringLiteral("address"), address),
                        QStringLiteral("error"), probe.error);
        const bool ok = probe.answered && probe.status == 200;
        // The line is escaped because the log message may carry markup, and the address and error
        // text must not be read as tags.
        host_.log_message(ok ? line.toHtmlEscaped()
                             : QStringLiteral("<span style='color:red'>") + line.toHtmlEscaped() +
                                   QStringLiteral("</span>"));
        // The step can still be waiting when this object is destroyed, since the destructor waits
        // only for the thread; the QPointer is then null and nothing is touched.
        host_.post([self = QPointer<LinkStatusBar>(this)] {
            if (self == nullptr)
                return;
            self->probing_ = false;
            self->check_button_->setEnabled(true);
        });
    });
}

} // namespace kavro
