// What the window shows of the link, with the platform stand-in over
// verified TLS, the token in a private Secret Service and a real HTTP client
// as the terminal: the status line (the receiver's address, the terminal's
// last contact, the last signal, the platform), the check of the receiver,
// a refused signal's line in its own colour, the chosen account's balance.

#include "engine/trade_gate.h"
#include "platform_sim.h"
#include "support/http_client.h"
#include "trading_window_rig.h"

#include <QTextBlock>
#include <QTextDocument>

using namespace kavro;
using namespace kavro::test;
using sim::PlatformSim;

namespace {

const QString kUser = QStringLiteral("4712");
const QString kToken = QStringLiteral("TKN-link-7d31a2-secret");

// The colour of the event-log text that holds `part`; invalid when none does.
QColor colour_of_line(const MainWindow& w, const QString& part) {
    const QTextDocument* doc = w.form().textBrowser->document();
    for (QTextBlock b = doc->begin(); b.isValid(); b = b.next()) {
        if (!b.text().contains(part))
            continue;
        for (auto it = b.begin(); !it.atEnd(); ++it) {
            const QTextFragment f = it.fragment();
            if (f.text().contains(part.left(20)))
                return f.charFormat().foreground().color();
        }
    }
    return {};
}

} // namespace

class TestWindowLink : public QObject {
    Q_OBJECT

    TradingWindowRig rig_{kUser, kToken};

    QString status(const MainWindow& w) {
        // What the one-second clock tick does.
        const_cast<MainWindow&>(w).updateTransParentTime();
        return w.link_label()->text();
    }

private slots:
    void initTestCase() {
        if (!rig_.set_up_case())
            QSKIP("needs the private Secret Service of scripts/with-secret-service");
    }
    void init() { rig_.set_up(); }
    void cleanup() { rig_.tear_down(); }

    void status_line_follows_the_receiver_the_terminal_and_the_platform();
    void refused_signal_has_its_own_colour_and_says_why();
    void balance_of_the_chosen_account_follows_the_platform();
    void token_never_logged(); // keep last
};

void TestWindowLink::status_line_follows_the_receiver_the_terminal_and_the_platform() {
    PlatformSim sim(rig_.sim_options());
    auto w = std::make_unique<MainWindow>(QStringLiteral("ru"), rig_.deps());
    w->show();
    QVERIFY(status(*w).startsWith(QStringLiteral("Приёмник: запустится после «Старт»")));
    // Nothing to check before the receiver runs: the user is told when it does.
    QTest::mouseClick(w->check_receiver_button(), Qt::LeftButton);
    QCOMPARE(lines_containing(*w, QStringLiteral("Проверка приёма: приёмник сигналов запускается "
                                                 "при первом «Старт».")),
             1);
    rig_.connect(*w, sim, {"0;10;00:01:00;1;1;100000;100"});
    QVERIFY(!QTest::currentTestFailed());

    // Listening: the address to give the expert advisor, and the platform.
    const QString address =
        QStringLiteral("Приёмник: 127.0.0.1:") + QString::number(rig_.receiver_port);
    QTRY_VERIFY(status(*w).contains(address));
    QTRY_VERIFY(status(*w).contains(QStringLiteral("Платформа: подключена")));
    QVERIFY(status(*w).contains(QStringLiteral("MetaTrader: обращений не было")));
    QVERIFY(status(*w).contains(QStringLiteral("Сигналов не было")));

    // The program's own check: the round trip in the event log, the button
    // back once it is over, and no contact of the terminal.
    QPushButton* check = w->check_receiver_button();
    QCOMPARE(check->objectName(), QStringLiteral("checkReceiverButton"));
    QTest::mouseClick(check, Qt::LeftButton);
    const QString answered = QStringLiteral("Проверка приёма: приёмник 127.0.0.1:") +
                             QString::number(rig_.receiver_port) + QStringLiteral(" ответил за ");
    QTRY_COMPARE_WITH_TIMEOUT(lines_containing(*w, answered), 1, 5000);
    QTRY_VERIFY(check->isEnabled());
    QVERIFY(status(*w).contains(QStringLiteral("MetaTrader: обращений не было")));

    // A signal: its Moscow time and pair, and the terminal in contact.
    QCOMPARE(http_get(rig_.receiver_port, "/?pair=EURUSDm&direct=up").status, 200);
    QTRY_VERIFY(status(*w).contains(QStringLiteral("Сигнал: EURUSDm в 12:00:00 МСК")));
    QVERIFY(status(*w).contains(QStringLiteral("MetaTrader: на связи (0 с назад)")));
    rig_.parts->clock->advance_ms(12000);
    QCOMPARE(status(*w), address + QStringLiteral(" · MetaTrader: на связи (12 с назад) · "
                                                  "Сигнал: EURUSDm в 12:00:00 МСК · "
                                                  "Платформа: подключена"));

    // The terminal's health check is a contact too; then it goes quiet.
    const HttpAnswer health = http_get(rig_.receiver_port, "/health");
    QCOMPARE(health.status, 200);
    const Json told = parse_json(health.body.toStdString());
    QCOMPARE(told["platform_connected"].get<bool>(), true);
    QCOMPARE(told["port"].get<int>(), rig_.receiver_port);
    QCOMPARE(told["last_signal"].get<std::string>(), std::string("2026-03-04 12:00:00"));
    QTRY_VERIFY(status(*w).contains(QStringLiteral("MetaTrader: на связи (0 с назад)")));
    rig_.parts->clock->advance_ms(5 * 60 * 1000);
    QVERIFY(status(*w).contains(QStringLiteral("MetaTrader: нет связи 5 мин")));
    QVERIFY(status(*w).contains(QStringLiteral("Сигнал: EURUSDm в 12:00:00 МСК")));

    // Stop: the receiver stays, the platform is gone, and /health says so.
    QTest::mouseClick(w->form().stopButton, Qt::LeftButton);
    QTRY_VERIFY(status(*w).contains(QStringLiteral("Платформа: не подключена")));
    QVERIFY(status(*w).contains(address));
    QCOMPARE(
        parse_json(http_get(rig_.receiver_port, "/health").body.toStdString())["platform_connected"]
            .get<bool>(),
        false);
    QVERIFY(w->close());
}

