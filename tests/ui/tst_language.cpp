// Russian and English: the window in English with the compiled translation
// (no Russian text left anywhere but the language name) and without it, the
// date editors' locales, a language without a locale, the restart box, and
// the disclaimer shown once after start-up.

#include "storage/logging.h"
#include "storage/settings_files.h"
#include "support/test_env.h"
#include "ui/disclaimer.h"
#include "widgets/themes.h"
#include "window_fixture.h"

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QDateTimeEdit>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTabWidget>
#include <QTableView>
#include <QTemporaryDir>
#include <QTextEdit>
#include <QTimer>
#include <QTranslator>

using namespace kavro;
using namespace kavro::test;

namespace {

// With the variable unset the path starts at /bin, the load fails and the test prints the path it
// tried.
QString qm_path() {
    return qEnvironmentVariable("KAVRO_BUILD_DIR") + QStringLiteral("/bin/translations_en.qm");
}

// A single Cyrillic letter is enough. Digits, punctuation and Latin letters do not count, and an
// empty text gives false.
bool has_cyrillic(const QString& text) {
    for (const QChar c : text)
        if (c.script() == QChar::Script_Cyrillic)
            return true;
    return false;
}

// Every text the window shows: captions, tool tips, placeholders, combo
// items, table headers and tab titles, except the language selector, whose
// captions are the same in every language.
QStringList texts_of(QWidget* root) {
    QStringList out{root->windowTitle()};
    auto widgets = root->findChildren<QWidget*>();
    // findChildren leaves out the widget it is called on, so the root is added by hand. Its title
    // then appears twice in the result, which does no harm to a search for Russian text.
    widgets << root;
    for (QWidget* w : widgets) {
        // One of its items reads "Русский" in the English window too and would be reported as
        // untranslated.
        if (w->objectName() == QLatin1String("language_combo"))
            continue;
        out << w->toolTip() << w->windowTitle();
        if (auto* label = qobject_cast<QLabel*>(w))
            out << label->text();
        if (auto* button = qobject_cast<QAbstractButton*>(w))
            out << button->text();
        if (auto* box = qobject_cast<QGroupBox*>(w))
            out << box->title();
        if (auto* edit = qobject_cast<QLineEdit*>(w))
            out << edit->placeholderText();
        if (auto* combo = qobject_cast<QComboBox*>(w))
            for (int i = 0; i < combo->count(); ++i)
                out << combo->itemText(i);
        if (auto* tabs = qobject_cast<QTabWidget*>(w))
            for (int i = 0; i < tabs->count(); ++i)
                out << tabs->tabText(i) << tabs->tabToolTip(i);
        if (auto* view = qobject_cast<QTableView*>(w); view && view->model()) {
            // Headers are read from the model rather than from the header views, so sections that
            // are hidden or scrolled away are checked as well.
            const QAbstractItemModel* model = view->model();
            for (int i = 0; i < model->columnCount(); ++i)
                out << model->headerData(i, Qt::Horizontal).toString();
            for (int i = 0; i < model->rowCount(); ++i)
                out << model->headerData(i, Qt::Vertical).toString();
        }
        if (auto* text = qobject_cast<QTextEdit*>(w))
            out << text->toPlainText();
    }
    // QString() compares equal to any empty string, so this drops the many unset tool tips and
    // titles.
    out.removeAll(QString());
    return out;
}

// Returns the texts themselves instead of a yes or no, so a failed check can print what was left
// untranslated.
QStringList russian_texts(QWidget* root) {
    QStringList out;
    for (const QString& t : texts_of(root))
        if (has_cyrillic(t))
            out << t;
    return out;
}

// The whole text is written out again here and compared exactly, tags, line breaks and spaces
// before them included. Literals without \n run on into the next one, which leaves ten lines.
const QString kDisclaimer = QStringLiteral(
    "<b>Отказ от ответственности</b><br><br>\n"
    "Настоящим сообщаем, что предоставляемая услуга является автоматической торговой системой, \n"
    "и результаты её работы не гарантируют прибыль. Торговля на финансовых рынках связана с "
    "высоким уровнем риска, \n"
    "и возможны как значительные прибыли, так и убытки.<br><br>\n"
    "Пользователь полностью осознает и принимает на себя все риски, связанные с использованием "
    "данного бота. \n"
    "Администрация не несет ответственности за любые финансовые потери или убытки, \n"
    "возникшие в результате использования данной автоматической системы.<br><br>\n"
    "Перед началом использования рекомендуется ознакомиться с условиями и проверить \n"
    "используемые торговые системы на учебном счёте.<br><br>\n"
    "Использование бота означает согласие с данным отказом от ответственности.");

} // namespace

