// The shipped calendar source: reading the weekly feed, its mapping to
// Moscow-time rows, the ids that survive refreshes, and the download over
// TLS with its pacing, validators, redirects and failures, against a
// loopback HTTPS server with the test CA.
#include "filters/feed_calendar_source.h"
#include "storage/error.h"
#include "storage/interruptible_wait.h"
#include "filters/http_get_once.h"
#include "storage/paths.h"
#include "storage/settings_files.h"
#include "support/https_fixture_server.h"
#include "support/test_env.h"

#include "platform_sim.h"

#include <QSslConfiguration>
#include <QTemporaryDir>
#include <QtTest>
#include <memory>

using namespace kavro;
using namespace kavro::test;

namespace {

constexpr qint64 kMinute = 60 * 1000;

QByteArray week_fixture() {
    QFile f(test_data_dir() + QStringLiteral("/filters/calendar_week.json"));
    if (!f.open(QIODevice::ReadOnly))
        qFatal("missing fixture calendar_week.json");
    return f.readAll();
}

// "01/11/2026 08:30 low NZD ANZ Commodity Prices m/m"
QString row_text(const CalendarRow& r) {
    return QStringList{r.date, r.time, r.importance, r.currency, r.event}.join(QLatin1Char(' '));
}

QStringList rows_text(const std::vector<CalendarRow>& rows) {
    QStringList out;
    for (const auto& r : rows)
        out << row_text(r);
    return out;
}

CalendarRequest request(const QString& first, const QString& last,
                        const QString& zone = QStringLiteral("GMT +3:00")) {
    return CalendarRequest{zone, first, last};
}

CalendarRequest nov_1_2() {
    return request(QStringLiteral("01/11/2026"), QStringLiteral("02/11/2026"));
}

FixtureReply status_reply(int status, const QByteArray& retry_after = {}) {
    FixtureReply r;
    r.status = status;
    r.body = "<html>busy</html>";
    if (!retry_after.isEmpty())
        r.headers.append(qMakePair<QByteArray, QByteArray>("Retry-After", retry_after));
    return r;
}

// A source on the fixture server with a clock of its own, set to Sunday
// 1 November 2026, 10:00 in Moscow.
struct Rig {
    HttpsFixtureServer server;
    std::shared_ptr<ManualClock> clock =
        std::make_shared<ManualClock>(moscow_datetime(2026, 11, 1, 10, 0));
    std::unique_ptr<FeedCalendarSource> source;

    explicit Rig(FeedSourceOptions o = {}, const QString& cert = QStringLiteral("server"))
        : server(cert) {
        if (o.url.isEmpty())
            o.url = server.url();
        o.clock = clock;
        if (o.extra_ca_certificates.isEmpty())
            o.extra_ca_certificates = HttpsFixtureServer::ca_certificates();
        source = std::make_unique<FeedCalendarSource>(o);
    }

    // The fetch's rows, or the text of its error prefixed by "error: ".
    QStringList fetch(const CalendarRequest& r = nov_1_2()) {
        try {
            return rows_text(source->fetch(r));
        } catch (const std::exception& e) {
            return {QStringLiteral("error: ") + QString::fromStdString(e.what())};
        }
    }
};

bool write_file_ok(const QString& path, const QByteArray& content) {
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(content) == content.size();
}

bool failed(const QStringList& answer) {
    return answer.size() == 1 && answer[0].startsWith(QLatin1String("error: "));
}

} // namespace

class TestFeedCalendarSource : public QObject {
    Q_OBJECT

private slots:
    // ---- Reading and mapping the feed -------------------------------------------

