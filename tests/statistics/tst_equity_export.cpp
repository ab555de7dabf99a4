// The statistics tab's equity curve (per currency, over close times, pending
// and unreadable records left out), its decimation bound, and the CSV bytes
// of the export: for a spreadsheet in each interface language's locale, and
// as the list shows it.

#include "statistics/equity_export.h"
#include "statistics/statistic_summary.h"
#include "storage/json.h"

#include <QDateTime>
#include <QRandomGenerator>
#include <QtTest>

using namespace kavro;

namespace {

// Day-first text parses as local time; setTimeSpec then relabels the same digits as UTC without
// shifting them. The expected points therefore do not depend on the time zone of the machine that
// runs the test.
qint64 at(const char* text) {
    QDateTime t = QDateTime::fromString(QString::fromLatin1(text),
                                        QStringLiteral("dd-MM-yyyy HH:mm:ss"));
    t.setTimeSpec(Qt::UTC);
    return t.toMSecsSinceEpoch();
}

// A record as the store writes it; equal prices with a result of the stake
// is a refund.
Json trade(const char* status, const char* close, const char* result, double open_price = 1.1,
           double close_price = 1.2, double volume = 10.0, bool loss_refund = false) {
    // The default prices differ, so a record counts as an ordinary win or loss unless the caller
    // passes equal ones.
    Json r{{"status", status},          {"close_time", close},        {"result", result},
           {"open_price", open_price},  {"close_price", close_price}, {"volume", volume},
           {"loss_refund", loss_refund}};
    // Overwriting both prices turns them from numbers into text. The caller passes the hourglass
    // for the close time and the result itself.
    if (std::string(status) == "pending")
        r["open_price"] = r["close_price"] = "\u231B";
    return r;
}

// The summary's net result as a double (the whole number 0 as 0.0).
double summary_net(const std::vector<const Json*>& records) {
    return summarize_trades(records)["net_profit"].get<double>();
}

// The currency has no member of its own: it is the sign at the end of the result. The points are
// passed as open minus close, so 1.08512 to 1.08534 gives -0.00022, and the export rows expect
// them without the sign.
Json closed(const char* kind, const char* type, double open, double close, double points,
            const char* result) {
    return Json{{"option_id", "1"},
                {"status", "completed"},
                {"type_account", kind},
                {"asset", "EURUSD"},
                {"open_time", "01-03-2026 10:00:00"},
                {"expiration", "00:01:00"},
                {"close_time", "01-03-2026 10:01:00"},
                {"open_price", open},
                {"trade_type", type},
                {"close_price", close},
                {"points", points},
                {"volume", 100.0},
                {"refund", 0},
                {"percentage", "81%"},
                {"result", result},
                {"loss_refund", false}};
}

// Maps the stored account kind to the text of the first column. The kind "other" must stay out of
// this table, because the last test relies on it having no label.
const AccountLabels kLabels{
    {"demo", "Демо аккаунт"}, {"real_dollar", "Реальный USD"}, {"real_rub", "Реальный RUB"}};

// One title for each of the twelve columns both forms share. The currency title is not among them;
// it goes to export_csv_bytes as an argument of its own.
QStringList titles() {
    QStringList t;
    for (int c = 0; c < 12; ++c)
        t << QStringLiteral("c%1").arg(c);
    return t;
}

// The header line of the test's titles with the given separator, after the
// byte-order mark when there is one.
QByteArray head(char sep, bool bom, bool currency) {
    // For example, head(';', true, true) gives the three mark bytes, then c0;c1 and so on to
    // c11;Валюта, and a CRLF. The mark stands before the first title with no separator between.
    QByteArray line = bom ? QByteArray("\xEF\xBB\xBF") : QByteArray();
    for (int c = 0; c < 12; ++c)
        line += (c ? QByteArray(1, sep) : QByteArray()) + "c" + QByteArray::number(c);
    // Only the spreadsheet form has this thirteenth column.
    if (currency)
        line += QByteArray(1, sep) + "Валюта";
    return line + "\r\n";
}

} // namespace

