/*
 * Answers calendar requests from one downloaded copy of a feed, asking the server again when the
 * copy has aged past the download interval, the Moscow day has changed or the address is another.
 * fetch() reads the request, ensure_week() chooses between copy, pause and download, download()
 * follows redirects to an answer, store() checks and keeps it, and feed_rows() picks the days
 * asked for. The copy, its validators and the pacing values are used without a lock by the
 * fetching thread; cancel() may come from another, so its flag and the loop pointer are guarded by
 * cancel_mutex_.
 */
#include "filters/feed_calendar_source.h"

#include "filters/http_get_once.h"
#include "storage/error.h"
#include "storage/logging.h"
#include "storage/paths.h"
#include "storage/settings_files.h"
#include "storage/texts.h"
#include "storage/tls_trust.h"

#include <QCryptographicHash>
#include <QEventLoop>
#include <QFileInfo>
#include <QHash>
#include <QRegularExpression>
#include <QSslConfiguration>
#include <QUrl>
#include <QtEndian>
#include <algorithm>
#include <limits>

namespace kavro {

namespace {

// No calendar nests deeper than a list of flat objects; anything deeper is
// not a calendar, and a bound keeps a hostile answer from exhausting memory.
constexpr int kMaxFeedDepth = 8;

// Thrown by a download that cancel() ended; not a failure of the feed.
class Cancelled : public Error {
public:
    Cancelled() : Error("the calendar download was cancelled") {}
};

// A download that failed; carries what the server asked about the next one.
class DownloadFailed : public CalendarError {
public:
    // answered: the server sent something (an error status, an answer that
    // does not read); the next download then waits.
    DownloadFailed(const std::string& what, CalendarFailure failure, bool answered_by_server,
                   QByteArray retry_after_value = {})
        : CalendarError(what, std::move(failure)), answered(answered_by_server),
          retry_after(std::move(retry_after_value)) {}
    bool answered;
    // The header as received, empty when there was none; ensure_week() parses it, as a date in it
    // needs the current time.
    QByteArray retry_after;
};

bool is_feed_url(const QUrl& url) {
    return url.isValid() && !url.host().isEmpty() &&
           (url.scheme() == QLatin1String("https") || url.scheme() == QLatin1String("http"));
}

// The address as it may appear in a message: no user info, no query.
QString shown_url(const QUrl& url) {
    return url.toDisplayString(QUrl::RemoveUserInfo | QUrl::RemoveQuery | QUrl::RemoveFragment);
}

QString moscow_time_text(qint64 ms) {
    return to_moscow(QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC))
        .toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

std::optional<QDateTime> parse_feed_date(const QString& text) {
    // Seconds may be missing, the zone may not: without it the text names no definite moment.
    // "T08:30-05:00" reads as 08:30:00 with an offset of -18000 seconds.
    static const QRegularExpression form(QStringLiteral(
        "^(\\d{4})-(\\d{2})-(\\d{2})T(\\d{2}):(\\d{2})(?::(\\d{2}))?(Z|([+-])(\\d{2}):(\\d{2}))$"));
    const auto m = form.match(text);
    if (!m.hasMatch())
        return std::nullopt;
    const QDate date(m.captured(1).toInt(), m.captured(2).toInt(), m.captured(3).toInt());
    const QTime time(m.captured(4).toInt(), m.captured(5).toInt(),
                     m.captured(6).isEmpty() ? 0 : m.captured(6).toInt());
    if (!date.isValid() || !time.isValid())
        return std::nullopt;
    int offset = 0;
    if (m.captured(7) != QLatin1String("Z")) {
        const int hours = m.captured(9).toInt();
        const int minutes = m.captured(10).toInt();
        if (hours > 14 || minutes > 59)
            return std::nullopt;
        offset = (hours * 3600 + minutes * 60) * (m.captured(8) == QLatin1String("-") ? -1 : 1);
    }
    // The feed's own offset is kept instead of converting to UTC, because feed_rows() needs the
    // day as the feed wrote it for all-day events.
    QDateTime t(date, time, Qt::OffsetFromUTC, offset);
    if (!t.isValid())
        return std::nullopt;
    return t;
}

Json parse_bounded(const QByteArray& body) {
    // The parser calls this as it goes, so the exception stops it at the first level too deep and
    // not after the whole tree has been built.
    const Json::parser_callback_t bound = [](int depth, Json::parse_event_t, Json&) {
        if (depth > kMaxFeedDepth)
            throw std::runtime_error("nested deeper than " + std::to_string(kMaxFeedDepth) +
                                     " levels");
        return true;
    };
    try {
        return Json::parse(body.constBegin(), body.constEnd(), bound);
    } catch (const std::exception& e) {
        throw Error(std::string("the calendar feed's answer is not JSON: ") + e.what());
    }
}

const QList<QSslCertificate>& system_roots() {
    static const QList<QSslCertificate> roots = QSslConfiguration::systemCaCertificates();
    return roots;
}

// The system's roots, the ones the options add, and those SSL_CERT_FILE and
// SSL_CERT_DIR name for tools built on OpenSSL.
QSslConfiguration feed_ssl_configuration(const QList<QSslCertificate>& extra) {
    QSslConfiguration cfg = QSslConfiguration::defaultConfiguration();
    cfg.setPeerVerifyMode(QSslSocket::VerifyPeer);
    cfg.setProtocol(QSsl::TlsV1_2OrLater);
    const QList<QSslCertificate> more = extra + environment_ca_certificates();
    if (!more.isEmpty()) {
        // Setting any list ends Qt's loading of the system roots on demand,
        // so they are put in first.
        QList<QSslCertificate> cas = system_roots();
        cas += more;
        cfg.setCaCertificates(cas);
    }
    return cfg;
}

bool is_redirect(int status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// What a failed exchange means for the user and for the pacing.
DownloadFailed download_failure(const HttpGetError& e, const QString& host) {
    const std::string what = e.what();
    // The last value of each result tells whether the server sent anything. Malformed and
    // oversized answers did, which starts the growing pause in ensure_week(); the others count as
    // no answer.
    switch (e.kind()) {
    case HttpGetError::HostNotFound:
        return {what, {CalendarFailure::HostNotFound, host}, false};
    case HttpGetError::Refused:
        return {what, {CalendarFailure::Refused, host}, false};
    case HttpGetError::ClosedUnanswered:
        return {what, {CalendarFailure::ClosedUnanswered, host}, false};
    case HttpGetError::Network:
    case HttpGetError::CutShort:
    case HttpGetError::Interrupted:
        return {what, {CalendarFailure::Network, host}, false};
    case HttpGetError::Malformed:
        return {what, {CalendarFailure::Unreadable, {}}, true};
    // download() handles Timeout and TooLarge itself, where the numbers for their details are
    // known, before it calls this function.
    case HttpGetError::Timeout:
        return {what, {CalendarFailure::Timeout, {}}, false};
    case HttpGetError::TooLarge:
        return {what, {CalendarFailure::TooLarge, {}}, true};
    case HttpGetError::Tls:
        break;
    }
    // A handshake can fail without any certificate error to name; tls_cause() is asked only when
    // there is one.
    if (e.tls_errors().isEmpty())
        return {what, {CalendarFailure::TlsOther, host}, false};
    switch (tls_cause(e.tls_errors())) {
    case TlsCause::Untrusted: return {what, {CalendarFailure::TlsUntrusted, host}, false};
    case TlsCause::Expired: return {what, {CalendarFailure::TlsExpired, host}, false};
    case TlsCause::NotYetValid: return {what, {CalendarFailure::TlsNotYetValid, host}, false};
    case TlsCause::WrongName: return {what, {CalendarFailure::TlsWrongName, host}, false};
    case TlsCause::Other: break;
    }
    return {what, {CalendarFailure::TlsOther, host}, false};
}

} // namespace

// ---- The feed's address ---------------------------------------------------------

QString load_news_feed_url() {
    // An address is returned whatever happens: a missing file is created with the default, one
    // that is not a setting is moved aside, and any other trouble is logged by the outer handler
    // and answered with the default.
    const QString fallback = QString::fromLatin1(DEFAULT_NEWS_FEED_URL);
    const QString path = data_file(QString::fromLatin1(NEWS_SOURCE_FILE));
    try {
        if (!QFileInfo::exists(path)) {
            Json file = Json::object();
            file["url"] = DEFAULT_NEWS_FEED_URL;
            replace_file(path, dump_json(file));
            return fallback;
        }
        Json file;
        try {
            file = parse_json(read_file(path));
            if (!file.is_object() || !file.contains("url") || !file["url"].is_string())
                throw Error("expected an object with the text member \"url\"");
        } catch (const std::exception& e) {
            // Not a setting at all: kept aside for the user, who is told that
            // the default address applies from now on.
            keep_news_file_aside(
                NEWS_SOURCE_FILE, e,
                fill(translate("MainWindow", "Новости берутся с адреса по умолчанию {url}."),
                     QStringLiteral("url"), fallback));
            return fallback;
        }
        const QString text = qstr(file["url"].get<std::string>()).trimmed();
        // Strict mode refuses a malformed address instead of repairing it. The file stays in place
        // here, and as ensure_week() reads it on each fetch, a corrected address applies without a
        // restart.
        if (!is_feed_url(QUrl(text, QUrl::StrictMode)))
            throw Error("\"url\" is not an http or https address");
        return text;
    } catch (const std::exception& e) {
        klog::error(std::string(NEWS_SOURCE_FILE) + ": " + e.what() +
                    "; the news come from " + DEFAULT_NEWS_FEED_URL);
        return fallback;
    }
}

// ---- The feed's content -----------------------------------------------------------

FeedParseResult parse_calendar_feed(const QByteArray& body) {
    // An answer that is no JSON list fails as a whole, while an unusable entry is only counted and
    // passed over, so one odd event does not cost the others.
    const Json answer = parse_bounded(body);
    if (!answer.is_array())
        throw Error(std::string("the calendar feed's answer is a JSON ") + answer.type_name() +
                    ", not a list");
    FeedParseResult result;
    QHash<QString, int> seen;
    int index = 0;
    for (const Json& entry : answer) {
        const auto skip = [&](const QString& why) {
            // Only the first skip records its reason. The index was raised before any check, so
            // entries count from 1: a bad third entry reads "entry 3: ...".
            if (result.skipped++ == 0)
                result.first_skip_reason = QStringLiteral("entry %1: %2").arg(index).arg(why);
        };
        ++index;
        if (!entry.is_object()) {
            skip(QStringLiteral("not an object"));
            continue;
        }
        QString missing;
        for (const char* key : {"title", "country", "date", "impact"}) {
            const auto it = entry.find(key);
            if (it == entry.end() || !it->is_string()) {
                missing = QString::fromLatin1(key);
                break;
            }
        }
        if (!missing.isEmpty()) {
            skip(QStringLiteral("no text \"%1\"").arg(missing));
            continue;
        }
        const QString date_text = qstr(entry["date"].get<std::string>());
        const auto time = parse_feed_date(date_text);
        if (!time) {
            // Cut to 40 characters, as the text comes from the server and ends up in the log.
            skip(QStringLiteral("unreadable date \"%1\"").arg(date_text.left(40)));
            continue;
        }
        FeedEvent event;
        event.title = qstr(entry["title"].get<std::string>());
        event.currency = qstr(entry["country"].get<std::string>());
        event.impact = qstr(entry["impact"].get<std::string>());
        event.time = *time;
        // Such an event has no meaningful time of day; feed_rows() shows it as "All Day" on the
        // feed's own date.
        event.all_day = event.impact.compare(QLatin1String("Holiday"), Qt::CaseInsensitive) == 0;
        // The separator character keeps different fields from running together: "AB" with "C" and
        // "A" with "BC" would otherwise give the same key.
        const QString key = event.title + QChar(0x1f) + event.currency + QChar(0x1f) +
                            QString::number(event.time.toMSecsSinceEpoch());
        // 0 for the first of several identical entries, 1 for the second and so on;
        // feed_event_id() uses it to give each an id of its own.
        event.repeat = seen[key]++;
        result.events.push_back(std::move(event));
    }
    return result;
}

qint64 feed_event_id(const FeedEvent& event) {
    // Built from the title, the currency and the moment in UTC, so an event keeps its id from one
    // download to the next even if the feed changes its offset or the event's impact. Changing
    // this form would change the ids of known events.
    QString key = event.title + QChar(0x1f) + event.currency + QChar(0x1f) +
                  event.time.toUTC().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ssZ"));
    if (event.repeat > 0)
        key += QChar(0x1f) + QString::number(event.repeat);
    const QByteArray digest = QCryptographicHash::hash(key.toUtf8(), QCryptographicHash::Sha256);
    // The first 8 of the digest's 32 bytes, read in a fixed byte order so that each platform
    // computes the same id.
    const quint64 bits = qFromBigEndian<quint64>(digest.constData());
    // The low 53 bits, at most 2^53 - 1, are whole numbers a double holds exactly, so the id
    // survives JSON readers that keep numbers as doubles. A result of 0 becomes 1, which leaves 0
    // unused.
    const qint64 id = static_cast<qint64>(bits & ((quint64(1) << 53) - 1));
    return id == 0 ? 1 : id;
}

std::vector<CalendarRow> feed_rows(const std::vector<FeedEvent>& events, const QDate& first,
                                   const QDate& last, int zone_offset_seconds) {
    std::vector<CalendarRow> rows;
    for (const FeedEvent& event : events) {
        QDate date;
        QString time;
        if (event.all_day) {
            // A day of its own, wherever it is seen from.
            date = event.time.date();
            time = QStringLiteral("All Day");
        } else {
            // The zone can move an event to another day: 20:00 at -05:00 is 04:00 of the next day
            // at +03:00. The range is therefore checked after the conversion, with both ends
            // included.
            const QDateTime local = event.time.toOffsetFromUtc(zone_offset_seconds);
            date = local.date();
            time = local.toString(QStringLiteral("HH:mm"));
        }
        if (date < first || date > last)
            continue;
        CalendarRow row;
        row.id = feed_event_id(event);
        row.date = calendar_date_text(date);
        row.time = time;
        row.importance = event.impact.toLower();
        row.currency = event.currency;
        row.event = event.title;
        rows.push_back(std::move(row));
    }
    return rows;
}

std::optional<qint64> parse_retry_after(const QByteArray& value, qint64 now_ms) {
    const QByteArray text = value.trimmed();
    if (text.isEmpty())
        return std::nullopt;
    static const QRegularExpression digits(QStringLiteral("^\\d+$"));
    if (digits.match(QString::fromLatin1(text)).hasMatch()) {
        // This also keeps the multiplication below from overflowing. Half the maximum leaves room
        // to add a time to it, and ensure_week() cuts it to its own limit.
        if (text.size() > 9) // longer than any wait anyone means
            return std::numeric_limits<qint64>::max() / 2;
        // Seconds to milliseconds: "120" gives 120000.
        return text.toLongLong() * 1000;
    }
    const QDateTime when = QDateTime::fromString(QString::fromLatin1(text), Qt::RFC2822Date);
    if (!when.isValid())
        return std::nullopt;
    // A moment already past means no wait, not a negative one.
    return std::max<qint64>(0, when.toMSecsSinceEpoch() - now_ms);
}

QByteArray feed_user_agent() {
    return QByteArrayLiteral("Kavro-Rororav/") + QByteArray(CURRENT_VERSION);
}

// ---- The source -----------------------------------------------------------------

FeedCalendarSource::FeedCalendarSource(FeedSourceOptions options)
    : options_(std::move(options)), clock_(options_.clock ? options_.clock : default_clock()) {}

FeedCalendarSource::~FeedCalendarSource() = default;

void FeedCalendarSource::cancel() {
    std::lock_guard lock(cancel_mutex_);
    // Never lowered again, so each later fetch throws as well.
    cancelled_ = true;
    // Queued because the loop belongs to the fetching thread; if it is not running yet, the quit
    // is delivered once it does. Holding the lock keeps the loop from being destroyed between the
    // check and the call.
    if (waiting_loop_ != nullptr)
        QMetaObject::invokeMethod(waiting_loop_, "quit", Qt::QueuedConnection);
}

std::vector<CalendarRow> FeedCalendarSource::fetch(const CalendarRequest& request) {
    const int offset = parse_calendar_zone(request.time_zone);
    const QDate first = parse_calendar_date(request.first_date);
    const QDate last = parse_calendar_date(request.last_date);
    // Refused before the network is touched.
    if (!first.isValid() || !last.isValid())
        throw Error("calendar request with unreadable dates \"" + request.first_date.toStdString() +
                    "\", \"" + request.last_date.toStdString() + "\"");
    ensure_week(clock_->now_ms());
    // ensure_week() either throws or leaves a copy in week_, so the dereference is valid here.
    return feed_rows(*week_, first, last, offset);
}

void FeedCalendarSource::ensure_week(qint64 now) {
    {
        // Checked before anything else, since a fetch answered from the copy never gets to the
        // checks in download().
        std::lock_guard lock(cancel_mutex_);
        if (cancelled_)
            throw Cancelled();
    }
    const QString url = options_.url.isEmpty() ? load_news_feed_url() : options_.url;
    if (url != url_) {
        // Another feed: nothing of the old one applies.
        url_ = url;
        week_.reset();
        etag_.clear();
        last_modified_.clear();
        failures_in_row_ = 0;
        next_download_at_ = 0;
    }
    const QDate today = to_moscow(QDateTime::fromMSecsSinceEpoch(now, Qt::UTC)).date();
    // A clock set back would make the age negative and the copy look new for as long as the clock
    // lags; the comparison with downloaded_at_ rules that out. The change of the Moscow day asks
    // for a new copy even within the interval.
    const bool fresh = week_ && now >= downloaded_at_ &&
                       now - downloaded_at_ < options_.download_interval.count() &&
                       today == downloaded_day_;
    if (fresh)
        return;
    // A pause after a failure is still running: the server is not contacted, and without a copy
    // the caller gets the last failure again.
    if (now < next_download_at_) {
        if (week_)
            return; // the last good copy answers until the feed may be asked again
        throw Error("the calendar feed is asked again at " +
                    moscow_time_text(next_download_at_).toStdString() +
                    " (Moscow time); last failure: " + last_failure_.toStdString());
    }
    try {
        store(download(url), now);
        failures_in_row_ = 0;
        next_download_at_ = 0;
    } catch (const Cancelled&) {
        // Passed on untouched, so shutting down neither counts as a failure nor sets a pause.
        throw;
    } catch (const DownloadFailed& e) {
        last_failure_ = QString::fromStdString(e.what());
        // Without an answer (no connection, no network, a time-out) the
        // server was not asked too often: without a copy the next cycle
        // tries again; with one, the copy answers for the first pause.
        if (!e.answered) {
            // This pause does not grow, and failures_in_row_ stays as it is. Without a copy
            // next_download_at_ is left alone; it is not in the future, or the check above would
            // have ended the call.
            if (week_)
                next_download_at_ = now + options_.first_failure_pause.count();
            // Thrown even when a copy exists, so the caller learns of the failure; the fetches
            // that follow during the pause are the ones answered from the copy.
            throw;
        }
        ++failures_in_row_;
        qint64 pause = options_.first_failure_pause.count();
        // Doubles for each further failure in a row: with a first pause of 5 minutes and a longest
        // of 60, the waits are 5, 10, 20, 40 and 60. Stopping at the limit also keeps a long row
        // of failures from overflowing the value.
        for (int i = 1; i < failures_in_row_ && pause < options_.longest_failure_pause.count(); ++i)
            pause *= 2;
        pause = std::min<qint64>(pause, options_.longest_failure_pause.count());
        // What the server asks for replaces the computed pause even when it is shorter, but is
        // bounded by longest_retry_after.
        if (const auto asked = parse_retry_after(e.retry_after, now))
            pause = std::min<qint64>(*asked, options_.longest_retry_after.count());
        next_download_at_ = now + pause;
        throw;
    }
}

void FeedCalendarSource::store(const Answer& answer, qint64 now) {
    const QDate today = to_moscow(QDateTime::fromMSecsSinceEpoch(now, Qt::UTC)).date();
    // The server confirms the copy held, so the events and validators stay and only their age and
    // day are renewed; obtained_at() moves on with them.
    if (answer.status == 304) {
        if (!week_)
            throw DownloadFailed("the calendar feed answered 304 Not Modified to a first download",
                                 {CalendarFailure::Unreadable, {}}, true);
        downloaded_at_ = now;
        downloaded_day_ = today;
        return;
    }
    FeedParseResult parsed;
    try {
        parsed = parse_calendar_feed(answer.body);
    } catch (const std::exception& e) {
        // Rethrown as answered by the server, so that an unreadable answer starts the growing
        // pause; a plain Error would bypass the handler in ensure_week().
        throw DownloadFailed(e.what(), {CalendarFailure::Unreadable, {}}, true);
    }
    const int total = parsed.skipped + static_cast<int>(parsed.events.size());
    // A week without one usable event is not taken for a calendar: every
    // week has dozens of events, and taking an empty one would lift every
    // news blackout. The copy held so far stays and answers meanwhile (and
    // without one the news file keeps what it holds); a week that really
    // had no events would only be told as a calendar not updated, as a copy
    // of an earlier week has no events for its days either.
    if (parsed.events.empty() && parsed.skipped > 0)
        throw DownloadFailed(QStringLiteral("none of the %1 entries of the calendar feed is usable "
                                            "(first: %2)")
                                 .arg(total)
                                 .arg(parsed.first_skip_reason)
                                 .toStdString(),
                             {CalendarFailure::NoUsableEntries, QString::number(total)}, true);
    if (parsed.events.empty())
        throw DownloadFailed("the calendar feed answered an empty list",
                             {CalendarFailure::EmptyWeek, {}}, true);
    if (parsed.skipped > 0)
        klog::warning(QStringLiteral("Calendar feed: %1 of %2 entries skipped (first: %3)")
                          .arg(parsed.skipped)
                          .arg(total)
                          .arg(parsed.first_skip_reason));
    // Reached only after every check has passed, so a refused answer leaves the old copy whole.
    // Events and validators must change together: a new etag beside old events would have the next
    // 304 confirm the wrong content.
    week_ = std::move(parsed.events);
    etag_ = answer.etag;
    last_modified_ = answer.last_modified;
    // Taken before the download began, so the age counts from the request and not from the arrival
    // of the answer.
    downloaded_at_ = now;
    downloaded_day_ = today;
}

std::optional<qint64> FeedCalendarSource::obtained_at() const {
    if (!week_)
        return std::nullopt;
    return downloaded_at_;
}

FeedCalendarSource::Answer FeedCalendarSource::download(const QString& url_text) {
    QUrl url(url_text, QUrl::StrictMode);
    if (!is_feed_url(url))
        throw DownloadFailed("the calendar feed's address is not an http or https address",
                             {CalendarFailure::NoAddress, {}}, false);

    HttpGetRequest get;
    get.max_body_bytes = options_.max_body_bytes;
    const auto header = [&](const char* name, const QByteArray& value) {
        get.headers.append(qMakePair(QByteArray(name), value));
    };
    header("User-Agent", feed_user_agent());
    header("Accept", "application/json");
    // Validators are sent only with a copy at hand, as a 304 carries no events and would be
    // useless without one.
    if (week_) {
        if (!etag_.isEmpty())
            header("If-None-Match", etag_);
        if (!last_modified_.isEmpty())
            header("If-Modified-Since", last_modified_);
    }
    bool any_tls = url.scheme() == QLatin1String("https");
    if (any_tls)
        get.ssl = feed_ssl_configuration(options_.extra_ca_certificates);

    // One request per address: a redirect is followed by a request to the
    // new address, never by a second one to the same. The time limit holds
    // for the whole download.
    QEventLoop loop;
    {
        std::lock_guard lock(cancel_mutex_);
        waiting_loop_ = &loop;
    }
    // Clears the pointer on return and on each exception. Declared after the loop, it is destroyed
    // before it, so cancel() never sees a loop that is gone.
    struct Unregister {
        FeedCalendarSource* self;
        ~Unregister() {
            std::lock_guard lock(self->cancel_mutex_);
            self->waiting_loop_ = nullptr;
        }
    } unregister{this};
    // One limit for all hops, on the monotonic clock, so a change of the system time neither
    // shortens nor stretches it.
    const qint64 deadline = clock_->monotonic_ms() + options_.timeout.count();
    for (int hop = 0;; ++hop) {
        {
            // Catches a cancel() that came before the loop was registered or between two hops,
            // when there was no request to interrupt.
            std::lock_guard lock(cancel_mutex_);
            if (cancelled_)
                throw Cancelled();
        }
        const QString where = shown_url(url);
        get.url = url;
        // Each hop gets what is left: with 30 s in all and 12 used by the first, the second has
        // 18. At least 1 ms is passed on, never zero or a negative value.
        get.timeout = std::chrono::milliseconds(std::max<qint64>(1, deadline - clock_->monotonic_ms()));
        // A download that starts on http and is redirected to https gets its TLS settings here;
        // they are built once and kept for later hops.
        if (url.scheme() == QLatin1String("https") && !any_tls) {
            get.ssl = feed_ssl_configuration(options_.extra_ca_certificates);
            any_tls = true;
        }
        HttpGetAnswer reply;
        try {
            reply = http_get_once(get, loop);
        } catch (const HttpGetError& e) {
            {
                // cancel() ends the wait by quitting the loop, which can surface as a failed
                // request. The flag tells the two apart, so a shutdown is not reported as a
                // network failure.
                std::lock_guard lock(cancel_mutex_);
                if (cancelled_)
                    throw Cancelled();
            }
            if (e.kind() == HttpGetError::Timeout)
                throw DownloadFailed(QStringLiteral("no answer from %1 within %2 s")
                                         .arg(where)
                                         .arg(options_.timeout.count() / 1000.0)
                                         .toStdString(),
                                     {CalendarFailure::Timeout,
                                      QString::number(options_.timeout.count() / 1000.0)},
                                     false);
            if (e.kind() == HttpGetError::TooLarge)
                throw DownloadFailed(QStringLiteral("the answer of %1 is larger than %2 bytes")
                                         .arg(where)
                                         .arg(options_.max_body_bytes)
                                         .toStdString(),
                                     {CalendarFailure::TooLarge,
                                      QString::number(options_.max_body_bytes)},
                                     true);
            DownloadFailed failed = download_failure(e, url.host());
            throw DownloadFailed(where.toStdString() + ": " + e.what(), failed.failure(),
                                 failed.answered);
        }

        Answer answer;
        answer.status = reply.status;
        answer.retry_after = reply.header("retry-after");
        // A redirect status without a Location falls through and is reported below as an HTTP
        // status.
        if (is_redirect(reply.status) && !reply.header("location").isEmpty()) {
            // The header may hold a relative address, which is resolved against the current one.
            const QUrl next = url.resolved(QUrl::fromEncoded(reply.header("location")));
            // hop starts at 0, so a limit of 3 lets three redirects be followed and fails on the
            // fourth.
            if (hop >= options_.max_redirects)
                throw DownloadFailed(QStringLiteral("%1: more than %2 redirects")
                                         .arg(where)
                                         .arg(options_.max_redirects)
                                         .toStdString(),
                                     {CalendarFailure::TooManyRedirects, url.host()}, true);
            // Never from https to plain http, nor anywhere else than http(s).
            if (!is_feed_url(next) || (url.scheme() == QLatin1String("https") &&
                                       next.scheme() != QLatin1String("https")))
                throw DownloadFailed(QStringLiteral("%1 redirects to a less safe address %2")
                                         .arg(where, shown_url(next))
                                         .toStdString(),
                                     {CalendarFailure::TooManyRedirects, url.host()}, true);
            url = next;
            continue;
        }
        // Returned without a body; store() needs only the status.
        if (answer.status == 304)
            return answer;
        if (answer.status != 200) {
            const QString reason = QString::fromLatin1(reply.reason).left(80);
            // The one failure that carries the server's Retry-After on to the pacing in
            // ensure_week().
            throw DownloadFailed(QStringLiteral("%1 answered HTTP %2 %3")
                                     .arg(where, QString::number(answer.status), reason)
                                     .trimmed()
                                     .toStdString(),
                                 {CalendarFailure::HttpStatus, QString::number(answer.status)},
                                 true, answer.retry_after);
        }
        answer.body = std::move(reply.body);
        answer.etag = reply.header("etag");
        answer.last_modified = reply.header("last-modified");
        return answer;
    }
}

} // namespace kavro
