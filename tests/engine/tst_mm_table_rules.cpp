// The money-management table's save checks, the rows read back from the
// stored table, the cells each mode locks, and Add/Delete on the rows.

#include "engine/mm_table_rules.h"
#include "storage/json.h"

#include <QtTest>

using namespace kavro;

namespace {

// "investment|expiration|mode|win|loss|take profit|stop loss"
std::vector<MmRowTexts> rows_of(const QStringList& row_texts) {
    // Turns the compact row texts into the cell texts check_mm_table takes. The cells stay raw
    // strings, so blanks, commas and empty cells reach the checks just as a user could have typed
    // them.
    std::vector<MmRowTexts> rows;
    for (const QString& row_text : row_texts) {
        // split keeps empty parts, so the text "100|1|0||1|100000|100" yields an empty WIN cell
        // and the later fields stay in their places.
        const QStringList f = row_text.split(QLatin1Char('|'));
        MmRowTexts r;
        // The texts start with investment, expiration and mode, while the table has its own column
        // order. Those three are therefore placed by column constant, and the remaining columns
        // take field c - 1, so column 4 reads field 3.
        for (int c = 1; c <= 7; ++c)
            r.cell(c) = f.value(c == kMmTypeColumn         ? 2
                                : c == kMmInvestmentColumn ? 0
                                : c == kMmExpirationColumn ? 1
                                                           : c - 1);
        rows.push_back(r);
    }
    return rows;
}

// A row that passes the checks only in first place: its WIN and LOSS both say 1, and just the
// first row may name itself. The cases below put it ahead of a faulty second row.
const QString ok1 = QStringLiteral("100|00:01:00|0|1|1|100000|100");

} // namespace