class TestEquityExport : public QObject {
    Q_OBJECT
private slots:
    void curves_of_a_small_fixture() {
        // The rows are deliberately not in close order, so the curve is right only if the records
        // are sorted before the results are summed.
        const Json trades = Json::array({
            trade("completed", "05-03-2026 14:10:00", "8.1$"),
            trade("pending", "\u231B", "\u231B"),
            trade("completed", "05-03-2026 14:05:00", "-10.0$"), // closed first
            trade("completed", "05-03-2026 14:07:00", "1500.0\u20BD"),
            // A refund returns the stake: no profit.
            trade("completed", "05-03-2026 14:20:00", "10.0$", 1.15, 1.15),
            // A refunded loss counts what was lost.
            trade("completed", "05-03-2026 14:30:00", "-4.0$", 1.1, 1.2, 10.0, true),
            trade("completed", "06-03-2026 09:00:00", "0.2$"),
            trade("completed", "06-03-2026 10:00:00", "-700.5\u20BD"),
            trade("completed", "not a time", "5.0$"),
            // An older record without a status has closed, as for the summary.
            Json{{"close_time", "06-03-2026 12:00:00"},
                 {"result", "1.0$"},
                 {"open_price", 1.0},
                 {"close_price", 1.1},
                 {"volume", 1.0}},
        });
        // In close order the dollars run -10.0, then +8.1 to -1.9, a refund that adds nothing,
        // -4.0 to -5.9 and +0.2 to -5.7. The record without a status adds 1.0, which makes -4.7,
        // and the 5.0 of the unreadable close time is folded into that last point: 0.3.
        const auto curves = equity_curves(trades);
        QCOMPARE(curves.size(), std::size_t(2));
        // The record without a readable close time has no point, but the
        // curve ends on the net result that counts it, as the summary does.
        const std::vector<EquityPoint> dollars{
            {at("05-03-2026 14:05:00"), -10.0}, {at("05-03-2026 14:10:00"), -1.9},
            {at("05-03-2026 14:20:00"), -1.9},  {at("05-03-2026 14:30:00"), -5.9},
            {at("06-03-2026 09:00:00"), -5.7},  {at("06-03-2026 12:00:00"), 0.3}};
        // 1500.0 less 700.5 leaves 799.5; the dollar trades closed in between do not touch this
        // curve.
        const std::vector<EquityPoint> roubles{{at("05-03-2026 14:07:00"), 1500.0},
                                               {at("06-03-2026 10:00:00"), 799.5}};
        QVERIFY(curves.at(QStringLiteral("$")) == dollars);
        QVERIFY(curves.at(QStringLiteral("\u20BD")) == roubles);
        QVERIFY(equity_curves(Json::array()).empty());

        // A record the summary cannot read is left out of the curve.
        Json broken = trades;
        // This close time is later than the others, so a record wrongly taken in would show up as
        // an extra last point.
        broken.push_back(trade("completed", "07-03-2026 12:00:00", "N/A"));
        QVERIFY(equity_curves(broken).at(QStringLiteral("$")) == dollars);
    }

    // The chart's last point is the summary's net result of the same rows,
    // per currency, whatever the mix of wins, losses, refunds, refunded
    // losses and zero results, and whatever the order of close times.
    void last_point_is_the_summary_net_data() {
        // Each row names its own seed, so a failing row can be run again with the same records.
        QTest::addColumn<uint>("seed");
        QTest::addColumn<int>("count");
        QTest::addColumn<bool>("two_currencies");
        QTest::newRow("a few dollars") << 1u << 12 << false;
        QTest::newRow("many dollars, refunds among them") << 2u << 5000 << false;
        QTest::newRow("dollars and roubles") << 3u << 3000 << true;
        QTest::newRow("cents that sum unevenly") << 4u << 20000 << true;
    }

