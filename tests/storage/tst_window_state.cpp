// The window state file: its text read back to the same state, damaged texts
// refused with a reason, and a size or place that no longer fits the screen
// brought back onto it.

#include "storage/window_state.h"

#include <QtTest>

using namespace kavro;

// QtTest data columns need types the meta-type system knows, and the frame column of fit_data
// holds QMargins.
Q_DECLARE_METATYPE(QMargins)

class TestWindowState : public QObject {
    Q_OBJECT
private slots:
    // Nearly every field gets a value other than its default. A field left at its default would
    // compare equal even if the text lost it, so a new field should get its own value here too.
    void text_round_trip() {
        WindowState s;
        s.geometry = QRect(-1800, 40, 1500, 820); // on a screen left of the primary one
        s.frame = QMargins(1, 30, 1, 1);
        s.maximized = true;
        s.splitters[QStringLiteral("mainSplitter")] = {900, 460};
        // A part of 0 is valid and has to survive the trip; only negative parts are refused, as
        // damaged_text_data shows.
        s.splitters[QStringLiteral("tradingSplitter")] = {0, 300, 200};
        s.tab = QStringLiteral("tab_statistics");
        s.account = QStringLiteral("real_rub");
        s.from = QStringLiteral("2026-03-01 00:00:00");
        s.pair = QStringLiteral("eur");
        s.sort_column = 11;
        s.sort_descending = true;
        const std::string text = window_state_text(s);
        QCOMPARE(parse_window_state(text), s);
        // s.to was never set: an open end of the period is written as an explicit null, and the
        // comparison above shows it reads back as unset.
        QVERIFY(text.find("\"to\": null") != std::string::npos);
        // An older or hand-made file with only the window itself.
        const WindowState bare = parse_window_state(
            R"({"geometry": {"x": 1, "y": 2, "width": 3, "height": 4}, "maximized": false})");
        QCOMPARE(bare.geometry, QRect(1, 2, 3, 4));
        QVERIFY(bare.splitters.empty());
        QVERIFY(!bare.from && !bare.to);
        QVERIFY(bare.pair.isEmpty());
        QCOMPARE(bare.sort_column, -1); // newest first
    }