class TestLanguage : public QObject {
    Q_OBJECT

    QTemporaryDir logs_;
    std::unique_ptr<TempDataDir> data_;
    std::unique_ptr<WindowParts> parts_;

    // The default delay of ten minutes keeps the start-up timer from opening the disclaimer in the
    // middle of a test that does not want it; the one test about the timer passes 20 ms.
    MainWindowDeps deps(std::chrono::milliseconds disclaimer_delay = std::chrono::minutes(10)) {
        MainWindowDeps d = parts_->deps();
        d.disclaimer_delay = disclaimer_delay;
        return d;
    }

private slots:
    void initTestCase() {
        klog::setup_file(logs_.filePath(QStringLiteral("log.txt")), klog::kMaxLogBytes, 1, false);
    }
    void init() {
        data_ = std::make_unique<TempDataDir>();
        parts_ = std::make_unique<WindowParts>();
    }
    // The application's style sheet outlives a window, so a theme set in one test would otherwise
    // carry over into the next.
    void cleanup() { qApp->setStyleSheet(QString()); }

    // "en" with the translation shows no Russian anywhere, in the window,
    // its boxes or the disclaimer; without the translation the texts stay
    // Russian. The date editors follow the language either way.
    void english_data() {
        QTest::addColumn<bool>("translation");
        QTest::newRow("with the translation") << true;
        QTest::newRow("without the translation") << false;
    }
    void english() {
        QFETCH(bool, translation);
        save_language(QStringLiteral("en"));
        // Declared before the window so that it is destroyed after it, and installed before the
        // window is built because the captions are looked up during construction.
        QTranslator translator;
        if (translation) {
            QVERIFY2(translator.load(qm_path()), qPrintable(qm_path()));
            QCoreApplication::installTranslator(&translator);
        }
        auto w = std::make_unique<MainWindow>(QStringLiteral("en"), deps());
        w->show_disclaimer();
        // A refused Start puts a line in the event log and a box on screen.
        w->start_client_thread();

        const QLocale english(QLocale::English, QLocale::UnitedStates);
        QCOMPARE(w->form().dateTimeEdit_1->locale(), english);
        QCOMPARE(w->form().dateTimeEdit_2->locale(), english);
        QCOMPARE(w->form().language_combo->currentData().toString(), QStringLiteral("en"));
        QCOMPARE(w->form().language_combo->itemText(0), QStringLiteral("Русский"));
        QCOMPARE(w->form().language_combo->itemText(1), QStringLiteral("English"));

        // The disclaimer has no parent, so a search through the main window's children does not
        // reach it and it needs its own call. The boxes are recorded as plain title and text and
        // are checked in the loop below.
        QStringList russian = russian_texts(w.get()) + russian_texts(w->disclaimer());
        for (const auto& box : parts_->boxes->shown())
            for (const QString& t : {box.title, box.text})
                if (has_cyrillic(t))
                    russian << t;
        if (translation) {
            QVERIFY2(russian.isEmpty(), qPrintable(russian.join(QLatin1Char('\n'))));
            QCOMPARE(w->form().startButton->text(), QStringLiteral("Start"));
            QCOMPARE(w->disclaimer()->windowTitle(), QStringLiteral("Disclaimer"));
        } else {
            // This row also proves the search itself: it does find Russian text when there is
            // some, so the empty list in the other row means something.
            QVERIFY(russian.contains(QStringLiteral("Старт")));
            QCOMPARE(w->disclaimer()->windowTitle(), QStringLiteral("Отказ от ответственности"));
        }
        // Keeps English out of the tests that follow. In the row without the translation nothing
        // was installed, and the call simply returns false.
        QCoreApplication::removeTranslator(&translator);
    }

    void russian_locale() {
        auto w = std::make_unique<MainWindow>(QStringLiteral("ru"), deps());
        QCOMPARE(w->form().dateTimeEdit_1->locale(), QLocale(QLocale::Russian, QLocale::Russia));
        QCOMPARE(w->form().language_combo->currentData().toString(), QStringLiteral("ru"));
    }

    // A language the program has no locale for: the window is not built.
    void unknown_language_fails_construction() {
        QVERIFY_EXCEPTION_THROWN(MainWindow(QStringLiteral("de"), deps()), std::exception);
    }

