/*
 * Builds the text sent to the platform, namely the connection address and the colon-separated
 * option_send frame, and recognises or parses the text that comes back. Input is checked before
 * anything is built, and bad values end in an Error, so a malformed frame is not returned. The
 * is_..._answer functions are plain substring tests on a raw frame; parse_unix_intervals does the
 * real JSON parsing. The functions share no mutable state, so they may be called in any order.
 */
#include "engine/platform_messages.h"

#include "storage/error.h"
#include "storage/number_text.h"

#include <QUrl>
#include <algorithm>
#include <cmath>

namespace kavro::wire {

namespace {

// Characters of a user id or token that go into the address unchanged; the
// rest is percent-encoded so it cannot end the value or add parameters.
const QByteArray kQueryValueSafe = QByteArrayLiteral("-._~!$'()*,;=:@/?");

// The percent-encoded result is pure ASCII, so fromLatin1 loses nothing. For example, "a&b"
// becomes "a%26b", and '+' becomes "%2B".
QString encode_query_value(const QString& value) {
    return QString::fromLatin1(QUrl::toPercentEncoding(value, kQueryValueSafe));
}

// Empty text gets its own message here, although fits_frame_field would refuse it too.
void check_field(const char* what, const QString& value) {
    if (value.isEmpty())
        throw Error(std::string("option_send: empty ") + what);
    if (!fits_frame_field(value))
        throw Error(std::string("option_send: invalid character in ") + what + ": " +
                    value.toStdString());
}

// QChar::isDigit would also accept digits of other scripts, which must not reach the frame.
bool ascii_digit(QChar c) {
    return c >= QLatin1Char('0') && c <= QLatin1Char('9');
}

// One or two ASCII digits, sent as two.
QString two_digits(const char* what, const QString& value) {
    const bool ok = (value.size() == 1 || value.size() == 2) &&
                    std::all_of(value.begin(), value.end(), ascii_digit);
    if (!ok)
        throw Error(std::string("option_send: ") + what + " must be one or two digits, got \"" +
                    value.toStdString() + "\"");
    return value.size() == 1 ? QLatin1Char('0') + value : value;
}

} // namespace

// A colon would shift every later field of the frame, since option_send_frame joins its fields
// with that character.
bool fits_frame_field(const QString& value) {
    if (value.isEmpty())
        return false;
    for (const QChar c : value)
        if (c == QLatin1Char(':') || c.isSpace() || c.category() == QChar::Other_Control)
            return false;
    return true;
}

bool is_account_type(const QString& type) {
    return type == QLatin1String(kDemo) || type == QLatin1String(kRealDollar) ||
           type == QLatin1String(kRealRub);
}

// Gives an empty string for an unknown kind instead of throwing. The kinds handled here match
// those in is_account_type, so a new one has to be added to both.
QString balance_field(const QString& account_type) {
    if (account_type == QLatin1String(kDemo))
        return QStringLiteral("m_demo");
    if (account_type == QLatin1String(kRealDollar))
        return QStringLiteral("m_dollar");
    if (account_type == QLatin1String(kRealRub))
        return QStringLiteral("m_rub");
    return {};
}

QString connect_address(const QString& url, const QString& userid, const QString& token) {
    return url + QStringLiteral("/?userId=") + encode_query_value(userid) +
           QStringLiteral("&token=") + encode_query_value(token);
}

QString mask_token(QString text, const QString& token) {
    // Replacing an empty search text would insert asterisks throughout the text.
    if (token.isEmpty())
        return text;
    const QString encoded = encode_query_value(token);
    text.replace(token, QStringLiteral("***"));
    // connect_address puts the encoded form into the address, so a token such as "a+b" can also
    // show up as "a%2Bb" and needs a second pass.
    if (encoded != token)
        text.replace(encoded, QStringLiteral("***"));
    return text;
}

void check_platform_url(const QString& url) {
    const QUrl u(url, QUrl::StrictMode);
    // The host test is separate because an address can parse as valid without having one.
    if (!u.isValid() || u.scheme().compare(QLatin1String("wss"), Qt::CaseInsensitive) != 0 ||
        u.host().isEmpty())
        throw Error("The platform address must be a wss:// address with a host, got \"" +
                    url.toStdString() + "\"");
}

bool is_ping_answer(const QString& frame) {
    return frame.contains(QLatin1String(kPing));
}

bool is_pair_list_answer(const QString& frame) {
    return frame.contains(QLatin1String(kPairList));
}

bool is_unix_intervals_answer(const QString& frame) {
    // The colon must directly follow the closing quote, so a frame with a space between them does
    // not match.
    return frame.contains(QLatin1String("\"7\":")) && frame.contains(QLatin1String("\"8\":"));
}

bool is_option_send_answer(const QString& frame) {
    return frame.contains(QLatin1String("option_id")) && frame.contains(QLatin1String("u_vip")) &&
           (frame.contains(QLatin1String("Error")) || frame.contains(QLatin1String("i_balance")));
}

QString option_send_frame(const QString& pair_name, const QString& up_dn, double sum_option,
                          const QString& type_account, const QString& time_h, const QString& time_m,
                          const QString& time_s, const QString& w_type_exp) {
    check_field("pair", pair_name);
    check_field("direction", up_dn);
    if (!is_account_type(type_account))
        throw Error("option_send: unknown account kind \"" + type_account.toStdString() + "\"");
    // NaN compares false with everything, so "<= 0" alone would let it through.
    if (!std::isfinite(sum_option) || sum_option <= 0)
        throw Error("option_send: the stake must be a positive number, got " +
                    number_text(sum_option));
    if (w_type_exp != QLatin1String("1") && w_type_exp != QLatin1String("2"))
        throw Error("option_send: expiration kind must be 1 or 2, got \"" +
                    w_type_exp.toStdString() + "\"");
    const QString hours = two_digits("hours", time_h);
    const QString minutes = two_digits("minutes", time_m);
    const QString seconds = two_digits("seconds", time_s);

    // Fields are identified by position alone, so their order and number must stay as they are. A
    // direction "UP" is sent as "up", and an hour "7" as "07".
    const QStringList fields{QLatin1String(kOptionSend),
                             pair_name,
                             up_dn.toLower(),
                             QStringLiteral("lifetime"),
                             type_account,
                             QString::fromStdString(number_text(sum_option)),
                             QStringLiteral("0"),
                             w_type_exp,
                             hours,
                             minutes,
                             seconds,
                             QStringLiteral("0"),
                             QStringLiteral("kavro_bot")};
    return fields.join(QLatin1Char(':'));
}

ReducedPayoutIntervals parse_unix_intervals(const QString& frame) {
    const Json j = parse_json(frame.toStdString());
    if (!j.is_object())
        throw Error("one_percent_time: the answer is not a JSON object");
    ReducedPayoutIntervals out;
    for (const auto& [key, value] : j.items()) {
        const QString k = QString::fromStdString(key);
        bool ok = false;
        const int n = k.toInt(&ok, 10);
        // toInt tolerates surrounding spaces and a leading plus, so " 7" and "+7" are refused here
        // by hand; "-7" passes.
        if (!ok || k.isEmpty() || k.trimmed() != k || k.startsWith(QLatin1Char('+')))
            throw Error("one_percent_time: key \"" + key + "\" is not a decimal integer");
        // A null value leaves its key out of the result, unlike other non-numbers, which get an
        // entry.
        if (value.is_null())
            continue;
        // A value that is not a number is kept as such: the window test that
        // meets it fails then, for that opening only, not the whole engine.
        out[n] = value.is_number() ? value.get<double>() : std::nan("");
    }
    return out;
}

} // namespace kavro::wire
