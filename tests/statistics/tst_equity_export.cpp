// The statistics tab's equity curve (per currency, over close times, pending
// and unreadable records left out), its decimation bound, and the CSV bytes
// of the export.

#include "statistics/equity_export.h"
#include "storage/json.h"

#include <QDateTime>
#include <QtTest>

using namespace kavro;

namespace {

// The text is read as local time and then relabelled as UTC, which keeps the digits and changes
// the instant. "05-03-2026 14:05:00" therefore stands for 14:05 UTC in every machine's zone, and
// the expected points don't shift with the test machine.
qint64 at(const char* text) {
    QDateTime t = QDateTime::fromString(QString::fromLatin1(text),
                                        QStringLiteral("dd-MM-yyyy HH:mm:ss"));
    t.setTimeSpec(Qt::UTC);
    return t.toMSecsSinceEpoch();
}

// Builds a record with just three members; a test that needs one of them absent writes the object
// out itself.
Json trade(const char* status, const char* close, const char* result) {
    return Json{{"status", status}, {"close_time", close}, {"result", result}};
}

} // namespace

class TestEquityExport : public QObject {
    Q_OBJECT
private slots:
    void curves_of_a_small_fixture() {
        const Json trades = Json::array({
            trade("completed", "05-03-2026 14:10:00", "8.1$"),
            trade("pending", "\u231B", "\u231B"),
            trade("completed", "05-03-2026 14:05:00", "-10.0$"), // closed first
            trade("completed", "05-03-2026 14:07:00", "1500.0\u20BD"),
            trade("completed", "06-03-2026 09:00:00", "0.2$"),
            trade("completed", "06-03-2026 10:00:00", "-700.5\u20BD"),
            trade("completed", "not a time", "5.0$"),
            trade("completed", "06-03-2026 11:00:00", "N/A"),
            // An older record without a status has closed, as for the summary.
            Json{{"close_time", "06-03-2026 12:00:00"}, {"result", "1.0$"}},
        });
        const auto curves = equity_curves(trades);
        // Two currencies give two curves. "N/A" opens no third one, and the 5.0$ record with an
        // unreadable time adds nothing to the dollar sum.
        QCOMPARE(curves.size(), std::size_t(2));
        // Running sums in order of close time, not of the list: -10.0, then +8.1 gives -1.9, +0.2
        // gives -1.7 and +1.0 gives -0.7.
        const std::vector<EquityPoint> dollars{{at("05-03-2026 14:05:00"), -10.0},
                                               {at("05-03-2026 14:10:00"), -1.9},
                                               {at("06-03-2026 09:00:00"), -1.7},
                                               {at("06-03-2026 12:00:00"), -0.7}};
        // The rouble sum runs apart from the dollars: 1500.0 - 700.5 = 799.5.
        const std::vector<EquityPoint> roubles{{at("05-03-2026 14:07:00"), 1500.0},
                                               {at("06-03-2026 10:00:00"), 799.5}};
        // In plain doubles -10.0 + 8.1 is not the same value as the literal -1.9, so this equality
        // depends on rounding in the sums or on tolerance in the points' comparison.
        QVERIFY(curves.at(QStringLiteral("$")) == dollars);
        QVERIFY(curves.at(QStringLiteral("\u20BD")) == roubles);
        QVERIFY(equity_curves(Json::array()).empty());
    }

    void decimation_data() {
        QTest::addColumn<int>("count");
        QTest::addColumn<int>("bound");
        QTest::newRow("fewer than the bound stay") << 50 << 2000;
        QTest::newRow("exactly the bound") << 2000 << 2000;
        QTest::newRow("100,000 to 2,000") << 100000 << 2000;
        QTest::newRow("odd bound") << 10001 << 1001;
        QTest::newRow("tiny bound is raised to 4") << 100 << 1;
    }

    // Checks the properties a thinned curve must keep rather than exact points, so the way points
    // are picked may change freely.
    void decimation() {
        QFETCH(int, count);
        QFETCH(int, bound);
        // A saw-tooth with one deep trough and one high peak somewhere inside.
        std::vector<EquityPoint> points;
        for (int i = 0; i < count; ++i)
            points.push_back({qint64(i) * 60000, double(i % 7) - 3.0});
        // For 10001 points the trough sits at index 3333 and the peak at 6667, both away from the
        // ends, so keeping the first and last point can't save them by accident.
        points[std::size_t(count) / 3].value = -1000;
        points[std::size_t(count) * 2 / 3].value = 1000;

        const std::vector<EquityPoint> out = decimate(points, std::size_t(bound));
        // A bound below 4 counts as 4: 100 points with bound 1 may still give up to four.
        QVERIFY(out.size() <= std::max<std::size_t>(std::size_t(bound), 4));
        // A curve that already fits must come back untouched, and the checks below are then
        // pointless.
        if (points.size() <= std::size_t(std::max(bound, 4))) {
            QVERIFY(out == points);
            return;
        }
        QVERIFY(out.front() == points.front());
        QVERIFY(out.back() == points.back());
        // Strictly rising times also prove that no point is put out twice, for instance once as an
        // end and once as an extreme.
        for (std::size_t i = 1; i < out.size(); ++i)
            QVERIFY(out[i - 1].ms < out[i].ms);
        // Taking every 50th of 100,000 points would miss the trough at index 33333, so this fails
        // for plain sampling.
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

        QTest::newRow("header only") << QStringList{"a", "b"} << QList<QStringList>{}
                                     << QByteArray("a,b\r\n");
        // Quotes inside a field are doubled, and a comma, a line break or a leading space puts the
        // field in quotes, while an empty field stays bare. The break inside a field stays a lone
        // \n although records end in \r\n. The output starts directly with the header's UTF-8
        // bytes, without a byte order mark.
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
};

// The guiless main sets up a QCoreApplication, so the test runs without a display.
QTEST_GUILESS_MAIN(TestEquityExport)
#include "tst_equity_export.moc"
