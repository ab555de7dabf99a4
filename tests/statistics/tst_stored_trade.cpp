// The in-memory form of a trade record gives back exactly the value it was
// made from: the same JSON, the same text in the file, the same members and
// kinds, for the records the program writes and for anything else a file
// may hold.

#include "statistics/stored_trade.h"

#include <QtTest>
#include <limits>
#include <string>

using namespace kavro;

// Turns JSON values into StoredTrade objects and back and checks that nothing is lost on the way.
// One path starts from a whole Json record, through make() or the constructor, and the other adds
// members singly through StoredTrade::Builder and ends with finish(). Reading back goes through
// json(), append_text(), access by position and find(), whose TradeValue result is compared with
// what the Json value itself reports. The declaration below lets Json be a column type of the test
// rows.
Q_DECLARE_METATYPE(kavro::Json)

namespace {

// Mixes texts, fractions, the whole float 100.0, the integer 0 and a boolean, so a mix-up of
// number kinds shows in the dump. The pending row is derived from it.
Json completed_record() {
    return Json{{"option_id", "1000123"},  {"status", "completed"},
                {"type_account", "real_rub"}, {"asset", "EURUSD"},
                {"open_time", "05-03-2026 14:07:00"}, {"expiration", "00:01:00"},
                {"close_time", "05-03-2026 14:08:00"}, {"open_price", 1.08512},
                {"trade_type", "BUY"},      {"close_price", 1.08532},
                {"points", -0.0002},        {"volume", 100.0},
                {"refund", 0},              {"percentage", "81%"},
                {"result", "81.0\u20BD"},   {"loss_refund", false}};
}

// dump_json of the record, moved in by `indent` blanks after every line
// break, as the record stands in its file.
std::string file_text(const Json& record, std::size_t indent) {
    const std::string text = dump_json(record);
    std::string out;
    // The first line gets no blanks, as in a file it follows text already on that line. Line
    // breaks inside JSON texts are escaped, so the ones met here belong to the layout only.
    for (char c : text) {
        out += c;
        if (c == '\n')
            out.append(indent, ' ');
    }
    return out;
}

} // namespace

class StoredTradeTest : public QObject {
    Q_OBJECT

private slots:
    void gives_back_what_it_was_made_from_data() {
        QTest::addColumn<Json>("record");
        QTest::newRow("completed") << completed_record();
        Json pending = completed_record();
        // These five members change from their usual kind or text to the mark, so the same names
        // now carry texts where a completed record has numbers.
        for (const char* m : {"close_time", "open_price", "close_price", "points", "result"})
            pending[m] = "\u231B";
        pending["status"] = "pending";
        QTest::newRow("pending") << pending;
        // The largest unsigned value fits neither a signed 64-bit integer nor, exactly, a double,
        // so integers need storage of their own. 0.1 + 0.2 is 0.30000000000000004 and shows
        // whether all digits survive.
        QTest::newRow("numbers of every kind")
            << Json{{"unsigned", std::numeric_limits<std::uint64_t>::max()},
                    {"negative", std::numeric_limits<std::int64_t>::min()},
                    {"zero", 0},
                    {"zero float", 0.0},
                    {"negative zero", -0.0},
                    {"tiny", 2e-05},
                    {"huge", 1e300},
                    {"whole", 100.0},
                    {"shortest", 0.1 + 0.2}};
        // Covers names as well as values: the first member has quotes and a backslash in its name,
        // and the last has an empty name, which must still count as a member.
        QTest::newRow("texts that need escapes")
            << Json{{"quote \" and \\", "a \"b\" \\ c"},
                    {"breaks", "line\nnext\r\ttab\b\f"},
                    {"control", std::string("\x01\x1f", 2)},
                    {"signs", "\u231B \u20BD $ \U0001F600"},
                    {"empty", ""},
                    {"", "empty name"}};
        QTest::newRow("true, false and null") << Json{{"t", true}, {"f", false}, {"n", nullptr}};
        QTest::newRow("members missing, extra and reordered")
            << Json{{"result", "-1.0$"}, {"asset", "GBPJPY"}, {"extra", 7}};
        QTest::newRow("empty object") << Json::object();
        // A member can hold an object or a list, which has to come back whole, including the list
        // inside the object.
        QTest::newRow("an object inside")
            << Json{{"option_id", "5"}, {"nested", {{"a", 1}, {"b", Json::array({1, "x"})}}}};
        QTest::newRow("a list inside") << Json{{"option_id", "6"}, {"list", Json::array()}};
        QTest::newRow("not an object: list") << Json::array({1, 2});
        QTest::newRow("not an object: text") << Json("record");
        QTest::newRow("not an object: number") << Json(3.5);
        QTest::newRow("not an object: null") << Json(nullptr);
    }