// Qt Test runs each private slot as a test. A slot ending in _data fills the table for the slot of
// the same name, which then runs once per row of that table.
class TestMmTableRules : public QObject {
    Q_OBJECT
private slots:
    // Every case streams its values in the order of the addColumn calls, and save_checks fetches
    // them by column name. A new column has to be added in both places and to every case.
    void save_checks_data() {
        QTest::addColumn<QStringList>("rows");
        QTest::addColumn<QString>("account");
        QTest::addColumn<bool>("silent");
        // With -1 the message column is not compared, so the passing cases leave it empty.
        QTest::addColumn<int>("kind"); // -1: saved
        QTest::addColumn<QString>("message");

        // The kinds travel through the test table as plain ints, which spares the enum a metatype
        // registration; save_checks casts the actual kind the same way.
        const int box = int(MmProblem::Kind::Box);
        const int line = int(MmProblem::Kind::EventLog);
        const int invalid = int(MmProblem::Kind::Invalid);
        const QString interval =
            QStringLiteral("Неверный формат или слишком короткий интервал экспирации в строке 1");
        // One row whose WIN, LOSS, take profit and stop loss are valid, so a failure can come only
        // from the stake, the expiration, the mode or the number of rows.
        auto one = [](const QString& inv, const QString& exp, const QString& mode = "0") {
            return QStringList{inv + '|' + exp + '|' + mode + "|1|1|100000|100"};
        };

        // Expiration.
        QTest::newRow("30 seconds") << one("100", "00:00:30") << "" << false << box << interval;
        // One minute past the longest accepted time; together with the 23:55:00 case below it
        // fixes the upper bound as inclusive.
        QTest::newRow("past 23:55") << one("100", "23:56:00") << "" << false << box << interval;
        QTest::newRow("two parts") << one("100", "12:30") << "" << false << box << interval;
        QTest::newRow("not a time") << one("100", "24:00:00") << "" << false << box << interval;
        QTest::newRow("empty part") << one("100", "00::60") << "" << false << box << interval;
        QTest::newRow("23:55 is the longest") << one("100", "23:55:00") << "" << false << -1 << "";
        QTest::newRow("one minute is the shortest")
            << one("100", "00:01:00") << "" << false << -1 << "";
        // A bare number is checked against the fixed list of candle lengths and not against the
        // one minute to 23:55 range of times.
        QTest::newRow("candle 60") << one("100", "60") << "" << false << -1 << "";
        QTest::newRow("candle 2")
            << one("100", "2") << "" << false << box
            << "Экспирация в формате числа должна быть одним из следующих значений: 1, 5, 15, "
               "30, 60 Строка 1";
        // An empty cell is neither a number nor a time, so it gets a message of its own and not
        // the one about the interval.
        QTest::newRow("no expiration") << one("100", "") << "" << false << box
                                       << "Экспирация должна быть числом или временем в строке 1";

        // Stakes and their limits.
        QTest::newRow("2500 on real dollars")
            << one("2500", "1") << "real_dollar" << false << line
            << "Баланс сделки в строке 1 ($2500.0) не удовлетворяет условиям (мин $0.1, макс "
               "$2,000)";
        // The stake is printed with at least one decimal, 2500 as $2500.0 and 0.05 as $0.05, while
        // the limits have fixed texts. The messages are compared whole, so this formatting is part
        // of the test.
        QTest::newRow("0.05 on real dollars")
            << one("0.05", "1") << "real_dollar" << false << line
            << "Баланс сделки в строке 1 ($0.05) не удовлетворяет условиям (мин $0.1, макс "
               "$2,000)";
        // Two rows put both bounds into one save. They point at each other (WIN and LOSS 2, then
        // 1) because the second row may not name itself.
        QTest::newRow("dollar bounds included")
            << QStringList{"0.1|1|1|2|2|100000|100", "2000|1|1|1|1|100000|100"} << "real_dollar"
            << false << -1 << "";
        QTest::newRow("19 on real roubles")
            << one("19", "1") << "real_rub" << false << line
            << "Баланс сделки в строке 1 (₽19.0) не удовлетворяет условиям (мин ₽20, "
               "макс "
               "₽200,000)";
        QTest::newRow("rouble bounds included")
            << QStringList{"20|1|1|2|2|100000|100", "200000|1|1|1|1|100000|100"} << "real_rub"
            << false << -1 << "";
        // The same 2500 that fails on real_dollar passes here, so the limits depend on the account
        // and not on the stake alone.
        QTest::newRow("no limits on demo") << one("2500", "1") << "demo" << false << -1 << "";
        QTest::newRow("no limits before an account is known")
            << one("2500", "1") << "" << false << -1 << "";
        QTest::newRow("a share of the balance has no limits")
            << one("250%", "1") << "real_dollar" << false << -1 << "";
        // A stake that is no number is reported as Invalid, not as a limit violation, even on an
        // account that has limits.
        QTest::newRow("lone point") << one(".", "1") << "real_dollar" << false << invalid
                                    << "Инвестиция должна быть числом или процентом в строке 1";
        QTest::newRow("empty stake on demo")
            << one("", "1") << "demo" << false << invalid
            << "Инвестиция должна быть числом или процентом в строке 1";
        // Both cells are wrong: 5000 exceeds the limit and 2 is no candle length. The expected
        // message names the stake, which pins the order of the two checks.
        QTest::newRow("limit checked before expiration")
            << one("5000", "2") << "real_dollar" << false << line
            << "Баланс сделки в строке 1 ($5000.0) не удовлетворяет условиям (мин $0.1, макс "
               "$2,000)";

        // Mode.
        QTest::newRow("mode 7") << one("100", "1", "7") << "" << false << box
                                << "Некорректный режим обработки в строке 1";
        QTest::newRow("no mode") << one("100", "1", "") << "" << false << box
                                 << "Некорректный режим обработки в строке 1";
        // Modes 1 and 4 stand for those that need at least two rows; the mode 0 case below shows
        // that a single row is enough there.
        QTest::newRow("one row in mode 1")
            << one("100", "1", "1") << "" << false << box
            << "Для выбранного вами режима необходимо настроить хотя бы 2 строки";
        QTest::newRow("one row in mode 4")
            << one("100", "1", "4") << "" << false << box
            << "Для выбранного вами режима необходимо настроить хотя бы 2 строки";
        // The same table as in "one row in mode 1", but silent: the minimum of two rows is not
        // enforced and the table is saved.
        QTest::newRow("one row in mode 1, silent")
            << one("100", "1", "1") << "" << true << -1 << "";
        QTest::newRow("one row in mode 0") << one("100", "1", "0") << "" << false << -1 << "";

        // WIN and LOSS.
        QTest::newRow("first row may name itself")
            << QStringList{"100|1|2|1|1|100000|100", "100|1|2|1|0|100000|100"} << "" << false << -1
            << "";
        // Row numbers in WIN and LOSS count from 1, so a 2 in the second row is that row itself.
        // The 0 in the case above is accepted and names no row.
        QTest::newRow("WIN names its own row")
            << QStringList{"100|1|2|2|2|100000|100", "100|1|2|2|1|100000|100"} << "" << false << box
            << "Параметр WIN не должен указывать на текущую строку в строке 2";
        QTest::newRow("LOSS names its own row")
            << QStringList{"100|1|2|2|2|100000|100", "100|1|2|1|2|100000|100"} << "" << false << box
            << "Параметр LOSS не должен указывать на текущую строку в строке 2";
        // The table has two rows, so 2 is the highest number allowed and 3 fails in row 1, before
        // row 2 is reported on.
        QTest::newRow("WIN beyond the table")
            << QStringList{"100|1|2|3|2|100000|100", "100|1|2|1|1|100000|100"} << "" << false << box
            << "Параметр WIN выходит за диапазон таблицы в строке 1";
        QTest::newRow("LOSS beyond the table")
            << QStringList{"100|1|2|2|3|100000|100", "100|1|2|1|1|100000|100"} << "" << false << box
            << "Параметр LOSS выходит за диапазон таблицы в строке 1";
        // In mode 0 the second row's cells are locked, as locked_cells_data lists, yet their
        // contents still have to pass. A WIN of 2 left in row 2 blocks the save.
        QTest::newRow("checked while locked in mode 0")
            << QStringList{ok1, "100|1|0|2|0|100000|100"} << "" << false << box
            << "Параметр WIN не должен указывать на текущую строку в строке 2";
        // An empty WIN or LOSS is of kind Invalid, unlike a number that is out of range or names
        // its own row, which is of kind Box.
        QTest::newRow("empty WIN") << QStringList{"100|1|0||1|100000|100"} << "" << false << invalid
                                   << "Параметр WIN должен быть целым числом в строке 1";
        QTest::newRow("empty LOSS")
            << QStringList{"100|1|0|1||100000|100"} << "" << false << invalid
            << "Параметр LOSS должен быть целым числом в строке 1";

        // Take profit and stop loss.
        QTest::newRow("no take profit") << QStringList{"100|1|0|1|1||100"} << "" << false << box
                                        << "Тейк профит и Стоп лосс должны быть числами в строке 1";
        QTest::newRow("no stop loss") << QStringList{"100|1|0|1|1|100000|"} << "" << false << box
                                      << "Тейк профит и Стоп лосс должны быть числами в строке 1";
        // Only the stake has its comma turned into a point. In take profit "100,000" is refused,
        // not read as 100 or 100000.
        QTest::newRow("group separator is not a number")
            << QStringList{"100|1|0|1|1|100,000|100"} << "" << false << box
            << "Тейк профит и Стоп лосс должны быть числами в строке 1";

        // The first failing row ends the save.
        QTest::newRow("second row fails")
            << QStringList{ok1, "100|3|0|0|0|100000|100"} << "" << false << box
            << "Экспирация в формате числа должна быть одним из следующих значений: 1, 5, 15, "
               "30, 60 Строка 2";
    }

