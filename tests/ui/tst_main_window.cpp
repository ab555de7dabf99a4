// The main window without a platform: what start-up restores and builds,
// Start refused, Stop, the event log from many threads, the clock label, the
// token field's masking, the logs button, a receiver that cannot start, and
// closing. Connecting to the stand-in platform is in
// tst_window_credential_e2e.cpp (it needs the credential store).

#include "statistics/statistic_store.h"
#include "statistics/write_ahead.h"
#include "storage/error.h"
#include "storage/json.h"
#include "storage/logging.h"
#include "storage/paths.h"
#include "storage/settings_files.h"
#include "support/http_client.h"
#include "support/test_env.h"
#include "window_fixture.h"

#include <QComboBox>
#include <QDateTimeEdit>
#include <QDir>
#include <QFile>
#include <QFontMetrics>
#include <QGraphicsOpacityEffect>
#include <QLabel>
#include <QPushButton>
#include <QStatusBar>
#include <QTemporaryDir>
#include <mutex>
#include <thread>

using namespace kavro;
using namespace kavro::test;

namespace {

// Gives -1.0 when the widget has no opacity effect, a value no opacity can have, so a comparison
// with 1.0 or 0.5 fails plainly instead of dereferencing null.
double opacity_of(QWidget* w) {
    auto* effect = qobject_cast<QGraphicsOpacityEffect*>(w->graphicsEffect());
    return effect ? effect->opacity() : -1.0;
}

// The checks here return only from this helper when they fail. The failure is recorded, but the
// calling test goes on with its next line.
void verify_idle(const MainWindow& w) {
    QVERIFY(!w.is_connected());
    QVERIFY(!w.bot());
    QVERIFY(w.form().startButton->isEnabled());
    QVERIFY(!w.form().stopButton->isEnabled());
    QCOMPARE(opacity_of(w.form().startButton), 1.0);
    QCOMPARE(opacity_of(w.form().stopButton), 0.5);
}

} // namespace

// Each test builds its own window as a local over data_ and parts_, so the window is gone before
// init() replaces them for the next test. Anything a window should find on disk has to be written
// between init() and make_window().
class TestMainWindow : public QObject {
    Q_OBJECT

    QTemporaryDir logs_;
    // Members are destroyed in reverse order, so parts_ goes before the data directory, and the
    // log directory goes last.
    std::unique_ptr<TempDataDir> data_;
    std::unique_ptr<WindowParts> parts_;

    // Takes the dependencies by value, so a test can change single entries of parts_->deps() and
    // hand the result over. The language is fixed to "ru" because the expected texts below are
    // literal Russian strings.
    std::unique_ptr<MainWindow> make_window(MainWindowDeps deps) {
        return std::make_unique<MainWindow>(QStringLiteral("ru"), std::move(deps));
    }
    std::unique_ptr<MainWindow> make_window() { return make_window(parts_->deps()); }

private slots:
    // Runs once, before the first test. The log file lies outside the per-test data directory, so
    // it collects the lines of the whole run; the broken settings test reads it back to look for a
    // leaked token.
    void initTestCase() {
        klog::setup_file(logs_.filePath(QStringLiteral("log.txt")), klog::kMaxLogBytes, 1, false);
    }
    // Runs before every test function and again before every data row, so no row sees the files or
    // message boxes of the row before it.
    void init() {
        data_ = std::make_unique<TempDataDir>();
        parts_ = std::make_unique<WindowParts>();
    }

