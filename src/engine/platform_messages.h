#pragma once

// The wire protocol of the trading platform: the connect address, the four
// requests, the predicates that recognise their answers, and the fields the
// program reads from the platform's frames.

#include "storage/json.h"

#include <QString>
#include <map>

namespace kavro {

// Reduced-payout windows: key 1 starts a window and key 2 ends it, and so on
// up to (19, 20); values are Unix times in seconds.
using ReducedPayoutIntervals = std::map<int, double>;

namespace wire {

inline constexpr char kPing[] = "ping_us";
inline constexpr char kPairList[] = "only_pair_list";
inline constexpr char kUnixIntervals[] = "one_percent_time";
inline constexpr char kOptionSend[] = "option_send";
inline constexpr char kGreetingOk[] = "Vovezidion successful";

// The account kinds and their balance fields.
inline constexpr char kDemo[] = "demo";
inline constexpr char kRealDollar[] = "real_dollar";
inline constexpr char kRealRub[] = "real_rub";

bool is_account_type(const QString& type);
// "m_demo", "m_dollar" or "m_rub"; empty for any other kind.
QString balance_field(const QString& account_type);

// "{url}/?userId={userid}&token={token}". The platform address is used as
// typed; the user id and the token are percent-encoded where they hold
// characters that would otherwise change the address ('&', '#', '+', ...),
// so plain ids and tokens appear unchanged.
QString connect_address(const QString& url, const QString& userid, const QString& token);
// The text with every occurrence of the token (as typed and as encoded in the
// address) replaced by "***".
QString mask_token(QString text, const QString& token);
// Throws kavro::Error unless the address is a "wss" URL with a host.
void check_platform_url(const QString& url);
// True when the text can be a field of the "option_send" frame: not empty,
// no ':', no white space, no control characters.
bool fits_frame_field(const QString& value);

// Answer predicates: plain substring tests on the raw frame text.
bool is_ping_answer(const QString& frame);
bool is_pair_list_answer(const QString& frame);
bool is_unix_intervals_answer(const QString& frame);
bool is_option_send_answer(const QString& frame);

// The 13-field "option_send" request. The direction is sent lower-cased and
// the stake as number text (100 -> "100.0"). Throws kavro::Error for a field
// that is empty or would break the frame (a ':' or white space), an unknown
// account kind, an expiration kind other than "1"/"2", a stake that is not a
// positive finite number, or time fields that are not one or two digits (one
// digit is sent with a leading zero: "1:30:00" goes out as 01, 30, 00).
QString option_send_frame(const QString& pair_name, const QString& up_dn, double sum_option,
                          const QString& type_account, const QString& time_h, const QString& time_m,
                          const QString& time_s, const QString& w_type_exp);

// Parses the "one_percent_time" answer: a JSON object whose keys are decimal
// integers. Null values are left out. Throws on anything else.
ReducedPayoutIntervals parse_unix_intervals(const QString& frame);

} // namespace wire
} // namespace kavro
