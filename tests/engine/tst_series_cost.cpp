// What a money-management table can lose before its series ends: the chain
// of LOSS rows, its stakes and total, its share of the balance, cycles, and
// the one-row modes.

#include "engine/series_cost.h"
#include "storage/error.h"

#include <QtTest>

using namespace kavro;

namespace {

// "investment|loss" per row; WIN is 0 everywhere, it never matters here.
std::vector<MmRowTexts> rows_of(const QStringList& row_texts) {
    std::vector<MmRowTexts> rows;
    for (const QString& row_text : row_texts) {
        // "1|2" gives the investment "1" and LOSS "2". A text without a bar gets LOSS "0", which
        // ends the series at that row.
        const QStringList f = row_text.split(QLatin1Char('|'));
        MmRowTexts r;
        r.investment = f.value(0);
        r.on_win = QStringLiteral("0");
        r.on_loss = f.value(1, QStringLiteral("0"));
        rows.push_back(r);
    }
    return rows;
}

using Balance = std::optional<double>;

} // namespace

// Lets QVariant carry the optional balance, which addColumn and QFETCH need. The macro has to
// stand outside any namespace.
Q_DECLARE_METATYPE(Balance)

class TestSeriesCost : public QObject {
    Q_OBJECT
private slots:
    // A chain starts at row 1, and the LOSS cell names the row played after a loss, counted from
    // 1. The expected values are worked out by hand from that rule.
    void cost_data() {
        QTest::addColumn<int>("mode");
        QTest::addColumn<QStringList>("rows");
        QTest::addColumn<Balance>("balance");
        QTest::addColumn<QList<int>>("chain");     // rows walked, from 1
        // -1 cannot be a real stake, so it marks a step without a price. cost() puts the same
        // value in place of an empty optional before comparing.
        QTest::addColumn<QList<double>>("stakes"); // -1: unpriced percentage
        QTest::addColumn<double>("total");
        QTest::addColumn<double>("unpriced");
        QTest::addColumn<int>("cycle_to"); // 0: no cycle
        QTest::addColumn<double>("share");  // -1: none
        QTest::addColumn<bool>("exceeds");

        // The stakes 1, 2 and 4 add up to 7, the total used by the rows built on this table.
        const QStringList doubling{"1|2", "2|3", "4|0"};
        QTest::newRow("mode 2: 1 -> 2 -> 3 ends at LOSS 0")
            << 2 << doubling << Balance{} << QList<int>{1, 2, 3} << QList<double>{1, 2, 4}
            << 7.0 << 0.0 << 0 << -1.0 << false;
        // 7 of 70 is a share of 0.1. Without a balance, as in the row before, there is no share.
        QTest::newRow("mode 2 with a balance: share of it")
            << 2 << doubling << Balance{70.0} << QList<int>{1, 2, 3} << QList<double>{1, 2, 4}
            << 7.0 << 0.0 << 0 << 0.1 << false;
        // The share is not capped at 1: 7 / 5 = 1.4.
        QTest::newRow("total above the balance")
            << 2 << doubling << Balance{5.0} << QList<int>{1, 2, 3} << QList<double>{1, 2, 4}
            << 7.0 << 0.0 << 0 << 1.4 << true;
        // Pins the comparison as strict: 7 out of 7 is the whole balance, but not more than it.
        QTest::newRow("total equal to the balance is not above it")
            << 2 << doubling << Balance{7.0} << QList<int>{1, 2, 3} << QList<double>{1, 2, 4}
            << 7.0 << 0.0 << 0 << 1.0 << false;
        QTest::newRow("modes 3 and 4 walk the same chain")
            << 3 << doubling << Balance{} << QList<int>{1, 2, 3} << QList<double>{1, 2, 4}
            << 7.0 << 0.0 << 0 << -1.0 << false;
        // Row 1 loses into row 3, so the 50 in row 2 is not part of the cost: 1 + 3 = 4.
        QTest::newRow("mode 4, chain skips a row")
            << 4 << QStringList{"1|3", "50|0", "3|0"} << Balance{} << QList<int>{1, 3}
            << QList<double>{1, 3} << 4.0 << 0.0 << 0 << -1.0 << false;
        // Row 2 points to row 9 of a two-row table. That ends the chain like a 0 and is not an
        // error.
        QTest::newRow("LOSS beyond the table ends the series")
            << 2 << QStringList{"10|2", "20|9"} << Balance{} << QList<int>{1, 2}
            << QList<double>{10, 20} << 30.0 << 0.0 << 0 << -1.0 << false;
        // The walk stops when it would enter a row a second time. The total covers one pass, 1 + 2
        // + 4, although such a series has no end.
        QTest::newRow("cycle back to row 1")
            << 2 << QStringList{"1|2", "2|3", "4|1"} << Balance{} << QList<int>{1, 2, 3}
            << QList<double>{1, 2, 4} << 7.0 << 0.0 << 1 << -1.0 << false;
        // cycle_to is the row that is entered again, here 2, not the start of the chain. Row 1
        // lies outside the loop but still counts: 5 + 1 + 2 = 8.
        QTest::newRow("cycle on a later row")
            << 2 << QStringList{"5|2", "1|3", "2|2"} << Balance{} << QList<int>{1, 2, 3}
            << QList<double>{5, 1, 2} << 8.0 << 0.0 << 2 << -1.0 << false;
        QTest::newRow("a row that loses into itself")
            << 3 << QStringList{"5|1"} << Balance{} << QList<int>{1} << QList<double>{5} << 5.0
            << 0.0 << 1 << -1.0 << false;
        // 1% of 1234.56 is 12.3456 and becomes 12.35; 2.5% is 30.864 and becomes 30.86. With the
        // fixed 10 the total is 53.21.
        QTest::newRow("percentages from the current balance, to the cent")
            << 2 << QStringList{"1%|2", "2.5%|3", "10|0"} << Balance{1234.56}
            << QList<int>{1, 2, 3} << QList<double>{12.35, 30.86, 10} << 53.21 << 0.0 << 0
            << 53.21 / 1234.56 << false;
        // Money and percentages are summed apart: the total holds only the 10, and 1% + 2% = 3
        // goes to the unpriced part.
        QTest::newRow("percentages without a balance stay percentages")
            << 2 << QStringList{"1%|2", "2%|3", "10|0"} << Balance{} << QList<int>{1, 2, 3}
            << QList<double>{-1, -1, 10} << 10.0 << 3.0 << 0 << -1.0 << false;
        // The double nearest to 2.675 lies slightly below it, so rounding to cents gives 2.67 and
        // not 2.68.
        QTest::newRow("decimal stakes are rounded like the engine's")
            << 2 << QStringList{"2.675|0"} << Balance{} << QList<int>{1} << QList<double>{2.67}
            << 2.67 << 0.0 << 0 << -1.0 << false;
        // LOSS points to row 2, but mode 0 does not follow it, so the 500 is left out.
        QTest::newRow("mode 0: row 1 only")
            << 0 << QStringList{"100|2", "500|0"} << Balance{1000.0} << QList<int>{1}
            << QList<double>{100} << 100.0 << 0.0 << 0 << 0.1 << false;
        // The chain holds the one row with the highest stake, here row 2, and the LOSS cells are
        // not followed.
        QTest::newRow("mode 1: the dearest row")
            << 1 << QStringList{"100|2", "500|3", "200|1"} << Balance{1000.0} << QList<int>{2}
            << QList<double>{500} << 500.0 << 0.0 << 0 << 0.5 << false;
        // The percentage must be priced before the rows are compared: 20% of 1000 is 200, which
        // beats 100, although the number 20 is smaller.
        QTest::newRow("mode 1, percentages priced by the balance")
            << 1 << QStringList{"100|0", "20%|0"} << Balance{1000.0} << QList<int>{2}
            << QList<double>{200} << 200.0 << 0.0 << 0 << 0.2 << false;
        // Without a balance 20% cannot be compared with 100, so the result falls back to row 1 and
        // the percentage is not reported as unpriced.
        QTest::newRow("mode 1 without a balance and with a percentage: row 1")
            << 1 << QStringList{"100|0", "20%|0"} << Balance{} << QList<int>{1}
            << QList<double>{100} << 100.0 << 0.0 << 0 << -1.0 << false;
        // A share of a zero balance would be a division by zero, so there is none, but a stake of
        // 1 is still more than 0.
        QTest::newRow("zero balance: over it, no share")
            << 0 << QStringList{"1|0"} << Balance{0.0} << QList<int>{1} << QList<double>{1}
            << 1.0 << 0.0 << 0 << -1.0 << true;
        QTest::newRow("empty table") << 2 << QStringList{} << Balance{} << QList<int>{}
                                     << QList<double>{} << 0.0 << 0.0 << 0 << -1.0 << false;
        // An unknown mode gives an empty result instead of an exception.
        QTest::newRow("mode outside 0 to 4")
            << 7 << doubling << Balance{} << QList<int>{} << QList<double>{} << 0.0 << 0.0 << 0
            << -1.0 << false;
    }