    void mapping_data() {
        QTest::addColumn<QString>("zone");
        QTest::addColumn<QString>("first");
        QTest::addColumn<QString>("last");
        QTest::addColumn<QStringList>("expected");
        // Offsets -04:00 before the daylight-saving change and -05:00 after
        // it: the same wall-clock 01:30 is 08:30 and then 09:30 in Moscow.
        QTest::newRow("Moscow, first two days")
            << "GMT +3:00" << "01/11/2026" << "02/11/2026"
            << QStringList{"01/11/2026 All Day holiday NZD Bank Holiday",
                           "01/11/2026 08:30 low NZD ANZ Commodity Prices m/m",
                           "01/11/2026 09:30 medium AUD Building Approvals m/m",
                           "02/11/2026 04:45 medium CNY Caixin Manufacturing PMI",
                           "02/11/2026 12:00 non-economic EUR German Buba President Speaks",
                           "02/11/2026 18:00 high USD ISM Manufacturing PMI"};
        // 16:30 New York is past midnight in Moscow: the event belongs to the
        // next Moscow day.
        QTest::newRow("Moscow, after midnight moves a day on")
            << "GMT +3:00" << "03/11/2026" << "04/11/2026"
            << QStringList{"03/11/2026 00:30 medium USD FOMC Member Speaks",
                           "03/11/2026 06:30 high AUD Cash Rate"};
        QTest::newRow("UTC keeps it on its own day")
            << "GMT" << "02/11/2026" << "02/11/2026"
            << QStringList{"02/11/2026 01:45 medium CNY Caixin Manufacturing PMI",
                           "02/11/2026 09:00 non-economic EUR German Buba President Speaks",
                           "02/11/2026 15:00 high USD ISM Manufacturing PMI",
                           "02/11/2026 21:30 medium USD FOMC Member Speaks"};
        QTest::newRow("a day without events") << "GMT +3:00" << "08/11/2026" << "09/11/2026"
                                              << QStringList{};
        QTest::newRow("end of the week") << "GMT +3:00" << "06/11/2026" << "07/11/2026"
                                         << QStringList{"06/11/2026 16:30 high USD Non-Farm Employment Change"};
    }
    void mapping() {
        QFETCH(QString, zone);
        QFETCH(QString, first);
        QFETCH(QString, last);
        QFETCH(QStringList, expected);
        const FeedParseResult parsed = parse_calendar_feed(week_fixture());
        const auto rows = feed_rows(parsed.events, parse_calendar_date(first),
                                    parse_calendar_date(last), parse_calendar_zone(zone));
        QCOMPARE(rows_text(rows), expected);
    }

    // Entries without a date, with a date that does not read, a member that
    // is not text, or that are no object at all are skipped; the others stay.
    void bad_entries_are_skipped() {
        const FeedParseResult parsed = parse_calendar_feed(week_fixture());
        QCOMPARE(parsed.skipped, 4);
        QCOMPARE(parsed.events.size(), std::size_t(9));
        QVERIFY2(parsed.first_skip_reason.contains(QLatin1String("\"date\"")),
                 qPrintable(parsed.first_skip_reason));
        for (const FeedEvent& e : parsed.events)
            QVERIFY(e.title != QLatin1String("Unemployment Change") &&
                    e.title != QLatin1String("Retail Sales m/m"));
    }

    void unreadable_answers_data() {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("error");
        QTest::newRow("html page") << QByteArray("<html>Just a moment...</html>") << "not JSON";
        QTest::newRow("cut short") << week_fixture().left(200) << "not JSON";
        QTest::newRow("an object") << QByteArray(R"({"events": []})") << "not a list";
        QTest::newRow("a text") << QByteArray(R"("calendar")") << "not a list";
        QTest::newRow("nested deep") << QByteArray(40, '[') + QByteArray(40, ']') << "nested deeper";
        QTest::newRow("invalid UTF-8") << QByteArray("[{\"title\": \"\xff\xfe\"}]") << "not JSON";
    }
    void unreadable_answers() {
        QFETCH(QByteArray, body);
        QFETCH(QString, error);
        try {
            parse_calendar_feed(body);
            QFAIL("an unreadable answer was read");
        } catch (const Error& e) {
            QVERIFY2(QString::fromStdString(e.what()).contains(error), e.what());
        }
    }

    void empty_list_is_an_answer() {
        const FeedParseResult parsed = parse_calendar_feed("[]");
        QVERIFY(parsed.events.empty());
        QCOMPARE(parsed.skipped, 0);
    }

