#include "storage/json.h"

#include "storage/number_text.h"

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <stdexcept>

namespace kavro {
namespace {

void append_hex4(std::string& out, unsigned v) {
    static const char* hex = "0123456789abcdef";
    out += "\\u";
    out += hex[(v >> 12) & 0xF];
    out += hex[(v >> 8) & 0xF];
    out += hex[(v >> 4) & 0xF];
    out += hex[v & 0xF];
}

void write_string(std::string& out, const std::string& s, bool ascii) {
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
            out.append(s, i, run - i);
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

void write_value(std::string& out, const Json& v, const JsonFormat& f, int depth) {
    const bool pretty = f.indent >= 0;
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
    case Json::value_t::binary:
    case Json::value_t::discarded: throw std::runtime_error("value cannot be written as JSON");
    }
}

} // namespace

std::string dump_json(const Json& value, JsonFormat format) {
    std::string out;
    out.reserve(256);
    write_value(out, value, format, 0);
    return out;
}

Json parse_json(const std::string& text) {
    try {
        return Json::parse(text);
    } catch (const Json::exception& e) {
        throw std::runtime_error(std::string("invalid JSON: ") + e.what());
    }
}

std::string read_file(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        throw std::runtime_error(sstr(QStringLiteral("cannot read %1: %2").arg(path, f.errorString())));
    const QByteArray data = f.readAll();
    if (f.error() != QFileDevice::NoError)
        throw std::runtime_error(sstr(QStringLiteral("cannot read %1: %2").arg(path, f.errorString())));
    return data.toStdString();
}

void write_file(const QString& path, const std::string& data) {
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        throw std::runtime_error(sstr(QStringLiteral("cannot write %1: %2").arg(path, f.errorString())));
    const qint64 n = f.write(data.data(), static_cast<qint64>(data.size()));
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
        const QString err = f.errorString();
        f.cancelWriting();
        throw std::runtime_error(sstr(QStringLiteral("cannot write %1: %2").arg(path, err)));
    }
    if (!f.commit())
        throw std::runtime_error(sstr(QStringLiteral("cannot replace %1: %2").arg(path, f.errorString())));
}

} // namespace kavro
