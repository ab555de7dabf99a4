// Number text and the JSON layout every file of the program is written in.
#include "storage/json.h"
#include "storage/number_text.h"
#include "support/test_env.h"

#include <QtTest>
#include <cmath>
#include <cstdlib>
#include <limits>

using namespace kavro;

// Sends numbers and JSON text through number_text, dump_json and parse_json in both directions, so
// the writer, the reader and their agreement are checked together. QtTest runs a slot that has a
// partner ending in _data once per row, and QFETCH picks that row's columns by name, so the names
// must match on both sides. The later tests turn to the reader's limits: what it rejects, where it
// says the error lies and how deep it lets containers nest. The last one leaves text behind and
// checks replace_file on disk. The slots share no state and can run in any order.
class TestJsonText : public QObject {
    Q_OBJECT

private slots:
    void number_text_data();
    void number_text();
    void number_text_round_trips_data();
    void number_text_round_trips();
    void layout_data();
    void layout();
    void golden_layout();
    void parse_rejects_bad_input_data();
    void parse_rejects_bad_input();
    void parse_error_names_the_position_not_the_text_data();
    void parse_error_names_the_position_not_the_text();
    void nesting_depth_is_bounded_data();
    void nesting_depth_is_bounded();
    void replace_file_leaves_no_temporary_file();
};

void TestJsonText::number_text_data() {
    QTest::addColumn<double>("value");
    QTest::addColumn<QString>("text");
    QTest::newRow("whole") << 100.0 << "100.0";
    QTest::newRow("zero") << 0.0 << "0.0";
    // Minus zero and zero are equal as doubles, so only the comparison of text can tell whether
    // the sign survived.
    QTest::newRow("negative zero") << -0.0 << "-0.0";
    QTest::newRow("half") << 2.5 << "2.5";
    QTest::newRow("negative") << -37.25 << "-37.25";
    // The sum is not the double nearest to 0.3, so all 17 digits are needed for the text to read
    // back as the same value.
    QTest::newRow("0.1+0.2") << 0.1 + 0.2 << "0.30000000000000004";
    // Notation changes between 1e-4 and 1e-5 at the small end and at 1e16 at the large end. Fixed
    // text always shows a fraction, hence 100.0, while exponent text adds none and pads the
    // exponent to two digits, hence 1e-05 and 1e+16.
    QTest::newRow("1e-4 fixed") << 1e-4 << "0.0001";
    QTest::newRow("1.5e-4 fixed") << 1.5e-4 << "0.00015";
    QTest::newRow("1e-05 exponent") << 1e-5 << "1e-05";
    QTest::newRow("1.5e-07") << 1.5e-7 << "1.5e-07";
    // The shortest text that reads back is wanted, so one digit is enough for the smallest
    // positive double.
    QTest::newRow("smallest subnormal") << 5e-324 << "5e-324";
    QTest::newRow("1e15 fixed") << 1e15 << "1000000000000000.0";
    // Doubles of this size are 2 apart, so this is the last value before 1e16 and the last one
    // written in fixed notation.
    QTest::newRow("below 1e16 fixed") << 9999999999999998.0 << "9999999999999998.0";
    QTest::newRow("1e16 exponent") << 1e16 << "1e+16";
    QTest::newRow("1.2345678901234568e+17") << 1.2345678901234568e+17 << "1.2345678901234568e+17";
    QTest::newRow("-1e+100") << -1e100 << "-1e+100";
    QTest::newRow("largest") << std::numeric_limits<double>::max() << "1.7976931348623157e+308";
    QTest::newRow("balance") << 10234.57 << "10234.57";
    // Standard JSON has no word for infinity or NaN, yet dump_json must write these bare words as
    // well, because number_text() compares its output too.
    QTest::newRow("infinity") << std::numeric_limits<double>::infinity() << "Infinity";
    QTest::newRow("nan") << std::numeric_limits<double>::quiet_NaN() << "NaN";
}

void TestJsonText::number_text() {
    QFETCH(double, value);
    QFETCH(QString, text);
    QCOMPARE(number_qtext(value), text);
    // Files get the same text as messages.
    QCOMPARE(qstr(dump_json(Json(value))), text);
}

void TestJsonText::number_text_round_trips_data() {
    QTest::addColumn<double>("value");
    QTest::newRow("third") << 1.0 / 3.0;
    // This and the next row take the closest doubles below the two values where the notation
    // changes.
    QTest::newRow("near 1e16") << std::nextafter(1e16, 0.0);
    QTest::newRow("near 1e-4") << std::nextafter(1e-4, 0.0);
    QTest::newRow("pi * 1e-200") << 3.141592653589793e-200;
    // A value just under the smallest normal double. strtod may report a range error through errno
    // for it but still returns the number, and only the number is compared.
    QTest::newRow("denormal") << 2.2250738585072009e-308;
}