    // The per-event minutes a user sets are keyed by the id: it must not
    // change when the week is downloaded again with other events around it,
    // and must differ between events.
    void ids_are_stable_and_distinct() {
        const auto first = parse_calendar_feed(week_fixture()).events;
        const QByteArray later_week =
            R"([{"title":"New Event","country":"JPY","date":"2026-11-01T18:50:00-05:00","impact":"Low"},)"
            R"({"title":"ISM Manufacturing PMI","country":"USD","date":"2026-11-02T10:00:00-05:00","impact":"High","forecast":"49.7","previous":"49.1"},)"
            R"({"title":"ISM Manufacturing PMI","country":"USD","date":"2026-11-02T11:00:00-05:00","impact":"High"},)"
            R"({"title":"ISM Manufacturing PMI","country":"CAD","date":"2026-11-02T10:00:00-05:00","impact":"High"},)"
            R"({"title":"ISM Manufacturing PMI","country":"USD","date":"2026-11-02T10:00:00-05:00","impact":"High"}])";
        const auto second = parse_calendar_feed(later_week).events;
        const auto in_utc = parse_calendar_feed(
            R"([{"title":"ISM Manufacturing PMI","country":"USD","date":"2026-11-02T15:00:00Z","impact":"High"}])");
        const auto ism = std::find_if(first.begin(), first.end(), [](const FeedEvent& e) {
            return e.title == QLatin1String("ISM Manufacturing PMI");
        });
        QVERIFY(ism != first.end());
        // Same title, currency and moment (even written in another offset).
        QCOMPARE(feed_event_id(second[1]), feed_event_id(*ism));
        QCOMPARE(feed_event_id(in_utc.events.at(0)), feed_event_id(*ism));
        // Another time, another currency, or a second such entry in one week.
        QVERIFY(feed_event_id(second[2]) != feed_event_id(*ism));
        QVERIFY(feed_event_id(second[3]) != feed_event_id(*ism));
        QVERIFY(feed_event_id(second[4]) != feed_event_id(*ism));

        QSet<qint64> ids;
        for (const FeedEvent& e : first) {
            const qint64 id = feed_event_id(e);
            QVERIFY(id > 0 && id < (qint64(1) << 53));
            ids.insert(id);
        }
        QCOMPARE(ids.size(), int(first.size()));
    }

    void retry_after_data() {
        QTest::addColumn<QByteArray>("value");
        QTest::addColumn<qint64>("expected"); // -1: not readable
        QTest::newRow("seconds") << QByteArray("120") << qint64(120000);
        QTest::newRow("zero") << QByteArray("0") << qint64(0);
        QTest::newRow("http date") << QByteArray("Sun, 01 Nov 2026 07:05:00 GMT") << qint64(5 * kMinute);
        QTest::newRow("date passed") << QByteArray("Sun, 01 Nov 2026 06:00:00 GMT") << qint64(0);
        QTest::newRow("word") << QByteArray("soon") << qint64(-1);
        QTest::newRow("negative") << QByteArray("-5") << qint64(-1);
        QTest::newRow("empty") << QByteArray() << qint64(-1);
    }
    void retry_after() {
        QFETCH(QByteArray, value);
        QFETCH(qint64, expected);
        const qint64 now = QDateTime(QDate(2026, 11, 1), QTime(7, 0), Qt::UTC).toMSecsSinceEpoch();
        const auto wait = parse_retry_after(value, now);
        QCOMPARE(wait.value_or(-1), expected);
    }

    // ---- The feed's address -------------------------------------------------------

    // An address that reads but is not a feed's is the user's own text and
    // stays; content that is no setting at all is kept aside and told, and
    // the default applies (the damage of every kind: tst_news_files).
    void address_setting_data() {
        QTest::addColumn<QByteArray>("content"); // null: no file
        QTest::addColumn<QString>("expected");
        QTest::addColumn<QString>("file"); // "written", "kept", "aside"
        const QString fallback = QString::fromLatin1(DEFAULT_NEWS_FEED_URL);
        QTest::newRow("missing: default written") << QByteArray() << fallback << "written";
        QTest::newRow("own address")
            << QByteArray("{\"url\": \" https://calendar.example/week.json \"}")
            << "https://calendar.example/week.json" << "kept";
        QTest::newRow("plain http") << QByteArray("{\"url\": \"http://10.0.0.5:8080/w.json\"}")
                                    << "http://10.0.0.5:8080/w.json" << "kept";
        QTest::newRow("other scheme") << QByteArray("{\"url\": \"file:///etc/passwd\"}") << fallback
                                      << "kept";
        QTest::newRow("no host") << QByteArray("{\"url\": \"https://\"}") << fallback << "kept";
        QTest::newRow("not text") << QByteArray("{\"url\": 5}") << fallback << "aside";
        QTest::newRow("not JSON") << QByteArray("url=https://x") << fallback << "aside";
    }
    void address_setting() {
        QFETCH(QByteArray, content);
        QFETCH(QString, expected);
        QFETCH(QString, file);
        TempDataDir dir;
        take_broken_file_notices();
        const QString path = dir.file(QString::fromLatin1(NEWS_SOURCE_FILE));
        if (!content.isNull())
            write_file(path, content.toStdString());
        QCOMPARE(load_news_feed_url(), expected);
        const QString defaults =
            QStringLiteral("{\n    \"url\": \"%1\"\n}").arg(DEFAULT_NEWS_FEED_URL);
        const auto notices = take_broken_file_notices();
        QCOMPARE(int(notices.size()), file == QLatin1String("aside") ? 1 : 0);
        if (file == QLatin1String("kept")) {
            QCOMPARE(QByteArray::fromStdString(read_file(path)), content);
        } else if (file == QLatin1String("written")) {
            QCOMPARE(QString::fromStdString(read_file(path)), defaults);
        } else {
            QVERIFY(!QFile::exists(path));
            QCOMPARE(QByteArray::fromStdString(read_file(dir.file(notices[0].moved_to))), content);
            // From then on the default address is the setting.
            QCOMPARE(load_news_feed_url(), expected);
            QCOMPARE(QString::fromStdString(read_file(path)), defaults);
            QVERIFY(take_broken_file_notices().empty());
        }
    }

