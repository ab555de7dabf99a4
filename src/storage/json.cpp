/*
 * Writes and parses JSON text and moves whole files to and from the disk. Writing is a recursive
 * walk over the value that appends to one string. Parsing first scans the raw text for its nesting
 * depth and only then hands it to nlohmann, whose errors are turned into the program's own with a
 * line and column. The file helpers report failures as std::runtime_error with the path in the
 * message.
 */
#include "storage/json.h"

#include "storage/file_sync.h"
#include "storage/number_text.h"

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <algorithm>
#include <stdexcept>
#include <utility>

namespace kavro {
namespace {

// Writes the low 16 bits only; a code point above 0xFFFF has to be split into two surrogates by
// the caller.
void append_hex4(std::string& out, unsigned v) {
    static const char* hex = "0123456789abcdef";
    out += "\\u";
    out += hex[(v >> 12) & 0xF];
    out += hex[(v >> 8) & 0xF];
    out += hex[(v >> 4) & 0xF];
    out += hex[v & 0xF];
}

// Bytes from 0x80 up are copied as they are unless `ascii` is set; only then is UTF-8 decoded, and
// malformed lead bytes or a sequence cut off by the end of the text throw.
void write_string(std::string& out, std::string_view s, bool ascii) {
    out += '"';
    for (std::size_t i = 0; i < s.size(); ++i) {
        // Copy a run of characters that need no escape in one go.
        std::size_t run = i;
        while (run < s.size()) {
            const auto r = static_cast<unsigned char>(s[run]);
            if (r < 0x20 || r == '"' || r == '\\' || (ascii && r >= 0x80))
                break;
            ++run;
        }
        if (run > i) {
            out.append(s.substr(i, run - i));
            // The loop's own ++i then lands on the first byte after the run.
            i = run - 1;
            continue;
        }
        const auto c = static_cast<unsigned char>(s[i]);
        switch (c) {
        case '"': out += "\\\""; continue;
        case '\\': out += "\\\\"; continue;
        case '\n': out += "\\n"; continue;
        case '\r': out += "\\r"; continue;
        case '\t': out += "\\t"; continue;
        case '\b': out += "\\b"; continue;
        case '\f': out += "\\f"; continue;
        default: break;
        }
        if (c < 0x20) {
            append_hex4(out, c);
        } else if (c < 0x80 || !ascii) {
            out += static_cast<char>(c);
        } else {
            // Decode one UTF-8 sequence (the text was validated when parsed or
            // comes from our own QString conversions).
            unsigned cp = 0;
            int extra = 0;
            // The lead byte tells how many continuation bytes follow; each of those adds six bits
            // below. A continuation byte in lead position matches none of the patterns and throws.
            if ((c & 0xE0) == 0xC0) {
                cp = c & 0x1F;
                extra = 1;
            } else if ((c & 0xF0) == 0xE0) {
                cp = c & 0x0F;
                extra = 2;
            } else if ((c & 0xF8) == 0xF0) {
                cp = c & 0x07;
                extra = 3;
            } else {
                throw std::runtime_error("invalid UTF-8 in JSON text");
            }
            // Checked before the loop reads on, as `extra` more bytes must lie inside the text.
            if (i + static_cast<std::size_t>(extra) >= s.size())
                throw std::runtime_error("truncated UTF-8 in JSON text");
            for (int k = 0; k < extra; ++k)
                cp = (cp << 6) | (static_cast<unsigned char>(s[++i]) & 0x3F);
            if (cp >= 0x10000) {
                cp -= 0x10000;
                append_hex4(out, 0xD800 + (cp >> 10));
                append_hex4(out, 0xDC00 + (cp & 0x3FF));
            } else {
                append_hex4(out, cp);
            }
        }
    }
    out += '"';
}

// Calls itself once per nesting level, so the stack it needs grows with the depth of the value.
// `depth` is the level of the container being written and sets the indent of its closing bracket.
void write_value(std::string& out, const Json& v, const JsonFormat& f, int depth) {
    const bool pretty = f.indent >= 0;
    // Called only when `pretty` holds: with a negative indent the cast would turn into a huge
    // count. An indent of 0 still breaks lines but adds no blanks.
    auto newline = [&](int d) {
        out += '\n';
        out.append(static_cast<std::size_t>(d * f.indent), ' ');
    };
    switch (v.type()) {
    case Json::value_t::null: out += "null"; break;
    case Json::value_t::boolean: out += v.get<bool>() ? "true" : "false"; break;
    case Json::value_t::number_integer: out += std::to_string(v.get<std::int64_t>()); break;
    case Json::value_t::number_unsigned: out += std::to_string(v.get<std::uint64_t>()); break;
    case Json::value_t::number_float: out += number_text(v.get<double>()); break;
    case Json::value_t::string: write_string(out, v.get_ref<const std::string&>(), f.ensure_ascii); break;
    case Json::value_t::array: {
        if (v.empty()) {
            out += "[]";
            break;
        }
        out += '[';
        bool first = true;
        for (const auto& item : v) {
            // In the indented layout the line break follows the comma directly, so no line ends in
            // a blank.
            if (!first)
                out += pretty ? "," : ", ";
            first = false;
            if (pretty)
                newline(depth + 1);
            write_value(out, item, f, depth + 1);
        }
        if (pretty)
            newline(depth);
        out += ']';
        break;
    }
    case Json::value_t::object: {
        if (v.empty()) {
            out += "{}";
            break;
        }
        out += '{';
        bool first = true;
        for (auto it = v.begin(); it != v.end(); ++it) {
            if (!first)
                out += pretty ? "," : ", ";
            first = false;
            if (pretty)
                newline(depth + 1);
            write_string(out, it.key(), f.ensure_ascii);
            out += ": ";
            write_value(out, it.value(), f, depth + 1);
        }
        if (pretty)
            newline(depth);
        out += '}';
        break;
    }
    // Neither kind has a JSON text form. Output appended so far stays in `out`, which dump_json
    // discards when the exception passes through it.
    case Json::value_t::binary:
    case Json::value_t::discarded: throw std::runtime_error("value cannot be written as JSON");
    }
}

} // namespace

// The first line gets no blanks, because the caller has already placed the cursor, for instance
// after a key. With 4 spaces "{\n}" becomes "{\n    }".
void append_indented(std::string& out, const std::string& text, std::size_t spaces) {
    std::size_t from = 0;
    for (std::size_t nl = text.find('\n'); nl != std::string::npos; nl = text.find('\n', from)) {
        out.append(text, from, nl + 1 - from);
        out.append(spaces, ' ');
        from = nl + 1;
    }
    out.append(text, from, std::string::npos);
}

void append_json_string(std::string& out, std::string_view text, bool ensure_ascii) {
    write_string(out, text, ensure_ascii);
}

std::string dump_json(const Json& value, JsonFormat format) {
    std::string out;
    out.reserve(256);
    write_value(out, value, format, 0);
    return out;
}

namespace {

// Line and column (from 1) of a byte offset; columns count bytes.
std::pair<int, int> position_of(const std::string& text, std::size_t offset) {
    int line = 1;
    std::size_t line_start = 0;
    const std::size_t end = std::min(offset, text.size());
    for (std::size_t i = 0; i < end; ++i) {
        if (text[i] == '\n') {
            ++line;
            line_start = i + 1;
        }
    }
    return {line, static_cast<int>(end - line_start) + 1};
}

// Offset of the first bracket that opens level `limit + 1`, or npos.
std::size_t too_deep_at(const std::string& text, int limit, int* deepest) {
    // A plain loop without recursion, so the depth of the text costs it no stack. With limit 1,
    // "[[1]]" gives offset 1 and a deepest level of 2; when no bracket exceeds the limit,
    // `deepest` is the true maximum.
    int depth = 0;
    int max_seen = 0;
    bool in_string = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (in_string) {
            if (c == '\\')
                ++i; // the escaped character cannot end the string
            else if (c == '"')
                in_string = false;
            continue;
        }
        switch (c) {
        case '"': in_string = true; break;
        case '[':
        case '{':
            // The limit can first be exceeded only at a new maximum, so testing it in here is
            // enough.
            if (++depth > max_seen) {
                max_seen = depth;
                if (depth > limit) {
                    if (deepest)
                        *deepest = max_seen;
                    return i;
                }
            }
            break;
        case ']':
        case '}':
            // A closing bracket without an opener is ignored and must not push the depth below
            // zero. Whether the kinds of bracket match is left to the parser.
            if (depth > 0)
                --depth;
            break;
        default: break;
        }
    }
    if (deepest)
        *deepest = max_seen;
    return std::string::npos;
}

} // namespace