void TestJsonText::number_text_round_trips() {
    QFETCH(double, value);
    const std::string text = kavro::number_text(value);
    QCOMPARE(std::strtod(text.c_str(), nullptr), value);
    // Reading the text back as JSON gives the same double too.
    QCOMPARE(parse_json(text).get<double>(), value);
}

void TestJsonText::layout_data() {
    QTest::addColumn<QString>("json");
    QTest::addColumn<int>("indent");
    QTest::addColumn<bool>("ascii");
    QTest::addColumn<QString>("expected");

    // Each row is parsed first and then written, so the expected text covers the reader as well as
    // the layout.
    QTest::newRow("empty containers stay on one line")
        << R"({"a": {}, "b": [], "c": [{}, []]})" << 4 << false
        << "{\n    \"a\": {},\n    \"b\": [],\n    \"c\": [\n        {},\n        []\n    ]\n}";
    // The keys are in neither text nor number order. A sorted container would give 10, 2, a, z
    // instead.
    QTest::newRow("member order kept") << R"({"z": 1, "a": 2, "10": 3, "2": 4})" << 4 << false
                                       << "{\n    \"z\": 1,\n    \"a\": 2,\n    \"10\": 3,\n    "
                                          "\"2\": 4\n}";
    // Indent -1 drops the line breaks but keeps one space after each comma and colon, so the
    // output equals the input.
    QTest::newRow("one line") << R"({"language": "ru", "x": [1, {"y": null}]})" << -1 << true
                              << R"({"language": "ru", "x": [1, {"y": null}]})";
    QTest::newRow("escapes") << R"(["q\"b\\s/\n\r\t\b\f\u0001"])" << 4 << false
                             << "[\n    \"q\\\"b\\\\s/\\n\\r\\t\\b\\f\\u0001\"\n]";
    QTest::newRow("non-ASCII kept as is")
        << R"({"event": "Пн €"})" << 4 << false << "{\n    \"event\": \"Пн €\"\n}";
    // Keys are escaped as well as values. The emoji is U+1F600, beyond 16 bits, so it takes a
    // surrogate pair: 0x1F600 - 0x10000 = 0xF600, whose upper ten bits give d83d and lower ten
    // bits de00.
    QTest::newRow("non-ASCII escaped lowercase")
        << R"({"Пн": "€ 😀"})" << -1 << true << R"({"\u041f\u043d": "\u20ac \ud83d\ude00"})";
    // 18446744073709551615 is the largest unsigned 64-bit integer and must not turn into a double,
    // while 2.0 must not shrink to the integer 2.
    QTest::newRow("scalars") << R"([true, false, null, -5, 18446744073709551615, 2.0, 1e-05])" << -1
                             << false
                             << "[true, false, null, -5, 18446744073709551615, 2.0, 1e-05]";
    QTest::newRow("top-level scalar") << R"("x")" << 4 << false << R"("x")";
}

void TestJsonText::layout() {
    QFETCH(QString, json);
    QFETCH(int, indent);
    QFETCH(bool, ascii);
    QFETCH(QString, expected);
    const std::string out = dump_json(parse_json(json.toStdString()), {indent, ascii});
    QCOMPARE(qstr(out), expected);
}

void TestJsonText::golden_layout() {
    // A nested record with every kind of value, laid out as the files are.
    Json j = Json::object();
    j["id"] = 1234567;
    j["text"] = "Индекс деловой активности (PMI)";
    j["amount"] = 100.0;
    // This value and the next lie on the exponent side of the two notation limits, so the golden
    // file holds both exponent forms.
    j["tiny"] = 2e-05;
    j["big"] = 1e16;
    j["flag"] = true;
    j["none"] = nullptr;
    j["empty_obj"] = Json::object();
    j["empty_list"] = Json::array();
    j["rows"] = Json::array({Json::object({{"start", "00:00"}, {"end", "23:59"}}), 0.5});
    const std::string golden = read_file(test::test_data_dir() + "/storage/json_layout.json");
    QCOMPARE(qstr(dump_json(j)), qstr(golden));
    // And it reads back to the same value.
    QCOMPARE(parse_json(golden), j);
}

void TestJsonText::parse_rejects_bad_input_data() {
    QTest::addColumn<QByteArray>("text");
    QTest::newRow("empty") << QByteArray("");
    QTest::newRow("not JSON") << QByteArray("hello");
    QTest::newRow("half written") << QByteArray("{\"a\": [1, 2");
    // The bytes ff and fe cannot occur anywhere in UTF-8, so the text is refused although its
    // brackets and quotes are in order.
    QTest::newRow("invalid UTF-8") << QByteArray("{\"a\": \"\xff\xfe\"}");
    // A complete value at the start is not enough; anything but white space after it is an error.
    QTest::newRow("trailing garbage") << QByteArray("{} x");
}

void TestJsonText::parse_rejects_bad_input() {
    QFETCH(QByteArray, text);
    QVERIFY_EXCEPTION_THROWN(parse_json(text.toStdString()), std::runtime_error);
}