    // Without an address of its own the source reads the setting before each
    // download; a changed address is used from the next download on.
    void address_comes_from_the_setting() {
        TempDataDir dir;
        HttpsFixtureServer first, second;
        first.set_reply(json_reply(week_fixture()));
        second.set_reply(json_reply(
            R"([{"title":"CPI m/m","country":"USD","date":"2026-11-01T08:30:00-05:00","impact":"High"}])"));
        const QString path = dir.file(QString::fromLatin1(NEWS_SOURCE_FILE));
        write_file(path, R"({"url": ")" + first.url().toStdString() + R"("})");
        FeedSourceOptions o;
        auto clock = std::make_shared<ManualClock>(moscow_datetime(2026, 11, 1, 10, 0));
        o.clock = clock;
        o.extra_ca_certificates = HttpsFixtureServer::ca_certificates();
        FeedCalendarSource source(o);
        QCOMPARE(source.fetch(nov_1_2()).size(), std::size_t(6));
        write_file(path, R"({"url": ")" + second.url().toStdString() + R"("})");
        clock->advance_ms(kMinute);
        QCOMPARE(source.fetch(nov_1_2()).size(), std::size_t(1));
        QCOMPARE(first.request_count(), 1);
        QCOMPARE(second.request_count(), 1);
    }

    // ---- Downloading ----------------------------------------------------------------

    // A peer that fails the check gives nothing, and the failure says why:
    // in the log's words and in the kind the window words for the user.
    void tls_is_verified_data() {
        QTest::addColumn<QString>("cert");
        QTest::addColumn<bool>("trust_test_ca");
        QTest::addColumn<int>("failure"); // -1: fetched
        QTest::addColumn<QString>("cause");
        QTest::newRow("test CA trusted") << "server" << true << -1 << "";
        QTest::newRow("system roots only")
            << "server" << false << int(CalendarFailure::TlsUntrusted) << "not trusted";
        QTest::newRow("certificate of another host")
            << "wrong-host" << true << int(CalendarFailure::TlsWrongName) << "another host name";
        QTest::newRow("self-signed")
            << "untrusted" << true << int(CalendarFailure::TlsUntrusted) << "not trusted";
        QTest::newRow("expired") << "expired" << true << int(CalendarFailure::TlsExpired)
                                 << "has expired";
    }
    void tls_is_verified() {
        QFETCH(QString, cert);
        QFETCH(bool, trust_test_ca);
        QFETCH(int, failure);
        QFETCH(QString, cause);
        HttpsFixtureServer server(cert);
        server.set_reply(json_reply(week_fixture()));
        FeedSourceOptions o;
        o.url = server.url();
        o.clock = std::make_shared<ManualClock>(moscow_datetime(2026, 11, 1, 10, 0));
        if (trust_test_ca)
            o.extra_ca_certificates = HttpsFixtureServer::ca_certificates();
        FeedCalendarSource source(o);
        try {
            QCOMPARE(source.fetch(nov_1_2()).size(), std::size_t(6));
            QCOMPARE(failure, -1);
        } catch (const CalendarError& e) {
            const QString what = QString::fromStdString(e.what());
            QVERIFY2(failure != -1, e.what());
            QCOMPARE(int(e.failure().kind), failure);
            QCOMPARE(e.failure().detail, QStringLiteral("127.0.0.1"));
            QVERIFY2(what.contains(cause), e.what());
            QVERIFY2(!what.contains(QLatin1String("handshake failed")), e.what());
            // Nothing of the answer is taken from a peer that failed the check.
            QCOMPARE(server.request_count(), 0);
        }
    }

