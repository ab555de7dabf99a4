#pragma once

#include "storage/json.h"

#include <QString>
#include <optional>

namespace kavro {

// Rounds to `places` decimal places (0 to 300), deciding from the exact
// binary value of the double and sending exact ties to the even digit, then
// gives the double nearest to the rounded decimal: 2.675 (stored as
// 2.67499999...) gives 2.67, 0.125 gives 0.12, 12.3456 gives 12.35.
// Infinity, NaN and zero come back unchanged.
double round_half_even(double value, int places);

// A decimal number written the plain way: optional sign, digits with an
// optional point, optional exponent, blanks around allowed ("100", "2.5",
// "-0.5", "1e3"). No commas, no "inf"/"nan", nothing after the number.
std::optional<double> parse_decimal(const QString& text);

// A value that is a JSON number or a text holding a decimal number, as a
// double. Throws kavro::Error naming `what` for anything else, or for a value
// that is not finite.
double decimal_value(const Json& value, const std::string& what);

} // namespace kavro
