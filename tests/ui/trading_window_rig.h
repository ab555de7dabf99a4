#pragma once

// What the window tests that trade share: a temporary data folder, a log file
// of their own, the platform stand-in's options for one login, the window's
// dependencies with a quick engine and no calendar feed, and what a user does
// before trading: the login fields typed, the table entered and saved, Start.
// A test class holds one rig and calls its set-up and clean-up steps from
// its own initTestCase, init and cleanup.

#include "filters/calendar_source.h"
#include "filters/gui/side_panel.h"
#include "intake/port_scan.h"
#include "platform_sim.h"
#include "storage/credential_store.h"
#include "storage/error.h"
#include "storage/logging.h"
#include "support/engine_test_options.h"
#include "support/test_env.h"
#include "window_fixture.h"

#include <QCheckBox>
#include <QComboBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <chrono>
#include <cstdio>
#include <memory>

namespace kavro::test {

// No calendar: the updater never replaces the news file a test writes, and
// no test reaches out to the real feed.
class NoCalendar : public CalendarSource {
public:
    std::vector<CalendarRow> fetch(const CalendarRequest&) override {
        throw Error("no calendar in this test");
    }
};

// Qt's own warnings (sockets, TLS) go to the log file, so that the token
// checks read them too.
inline void qt_messages_to_log(QtMsgType, const QMessageLogContext&, const QString& text) {
    klog::warning("Qt: " + text);
}

// The side panel's check box of a pair, or null.
inline QCheckBox* pair_box(const MainWindow& w, const QString& name) {
    for (const auto& [n, box] : w.side_panel()->pair_checkboxes())
        if (n == name)
            return box;
    return nullptr;
}

class TradingWindowRig {
public:
    TradingWindowRig(QString user_id, QString api_token)
        : user(std::move(user_id)), token(std::move(api_token)) {}

    const QString user;
    const QString token;
    std::unique_ptr<TempDataDir> data;
    std::unique_ptr<WindowParts> parts;
    std::shared_ptr<UnblockTimers> timers;
    int receiver_port = 0;

    // initTestCase: false when the private Secret Service is missing, and
    // the test then skips.
    bool set_up_case() {
        if (!qEnvironmentVariableIsSet("KAVRO_PRIVATE_SECRET_SERVICE"))
            return false;
        qputenv("SSL_CERT_FILE", sim::PlatformSim::ca_file().toLocal8Bit());
        log_file_ = logs_.filePath(QStringLiteral("log.txt"));
        klog::setup_file(log_file_, klog::kMaxLogBytes, 1, false);
        qInstallMessageHandler(qt_messages_to_log);
        credential_store::set_timeout_ms(15000);
        return true;
    }
    // init: a fresh data folder, clock, message boxes and receiver ports.
    void set_up() {
        data = std::make_unique<TempDataDir>();
        parts = std::make_unique<WindowParts>();
        timers = std::make_shared<UnblockTimers>(parts->clock);
        receiver_port = free_port_range(5);
    }
    // cleanup: the end of the log when the test failed.
    void tear_down() {
        if (QTest::currentTestFailed())
            std::fprintf(stderr, "%s\n", qPrintable(log_text().right(12000)));
        if (timers)
            timers->shutdown();
    }

    sim::SimOptions sim_options() const {
        sim::SimOptions o;
        o.user_id = user;
        o.token = token;
        o.time_scale = 0.001; // a one-minute option ends after 60 ms
        return o;
    }

    // The engine makes its first worker passes at once; its waits are the
    // quick test ones unless a test sets its own.
    MainWindowDeps deps() const {
        using namespace std::chrono_literals;
        MainWindowDeps d = parts->deps();
        d.calendar_source = [] { return std::make_shared<NoCalendar>(); };
        d.engine_options = fast_engine_options(d.engine_options.clock);
        d.engine_options.reconnect_timeout = 1000ms;
        d.engine_options.request_timeout = 3000ms;
        d.engine_options.ping_period = 300ms;
        d.engine_options.pair_list_period = 6s;
        d.engine_options.unblock_timers = timers;
        d.receiver_options.first_port = receiver_port;
        d.receiver_options.keep_alive_seconds = 1;
        return d;
    }

    // Types the login fields, enters the table (rows of "mode;investment;
    // expiration;on_win;on_loss;take_profit;stop_loss") and saves it: what a
    // user does before the first Start.
    void prepare(MainWindow& w, const sim::PlatformSim& sim, const QStringList& rows) const {
        const MainForm& f = w.form();
        type_into(f.userid_edit, user);
        type_into(f.token_edit, token);
        type_into(f.urlEdit, sim.url());
        type_into(f.mt4Url, QStringLiteral("http://127.0.0.1"));
        MainWindow::set_combo_by_data(f.type_account, QStringLiteral("demo"));

        MmTableEditor& ed = w.mm_editor();
        type_into(ed.cell(0, kMmTypeColumn), rows[0].section(';', 0, 0));
        while (ed.rowCount() < rows.size())
            QTest::mouseClick(f.addButton, Qt::LeftButton);
        for (int r = 0; r < rows.size(); ++r) {
            const QStringList cells = rows[r].split(';');
            for (int c = kMmInvestmentColumn; c < kMmColumnCount; ++c)
                if (ed.cell(r, c)->text() != cells.value(c - 1))
                    type_into(ed.cell(r, c), cells.value(c - 1));
        }
        QTest::mouseClick(f.saveButton, Qt::LeftButton);
        QCOMPARE(parts->boxes->last_text(), QStringLiteral("Данные сохранены успешно!"));
    }

    // Start connects in the background: the buttons show the attempt at
    // once, the connected state once the platform has greeted. Returns when
    // signals can be traded: the receiver listens and the pair list is in.
    void start(MainWindow& w) const {
        QSignalSpy listening(w.receiver(), &SignalServerThread::listening);
        QTest::mouseClick(w.form().startButton, Qt::LeftButton);
        QVERIFY(!w.form().startButton->isEnabled());
        QVERIFY(w.form().stopButton->isEnabled());
        QTRY_VERIFY_WITH_TIMEOUT(w.is_connected(), 15000);
        QVERIFY(!w.form().startButton->isEnabled());
        QVERIFY(w.form().stopButton->isEnabled());
        QVERIFY(w.bot());
        QVERIFY(w.receiver()->port() > 0 || listening.count() > 0 || listening.wait(5000));
        QTRY_VERIFY_WITH_TIMEOUT(w.bot()->pair_list()->contains("pair_list"), 5000);
    }

    // prepare, then start.
    void connect(MainWindow& w, const sim::PlatformSim& sim, const QStringList& rows) const {
        prepare(w, sim, rows);
        if (!QTest::currentTestFailed())
            start(w);
    }

    QString log_text() const {
        QFile f(log_file_);
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
    }

private:
    QTemporaryDir logs_;
    QString log_file_;
};

} // namespace kavro::test
