// The last-resort hook: an error that escapes an event handler is logged as
// critical "Uncaught exception" and ends only that handler.
#include "storage/error.h"
#include "storage/logging.h"
#include "ui/application.h"

#include <QPushButton>
#include <QTimer>
#include <QtTest>

using namespace kavro;

namespace {

// QEvent::User starts the range Qt leaves to applications, so none of these four types can be
// mistaken for an event that Qt itself sends to the object.
const QEvent::Type kThrowStd = static_cast<QEvent::Type>(QEvent::User + 1);
const QEvent::Type kThrowOwn = static_cast<QEvent::Type>(QEvent::User + 2);
const QEvent::Type kThrowOther = static_cast<QEvent::Type>(QEvent::User + 3);
const QEvent::Type kCount = static_cast<QEvent::Type>(QEvent::User + 4);

QString read_log(const QString& file) {
    QFile f(file);
    f.open(QIODevice::ReadOnly);
    return QString::fromUtf8(f.readAll());
}

} // namespace

// Outside the anonymous namespace, so that its handler has a name in traces.
class Throwing : public QObject {
public:
    // Goes up for kCount alone, so a value of 1 means that exactly one such event got through.
    int handled = 0;

protected:
    bool event(QEvent* e) override {
        if (e->type() == kThrowStd)
            throw std::runtime_error("handler failed");
        if (e->type() == kThrowOwn)
            throw Error("own failure");
        // An int has no what() and no link to std::exception, so this covers the case where the
        // hook finds no message to log.
        if (e->type() == kThrowOther)
            throw 42;
        if (e->type() == kCount) {
            ++handled;
            return true;
        }
        return QObject::event(e);
    }
};

class TestUncaughtGui : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void escaping_error_is_logged_and_events_go_on_data();
    void escaping_error_is_logged_and_events_go_on();
    void button_handler_error_leaves_window_working();

private:
    QTemporaryDir dir_;
    QString log_;
};

// Runs before each data row as well as each function. The file is named after the function, so the
// three rows of the first test share one file; removing it keeps an earlier row's lines from being
// read as this row's.
void TestUncaughtGui::init() {
    log_ = dir_.filePath(QString("%1.txt").arg(QTest::currentTestFunction()));
    QFile::remove(log_);
    klog::setup_file(log_, klog::kMaxLogBytes, klog::kLogBackups, false);
}

// Runs after each row, also a failed one, and so ends the logging before the next init() removes
// the file.
void TestUncaughtGui::cleanup() {
    klog::shutdown();
}

void TestUncaughtGui::escaping_error_is_logged_and_events_go_on_data() {
    QTest::addColumn<int>("type");
    QTest::addColumn<QString>("description");
    QTest::newRow("standard error") << int(kThrowStd) << "std::runtime_error: handler failed";
    QTest::newRow("own error") << int(kThrowOwn) << "kavro::Error: own failure";
    QTest::newRow("not an exception class")
        << int(kThrowOther) << "unknown: non-standard exception";
}

void TestUncaughtGui::escaping_error_is_logged_and_events_go_on() {
    QFETCH(int, type);
    QFETCH(QString, description);
    Throwing target;
    // Both events are queued before any is delivered. Events of equal priority keep their posting
    // order, so the throwing one comes first and kCount is still waiting when it fails. The queue
    // takes ownership, hence the plain new.
    QCoreApplication::postEvent(&target, new QEvent(static_cast<QEvent::Type>(type)));
    QCoreApplication::postEvent(&target, new QEvent(kCount));
    QCoreApplication::processEvents();
    // The event after the failing one was still delivered.
    QCOMPARE(target.handled, 1);

    // Splitting an empty text still gives one empty string, so lines[0] exists even when nothing
    // was logged, and the check on it ends the test before lines[1] is read.
    const QStringList lines = read_log(log_).split('\n');
    QVERIFY2(lines[0].contains(QRegularExpression(R"(^\S+ \S+ CRITICAL Uncaught exception$)")),
             qPrintable(lines[0]));
    QCOMPARE(lines[1], description);
    QVERIFY(lines[2].startsWith("Traceback"));
    if (type == kThrowOwn) // our own errors carry the place they were raised
        QVERIFY(read_log(log_).contains("Throwing::event"));
}

void TestUncaughtGui::button_handler_error_leaves_window_working() {
    QWidget window;
    auto* failing = new QPushButton("Start", &window);
    auto* working = new QPushButton("Stop", &window);
    // Both buttons start at the window's origin; without the move one would cover the other.
    working->move(0, 40);
    int clicks = 0;
    // The connection is direct, so the error is thrown inside the button's handling of the mouse
    // release and passes through Qt's signal code on its way out.
    QObject::connect(failing, &QPushButton::clicked, [] { throw Error("start refused"); });
    QObject::connect(working, &QPushButton::clicked, [&] { ++clicks; });
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));

    QTest::mouseClick(failing, Qt::LeftButton);
    QTest::mouseClick(working, Qt::LeftButton);
    QCOMPARE(clicks, 1);
    // A timer whose handler fails keeps the loop running as well.
    QTimer::singleShot(0, [] { throw std::runtime_error("timer failed"); });
    bool later = false;
    // Due after the failing timer, so this handler can run only if the loop outlived that error.
    // QTRY_VERIFY runs the loop until the flag is set or its time is up.
    QTimer::singleShot(5, [&] { later = true; });
    QTRY_VERIFY(later);

    const QString log = read_log(log_);
    // One entry for the button and one for the timer. The exact count also shows that a single
    // error is not logged twice.
    QCOMPARE(log.count("CRITICAL Uncaught exception"), 2);
    QVERIFY(log.contains("kavro::Error: start refused"));
    QVERIFY(log.contains("std::runtime_error: timer failed"));
    QVERIFY(window.isVisible());
}

// Written out in place of a QTEST_MAIN macro so that the tests run under kavro::Application. The
// application object has to exist before a test creates a widget.
int main(int argc, char** argv) {
    kavro::Application app(argc, argv);
    TestUncaughtGui tc;
    return QTest::qExec(&tc, argc, argv);
}

#include "tst_uncaught_gui.moc"