    void start_up_builds_the_window() {
        auto w = make_window();
        const MainForm& f = w->form();
        QCOMPARE(w->windowTitle(), QStringLiteral("Kavro Rororav"));
        QCOMPARE(w->size(), QSize(1360, 600));
        // Objects given to deleteLater() go away only when their deferred delete event is handled,
        // and no event loop has run yet. Without this flush a status bar waiting for deletion
        // would still be counted below.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        // The form's status bar is gone; the status line is the only one.
        const auto bars = w->findChildren<QStatusBar*>();
        QCOMPARE(bars.size(), 1);
        QCOMPARE(bars[0]->objectName(), QStringLiteral("linkStatusBar"));
        QCOMPARE(w->link_label()->text(),
                 QStringLiteral("Приёмник: запустится после «Старт» · MetaTrader: обращений "
                                "не было · Сигналов не было · Платформа: не подключена"));

        // The item data is the kind that is saved and compared, the item text is what the user
        // reads. Both are checked by position, and account_labels() has to map the same kind to
        // the same text.
        QCOMPARE(f.type_account->count(), 3);
        const QStringList kinds{"real_rub", "real_dollar", "demo"};
        const QStringList labels{"Реальный RUB", "Реальный USD", "Демо аккаунт"};
        for (int i = 0; i < 3; ++i) {
            QCOMPARE(f.type_account->itemData(i).toString(), kinds[i]);
            QCOMPARE(f.type_account->itemText(i), labels[i]);
            QCOMPARE(w->account_labels().value(kinds[i]), labels[i]);
        }
        // The statistics filter has one entry more than the login list: "any", which is also the
        // one selected at start.
        QCOMPARE(f.type_account_statistic->count(), 4);
        QCOMPARE(f.type_account_statistic->currentData().toString(), QStringLiteral("any"));
        QCOMPARE(f.type_account_statistic->currentText(), QStringLiteral("Любой"));

        // The statistics tab gets its period as its contents are made.
        w->build_statistics_tabs();
        // The same day as in the event log stamps expected below, so the period follows the test
        // clock and not the real date. It runs from 99999 days back, some 273 years, to the day
        // after today, 5 March 2026.
        const QDate today(2026, 3, 4);
        QCOMPARE(f.dateTimeEdit_1->date(), today.addDays(-99999));
        QCOMPARE(f.dateTimeEdit_2->date(), today.addDays(1));

        QCOMPARE(f.theme_combo->count(), 2);
        QCOMPARE(f.theme_combo->currentData().toString(), w->theme());

        // Idle, not paused, nothing connected or listening.
        verify_idle(*w);
        QVERIFY(!w->trading_paused());
        QVERIFY(!w->receiver_started());
        // The list already has an item selected, but with no saved login data that selection does
        // not yet count as an account type.
        QVERIFY(!w->account_type());
        QVERIFY(w->settings() && w->settings()->contains("schedule"));
        QCOMPARE(w->isInNewsBlackout(QStringLiteral("EURUSD")).first, false);
    }

