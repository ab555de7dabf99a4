#pragma once

#include <QString>
#include <QWidget>

class QPushButton;
class QTextEdit;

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

} // namespace kavro
