// The main window's form: the real file provides every object the window
// uses, its texts translate in the window's context, and a form that lacks or
// misshapes an object is refused with a message naming it.

#include "storage/error.h"
#include "widgets/main_form.h"

#include <QBoxLayout>
#include <QComboBox>
#include <QDateTimeEdit>
#include <QFile>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QPushButton>
#include <QStatusBar>
#include <QTableView>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTextBrowser>
#include <QTranslator>
#include <QtTest>

using namespace kavro;

namespace {

// KAVRO_SOURCE_DIR has to be a string literal from the build, because it is joined to the next
// literal at compile time. The tests therefore read the form in the source tree and see an edit to
// it without an install step.
QString real_form() {
    return QStringLiteral(KAVRO_SOURCE_DIR "/resources/") + MAIN_FORM_FILE;
}

// Decodes as UTF-8 so that patterns with Cyrillic text can match. A failure ends the whole test
// program through qFatal(), since QVERIFY returns without a value and does not fit a function that
// returns a QString.
QString read_text(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        qFatal("cannot read %s", qPrintable(path));
    return QString::fromUtf8(f.readAll());
}

// English for two of the form's texts, in the window's translation context.
class TwoWords : public QTranslator {
public:
    // A QTranslator without a loaded file reports itself empty, and installTranslator() then
    // returns false and sends no language change event. The words here live in code, so the answer
    // has to be overridden.
    bool isEmpty() const override { return false; }
    // A null QString means "no translation": Qt goes on to the next translator and in the end
    // shows the source text. Texts of other contexts and all but two of the window's own therefore
    // stay as they are in the form.
    QString translate(const char* context, const char* source, const char*, int) const override {
        if (QByteArray(context) != "MainWindow")
            return {};
        const QString s = QString::fromUtf8(source);
        if (s == QStringLiteral("Старт"))
            return QStringLiteral("Start");
        if (s == QStringLiteral("Сохранить"))
            return QStringLiteral("Save");
        return {};
    }
};

} // namespace

class TestMainForm : public QObject {
    Q_OBJECT
private slots:
    void real_form_provides_every_object() {
        QMainWindow window;
        const MainForm f = load_main_form(&window, real_form());

        // The list is of QObject because it mixes widgets with layouts such as gridLayout_6, and
        // QObject is their common base.
        const QList<QObject*> required = {f.startButton,
                                          f.stopButton,
                                          f.token_edit,
                                          f.userid_edit,
                                          f.urlEdit,
                                          f.mt4Url,
                                          f.type_account,
                                          f.textBrowser,
                                          f.stats_overlay_time,
                                          f.logsButton,
                                          f.language_combo,
                                          f.theme_combo,
                                          f.manage_table,
                                          f.addButton,
                                          f.deleteButton,
                                          f.saveButton,
                                          f.trades_table,
                                          f.summary_table,
                                          f.type_account_statistic,
                                          f.dateTimeEdit_1,
                                          f.dateTimeEdit_2,
                                          f.btn_apply,
                                          f.delete_stats,
                                          f.toggleSummaryButton,
                                          f.gridLayout_6,
                                          f.sideSettings};
        // A failed QVERIFY leaves the slot at once, so the checks below never dereference a null
        // from this list.
        for (QObject* o : required)
            QVERIFY(o != nullptr);
        QCOMPARE(f.manage_table->columnCount(), 8);
        // The trades list is a view; its twelve columns come from the statistics view's model.
        QVERIFY(qobject_cast<QTableView*>(f.trades_table) != nullptr);
        QCOMPARE(f.summary_table->rowCount(), 12);
        QCOMPARE(f.summary_table->columnCount(), 2);

        // Built onto the given window, not into a window of its own.
        QVERIFY(window.centralWidget() != nullptr);
        QVERIFY(f.startButton->window() == &window);
        QCOMPARE(window.windowTitle(), QStringLiteral("Kavro Rororav"));
        // QMainWindow::statusBar() creates a bar when there is none, so a null check on it would
        // prove nothing. Comparing pointers shows that the form's own bar is the one installed.
        QVERIFY(f.statusbar != nullptr && window.statusBar() == f.statusbar);

        // The placeholder sits in the side area, which the panel replaces.
        QVERIFY(f.side_placeholder != nullptr);
        // indexOf() gives -1 for a widget outside the layout, so 0 proves both that it is in there
        // and that it comes first.
        QCOMPARE(f.sideSettings->indexOf(f.side_placeholder), 0);

        // The summary and the list share the grid; the list starts beside
        // the summary, which the toggle hides to give the list its column.
        auto at = [&](int row, int column) {
            // An item that spans several cells is returned for each of them. An empty cell gives
            // null, which makes the comparison fail instead of crashing the test.
            QLayoutItem* i = f.gridLayout_6->itemAtPosition(row, column);
            return i ? i->widget() : nullptr;
        };
        // The same widget at columns 1 and 9 means one item spanning at least nine columns.
        // Likewise the summary at rows 1 and 4 of column 0 spans at least four rows.
        QCOMPARE(at(1, 1), f.trades_table);
        QCOMPARE(at(1, 9), f.trades_table);
        QCOMPARE(at(1, 0), f.summary_table);
        QCOMPARE(at(4, 0), f.summary_table); // beside the chart row below the list
    }