    // Runs one case: a passing table must give one JSON entry per row, a failing one the exact
    // kind and message and no table.
    void save_checks() {
        QFETCH(QStringList, rows);
        QFETCH(QString, account);
        QFETCH(bool, silent);
        QFETCH(int, kind);
        QFETCH(QString, message);

        // An empty account text stands for "no account known yet" and becomes nullopt, which is
        // how the limits are switched off in the cases without an account.
        const auto acc = account.isEmpty() ? std::nullopt : std::optional<QString>(account);
        const MmSaveOutcome out = check_mm_table(rows_of(rows), acc, silent);
        if (kind < 0) {
            // The description may be evaluated even when the check passes, so the conditional
            // keeps an empty problem from being dereferenced.
            QVERIFY2(!out.problem, out.problem ? qPrintable(out.problem->message) : "");
            QCOMPARE(int(out.table.size()), rows.size());
        } else {
            QVERIFY(out.problem);
            QCOMPARE(int(out.problem->kind), kind);
            QCOMPARE(out.problem->message, message);
            // A failed save must leave the table null, not hold the rows that passed before the
            // failing one.
            QVERIFY(out.table.is_null());
        }
    }

    void saved_table_layout() {
        // A comma becomes a point, blanks go, WIN/LOSS are numbers, and the
        // first row's mode is every row's mode.
        const MmSaveOutcome out =
            check_mm_table(rows_of({" 1,5 |00:05:00|2|2|0| 5000 |10", "2%|15|3|0|1|5000|10"}),
                           "real_dollar", false);
        QVERIFY(!out.problem);
        // The first row says 2 and the second 3; the first row decides, so the second row's text
        // becomes "2" as well.
        QCOMPARE(out.mode, std::optional<int>(2));
        QCOMPARE(out.rows[0].investment, QStringLiteral("1.5"));
        QCOMPARE(out.rows[1].mm_type, QStringLiteral("2"));
        // Comparing the dumped text also fixes what a comparison of values could miss: the order
        // of the keys and which values are strings. The entry keys count from 0, while on_win and
        // on_loss count rows from 1.
        QCOMPARE(qstr(dump_json(out.table)), QStringLiteral(R"({
    "0": {
        "investment": "1.5",
        "expiration": "00:05:00",
        "mm_type": "2",
        "on_win": 2,
        "on_loss": 0,
        "take_profit": "5000",
        "stop_loss": "10"
    },
    "1": {
        "investment": "2%",
        "expiration": "15",
        "mm_type": "2",
        "on_win": 0,
        "on_loss": 1,
        "take_profit": "5000",
        "stop_loss": "10"
    }
})"));
    }

