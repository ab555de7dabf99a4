#pragma once

#include "filters/calendar_source.h"
#include "storage/clock.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QString>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

class QEventLoop;

namespace kavro {

// ---- The feed's address ---------------------------------------------------------

// "news_source.json" in the instance data directory: {"url": "<address>"},
// the address of the weekly calendar feed. Written with the default when
// missing, so the user finds it next to the other settings.
inline constexpr const char NEWS_SOURCE_FILE[] = "news_source.json";
inline constexpr const char DEFAULT_NEWS_FEED_URL[] =
    "https://nfs.faireconomy.media/ff_calendar_thisweek.json";

// The address from "news_source.json". A missing file is written with the
// default, which is returned. Content that cannot be read (not JSON, not an
// object with a text "url") is kept aside as "news_source.json.broken-<time>"
// with a notice for the window, and gives the default. An address that is
// not an absolute http(s) address is logged and gives the default; that
// file is left as it is, the user's own words in it.
QString load_news_feed_url();

// ---- The feed's content -----------------------------------------------------------

// One entry of the weekly feed.
struct FeedEvent {
    QString title;
    QString currency; // the feed's "country": a currency code
    QString impact;   // "Low", "Medium", "High", "Holiday", "Non-Economic"
    QDateTime time;   // with the feed's UTC offset
    bool all_day = false;
    // Counts earlier entries of the week with the same title, currency and
    // time, so that two such entries still get different ids.
    int repeat = 0;
};

struct FeedParseResult {
    std::vector<FeedEvent> events;
    int skipped = 0;           // entries that were not objects, lacked members or had a bad date
    QString first_skip_reason; // why the first of them was skipped
};

// Reads the feed's answer: a JSON list of objects with "title", "country",
// "date" (ISO-8601 with a UTC offset) and "impact". An entry that is not like
// that is skipped; throws kavro::Error when the answer is not JSON or not a
// list (or nests deeper than any calendar does).
FeedParseResult parse_calendar_feed(const QByteArray& body);

// The stable id of an event: a positive whole number below 2^53 (exact in
// every JSON reader) derived from the title, the currency and the moment of
// the event, so the same event keeps its id in every download.
qint64 feed_event_id(const FeedEvent& event);

// The rows of the events whose date in the zone lies from `first` to `last`:
// "time" "HH:mm" in the zone, or "All Day" for events without a set time;
// "importance" the impact in lower case; "date" dd/MM/yyyy in the zone.
std::vector<CalendarRow> feed_rows(const std::vector<FeedEvent>& events, const QDate& first,
                                   const QDate& last, int zone_offset_seconds);

// A Retry-After value (seconds or an HTTP date) as the wait from `now_ms`,
// in milliseconds; empty when it reads as neither.
std::optional<qint64> parse_retry_after(const QByteArray& value, qint64 now_ms);

// The User-Agent of every download: the program's name and version.
QByteArray feed_user_agent();

// ---- The source -----------------------------------------------------------------

struct FeedSourceOptions {
    // The feed's address; empty: the one of "news_source.json", read before
    // every download, so an edited address is used from the next download on.
    QString url;
    // Time of the download pacing; null: the process-wide clock.
    std::shared_ptr<const Clock> clock;
    // Certificates trusted in addition to the system's roots and to those
    // SSL_CERT_FILE and SSL_CERT_DIR name.
    QList<QSslCertificate> extra_ca_certificates;
    // Whole download, redirects included, in real time. Each attempt sends
    // one request per address and never repeats it by itself.
    std::chrono::milliseconds timeout{30000};
    int max_redirects = 3;
    // The download ends as soon as the answer passes this size.
    qint64 max_body_bytes = 4 * 1024 * 1024;
    // At most one download per interval; a new Moscow date downloads anew.
    std::chrono::milliseconds download_interval{15 * 60 * 1000};
    // After the server refused (429, 5xx, another error status) or sent an
    // answer that does not read, the next download waits the server's
    // Retry-After, else a pause that doubles with every such failure in a
    // row, from the first pause up to the longest. A download that got no
    // answer at all (no network, refused connection, TLS failure, time-out)
    // is tried again at the next fetch when there is no copy in memory, and
    // after the first pause when there is one.
    std::chrono::milliseconds first_failure_pause{30 * 1000};
    std::chrono::milliseconds longest_failure_pause{15 * 60 * 1000};
    // A server's Retry-After is followed up to this long.
    std::chrono::milliseconds longest_retry_after{24 * 60 * 60 * 1000};
};

// The shipped calendar: the free weekly feed in JSON over HTTPS. It keeps
// the week in memory and answers the updater's requests from that copy;
// it downloads again only when the copy is older than the download interval
// or was taken on an earlier Moscow date, asks with the validators the feed
// gave (ETag, Last-Modified), and after a failed download waits as the
// options say before the next one (the copy in memory, if any, answers
// meanwhile). An answer that holds no usable event (an empty list among
// them) is a failed download, never an empty week. Use from one thread at a
// time; cancel() from any thread.
class FeedCalendarSource final : public CalendarSource {
public:
    explicit FeedCalendarSource(FeedSourceOptions options = {});
    ~FeedCalendarSource() override;

    std::vector<CalendarRow> fetch(const CalendarRequest& request) override;
    void cancel() override;
    // When the week in memory was downloaded, or last confirmed unchanged.
    std::optional<qint64> obtained_at() const override;

private:
    struct Answer {
        int status = 0;
        QByteArray body;
        QByteArray etag;
        QByteArray last_modified;
        QByteArray retry_after;
    };
    void ensure_week(qint64 now);
    Answer download(const QString& url);
    void store(const Answer& answer, qint64 now);

    FeedSourceOptions options_;
    std::shared_ptr<const Clock> clock_;

    // The week in memory and the pacing, touched by fetch() only.
    QString url_;
    std::optional<std::vector<FeedEvent>> week_;
    qint64 downloaded_at_ = 0;
    QDate downloaded_day_;
    QByteArray etag_;
    QByteArray last_modified_;
    int failures_in_row_ = 0;
    qint64 next_download_at_ = 0;
    QString last_failure_;

    // Cancelling: the loop a download waits in, and whether to stop.
    std::mutex cancel_mutex_;
    bool cancelled_ = false;
    QEventLoop* waiting_loop_ = nullptr;
};

} // namespace kavro
