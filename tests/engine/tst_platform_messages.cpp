// The wire protocol without a network: the connect address and its masking,
// the "option_send" frame, the answer predicates and the reduced-payout
// answer.

#include "engine/expiration_rules.h"
#include "engine/platform_messages.h"
#include "storage/error.h"

#include <QUrl>
#include <QUrlQuery>
#include <QtTest>
#include <cmath>

using namespace kavro;

// Qt Test finds the private slots through the meta-object and runs them in declaration order. A
// slot ending in _data is not a test of its own: it fills the table for the slot with the same
// name without that ending, which then runs once per row.
class PlatformMessagesTest : public QObject {
    Q_OBJECT

private slots:
    void connect_address_data();
    void connect_address();
    void connect_address_cannot_be_rewritten_by_the_token();
    void mask_token_hides_every_form();
    void platform_url_must_be_wss_data();
    void platform_url_must_be_wss();

    void option_frame_data();
    void option_frame();
    void option_frame_refuses_bad_fields_data();
    void option_frame_refuses_bad_fields();

    void predicates_data();
    void predicates();

    void unix_intervals();
    void unix_intervals_refused_data();
    void unix_intervals_refused();
};

void PlatformMessagesTest::connect_address_data() {
    QTest::addColumn<QString>("url");
    QTest::addColumn<QString>("user");
    QTest::addColumn<QString>("token");
    QTest::addColumn<QString>("expected");
    // The letters, digits and the signs - _ . ~ in this token need no escaping, so it reaches the
    // address unchanged. The address gets a slash before the query.
    QTest::newRow("plain") << "wss://platform.example:8443" << "42" << "abcDEF-123_x.y~z"
                           << "wss://platform.example:8443/?userId=42&token=abcDEF-123_x.y~z";
    // The typed path is kept and the slash is still added after it, so /ws becomes /ws/?userId=7.
    QTest::newRow("address with path, used as typed")
        << "wss://h:1/ws" << "7" << "t" << "wss://h:1/ws/?userId=7&token=t";
    // An unescaped & would start a new parameter, # would end the query, and + can be read as a
    // blank, so they become %26, %23 and %2B. The = stays, because a parameter is split at its
    // first = and a later one belongs to the value.
    QTest::newRow("token with separators")
        << "wss://h:1" << "1" << "a&userId=9#x+y" << "wss://h:1/?userId=1&token=a%26userId=9%23x%2By";
}

void PlatformMessagesTest::connect_address() {
    QFETCH(QString, url);
    QFETCH(QString, user);
    QFETCH(QString, token);
    QFETCH(QString, expected);
    QCOMPARE(wire::connect_address(url, user, token), expected);
}

void PlatformMessagesTest::connect_address_cannot_be_rewritten_by_the_token() {
    // Whatever the token holds, the server reads back exactly the two values.
    const QString token = QStringLiteral("x&userId=666&token=y #frag %41 ünï");
    // The user id holds a blank and an & too, so escaping the token alone would not pass.
    const QString user = QStringLiteral("4 2&");
    const QUrl u(wire::connect_address(QStringLiteral("wss://h:1"), user, token));
    QVERIFY(u.isValid());
    const QUrlQuery q(u);
    // allQueryItemValues returns each value stored under the key. Comparing with a one-element
    // list therefore also proves that the token added no second userId, which a lookup of the
    // first value would miss.
    QCOMPARE(q.allQueryItemValues(QStringLiteral("userId"), QUrl::FullyDecoded),
             QStringList{user});
    QCOMPARE(q.allQueryItemValues(QStringLiteral("token"), QUrl::FullyDecoded),
             QStringList{token});
    // An unescaped # in the token would move the rest of the address into the fragment.
    QVERIFY(u.fragment().isEmpty());
}

void PlatformMessagesTest::mask_token_hides_every_form() {
    const QString token = QStringLiteral("s3cr&t");
    // In the address this token is written s3cr%26t, while the text added below holds it raw as
    // s3cr&t. Masking has to replace both spellings.
    const QString address = wire::connect_address(QStringLiteral("wss://h:1"), "42", token);
    const QString masked = wire::mask_token(address + " raw " + token, token);
    // Looks for the part that both spellings share, so a half-masked token is caught as well.
    QVERIFY(!masked.contains(QStringLiteral("s3cr")));
    QCOMPARE(masked, QStringLiteral("wss://h:1/?userId=42&token=*** raw ***"));
    // With no token the text must come back as it is. An empty search string matches between all
    // characters, so a plain replace would scatter the mask through the text.
    QCOMPARE(wire::mask_token(QStringLiteral("no secret"), QString()), QStringLiteral("no secret"));
}

