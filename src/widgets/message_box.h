#pragma once

#include <QList>
#include <QMessageBox>
#include <QString>
#include <QStringList>
#include <deque>
#include <mutex>

class QWidget;

namespace kavro {

// The window's message boxes go through this object, so that tests can answer
// them instead of a person: the default shows a modal QMessageBox; the
// recording kind below shows nothing.
class MessageBoxes {
public:
    enum class Kind { Information, Warning, Critical, Question };

    virtual ~MessageBoxes() = default;

    // Shows a modal box and returns the button that closed it.
    virtual QMessageBox::StandardButton show(QWidget* parent, Kind kind, const QString& title,
                                             const QString& text,
                                             QMessageBox::StandardButtons buttons);

    QMessageBox::StandardButton information(QWidget* parent, const QString& title,
                                            const QString& text) {
        return show(parent, Kind::Information, title, text, QMessageBox::Ok);
    }
    QMessageBox::StandardButton warning(QWidget* parent, const QString& title,
                                        const QString& text) {
        return show(parent, Kind::Warning, title, text, QMessageBox::Ok);
    }
    QMessageBox::StandardButton critical(QWidget* parent, const QString& title,
                                         const QString& text) {
        return show(parent, Kind::Critical, title, text, QMessageBox::Ok);
    }
    QMessageBox::StandardButton question(QWidget* parent, const QString& title, const QString& text,
                                         QMessageBox::StandardButtons buttons = QMessageBox::Yes |
                                                                                QMessageBox::No) {
        return show(parent, Kind::Question, title, text, buttons);
    }

    // A question box with two buttons of the given texts, the first in the
    // yes role, the second in the no role. Gives Yes for a click on the
    // first; anything else (the second, closing the box) gives No.
    virtual QMessageBox::StandardButton ask(QWidget* parent, const QString& title,
                                            const QString& text, const QString& yes_text,
                                            const QString& no_text);
};

// Records every box instead of showing it and answers with the answers a test
// queued, else with the first of the box's buttons (Ok, Yes, ...).
class RecordingMessageBoxes : public MessageBoxes {
public:
    struct Shown {
        Kind kind;
        QString title;
        QString text;
        // The button texts of a box shown with ask(), else empty.
        QStringList button_texts;
    };

    QMessageBox::StandardButton show(QWidget* parent, Kind kind, const QString& title,
                                     const QString& text,
                                     QMessageBox::StandardButtons buttons) override;
    // Answers like show(): the queued answer, else Yes.
    QMessageBox::StandardButton ask(QWidget* parent, const QString& title, const QString& text,
                                    const QString& yes_text, const QString& no_text) override;

    // The answer of the next box (then of the one after, in order).
    void set_next_answer(QMessageBox::StandardButton answer);
    QList<Shown> shown() const;
    // The text of the last box, or an empty text.
    QString last_text() const;
    void clear();

private:
    mutable std::mutex mutex_;
    QList<Shown> shown_;
    std::deque<QMessageBox::StandardButton> answers_;
};

} // namespace kavro