    // Each row gives the text of the saved login file and what the window should show for it. An
    // empty "auth" means that no file is written at all.
    void restores_the_saved_login_data_data() {
        QTest::addColumn<QString>("auth");
        QTest::addColumn<QString>("user_id");
        QTest::addColumn<QString>("mt4");
        QTest::addColumn<QString>("account"); // selected kind and account_type; "-": none

        QTest::newRow("no auth data") << ""
                                      << ""
                                      << ""
                                      << "-";
        QTest::newRow("without mt4_url")
            << R"({"selected_type_account": "demo", "user_id": "42", "url": "wss://a.b"})"
            << "42"
            << "http://127.0.0.1"
            << "demo";
        QTest::newRow("with mt4_url") << R"({"selected_type_account": "real_dollar", "user_id": "7",
                   "mt4_url": "http://127.0.0.1:81"})"
                                      << "7"
                                      << "http://127.0.0.1:81"
                                      << "real_dollar";
        // An unknown kind leaves the first item selected, which becomes the kind.
        QTest::newRow("unknown account kind")
            << R"({"selected_type_account": "gold", "user_id": "7"})"
            << "7"
            << "http://127.0.0.1"
            << "real_rub";
    }
    // The file has to exist before make_window(), since the fields are checked right after
    // construction with no further load call.
    void restores_the_saved_login_data() {
        QFETCH(QString, auth);
        QFETCH(QString, user_id);
        QFETCH(QString, mt4);
        QFETCH(QString, account);
        if (!auth.isEmpty())
            write_file(data_->file(AUTH_DATA_FILE), sstr(auth));
        auto w = make_window();
        const MainForm& f = w->form();
        QCOMPARE(f.userid_edit->text(), user_id);
        // Without a saved login the window must also not create the file merely by starting.
        if (auth.isEmpty()) {
            QVERIFY(!w->account_type());
            QVERIFY(!QFile::exists(data_->file(AUTH_DATA_FILE)));
            return;
        }
        QCOMPARE(f.mt4Url->text(), mt4);
        QCOMPARE(f.type_account->currentData().toString(), account);
        // An unset account type becomes an empty string here, so it shows up as a failed
        // comparison rather than a read of an empty optional.
        QCOMPARE(w->account_type().value_or(QString()), account);
    }

    // All three login fields are filled, so the unsaved money management table is the only reason
    // left to refuse.
    void start_is_refused_before_the_table_is_saved() {
        auto w = make_window();
        w->form().token_edit->setText(QStringLiteral("t"));
        w->form().userid_edit->setText(QStringLiteral("1"));
        w->form().urlEdit->setText(QStringLiteral("wss://127.0.0.1:1"));
        QTest::mouseClick(w->form().startButton, Qt::LeftButton);

        const auto shown = parts_->boxes->shown();
        QCOMPARE(shown.size(), 1);
        QCOMPARE(shown[0].kind, MessageBoxes::Kind::Warning);
        QCOMPARE(shown[0].title, QStringLiteral("Внимание"));
        QCOMPARE(shown[0].text,
                 QStringLiteral("Необходимо настроить мани-менеджмент перед подключением к "
                                "платформе."));
        // This refusal is told in a message box only; the event log stays empty.
        QVERIFY(event_log(*w).isEmpty());
        verify_idle(*w);
        // The login file must not appear, as a refused start saves nothing.
        QVERIFY(!QFile::exists(data_->file(AUTH_DATA_FILE)));
    }

    // The rows hold object names. The test compares them with objectName() to pick the one field
    // to leave empty, so renaming a field in the form breaks the match.
    void start_is_refused_with_an_empty_field_data() {
        QTest::addColumn<QString>("empty");
        QTest::newRow("token") << "token_edit";
        QTest::newRow("user id") << "userid_edit";
        QTest::newRow("platform address") << "urlEdit";
    }
    void start_is_refused_with_an_empty_field() {
        QFETCH(QString, empty);
        auto w = make_window();
        // Saving the table first gets past the earlier refusal, so the click on Start reaches the
        // check of the fields.
        QTest::mouseClick(w->form().saveButton, Qt::LeftButton);
        QVERIFY(w->allowToRunBot());
        // Edits after the save do not take the permission back.
        type_into(w->mm_editor().cell(0, kMmInvestmentColumn), QStringLiteral("5"));
        // The successful save shows a box of its own. It is cleared so that the check below sees
        // only what Start shows.
        parts_->boxes->clear();

        for (QLineEdit* e : {w->form().token_edit, w->form().userid_edit, w->form().urlEdit})
            e->setText(e->objectName() == empty ? QString() : QStringLiteral(" x "));
        QTest::mouseClick(w->form().startButton, Qt::LeftButton);

        // Unlike the refusal for an unsaved table, this one goes to the event log and shows no
        // box.
        QVERIFY(parts_->boxes->shown().isEmpty());
        QCOMPARE(
            event_log(*w),
            QStringList{"2026-03-04, 12:00:00: Отказано. Заполните поля UserId и Token и url!"});
        verify_idle(*w);
        QVERIFY(!QFile::exists(data_->file(AUTH_DATA_FILE)));
    }

    void start_that_cannot_store_the_token_says_why() {
        // Only where no credential store can be reached: elsewhere this would
        // write into the user's own keyring.
        if (qEnvironmentVariableIsSet("DBUS_SESSION_BUS_ADDRESS") ||
            qEnvironmentVariableIsSet("DISPLAY"))
            QSKIP("a session bus is reachable here");
        // With the table saved and all fields filled, neither of the two refusals above applies,
        // and Start goes on to storing the token.
        auto w = make_window();
        QTest::mouseClick(w->form().saveButton, Qt::LeftButton);
        w->form().token_edit->setText(QStringLiteral("t"));
        w->form().userid_edit->setText(QStringLiteral("1"));
        w->form().urlEdit->setText(QStringLiteral("wss://127.0.0.1:1"));
        QTest::mouseClick(w->form().startButton, Qt::LeftButton);
        // The store is tried off the GUI thread; the answer comes back to it.
        QTRY_COMPARE_WITH_TIMEOUT(
            lines_containing(*w, QStringLiteral("Старт не выполнен: Error: ")), 1, 70000);
        // After the failure the buttons are back in their idle state, and no login file was
        // written for a token that could not be stored.
        verify_idle(*w);
        QVERIFY(!QFile::exists(data_->file(AUTH_DATA_FILE)));
    }

    // With no engine to stop, the call still pauses trading and writes one line, and the buttons
    // stay as they were when idle.
    void stop_without_an_engine_pauses_and_says_so() {
        auto w = make_window();
        w->stop_client_thread();
        QVERIFY(w->trading_paused());
        verify_idle(*w);
        QCOMPARE(event_log(*w), QStringList{"2026-03-04, 12:00:00: Торговля приостановлена."});

        // A stop request from another thread with no engine left is dropped.
        std::thread([&] { w->stop_client_thread(); }).join();
        // Handles whatever the other thread may have posted to this one. Without it the count
        // below could pass only because a second line had not arrived yet. The single line is the
        // one from the direct call above.
        QCoreApplication::processEvents();
        QCOMPARE(lines_containing(*w, QStringLiteral("Торговля приостановлена.")), 1);
    }

    // Four writers of 150 lines each, three threads and the GUI thread, share one counter. The log
    // must end with 600 lines, where the line at index i carries the number i + 1.
    void event_log_lines_keep_call_order_across_threads() {
        auto w = make_window();
        std::mutex order;
        int sequence = 0;
        constexpr int kPerThread = 150;
        auto writer = [&] {
            for (int i = 0; i < kPerThread; ++i) {
                // The lock covers both taking the number and the call to log_message(), so numbers
                // and calls have the same order. With the lock on the counter alone, a thread
                // holding 5 could be overtaken by the one holding 6.
                std::lock_guard<std::mutex> lock(order);
                w->log_message(QString::number(++sequence));
            }
        };
        std::thread a(writer), b(writer), c(writer);
        writer(); // the GUI thread writes at once, between the others' lines
        // The GUI thread handles no events while it waits here, or while it waits for the lock in
        // its own writer. So log_message() must not wait for the GUI thread when called from
        // another one, or the test would hang.
        a.join();
        b.join();
        c.join();
        // Keeps the event loop running until the lines posted by the other threads have been
        // added.
        QTRY_COMPARE(event_log(*w).size(), 4 * kPerThread);
        const QStringList lines = event_log(*w);
        for (int i = 0; i < lines.size(); ++i)
            QCOMPARE(lines[i], QStringLiteral("2026-03-04, 12:00:00: %1").arg(i + 1));
    }

    void event_log_line_is_html_with_a_moscow_time_stamp() {
        auto w = make_window();
        // The 900 after the seconds must not round the stamp up: 23:59:58 is expected, not
        // 23:59:59.
        parts_->clock->set(moscow_datetime(2026, 12, 31, 23, 59, 58, 900));
        w->log_message(QStringLiteral("<span style='color:red'>Ошибка</span> <b>1</b>"));
        // The event log is compared as plain text, so the tags must have been rendered and not
        // shown. The colour is looked up separately in the HTML, where the browser writes red as
        // #ff0000.
        QCOMPARE(event_log(*w), QStringList{"2026-12-31, 23:59:58: Ошибка 1"});
        QVERIFY(w->form().textBrowser->toHtml().contains(QStringLiteral("color:#ff0000")));
    }

    void clock_label_shows_moscow_time_without_a_ping() {
        auto w = make_window();
        parts_->clock->set(moscow_datetime(2026, 3, 4, 9, 5, 7));
        // Called directly, so the first text is there without waiting for the timer. With no
        // connection the text ends after the time and has no ping part.
        w->updateTransParentTime();
        QLabel* label = w->form().stats_overlay_time;
        QCOMPARE(label->text(), QStringLiteral("Дата и время (МСК): 04-03-2026 09:05:07"));
        QVERIFY(label->styleSheet().contains(QStringLiteral("bold")));
        // The timer keeps it current.
        parts_->clock->advance_ms(61'000);
        QTRY_COMPARE_WITH_TIMEOUT(label->text(),
                                  QStringLiteral("Дата и время (МСК): 04-03-2026 09:06:08"), 3000);
    }

    void clock_label_has_room_for_its_longest_text() {
        auto w = make_window();
        w->show();
        QVERIFY(QTest::qWaitForWindowExposed(w.get()));
        QLabel* label = w->form().stats_overlay_time;
        label->setText(QStringLiteral("Дата и время (МСК): 31-12-2026 23:59:59 Пинг: 1234 ms"));
        // The label is drawn bold through its style sheet, so the text is measured in bold; the
        // plain font would give too small a width.
        QFont bold = label->font();
        bold.setBold(true);
        // The window must still have its start size. A label that made the window wider would pass
        // the width check below without really fitting.
        QCOMPARE(w->size(), QSize(1360, 600));
        QTRY_VERIFY(label->contentsRect().width() >=
                    QFontMetrics(bold).horizontalAdvance(label->text()));
    }

    // "content" is the damaged file as found, "kept" is what the copy set aside must hold. In the
    // login row everything from the "token" key onwards is dropped, so only the user id member and
    // the comma after it remain.
    void broken_settings_files_are_moved_aside_and_told_data() {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QByteArray>("kept");
        QTest::newRow("half-written table")
            << "mm_data.log" << QByteArray("{\"0\": {\"investment\": \"10")
            << QByteArray("{\"0\": {\"investment\": \"10");
        // A token cut short is no token: not taken, but not kept either.
        QTest::newRow("login cut off after an old token member")
            << "auth_data.log" << QByteArray("{\"user_id\": \"42\", \"token\": \"TKN-old-secret")
            << QByteArray("{\"user_id\": \"42\", ");
    }
    void broken_settings_files_are_moved_aside_and_told() {
        QFETCH(QString, file);
        QFETCH(QByteArray, content);
        QFETCH(QByteArray, kept);
        // A copy used before: its pairs and schedule are on disk.
        save_additional_settings_data(default_additional_settings());
        write_file(data_->file(file), content.toStdString());
        auto w = make_window(); // starts, with the defaults

        QCOMPARE(
            lines_containing(*w, QStringLiteral("Файл ") + file + QStringLiteral(" не читается")),
            1);
        const auto shown = parts_->boxes->shown();
        QCOMPARE(shown.size(), 1);
        QCOMPARE(shown[0].title, QStringLiteral("Внимание"));
        QVERIFY(shown[0].text.contains(file + QStringLiteral(".broken-")));
        // The end of the name is not known in advance, so the copy is found by pattern. There must
        // be exactly one.
        const QStringList aside = QDir(data_->path()).entryList({file + ".broken-*"}, QDir::Files);
        QCOMPARE(aside.size(), 1);
        // Kept as it was, except a token, which never stays in a file.
        QCOMPARE(QByteArray::fromStdString(read_file(data_->file(aside[0]))), kept);
        // The box also says what the loss means, and that differs by file: the table falls back to
        // defaults, while the login fields are left empty.
        QVERIFY(shown[0].text.contains(file == QLatin1String("mm_data.log")
                                           ? QStringLiteral("Использованы значения по умолчанию.")
                                           : QStringLiteral("Поля входа пусты")));
        // One default row, written to a new file; the login fields stay empty.
        QCOMPARE(w->mm_editor().rowCount(), 1);
        if (file == QLatin1String("auth_data.log"))
            QVERIFY(w->form().userid_edit->text().isEmpty());
        // The old token never reaches the log.
        QVERIFY(!qstr(read_file(logs_.filePath(QStringLiteral("log.txt")))).contains("TKN-old"));
    }

    void what_the_last_run_left_is_told_at_start() {
        // The last run died with a request sent and no answer, and its
        // statistics file no longer reads. The start-up recovery (run by the
        // program before the window) keeps the file aside; the window tells
        // both, the request in red with what it was.
        const QByteArray broken("{\"summary\": {}, \"trades\": [{\"option_id\"");
        write_file(data_->file(STATISTIC_FILE_NAME), broken.toStdString());
        write_file(write_ahead_path(), dump_json(Json{{"kind", "intent"},
                                                      {"id", "gone-1"},
                                                      {"pid", 0x3ffffff0},
                                                      {"pair", "GBPUSD"},
                                                      {"direction", "down"},
                                                      {"stake", 12.5},
                                                      {"expiration", "00:03:00"},
                                                      {"type_account", "real_rub"},
                                                      {"time", "04-03-2026 09:05:00"}},
                                                 {-1, false}) +
                                           "\n");
        // Stands for the step the program takes before it makes the window. It has to come after
        // both files are written and before make_window(), which tells what this step found.
        QCOMPARE(recover_write_ahead_record().unanswered.size(), std::size_t{1});
        auto w = make_window();

        // The sentence is put together from the record: "GBPUSD" and "down" become GBPUSD:down,
        // the stake 12.5 gets the rouble sign from "real_rub", and the expiration and time are
        // copied as they are.
        QCOMPARE(
            lines_containing(
                *w,
                QStringLiteral(
                    "Опцион GBPUSD:down на ₽12.5, экспирация 00:03:00, мог "
                    "открыться на платформе: ответ не получен (программа "
                    "остановилась до ответа; запрос отправлен 04-03-2026 "
                    "09:05:00).")),
            1);
        QVERIFY(w->form().textBrowser->toHtml().contains(QStringLiteral("color:#ff0000")));
        QCOMPARE(lines_containing(*w, QStringLiteral("Файл statistic_data.json не читается")), 1);
        QCOMPARE(lines_containing(*w, QStringLiteral("Начат новый файл")), 1);
        const QStringList aside =
            QDir(data_->path()).entryList({QStringLiteral("statistic_data.json.broken-*")});
        QCOMPARE(aside.size(), 1);
        QCOMPARE(QByteArray::fromStdString(read_file(data_->file(aside[0]))), broken);
        // Told once: a later tick or start says nothing more.
        QVERIFY(take_unanswered_options().empty());
        QVERIFY(recover_write_ahead_record().unanswered.empty());
        // The record is reached through free functions and not through the window, so the test
        // closes it itself before the next one moves to another data directory.
        close_write_ahead();
    }

    void failed_save_holds_trading_without_freezing() {
        auto w = make_window();
        QTest::mouseClick(w->form().saveButton, Qt::LeftButton);
        QVERIFY(!w->trading_paused());
        // A folder in place of the file: the write fails at the rename.
        QVERIFY(QFile::remove(data_->file(MM_DATA_FILE)));
        // The inner folder keeps the obstacle from being empty, so a plain removal of the target
        // would not clear it either.
        QVERIFY(QDir().mkpath(data_->file(MM_DATA_FILE) + QStringLiteral("/in-the-way")));
        parts_->boxes->clear();
        QTest::mouseClick(w->form().saveButton, Qt::LeftButton);
        QVERIFY(parts_->boxes->last_text().startsWith(QStringLiteral("Таблица не сохранена")));
        // Signals are held (as paused) until a save succeeds; the user is told.
        QVERIFY(w->trading_paused());
        QCOMPARE(lines_containing(*w, QStringLiteral("сигналы не торгуются до успешного "
                                                     "сохранения")),
                 1);
        // Once the obstacle is gone, an ordinary save is enough to lift the hold; no restart or
        // separate resume is needed.
        QVERIFY(QDir(data_->file(MM_DATA_FILE)).removeRecursively());
        QTest::mouseClick(w->form().saveButton, Qt::LeftButton);
        QCOMPARE(parts_->boxes->last_text(), QStringLiteral("Данные сохранены успешно!"));
        QVERIFY(!w->trading_paused());
        QCOMPARE(lines_containing(*w, QStringLiteral("торговля возобновлена")), 1);
    }

    void token_shows_only_while_its_field_has_the_focus() {
        auto w = make_window();
        w->show();
        // Focus events reach a field only in the active window, so the window is made active and
        // waited for before any focus is moved.
        QApplication::setActiveWindow(w.get());
        QVERIFY(QTest::qWaitForWindowActive(w.get()));
        QLineEdit* token = w->form().token_edit;
        // The test needs the focus to begin elsewhere; otherwise the masked state below would
        // prove nothing.
        QVERIFY(QApplication::focusWidget() != token);
        QCOMPARE(token->echoMode(), QLineEdit::Password);

        token->setFocus();
        QTRY_COMPARE(token->echoMode(), QLineEdit::Normal);
        w->form().userid_edit->setFocus();
        QTRY_COMPARE(token->echoMode(), QLineEdit::Password);
        // A second round, leaving for a different field, shows that the masking does not depend on
        // where the focus goes and works more than once.
        token->setFocus();
        QTRY_COMPARE(token->echoMode(), QLineEdit::Normal);
        w->form().mt4Url->setFocus();
        QTRY_COMPARE(token->echoMode(), QLineEdit::Password);
    }

    void logs_button_opens_the_logs_folder() {
        // Declared before the window because the callback keeps a reference to it, so it outlives
        // every call the window can make. The replaced callback also keeps a real file manager
        // from opening.
        QStringList opened;
        MainWindowDeps deps = parts_->deps();
        deps.open_folder = [&](const QString& path) {
            opened << path;
            return true;
        };
        auto w = make_window(std::move(deps));
        QTest::mouseClick(w->form().logsButton, Qt::LeftButton);
        QCOMPARE(opened, QStringList{instance_paths().logs_folder});
    }

    void open_folder_creates_the_folder_and_starts_the_file_manager() {
        // A stand-in "xdg-open" that writes down its arguments.
        QTemporaryDir bin;
        // The script writes each argument on a line of its own, so a path split at its spaces
        // would show up as several lines.
        const QString record = bin.filePath(QStringLiteral("args"));
        write_file(bin.filePath(QStringLiteral("xdg-open")),
                   "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" + sstr(record) + "'\n");
        QFile::setPermissions(bin.filePath(QStringLiteral("xdg-open")),
                              QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        const QByteArray old_path = qgetenv("PATH");
        qputenv("PATH", bin.path().toLocal8Bit() + ':' + old_path);

        // Neither the folder nor its parent exists yet, and both names have a space.
        const QString folder = data_->file(QStringLiteral("new logs/with space"));
        const bool started = open_folder(folder);
        // Put back before the first check, because a failing check returns from the test at once
        // and would leave the changed PATH to the tests after it.
        qputenv("PATH", old_path);
        QVERIFY(started);
        QVERIFY(QFileInfo(folder).isDir());
        // The script runs as a separate process, and the shell creates the output file before
        // printf fills it. Waiting only for the file to exist could read it empty.
        QTRY_VERIFY(QFile::exists(record) && !read_file(record).empty());
        QCOMPARE(qstr(read_file(record)), folder + QLatin1Char('\n'));
    }

    void receiver_that_cannot_start_is_told_in_the_event_log_data() {
        QTest::addColumn<bool>("unreadable_address");
        QTest::addColumn<QString>("told");
        QTest::newRow("no free port") << false << "Не удалось найти свободный порт";
        // The settings' own error (English, technical) stays in the log file.
        QTest::newRow("address that cannot be read")
            << true << "не удалось прочитать адрес MetaTrader из настроек";
    }
    void receiver_that_cannot_start_is_told_in_the_event_log() {
        QFETCH(bool, unreadable_address);
        QFETCH(QString, told);
        MainWindowDeps deps = parts_->deps();
        if (unreadable_address)
            deps.receiver_options.listen_host = []() -> QString {
                throw Error("auth_data.json: permission denied");
            };
        else
            deps.receiver_options.listen_host = [] { return QStringLiteral("127.0.0.1"); };
        // Every port is reported as taken, so the search for a free one has to give up. In the row
        // with the unreadable address, the address error is the one told.
        deps.receiver_options.port_in_use = [](int) { return true; };
        auto w = make_window(std::move(deps));
        w->vovezid_to_server();
        // If this second call started the receiver again, the failure would be told twice and the
        // count of one below would not hold.
        w->vovezid_to_server(); // started once per run
        QVERIFY(w->receiver_started());
        QTRY_COMPARE(lines_containing(*w, QStringLiteral("Приёмник сигналов не запущен: ") + told +
                                              QStringLiteral(". Сигналы")),
                     1);
        // The message adds its own ". Сигналы" after the reason, so a reason that already ended in
        // a full stop would show two in a row.
        QCOMPARE(lines_containing(*w, QStringLiteral("порт..")), 0);
        QCOMPARE(lines_containing(*w, QStringLiteral("permission denied")), 0);
        // The receiver thread must end by itself after the failure; nothing here asks it to stop.
        QVERIFY(w->receiver()->wait(2000));
        // The status line says so too, and the check of the receiver.
        QTRY_VERIFY(w->link_label()->text().startsWith(QStringLiteral("Приёмник: не работает")));
        // Checking a receiver that is not running answers at once in the log and points to the
        // reason given earlier, without repeating it.
        QTest::mouseClick(w->check_receiver_button(), Qt::LeftButton);
        QCOMPARE(lines_containing(*w, QStringLiteral("Проверка приёма: приёмник сигналов не "
                                                     "работает (причина выше в журнале).")),
                 1);
    }

    void close_stops_the_receiver_and_ends_the_application() {
        MainWindowDeps deps = parts_->deps();
        deps.receiver_options.listen_host = [] { return QStringLiteral("127.0.0.1"); };
        // Takes ports that are free now, so that the receiver can really listen whatever else runs
        // on the machine.
        deps.receiver_options.first_port = free_port_range(5);
        auto w = make_window(std::move(deps));
        // Connected before the receiver is started, so the signal from its thread cannot be
        // missed. It also shows that the receiver object exists before its start.
        QSignalSpy listening(w->receiver(), &SignalServerThread::listening);
        w->vovezid_to_server();
        QVERIFY(listening.wait(5000));
        w->show();
        QVERIFY(w->close());
        // Checked with no waiting: by the time close() returns, the receiver thread must have
        // ended.
        QVERIFY(!w->receiver()->isRunning());
        // Quitting goes through a counter in the test parts, so the request is seen, exactly once,
        // without ending the test program.
        QCOMPARE(parts_->quit_calls, 1);
    }
};

// Makes the application object and runs the private slots in the order of their declaration. The
// moc file is included after it because the Q_OBJECT class is declared in this .cpp and not in a
// header.
QTEST_MAIN(TestMainWindow)
#include "tst_main_window.moc"
