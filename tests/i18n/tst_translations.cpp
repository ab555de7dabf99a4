// The English translation: every text lupdate finds in the program has a
// finished English entry in the "MainWindow" context that keeps the text's
// placeholders, and the compiled file gives those entries back at run time.

#include "storage/texts.h"

#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTranslator>
#include <QXmlStreamReader>
#include <QtTest>

#include <map>
#include <set>

using namespace kavro;

namespace {

// One entry of a .ts file, as read_ts() collects it. An entry counts as unfinished until its
// translation has been read and judged.
struct Message {
    QString context;
    QString source;
    QString translation;
    bool finished = false;
};

// Walks the XML as a flat stream and relies on the order of the format: a context's name, then its
// messages, each with source before translation. A file that cannot be opened or parsed ends the
// whole run, because a partial list would give misleading results.
std::vector<Message> read_ts(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        qFatal("cannot open %s", qPrintable(path));
    std::vector<Message> out;
    QXmlStreamReader xml(&file);
    QString context;
    Message m;
    while (!xml.atEnd()) {
        xml.readNext();
        if (!xml.isStartElement())
            continue;
        const auto name = xml.name();
        if (name == QLatin1String("name")) {
            // Kept across messages, because the name is given once at the head of a context and
            // applies to all the entries that follow in it.
            context = xml.readElementText();
        } else if (name == QLatin1String("message")) {
            // Clears the previous entry, which is what lets the check below take a source that is
            // already filled as a second text in the same message.
            m = Message{context, {}, {}, false};
        } else if (name == QLatin1String("source")) {
            // A merge that lost a closing tag leaves two texts in one entry,
            // which the compiled file then drops.
            if (!m.source.isEmpty())
                qFatal("%s: \"%s\" and the next text share one message", qPrintable(path),
                       qPrintable(m.source));
            m.source = xml.readElementText();
        } else if (name == QLatin1String("translation")) {
            // The attribute must be read first: readElementText() moves the reader on to the
            // closing tag, where there are no attributes.
            const QString type = xml.attributes().value(QLatin1String("type")).toString();
            m.translation = xml.readElementText();
            // Any type mark, such as "unfinished", disqualifies the entry, and so does a
            // translation made of blanks only.
            m.finished = type.isEmpty() && !m.translation.trimmed().isEmpty();
            out.push_back(m);
        }
    }
    // A syntax error also makes atEnd() true, so the loop ends quietly on a broken file and only
    // this check tells the two apart.
    if (xml.hasError())
        qFatal("%s: %s", qPrintable(path), qPrintable(xml.errorString()));
    return out;
}

// Collects names such as {pair} and {direction}, braces included. The result is a set, so a
// translation may reorder or repeat them but not drop, add or rename one. Only lower-case letters
// and underscores count, so a mark like %1 is not compared.
std::set<QString> placeholders(const QString& text) {
    static const QRegularExpression braces(QStringLiteral("\\{[a-z_]+\\}"));
    std::set<QString> out;
    for (auto it = braces.globalMatch(text); it.hasNext();)
        out.insert(it.next().captured());
    return out;
}

QString source_dir() { return QStringLiteral(KAVRO_SOURCE_DIR); }

// The build folder comes from the environment at run time, unlike the source folder, which is
// compiled in. If the variable is unset the path begins with /bin, and the failed load prints it.
QString qm_path() {
    return qEnvironmentVariable("KAVRO_BUILD_DIR") + QStringLiteral("/bin/translations_en.qm");
}

} // namespace

