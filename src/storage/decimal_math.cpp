/*
 * Rounds doubles by their exact decimal digits and reads decimal numbers from text or JSON.
 * Rounding expands the binary value into its full digit string with a small big-integer class,
 * cuts that string, and lets the text-to-double conversion pick the nearest result, so no inexact
 * scaling by a power of ten takes part. A JSON string goes through the same text parser that
 * callers can use directly.
 */
#include "storage/decimal_math.h"

#include "storage/error.h"

#include <QByteArray>
#include <QRegularExpression>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

namespace kavro {

namespace {

// A non-negative integer in base 10^9 limbs, least significant first: just
// enough arithmetic to write m * 5^k out in decimal.
class BigDecimal {
public:
    // The loop runs at least once, so zero gets a limb too and digits() has a top limb to read.
    explicit BigDecimal(std::uint64_t v) {
        do {
            limbs_.push_back(static_cast<std::uint32_t>(v % kBase));
            v /= kBase;
        } while (v != 0);
    }

    void multiply(std::uint32_t factor) {
        std::uint64_t carry = 0;
        for (auto& limb : limbs_) {
            // Fits 64 bits: a limb is below 10^9 and the factor below 2^32, so the product stays
            // under 4.3 * 10^18.
            const std::uint64_t x = static_cast<std::uint64_t>(limb) * factor + carry;
            limb = static_cast<std::uint32_t>(x % kBase);
            carry = x / kBase;
        }
        while (carry != 0) {
            limbs_.push_back(static_cast<std::uint32_t>(carry % kBase));
            carry /= kBase;
        }
    }

    std::string digits() const {
        std::string out = std::to_string(limbs_.back());
        for (auto it = limbs_.rbegin() + 1; it != limbs_.rend(); ++it) {
            const std::string part = std::to_string(*it);
            // std::to_string drops leading zeros, which count inside the number: limbs 5 and 1
            // stand for 1000000005, not 15.
            out.append(9 - part.size(), '0');
            out += part;
        }
        return out;
    }

private:
    static constexpr std::uint64_t kBase = 1000000000;
    std::vector<std::uint32_t> limbs_;
};

// Adds one to a string of decimal digits.
void increment(std::string& digits) {
    for (auto it = digits.rbegin(); it != digits.rend(); ++it) {
        if (*it != '9') {
            ++*it;
            return;
        }
        *it = '0';
    }
    // Reached when every digit was a 9: "99" has become "00" and now "100".
    digits.insert(digits.begin(), '1');
}

} // namespace

double round_half_even(double value, int places) {
    if (places < 0 || places > 300)
        throw Error("cannot round to " + std::to_string(places) + " decimal places");
    if (!std::isfinite(value) || value == 0.0)
        return value;

    // |value| = m * 2^e with a 53-bit integer m.
    int exp2 = 0;
    const double fraction = std::frexp(std::fabs(value), &exp2);
    // frexp gives a fraction in [0.5, 1) and a double has at most 53 significant bits, so the
    // scaled value is whole and the cast loses nothing.
    const auto m = static_cast<std::uint64_t>(std::ldexp(fraction, 53));
    const int e = exp2 - 53;
    if (e >= 0)
        return value; // a whole number: nothing after the point

    // |value| = m * 5^k / 10^k exactly, so m * 5^k holds its decimal digits
    // with the point k places from the right.
    const int k = -e;
    if (k <= places)
        return value; // already exact within `places`
    BigDecimal n(m);
    int left = k;
    // 5^13 is the largest power of five that fits 32 bits; at most 5^12 is left for the last step.
    while (left >= 13) {
        n.multiply(1220703125u); // 5^13
        left -= 13;
    }
    std::uint32_t rest = 1;
    while (left-- > 0)
        rest *= 5;
    n.multiply(rest);

    std::string digits = n.digits();
    const std::size_t drop = static_cast<std::size_t>(k - places);
    // Leading zeros leave at least one digit in `kept`, which back() below needs: 0.001 at two
    // places keeps "0".
    if (digits.size() < drop + 1)
        digits.insert(0, drop + 1 - digits.size(), '0');
    std::string kept = digits.substr(0, digits.size() - drop);
    const std::string dropped = digits.substr(digits.size() - drop);
    // The search starts after the first dropped digit, since a 5 is a tie only when nothing but
    // zeros follow it. 0.125 at two places splits into "12" and "5000...", a tie after an even
    // digit, and stays 12; 0.375 splits into "37" and goes up to 38.
    const bool rest_is_zero = dropped.find_first_not_of('0', 1) == std::string::npos;
    const bool odd = (kept.back() - '0') % 2 == 1;
    if (dropped[0] > '5' || (dropped[0] == '5' && (!rest_is_zero || odd)))
        increment(kept);

    // kept / 10^places, read back as the nearest double.
    const QByteArray text = QByteArray::fromStdString(kept + "e-" + std::to_string(places));
    bool ok = false;
    const double rounded = text.toDouble(&ok);
    if (!ok)
        throw Error("cannot read back the rounded value " + text.toStdString());
    return value < 0 ? -rounded : rounded;
}

std::optional<double> parse_decimal(const QString& text) {
    static const QRegularExpression re(
        QStringLiteral("^\\s*[+-]?(\\d+\\.?\\d*|\\.\\d+)([eE][+-]?\\d+)?\\s*$"));
    if (!re.match(text).hasMatch())
        return std::nullopt;
    bool ok = false;
    const double v = text.trimmed().toLatin1().toDouble(&ok);
    // The pattern lets a text such as "1e999" through, which no finite double can hold.
    if (!ok || !std::isfinite(v))
        return std::nullopt;
    return v;
}

double decimal_value(const Json& value, const std::string& what) {
    if (value.is_number()) {
        const double v = value.get<double>();
        if (std::isfinite(v))
            return v;
    } else if (value.is_string()) {
        if (const auto v = parse_decimal(qstr(value.get<std::string>())))
            return *v;
    }
    throw Error(what + " is not a decimal number: " + dump_json(value, {-1, false}));
}

} // namespace kavro