    // The trust the environment names for OpenSSL's tools holds for the feed
    // too: a bundle file, or a folder of certificates.
    void environment_trust_data() {
        QTest::addColumn<QString>("variable");
        QTest::addColumn<bool>("ok");
        QTest::newRow("SSL_CERT_FILE") << "SSL_CERT_FILE" << true;
        QTest::newRow("SSL_CERT_DIR") << "SSL_CERT_DIR" << true;
        QTest::newRow("neither") << "" << false;
    }
    void environment_trust() {
        QFETCH(QString, variable);
        QFETCH(bool, ok);
        const QByteArray old_file = qgetenv("SSL_CERT_FILE");
        const QByteArray old_dir = qgetenv("SSL_CERT_DIR");
        const auto restore = qScopeGuard([&] {
            for (const auto& [name, value] : {std::pair{"SSL_CERT_FILE", old_file},
                                              std::pair{"SSL_CERT_DIR", old_dir}}) {
                if (value.isNull())
                    qunsetenv(name);
                else
                    qputenv(name, value);
            }
        });
        qunsetenv("SSL_CERT_FILE");
        qunsetenv("SSL_CERT_DIR");
        QTemporaryDir folder;
        QVERIFY(QFile::copy(sim::PlatformSim::ca_file(), folder.filePath(QStringLiteral("test-ca.pem"))));
        QVERIFY(write_file_ok(folder.filePath(QStringLiteral("README")), "not a certificate"));
        if (variable == QLatin1String("SSL_CERT_FILE"))
            qputenv("SSL_CERT_FILE", sim::PlatformSim::ca_file().toLocal8Bit());
        else if (variable == QLatin1String("SSL_CERT_DIR"))
            qputenv("SSL_CERT_DIR", ("/nonexistent:" + folder.path()).toLocal8Bit());

        HttpsFixtureServer server;
        server.set_reply(json_reply(week_fixture()));
        FeedSourceOptions o;
        o.url = server.url();
        o.clock = std::make_shared<ManualClock>(moscow_datetime(2026, 11, 1, 10, 0));
        FeedCalendarSource source(o);
        try {
            QCOMPARE(source.fetch(nov_1_2()).size(), std::size_t(6));
            QVERIFY(ok);
        } catch (const CalendarError& e) {
            QVERIFY2(!ok, e.what());
            QCOMPARE(e.failure().kind, CalendarFailure::TlsUntrusted);
        }
    }

    // A server that closes the connection without answering is asked once
    // per attempt, over TLS and plain HTTP alike; the next attempt (no copy
    // held) asks once more.
    void one_request_per_attempt_data() {
        QTest::addColumn<QString>("cert");
        QTest::newRow("https") << "server";
        QTest::newRow("http") << "";
    }
    void one_request_per_attempt() {
        QFETCH(QString, cert);
        Rig rig({}, cert);
        FixtureReply closing;
        closing.close_unanswered = true;
        rig.server.set_reply(closing);
        for (int attempt = 1; attempt <= 3; ++attempt) {
            try {
                rig.source->fetch(nov_1_2());
                QFAIL("an unanswered request gave a calendar");
            } catch (const CalendarError& e) {
                QCOMPARE(e.failure().kind, CalendarFailure::ClosedUnanswered);
                QVERIFY2(QString::fromStdString(e.what()).contains(QLatin1String("without an answer")),
                         e.what());
            }
            QCOMPARE(rig.server.request_count(), attempt);
        }
        // The same server answering: one more request, and the week.
        rig.server.set_reply(json_reply(week_fixture()));
        QCOMPARE(rig.fetch().size(), 6);
        QCOMPARE(rig.server.request_count(), 4);
    }

    // An answer with no usable event, or an empty list, is no calendar: the
    // week held so far keeps answering (it holds the blackouts), the failure
    // says why and waits like a refusal; without a copy the fetch fails.
    void unusable_answers_keep_the_copy_data() {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<int>("failure");
        QTest::newRow("entries of wrong types")
            << QByteArray(R"([{"title":1,"country":null,"date":5,"impact":[]}])")
            << int(CalendarFailure::NoUsableEntries);
        QTest::newRow("entries without a date")
            << QByteArray(R"([{"title":"CPI","country":"USD","impact":"High"},7])")
            << int(CalendarFailure::NoUsableEntries);
        QTest::newRow("an empty list") << QByteArray("[]") << int(CalendarFailure::EmptyWeek);
    }
    void unusable_answers_keep_the_copy() {
        QFETCH(QByteArray, body);
        QFETCH(int, failure);
        const auto kind_of = [](FeedCalendarSource& source) {
            try {
                source.fetch(nov_1_2());
                return -1;
            } catch (const CalendarError& e) {
                return int(e.failure().kind);
            }
        };
        {
            Rig fresh;
            fresh.server.set_reply(json_reply(body));
            QCOMPARE(kind_of(*fresh.source), failure);
            QVERIFY(!fresh.source->obtained_at());
        }
        Rig rig;
        rig.server.set_reply(json_reply(week_fixture()));
        const QStringList week = rig.fetch();
        QCOMPARE(week.size(), 6);
        const qint64 downloaded = rig.clock->now_ms();
        rig.clock->advance_ms(15 * kMinute);
        rig.server.set_reply(json_reply(body));
        QCOMPARE(kind_of(*rig.source), failure);
        rig.clock->advance_ms(10 * 1000);
        QCOMPARE(rig.fetch(), week);
        QCOMPARE(rig.source->obtained_at().value_or(0), downloaded);
        QCOMPARE(rig.server.request_count(), 2);
        // After the pause the feed is asked again, and still refused.
        rig.clock->advance_ms(20 * 1000);
        QCOMPARE(kind_of(*rig.source), failure);
        QCOMPARE(rig.server.request_count(), 3);
    }

