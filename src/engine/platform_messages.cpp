#include "engine/platform_messages.h"

#include "storage/error.h"
#include "storage/number_text.h"

#include <QUrl>
#include <cmath>

namespace kavro::wire {

namespace {

// Characters of a user id or token that go into the address unchanged; the
// rest is percent-encoded so it cannot end the value or add parameters.
const QByteArray kQueryValueSafe = QByteArrayLiteral("-._~!$'()*,;=:@/?");

QString encode_query_value(const QString& value) {
    return QString::fromLatin1(QUrl::toPercentEncoding(value, kQueryValueSafe));
}

void check_field(const char* what, const QString& value) {
    if (value.isEmpty())
        throw Error(std::string("option_send: empty ") + what);
    for (const QChar c : value) {
        if (c == QLatin1Char(':') || c.isSpace() || c.category() == QChar::Other_Control)
            throw Error(std::string("option_send: invalid character in ") + what + ": " +
                        value.toStdString());
    }
}

void check_two_digits(const char* what, const QString& value) {
    if (value.size() != 2 || !value[0].isDigit() || !value[1].isDigit() ||
        value[0].unicode() > 127 || value[1].unicode() > 127)
        throw Error(std::string("option_send: ") + what + " must be two digits, got \"" +
                    value.toStdString() + "\"");
}

} // namespace

bool is_account_type(const QString& type) {
    return type == QLatin1String(kDemo) || type == QLatin1String(kRealDollar) ||
           type == QLatin1String(kRealRub);
}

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
    if (token.isEmpty())
        return text;
    const QString encoded = encode_query_value(token);
    text.replace(token, QStringLiteral("***"));
    if (encoded != token)
        text.replace(encoded, QStringLiteral("***"));
    return text;
}

void check_platform_url(const QString& url) {
    const QUrl u(url, QUrl::StrictMode);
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
    if (!std::isfinite(sum_option) || sum_option <= 0)
        throw Error("option_send: the stake must be a positive number, got " +
                    number_text(sum_option));
    if (w_type_exp != QLatin1String("1") && w_type_exp != QLatin1String("2"))
        throw Error("option_send: expiration kind must be 1 or 2, got \"" +
                    w_type_exp.toStdString() + "\"");
    check_two_digits("hours", time_h);
    check_two_digits("minutes", time_m);
    check_two_digits("seconds", time_s);

    const QStringList fields{QLatin1String(kOptionSend),
                             pair_name,
                             up_dn.toLower(),
                             QStringLiteral("lifetime"),
                             type_account,
                             QString::fromStdString(number_text(sum_option)),
                             QStringLiteral("0"),
                             w_type_exp,
                             time_h,
                             time_m,
                             time_s,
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
        if (!ok || k.isEmpty() || k.trimmed() != k || k.startsWith(QLatin1Char('+')))
            throw Error("one_percent_time: key \"" + key + "\" is not a decimal integer");
        if (value.is_null())
            continue;
        if (!value.is_number())
            throw Error("one_percent_time: the value of \"" + key + "\" is not a number");
        out[n] = value.get<double>();
    }
    return out;
}

} // namespace kavro::wire
