// The money-management editor in the real window: cells typed through their
// validators, the buttons clicked, and what the user then sees (boxes, event
// log, cells, locks) and what lands in "mm_data.log". The rules behind the
// checks have their own tests; these make sure the widgets reach them.

#include "storage/json.h"
#include "storage/logging.h"
#include "storage/settings_files.h"
#include "support/test_env.h"
#include "window_fixture.h"

#include <QBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QTemporaryDir>

using namespace kavro;
using namespace kavro::test;

namespace {

// One row as "mode;investment;expiration;win;loss;take profit;stop loss".
MmRowTexts row_of(const QString& row_text) {
    // The first text field goes to the mode column, so field index is column minus one. split()
    // keeps empty parts: in "0;100;00:01:00;1;1;;100" the sixth field is an empty take profit, and
    // the stop loss still lands in its own column. A field past the end of the text reads as
    // empty.
    const QStringList f = row_text.split(QLatin1Char(';'));
    MmRowTexts r;
    for (int c = kMmTypeColumn; c < kMmColumnCount; ++c)
        r.cell(c) = f.value(c - 1);
    return r;
}

// Reads back through the program's own loader, so checks against it compare parsed members. Tests
// that must prove nothing was written compare the raw bytes of the file instead.
Json stored_table() {
    return load_money_management_data();
}

} // namespace

// Each test prepares the data folder, builds a window over it, drives the widgets, then compares
// cells, recorded boxes and the file. The window loads the table while it is being built, so
// whatever a test wants stored beforehand must be written before make_window(). Building the
// window also saves the table once without a box, which is why "before" snapshots of the file are
// taken after that point.
class TestMmEditor : public QObject {
    Q_OBJECT

    QTemporaryDir logs_;
    // Replaced before every test function and every data row, so a table or account stored by one
    // case cannot reach the next.
    std::unique_ptr<TempDataDir> data_;
    // Holds the recorded boxes that the tests inspect. The windows are locals of the test
    // functions, so each is gone before init() replaces the parts it was built from.
    std::unique_ptr<WindowParts> parts_;

    std::unique_ptr<MainWindow> make_window() {
        // The language is fixed because the expected box, log and label texts are compared word
        // for word in Russian.
        return std::make_unique<MainWindow>(QStringLiteral("ru"), parts_->deps());
    }

    // Brings the window's table to the given rows the way a user would: the
    // mode typed into row 1 first (it unlocks or locks the rest), rows added
    // with Add or removed with Delete, then every cell that differs typed.
    void enter_rows(MainWindow& w, const QStringList& row_texts) {
        MmTableEditor& ed = w.mm_editor();
        // value(0) gives an empty text for an empty list, so the call does not read out of range;
        // the mode typed would then be empty too.
        const MmRowTexts first = row_of(row_texts.value(0));
        type_into(ed.cell(0, kMmTypeColumn), first.mm_type);
        while (ed.rowCount() < row_texts.size())
            QTest::mouseClick(w.form().addButton, Qt::LeftButton);
        while (ed.rowCount() > row_texts.size())
            QTest::mouseClick(w.form().deleteButton, Qt::LeftButton);
        // Only the mode of the first text is ever typed. The loop starts at the investment column
        // because a typed mode spreads to all rows, so a different mode in a later text would go
        // unnoticed here.
        for (int r = 0; r < row_texts.size(); ++r) {
            const MmRowTexts want = row_of(row_texts[r]);
            for (int c = kMmInvestmentColumn; c < kMmColumnCount; ++c) {
                // Skipping equal cells also keeps the helper away from locked ones: in mode 0 the
                // WIN and LOSS cells are disabled, and the "1;1" of the test rows already matches
                // the default row.
                if (ed.cell(r, c)->text() == want.cell(c))
                    continue;
                type_into(ed.cell(r, c), want.cell(c));
                // Proves that the validator let the text through unchanged; "1,5" must still be
                // "1,5" here, as the comma is replaced only by the save. A failed QCOMPARE leaves
                // this helper but not its caller, so a caller with more to check has to ask
                // QTest::currentTestFailed().
                QCOMPARE(ed.cell(r, c)->text(), want.cell(c));
            }
        }
    }

private slots:
    void initTestCase() {
        // Runs once for the whole class. The log goes to its own temporary folder, apart from the
        // data folders that change with each test.
        klog::setup_file(logs_.filePath(QStringLiteral("log.txt")), klog::kMaxLogBytes, 1, false);
    }
    void init() {
        data_ = std::make_unique<TempDataDir>();
        parts_ = std::make_unique<WindowParts>();
    }