    void last_point_is_the_summary_net() {
        QFETCH(uint, seed);
        QFETCH(int, count);
        QFETCH(bool, two_currencies);
        // The records follow from the order of the draws below. Adding, removing or moving one
        // changes the records generated after it.
        QRandomGenerator random(seed);
        Json trades = Json::array();
        for (int i = 0; i < count; ++i) {
            const int kind = random.bounded(6);
            // The second draw is skipped when there is only one currency, so the same seed gives
            // different records with and without roubles.
            const bool rub = two_currencies && random.bounded(2) == 1;
            const double stake = double(random.bounded(1, 200));
            // Amounts run from 0.01 to 999.99.
            const double cents = double(random.bounded(1, 100000)) / 100.0;
            // Close times are whole seconds spread over 300 days and come in no order. Two records
            // may share one.
            const QDateTime close = QDateTime(QDate(2026, 1, 1), QTime(0, 0), Qt::UTC)
                                        .addSecs(random.bounded(86400 * 300));
            // The values start out as a win; the cases below change only what differs from it.
            double open_price = 1.1, close_price = 1.2, result = cents;
            bool loss_refund = false;
            switch (kind) {
            case 0:
                break; // win
            case 1:
                result = -stake;
                break; // loss
            // Equal prices together with a result of exactly the stake make the refund described
            // at trade().
            case 2:
                open_price = close_price;
                result = stake;
                break; // refund
            // A small negative result, at most about 20, with the refund flag set.
            case 3:
                loss_refund = true;
                result = -cents / 50;
                break; // refunded loss
            // Equal prices, but a third of the stake instead of the whole of it, so this lacks the
            // form of a refund. A stake of 10 gives 3.333…, which also keeps the sums from being
            // round.
            case 4:
                open_price = close_price;
                result = stake / 3;
                break;
            default:
                result = 0;
                break; // nothing counted
            }
            // Seventeen significant digits are enough to bring any double back unchanged, so the
            // text loses nothing of the generated value.
            const std::string text =
                sstr(QString::number(result, 'g', 17)) + (rub ? "\u20BD" : "$");
            // About one record in ten is pending. The temporary strings behind the c_str()
            // pointers live until the end of this statement, by which time the record holds its
            // own copies.
            trades.push_back(
                trade(random.bounded(10) == 0 ? "pending" : "completed",
                      sstr(close.toString(QStringLiteral("dd-MM-yyyy HH:mm:ss"))).c_str(),
                      text.c_str(), open_price, close_price, stake, loss_refund));
            // trade() has replaced only the prices, so the close time and the result get their
            // hourglass here, as in a stored pending record.
            if (trades.back()["status"] == "pending")
                trades.back()["result"] = trades.back()["close_time"] = "\u231B";
        }
        // Both containers hold pointers into trades, which must not grow from here on, since a
        // push could move its elements.
        std::map<QString, std::vector<const Json*>> own;
        std::vector<const Json*> all;
        for (const Json& r : trades) {
            all.push_back(&r);
            // A pending record's result is an hourglass without a currency sign, so it cannot be
            // grouped. It still goes into the full list, and equity_curves has to drop it there.
            if (r["status"] != "pending")
                own[qstr(result_currency(r))].push_back(&r);
        }
        const auto curves = equity_curves(all);
        // Equal sizes rule out a curve for a currency that no closed record has, such as one made
        // from pending rows.
        QCOMPARE(curves.size(), own.size());
        for (const auto& [currency, records] : own) {
            // Calling back() on an empty curve would be undefined; a failed QVERIFY leaves the
            // test before that.
            QVERIFY(!curves.at(currency).empty());
            // QCOMPARE compares doubles with a small relative tolerance, so the last bits of two
            // long sums may differ.
            QCOMPARE(curves.at(currency).back().value, summary_net(records));
        }
        // With one currency, the summary of the full list, pending records included, must agree as
        // well. With two, the comparison goes through the split by currency.
        if (own.size() == 1)
            QCOMPARE(curves.begin()->second.back().value, summary_net(all));
        else
            for (const auto& [currency, summary] : summaries_by_currency(all))
                QCOMPARE(curves.at(qstr(currency)).back().value,
                         summary["net_profit"].get<double>());
    }