    // Choosing a language stores it and asks for a restart, in the language
    // running now; choosing the stored one again says nothing.
    void restart_box_on_every_real_change() {
        auto w = std::make_unique<MainWindow>(QStringLiteral("ru"), deps());
        QComboBox* combo = w->form().language_combo;
        // Filling and preselecting the language list during construction must not count as a
        // change by the user.
        QVERIFY(parts_->boxes->shown().isEmpty());

        // The entry is looked up by its code, not its position. Changing the index makes the combo
        // emit its signal, as a choice by the user would.
        combo->setCurrentIndex(combo->findData(QStringLiteral("en")));
        QCOMPARE(load_language(), QStringLiteral("en"));
        QCOMPARE(parts_->boxes->shown().size(), 1);
        QCOMPARE(parts_->boxes->shown()[0].kind, MessageBoxes::Kind::Information);
        QCOMPARE(parts_->boxes->shown()[0].title, QStringLiteral("Требуется перезапуск"));
        QCOMPARE(parts_->boxes->shown()[0].text,
                 QStringLiteral("Изменение языка вступит в силу после перезапуска приложения."));

        // Russian is the language running now, yet going back to it gives a second box, because
        // the choice is compared with the stored "en" and not with the running language.
        combo->setCurrentIndex(combo->findData(QStringLiteral("ru")));
        QCOMPARE(load_language(), QStringLiteral("ru"));
        QCOMPARE(parts_->boxes->shown().size(), 2);

        // Called directly, because setting the combo to the index it already has emits no signal.
        // The stored language equals the chosen one, so the box count stays at 2.
        w->on_language_changed();
        QCOMPARE(parts_->boxes->shown().size(), 2);
        QCOMPARE(w->language(), QStringLiteral("ru"));
    }

    // Shown by the start-up timer once, with the ten lines, not modal, in
    // the stored theme; OK closes it.
    void disclaimer_shown_once_data() {
        QTest::addColumn<QString>("theme");
        QTest::newRow("dark") << "dark";
        QTest::newRow("light") << "light";
    }
    void disclaimer_shown_once() {
        QFETCH(QString, theme);
        // Starting from the defaults changes the theme alone. The file is saved before the window
        // is built, which reads the theme from it.
        Json settings = default_additional_settings();
        settings["theme"] = sstr(theme);
        save_additional_settings_data(settings);

        auto w =
            std::make_unique<MainWindow>(QStringLiteral("ru"), deps(std::chrono::milliseconds(20)));
        w->show();
        QTRY_VERIFY_WITH_TIMEOUT(w->disclaimer() != nullptr, 10000);
        DisclaimerWindow* d = w->disclaimer();
        auto* timer = w->findChild<QTimer*>(QStringLiteral("disclaimerTimer"));
        QVERIFY(timer != nullptr);
        // An idle timer after the first showing means that it does not repeat.
        QVERIFY(!timer->isActive());

        QCOMPARE(d->objectName(), QStringLiteral("disclaimerWindow"));
        QCOMPARE(d->windowTitle(), QStringLiteral("Отказ от ответственности"));
        QCOMPARE(d->minimumSize(), QSize(500, 350));
        QVERIFY(d->isWindow());
        QCOMPARE(d->parentWidget(), nullptr);
        QCOMPARE(d->windowModality(), Qt::NonModal);
        QVERIFY(d->isVisible());
        QCOMPARE(disclaimer_text(), kDisclaimer);
        QVERIFY(d->text_view()->isReadOnly());
        // Plain text drops the tags, so it begins with the heading and not with <b>.
        QVERIFY(
            d->text_view()->toPlainText().startsWith(QStringLiteral("Отказ от ответственности")));
        QVERIFY(d->text_view()->toPlainText().endsWith(
            QStringLiteral("согласие с данным отказом от ответственности.")));
        QCOMPARE(d->styleSheet(), app_stylesheet(theme));
        QCOMPARE(d->ok_button()->text(), QStringLiteral("OK"));

        // The main window stays usable meanwhile.
        QVERIFY(w->isEnabled());
        QVERIFY(QApplication::activeModalWidget() == nullptr);

        QTest::mouseClick(d->ok_button(), Qt::LeftButton);
        // From here on d must not be used. The wait is polled because the window may forget the
        // dialog only after further events have run.
        QTRY_VERIFY(w->disclaimer() == nullptr);
        QVERIFY(!timer->isActive());
    }
};

QTEST_MAIN(TestLanguage)
#include "tst_language.moc"
