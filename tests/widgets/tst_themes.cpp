// The theme styles as they render: cell stylesheets give their backgrounds
// and text colours, the colour texts read as the intended colours, and any
// theme other than "dark" is light.

#include "widgets/themes.h"

#include <QLabel>
#include <QLineEdit>
#include <QtTest>

using namespace kavro;

namespace {

// Renders the cell without showing it and samples the middle, away from the border; the field is
// empty, so no text lies there. The centre is taken from the image, not from 120 by 30, since a
// display scale of 2 gives 240 by 60 pixels and the point (120, 30).
QColor background_of(const QString& stylesheet) {
    QLineEdit cell;
    cell.setStyleSheet(stylesheet);
    cell.resize(120, 30);
    const QImage image = cell.grab().toImage();
    return image.pixelColor(image.width() / 2, image.height() / 2);
}

} // namespace

class TestThemes : public QObject {
    Q_OBJECT
private slots:
    // The colours are in lower case because QColor::name() returns them so and the texts are
    // compared exactly.
    void cells_data() {
        QTest::addColumn<QString>("theme");
        QTest::addColumn<QString>("blocked");
        QTest::addColumn<QString>("allowed");
        QTest::addColumn<QString>("cell_colour");
        QTest::addColumn<QString>("panel_colour");
        QTest::addColumn<int>("label_grey"); // of transparent_text_color
        QTest::newRow("dark") << "dark"
                              << "#192142"
                              << "#121a3d"
                              << "#121a3d"
                              << "#0d1130" << 255;
        QTest::newRow("light") << "light"
                               << "#e5e5e5"
                               << "#f4f4f4"
                               << "#f4f4f4"
                               << "#f0f0f0" << 0;
        // Repeats the values of the light row, which is what proves the fallback.
        QTest::newRow("unknown theme is light") << "blue"
                                                << "#e5e5e5"
                                                << "#f4f4f4"
                                                << "#f4f4f4"
                                                << "#f0f0f0" << 0;
    }

    void cells() {
        QFETCH(QString, theme);
        QFETCH(QString, blocked);
        QFETCH(QString, allowed);
        QFETCH(QString, cell_colour);
        QFETCH(QString, panel_colour);
        QFETCH(int, label_grey);

        QCOMPARE(background_of(blocked_cell(theme)).name(), blocked);
        QCOMPARE(background_of(allowed_cell(theme)).name(), allowed);
        QCOMPARE(QColor(allowed_color(theme)).name(), cell_colour);
        QCOMPARE(QColor(background_color(theme)).name(), panel_colour);

        // Locked cells show their text in #8996c7 in both themes.
        QLineEdit cell;
        cell.setStyleSheet(blocked_cell(theme));
        // Applies the stylesheet to the palette now; a widget that was never shown would otherwise
        // still report its default colours.
        cell.ensurePolished();
        QCOMPARE(cell.palette().color(QPalette::Text).name(), QStringLiteral("#8996c7"));

        QLabel label;
        label.setStyleSheet(QStringLiteral("color: %1;").arg(transparent_text_color(theme)));
        label.ensurePolished();
        const QColor text = label.palette().color(QPalette::WindowText);
        // Red stands for the grey level, 255 on dark and 0 on light. Alpha is compared apart
        // because name() leaves it out; 150 of 255 is about 59 percent opaque.
        QCOMPARE(text.red(), label_grey);
        QCOMPARE(text.alpha(), 150);
    }
};

QTEST_MAIN(TestThemes)
#include "tst_themes.moc"