int json_nesting_depth(const std::string& text, int limit) {
    int deepest = 0;
    // The result is at most `limit` + 1, since the scan stops at the first bracket beyond the
    // limit.
    too_deep_at(text, limit, &deepest);
    return deepest;
}

Json parse_json(const std::string& text, int max_depth) {
    // Must come before Json::parse. It also bounds the recursion of write_value for any value that
    // was read through here.
    const std::size_t deep = too_deep_at(text, max_depth, nullptr);
    if (deep != std::string::npos) {
        const auto [line, column] = position_of(text, deep);
        throw JsonNestingError("JSON nested deeper than " + std::to_string(max_depth) +
                                 " levels at line " + std::to_string(line) + ", column " +
                                 std::to_string(column),
                             line, column);
    }
    try {
        return Json::parse(text);
    } catch (const Json::parse_error& e) {
        // nlohmann's own message quotes the text it last read; only the
        // position is passed on.
        const std::size_t byte = e.byte > 0 ? e.byte - 1 : 0;
        // nlohmann counts bytes from 1 and position_of takes an offset from 0, hence the
        // subtraction above; a count of 0 stays 0.
        const auto [line, column] = position_of(text, byte);
        throw JsonParseError("invalid JSON at line " + std::to_string(line) + ", column " +
                                 std::to_string(column),
                             line, column);
    } catch (const Json::exception&) {
        // Errors that carry no byte position, such as a number too large for a double ("1e999"),
        // are reported with line and column 0.
        throw JsonParseError("invalid JSON", 0, 0);
    }
}

