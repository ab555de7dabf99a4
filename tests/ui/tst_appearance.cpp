// How the window looks: the two application stylesheets and the icons they
// name, the theme applied at start-up and on a switch (resolved colours, the
// money-management cells, the stored choice), a stored theme that is neither
// dark nor light, the overlay text over a scrolled table, and the version
// label in the bottom-left corner. The styles are read as the widgets resolve
// them or as they paint: the table styles of the news and signals tables,
// themed scroll bars clear of the version label, an open disclaimer and the
// export dialog in the theme, the interval delete cross, the spin-box arrows
// and the news table's loading overlay.
//
// With KAVRO_SCREENSHOT_DIR set it also saves pictures of the window for the
// README (scripts/screenshots).

#include "filters/gui/news_block.h"
#include "filters/gui/news_filter_dialog.h"
#include "filters/gui/side_panel.h"
#include "intake/gui/signal_journal_tab.h"
#include "statistics/gui/equity_panel.h"
#include "storage/json.h"
#include "storage/logging.h"
#include "storage/paths.h"
#include "storage/settings_files.h"
#include "support/test_env.h"
#include "ui/disclaimer.h"
#include "widgets/themes.h"
#include "widgets/transparent_text.h"
#include "window_fixture.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QHeaderView>
#include <QImage>
#include <QLabel>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollBar>
#include <QStatusBar>
#include <QSpinBox>
#include <QTabWidget>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTextBrowser>
#include <QTextEdit>
#include <QTimer>
#include <QTranslator>
#include <QWheelEvent>

using namespace kavro;
using namespace kavro::test;

namespace {

QStringList urls_in(const QString& stylesheet) {
    static const QRegularExpression url(QStringLiteral("url\\(([^)]*)\\)"));
    QStringList out;
    for (auto it = url.globalMatch(stylesheet); it.hasNext();)
        out << it.next().captured(1).trimmed();
    out.removeDuplicates();
    out.sort();
    return out;
}

// Mean lightness of the visible pixels of an image.
double mean_lightness(const QImage& image) {
    double sum = 0;
    int n = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, y);
            if (c.alpha() > 128) {
                sum += c.lightnessF();
                ++n;
            }
        }
    return n ? sum / n : -1;
}

// Pixels of an image that stand out from a background colour by lightness.
int contrasting_pixels(const QImage& image, const QRect& area, const QColor& background) {
    int n = 0;
    const QRect r = area.intersected(image.rect());
    for (int y = r.top(); y <= r.bottom(); ++y)
        for (int x = r.left(); x <= r.right(); ++x)
            if (std::abs(image.pixelColor(x, y).lightnessF() - background.lightnessF()) > 0.3)
                ++n;
    return n;
}

// The bounding box of the pixels that stand out from the colour seen most.
QRect ink_box(const QImage& image) {
    QHash<QRgb, int> counts;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            ++counts[image.pixel(x, y)];
    QRgb most = 0;
    for (auto it = counts.cbegin(); it != counts.cend(); ++it)
        if (it.value() > counts.value(most))
            most = it.key();
    const double background = QColor(most).lightnessF();
    QRect box;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (std::abs(image.pixelColor(x, y).lightnessF() - background) > 0.3)
                box |= QRect(x, y, 1, 1);
    return box;
}

// Text and background of an item view or text field far apart in lightness.
bool readable(const QPalette& palette) {
    return std::abs(palette.color(QPalette::Text).lightnessF() -
                    palette.color(QPalette::Base).lightnessF()) > 0.5;
}

void store_theme(const QString& theme) {
    Json settings = default_additional_settings();
    settings["theme"] = sstr(theme);
    save_additional_settings_data(settings);
}

QString stored_theme() {
    return settings_theme(load_additional_settings_data());
}

