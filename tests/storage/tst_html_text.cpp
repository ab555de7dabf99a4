// Event-log lines turned into the plain text of a console line.
#include "storage/html_text.h"

#include <QtTest>

using namespace kavro;

class HtmlTextTest : public QObject {
    Q_OBJECT

private slots:
    void plain_text_data();
    void plain_text();
};

void HtmlTextTest::plain_text_data() {
    QTest::addColumn<QString>("html");
    QTest::addColumn<QString>("plain");
    QTest::newRow("plain stays") << "Соединение установлено"
                                 << "Соединение установлено";
    QTest::newRow("coloured warning")
        << "<span style='color:red'>Опцион (EURUSD:up) не открыт</span>"
        << "Опцион (EURUSD:up) не открыт";
    QTest::newRow("nested tags and bold")
        << "<p><span style='color:gray'>12:00:00:</span> <b>EURUSD</b> открыт</p>"
        << "12:00:00: EURUSD открыт";
    QTest::newRow("line break is a space") << "первая<br>вторая<BR/>третья"
                                           << "первая вторая третья";
    QTest::newRow("escaped text is decoded, not read as a tag")
        << "Причина: &lt;b&gt;x&lt;/b&gt; &amp; &quot;y&quot; &#39;z&#39;"
        << "Причина: <b>x</b> & \"y\" 'z'";
    QTest::newRow("double escape decoded once") << "&amp;lt;"
                                                << "&lt;";
    QTest::newRow("hex and non-Latin entities") << "&#x41;&#1046;"
                                                << "AЖ";
    QTest::newRow("unknown or invalid entities stay") << "&bogus; &#0; &#xD800; & alone"
                                                      << "&bogus; &#0; &#xD800; & alone";
    QTest::newRow("white space runs and ends") << "  a \n\t b&nbsp; "
                                               << "a b";
    QTest::newRow("empty") << ""
                           << "";
}

void HtmlTextTest::plain_text() {
    QFETCH(QString, html);
    QFETCH(QString, plain);
    QCOMPARE(plain_text_of_html(html), plain);
}

QTEST_GUILESS_MAIN(HtmlTextTest)
#include "tst_html_text.moc"