    void first_start_has_one_default_row_in_mode_0() {
        auto w = make_window();
        MmTableEditor& ed = w->mm_editor();
        QCOMPARE(ed.rowCount(), 1);
        // A missing table is replaced by one complete row, and this is the same row that
        // enter_rows() later starts from in the save() cases.
        QCOMPARE(ed.rows().front(), row_of("0;100;00:01:00;1;1;100000;100"));
        QVERIFY(!ed.cell(0, kMmWinColumn)->isEnabled());
        QVERIFY(!ed.cell(0, kMmLossColumn)->isEnabled());
        QVERIFY(ed.cell(0, kMmInvestmentColumn)->isEnabled());
        // The number column counts from 1, while the keys in the stored table count from "0". WIN
        // and LOSS use the numbers the user sees.
        QCOMPARE(w->form().manage_table->item(0, kMmNumberColumn)->text(), QStringLiteral("1"));
        // The silent save wrote it, without any box.
        QCOMPARE(stored_table(), parse_json(R"({"0": {"investment": "100", "expiration": "00:01:00",
            "mm_type": "0", "on_win": 1, "on_loss": 1, "take_profit": "100000",
            "stop_loss": "100"}})"));
        QVERIFY(parts_->boxes->shown().isEmpty());
        // The save at start-up does not permit the bot to run; in these tests that takes a
        // successful click on Save.
        QVERIFY(!w->allowToRunBot());
    }

    void stored_rows_load_with_defaults_for_missing_win_and_loss() {
        save_money_management_data(parse_json(R"({
            "0": {"investment": "10", "expiration": "5", "mm_type": "2", "on_loss": 1,
                  "take_profit": "9000", "stop_loss": "1"},
            "1": {"investment": "20", "expiration": "00:02:00", "mm_type": "2",
                  "take_profit": "9000", "stop_loss": "1"},
            "2": {"investment": "5%", "expiration": "15", "mm_type": "2", "on_win": 1,
                  "take_profit": "9000", "stop_loss": "1"}})"));
        auto w = make_window();
        const std::vector<MmRowTexts> rows = w->mm_editor().rows();
        // Checked before indexing: a failed QCOMPARE returns from the test, so rows[2] is never
        // read from a shorter vector.
        QCOMPARE(rows.size(), std::size_t(3));
        // A missing WIN or LOSS becomes the number of the following row, and 0 in the last row,
        // which has none. Row 1 lacks WIN and gets 2, row 2 lacks both and gets 3 and 3, row 3
        // lacks LOSS and gets 0. Values that are present, such as LOSS 1 in row 1, stay as stored.
        QCOMPARE(rows[0], row_of("2;10;5;2;1;9000;1"));
        QCOMPARE(rows[1], row_of("2;20;00:02:00;3;3;9000;1"));
        QCOMPARE(rows[2], row_of("2;5%;15;1;0;9000;1"));
        QCOMPARE(w->selected_mm_mode(), 2);
        // Mode 2 locks nothing.
        QVERIFY(w->mm_editor().cell(2, kMmWinColumn)->isEnabled());
        // The silent save at start-up wrote the filled-in numbers.
        const Json t = stored_table();
        // The filled-in values are stored as numbers, not texts, and one is checked per row: 2 for
        // the first, 3 for the second and 0 for the last.
        QCOMPARE(t["0"]["on_win"], Json(2));
        QCOMPARE(t["1"]["on_loss"], Json(3));
        QCOMPARE(t["2"]["on_loss"], Json(0));
    }

    void silent_save_at_start_up_skips_the_two_row_check() {
        save_money_management_data(parse_json(R"({"0": {"investment": "100",
            "expiration": "00:01:00", "mm_type": "1", "on_win": 1, "on_loss": 1,
            "take_profit": "100000", "stop_loss": "100"}})"));
        auto w = make_window();
        QVERIFY(parts_->boxes->shown().isEmpty());
        // The stored mode 1 is kept although the table has too few rows for it; loading neither
        // repairs nor rejects it.
        QCOMPARE(w->selected_mm_mode(), 1);
        // Saving it by hand asks for a second row.
        QTest::mouseClick(w->form().saveButton, Qt::LeftButton);
        QCOMPARE(
            parts_->boxes->last_text(),
            QStringLiteral("Для выбранного вами режима необходимо настроить хотя бы 2 строки"));
        QVERIFY(!w->allowToRunBot());
    }

    // The "saved_row" column decides which half of save() runs: empty means the click must be
    // refused, otherwise it must succeed. A refusal shows up as a box or as an event-log line, and
    // the other of those two columns stays empty. QTest turns the plain literals into QString, so
    // they fit the QString columns.
    void save_data() {
        QTest::addColumn<QStringList>("rows");
        QTest::addColumn<QString>("account");
        QTest::addColumn<QString>("box");        // expected warning text, or empty
        QTest::addColumn<QString>("event_line"); // expected event-log text, or empty
        QTest::addColumn<QString>("saved_row");  // expected members of the last stored row

        // Shared start of the interval warning. The cases append the row number as the user sees
        // it, counted from 1.
        const QString interval =
            QStringLiteral("Неверный формат или слишком короткий интервал экспирации в строке ");
        QTest::newRow("expiration 00:00:30")
            << QStringList{"0;100;00:00:30;1;1;100000;100"} << "" << interval + "1"
            << ""
            << "";
        // Together with 23:55:00 further down this brackets the upper limit: 23:55:00 is accepted
        // and 23:56:00 is not. The lower end is bracketed the same way by 00:00:30 and 00:01:00.
        QTest::newRow("expiration 23:56:00")
            << QStringList{"0;100;23:56:00;1;1;100000;100"} << "" << interval + "1"
            << ""
            << "";
        // Two parts instead of three count as a wrong format, and the user gets the same warning
        // as for an interval that is too short.
        QTest::newRow("expiration 12:30")
            << QStringList{"0;100;12:30;1;1;100000;100"} << "" << interval + "1"
            << ""
            << "";
        // Row 1 is valid here, so the check has to reach the second row and name it. WIN 2 and
        // LOSS 0 in row 1 are allowed values and do not trigger a warning of their own.
        QTest::newRow("expiration 00:00:30 in row 2")
            << QStringList{"2;100;00:01:00;2;0;100000;100", "2;100;00:00:30;0;0;100000;100"} << ""
            << interval + "2"
            << ""
            << "";
        // A bare number follows another rule than a clock text: it must be one of a fixed set, and
        // 2 is not in it. The number 60 is, and is stored as typed.
        QTest::newRow("expiration 2")
            << QStringList{"0;100;2;1;1;100000;100"} << ""
            << "Экспирация в формате числа должна быть одним из следующих значений: 1, 5, 15, "
               "30, 60 Строка 1"
            << ""
            << "";
        QTest::newRow("expiration 23:55:00") << QStringList{"0;100;23:55:00;1;1;100000;100"} << ""
                                             << ""
                                             << ""
                                             << R"({"expiration": "23:55:00"})";
        QTest::newRow("expiration 00:01:00") << QStringList{"0;100;00:01:00;1;1;100000;100"} << ""
                                             << ""
                                             << ""
                                             << R"({"expiration": "00:01:00"})";
        QTest::newRow("expiration 60") << QStringList{"0;100;60;1;1;100000;100"} << ""
                                       << ""
                                       << ""
                                       << R"({"expiration": "60"})";
        QTest::newRow("investment 1,5") << QStringList{"0;1,5;00:01:00;1;1;100000;100"} << ""
                                        << ""
                                        << ""
                                        << R"({"investment": "1.5"})";
        // The amount limit is reported in the event log and not in a box, yet the save is refused
        // all the same: 2500 is above the maximum of 2,000.
        QTest::newRow("2500 on a real-dollar account")
            << QStringList{"0;2500;00:01:00;1;1;100000;100"} << "real_dollar"
            << ""
            << "Баланс сделки в строке 1 ($2500.0) не удовлетворяет условиям (мин $0.1, макс "
               "$2,000)"
            << "";
        // A percentage is not held against the dollar limits when saving, so it passes on the
        // account that refuses 2500.
        QTest::newRow("2% on a real-dollar account")
            << QStringList{"0;2%;00:01:00;1;1;100000;100"} << "real_dollar"
            << ""
            << ""
            << R"({"investment": "2%"})";
        // The same amount as in the refused case; only the account differs, which shows that the
        // limit depends on the account type.
        QTest::newRow("2500 on a demo account")
            << QStringList{"0;2500;00:01:00;1;1;100000;100"} << "demo"
            << ""
            << ""
            << R"({"investment": "2500"})";
        // Row 1 also names itself, with WIN 1, but the warning is about row 2: the first row is
        // exempt from this rule.
        QTest::newRow("WIN names its own row")
            << QStringList{"2;100;00:01:00;1;2;100000;100", "2;100;00:01:00;2;0;100000;100"} << ""
            << "Параметр WIN не должен указывать на текущую строку в строке 2"
            << ""
            << "";
        QTest::newRow("row 1 may name itself")
            << QStringList{"2;100;00:01:00;1;2;100000;100", "2;100;00:01:00;0;1;100000;100"} << ""
            << ""
            << ""
            << R"({"on_win": 1, "on_loss": 2})";
        // With two rows the largest valid target is 2, so 3 is out of range. The 0 in the other
        // cells is accepted, as it names no row.
        QTest::newRow("WIN beyond the table")
            << QStringList{"2;100;00:01:00;3;0;100000;100", "2;100;00:01:00;0;0;100000;100"} << ""
            << "Параметр WIN выходит за диапазон таблицы в строке 1"
            << ""
            << "";
        QTest::newRow("LOSS beyond the table")
            << QStringList{"2;100;00:01:00;0;3;100000;100", "2;100;00:01:00;0;0;100000;100"} << ""
            << "Параметр LOSS выходит за диапазон таблицы в строке 1"
            << ""
            << "";
        QTest::newRow("one row in mode 1")
            << QStringList{"1;100;00:01:00;1;1;100000;100"} << ""
            << "Для выбранного вами режима необходимо настроить хотя бы 2 строки"
            << ""
            << "";
        QTest::newRow("one row in mode 0") << QStringList{"0;100;00:01:00;1;1;100000;100"} << ""
                                           << ""
                                           << ""
                                           << R"({"mm_type": "0"})";
        // A single digit passes the cell's validator whatever its value, so an unknown mode can be
        // typed and is caught only on saving.
        QTest::newRow("mode 7") << QStringList{"7;100;00:01:00;1;1;100000;100"} << ""
                                << "Некорректный режим обработки в строке 1"
                                << ""
                                << "";
        // The two semicolons in a row produce an empty WIN cell. Mode 2 is needed because WIN is
        // locked in modes 0 and 1.
        QTest::newRow("empty WIN")
            << QStringList{"2;100;00:01:00;;0;100000;100", "2;100;00:01:00;0;0;100000;100"} << ""
            << "Параметр WIN должен быть целым числом в строке 1"
            << ""
            << "";
        QTest::newRow("take profit that is no number")
            << QStringList{"0;100;00:01:00;1;1;;100"} << ""
            << "Тейк профит и Стоп лосс должны быть числами в строке 1"
            << ""
            << "";
    }

    void save() {
        QFETCH(QStringList, rows);
        QFETCH(QString, account);
        QFETCH(QString, box);
        QFETCH(QString, event_line);
        QFETCH(QString, saved_row);

        // Must come before the window is built, because the account type is read at start-up.
        // Without an account no file is written, and the comparison below expects the window to
        // report an empty type.
        if (!account.isEmpty())
            write_file(data_->file(AUTH_DATA_FILE),
                       R"({"selected_type_account": ")" + sstr(account) + R"("})");
        auto w = make_window();
        QCOMPARE(w->account_type().value_or(QString()), account);
        // Taken after the silent save, so it holds the default row. A refused save must leave
        // exactly these bytes.
        const std::string before = read_file(data_->file(MM_DATA_FILE));

        enter_rows(*w, rows);
        // A failed check inside enter_rows() returns only from there. Without this test the save
        // would be judged on rows that were never entered.
        if (QTest::currentTestFailed())
            return;
        // Drops whatever was recorded while building and typing, so the counts below belong to the
        // click on Save alone.
        parts_->boxes->clear();
        QTest::mouseClick(w->form().saveButton, Qt::LeftButton);
        const auto shown = parts_->boxes->shown();

        if (saved_row.isEmpty()) {
            QCOMPARE(read_file(data_->file(MM_DATA_FILE)), before);
            QVERIFY(!w->allowToRunBot());
            if (box.isEmpty()) {
                QVERIFY(shown.isEmpty());
            } else {
                QCOMPARE(shown.size(), 1);
                QCOMPARE(shown[0].kind, MessageBoxes::Kind::Warning);
                QCOMPARE(shown[0].title, QStringLiteral("Ошибка"));
                QCOMPARE(shown[0].text, box);
            }
            if (!event_line.isEmpty()) {
                // Exactly one line: the refusal has to be reported, and reported once for the
                // click.
                QCOMPARE(lines_containing(*w, event_line), 1);
                QVERIFY(!parts_->boxes->shown().size());
            }
            return;
        }

        QCOMPARE(shown.size(), 1);
        // Success is announced by an information box and refusal by a warning, so the kind is
        // checked as well as the text.
        QCOMPARE(shown[0].kind, MessageBoxes::Kind::Information);
        QCOMPARE(shown[0].title, QStringLiteral("Успех"));
        QCOMPARE(shown[0].text, QStringLiteral("Данные сохранены успешно!"));
        QVERIFY(w->allowToRunBot());
        const Json table = stored_table();
        QCOMPARE(table.size(), std::size_t(rows.size()));
        // The expected members are looked up in the first stored row. In the case where row 1
        // names itself, WIN 1 and LOSS 2 are the values of that row, while row 2 has 0 and 1.
        const Json& first = table["0"];
        const Json expected = parse_json(sstr(saved_row));
        // Only the members listed in the case are compared. dump() keeps the quotes of a string,
        // so "60" stored as text differs from the number 60, and a failure prints both values
        // readably.
        for (const auto& [key, value] : expected.items())
            QCOMPARE(qstr(first[key].dump()), qstr(value.dump()));
        // The cells show what was saved (a decimal comma became a point).
        QCOMPARE(w->mm_editor().cell(0, kMmInvestmentColumn)->text(),
                 qstr(first["investment"].get<std::string>()));
    }

    void typed_mode_applies_at_once_data() {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<bool>("win_locked");
        QTest::addColumn<bool>("row2_locked");
        // Mode 0 locks WIN and LOSS and also every row after the first; mode 1 locks WIN and LOSS
        // only. The other modes here lock nothing, and that includes 7, which a save would refuse.
        QTest::newRow("0") << "0" << true << true;
        QTest::newRow("1") << "1" << true << false;
        QTest::newRow("2") << "2" << false << false;
        QTest::newRow("4") << "4" << false << false;
        QTest::newRow("7") << "7" << false << false;
    }

    void typed_mode_applies_at_once() {
        QFETCH(QString, mode);
        QFETCH(bool, win_locked);
        QFETCH(bool, row2_locked);
        auto w = make_window();
        MmTableEditor& ed = w->mm_editor();
        // Mode 2 leaves all cells open, so the third row's mode cell can be typed into below. In
        // the initial mode 0 the added rows would be locked.
        type_into(ed.cell(0, kMmTypeColumn), QStringLiteral("2"));
        QTest::mouseClick(w->form().addButton, Qt::LeftButton);
        QTest::mouseClick(w->form().addButton, Qt::LeftButton);
        const std::string stored = read_file(data_->file(MM_DATA_FILE));

        // Typed in the last row on purpose: the mode belongs to the whole table, and changing it
        // in one row must change it in all three.
        type_into(ed.cell(2, kMmTypeColumn), mode);
        for (int r = 0; r < 3; ++r) {
            QCOMPARE(ed.cell(r, kMmTypeColumn)->text(), mode);
            QCOMPARE(!ed.cell(r, kMmWinColumn)->isEnabled(), win_locked);
            QCOMPARE(!ed.cell(r, kMmLossColumn)->isEnabled(), win_locked);
        }
        for (int c = kMmTypeColumn; c <= kMmStopLossColumn; ++c) {
            // WIN and LOSS follow a rule of their own, checked in the loop above. The remaining
            // columns depend only on the row: the first is open in every mode, the later ones
            // close in mode 0.
            if (c == kMmWinColumn || c == kMmLossColumn)
                continue;
            QVERIFY(ed.cell(0, c)->isEnabled());
            QCOMPARE(!ed.cell(1, c)->isEnabled(), row2_locked);
            QCOMPARE(!ed.cell(2, c)->isEnabled(), row2_locked);
        }
        // The engine reads the new mode before any save.
        QCOMPARE(w->selected_mm_mode(), mode.toInt());
        QCOMPARE(read_file(data_->file(MM_DATA_FILE)), stored);
        // The mode cell takes one digit and nothing else.
        type_into(ed.cell(0, kMmTypeColumn), QStringLiteral("x3"));
        // The "x" is dropped and the "3" stays. Reading it from row 2 shows at the same time that
        // a mode typed in row 1 reaches the other rows.
        QCOMPARE(ed.cell(1, kMmTypeColumn)->text(), QStringLiteral("3"));
    }

    void add_copies_the_last_row_and_starts_from_defaults() {
        auto w = make_window();
        MmTableEditor& ed = w->mm_editor();
        enter_rows(*w, {"2;7.5;5;0;1;500;50"});
        QTest::mouseClick(w->form().addButton, Qt::LeftButton);
        QCOMPARE(ed.rowCount(), 2);
        // All seven texts are copied as they stand, WIN 0 and LOSS 1 included; only the number in
        // the first column moves on.
        QCOMPARE(ed.rows()[1], row_of("2;7.5;5;0;1;500;50"));
        QCOMPARE(w->form().manage_table->item(1, kMmNumberColumn)->text(), QStringLiteral("2"));

        // With no rows left, Add gives a default row in the current mode.
        QTest::mouseClick(w->form().deleteButton, Qt::LeftButton);
        QTest::mouseClick(w->form().deleteButton, Qt::LeftButton);
        QCOMPARE(ed.rowCount(), 0);
        QTest::mouseClick(w->form().deleteButton, Qt::LeftButton); // nothing to delete
        QTest::mouseClick(w->form().addButton, Qt::LeftButton);
        // The mode survives an empty table: the new row has mode 2, the last one in use, although
        // its other cells are the defaults and not the deleted 7.5, 5, 500 and 50.
        QCOMPARE(ed.rows(), std::vector<MmRowTexts>{row_of("2;100;00:01:00;1;1;100000;100")});
    }

    void deleting_the_last_of_three_rows_ends_the_series_at_row_2() {
        auto w = make_window();
        // Row 1 points to row 2, row 2 to row 3 and row 3 back to row 1, so deleting the last row
        // leaves one reference dangling.
        enter_rows(*w, {"2;100;00:01:00;2;2;100000;100", "2;100;00:01:00;3;3;100000;100",
                        "2;100;00:01:00;1;1;100000;100"});
        const std::string stored = read_file(data_->file(MM_DATA_FILE));
        QTest::mouseClick(w->form().deleteButton, Qt::LeftButton);
        MmTableEditor& ed = w->mm_editor();
        QCOMPARE(ed.rowCount(), 2);
        QCOMPARE(ed.rows()[0], row_of("2;100;00:01:00;2;2;100000;100"));
        // Row 2 named the deleted row 3 in both cells, and both become 0. Row 1 names row 2, which
        // still exists, and keeps its values.
        QCOMPARE(ed.rows()[1], row_of("2;100;00:01:00;0;0;100000;100"));
        // Nothing is saved by a delete.
        QCOMPARE(read_file(data_->file(MM_DATA_FILE)), stored);
    }

    // The line under the table follows the saved table, not the typed cells,
    // and the balance the window hands over; red once the chain costs more.
    void series_cost_line_follows_saves_and_balance() {
        // LOSS leads from row 1 to 2 to 3 and ends there with 0, so a losing series costs 1 + 2 +
        // 4 = 7 dollars.
        save_money_management_data(parse_json(R"({
            "0": {"investment": "1", "expiration": "00:01:00", "mm_type": "2", "on_win": 0,
                  "on_loss": 2, "take_profit": "100000", "stop_loss": "1"},
            "1": {"investment": "2", "expiration": "00:01:00", "mm_type": "2", "on_win": 0,
                  "on_loss": 3, "take_profit": "100000", "stop_loss": "1"},
            "2": {"investment": "4", "expiration": "00:01:00", "mm_type": "2", "on_win": 0,
                  "on_loss": 0, "take_profit": "100000", "stop_loss": "1"}})"));
        auto w = make_window();
        MmTableEditor& ed = w->mm_editor();
        QLabel* line = ed.series_cost_label();
        // The checks that follow dereference the pointer, so a missing label must end the test
        // here.
        QVERIFY(line != nullptr);
        QCOMPARE(line->objectName(), QStringLiteral("seriesCostLabel"));
        // Right under the table, in the table's own panel.
        QWidget* panel = w->form().manage_table->parentWidget();
        QCOMPARE(line->parentWidget(), panel);
        auto* layout = qobject_cast<QBoxLayout*>(panel->layout());
        QVERIFY(layout != nullptr);
        // Having the same parent does not settle the order on screen; the neighbouring index in
        // the box layout does.
        QCOMPARE(layout->indexOf(line), layout->indexOf(w->form().manage_table) + 1);
        QCOMPARE(line->text(),
                 QStringLiteral("Серия проигрышей 1 → 2 → 3: ставки $1.0, $2.0, $4.0, всего $7.0"));

        // Typing alone changes nothing; the save does.
        type_into(ed.cell(2, kMmInvestmentColumn), QStringLiteral("10"));
        // The typed 10 would make the total 13, but the line still shows the saved 7.
        QVERIFY(line->text().endsWith(QStringLiteral("всего $7.0")));
        QTest::mouseClick(w->form().saveButton, Qt::LeftButton);
        QCOMPARE(line->text(),
                 QStringLiteral("Серия проигрышей 1 → 2 → 3: ставки $1.0, $2.0, $10.0, всего $13.0"));

        // The chain now costs 1 + 2 + 10 = 13, which is 130% of a balance of 10 and therefore red.
        // With 1300 the share is 1.0% and the colour has to go again.
        ed.set_balance(10.0);
        QCOMPARE(line->text(), QStringLiteral("Серия проигрышей 1 → 2 → 3: ставки $1.0, $2.0, "
                                              "$10.0, всего $13.0 (130.0% баланса)"));
        QVERIFY(line->styleSheet().contains(QStringLiteral("red")));
        ed.set_balance(1300.0);
        QVERIFY(line->text().endsWith(QStringLiteral("(1.0% баланса)")));
        QVERIFY(!line->styleSheet().contains(QStringLiteral("red")));

        // A cycle saved in mode 3.
        type_into(ed.cell(0, kMmTypeColumn), QStringLiteral("3"));
        // Row 3 now leads back to row 1, so the losses have no end and the line names the circle
        // instead of a closed series.
        type_into(ed.cell(2, kMmLossColumn), QStringLiteral("1"));
        QTest::mouseClick(w->form().saveButton, Qt::LeftButton);
        QVERIFY(ed.series_cost().cycle);
        QVERIFY(line->text().startsWith(QStringLiteral("Проигрыши идут по кругу 1 → 2 → 3 → 1")));

        // Not connected: the window hands over no balance.
        w->updateTransParentTime();
        // The balance of 1300 set earlier must not linger once the window has none to give.
        QVERIFY(!line->text().contains(QStringLiteral("баланса")));
    }
};

// The Q_OBJECT class is declared in this source file and not in a header, so its moc output has to
// be included after the class.
QTEST_MAIN(TestMmEditor)
#include "tst_mm_editor.moc"