void PlatformMessagesTest::platform_url_must_be_wss_data() {
    QTest::addColumn<QString>("url");
    QTest::addColumn<bool>("accepted");
    QTest::newRow("wss") << "wss://127.0.0.1:8443" << true;
    // URL schemes are case-insensitive, so the check may not compare the typed text letter by
    // letter.
    QTest::newRow("wss upper case") << "WSS://localhost:1" << true;
    QTest::newRow("plain ws would send the token in clear") << "ws://127.0.0.1:80" << false;
    QTest::newRow("https") << "https://h" << false;
    // The scheme alone is not enough: this one is right, but there is nothing to connect to.
    QTest::newRow("no host") << "wss://" << false;
    QTest::newRow("not a url") << "platform" << false;
}

void PlatformMessagesTest::platform_url_must_be_wss() {
    QFETCH(QString, url);
    QFETCH(bool, accepted);
    // The check has no return value and refuses by throwing. Only Error counts as a refusal here;
    // another exception type would leave the slot uncaught.
    bool ok = true;
    try {
        wire::check_platform_url(url);
    } catch (const Error&) {
        ok = false;
    }
    QCOMPARE(ok, accepted);
}

void PlatformMessagesTest::option_frame_data() {
    QTest::addColumn<QString>("pair");
    QTest::addColumn<QString>("dir");
    QTest::addColumn<double>("sum");
    QTest::addColumn<QString>("account");
    // Hours, minutes and seconds in that order. option_frame() indexes 0 to 2 without a check, so
    // each row needs three parts.
    QTest::addColumn<QStringList>("time");
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("expected");
    // Counted from 0, the pair is field 1, the direction 2, the account 4, the stake 5, the kind 7
    // and the time fields 8 to 10. The other fields are the same in each expected frame.
    QTest::newRow("example: 10 on EURUSD up, one minute")
        << "EURUSD" << "up" << 10.0 << "demo" << QStringList{"00", "01", "00"} << "2"
        << "option_send:EURUSD:up:lifetime:demo:10.0:0:2:00:01:00:0:kavro_bot";
    // A whole stake keeps one decimal: 100.0 is sent as "100.0", not as "100".
    QTest::newRow("whole stake gets .0") << "GBPJPY" << "down" << 100.0 << "real_dollar"
                                         << QStringList{"01", "30", "00"} << "2"
                                         << "option_send:GBPJPY:down:lifetime:real_dollar:100.0:"
                                            "0:2:01:30:00:0:kavro_bot";
    // 0.1 has no exact binary form. The frame must carry the short text that reads back as the
    // same double, not a long run of digits.
    QTest::newRow("0.1 stays 0.1") << "EURUSD" << "up" << 0.1 << "real_rub"
                                   << QStringList{"14", "15", "00"} << "1"
                                   << "option_send:EURUSD:up:lifetime:real_rub:0.1:0:1:14:15:00:"
                                      "0:kavro_bot";
    QTest::newRow("rounded stake 33.33") << "EURUSD" << "up" << 33.33 << "demo"
                                         << QStringList{"00", "05", "00"} << "2"
                                         << "option_send:EURUSD:up:lifetime:demo:33.33:0:2:00:05:"
                                            "00:0:kavro_bot";
    QTest::newRow("direction lower-cased") << "EURUSD" << "DOWN" << 7.25 << "demo"
                                           << QStringList{"00", "01", "00"} << "2"
                                           << "option_send:EURUSD:down:lifetime:demo:7.25:0:2:00:"
                                              "01:00:0:kavro_bot";
    // As stored by hand, "1:30:00": one-digit parts go out with a leading zero.
    QTest::newRow("one-digit parts padded") << "EURUSD" << "up" << 10.0 << "demo"
                                            << QStringList{"1", "30", "0"} << "2"
                                            << "option_send:EURUSD:up:lifetime:demo:10.0:0:2:01:"
                                               "30:00:0:kavro_bot";
}

