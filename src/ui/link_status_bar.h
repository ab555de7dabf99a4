#pragma once

#include "session/trading_session.h"

#include <QLocale>
#include <QObject>
#include <QString>
#include <atomic>
#include <functional>
#include <optional>
#include <thread>

class QLabel;
class QMainWindow;
class QPushButton;
class QStatusBar;

namespace kavro {

// What the status line takes from its window.
struct LinkStatusBarHost {
    // "Now", for "12 s ago".
    std::function<qint64()> now_ms;
    // The link as the session knows it now.
    std::function<LinkStatus()> link_status;
    // Appends a line to the event log; callable from any thread.
    std::function<void(const QString&)> log_message;
    // Runs a step on the GUI thread after every event reported before it.
    std::function<void(std::function<void()>)> post;
};

// The window's status line: the receiver's address, the terminal's last
// contact, the last signal and the platform's connection, the chosen
// account's balance and "Проверить приём", which asks the program's own
// receiver off the GUI thread and tells the round trip in the event log.
class LinkStatusBar final : public QObject {
    Q_OBJECT
public:
    // Builds the line and puts it in place of the window's status bar.
    LinkStatusBar(QMainWindow* window, LinkStatusBarHost host);
    // Waits for a check still under way (it ends within its time limit).
    ~LinkStatusBar() override;

    QStatusBar* bar() const { return bar_; }
    QLabel* link_label() const { return link_label_; }
    QPushButton* check_button() const { return check_button_; }
    QLabel* balance_label() const { return balance_label_; }

    // The link as last reported, shown at the clock's now.
    void set_link(const LinkStatus& link);
    void show_link();
    // The balance of the account named account_label (its tool tip); no
    // amount: "no data".
    void show_balance(const std::optional<double>& balance, const QString& account_type,
                      const QString& account_label, const QLocale& locale);
    // Not connected: no balance is shown.
    void hide_balance();
    void check_receiver();

signals:
    // The line changed its size or place.
    void geometry_changed();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    LinkStatusBarHost host_;
    QStatusBar* bar_ = nullptr;
    QLabel* link_label_ = nullptr;
    QPushButton* check_button_ = nullptr;
    QLabel* balance_label_ = nullptr;
    LinkStatus link_;
    // The check of the receiver; joined before the line goes.
    std::thread probe_thread_;
    std::atomic<bool> probing_{false};
};

} // namespace kavro
