#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <chrono>
#include <functional>

class QPushButton;
class QTextEdit;
class QTimer;

namespace kavro {

// The risk disclaimer: ten lines of HTML, translated as one message.
QString disclaimer_text();

// A top-level window with the disclaimer and an "OK" button that closes it.
// Not modal: the main window stays usable while it is open.
class DisclaimerWindow : public QWidget {
    Q_OBJECT
public:
    // theme selects the stylesheet: light_theme for "light", else dark_theme.
    explicit DisclaimerWindow(const QString& theme, QWidget* parent = nullptr);

    // Takes the stylesheet of another theme, as the window does on a switch.
    void set_theme(const QString& theme);

    QTextEdit* text_view() const { return text_; }
    QPushButton* ok_button() const { return ok_; }

private:
    void setup_ui();

    QTextEdit* text_ = nullptr;
    QPushButton* ok_ = nullptr;
};

// Shows the disclaimer once, a moment after start-up, and on request; at most
// one is open.
class DisclaimerLauncher final : public QObject {
    Q_OBJECT
public:
    // theme gives the theme of the stored settings when the window opens.
    DisclaimerLauncher(std::chrono::milliseconds delay, std::function<QString()> theme,
                       QObject* parent);
    ~DisclaimerLauncher() override;

    // Opens a new disclaimer in place of an open one; the start-up's is then
    // not shown.
    void show();
    // The disclaimer once shown, while it exists.
    DisclaimerWindow* current() const { return window_.data(); }

private:
    std::function<QString()> theme_;
    QTimer* timer_ = nullptr;
    QPointer<DisclaimerWindow> window_;
};

} // namespace kavro