void PlatformMessagesTest::option_frame() {
    QFETCH(QString, pair);
    QFETCH(QString, dir);
    QFETCH(double, sum);
    QFETCH(QString, account);
    QFETCH(QStringList, time);
    QFETCH(QString, kind);
    QFETCH(QString, expected);
    const QString frame =
        wire::option_send_frame(pair, dir, sum, account, time[0], time[1], time[2], kind);
    QCOMPARE(frame, expected);
    // The fields are told apart by position alone, so a frame with one colon more or less would
    // shift what follows it.
    QCOMPARE(frame.split(':').size(), 13);
}

void PlatformMessagesTest::option_frame_refuses_bad_fields_data() {
    QTest::addColumn<QString>("pair");
    QTest::addColumn<QString>("dir");
    QTest::addColumn<double>("sum");
    QTest::addColumn<QString>("account");
    QTest::addColumn<QString>("hours");
    QTest::addColumn<QString>("kind");
    // Each row spoils one field and keeps the others valid, so the refusal can be traced to that
    // field. Here the extra colon would give 14 fields instead of 13.
    QTest::newRow("colon in pair adds a field") << "EUR:USD" << "up" << 1.0 << "demo" << "00" << "2";
    QTest::newRow("empty pair") << "" << "up" << 1.0 << "demo" << "00" << "2";
    QTest::newRow("blank in direction") << "EURUSD" << "u p" << 1.0 << "demo" << "00" << "2";
    QTest::newRow("unknown account") << "EURUSD" << "up" << 1.0 << "gold" << "00" << "2";
    QTest::newRow("zero stake") << "EURUSD" << "up" << 0.0 << "demo" << "00" << "2";
    QTest::newRow("negative stake") << "EURUSD" << "up" << -5.0 << "demo" << "00" << "2";
    // Comparisons with NaN are false, so a test such as "sum <= 0" lets it pass. It has to be
    // refused explicitly.
    QTest::newRow("NaN stake") << "EURUSD" << "up" << std::nan("") << "demo" << "00" << "2";
    QTest::newRow("expiration kind 3") << "EURUSD" << "up" << 1.0 << "demo" << "00" << "3";
    // One digit is padded and two are taken as they are, but three are refused rather than cut.
    QTest::newRow("three-digit hours") << "EURUSD" << "up" << 1.0 << "demo" << "001" << "2";
    QTest::newRow("empty hours") << "EURUSD" << "up" << 1.0 << "demo" << "" << "2";
    // This text is two characters long, so a check of the length alone would accept it and add a
    // field to the frame.
    QTest::newRow("hours with colon") << "EURUSD" << "up" << 1.0 << "demo" << "0:" << "2";
}

void PlatformMessagesTest::option_frame_refuses_bad_fields() {
    QFETCH(QString, pair);
    QFETCH(QString, dir);
    QFETCH(double, sum);
    QFETCH(QString, account);
    QFETCH(QString, hours);
    QFETCH(QString, kind);
    // Minutes and seconds are fixed to valid values, so they cannot be the cause of the exception.
    QVERIFY_EXCEPTION_THROWN(
        wire::option_send_frame(pair, dir, sum, account, hours, "01", "00", kind), Error);
}

// The four answers are independent and not mutually exclusive: a frame may match none, one or two
// of them. A new row has to state all four.
void PlatformMessagesTest::predicates_data() {
    QTest::addColumn<QString>("frame");
    QTest::addColumn<bool>("ping");
    QTest::addColumn<bool>("pairs");
    QTest::addColumn<bool>("intervals");
    QTest::addColumn<bool>("option");
    QTest::newRow("ping answer") << R"({"ping_us": "pong"})" << true << false << false << false;
    QTest::newRow("pair list") << R"({"only_pair_list": "ok", "pair_list": {}})" << false << true
                               << false << false;
    // Here ping_us is a value and not a key, yet the frame counts as a ping answer. The predicate
    // goes by the text of the frame, not by its parsed keys.
    QTest::newRow("pair list that mentions ping_us answers a ping too")
        << R"({"only_pair_list": "ok", "note": "ping_us"})" << true << true << false << false;
    QTest::newRow("intervals") << R"({"1": 0, "7": 1, "8": 2})" << false << false << true << false;
    // The same keys as above without blanks: the match may not depend on how the sender spaces its
    // JSON.
    QTest::newRow("intervals without a blank") << R"({"7":1,"8":2})" << false << false << true
                                               << false;
    // Key 7 without key 8 is not enough to be taken for the intervals.
    QTest::newRow("only key 7") << R"({"7": 1})" << false << false << false << false;
    QTest::newRow("option answer with balance")
        << R"({"option_id": "1", "u_vip": false, "i_balance": "ok"})" << false << false << false
        << true;
    // An error answer has no i_balance and a null option_id, but it still has to reach whoever
    // waits for the option.
    QTest::newRow("option error answer") << R"({"Error": "x", "option_id": null, "u_vip": false})"
                                         << false << false << false << true;
    // Two predicates hold for this frame, so code that tests them one after the other gets a
    // result that depends on the order.
    QTest::newRow("option answer that also matches intervals")
        << R"({"option_id": "1", "u_vip": 0, "i_balance": 1, "7": 1, "8": 2})" << false << false
        << true << true;
    // i_balance does not make up for the missing u_vip.
    QTest::newRow("option_id without u_vip") << R"({"option_id": "1", "i_balance": "ok"})" << false
                                             << false << false << false;
    QTest::newRow("balance frame") << R"({"i_balance": "ok", "m_demo": 1})" << false << false
                                   << false << false;
}

