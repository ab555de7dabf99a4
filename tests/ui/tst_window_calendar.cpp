// The window runs the economic-calendar updater from start-up to close.
#include "filters/calendar_source.h"
#include "storage/error.h"
#include "storage/logging.h"
#include "storage/settings_files.h"
#include "support/test_env.h"
#include "window_fixture.h"

#include <QEvent>
#include <QLabel>
#include <QTemporaryDir>
#include <condition_variable>
#include <mutex>

using namespace kavro;
using namespace kavro::test;

namespace {

// A calendar with one event, or one that holds every fetch until cancel(),
// or one whose certificate has expired.
class WindowCalendar : public CalendarSource {
public:
    explicit WindowCalendar(bool hold, bool expired = false) : hold_(hold), expired_(expired) {}

    std::vector<CalendarRow> fetch(const CalendarRequest& request) override {
        std::unique_lock lock(m_);
        requests_.push_back(request);
        if (expired_)
            throw CalendarError("nfs.example:443: the certificate has expired",
                                {CalendarFailure::TlsExpired, QStringLiteral("nfs.example")});
        if (hold_) {
            cv_.wait(lock, [this] { return cancelled_; });
            left_ = true;
            throw Error("cancelled");
        }
        return {CalendarRow{Json(5), QStringLiteral("04/03/2026"), QStringLiteral("15:30"),
                            QStringLiteral("high"), QStringLiteral("USD"),
                            QStringLiteral("Core CPI m/m")}};
    }
    void cancel() override {
        std::lock_guard lock(m_);
        cancelled_ = true;
        cv_.notify_all();
    }
    std::vector<CalendarRequest> requests() const {
        std::lock_guard lock(m_);
        return requests_;
    }
    bool left() const {
        std::lock_guard lock(m_);
        return left_;
    }

private:
    const bool hold_;
    const bool expired_;
    mutable std::mutex m_;
    std::condition_variable cv_;
    std::vector<CalendarRequest> requests_;
    bool cancelled_ = false;
    bool left_ = false;
};

// Counts the paint events of a window.
class PaintCounter : public QObject {
public:
    PaintCounter(QWidget* window, int& count) : window_(window), count_(count) {
        window->installEventFilter(this);
    }
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == window_ && event->type() == QEvent::Paint)
            ++count_;
        return false;
    }

private:
    QWidget* window_;
    int& count_;
};

} // namespace

class TestWindowCalendar : public QObject {
    Q_OBJECT

    QTemporaryDir logs_;

private slots:
    void initTestCase() {
        klog::setup_file(logs_.filePath(QStringLiteral("log.txt")), klog::kMaxLogBytes, 1, false);
    }

    // Start-up starts the updater on the window's clock: the news of that
    // Moscow day and the next reach "news.json" without any user action.
    void start_up_fetches_the_news() {
        TempDataDir data;
        WindowParts parts;
        auto calendar = std::make_shared<WindowCalendar>(false);
        MainWindowDeps deps = parts.deps();
        deps.calendar_source = [calendar] { return calendar; };
        auto w = std::make_unique<MainWindow>(QStringLiteral("ru"), std::move(deps));
        QTRY_VERIFY_WITH_TIMEOUT(load_news().size() == 1, 20000);
        QCOMPARE(load_news()[0]["event"], Json("Core CPI m/m"));
        const CalendarRequest first = calendar->requests().at(0);
        QCOMPARE(first.time_zone, QStringLiteral("GMT +3:00"));
        QCOMPARE(first.first_date, QStringLiteral("04/03/2026"));
        QCOMPARE(first.last_date, QStringLiteral("05/03/2026"));
        QVERIFY(w->close());
    }

    // The updater (and its certificates) does not compete with the first
    // frame: a shown window starts it once that frame is painted.
    void updater_starts_after_the_first_frame() {
        TempDataDir data;
        WindowParts parts;
        auto calendar = std::make_shared<WindowCalendar>(false);
        MainWindowDeps deps = parts.deps();
        int painted = 0;
        std::vector<int> painted_at_start;
        deps.calendar_source = [calendar, &painted, &painted_at_start] {
            painted_at_start.push_back(painted);
            return calendar;
        };
        auto w = std::make_unique<MainWindow>(QStringLiteral("ru"), std::move(deps));
        PaintCounter counter(w.get(), painted);
        w->show();
        QVERIFY(painted_at_start.empty());
        QTRY_COMPARE_WITH_TIMEOUT(painted_at_start.size(), std::size_t(1), 20000);
        QVERIFY(painted_at_start[0] >= 1);
        QTRY_VERIFY_WITH_TIMEOUT(!calendar->requests().empty(), 20000);
        // Asking again changes nothing.
        w->finish_start_up();
        QCOMPARE(painted_at_start.size(), std::size_t(1));
        QVERIFY(w->close());
    }

    // A window closed before its start-up finished never starts the updater.
    void closed_window_starts_no_updater() {
        TempDataDir data;
        WindowParts parts;
        int started = 0;
        MainWindowDeps deps = parts.deps();
        deps.calendar_source = [&started] {
            ++started;
            return std::make_shared<WindowCalendar>(false);
        };
        auto w = std::make_unique<MainWindow>(QStringLiteral("ru"), std::move(deps));
        w->show();
        QVERIFY(w->close());
        for (int i = 0; i < 10; ++i)
            QCoreApplication::processEvents();
        w->finish_start_up();
        QCOMPARE(started, 0);
    }

    // A calendar that cannot be had is told in the news block with its
    // cause, not only on the console.
    void failing_calendar_is_shown() {
        TempDataDir data;
        WindowParts parts;
        auto calendar = std::make_shared<WindowCalendar>(false, true);
        MainWindowDeps deps = parts.deps();
        deps.calendar_source = [calendar] { return calendar; };
        auto w = std::make_unique<MainWindow>(QStringLiteral("ru"), std::move(deps));
        w->show();
        auto* notice = w->findChild<QLabel*>(QStringLiteral("calendar_notice"));
        QVERIFY(notice != nullptr);
        QTRY_VERIFY_WITH_TIMEOUT(!calendar->requests().empty(), 20000);
        QTRY_VERIFY_WITH_TIMEOUT((w->updateNewsTable(), notice->isVisible()), 20000);
        QCOMPARE(notice->text(),
                 QStringLiteral("Календарь не получен (сертификат nfs.example просрочен)"));
        if (!qEnvironmentVariableIsEmpty("KAVRO_SCREENSHOT_DIR"))
            w->grab().save(qEnvironmentVariable("KAVRO_SCREENSHOT_DIR") +
                           QStringLiteral("/window-calendar-notice.png"));
        QVERIFY(w->close());
    }

    // Closing the window stops the updater, even in the middle of a fetch,
    // before the application is told to quit.
    void close_stops_a_fetch_in_progress() {
        TempDataDir data;
        WindowParts parts;
        auto calendar = std::make_shared<WindowCalendar>(true);
        MainWindowDeps deps = parts.deps();
        deps.calendar_source = [calendar] { return calendar; };
        auto w = std::make_unique<MainWindow>(QStringLiteral("ru"), std::move(deps));
        QTRY_COMPARE_WITH_TIMEOUT(calendar->requests().size(), std::size_t(1), 20000);
        w->show();
        QVERIFY(w->close());
        QVERIFY(calendar->left());
        QCOMPARE(parts.quit_calls, 1);
        QVERIFY(!QFile::exists(data.file(QString::fromLatin1(NEWS_FILE))));
    }
};

QTEST_MAIN(TestWindowCalendar)
#include "tst_window_calendar.moc"
