#include "widgets/overlay_text.h"

#include <QAbstractScrollArea>
#include <QEvent>
#include <QLabel>
#include <QScrollBar>
#include <cstdio>

namespace kavro {

OverlayText::OverlayText(QObject* parent) : QObject(parent) {}

QLabel* OverlayText::add(QAbstractScrollArea* table, const QString& text, const QString& colour) {
    QWidget* viewport = table->viewport();
    auto* label = new QLabel(text, viewport);
    label->setStyleSheet(QStringLiteral("color: ") + colour +
                         QStringLiteral("; font-size: 24px; font-style: italic; "
                                        "font-weight: bold; background: transparent;"));
    label->setAlignment(Qt::AlignCenter);
    label->setAttribute(Qt::WA_TransparentForMouseEvents);
    label->resize(viewport->size());
    label->show();
    current_ = label;
    follow(table);
    return label;
}

void OverlayText::clear(QWidget* widget) {
    auto* area = qobject_cast<QAbstractScrollArea*>(widget);
    if (area == nullptr) {
        std::fprintf(stderr, "clear_overlay_labels: %s has no viewport\n",
                     widget ? widget->metaObject()->className() : "null");
        return;
    }
    const auto labels =
        area->viewport()->findChildren<QLabel*>(QString(), Qt::FindDirectChildrenOnly);
    for (QLabel* label : labels)
        label->deleteLater();
}

void OverlayText::follow(QAbstractScrollArea* table) {
    if (followed_.contains(table))
        return;
    followed_.insert(table);
    connect(table, &QObject::destroyed, this, [this, table] { followed_.remove(table); });
    QWidget* viewport = table->viewport();
    viewport->installEventFilter(this);
    for (QScrollBar* bar : {table->verticalScrollBar(), table->horizontalScrollBar()})
        connect(bar, &QScrollBar::valueChanged, this, [this, viewport] { fit(viewport, true); });
}

void OverlayText::fit(QWidget* viewport, bool move_to_corner) {
    if (!current_ || current_->parentWidget() != viewport)
        return;
    current_->resize(viewport->size());
    if (move_to_corner)
        current_->move(0, 0);
}

bool OverlayText::eventFilter(QObject* watched, QEvent* event) {
    auto* viewport = qobject_cast<QWidget*>(watched);
    if (viewport != nullptr) {
        if (event->type() == QEvent::Resize)
            fit(viewport, false);
        else if (event->type() == QEvent::Wheel)
            fit(viewport, true);
    }
    return false; // the table handles the event as usual
}

} // namespace kavro