// Every cell of the money-management table carries the allowed or the
// blocked cell style of the theme, and at least one of each is there.
void verify_cells_in_theme(MainWindow& w, const QString& theme) {
    const MmTableEditor& editor = w.mm_editor();
    QVERIFY(editor.rowCount() > 0);
    int allowed = 0, blocked = 0;
    for (int r = 0; r < editor.rowCount(); ++r)
        for (int c = 1; c <= 7; ++c) {
            const QLineEdit* cell = editor.cell(r, c);
            QVERIFY(cell != nullptr);
            if (cell->styleSheet() == allowed_cell(theme))
                ++allowed;
            else if (cell->styleSheet() == blocked_cell(theme))
                ++blocked;
            else
                QFAIL(qPrintable(
                    QStringLiteral("cell %1,%2: %3").arg(r).arg(c).arg(cell->styleSheet())));
        }
    QVERIFY(allowed > 0);
    QVERIFY(blocked > 0); // mode 0 locks WIN and LOSS
}

} // namespace

class TestAppearance : public QObject {
    Q_OBJECT

    QTemporaryDir logs_;
    std::unique_ptr<TempDataDir> data_;
    std::unique_ptr<WindowParts> parts_;

    std::unique_ptr<MainWindow> make_window() {
        return std::make_unique<MainWindow>(QStringLiteral("ru"), parts_->deps());
    }

private slots:
    void initTestCase() {
        klog::setup_file(logs_.filePath(QStringLiteral("log.txt")), klog::kMaxLogBytes, 1, false);
    }
    void init() {
        data_ = std::make_unique<TempDataDir>();
        parts_ = std::make_unique<WindowParts>();
    }
    void cleanup() { qApp->setStyleSheet(QString()); }

    // Each stylesheet names the five icons of its own colour set, and each
    // of them loads; the dark theme's shapes are light and the light
    // theme's dark, so both show on their backgrounds.
    void stylesheets_name_icons_that_load_data() {
        QTest::addColumn<QString>("theme");
        QTest::addColumn<QStringList>("icons");
        QTest::addColumn<bool>("light_shapes");
        QTest::newRow("dark") << "dark"
                              << QStringList{":/icons/arrow-left.ico", ":/icons/arrow-right.ico",
                                             ":/icons/arrow-up.ico", ":/icons/arrow.ico",
                                             ":/icons/pill.ico"}
                              << true;
        QTest::newRow("light") << "light"
                               << QStringList{":/icons/dark/arrow-left.ico",
                                              ":/icons/dark/arrow-right.ico",
                                              ":/icons/dark/arrow-up.ico", ":/icons/dark/arrow.ico",
                                              ":/icons/dark/pill.ico"}
                               << false;
    }
    void stylesheets_name_icons_that_load() {
        QFETCH(QString, theme);
        QFETCH(QStringList, icons);
        QFETCH(bool, light_shapes);
        QCOMPARE(urls_in(app_stylesheet(theme)), icons);
        for (const QString& path : icons) {
            const QImage image(path);
            QVERIFY2(!image.isNull(), qPrintable(path));
            QVERIFY(image.width() >= 16 && image.height() >= 16);
            const double lightness = mean_lightness(image);
            QVERIFY2(lightness >= 0, qPrintable(path + " has no visible pixels"));
            if (!path.contains(QLatin1String("pill")))
                QVERIFY2(light_shapes ? lightness > 0.7 : lightness < 0.4, qPrintable(path));
        }
    }

