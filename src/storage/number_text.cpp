/*
 * Turns a double into text by taking the shortest scientific digits from std::to_chars and laying
 * them out again in plain or exponent notation. Digits and decimal exponent are separated first;
 * the exponent then decides the layout.
 */
#include "storage/number_text.h"

#include <charconv>
#include <cmath>
#include <cstdlib>

namespace kavro {

std::string number_text(double value) {
    if (std::isnan(value))
        return "NaN";
    // NaN and infinity have to leave before the split below: to_chars writes them without an
    // exponent, so there would be no 'e' to find.
    if (std::isinf(value))
        return value > 0 ? "Infinity" : "-Infinity";

    // Shortest round-trip digits in scientific form: "-d.ddde+XX".
    char buf[64];
    auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
    std::string sci(buf, res.ptr);

    std::string out;
    std::size_t pos = 0;
    if (sci[0] == '-') {
        out += '-';
        pos = 1;
    }
    const std::size_t epos = sci.find('e');
    std::string digits;
    for (std::size_t i = pos; i < epos; ++i)
        if (sci[i] != '.')
            digits += sci[i];
    const int exp = std::atoi(sci.c_str() + epos + 1);

    if (exp < -4 || exp >= 16) {
        out += digits[0];
        if (digits.size() > 1) {
            out += '.';
            out.append(digits, 1, std::string::npos);
        }
        out += 'e';
        out += exp < 0 ? '-' : '+';
        const int aexp = std::abs(exp);
        if (aexp < 10)
            out += '0';
        out += std::to_string(aexp);
        return out;
    }

    // 1234.5 has digits "12345" and exp 3, so the point goes after 4 digits. 0.05 has exp -2 and
    // point -1, which puts one zero after "0.". 100 has the single digit "1" and point 3, so two
    // zeros and ".0" follow.
    const int point = exp + 1; // digits before the point
    if (point <= 0) {
        out += "0.";
        out.append(static_cast<std::size_t>(-point), '0');
        out += digits;
    } else if (static_cast<std::size_t>(point) >= digits.size()) {
        out += digits;
        out.append(static_cast<std::size_t>(point) - digits.size(), '0');
        out += ".0";
    } else {
        out.append(digits, 0, static_cast<std::size_t>(point));
        out += '.';
        out.append(digits, static_cast<std::size_t>(point), std::string::npos);
    }
    return out;
}

QString number_qtext(double value) { return QString::fromStdString(number_text(value)); }

} // namespace kavro
