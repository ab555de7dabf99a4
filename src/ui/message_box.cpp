/*
 * Puts message boxes on screen, or stands in for them without a window. The default class maps
 * each kind to a static QMessageBox call and builds its own box where the buttons need custom
 * texts. The recording class stores what would have been shown, then takes its answer from the
 * front of a queue filled by set_next_answer(). Both of its box methods draw on that one queue,
 * and mutex_ guards the queue and the record together.
 */
#include "ui/message_box.h"

#include <QPushButton>
#include <QWidget>

namespace kavro {

QMessageBox::StandardButton MessageBoxes::show(QWidget* parent, Kind kind, const QString& title,
                                               const QString& text,
                                               QMessageBox::StandardButtons buttons) {
    switch (kind) {
    case Kind::Information:
        return QMessageBox::information(parent, title, text, buttons);
    case Kind::Warning:
        return QMessageBox::warning(parent, title, text, buttons);
    case Kind::Critical:
        return QMessageBox::critical(parent, title, text, buttons);
    case Kind::Question:
        return QMessageBox::question(parent, title, text, buttons);
    }
    return QMessageBox::NoButton;
}

QMessageBox::StandardButton MessageBoxes::ask(QWidget* parent, const QString& title,
                                              const QString& text, const QString& yes_text,
                                              const QString& no_text) {
    QMessageBox box(QMessageBox::Question, title, text, QMessageBox::NoButton, parent);
    QPushButton* yes = box.addButton(yes_text, QMessageBox::YesRole);
    QPushButton* no = box.addButton(no_text, QMessageBox::NoRole);
    // Enter therefore picks the no button. As the escape button it is also what clickedButton()
    // gives after Escape or closing the window, so these end as No.
    box.setDefaultButton(no);
    box.setEscapeButton(no);
    box.exec();
    return box.clickedButton() == yes ? QMessageBox::Yes : QMessageBox::No;
}

QMessageBox::StandardButton RecordingMessageBoxes::ask(QWidget*, const QString& title,
                                                       const QString& text,
                                                       const QString& yes_text,
                                                       const QString& no_text) {
    std::lock_guard<std::mutex> lock(mutex_);
    shown_.append({Kind::Question, title, text, {yes_text, no_text}});
    if (!answers_.empty()) {
        const QMessageBox::StandardButton answer = answers_.front();
        answers_.pop_front();
        return answer;
    }
    return QMessageBox::Yes;
}

QMessageBox::StandardButton RecordingMessageBoxes::show(QWidget*, Kind kind, const QString& title,
                                                        const QString& text,
                                                        QMessageBox::StandardButtons buttons) {
    std::lock_guard<std::mutex> lock(mutex_);
    shown_.append({kind, title, text});
    // A queued answer is returned without a check that the box offers it; buttons matters only
    // once the queue is empty.
    if (!answers_.empty()) {
        const QMessageBox::StandardButton answer = answers_.front();
        answers_.pop_front();
        return answer;
    }
    // The lowest flag is the first button in the box's own order.
    for (unsigned bit = 1; bit != 0; bit <<= 1)
        if (buttons & QMessageBox::StandardButton(bit))
            return QMessageBox::StandardButton(bit);
    // Reached when buttons holds no flag: the bit is shifted out of the unsigned value, becomes 0
    // and ends the loop.
    return QMessageBox::NoButton;
}

void RecordingMessageBoxes::set_next_answer(QMessageBox::StandardButton answer) {
    std::lock_guard<std::mutex> lock(mutex_);
    answers_.push_back(answer);
}

QList<RecordingMessageBoxes::Shown> RecordingMessageBoxes::shown() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return shown_;
}

QString RecordingMessageBoxes::last_text() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return shown_.isEmpty() ? QString() : shown_.last().text;
}

// Queued answers go too, so one left over cannot answer a box shown after the clear.
void RecordingMessageBoxes::clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    shown_.clear();
    answers_.clear();
}

} // namespace kavro