    void cost() {
        QFETCH(int, mode);
        QFETCH(QStringList, rows);
        QFETCH(Balance, balance);
        QFETCH(QList<int>, chain);
        QFETCH(QList<double>, stakes);
        QFETCH(double, total);
        QFETCH(double, unpriced);
        QFETCH(int, cycle_to);
        QFETCH(double, share);
        QFETCH(bool, exceeds);

        const SeriesCost cost = series_cost(mode, rows_of(rows), balance);
        QList<int> walked;
        QList<double> got_stakes;
        for (const SeriesCostStep& s : cost.chain) {
            walked << s.row;
            got_stakes << s.stake.value_or(-1);
        }
        QCOMPARE(walked, chain);
        QCOMPARE(got_stakes, stakes);
        // QCOMPARE allows doubles a tiny relative difference, so a sum like 53.21 need not match
        // to the last bit.
        QCOMPARE(cost.total, total);
        QCOMPARE(cost.unpriced_percent, unpriced);
        QCOMPARE(cost.cycle, cycle_to != 0);
        QCOMPARE(cost.cycle_to, cycle_to);
        QCOMPARE(cost.share.value_or(-1), share);
        QCOMPARE(cost.exceeds_balance, exceeds);
        // Must hold for each row of the table, including the empty table and mode 7, where it is
        // false.
        QCOMPARE(cost.single_row, mode == 0 || mode == 1);
    }

