/*
 * Reduces a received signal to six letters and a bare direction, the form the engine gets.
 */
#include "intake/trade_signal.h"

namespace kavro {

Json TradeSignal::to_json() const {
    Json j = Json::object();
    j["pair"] = sstr(pair);
    j["direct"] = sstr(direct);
    return j;
}

bool operator==(const TradeSignal& a, const TradeSignal& b) {
    return a.pair == b.pair && a.direct == b.direct;
}

namespace {
bool ascii_letter(QChar c) {
    // QChar::isLetter() would also accept Cyrillic and other letters.
    const ushort u = c.unicode();
    return (u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z');
}
} // namespace

std::optional<QString> normalized_pair(const QString& pair) {
    constexpr int kLength = 6;
    int run = 0;
    for (int i = 0; i < pair.size(); ++i) {
        // Any other character starts the count again: in "EUR/USD" the run reaches 3, falls to 0
        // and reaches 3 again, so nothing is found. In "#EURUSD.pro" it reaches 6 at i = 6, and
        // the slice starts at 6 - 6 + 1 = 1.
        run = ascii_letter(pair[i]) ? run + 1 : 0;
        if (run == kLength)
            return pair.mid(i - kLength + 1, kLength);
    }
    return std::nullopt;
}

QString normalized_direction(const QString& direct) {
    QString out = direct;
    out.remove(QLatin1Char('/'));
    return out;
}

bool normalize_signal(TradeSignal& signal) {
    const auto pair = normalized_pair(signal.pair);
    if (!pair)
        return false;
    signal.pair = *pair;
    signal.direct = normalized_direction(signal.direct);
    return true;
}

void register_trade_signal_type() {
    qRegisterMetaType<kavro::TradeSignal>("kavro::TradeSignal");
}

} // namespace kavro
