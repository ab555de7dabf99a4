#pragma once

class QObject;
class QWidget;

namespace kavro {

// Settings must not change under a passing mouse wheel. Once installed, every
// spin box, time or date editor, combo box and slider of the application
// takes the wheel only while it has the keyboard focus, which it gets by a
// click or Tab, never by the wheel itself. Over an editor without the focus
// the wheel goes on to what holds it (the scroll area, the table), so the
// panel scrolls instead. Installing it again does nothing.
void install_wheel_guard();

// True for the kinds of editor the guard looks after.
bool is_wheel_guarded(const QObject* object);

} // namespace kavro