    void texts_translate_in_the_window_context() {
        TwoWords english;
        QCoreApplication::installTranslator(&english);
        QMainWindow window;
        const MainForm f = load_main_form(&window, real_form());
        // Removed before the checks: the texts must have been translated during loading and must
        // stay so afterwards. It also keeps the English words out of the tests that follow.
        QCoreApplication::removeTranslator(&english);
        QCOMPARE(f.startButton->text(), QStringLiteral("Start"));
        QCOMPARE(f.saveButton->text(), QStringLiteral("Save"));
        // The translator has no entry for the title, so it falls back to the source text.
        QCOMPARE(window.windowTitle(), QStringLiteral("Kavro Rororav"));
    }

    // Each row makes one edit to the real form and names a part of the expected message. The
    // closing quote in a pattern such as name="saveButton" keeps it from matching longer names.
    void broken_form_is_refused_data() {
        QTest::addColumn<QString>("from"); // a regular expression
        QTest::addColumn<QString>("to");
        QTest::addColumn<QString>("message");
        QTest::newRow("button missing") << R"(name="saveButton")"
                                        << R"(name="saveButton2")"
                                        << "lacks saveButton (QPushButton)";
        QTest::newRow("layout missing") << R"(name="gridLayout_6")"
                                        << R"(name="gridLayout_7")"
                                        << "lacks gridLayout_6 (QGridLayout)";
        QTest::newRow("side area missing") << R"(name="sideSettings")"
                                           << R"(name="side")"
                                           << "lacks sideSettings (QBoxLayout)";
        QTest::newRow("wrong type") << R"(<widget class="QPushButton" name="stopButton">)"
                                    << R"(<widget class="QToolButton" name="stopButton">)"
                                    << "stopButton is a QToolButton, not a QPushButton";
        // The \s* parts bridge line breaks and indentation between the tags. Removing this one
        // column element takes the table from 8 columns to 7.
        QTest::newRow("table column missing")
            << R"(<column>\s*<property name="text">\s*<string>Стоп лосс</string>\s*</property>\s*</column>)"
            << ""
            << "manage_table has 7 columns, not 8";
        QTest::newRow("not a main window") << R"(<widget class="QMainWindow" name="MainWindow">)"
                                           << R"(<widget class="QWidget" name="MainWindow">)"
                                           << "not a QMainWindow";
        QTest::newRow("not a form") << "<ui version"
                                    << "<nonsense version"
                                    << "Cannot load the form";
    }

    void broken_form_is_refused() {
        QFETCH(QString, from);
        QFETCH(QString, to);
        QFETCH(QString, message);
        QString text = read_text(real_form());
        const QRegularExpression pattern(from);
        // Without this check a pattern gone stale after a change to the form would edit nothing,
        // and the test would blame the loader for accepting an intact form.
        QVERIFY2(text.contains(pattern), qPrintable(from));
        text.replace(pattern, to);
        QTemporaryDir dir;
        const QString path = dir.filePath(QString::fromLatin1(MAIN_FORM_FILE));
        QFile out(path);
        QVERIFY(out.open(QIODevice::WriteOnly));
        out.write(text.toUtf8());
        // Closing flushes the buffered text to disk; the loader opens the file by path while this
        // QFile is still in scope.
        out.close();

        QMainWindow window;
        try {
            load_main_form(&window, path);
            QFAIL("the broken form was accepted");
        } catch (const Error& e) {
            // Looks for a part of the message, so the loader may add details around it. On failure
            // the full message is printed.
            QVERIFY2(QString::fromStdString(e.what()).contains(message), e.what());
        }
    }

    void missing_file_is_refused() {
        QMainWindow window;
        QVERIFY_EXCEPTION_THROWN(load_main_form(&window, QStringLiteral("/nonexistent/form.ui")),
                                 Error);
    }
};

// The Q_OBJECT class is defined in a .cpp, so the moc output is included below, after the
// definition it needs.
QTEST_MAIN(TestMainForm)
#include "tst_main_form.moc"