    // The limit holds while the answer streams: a chunked answer of 100 MB
    // is dropped as soon as it passes 1 MB, over TLS and plain HTTP.
    void oversize_stream_is_cut_early_data() {
        QTest::addColumn<QString>("cert");
        QTest::newRow("https") << "server";
        QTest::newRow("http") << "";
    }
    void oversize_stream_is_cut_early() {
        QFETCH(QString, cert);
        constexpr qint64 kLimit = 1024 * 1024;
        constexpr qint64 kSent = 100 * 1024 * 1024;
        HttpsFixtureServer server(cert);
        FixtureReply flood;
        flood.chunked_bytes = kSent;
        server.set_reply(flood);

        // The exchange itself: what it read stays within the limit and one
        // piece of the socket's (64 KiB) besides the chunk framing.
        HttpGetRequest get;
        get.url = QUrl(server.url());
        get.max_body_bytes = kLimit;
        QSslConfiguration ssl = QSslConfiguration::defaultConfiguration();
        ssl.setCaCertificates(HttpsFixtureServer::ca_certificates());
        get.ssl = ssl;
        QEventLoop loop;
        try {
            http_get_once(get, loop);
            QFAIL("a 100 MB answer was taken");
        } catch (const HttpGetError& e) {
            QCOMPARE(e.kind(), HttpGetError::TooLarge);
            qInfo("bytes read of a 100 MB answer with a 1 MB limit: %lld", e.bytes_read());
            QVERIFY2(e.bytes_read() > kLimit && e.bytes_read() < kLimit + 128 * 1024,
                     qPrintable(QString::number(e.bytes_read())));
        }

        // The source: a failure of its own kind, and the server stops being
        // read long before the end.
        FeedSourceOptions o;
        o.max_body_bytes = kLimit;
        Rig rig(o, cert);
        rig.server.set_reply(flood);
        try {
            rig.source->fetch(nov_1_2());
            QFAIL("a 100 MB answer was taken");
        } catch (const CalendarError& e) {
            QCOMPARE(e.failure().kind, CalendarFailure::TooLarge);
        }
        QTRY_VERIFY_WITH_TIMEOUT(rig.server.bytes_streamed() > 0, 20000);
        qInfo("bytes the server handed over before the client left: %lld",
              rig.server.bytes_streamed());
        QVERIFY2(rig.server.bytes_streamed() < 32 * kLimit,
                 qPrintable(QString::number(rig.server.bytes_streamed())));
    }

    // One download per 15 minutes: the minute-by-minute requests in between
    // are answered from memory; the next download asks with the validators
    // and a 304 keeps the copy.
    void downloads_are_paced() {
        Rig rig;
        rig.server.set_reply(json_reply(week_fixture(), "\"w45-a\"", "Sun, 01 Nov 2026 06:00:00 GMT"));
        const QStringList first = rig.fetch();
        QCOMPARE(first.size(), 6);
        for (int i = 1; i < 60; ++i) {
            rig.clock->advance_ms(15 * 1000);
            QCOMPARE(rig.fetch(), first);
        }
        QCOMPARE(rig.server.request_count(), 1);
        const FixtureRequest r0 = rig.server.requests()[0];
        QCOMPARE(r0.method, QByteArray("GET"));
        QCOMPARE(r0.target, QByteArray("/calendar.json"));
        QCOMPARE(r0.headers.value("user-agent"), QByteArray("Kavro-Rororav/") + CURRENT_VERSION);
        QVERIFY(!r0.headers.contains("if-none-match"));

        FixtureReply not_modified;
        not_modified.status = 304;
        rig.server.set_reply(not_modified);
        rig.clock->advance_ms(15 * 1000); // 15 minutes after the download
        QCOMPARE(rig.fetch(), first);
        QCOMPARE(rig.server.request_count(), 2);
        const FixtureRequest r1 = rig.server.requests()[1];
        QCOMPARE(r1.headers.value("if-none-match"), QByteArray("\"w45-a\""));
        QCOMPARE(r1.headers.value("if-modified-since"), QByteArray("Sun, 01 Nov 2026 06:00:00 GMT"));
        // The 304 counts as a download: the next one is 15 minutes later.
        rig.clock->advance_ms(14 * kMinute);
        QCOMPARE(rig.fetch(), first);
        QCOMPARE(rig.server.request_count(), 2);
    }