    // The window opens in the stored theme: the application stylesheet, the
    // colours widgets resolve from it, the table cells and the stored value.
    void stored_theme_applies_at_start_up_data() {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QString>("theme");
        QTest::addColumn<QString>("window");    // main window background
        QTest::addColumn<QString>("event_log"); // text browser background
        QTest::addColumn<QString>("text");      // label text colour
        QTest::newRow("dark") << "dark"
                              << "dark"
                              << "#0d1130"
                              << "#121a3d"
                              << "#ffffff";
        QTest::newRow("light") << "light"
                               << "light"
                               << "#f0f0f0"
                               << "#ffffff"
                               << "#000000";
        QTest::newRow("unknown theme becomes dark") << "blue"
                                                    << "dark"
                                                    << "#0d1130"
                                                    << "#121a3d"
                                                    << "#ffffff";
    }
    void stored_theme_applies_at_start_up() {
        QFETCH(QString, stored);
        QFETCH(QString, theme);
        QFETCH(QString, window);
        QFETCH(QString, event_log);
        QFETCH(QString, text);
        store_theme(stored);
        auto w = make_window();

        QCOMPARE(w->theme(), theme);
        QCOMPARE(w->form().theme_combo->currentData().toString(), theme);
        // Start-up writes nothing: the file keeps what it held.
        QCOMPARE(stored_theme(), stored);
        QCOMPARE(qApp->styleSheet(), app_stylesheet(theme));
        verify_cells_in_theme(*w, theme);

        w->ensurePolished();
        QCOMPARE(w->palette().color(QPalette::Window).name(), window);
        QTextBrowser* log = w->form().textBrowser;
        log->ensurePolished();
        QCOMPARE(log->palette().color(QPalette::Base).name(), event_log);
        QLabel label(w.get());
        label.ensurePolished();
        QCOMPARE(label.palette().color(QPalette::WindowText).name(), text);
        QCOMPARE(w->version_label()->styleSheet().contains(transparent_text_color(theme)), true);
    }

    // A switch restyles everything at once and is stored; unsaved cell edits
    // are dropped because the table is rebuilt from its file.
    void switch_restyles_cells_and_is_stored() {
        store_theme(QStringLiteral("dark"));
        auto w = make_window();
        verify_cells_in_theme(*w, QStringLiteral("dark"));
        const QString saved_investment = w->mm_editor().cell(0, 2)->text();
        w->mm_editor().cell(0, 2)->setText(QStringLiteral("777"));

        QComboBox* combo = w->form().theme_combo;
        combo->setCurrentIndex(combo->findData(QStringLiteral("light")));

        QCOMPARE(w->theme(), QStringLiteral("light"));
        QCOMPARE(stored_theme(), QStringLiteral("light"));
        QCOMPARE(qApp->styleSheet(), light_theme());
        verify_cells_in_theme(*w, QStringLiteral("light"));
        QCOMPARE(w->mm_editor().cell(0, 2)->text(), saved_investment);
        // The statistics tab, made later, is made in the theme in use.
        w->build_statistics_tabs();
        QCOMPARE(w->form().trades_table->styleSheet(), scrollbarstyle(true, "light"));
        QCOMPARE(w->form().manage_table->styleSheet(), scrollbarstyle(false, "light"));
        QCOMPARE(w->form().manage_table->horizontalHeader()->styleSheet(), header_style("light"));
        QVERIFY(w->version_label()->styleSheet().contains(transparent_text_color("light")));

        // The next start opens in the stored theme.
        w.reset();
        auto again = make_window();
        QCOMPARE(again->theme(), QStringLiteral("light"));
    }