    // From "width as text" on, the rows start from the same small geometry and maximized pair that
    // text_round_trip accepts, and spoil one value each, so a refusal can only come from that
    // value.
    void damaged_text_data() {
        QTest::addColumn<QByteArray>("text");
        QTest::newRow("not JSON") << QByteArray("{\"geometry\": ");
        QTest::newRow("a list") << QByteArray("[]");
        QTest::newRow("no geometry") << QByteArray(R"({"maximized": false})");
        QTest::newRow("width as text") << QByteArray(
            R"({"geometry": {"x": 1, "y": 2, "width": "3", "height": 4}, "maximized": false})");
        // 99999999999 is a valid JSON number but far above 2147483647, the largest 32-bit int, so
        // it must be refused and not cut down to fit.
        QTest::newRow("absurd size") << QByteArray(
            R"({"geometry": {"x": 1, "y": 2, "width": 99999999999, "height": 4}, "maximized": false})");
        QTest::newRow("negative splitter part")
            << QByteArray(R"({"geometry": {"x": 1, "y": 2, "width": 3, "height": 4},
                              "maximized": false, "splitters": {"a": [10, -1]}})");
        QTest::newRow("frame out of range")
            << QByteArray(R"({"geometry": {"x": 1, "y": 2, "width": 3, "height": 4},
                              "frame": {"left": 0, "top": -5, "right": 0, "bottom": 0},
                              "maximized": false})");
        QTest::newRow("period as a number")
            << QByteArray(R"({"geometry": {"x": 1, "y": 2, "width": 3, "height": 4},
                              "maximized": false, "statistics": {"from": 5}})");
        QTest::newRow("sort column as text")
            << QByteArray(R"({"geometry": {"x": 1, "y": 2, "width": 3, "height": 4},
                              "maximized": false, "statistics": {"sort_column": "11"}})");
        // JSON 1 does not stand in for true: the type has to match, as with "11" for the sort
        // column above.
        QTest::newRow("sort direction as a number")
            << QByteArray(R"({"geometry": {"x": 1, "y": 2, "width": 3, "height": 4},
                              "maximized": false, "statistics": {"sort_descending": 1}})");
        QTest::newRow("pair search as a number")
            << QByteArray(R"({"geometry": {"x": 1, "y": 2, "width": 3, "height": 4},
                              "maximized": false, "statistics": {"pair": 5}})");
    }
    void damaged_text() {
        QFETCH(QByteArray, text);
        // Any exception derived from std::exception passes; its wording is not compared.
        QVERIFY_EXCEPTION_THROWN(parse_window_state(text.toStdString()), std::exception);
    }

    // Window rectangles exclude the frame, while the available area must hold both. The expected
    // results grow a window to the minimum, shrink it to the screen less its frame, then move it
    // the shortest way back inside.
    void fit_data() {
        QTest::addColumn<QRect>("window");
        QTest::addColumn<QRect>("available");
        QTest::addColumn<QSize>("minimum");
        QTest::addColumn<QMargins>("frame");
        QTest::addColumn<QRect>("fitted");
        const QRect hd(0, 0, 1920, 1040); // a 1080 screen less its task bar
        const QSize min(1360, 600);
        const QMargins none;
        const QMargins titled(1, 30, 1, 1);

        QTest::newRow("fits: unchanged")
            << QRect(100, 80, 1400, 700) << hd << min << none << QRect(100, 80, 1400, 700);
        QTest::newRow("fits with its frame: unchanged")
            << QRect(100, 80, 1400, 700) << hd << min << titled << QRect(100, 80, 1400, 700);
        // The frame would start at 10 - 30 = -20, so the window goes down to y = 30 and the title
        // bar starts at 0.
        QTest::newRow("title bar above the screen: moved down")
            << QRect(100, 10, 1400, 700) << hd << min << titled << QRect(100, 30, 1400, 700);
        // The right edge has to end at 1920, so x = 1920 - 1400 = 520; y already fits and stays.
        QTest::newRow("off to the right (a screen unplugged): moved back")
            << QRect(2500, 100, 1400, 700) << hd << min << none << QRect(520, 100, 1400, 700);
        // Each axis is handled by itself: x rises to 0, and y drops to 1040 - 700 = 340.
        QTest::newRow("off to the left and below")
            << QRect(-3000, 1500, 1400, 700) << hd << min << none << QRect(0, 340, 1400, 700);
        // The frame takes 1 + 1 from the width and 30 + 1 from the height: 1920 - 2 = 1918 and
        // 1040 - 31 = 1009, placed at (1, 30).
        QTest::newRow("larger than the screen: shrunk and placed")
            << QRect(50, 50, 2560, 1400) << hd << min << titled << QRect(1, 30, 1918, 1009);
        // The width stays at the minimum 1360 although only 1280 - 2 = 1278 fit, so the window
        // runs off to the right and keeps its top-left corner visible. The height may still shrink
        // to 720 - 31 = 689, which is above the minimum 600.
        QTest::newRow("smaller screen than the minimum: minimum, top-left in reach")
            << QRect(300, 200, 1400, 700) << QRect(0, 0, 1280, 720) << min << titled
            << QRect(1, 30, 1360, 700 - 11);
        // Limits count from the screen's own origin: x = 1900 is moved to 1920, not to 0.
        QTest::newRow("second screen with an offset")
            << QRect(1900, 0, 1400, 700) << QRect(1920, 0, 2560, 1400) << min << none
            << QRect(1920, 0, 1400, 700);
        QTest::newRow("below the minimum: grown")
            << QRect(100, 100, 800, 400) << hd << min << none << QRect(100, 100, 1360, 600);
        // A default QRect has no size and must not be grown to the minimum.
        QTest::newRow("empty rectangle stays") << QRect() << hd << min << none << QRect();
    }
    void fit() {
        QFETCH(QRect, window);
        QFETCH(QRect, available);
        QFETCH(QSize, minimum);
        QFETCH(QMargins, frame);
        QFETCH(QRect, fitted);
        QCOMPARE(fit_onto_screen(window, available, minimum, frame), fitted);
    }
};

// The guiless main creates a QCoreApplication, so the test runs without a display.
QTEST_GUILESS_MAIN(TestWindowState)
#include "tst_window_state.moc"
