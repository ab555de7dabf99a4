#pragma once

#include <QString>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <string_view>

namespace kavro {

// Every JSON value of the program keeps the order of its object members.
using Json = nlohmann::ordered_json;

struct JsonFormat {
    int indent = 4;            // -1: one line, members separated by ", " and ": "
    bool ensure_ascii = false; // escape every non-ASCII character as \uXXXX (lowercase hex)
};

// Writes JSON the way the program's files are laid out: "key": value with one
// blank after the colon, one member or element per line at the given indent,
// empty containers as {} and [], no newline after the last bracket, and
// doubles through number_text.
std::string dump_json(const Json& value, JsonFormat format = {});
// Appends JSON text written by dump_json with `spaces` blanks after every
// line break, as a value written at the top level stands deeper in a file.
// dump_json breaks lines only between its lines: strings hold theirs escaped.
void append_indented(std::string& out, const std::string& text, std::size_t spaces);
// Appends `text` as dump_json writes a string: quoted, with its escapes.
void append_json_string(std::string& out, std::string_view text, bool ensure_ascii = false);

// How deep arrays and objects may nest in any JSON the program reads. Real
// documents (settings, statistics, platform frames) stay within a handful of
// levels; the bound keeps hostile input from exhausting the stack.
inline constexpr int kMaxJsonDepth = 256;

// Thrown for text that is not valid JSON or nests deeper than allowed. The
// message names the position (line and column, both from 1) and never
// quotes the text itself, which may hold a secret.
class JsonParseError : public std::runtime_error {
public:
    JsonParseError(const std::string& message, int line, int column)
        : std::runtime_error(message), line_(line), column_(column) {}
    int line() const { return line_; }
    int column() const { return column_; }

private:
    int line_;
    int column_;
};

// Thrown for text that nests deeper than allowed.
class JsonNestingError : public JsonParseError {
public:
    using JsonParseError::JsonParseError;
};

// Parses UTF-8 JSON text whose arrays and objects nest at most `max_depth`
// levels; throws JsonParseError otherwise (invalid UTF-8 included). The depth
// is checked before anything is built.
Json parse_json(const std::string& text, int max_depth = kMaxJsonDepth);
// The deepest nesting of arrays and objects in the text (strings skipped),
// counting stops once `limit` is exceeded. For text that is not JSON the
// result is only an upper bound of what a parser would meet.
int json_nesting_depth(const std::string& text, int limit = kMaxJsonDepth);

// Whole-file helpers. read_file throws when the file cannot be read.
std::string read_file(const QString& path);
// Writes the whole file in place. Throws on failure.
void write_file(const QString& path, const std::string& data);
// Writes to a uniquely named temporary file in the same folder, puts it on the
// disk, renames it over the target and puts the folder on the disk, so a
// reader (and a restart after a power loss) sees either the old or the new
// content. The temporary file is removed when anything fails. Throws on
// failure.
void replace_file(const QString& path, const std::string& data);

inline QString qstr(const std::string& s) { return QString::fromStdString(s); }
inline std::string sstr(const QString& s) { return s.toStdString(); }

} // namespace kavro