    // The first two rows must come back unchanged and the others must be thinned. A bound of 1 is
    // raised because the two ends, the lowest and the highest point already take four places.
    void decimation_data() {
        QTest::addColumn<int>("count");
        QTest::addColumn<int>("bound");
        QTest::newRow("fewer than the bound stay") << 50 << 2000;
        QTest::newRow("exactly the bound") << 2000 << 2000;
        QTest::newRow("100,000 to 2,000") << 100000 << 2000;
        QTest::newRow("odd bound") << 10001 << 1001;
        QTest::newRow("tiny bound is raised to 4") << 100 << 1;
    }

    void decimation() {
        QFETCH(int, count);
        QFETCH(int, bound);
        // A saw-tooth with one deep trough and one high peak somewhere inside.
        std::vector<EquityPoint> points;
        // Points lie one minute apart and their values cycle from -3 to 3, so the two outliers set
        // next are the only extremes.
        for (int i = 0; i < count; ++i)
            points.push_back({qint64(i) * 60000, double(i % 7) - 3.0});
        // For 100 points the trough is at index 33 and the peak at 66. Neither is an end point, so
        // they survive only if extremes are kept on purpose.
        points[std::size_t(count) / 3].value = -1000;
        points[std::size_t(count) * 2 / 3].value = 1000;

        const std::vector<EquityPoint> out = decimate(points, std::size_t(bound));
        QVERIFY(out.size() <= std::max<std::size_t>(std::size_t(bound), 4));
        // Nothing needs thinning here, and the input must come back point for point. The checks
        // below are for thinned output.
        if (points.size() <= std::size_t(std::max(bound, 4))) {
            QVERIFY(out == points);
            return;
        }
        QVERIFY(out.front() == points.front());
        QVERIFY(out.back() == points.back());
        // Strictly rising times mean that no point is kept twice, even where an end point or an
        // extreme could be chosen for two reasons.
        for (std::size_t i = 1; i < out.size(); ++i)
            QVERIFY(out[i - 1].ms < out[i].ms);
        // Had the trough been dropped, the lowest value left would be -3, and likewise 3 for the
        // peak.
        const auto [lo, hi] = std::minmax_element(
            out.begin(), out.end(),
            [](const EquityPoint& a, const EquityPoint& b) { return a.value < b.value; });
        QCOMPARE(lo->value, -1000.0);
        QCOMPARE(hi->value, 1000.0);
    }

    void csv_data() {
        QTest::addColumn<QStringList>("header");
        QTest::addColumn<QList<QStringList>>("rows");
        QTest::addColumn<QByteArray>("bytes");

        // Even a lone header line ends with CRLF.
        QTest::newRow("header only") << QStringList{"a", "b"} << QList<QStringList>{}
                                     << QByteArray("a,b\r\n");
        // A field is quoted for a quote, a comma, a line break or a leading space, and inner
        // quotes are doubled. The break inside a field stays a bare LF while rows end with CRLF,
        // and an empty last field leaves only its comma.
        QTest::newRow("quotes, commas, Cyrillic, line breaks")
            << QStringList{"Аккаунт", "Актив", "Результат"}
            << QList<QStringList>{
                   {"Демо аккаунт", "EURUSD", "8.1$"},
                   {"Реальный RUB", "say \"hi\"", "1,5"},
                   {"two\nlines", " padded", ""},
               }
            << QByteArray("\xD0\x90\xD0\xBA\xD0\xBA\xD0\xB0\xD1\x83\xD0\xBD\xD1\x82,"
                          "\xD0\x90\xD0\xBA\xD1\x82\xD0\xB8\xD0\xB2,"
                          "\xD0\xA0\xD0\xB5\xD0\xB7\xD1\x83\xD0\xBB\xD1\x8C\xD1\x82\xD0\xB0\xD1\x82\r\n"
                          "\xD0\x94\xD0\xB5\xD0\xBC\xD0\xBE \xD0\xB0\xD0\xBA\xD0\xBA\xD0\xB0\xD1\x83"
                          "\xD0\xBD\xD1\x82,EURUSD,8.1$\r\n"
                          "\xD0\xA0\xD0\xB5\xD0\xB0\xD0\xBB\xD1\x8C\xD0\xBD\xD1\x8B\xD0\xB9 RUB,"
                          "\"say \"\"hi\"\"\",\"1,5\"\r\n"
                          "\"two\nlines\",\" padded\",\r\n");
    }