    void text_data() {
        QTest::addColumn<int>("mode");
        QTest::addColumn<QStringList>("rows");
        QTest::addColumn<Balance>("balance");
        QTest::addColumn<QString>("currency");
        QTest::addColumn<QString>("text");

        QTest::newRow("chain with share")
            << 2 << QStringList{"1|2", "2|3", "4|0"} << Balance{70.0} << "$"
            << "Серия проигрышей 1 → 2 → 3: ставки $1.0, $2.0, $4.0, всего $7.0 (10.0% баланса)";
        // The row that is entered again is printed a second time at the end of the chain, while
        // the stakes and the sum cover one round: 1 + 2 = 3.
        QTest::newRow("cycle")
            << 2 << QStringList{"1|2", "2|1"} << Balance{} << "₽"
            << "Проигрыши идут по кругу 1 → 2 → 1: серия не заканчивается проигрышами. "
               "Ставки ₽1.0, ₽2.0, за один круг ₽3.0";
        // The sum shows the priced part first and adds the percentages as a second term.
        QTest::newRow("unpriced percentages")
            << 2 << QStringList{"1%|2", "5|0"} << Balance{} << "$"
            << "Серия проигрышей 1 → 2: ставки 1%, $5.0, всего $5.0 + 1% баланса";
        // With nothing priced the money term is left out, so the text does not begin its sum with
        // a zero amount.
        QTest::newRow("only percentages")
            << 3 << QStringList{"1%|2", "2%|0"} << Balance{} << "$"
            << "Серия проигрышей 1 → 2: ставки 1%, 2%, всего 3% баланса";
        QTest::newRow("one row")
            << 0 << QStringList{"100|0"} << Balance{50.0} << "$"
            << "Ставка одного сигнала: $100.0 (строка 1) (200.0% баланса)";
        // An empty chain gives an empty text, not a sentence about zero.
        QTest::newRow("empty") << 2 << QStringList{} << Balance{} << "$" << "";
    }

    void text() {
        QFETCH(int, mode);
        QFETCH(QStringList, rows);
        QFETCH(Balance, balance);
        QFETCH(QString, currency);
        QFETCH(QString, text);
        QCOMPARE(series_cost_text(series_cost(mode, rows_of(rows), balance), currency), text);
    }

    void unreadable_cells_data() {
        QTest::addColumn<QStringList>("rows");
        QTest::newRow("investment") << QStringList{"abc|0"};
        QTest::newRow("percentage") << QStringList{"x%|0"};
        // A LOSS that is a number beyond the table ends the series, but one that cannot be read as
        // a number is an error.
        QTest::newRow("LOSS") << QStringList{"1|two"};
    }

    void unreadable_cells() {
        QFETCH(QStringList, rows);
        // The balance is given so that the percentage row can fail only because of its text, not
        // for want of a price.
        QVERIFY_EXCEPTION_THROWN(series_cost(2, rows_of(rows), 100.0), Error);
    }
};

QTEST_GUILESS_MAIN(TestSeriesCost)
#include "tst_series_cost.moc"