    // A new Moscow date downloads at once, even within 15 minutes.
    void new_moscow_date_downloads_again() {
        Rig rig;
        rig.clock->set(moscow_datetime(2026, 11, 1, 23, 55).toMSecsSinceEpoch());
        rig.server.set_reply(json_reply(week_fixture()));
        QCOMPARE(rig.fetch().size(), 6);
        rig.clock->advance_ms(4 * kMinute);
        rig.fetch();
        QCOMPARE(rig.server.request_count(), 1);
        rig.clock->advance_ms(2 * kMinute); // 00:01 on 2 November
        const QStringList next = rig.fetch(request(QStringLiteral("02/11/2026"), QStringLiteral("03/11/2026")));
        QCOMPARE(rig.server.request_count(), 2);
        QVERIFY(next.contains(QStringLiteral("03/11/2026 00:30 medium USD FOMC Member Speaks")));
    }

    // A refusal of the server is a failure that waits: Retry-After when it
    // gives one, else the first pause; no download is tried before then.
    void refusals_wait_before_the_next_download_data() {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("retry_after");
        QTest::addColumn<qint64>("pause");
        QTest::newRow("429 with seconds") << 429 << QByteArray("300") << 5 * kMinute;
        QTest::newRow("429 with a date") << 429 << QByteArray("Sun, 01 Nov 2026 07:20:00 GMT")
                                         << 20 * kMinute;
        QTest::newRow("429 without") << 429 << QByteArray() << qint64(30 * 1000);
        QTest::newRow("503 with seconds") << 503 << QByteArray("90") << 90 * 1000LL;
        QTest::newRow("500 without") << 500 << QByteArray() << qint64(30 * 1000);
        QTest::newRow("429 for two days") << 429 << QByteArray("172800") << 24 * 60 * kMinute;
    }
    void refusals_wait_before_the_next_download() {
        QFETCH(int, status);
        QFETCH(QByteArray, retry_after);
        QFETCH(qint64, pause);
        Rig rig; // 07:00 UTC
        rig.server.set_reply(status_reply(status, retry_after));
        const QStringList answer = rig.fetch();
        QVERIFY(failed(answer));
        QVERIFY2(answer[0].contains(QString::number(status)), qPrintable(answer[0]));
        rig.server.set_reply(json_reply(week_fixture()));
        rig.clock->advance_ms(pause - 1000);
        QVERIFY(failed(rig.fetch()));
        QCOMPARE(rig.server.request_count(), 1);
        rig.clock->advance_ms(1000);
        QCOMPARE(rig.fetch().size(), 6);
        QCOMPARE(rig.server.request_count(), 2);
    }

    // Refusals in a row wait longer each time, up to the longest pause.
    void pauses_grow_to_a_cap() {
        Rig rig;
        rig.server.set_reply(status_reply(503));
        const QList<qint64> expected{30, 60, 120, 240, 480, 900, 900};
        for (qint64 seconds : expected) {
            const int before = rig.server.request_count();
            QVERIFY(failed(rig.fetch()));
            QCOMPARE(rig.server.request_count(), before + 1);
            rig.clock->advance_ms(seconds * 1000 - 1);
            QVERIFY(failed(rig.fetch()));
            QCOMPARE(rig.server.request_count(), before + 1);
            rig.clock->advance_ms(1);
        }
        // A success ends the run of failures.
        rig.server.set_reply(json_reply(week_fixture()));
        QCOMPARE(rig.fetch().size(), 6);
    }

    // After a failed refresh the copy in memory answers until the feed may be
    // asked again, so the news do not vanish while the feed is busy.
    void old_copy_answers_while_waiting() {
        Rig rig;
        rig.server.set_reply(json_reply(week_fixture()));
        const QStringList first = rig.fetch();
        rig.clock->advance_ms(15 * kMinute);
        rig.server.set_reply(status_reply(429, "600"));
        QVERIFY(failed(rig.fetch()));
        rig.clock->advance_ms(10 * 1000);
        QCOMPARE(rig.fetch(), first);
        QCOMPARE(rig.server.request_count(), 2);
        // An unreadable answer is a failed download too; the copy stays.
        rig.server.set_reply(json_reply("<html>maintenance</html>"));
        rig.clock->advance_ms(10 * kMinute);
        QVERIFY(failed(rig.fetch()));
        rig.clock->advance_ms(10 * 1000);
        QCOMPARE(rig.fetch(), first);
        QCOMPARE(rig.server.request_count(), 3);
    }