void PlatformMessagesTest::predicates() {
    QFETCH(QString, frame);
    QFETCH(bool, ping);
    QFETCH(bool, pairs);
    QFETCH(bool, intervals);
    QFETCH(bool, option);
    // All four predicates run on each row, so a match that should not happen fails the test just
    // like a missing one.
    QCOMPARE(wire::is_ping_answer(frame), ping);
    QCOMPARE(wire::is_pair_list_answer(frame), pairs);
    QCOMPARE(wire::is_unix_intervals_answer(frame), intervals);
    QCOMPARE(wire::is_option_send_answer(frame), option);
}

void PlatformMessagesTest::unix_intervals() {
    const auto r = wire::parse_unix_intervals(
        R"({"1": 1700000000, "2": 1700003600.5, "3": 0, "4": null, "10": 5})");
    // Five keys give four entries: the null under key 4 is dropped, while the zero under key 3 is
    // a real value and stays.
    QCOMPARE(r.size(), std::size_t(4));
    QCOMPARE(r.at(1), 1700000000.0);
    QCOMPARE(r.at(2), 1700003600.5);
    QCOMPARE(r.at(3), 0.0);
    QVERIFY(!r.count(4));
    QCOMPARE(r.at(10), 5.0);
    // A value that is not a number does not fail the engine: it is kept as
    // such, and only the window test that meets it fails (that opening).
    const auto odd = wire::parse_unix_intervals(R"({"1": "soon", "2": 1700003600, "7": 1, "8": 2})");
    // The text "soon" is stored as NaN. It needs isnan, because NaN is not equal even to itself.
    QVERIFY(std::isnan(odd.at(1)));
    // Keys 7 and 8 are fine in this frame, but the NaN under key 1 makes the whole call throw.
    QVERIFY_EXCEPTION_THROWN(payout_windows(odd), Error);
    // Keys 7 and 8 form one pair and so give one window; the pairs that are absent are simply left
    // out.
    QCOMPARE(payout_windows(wire::parse_unix_intervals(R"({"7": 1, "8": 2})")).size(),
             std::size_t(1));
}

void PlatformMessagesTest::unix_intervals_refused_data() {
    QTest::addColumn<QString>("frame");
    // One bad key refuses the whole frame, although 7 and 8 could be read.
    QTest::newRow("key not a number") << R"({"7": 1, "8": 2, "x": 3})";
    // Qt's own number conversion accepts a leading plus sign and surrounding blanks, so the parser
    // has to be stricter than that for this row and the next.
    QTest::newRow("key with sign") << R"({"+7": 1})";
    QTest::newRow("key with blank") << R"({" 7": 1})";
    // Valid JSON, but not an object, so there are no keys to read.
    QTest::newRow("array") << R"([1, 2])";
    QTest::newRow("not JSON") << R"("7": 1, "8": 2)";
}

void PlatformMessagesTest::unix_intervals_refused() {
    QFETCH(QString, frame);
    bool threw = false;
    // Catches std::exception and not just Error, so the test does not fix which type reports a
    // frame that is not JSON.
    try {
        wire::parse_unix_intervals(frame);
    } catch (const std::exception&) {
        threw = true;
    }
    QVERIFY(threw);
}

// Runs on a QCoreApplication, so the test needs no display.
QTEST_GUILESS_MAIN(PlatformMessagesTest)
#include "tst_platform_messages.moc"