void TestJsonText::parse_error_names_the_position_not_the_text_data() {
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<int>("line");
    // Lines and columns count from 1. For text that ends too early the column is one past the last
    // character: the third line of the first row has 28 characters, so 29 is expected.
    QTest::addColumn<int>("column");
    // A file cut off after a secret: the message must not carry it.
    QTest::newRow("truncated after a token member")
        << QByteArray("{\n    \"user_id\": \"42\",\n    \"token\": \"SECRET-abc123\"") << 3 << 29;
    // The bad word starts at column 33, after 32 characters of correct JSON, and the message must
    // not quote it.
    QTest::newRow("bad literal after a token")
        << QByteArray("{\"token\": \"SECRET-abc123\", \"x\": SECRETword}") << 1 << 33;
    // The second line has 23 characters, so the missing quote is reported at column 24, not where
    // the string began.
    QTest::newRow("unterminated string holding the token")
        << QByteArray("{\"a\": 1,\n\"token\": \"SECRET-abc123") << 2 << 24;
}

void TestJsonText::parse_error_names_the_position_not_the_text() {
    QFETCH(QByteArray, text);
    QFETCH(int, line);
    QFETCH(int, column);
    try {
        parse_json(text.toStdString());
        // Without this a text that parses would skip the handler and the test would pass with
        // nothing checked.
        QFAIL("parsed");
    } catch (const JsonParseError& e) {
        const QString message = QString::fromUtf8(e.what());
        QVERIFY2(!message.contains("SECRET"), e.what());
        QCOMPARE(e.line(), line);
        QCOMPARE(e.column(), column);
        QVERIFY2(message.contains(QStringLiteral("line %1, column %2").arg(line).arg(column)),
                 e.what());
    }
}

void TestJsonText::nesting_depth_is_bounded_data() {
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<bool>("accepted");
    // Builds depth openers, the inner text and depth closers: nest(3, '[', ']') gives [[[1]]]. The
    // number inside does not count as a level, since exactly kMaxJsonDepth brackets around it are
    // accepted.
    const auto nest = [](int depth, char open, char close,
                         const QByteArray& inner = "1") -> QByteArray {
        return QByteArray(depth, open) + inner + QByteArray(depth, close);
    };
    QTest::newRow("arrays at the bound") << nest(kMaxJsonDepth, '[', ']') << true;
    QTest::newRow("arrays one beyond") << nest(kMaxJsonDepth + 1, '[', ']') << false;
    QByteArray objects;
    for (int i = 0; i < kMaxJsonDepth + 1; ++i)
        objects += "{\"a\":";
    objects += QByteArray("1") + QByteArray(kMaxJsonDepth + 1, '}');
    QTest::newRow("objects one beyond") << objects << false;
    // About 100 KB: enough to overflow a thread's stack in a recursive reader.
    QTest::newRow("50,000 deep") << nest(50000, '[', ']') << false;
    // The handler expects the depth message here too, so the bound has to stop the reader on the
    // way down, before it finds that the closers are missing.
    QTest::newRow("50,000 deep, never closed") << QByteArray(50000, '[') << false;
    // The escaped quote in the middle does not end the string. A depth count that took it for the
    // end would go on to count the 1000 braces behind it.
    const QByteArray in_string = QByteArray("{\"s\": \"") + QByteArray(1000, '[') +
                                 QByteArray("\\\"") + QByteArray(1000, '{') + QByteArray("\"}");
    QTest::newRow("brackets inside strings do not count") << in_string << true;
}

void TestJsonText::nesting_depth_is_bounded() {
    QFETCH(QByteArray, text);
    QFETCH(bool, accepted);
    // An accepted row only has to parse; an exception leaving the slot would fail the test.
    if (accepted) {
        parse_json(text.toStdString());
        return;
    }
    try {
        parse_json(text.toStdString());
        QFAIL("parsed");
    } catch (const JsonParseError& e) {
        // The wording separates the depth error from any other syntax error, which would be thrown
        // as the same type.
        QVERIFY2(QString(e.what()).contains("nested deeper than"), e.what());
        QCOMPARE(e.line(), 1);
    }
}

void TestJsonText::replace_file_leaves_no_temporary_file() {
    QTemporaryDir dir;
    const QString target = dir.filePath("data.json");
    write_file(target, "old");
    // A folder in the way of the rename makes the replacement fail at the end.
    const QString blocked = dir.filePath("blocked.json");
    // This path is a folder and stays one, so the closing list, which asks for files only, names
    // just data.json. A temporary file left by either call would show up there.
    QVERIFY(QDir().mkpath(blocked + "/inner"));
    QVERIFY_EXCEPTION_THROWN(replace_file(blocked, "new"), std::runtime_error);
    replace_file(target, "new");
    QCOMPARE(qstr(read_file(target)), QString("new"));
    // No temporary files are left beside the targets.
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files), QStringList{"data.json"});
}

QTEST_GUILESS_MAIN(TestJsonText)
#include "tst_json_text.moc"