    void redirects_are_limited_data() {
        QTest::addColumn<int>("hops");
        QTest::addColumn<bool>("ok");
        QTest::newRow("one") << 1 << true;
        QTest::newRow("three") << 3 << true;
        QTest::newRow("four") << 4 << false;
    }
    void redirects_are_limited() {
        QFETCH(int, hops);
        QFETCH(bool, ok);
        Rig rig;
        const QByteArray body = week_fixture();
        rig.server.set_handler([hops, body, &rig](const FixtureRequest& r) {
            const int hop = r.target.mid(r.target.lastIndexOf('/') + 1).toInt();
            if (r.target.startsWith("/hop/") ? hop >= hops : hops == 0)
                return json_reply(body);
            FixtureReply moved;
            moved.status = 302;
            moved.headers.append(qMakePair<QByteArray, QByteArray>("Location", rig.server.url(QStringLiteral("/hop/%1").arg(r.target.startsWith("/hop/") ? hop + 1 : 1)).toLatin1()));
            return moved;
        });
        const QStringList answer = rig.fetch();
        QCOMPARE(!failed(answer), ok);
        if (ok)
            QCOMPARE(answer.size(), 6);
    }

    // A download without an answer (time-out) is a failed fetch that the next
    // fetch tries again at once: the server was not asked too often. An
    // answer too large is the server's, and waits like a refusal.
    void connection_failures_data() {
        QTest::addColumn<bool>("hang");
        QTest::addColumn<qint64>("max_body");
        QTest::addColumn<QString>("error");
        QTest::addColumn<int>("requests"); // after a second fetch at once
        QTest::newRow("no answer") << true << qint64(4 << 20) << "no answer" << 2;
        QTest::newRow("too large") << false << qint64(1000) << "larger than 1000 bytes" << 1;
    }
    void connection_failures() {
        QFETCH(bool, hang);
        QFETCH(qint64, max_body);
        QFETCH(QString, error);
        QFETCH(int, requests);
        FeedSourceOptions o;
        o.timeout = std::chrono::milliseconds(300);
        o.max_body_bytes = max_body;
        Rig rig(o);
        FixtureReply reply = json_reply(week_fixture());
        reply.hang = hang;
        rig.server.set_reply(reply);
        const QStringList answer = rig.fetch();
        QVERIFY(failed(answer));
        QVERIFY2(answer[0].contains(error), qPrintable(answer[0]));
        QVERIFY(failed(rig.fetch()));
        QCOMPARE(rig.server.request_count(), requests);
    }

    // A request for another zone or a badly written date is refused before
    // any download.
    void bad_requests_are_refused_data() {
        QTest::addColumn<QString>("zone");
        QTest::addColumn<QString>("first");
        QTest::addColumn<QString>("last");
        QTest::newRow("zone") << "Moscow" << "01/11/2026" << "02/11/2026";
        QTest::newRow("iso date") << "GMT +3:00" << "2026-11-01" << "02/11/2026";
        QTest::newRow("no such day") << "GMT +3:00" << "01/11/2026" << "31/11/2026";
    }
    void bad_requests_are_refused() {
        QFETCH(QString, zone);
        QFETCH(QString, first);
        QFETCH(QString, last);
        Rig rig;
        rig.server.set_reply(json_reply(week_fixture()));
        QVERIFY(failed(rig.fetch(request(first, last, zone))));
        QCOMPARE(rig.server.request_count(), 0);
    }

    // cancel() from another thread ends a download that hangs, and every
    // later fetch fails without a request.
    void cancel_ends_a_hanging_download() {
        Rig rig;
        FixtureReply reply;
        reply.hang = true;
        rig.server.set_reply(reply);
        QStringList answer;
        std::unique_ptr<QThread> t(QThread::create([&] { answer = rig.fetch(); }));
        t->start();
        QTRY_COMPARE_WITH_TIMEOUT(rig.server.request_count(), 1, 20000);
        rig.source->cancel();
        QVERIFY(t->wait(20000));
        QVERIFY(failed(answer));
        QVERIFY2(answer[0].contains(QLatin1String("cancelled")), qPrintable(answer[0]));
        QVERIFY(failed(rig.fetch()));
        QCOMPARE(rig.server.request_count(), 1);
    }
};

QTEST_GUILESS_MAIN(TestFeedCalendarSource)
#include "tst_feed_calendar_source.moc"
