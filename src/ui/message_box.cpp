#include "ui/message_box.h"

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

QMessageBox::StandardButton RecordingMessageBoxes::show(QWidget*, Kind kind, const QString& title,
                                                        const QString& text,
                                                        QMessageBox::StandardButtons buttons) {
    std::lock_guard<std::mutex> lock(mutex_);
    shown_.append({kind, title, text});
    if (!answers_.empty()) {
        const QMessageBox::StandardButton answer = answers_.front();
        answers_.pop_front();
        return answer;
    }
    // The lowest flag is the first button in the box's own order.
    for (unsigned bit = 1; bit != 0; bit <<= 1)
        if (buttons & QMessageBox::StandardButton(bit))
            return QMessageBox::StandardButton(bit);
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

void RecordingMessageBoxes::clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    shown_.clear();
    answers_.clear();
}

} // namespace kavro
