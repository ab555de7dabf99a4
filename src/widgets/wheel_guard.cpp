#include "widgets/wheel_guard.h"

#include <QAbstractSlider>
#include <QAbstractSpinBox>
#include <QApplication>
#include <QComboBox>
#include <QEvent>
#include <QScrollBar>
#include <QWidget>

namespace kavro {
namespace {

class WheelGuard final : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (!watched->isWidgetType())
            return false;
        switch (event->type()) {
        case QEvent::Polish:
        case QEvent::Show:
            // The wheel would give the focus before the editor sees it.
            if (is_wheel_guarded(watched)) {
                auto* w = static_cast<QWidget*>(watched);
                if ((w->focusPolicy() & Qt::WheelFocus) == Qt::WheelFocus)
                    w->setFocusPolicy(Qt::StrongFocus);
            }
            break;
        case QEvent::Wheel:
            if (is_wheel_guarded(watched) && !static_cast<QWidget*>(watched)->hasFocus()) {
                // Handled here but not accepted: the application hands the
                // wheel to the parent, as for a widget that has no use for it.
                event->ignore();
                return true;
            }
            break;
        default:
            break;
        }
        return false;
    }
};

} // namespace

bool is_wheel_guarded(const QObject* object) {
    if (qobject_cast<const QAbstractSpinBox*>(object) != nullptr ||
        qobject_cast<const QComboBox*>(object) != nullptr)
        return true;
    // Scroll bars are what the wheel is for.
    return qobject_cast<const QAbstractSlider*>(object) != nullptr &&
           qobject_cast<const QScrollBar*>(object) == nullptr;
}

void install_wheel_guard() {
    static WheelGuard* guard = nullptr;
    if (guard != nullptr || qApp == nullptr)
        return;
    guard = new WheelGuard(qApp);
    qApp->installEventFilter(guard);
    // Editors made before the guard was installed.
    for (QWidget* w : QApplication::allWidgets()) {
        if (is_wheel_guarded(w) && (w->focusPolicy() & Qt::WheelFocus) == Qt::WheelFocus)
            w->setFocusPolicy(Qt::StrongFocus);
    }
}

} // namespace kavro
