#pragma once

// What the tests of the main window share: the real form from the source
// tree, message boxes answered by the test and a fixed clock.

#include "engine/mm_table_rules.h"
#include "storage/clock.h"
#include "ui/main_window.h"
#include "ui/mm_table_editor.h"
#include "widgets/message_box.h"

#include <QLineEdit>
#include <QTableWidget>
#include <QTextBrowser>
#include <QtTest>
#include <memory>

namespace kavro::test {

inline QString source_form() {
    return QStringLiteral(KAVRO_SOURCE_DIR "/resources/") + MAIN_FORM_FILE;
}

// Wednesday 4 March 2026, 12:00 in Moscow: a working day inside every
// default schedule interval.
inline qint64 wednesday_noon_ms() {
    return moscow_datetime(2026, 3, 4, 12, 0).toMSecsSinceEpoch();
}

struct WindowParts {
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>(wednesday_noon_ms());
    std::shared_ptr<RecordingMessageBoxes> boxes = std::make_shared<RecordingMessageBoxes>();
    int quit_calls = 0;

    MainWindowDeps deps() {
        MainWindowDeps d;
        d.clock = clock;
        d.message_boxes = boxes;
        d.form_path = source_form();
        d.quit = [this] { ++quit_calls; };
        d.open_folder = [](const QString&) { return true; };
        return d;
    }
};

// Replaces a cell's text the way a user does: select all, then type. The
// validator drops what it refuses, as it does for a person.
inline void type_into(QLineEdit* edit, const QString& text) {
    QVERIFY(edit != nullptr);
    QVERIFY2(edit->isEnabled(), "typing into a locked cell");
    edit->selectAll();
    QTest::keyClick(edit, Qt::Key_Backspace);
    QTest::keyClicks(edit, text);
}

// The event log as plain text, one entry per line.
inline QStringList event_log(const MainWindow& w) {
    return w.form().textBrowser->toPlainText().split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

inline int lines_containing(const MainWindow& w, const QString& part) {
    int n = 0;
    for (const QString& line : event_log(w))
        n += line.contains(part) ? 1 : 0;
    return n;
}

} // namespace kavro::test