    void gives_back_what_it_was_made_from() {
        QFETCH(Json, record);
        const auto stored = StoredTrade::make(record);
        QCOMPARE(stored->json(), record);
        // Equality alone would let 0 pass for 0.0, and -0.0 for 0.0, because numbers compare by
        // value; the dumped texts differ.
        QCOMPARE(stored->json().dump(), record.dump()); // kinds too: 0 stays 0, not 0.0
        for (const std::size_t indent : {std::size_t{0}, std::size_t{8}}) {
            std::string text;
            // Only the lines after the first are moved in, so with 0 blanks the text must equal
            // dump_json exactly.
            stored->append_text(text, indent);
            QCOMPARE(QString::fromStdString(text), QString::fromStdString(file_text(record, indent)));
        }
        QCOMPARE(stored->is_object(), record.is_object());
        // A record that is no object reports 0 members, even the list [1, 2], whose own JSON size
        // is 2.
        QCOMPARE(stored->size(), record.is_object() ? record.size() : std::size_t{0});
        if (record.is_object()) {
            std::size_t i = 0;
            // The index and the iterator advance together, so this also checks that the members
            // keep their order.
            for (auto it = record.begin(); it != record.end(); ++it, ++i) {
                QCOMPARE(std::string(stored->key(i)), it.key());
                QCOMPARE(stored->value(i).json(), it.value());
                const TradeValue found = stored->find(it.key());
                QVERIFY(found);
                QCOMPARE(int(found.kind()), int(TradeValue::of(it.value()).kind()));
                QCOMPARE(found.json().dump(), it.value().dump());
                if (it.value().is_string())
                    QCOMPARE(std::string(found.text()), it.value().get<std::string>());
                // Integers are read as double as well; one beyond 53 bits is rounded, and both
                // sides must round alike.
                if (it.value().is_number())
                    QCOMPARE(found.number(), it.value().get<double>());
            }
        }
        QVERIFY(!stored->find("not a member"));
        // A name that is not found yields a value that tests false and can still be asked for its
        // kind.
        QVERIFY(!stored->find("not a member").is_string());
    }

    // Compared as the JSON values compare: numbers by value across kinds.
    void values_compare_as_json_does_data() {
        QTest::addColumn<Json>("a");
        QTest::addColumn<Json>("b");
        QTest::newRow("int and float") << Json(1) << Json(1.0);
        QTest::newRow("unsigned and signed") << Json(std::uint64_t{5}) << Json(std::int64_t{5});
        QTest::newRow("negative and unsigned") << Json(std::int64_t{-1}) << Json(std::uint64_t{1});
        QTest::newRow("floats") << Json(1.08512) << Json(1.08512);
        QTest::newRow("floats apart") << Json(1.08512) << Json(1.08513);
        QTest::newRow("text and number") << Json("1") << Json(1);
        QTest::newRow("texts") << Json("\u231B") << Json("\u231B");
        QTest::newRow("texts apart") << Json("a") << Json("b");
        QTest::newRow("true and 1") << Json(true) << Json(1);
        QTest::newRow("nulls") << Json(nullptr) << Json(nullptr);
        QTest::newRow("null and false") << Json(nullptr) << Json(false);
    }

    void values_compare_as_json_does() {
        QFETCH(Json, a);
        QFETCH(Json, b);
        // The expected answer comes from Json itself, so the rows need no third column: 1 and 1.0
        // are equal, the text "1" and the number 1 are not.
        QCOMPARE(TradeValue::of(a) == TradeValue::of(b), a == b);
        const Json record_a{{"v", a}};
        const Json record_b{{"v", b}};
        // Both temporary records live until the whole comparison is done, so the values that
        // find() returns are compared while their records still exist.
        QCOMPARE(StoredTrade(record_a).find("v") == StoredTrade(record_b).find("v"), a == b);
    }

    // A parser hands members over one by one: a repeated name keeps its
    // first place and takes its last value, as the general parser does.
    void builder_keeps_first_place_and_last_value() {
        StoredTrade::Builder b;
        b.add_string("option_id", "7");
        b.add_unsigned("volume", 1);
        // The repeated name changes the kind along with the value, from the unsigned 1 to the
        // float 2.5, and volume stays in second place.
        b.add_float("volume", 2.5);
        b.add_string("status", "completed");
        // Null is a value like the others here: it replaces the "7" and does not remove the
        // member.
        b.add_null("option_id");
        const auto plain = b.finish();
        QCOMPARE(plain->json(), (Json{{"option_id", nullptr}, {"volume", 2.5}, {"status", "completed"}}));

        StoredTrade::Builder n;
        n.add_string("option_id", "8");
        n.add_json("nested", Json{{"a", 1}});
        // A plain text handed over through add_json must end up as if add_string had been used, so
        // text() can read it below.
        n.add_json("text", Json("x"));
        // Replaces an object with a list, so no part of the first value may remain; the member
        // keeps its place before "text".
        n.add_json("nested", Json::array({1}));
        const auto nested = n.finish();
        QCOMPARE(nested->json(),
                 (Json{{"option_id", "8"}, {"nested", Json::array({1})}, {"text", "x"}}));
        QCOMPARE(std::string(nested->find("text").text()), std::string("x"));
    }

    // Records of very many shapes are still given back whole.
    void many_shapes() {
        // The first member name differs in every round, which gives 1500 different sets of names.
        // Were any handling shared between records with equal names, it would have to cope with
        // this many.
        for (int i = 0; i < 1500; ++i) {
            const Json record{{"k" + std::to_string(i), i}, {"option_id", std::to_string(i)}};
            const StoredTrade stored(record);
            QCOMPARE(stored.json(), record);
            QCOMPARE(stored.find("option_id").text(), std::string_view(std::to_string(i)));
        }
    }
};

// The records are plain data, so the tests run without a GUI application or a display.
QTEST_GUILESS_MAIN(StoredTradeTest)
#include "tst_stored_trade.moc"