class TestTranslations : public QObject {
    Q_OBJECT
private slots:
    // lupdate over the program's sources and form into a fresh file; every
    // text it finds must be in our file, finished, under "MainWindow".
    void every_text_has_finished_english() {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString scan = dir.filePath(QStringLiteral("scan.ts"));
        QProcess lupdate;
        // Puts lupdate's error output into the same stream, so that readAll() below can show it
        // when the run fails.
        lupdate.setProcessChannelMode(QProcess::MergedChannels);
        lupdate.start(QStringLiteral(KAVRO_LUPDATE),
                      {QStringLiteral("-silent"), QStringLiteral("-locations"),
                       QStringLiteral("none"), source_dir() + QStringLiteral("/src"),
                       source_dir() + QStringLiteral("/resources"), QStringLiteral("-ts"), scan});
        // Waits up to two minutes, as waitForFinished() gives up after 30 seconds by default.
        QVERIFY2(lupdate.waitForFinished(120000), "lupdate did not finish");
        // The exit code has a meaning only after a normal exit, so a crash is ruled out first.
        QVERIFY2(lupdate.exitStatus() == QProcess::NormalExit && lupdate.exitCode() == 0,
                 lupdate.readAll().constData());

        const std::vector<Message> found = read_ts(scan);
        // The source text alone can be the key because only one context is let in. If a text
        // occurs twice, the later entry replaces the earlier one.
        std::map<QString, Message> ours;
        for (const Message& m : read_ts(source_dir() + QStringLiteral("/resources/translations_en.ts")))
            if (m.context == QLatin1String("MainWindow"))
                ours[m.source] = m;

        // A scan that finds nothing would pass everything below.
        QVERIFY2(found.size() > 100, qPrintable(QString::number(found.size())));

        // Faults are gathered and reported together, so one run lists every text that needs work
        // instead of stopping at the first.
        QStringList problems;
        // The check goes one way, from the program to our file. An entry in our file that the scan
        // no longer finds is not reported.
        for (const Message& m : found) {
            if (m.context != QLatin1String("MainWindow")) {
                problems << QStringLiteral("[%1] %2: outside the MainWindow context; write "
                                           "translate(\"MainWindow\", ...) or mark it with "
                                           "QT_TRANSLATE_NOOP(\"MainWindow\", ...)")
                                .arg(m.context, m.source);
                continue;
            }
            const auto it = ours.find(m.source);
            if (it == ours.end() || !it->second.finished) {
                problems << QStringLiteral("%1: no finished English in "
                                           "resources/translations_en.ts")
                                .arg(m.source);
                continue;
            }
            if (placeholders(m.source) != placeholders(it->second.translation))
                problems << QStringLiteral("%1: the English \"%2\" does not keep its placeholders")
                                .arg(m.source, it->second.translation);
        }
        QVERIFY2(problems.isEmpty(), qPrintable(problems.join(QLatin1Char('\n'))));
    }

    // The compiled file answers the lookups the program makes: with and
    // without the "MainWindow" disambiguation, for a form text, a literal and
    // a text kept in a variable.
    void compiled_file_translates_data() {
        QTest::addColumn<QString>("source");
        QTest::addColumn<QString>("english");
        QTest::newRow("form text") << "Журнал событий"
                                   << "Event log";
        QTest::newRow("box title") << "Ошибка"
                                   << "Error";
        QTest::newRow("placeholders")
            << "Сигнал {pair}:{direction} пропущен: нет соединения с платформой."
            << "Signal {pair}:{direction} skipped: no connection to the platform.";
        QTest::newRow("text kept in a variable")
            << "{pair} сделка не открыта, есть открытый опцион."
            << "{pair}: trade not opened, another option is still open.";
    }

    void compiled_file_translates() {
        QFETCH(QString, source);
        QFETCH(QString, english);
        QTranslator translator;
        QVERIFY2(translator.load(qm_path()), qPrintable(qm_path()));
        QVERIFY(QCoreApplication::installTranslator(&translator));
        // Holds the bytes for the whole test, since constData() points into this array.
        const QByteArray utf8 = source.toUtf8();
        QCOMPARE(translate("MainWindow", utf8.constData()), english);
        QCOMPARE(translated(utf8.constData()), english);
        // Passes a disambiguation as well. Qt retries without it when no entry carries it, so this
        // form must give the same English.
        QCOMPARE(QCoreApplication::translate("MainWindow", utf8.constData(), "MainWindow"),
                 english);
        // The translator is taken out again so that the next row starts untranslated. The source
        // text coming back below proves that the English came from this file.
        QCoreApplication::removeTranslator(&translator);
        QCOMPARE(translate("MainWindow", utf8.constData()), source);
    }
};

QTEST_MAIN(TestTranslations)
#include "tst_translations.moc"