    void csv() {
        QFETCH(QStringList, header);
        QFETCH(QList<QStringList>, rows);
        QFETCH(QByteArray, bytes);
        QCOMPARE(csv_bytes(header, std::vector<QStringList>(rows.begin(), rows.end())), bytes);
    }

    // The record travels as JSON text and the form as an int, types that Qt Test can store in a
    // column without a registration; export_file() turns both back.
    void export_file_data() {
        QTest::addColumn<QString>("language");
        QTest::addColumn<int>("form");
        QTest::addColumn<QByteArray>("record");
        QTest::addColumn<QByteArray>("bytes");
        const auto rec = [](const Json& r) { return QByteArray::fromStdString(r.dump()); };
        const auto sheet = int(CsvForm::Spreadsheet);
        const auto shown = int(CsvForm::AsShown);

        // The spreadsheet form puts the year first in dates, drops the sign of the points and
        // splits "81.0$" into a number and a currency column.
        const Json win = closed("demo", "BUY", 1.08512, 1.08534, -0.00022, "81.0$");
        QTest::newRow("ru: a dollar win, decimal commas, currency apart")
            << "ru" << sheet << rec(win)
            << head(';', true, true) +
                   "Демо аккаунт;EURUSD;2026-03-01 10:00:00;00:01:00;2026-03-01 10:01:00;"
                   "1,08512;BUY;1,08534;0,00022;100,0;81%;81,0;$\r\n";
        // The same record in English: a decimal point leaves the comma free to separate the
        // fields.
        QTest::newRow("en: a dollar win, points, commas between")
            << "en" << sheet << rec(win)
            << head(',', true, true) +
                   "Демо аккаунт,EURUSD,2026-03-01 10:00:00,00:01:00,2026-03-01 10:01:00,"
                   "1.08512,BUY,1.08534,0.00022,100.0,81%,81.0,$\r\n";
        // Russian is passed here too but changes nothing: dates stay day-first, decimals keep the
        // point, the sign stays on the result, and there is no byte-order mark.
        QTest::newRow("as shown: the earlier form, unchanged")
            << "ru" << shown << rec(win)
            << head(',', false, false) +
                   "Демо аккаунт,EURUSD,01-03-2026 10:00:00,00:01:00,01-03-2026 10:01:00,"
                   "1.08512,BUY,1.08534,0.00022,100.0,81%,81.0$\r\n";

        // The result keeps its minus, whereas the points of -0.75 are written as 0,75.
        const Json loss = closed("real_rub", "SELL", 90.5, 91.25, -0.75, "-500.0\u20BD");
        QTest::newRow("ru: a rouble loss stays a negative number")
            << "ru" << sheet << rec(loss)
            << head(';', true, true) +
                   "Реальный RUB;EURUSD;2026-03-01 10:00:00;00:01:00;2026-03-01 10:01:00;"
                   "90,5;SELL;91,25;0,75;100,0;81%;-500,0;₽\r\n";
        QTest::newRow("en: a rouble loss")
            << "en" << sheet << rec(loss)
            << head(',', true, true) +
                   "Реальный RUB,EURUSD,2026-03-01 10:00:00,00:01:00,2026-03-01 10:01:00,"
                   "90.5,SELL,91.25,0.75,100.0,81%,-500.0,₽\r\n";

        // Zero points are written as a bare 0, while the volume and the result keep one decimal.
        // The "-" payout passes through unchanged.
        Json refund = closed("real_dollar", "BUY", 1.2, 1.2, 0.0, "0.0$");
        refund["loss_refund"] = true;
        refund["percentage"] = "-";
        QTest::newRow("ru: a refund at equal prices, no payout figure")
            << "ru" << sheet << rec(refund)
            << head(';', true, true) +
                   "Реальный USD;EURUSD;2026-03-01 10:00:00;00:01:00;2026-03-01 10:01:00;"
                   "1,2;BUY;1,2;0;100,0;-;0,0;$\r\n";

        // The hourglass result carries no currency sign, so the $ in the last column has to come
        // from the account kind.
        Json pending = closed("demo", "SELL", 0, 0, 0, "\u231B");
        for (const char* m : {"close_time", "open_price", "close_price", "points"})
            pending[m] = "\u231B";
        QTest::newRow("ru: a pending trade keeps its hourglasses, the account's currency")
            << "ru" << sheet << rec(pending)
            << head(';', true, true) +
                   "Демо аккаунт;EURUSD;2026-03-01 10:00:00;00:01:00;⌛;⌛;SELL;⌛;⌛;100,0;81%;"
                   "⌛;$\r\n";

        // Two of the twelve columns are known, so ten show N/A. The rouble sign again follows from
        // the account kind.
        const Json bare{{"type_account", "real_rub"}, {"asset", "GBPUSD"}};
        QTest::newRow("en: missing members show N/A")
            << "en" << sheet << rec(bare)
            << head(',', true, true) +
                   "Реальный RUB,GBPUSD,N/A,N/A,N/A,N/A,N/A,N/A,N/A,N/A,N/A,N/A,₽\r\n";

        // A damaged record: texts that a spreadsheet would run as formulas
        // stay texts; a separator inside a field is quoted.
        Json odd = closed("demo", "BUY", 1.5, 1.5, 0.0, "=2+3$");
        // Two rules meet in this field: an apostrophe is put in front because of the leading =,
        // then the whole is quoted and its inner quotes are doubled.
        odd["asset"] = "=HYPERLINK(\"x\")";
        // Holds both separators, so it has to be quoted in either language.
        odd["expiration"] = "1;2,3";
        odd["percentage"] = "@x";
        QTest::newRow("ru: formula-like texts and separators")
            << "ru" << sheet << rec(odd)
            << head(';', true, true) +
                   "Демо аккаунт;\"'=HYPERLINK(\"\"x\"\")\";2026-03-01 10:00:00;\"1;2,3\";"
                   "2026-03-01 10:01:00;1,5;BUY;1,5;0;100,0;'@x;'=2+3$;$\r\n";
        // "=2+3$" is not a number, so it stays whole behind its apostrophe instead of being split,
        // yet the currency column still gets the $.
        QTest::newRow("en: formula-like texts and separators")
            << "en" << sheet << rec(odd)
            << head(',', true, true) +
                   "Демо аккаунт,\"'=HYPERLINK(\"\"x\"\")\",2026-03-01 10:00:00,\"1;2,3\","
                   "2026-03-01 10:01:00,1.5,BUY,1.5,0,100.0,'@x,'=2+3$,$\r\n";
    }