    // The second row fails because its WIN of 2 names itself. That happens after the stake and
    // mode cells were rewritten, so out.rows differs from the input although nothing is saved.
    void failed_save_keeps_what_it_changed_in_the_cells() {
        // Row 2 fails; the comma of row 1 is already a point and the mode of
        // row 1 already in every row, as the editor must then show them.
        const MmSaveOutcome out = check_mm_table(
            rows_of({"1,5|1|2|2|0|100000|100", "100|1|3|2|0|100000|100"}), std::nullopt, false);
        QVERIFY(out.problem);
        // The row number of a problem counts from 1, as in the messages, while out.rows is indexed
        // from 0.
        QCOMPARE(out.problem->row, 2);
        QCOMPARE(out.rows[0].investment, QStringLiteral("1.5"));
        QCOMPARE(out.rows[1].mm_type, QStringLiteral("2"));
        QCOMPARE(out.mode, std::optional<int>(2));

        // A mode that fails its check is not applied.
        const MmSaveOutcome bad = check_mm_table(rows_of({"100|1|7|1|1|100000|100"}), {}, false);
        QVERIFY(!bad.mode);
        QCOMPARE(bad.rows[0].mm_type, QStringLiteral("7"));
    }

    // Missing WIN and LOSS are filled in from the position: the number of the next row, or 0 for
    // the last entry. Values that are present are kept.
    void rows_from_stored_table() {
        const Json table = parse_json(R"({
            "0": {"investment": "10", "expiration": "00:01:00", "mm_type": "2",
                  "take_profit": "100000", "stop_loss": "100"},
            "1": {"investment": 20, "expiration": "5", "mm_type": "2", "on_win": 1,
                  "take_profit": "100000", "stop_loss": "100"},
            "2": {"expiration": "5", "mm_type": "2", "on_win": 1, "on_loss": 1,
                  "take_profit": "100000", "stop_loss": "100"},
            "3": {"investment": "2.5%", "expiration": "15", "mm_type": "2",
                  "take_profit": "100000", "stop_loss": "100"}
        })");
        const auto rows = mm_rows_from_table(table);
        QCOMPARE(int(rows.size()), 3); // the row without "investment" is left out
        // Entry "0" has no on_win or on_loss; it is row 1, so both become 2.
        QCOMPARE(rows[0].on_win, QStringLiteral("2"));
        QCOMPARE(rows[0].on_loss, QStringLiteral("2"));
        // The stored stake is the JSON number 20 here, not a string, and still has to arrive as
        // cell text.
        QCOMPARE(rows[1].investment, QStringLiteral("20"));
        QCOMPARE(rows[1].on_win, QStringLiteral("1"));
        // Only on_loss is missing from entry "1". As row 2 it gets 3, while the stored on_win of 1
        // stays.
        QCOMPARE(rows[1].on_loss, QStringLiteral("3"));
        QCOMPARE(rows[2].investment, QStringLiteral("2.5%"));
        QCOMPARE(rows[2].on_win, QStringLiteral("0")); // the last entry
        QCOMPARE(rows[2].on_loss, QStringLiteral("0"));
    }

    // Twelve rows are needed because keys sorted as text would put "10" and "11" before "2". The
    // stakes 1 to 12 tell which row ended up where.
    void rows_keep_the_file_order() {
        Json table = Json::object();
        for (int i = 0; i < 12; ++i)
            table[std::to_string(i)] = Json{{"investment", std::to_string(i + 1)},
                                            {"expiration", "1"},
                                            {"mm_type", "1"},
                                            {"on_win", 0},
                                            {"on_loss", 0},
                                            {"take_profit", "100000"},
                                            {"stop_loss", "100"}};
        // The round trip through text makes the order depend on dumping and parsing too, as it
        // does for a stored table.
        const auto rows = mm_rows_from_table(parse_json(dump_json(table)));
        QCOMPARE(int(rows.size()), 12);
        for (int i = 0; i < 12; ++i)
            QCOMPARE(rows[i].investment, QString::number(i + 1));
    }

    void locked_cells_data() {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<QString>("first_row");  // columns 1..7, L = locked
        QTest::addColumn<QString>("second_row"); // columns 1..7
        QTest::newRow("0") << "0"
                           << "---LL--"
                           << "LLLLLLL";
        // Mode 1 locks columns 4 and 5 in the later rows too, but leaves their other cells open,
        // unlike mode 0.
        QTest::newRow("1") << "1"
                           << "---LL--"
                           << "---LL--";
        QTest::newRow("2") << "2"
                           << "-------"
                           << "-------";
        QTest::newRow("3") << "3"
                           << "-------"
                           << "-------";
        QTest::newRow("4") << "4"
                           << "-------"
                           << "-------";
        // A mode that the save would refuse locks nothing, so the cells stay editable while the
        // wrong digit is there.
        QTest::newRow("typed 7") << "7"
                                 << "-------"
                                 << "-------";
    }

    void locked_cells() {
        QFETCH(QString, mode);
        QFETCH(QString, first_row);
        QFETCH(QString, second_row);
        for (int c = 1; c <= 7; ++c) {
            // Rows are passed from 0 and columns from 1, hence the c - 1 into the pattern string.
            QCOMPARE(mm_cell_locked(mode, 0, c), first_row[c - 1] == QLatin1Char('L'));
            QCOMPARE(mm_cell_locked(mode, 1, c), second_row[c - 1] == QLatin1Char('L'));
            // Row index 5 must behave like index 1: only the first row is treated differently.
            QCOMPARE(mm_cell_locked(mode, 5, c), second_row[c - 1] == QLatin1Char('L'));
        }
    }

    // The mm_new_row calls only return a row and leave the vector alone: three rows are still
    // there when the first deletion brings the count to 2.
    void add_and_delete_rows() {
        std::vector<MmRowTexts> rows;
        QCOMPARE(mm_new_row(rows, true), MmRowTexts{}); // nothing to copy: defaults
        rows = rows_of(
            {"100|1|2|2|3|100000|100", "200|5|2|3|1|100000|100", "300|15|2|1|1|100000|100"});
        // With true the new row is a copy of the last one, its WIN and LOSS included; with false
        // it has the defaults even though there are rows to copy.
        QCOMPARE(mm_new_row(rows, true), rows.back());
        QCOMPARE(mm_new_row(rows, false), MmRowTexts{});

        mm_delete_last_row(rows);
        QCOMPARE(int(rows.size()), 2);
        QCOMPARE(rows[1].investment, QStringLiteral("200"));
        // Row 2 pointed at 3 for WIN and at 1 for LOSS. Now that it is the last row both are reset
        // to 0, even the LOSS whose target still exists.
        QCOMPARE(rows[1].on_win, QStringLiteral("0"));
        QCOMPARE(rows[1].on_loss, QStringLiteral("0"));
        // The WIN of row 1 points at row 2, which is still there, and is left as it was.
        QCOMPARE(rows[0].on_win, QStringLiteral("2"));
        // Two rows remain for three deletions, so the last call meets an empty table and must do
        // nothing.
        mm_delete_last_row(rows);
        mm_delete_last_row(rows);
        mm_delete_last_row(rows);
        QVERIFY(rows.empty());
    }

    void cell_patterns() {
        // The patterns as the cells' validators get them; the form's
        // defaults must be acceptable.
        const MmRowTexts defaults;
        for (int c = 1; c <= 7; ++c) {
            const QRegularExpression re(mm_cell_pattern(c));
            // Checked first because an invalid expression never matches, which would otherwise
            // look like an unacceptable default.
            QVERIFY(re.isValid());
            QVERIFY2(re.match(defaults.cell(c)).hasMatch(), qPrintable(defaults.cell(c)));
        }
        // The comma must be allowed while typing, since it becomes a point only in the save check.
        QVERIFY(QRegularExpression(mm_cell_pattern(kMmInvestmentColumn)).match("1,5%").hasMatch());
        // hasMatch also accepts a match on part of the text, so this holds only if the pattern
        // covers the whole cell; a bare single digit would match the 1 of "12".
        QVERIFY(!QRegularExpression(mm_cell_pattern(kMmTypeColumn)).match("12").hasMatch());
    }
};

// The rules work on texts and JSON only, so a core application without a GUI is enough. The moc
// include below is needed because the Q_OBJECT class is defined in this .cpp.
QTEST_GUILESS_MAIN(TestMmTableRules)
#include "tst_mm_table_rules.moc"
