#pragma once

#include "storage/json.h"

#include <QList>
#include <QMargins>
#include <QRect>
#include <QSize>
#include <QString>
#include <map>
#include <optional>

namespace kavro {

// The window as the user left it, kept per copy in the instance data
// directory and restored at the next start.
inline constexpr const char WINDOW_STATE_FILE[] = "window_state.json";

struct WindowState {
    // The window's size and place when it is not maximised (client area, in
    // screen coordinates).
    QRect geometry;
    // The frame the window system drew around it (title bar included), as
    // last seen; none before the window was first shown.
    QMargins frame;
    bool maximized = false;
    // Splitter object name -> the sizes of its parts.
    std::map<QString, QList<int>> splitters;
    // The object name of the open tab's page.
    QString tab;
    // The statistics filter: the account kind ("any", "demo", ...) and the
    // period. An absent end means the end that follows the date (tomorrow
    // 00:00); an absent start means the earliest.
    QString account;
    std::optional<QString> from; // "yyyy-MM-dd HH:mm:ss"
    std::optional<QString> to;
    // The pair search's text, and the list's order: a column and whether it
    // falls (no column: newest first).
    QString pair;
    int sort_column = -1;
    bool sort_descending = false;

    bool operator==(const WindowState&) const = default;
};

// The file's text: a JSON object in the program's file layout.
std::string window_state_text(const WindowState& state);
// Reads a state back; throws kavro::Error naming what is wrong.
WindowState parse_window_state(const std::string& text);

// The state of the last run, or nothing at a first start (no file). A file
// that cannot be read is moved aside with a notice (storage/broken_files.h)
// and gives nothing: the window opens as at a first start. Never throws.
std::optional<WindowState> load_window_state();
// Replaces the file through a temporary file and a rename. Throws on failure.
void save_window_state(const QString& path, const std::string& text);

// A window rectangle (client area) brought onto the available area of a
// screen: no larger than the area allows (but never below `minimum`), and
// moved so that its frame (the client area grown by `frame`) lies inside the
// area; when it cannot, its top-left corner does, so the title bar stays in
// reach. An empty rectangle stays empty.
QRect fit_onto_screen(const QRect& window, const QRect& available, const QSize& minimum,
                      const QMargins& frame = {});

} // namespace kavro