    // The overlay covers exactly the visible cells of a table scrolled by bar
    // and by wheel, follows a resize, and lets a click select the cell under it.
    void overlay_stays_over_the_visible_cells() {
        auto w = make_window();
        QTableWidget table(200, 3);
        for (int r = 0; r < table.rowCount(); ++r)
            table.setItem(r, 0, new QTableWidgetItem(QString::number(r)));
        table.resize(320, 240);
        table.show();
        QVERIFY(QTest::qWaitForWindowExposed(&table));
        QWidget* viewport = table.viewport();

        QLabel* first = w->add_background_text(&table, QStringLiteral("Новости"), "red");
        QLabel* label = w->add_background_text(&table, QStringLiteral("Фильтр выключен"), "red");
        QCOMPARE(w->warn_label(), label);
        QCOMPARE(label->parentWidget(), viewport);
        QVERIFY(label->testAttribute(Qt::WA_TransparentForMouseEvents));
        QCOMPARE(label->alignment(), Qt::AlignCenter);
        QCOMPARE(label->geometry(), viewport->rect());

        table.scrollToBottom();
        QVERIFY(table.verticalScrollBar()->value() > 0);
        QCOMPARE(label->geometry(), viewport->rect());

        QWheelEvent wheel(QPointF(50, 50), viewport->mapToGlobal(QPoint(50, 50)), QPoint(),
                          QPoint(0, 120), Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(viewport, &wheel);
        QCOMPARE(label->geometry(), viewport->rect());

        table.resize(400, 300);
        QTRY_COMPARE(label->geometry(), viewport->rect());

        const QPoint middle = viewport->rect().center();
        QTest::mouseClick(viewport, Qt::LeftButton, Qt::NoModifier, middle);
        QCOMPARE(table.currentRow(), table.rowAt(middle.y()));
        QVERIFY(table.currentRow() > 100);

        // Both overlays go; the table keeps its cells.
        QPointer<QLabel> a(first), b(label);
        w->clear_overlay_labels(&table);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY(a.isNull() && b.isNull());
        QCOMPARE(table.rowCount(), 200);
    }

    void version_label_keeps_to_the_corner_data() {
        QTest::addColumn<QSize>("size");
        QTest::newRow("start size") << QSize(1360, 600);
        QTest::newRow("larger") << QSize(1600, 900);
        QTest::newRow("taller") << QSize(1400, 1000);
    }
    void version_label_keeps_to_the_corner() {
        QFETCH(QSize, size);
        auto w = make_window();
        w->show();
        QVERIFY(QTest::qWaitForWindowExposed(w.get()));
        w->resize(size);
        TransparentText* label = w->version_label();
        QCOMPARE(label->text(), QStringLiteral("Версия: ") + QLatin1String(CURRENT_VERSION));
        // 15 px from the corner of the window's content, above the status line.
        const auto* bar = w->findChild<QStatusBar*>(QStringLiteral("linkStatusBar"));
        QVERIFY(bar != nullptr);
        QTRY_COMPARE(bar->y() + bar->height(), w->height());
        QTRY_COMPARE(label->pos(), QPoint(15, bar->y() - label->height() - 15));
        QVERIFY(label->isVisible());
        QVERIFY(label->testAttribute(Qt::WA_TransparentForMouseEvents));
        QCOMPARE(label->font().family(), QStringLiteral("Arial"));
        QCOMPARE(label->font().pointSize(), 8);
        QVERIFY(label->font().bold());
    }

    // The news table and the signals table carry the table style with its
    // header rule, so their headers never show the application's 2 px red
    // section borders.
    void news_and_signals_tables_take_the_table_style_data() {
        QTest::addColumn<QString>("theme");
        QTest::newRow("dark") << "dark";
        QTest::newRow("light") << "light";
    }
    void news_and_signals_tables_take_the_table_style() {
        QFETCH(QString, theme);
        store_theme(theme);
        auto w = make_window();
        w->show();
        QVERIFY(QTest::qWaitForWindowExposed(w.get()));
        QVERIFY(w->side_panel() != nullptr && w->signal_journal_tab() != nullptr);
        QTableView* news = w->side_panel()->news_block()->news_table();
        QTableView* signals_view = w->signal_journal_tab()->view();
        auto* tabs = w->findChild<QTabWidget*>(QStringLiteral("tabWidget"));
        QVERIFY(tabs != nullptr);
        tabs->setCurrentWidget(w->signal_journal_tab());
        QCoreApplication::processEvents();
        for (QTableView* table : {news, signals_view}) {
            QCOMPARE(table->styleSheet(), table_style(theme));
            QCOMPARE(table->horizontalHeader()->styleSheet(), header_style(theme));
            const QImage header = table->horizontalHeader()->grab().toImage();
            int red = 0;
            for (int y = 0; y < header.height(); ++y)
                for (int x = 0; x < header.width(); ++x) {
                    const QColor c = header.pixelColor(x, y);
                    red += c.red() > 200 && c.green() < 60 && c.blue() < 60;
                }
            QVERIFY2(red == 0, qPrintable(table->objectName() + ": red header borders"));
        }
    }

    // Every scroll bar on every tab, and in the disclaimer, is drawn in the
    // theme's colours, and none lies under the version label.
    void scroll_bars_in_the_theme_and_clear_of_the_version_label_data() {
        QTest::addColumn<QString>("theme");
        QTest::addColumn<QSize>("size");
        QTest::newRow("dark") << "dark" << QSize(1360, 600);
        QTest::newRow("light") << "light" << QSize(1360, 600);
        QTest::newRow("dark, larger") << "dark" << QSize(1600, 1000);
    }
    void scroll_bars_in_the_theme_and_clear_of_the_version_label() {
        QFETCH(QString, theme);
        QFETCH(QSize, size);
        store_theme(theme);
        auto w = make_window();
        w->show();
        QVERIFY(QTest::qWaitForWindowExposed(w.get()));
        w->resize(size);
        w->show_disclaimer();
        QVERIFY(QTest::qWaitForWindowExposed(w->disclaimer()));
        const bool dark = theme == QLatin1String("dark");
        auto* tabs = w->findChild<QTabWidget*>(QStringLiteral("tabWidget"));
        QVERIFY(tabs != nullptr);
        int seen = 0;
        for (int t = 0; t < tabs->count(); ++t) {
            tabs->setCurrentIndex(t);
            QCoreApplication::processEvents();
            const QRect label = w->version_label()->geometry();
            QList<QScrollBar*> bars = w->findChildren<QScrollBar*>();
            bars += w->disclaimer()->findChildren<QScrollBar*>();
            for (QScrollBar* bar : bars) {
                if (!bar->isVisible() || bar->width() < 4 || bar->height() < 4)
                    continue;
                ++seen;
                const QString where = bar->parentWidget()->parentWidget()->objectName() +
                                      QStringLiteral(" on tab %1").arg(t);
                const double lightness = mean_lightness(bar->grab().toImage());
                QVERIFY2(dark ? lightness < 0.4 : lightness > 0.6,
                         qPrintable(where + QStringLiteral(": lightness %1").arg(lightness)));
                if (bar->window() == w.get()) {
                    const QRect at(bar->mapTo(w.get(), QPoint(0, 0)), bar->size());
                    QVERIFY2(!at.intersects(label), qPrintable(where + " under the version label"));
                }
            }
        }
        QVERIFY(seen >= 3);
    }

    // A disclaimer left open takes the new theme with the window; its text
    // stays readable both ways.
    void open_disclaimer_follows_a_theme_switch_data() {
        QTest::addColumn<QString>("from");
        QTest::addColumn<QString>("to");
        QTest::newRow("dark to light") << "dark"
                                       << "light";
        QTest::newRow("light to dark") << "light"
                                       << "dark";
    }
    void open_disclaimer_follows_a_theme_switch() {
        QFETCH(QString, from);
        QFETCH(QString, to);
        store_theme(from);
        auto w = make_window();
        w->show_disclaimer();
        QVERIFY(w->disclaimer() != nullptr);
        QComboBox* combo = w->form().theme_combo;
        combo->setCurrentIndex(combo->findData(to));
        QCOMPARE(w->disclaimer()->styleSheet(), app_stylesheet(to));
        QTextEdit* text = w->disclaimer()->text_view();
        text->ensurePolished();
        QVERIFY(readable(text->palette()));
        const double base = text->palette().color(QPalette::Base).lightnessF();
        QVERIFY2(to == QLatin1String("light") ? base > 0.8 : base < 0.3,
                 qPrintable(QString::number(base)));
    }

    // The interval delete button shows its cross whole, not a clipped dot.
    void interval_delete_shows_its_cross_data() {
        QTest::addColumn<QString>("theme");
        QTest::newRow("dark") << "dark";
        QTest::newRow("light") << "light";
    }
    void interval_delete_shows_its_cross() {
        QFETCH(QString, theme);
        store_theme(theme);
        auto w = make_window();
        w->show();
        QVERIFY(QTest::qWaitForWindowExposed(w.get()));
        const SidePanel* panel = w->side_panel();
        QVERIFY(panel != nullptr);
        const auto& days = panel->schedule_settings();
        QVERIFY(!days.isEmpty() && !days.first().rows.isEmpty());
        QPushButton* remove = days.first().rows.first().remove;
        QCOMPARE(remove->text(), QStringLiteral("✕"));
        QVERIFY(QFontMetrics(remove->font()).inFontUcs4(0x2715));
        const QRect ink = ink_box(remove->grab().toImage());
        QVERIFY2(ink.width() >= 6 && ink.height() >= 6,
                 qPrintable(QStringLiteral("%1x%2").arg(ink.width()).arg(ink.height())));
    }

    // Spin boxes draw their up and down arrows in the theme's colours.
    void spin_boxes_show_their_arrows_data() {
        QTest::addColumn<QString>("theme");
        QTest::newRow("dark") << "dark";
        QTest::newRow("light") << "light";
    }
    void spin_boxes_show_their_arrows() {
        QFETCH(QString, theme);
        store_theme(theme);
        qApp->setStyleSheet(app_stylesheet(theme));
        NewsFilterDialog dialog(Json::object());
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        const QList<QSpinBox*> boxes = dialog.findChildren<QSpinBox*>();
        QCOMPARE(boxes.size(), 6);
        QSpinBox* box = boxes.first();
        const QImage image = box->grab().toImage();
        const QColor background = box->palette().color(QPalette::Base);
        const int w = image.width(), h = image.height();
        // The arrows sit at the right end, one in each half.
        const QRect up(w - 16, 3, 14, h / 2 - 3), down(w - 16, h / 2, 14, h / 2 - 3);
        QVERIFY2(contrasting_pixels(image, up, background) >= 6, "no up arrow");
        QVERIFY2(contrasting_pixels(image, down, background) >= 6, "no down arrow");
        // ...and the value stays readable beside them.
        auto* field = box->findChild<QLineEdit*>();
        QVERIFY(field != nullptr);
        QVERIFY(field->width() >= box->fontMetrics().horizontalAdvance("1440"));
    }

    // The export's save dialog is Qt's own and takes the theme: its lists,
    // fields and background readable.
    void export_dialog_takes_the_theme_data() {
        QTest::addColumn<QString>("theme");
        QTest::newRow("dark") << "dark";
        QTest::newRow("light") << "light";
    }
    void export_dialog_takes_the_theme() {
        QFETCH(QString, theme);
        store_theme(theme);
        auto w = make_window();
        // Looked at while it is open, judged once it is closed.
        bool seen = false, own_dialog = false;
        double window = -1;
        QStringList unreadable;
        int views = 0;
        QTimer::singleShot(0, [&] {
            auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
            if (dialog == nullptr)
                return;
            seen = true;
            own_dialog = dialog->testOption(QFileDialog::DontUseNativeDialog);
            window = dialog->palette().color(QPalette::Window).lightnessF();
            for (QAbstractItemView* view : dialog->findChildren<QAbstractItemView*>()) {
                if (!view->isVisible() || qobject_cast<QHeaderView*>(view))
                    continue;
                ++views;
                if (!readable(view->palette()))
                    unreadable << QLatin1String(view->metaObject()->className());
            }
            for (QLineEdit* edit : dialog->findChildren<QLineEdit*>())
                if (edit->isVisible() && !readable(edit->palette()))
                    unreadable << QStringLiteral("QLineEdit");
            dialog->reject();
        });
        QCOMPARE(choose_export_file(w.get()).path, QString());
        QVERIFY(seen);
        QVERIFY(own_dialog);
        QVERIFY2(theme == QLatin1String("dark") ? window < 0.3 : window > 0.8,
                 qPrintable(QString::number(window)));
        QVERIFY(views >= 2); // the places and the folder's files
        QVERIFY2(unreadable.isEmpty(), qPrintable(unreadable.join(", ")));
    }

    // The "loading" overlay over the empty news table is in the theme's text
    // colour, at start-up and after a switch.
    void loading_overlay_follows_the_theme_data() {
        QTest::addColumn<QString>("from");
        QTest::addColumn<QString>("to");
        QTest::newRow("dark, then light") << "dark"
                                          << "light";
        QTest::newRow("light, then dark") << "light"
                                          << "dark";
    }
    void loading_overlay_follows_the_theme() {
        QFETCH(QString, from);
        QFETCH(QString, to);
        store_theme(from);
        auto w = make_window();
        w->show();
        QVERIFY(QTest::qWaitForWindowExposed(w.get()));
        NewsBlock* news = w->side_panel()->news_block();
        for (const QString& theme : {from, to}) {
            if (theme != from) {
                QComboBox* combo = w->form().theme_combo;
                combo->setCurrentIndex(combo->findData(theme));
                QCoreApplication::processEvents();
            }
            QLabel* overlay = news->warn_label();
            QVERIFY(overlay != nullptr);
            QCOMPARE(overlay->text(), QStringLiteral("Загрузка..."));
            overlay->ensurePolished();
            news->news_table()->ensurePolished();
            const QColor text = overlay->palette().color(QPalette::WindowText);
            const QColor table = news->news_table()->palette().color(QPalette::Base);
            QVERIFY2(std::abs(text.lightnessF() - table.lightnessF()) > 0.5,
                     qPrintable(theme + ": " + text.name() + " on " + table.name()));
            const QImage image = news->news_table()->viewport()->grab().toImage();
            QVERIFY(contrasting_pixels(image, image.rect(), table) > 100);
        }
    }

    // With KAVRO_SCREENSHOT_DIR set (scripts/screenshots), saves pictures of
    // the window in both themes and in English; otherwise there is nothing
    // to do.
    void screenshots_data() {
        QTest::addColumn<QString>("theme");
        QTest::addColumn<QString>("language");
        QTest::addColumn<QString>("file");
        QTest::newRow("dark") << "dark"
                              << "ru"
                              << "window-dark.png";
        QTest::newRow("light") << "light"
                               << "ru"
                               << "window-light.png";
        QTest::newRow("english") << "dark"
                                 << "en"
                                 << "window-english.png";
    }
    void screenshots() {
        QFETCH(QString, theme);
        QFETCH(QString, language);
        QFETCH(QString, file);
        const QString folder = qEnvironmentVariable("KAVRO_SCREENSHOT_DIR");
        if (folder.isEmpty())
            QSKIP("KAVRO_SCREENSHOT_DIR is not set");
        store_theme(theme);
        QTranslator translator;
        if (language != QLatin1String("ru")) {
            const QString qm = qEnvironmentVariable("KAVRO_BUILD_DIR") +
                               QStringLiteral("/bin/translations_") + language +
                               QStringLiteral(".qm");
            QVERIFY2(translator.load(qm), qPrintable(qm));
            QCoreApplication::installTranslator(&translator);
        }
        {
            auto w = std::make_unique<MainWindow>(language, parts_->deps());
            // A saved three-row table in mode 2 and a refused Start in the event log.
            MmTableEditor& editor = w->mm_editor();
            editor.addRow(MmRowTexts{}, false, true);
            editor.addRow(MmRowTexts{}, false, true);
            editor.update_mm_table(QStringLiteral("2"));
            w->form().userid_edit->setText(QStringLiteral("100200"));
            w->form().urlEdit->clear();
            w->saveData(false);
            w->start_client_thread();
            w->show();
            QVERIFY(QTest::qWaitForWindowExposed(w.get()));
            QCoreApplication::processEvents();
            QDir().mkpath(folder);
            QVERIFY(w->grab().save(folder + QLatin1Char('/') + file));
        }
        QCoreApplication::removeTranslator(&translator);
    }
};

QTEST_MAIN(TestAppearance)
#include "tst_appearance.moc"