std::string read_file(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        throw std::runtime_error(sstr(QStringLiteral("cannot read %1: %2").arg(path, f.errorString())));
    const QByteArray data = f.readAll();
    // readAll returns whatever it got and has no failure result of its own, so a read that broke
    // off shows only in error().
    if (f.error() != QFileDevice::NoError)
        throw std::runtime_error(sstr(QStringLiteral("cannot read %1: %2").arg(path, f.errorString())));
    return data.toStdString();
}

// Opening truncates the file, so the old content is gone before the first byte is written and a
// failure leaves a partial file. Use replace_file where the old content has to survive.
void write_file(const QString& path, const std::string& data) {
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        throw std::runtime_error(sstr(QStringLiteral("cannot write %1: %2").arg(path, f.errorString())));
    const qint64 n = f.write(data.data(), static_cast<qint64>(data.size()));
    // write() may only fill QFile's buffer, so the flush is part of the check: a full disk can
    // show up there first, and close() returns nothing.
    if (n != static_cast<qint64>(data.size()) || !f.flush())
        throw std::runtime_error(sstr(QStringLiteral("cannot write %1: %2").arg(path, f.errorString())));
    f.close();
}

void replace_file(const QString& path, const std::string& data) {
    // QSaveFile writes a unique temporary file beside the target and renames
    // it into place on commit; on any failure the temporary file is removed.
    QSaveFile f(path);
    if (!f.open(QIODevice::WriteOnly))
        throw std::runtime_error(sstr(QStringLiteral("cannot write %1: %2").arg(path, f.errorString())));
    const qint64 n = f.write(data.data(), static_cast<qint64>(data.size()));
    if (n != static_cast<qint64>(data.size())) {
        // Taken before cancelWriting, so the message describes the write that failed.
        const QString err = f.errorString();
        f.cancelWriting();
        throw std::runtime_error(sstr(QStringLiteral("cannot write %1: %2").arg(path, err)));
    }
    // The content reaches the disk before the rename, the rename after it.
    if (!sync_file(f)) {
        const QString err = f.errorString();
        f.cancelWriting();
        throw std::runtime_error(sstr(QStringLiteral("cannot write %1 to disk: %2").arg(path, err)));
    }
    if (!f.commit())
        throw std::runtime_error(sstr(QStringLiteral("cannot replace %1: %2").arg(path, f.errorString())));
    // The rename has already happened here: when this throws, the target holds the new content and
    // only its durability is in doubt.
    if (!sync_folder(QFileInfo(path).absolutePath()))
        throw std::runtime_error(
            sstr(QStringLiteral("cannot write the folder of %1 to disk").arg(path)));
}

} // namespace kavro
