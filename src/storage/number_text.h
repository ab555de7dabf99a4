#pragma once

#include <QString>
#include <string>

namespace kavro {

// The text of a double as every file, message and wire frame of the program
// writes it: the shortest text that reads back to the same value, always with
// a point or an exponent ("100.0", "0.1", "2e-05", "1e+16", "-0.0").
// Exponent form is used below 1e-4 and from 1e16 up, with at least two
// exponent digits. Infinity and NaN are written "Infinity", "-Infinity", "NaN".
std::string number_text(double value);
QString number_qtext(double value);

} // namespace kavro