void TestWindowLink::refused_signal_has_its_own_colour_and_says_why() {
    PlatformSim sim(rig_.sim_options());
    auto w = std::make_unique<MainWindow>(QStringLiteral("ru"), rig_.deps());
    w->show();
    rig_.connect(*w, sim, {"0;10;00:01:00;1;1;100000;100"});
    QVERIFY(!QTest::currentTestFailed());

    pair_box(*w, QStringLiteral("EURUSD"))->click();
    QCOMPARE(http_get(rig_.receiver_port, "/?pair=EURUSD&direct=up").status, 200);
    const QString refusal = QStringLiteral("Торговля запрещена настройками для EURUSD: Разрешенные "
                                           "валютные пары — флажок EURUSD снят на боковой панели");
    QTRY_COMPARE_WITH_TIMEOUT(lines_containing(*w, refusal), 1, 10000);
    const QColor refused = colour_of_line(*w, refusal);
    QCOMPARE(refused, QColor(QLatin1String(kRefusalColour)));
    // Neither a warning's red nor the plain text of the log.
    QVERIFY(refused != QColor(Qt::red));
    QVERIFY(refused != colour_of_line(*w, QStringLiteral("Соединение установлено")));
    QCOMPARE(int(sim.opened().size()), 0);
    QVERIFY(w->close());
}

void TestWindowLink::balance_of_the_chosen_account_follows_the_platform() {
    PlatformSim sim(rig_.sim_options());
    sim.set_balance(QStringLiteral("demo"), 12345.5);
    sim.set_results({QStringLiteral("win")});
    auto w = std::make_unique<MainWindow>(QStringLiteral("ru"), rig_.deps());
    w->show();
    QVERIFY(w->balance_label()->isHidden());
    rig_.connect(*w, sim, {"0;10;00:01:00;1;1;100000;100"});
    QVERIFY(!QTest::currentTestFailed());

    const QString nb = QString(QChar(0x00A0));
    const auto shown = [&](double amount) -> QString {
        return QStringLiteral("Баланс: ") +
               QLocale(QLocale::Russian, QLocale::Russia).toCurrencyString(amount, "$", 2);
    };
    QTRY_COMPARE(w->balance_label()->text(), shown(12345.5));
    QVERIFY(w->balance_label()->text().contains(QStringLiteral("12") + nb + "345,50" + nb + "$"));
    QVERIFY(w->balance_label()->isVisible());
    QCOMPARE(w->balance_label()->toolTip(), QStringLiteral("Демо аккаунт"));

    // A trade and its result: the platform's new balance is shown.
    QCOMPARE(http_get(rig_.receiver_port, "/?pair=EURUSD&direct=up").status, 200);
    QVERIFY(sim.wait_for_finished(1, std::chrono::milliseconds(10000)));
    const double after = sim.balance(QStringLiteral("demo"));
    QVERIFY(after != 12345.5);
    QTRY_COMPARE_WITH_TIMEOUT(w->balance_label()->text(), shown(after), 10000);

    // Stop: no balance that may no longer be true.
    QTest::mouseClick(w->form().stopButton, Qt::LeftButton);
    QTRY_VERIFY(w->balance_label()->isHidden());
    QVERIFY(w->close());
}

void TestWindowLink::token_never_logged() {
    const QString log = rig_.log_text();
    QVERIFY(!log.isEmpty());
    QVERIFY2(!log.contains(kToken), "the token reached the log file");
}

QTEST_MAIN(TestWindowLink)
#include "tst_window_link_credential_e2e.moc"
