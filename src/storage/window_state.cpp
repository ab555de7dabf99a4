/*
 * Turns a WindowState into JSON text and back, keeps that text in a file and places a remembered
 * window rectangle on a screen. window_state_text and parse_window_state mirror each other member
 * by member, so a new member needs a change in both. The parser checks kinds and ranges through
 * the small helpers at the top and throws at the first bad value. Such errors end in
 * load_window_state, which has the file moved aside and returns nothing. fit_onto_screen does not
 * touch the file and works on plain rectangles.
 */
#include "storage/window_state.h"

#include "storage/broken_files.h"
#include "storage/error.h"
#include "storage/logging.h"
#include "storage/paths.h"
#include "storage/texts.h"

#include <QFileInfo>
#include <algorithm>

namespace kavro {

namespace {

// The member must exist and pass the is_kind test. The result refers into `object`, so it is valid
// only while that object lives unchanged.
const Json& member(const Json& object, const char* name, bool (Json::*is_kind)() const noexcept,
                   const char* kind) {
    const auto it = object.find(name);
    if (it == object.end() || !((*it).*is_kind)())
        throw Error(std::string("member \"") + name + "\" is " +
                    (it == object.end() ? std::string("missing") : std::string(it->type_name())) +
                    ", not " + kind);
    return *it;
}

int whole(const Json& object, const char* name) {
    const Json& v = member(object, name, &Json::is_number_integer, "a whole number");
    const auto n = v.get<long long>();
    // Checked while still a long long, because the cast to int below would silently change a
    // number too large for it. Both ends of the range are accepted.
    if (n < -1000000 || n > 1000000)
        throw Error(std::string("member \"") + name + "\" is out of range");
    return int(n);
}

// Absent and null both give nothing, while an empty text gives an empty QString; other kinds
// throw.
std::optional<QString> optional_text(const Json& object, const char* name) {
    const auto it = object.find(name);
    if (it == object.end() || it->is_null())
        return std::nullopt;
    if (!it->is_string())
        throw Error(std::string("member \"") + name + "\" is " + it->type_name() + ", not text");
    return qstr(it->get<std::string>());
}

} // namespace

std::string window_state_text(const WindowState& s) {
    Json j = Json::object();
    j["geometry"] = Json{{"x", s.geometry.x()},
                         {"y", s.geometry.y()},
                         {"width", s.geometry.width()},
                         {"height", s.geometry.height()}};
    j["frame"] = Json{{"left", s.frame.left()},
                      {"top", s.frame.top()},
                      {"right", s.frame.right()},
                      {"bottom", s.frame.bottom()}};
    j["maximized"] = s.maximized;
    Json splitters = Json::object();
    for (const auto& [name, sizes] : s.splitters) {
        Json list = Json::array();
        for (int size : sizes)
            list.push_back(size);
        splitters[sstr(name)] = std::move(list);
    }
    j["splitters"] = std::move(splitters);
    j["tab"] = sstr(s.tab);
    Json statistics = Json::object();
    statistics["account"] = sstr(s.account);
    // An open end is written as null, which optional_text reads back as nothing. An empty text
    // would come back as a value that is set.
    statistics["from"] = s.from ? Json(sstr(*s.from)) : Json(nullptr);
    statistics["to"] = s.to ? Json(sstr(*s.to)) : Json(nullptr);
    statistics["pair"] = sstr(s.pair);
    statistics["sort_column"] = s.sort_column;
    statistics["sort_descending"] = s.sort_descending;
    j["statistics"] = std::move(statistics);
    return dump_json(j);
}

WindowState parse_window_state(const std::string& text) {
    const Json j = parse_json(text);
    if (!j.is_object())
        throw Error(std::string("expected a JSON object, found ") + j.type_name());
    WindowState s;
    const Json& g = member(j, "geometry", &Json::is_object, "an object");
    s.geometry = QRect(whole(g, "x"), whole(g, "y"), whole(g, "width"), whole(g, "height"));
    // Unlike geometry and maximized, the frame, the splitters and the statistics may be missing,
    // and the defaults of WindowState then stay. One that is present but malformed still fails the
    // whole text.
    const auto frame = j.find("frame");
    if (frame != j.end()) {
        if (!frame->is_object())
            throw Error("member \"frame\" is not an object");
        const auto edge = [&](const char* name) {
            const int v = whole(*frame, name);
            // Narrower than the limit in whole(): 0 and 500 pass, -1 and 501 throw.
            if (v < 0 || v > 500)
                throw Error(std::string("the frame's \"") + name + "\" is out of range");
            return v;
        };
        s.frame = QMargins(edge("left"), edge("top"), edge("right"), edge("bottom"));
    }
    s.maximized = member(j, "maximized", &Json::is_boolean, "true or false").get<bool>();
    const auto splitters = j.find("splitters");
    if (splitters != j.end()) {
        if (!splitters->is_object())
            throw Error("member \"splitters\" is not an object");
        for (const auto& [name, sizes] : splitters->items()) {
            if (!sizes.is_array())
                throw Error("a splitter's sizes are not a list");
            QList<int> list;
            for (const Json& size : sizes) {
                // The kind is tested first, so the number is taken only from an integer. Zero is
                // valid, since a collapsed part of a splitter has that size.
                if (!size.is_number_integer() || size.get<long long>() < 0 ||
                    size.get<long long>() > 1000000)
                    throw Error("a splitter's size is not a whole number");
                list << int(size.get<long long>());
            }
            s.splitters[qstr(name)] = list;
        }
    }
    s.tab = optional_text(j, "tab").value_or(QString());
    const auto statistics = j.find("statistics");
    if (statistics != j.end()) {
        if (!statistics->is_object())
            throw Error("member \"statistics\" is not an object");
        s.account = optional_text(*statistics, "account").value_or(QString());
        s.from = optional_text(*statistics, "from");
        s.to = optional_text(*statistics, "to");
        s.pair = optional_text(*statistics, "pair").value_or(QString());
        // A file of an older version has no order: newest first.
        if (const auto column = statistics->find("sort_column"); column != statistics->end()) {
            // -1 means no column and has to pass, because window_state_text writes it for a list
            // in its default order.
            if (!column->is_number_integer() || column->get<long long>() < -1 ||
                column->get<long long>() > 99)
                throw Error("the list's sort column is not a column number");
            s.sort_column = int(column->get<long long>());
        }
        if (const auto falling = statistics->find("sort_descending");
            falling != statistics->end()) {
            if (!falling->is_boolean())
                throw Error("the list's sort direction is not true or false");
            s.sort_descending = falling->get<bool>();
        }
    }
    return s;
}

std::optional<WindowState> load_window_state() {
    const QString path = data_file(QString::fromLatin1(WINDOW_STATE_FILE));
    if (!QFileInfo::exists(path))
        return std::nullopt;
    try {
        // Reading and parsing share one handler, so a single bad member discards the whole state;
        // a half-filled one is never returned.
        return parse_window_state(read_file(path));
    } catch (const std::exception& e) {
        try {
            move_aside(WINDOW_STATE_FILE, path, e, NowApplies::Described, nullptr,
                       translate("MainWindow", "Окно открыто в размере и на месте по умолчанию."));
        } catch (const std::exception&) {
            // Left in place (logged); the window opens as at a first start and
            // keeps the file until it can write its own.
        }
        return std::nullopt;
    }
}

// load_window_state reads WINDOW_STATE_FILE in the data directory, so `path` has to name that file
// for the state to be found again.
void save_window_state(const QString& path, const std::string& text) {
    replace_file(path, text);
}

QRect fit_onto_screen(const QRect& window, const QRect& available, const QSize& minimum,
                      const QMargins& frame) {
    if (window.isEmpty() || available.isEmpty())
        return window;
    // The frame takes its share of the area first: 1920 x 1040 with margins 8, 31, 8, 8 leaves a
    // client area of 1904 x 1001.
    const int room_w = available.width() - frame.left() - frame.right();
    const int room_h = available.height() - frame.top() - frame.bottom();
    // The minimum is applied last and so wins over the room. In the example above, a 2000 x 900
    // window with an 800 x 600 minimum becomes 1904 x 900.
    const int w = std::max(std::min(window.width(), room_w), minimum.width());
    const int h = std::max(std::min(window.height(), room_h), minimum.height());
    // The frame's left and top edges; right and bottom first, so that when
    // the window is wider or taller than the area its left or top edge wins.
    int left = window.x() - frame.left();
    int top = window.y() - frame.top();
    const int frame_w = w + frame.left() + frame.right();
    const int frame_h = h + frame.top() + frame.bottom();
    // Built from x and width because QRect::right() is one less than their sum. With the area at
    // 0, 0 and the window at 100, 100, the frame's left edge goes from 92 to 0 and its top stays
    // at 69, giving a client area at 8, 100.
    left = std::min(left, available.x() + available.width() - frame_w);
    top = std::min(top, available.y() + available.height() - frame_h);
    left = std::max(left, available.x());
    top = std::max(top, available.y());
    return QRect(left + frame.left(), top + frame.top(), w, h);
}

} // namespace kavro