    void export_file() {
        QFETCH(QString, language);
        QFETCH(int, form);
        QFETCH(QByteArray, record);
        QFETCH(QByteArray, bytes);
        const Json r = Json::parse(record.toStdString());
        // The list holds only a pointer, so r has to outlive the export call.
        const std::vector<const Json*> rows{&r};
        const QByteArray out = export_csv_bytes(rows, titles(), QStringLiteral("Валюта"), kLabels,
                                                CsvForm(form), language);
        // QCOMPARE shows byte arrays as shortened hex, so the full readable lines are printed
        // first.
        if (out != bytes)
            qWarning("got      %s\nexpected %s", out.constData(), bytes.constData());
        QCOMPARE(out, bytes);
    }

    void export_of_no_rows_and_unlabelled_kinds() {
        // Nothing listed: the header alone.
        QCOMPARE(export_csv_bytes(std::vector<const Json*>{}, titles(), QStringLiteral("Валюта"), kLabels,
                                  CsvForm::Spreadsheet, QStringLiteral("ru")),
                 head(';', true, true));
        // An account kind without a label fails as the list does.
        const Json r{{"type_account", "other"}};
        const std::vector<const Json*> rows{&r};
        QVERIFY_EXCEPTION_THROWN(export_csv_bytes(rows, titles(), QStringLiteral("Валюта"), kLabels,
                                                  CsvForm::Spreadsheet, QStringLiteral("en")),
                                 std::exception);
    }
};

// Nothing here needs a widget or a display, so a core application is enough. The moc include below
// is needed because the Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(TestEquityExport)
#include "tst_equity_export.moc"
