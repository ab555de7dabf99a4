#pragma once

#include <QString>
#include <nlohmann/json.hpp>
#include <string>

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

// Parses UTF-8 JSON text; throws std::runtime_error with a readable message
// when the text is not valid JSON (invalid UTF-8 included).
Json parse_json(const std::string& text);

// Whole-file helpers. read_file throws when the file cannot be read.
std::string read_file(const QString& path);
// Writes the whole file in place. Throws on failure.
void write_file(const QString& path, const std::string& data);
// Writes to a uniquely named temporary file in the same folder and renames it
// over the target, so a reader sees either the old or the new content. The
// temporary file is removed when anything fails. Throws on failure.
void replace_file(const QString& path, const std::string& data);

inline QString qstr(const std::string& s) { return QString::fromStdString(s); }
inline std::string sstr(const QString& s) { return s.toStdString(); }

} // namespace kavro
