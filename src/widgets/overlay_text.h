#pragma once

#include <QObject>
#include <QPointer>
#include <QSet>

class QAbstractScrollArea;
class QLabel;
class QWidget;

namespace kavro {

// Large overlay texts laid over a table's visible cells. The current overlay
// follows the viewport: it takes the viewport's size whenever the viewport
// is resized, and returns to the viewport's top-left corner whenever a scroll
// bar moves or a wheel event arrives, so it never scrolls with the cells.
// The follow hooks are installed once per table, however often the overlay
// is replaced.
class OverlayText : public QObject {
    Q_OBJECT
public:
    explicit OverlayText(QObject* parent = nullptr);

    // A label with the text over the table's viewport (24 px bold italic, in
    // the colour, centred, transparent to the mouse), made the current one.
    QLabel* add(QAbstractScrollArea* table, const QString& text, const QString& colour);

    // Schedules every label on the widget's viewport for deletion. A widget
    // without a viewport is reported on standard error and left alone.
    static void clear(QWidget* widget);

    QLabel* current() const { return current_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void follow(QAbstractScrollArea* table);
    void fit(QWidget* viewport, bool move_to_corner);

    QPointer<QLabel> current_;
    QSet<QObject*> followed_;
};

} // namespace kavro
