#pragma once

#include "storage/window_state.h"

#include <QDate>
#include <QList>
#include <QObject>
#include <QRect>
#include <QString>
#include <QThreadPool>
#include <functional>
#include <map>
#include <string>

class QLineEdit;
class QMainWindow;
class QSplitter;
class QTimer;

namespace kavro {

struct MainForm;
class StatisticsView;

// What the window's memory takes from the window.
struct WindowMemoryOptions {
    // The file; empty: "window_state.json" in the instance data directory.
    QString path;
    // Today's date, for the statistics period's end that follows the date.
    std::function<QDate()> today;
    // The available area of the screen a window rectangle is on; null: the
    // screen under its centre, else the primary screen.
    std::function<QRect(const QRect&)> available_screen;
    // How long after the last change the state is written.
    int save_delay_ms = 1000;
};

// Keeps the window's size, place, maximised state, splitter positions, open
// tab and statistics filter, period, pair search and order in the instance
// data directory and brings them back at the next start. The state is taken on the GUI thread
// (a handful of numbers) a moment after it changed and at close; the file is
// written on a thread of its own, in order.
class WindowMemory final : public QObject {
    Q_OBJECT
public:
    WindowMemory(QMainWindow* window, const MainForm& form, WindowMemoryOptions options);
    // Waits (briefly) for the last write.
    ~WindowMemory() override;

    // Puts a saved state back (before the window is shown); a size or place
    // that no longer fits the screen is brought onto it. Then follows the
    // window's changes. Returns true when a state was restored.
    bool restore(const std::optional<WindowState>& state);
    // The statistics tab's contents were made after restore(): its period,
    // pair search and order take the saved state now, and are followed.
    void statistics_built();
    // The state as the widgets hold it now; while the statistics tab's
    // contents are not made, its period, search and order as restored.
    WindowState capture() const;
    // Writes the current state now (on the writer thread), if it changed.
    void save_now();
    // Waits until every write asked for has ended.
    void wait_for_writes();

signals:
    // A write ended (ok: the file holds the state).
    void written(bool ok);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void changed();
    // Puts the saved period, pair search and order on the statistics tab.
    void restore_statistics(const WindowState& state);
    // Follows the pair search and the order, once the tab has them.
    void follow_statistics();
    QRect available_for(const QRect& rect) const;
    // The statistics tab's pair search and view, when the window has them.
    QLineEdit* pair_search() const;
    StatisticsView* statistics_view() const;

    QMainWindow* window_;
    const MainForm& form_;
    WindowMemoryOptions options_;
    QTimer* save_timer_ = nullptr;
    bool restoring_ = false;
    // The window's frame, as last seen on screen.
    mutable QMargins frame_;
    std::string last_written_;
    // What restore() was given, for statistics_built().
    std::optional<WindowState> restored_;
    bool statistics_followed_ = false;
    // Splitter parts restored once each splitter is laid out on screen.
    std::map<QSplitter*, QList<int>> pending_splitters_;
    QThreadPool writer_;
};

} // namespace kavro
