/*
 * Answers whether an economic event's time window forbids trading a pair at a given moment, and
 * when such a refusal lifts. news_blackout walks the event list, lets event_window turn an event
 * into a start and an end in epoch milliseconds, and stops at the first event that decides.
 * news_blackout_end gathers the edges of the same windows and puts them to news_blackout in turn,
 * so the rule itself lives in one place. The functions keep no results between calls and only read
 * the snapshot they are given.
 */
#include "filters/news_blackout.h"

#include "storage/clock.h"
#include "storage/logging.h"

#include <QRegularExpression>
#include <QTime>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

namespace kavro {

namespace {

constexpr int kMaxMinutes = 1440;

// Members of NewsSettings that are not per-event entries.
bool reserved_key(const QString& key) {
    // An event whose id spelled one of these names would otherwise take the filter's own member
    // for its minutes entry.
    return key == QLatin1String("enabled") || key == QLatin1String("filter_settings");
}

// Null means the member is absent; a stored JSON null comes back as a valid pointer, so a caller
// has to test for both. The pointer refers into `object` and is good only while that lives
// unchanged.
const Json* find_member(const Json& object, const char* key) {
    if (!object.is_object())
        return nullptr;
    const auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

QString one_line(const Json& value) {
    return qstr(dump_json(value, {-1, false}));
}

// Whole minutes 0..1440; absent or null count as 0. Anything else is logged
// and counts as 0.
int read_minutes(const Json& object, const char* key, const QString& where, bool log = true) {
    const Json* v = find_member(object, key);
    if (v == nullptr || v->is_null())
        return 0;
    if (v->is_number_integer()) {
        // Unsigned values are compared before any signed conversion, so one beyond the signed
        // 64-bit range is refused instead of turning negative.
        if (v->is_number_unsigned()
                ? v->get<std::uint64_t>() <= kMaxMinutes
                : (v->get<std::int64_t>() >= 0 && v->get<std::int64_t>() <= kMaxMinutes))
            return static_cast<int>(v->get<std::int64_t>());
    } else if (v->is_number_float()) {
        const double d = v->get<double>();
        if (std::isfinite(d) && d == std::floor(d) && d >= 0 && d <= kMaxMinutes)
            return static_cast<int>(d);
    }
    if (log)
        klog::warning(QStringLiteral("News settings: %1 \"%2\" is not a whole number of minutes "
                                     "from 0 to 1440: %3; taken as 0")
                          .arg(where, QString::fromLatin1(key), one_line(*v)));
    return 0;
}

// A switch of "filter_settings"; absent or null count as off.
bool read_switch(const Json& filter, const char* key) {
    // Strictly boolean: 1 or "true" count as off. This reader has no quiet mode, so
    // news_blackout_end logs a bad switch too.
    const Json* v = find_member(filter, key);
    if (v == nullptr || v->is_null())
        return false;
    if (v->is_boolean())
        return v->get<bool>();
    klog::warning(QStringLiteral("News settings: \"filter_settings\" \"%1\" is not true or false: "
                                 "%2; taken as false")
                      .arg(QString::fromLatin1(key), one_line(*v)));
    return false;
}

// A text member of an event; absent or null give an empty text, other kinds
// their JSON text (logged when `log_kind` is set).
QString event_text(const Json& event, const char* key, bool log_kind = false) {
    const Json* v = find_member(event, key);
    if (v == nullptr || v->is_null())
        return {};
    if (v->is_string())
        return qstr(v->get<std::string>());
    if (log_kind)
        klog::warning(QStringLiteral("News event %1: \"%2\" is not a text: %3")
                          .arg(news_event_key(event), QString::fromLatin1(key), one_line(*v)));
    return one_line(*v);
}

// "HH:MM" with one or two hour digits and two minute digits, 24-hour clock.
std::optional<QTime> event_time(const Json& event, QString* error) {
    static const QRegularExpression re(QStringLiteral("^(\\d{1,2}):(\\d{2})$"));
    const Json* v = find_member(event, "time");
    if (v != nullptr && v->is_string()) {
        const QString text = qstr(v->get<std::string>());
        const auto m = re.match(text);
        if (m.hasMatch()) {
            const QTime t(m.captured(1).toInt(), m.captured(2).toInt());
            // The pattern only fixes the shape: "9:05" passes, while "24:00" matches it and is
            // refused here because QTime has no such hour.
            if (t.isValid())
                return t;
        }
        *error = QStringLiteral("time data '%1' does not match format '%H:%M'").arg(text);
    } else {
        *error = QStringLiteral("time data %1 is not a text")
                     .arg(v == nullptr ? QStringLiteral("(absent)") : one_line(*v));
    }
    return std::nullopt;
}

// A full date-time with its offset: "2026-03-04 14:15:00+03:00", with
// microseconds when the time has a fraction.
QString console_time(const QDateTime& t) {
    const QDateTime m = to_moscow(t);
    QString text = m.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    if (m.time().msec() != 0)
        text += QStringLiteral(".%1000").arg(m.time().msec(), 3, 10, QLatin1Char('0'));
    return text + QStringLiteral("+03:00");
}

QString python_bool(bool b) {
    return b ? QStringLiteral("True") : QStringLiteral("False");
}

// Epoch milliseconds make the ends comparable with now whatever the zone. The first free moment
// after a window is end_ms + 1, which news_blackout_end relies on.
struct EventWindow {
    qint64 start_ms = 0; // the window holds both ends
    qint64 end_ms = 0;
};

// The blackout window of one event on `today`: its own minutes when the
// settings have an entry for it, else its importance's. Nothing for an event
// without minutes or with a time that does not read. `console`: where the
// rule's lines go, null for none (and then nothing is logged either).
std::optional<EventWindow> event_window(const Json& event, const QString& key, const Json& settings,
                                        const Json& filter, const QDate& today,
                                        const ConsoleSink* console) {
    const bool log = console != nullptr;
    // Minutes: the event's own entry wins; else the importance's.
    int before = 0;
    int after = 0;
    // An event without a usable id, or with a reserved one, goes by importance. The pointer refers
    // into `settings`, not into the temporary key string, so it stays good after this statement.
    const Json* entry =
        key.isEmpty() || reserved_key(key) ? nullptr : find_member(settings, sstr(key).c_str());
    if (log && entry != nullptr && !entry->is_null() && !entry->is_object())
        klog::warning(QStringLiteral("News settings: the entry of event %1 is not an object: "
                                     "%2; ignored")
                          .arg(key, one_line(*entry)));
    // The entry is taken whole and not mixed with the importance's minutes: {"before": 10} gives
    // 10 and 0. With both values 0 it switches the event off through the check further down.
    if (entry != nullptr && entry->is_object() && !entry->empty()) {
        const QString where = QStringLiteral("event ") + key;
        before = read_minutes(*entry, "before", where, log);
        after = read_minutes(*entry, "after", where, log);
    } else {
        if (filter.empty())
            return std::nullopt;
        const QString importance = event_text(event, "importance").toLower();
        const char* prefix = nullptr;
        if (importance == QLatin1String("low"))
            prefix = "low";
        else if (importance == QLatin1String("medium"))
            prefix = "med";
        else if (importance == QLatin1String("high"))
            prefix = "high";
        if (prefix == nullptr) {
            if (log)
                klog::warning(QStringLiteral("Не известная importance='") + importance +
                              QLatin1Char('\''));
            return std::nullopt;
        }
        const QString where = QStringLiteral("\"filter_settings\"");
        // Importance "medium" has the prefix "med" and so reads "med_before" and "med_after".
        before = read_minutes(filter, (std::string(prefix) + "_before").c_str(), where, log);
        after = read_minutes(filter, (std::string(prefix) + "_after").c_str(), where, log);
    }
    // Without this an event with no minutes would still cover its own exact millisecond, because
    // both ends count.
    if (before == 0 && after == 0)
        return std::nullopt;

    // The event's moment: today's date with its clock time. Its own "date"
    // is not consulted.
    QString error;
    const std::optional<QTime> time = event_time(event, &error);
    if (!time) {
        if (log) {
            (*console)(QStringLiteral("Ошибка парсинга времени новости: ") + error);
            klog::warning(QStringLiteral("News event %1 skipped: %2").arg(key, error));
        }
        return std::nullopt;
    }
    // An event at 14:30 with 15 before and 30 after gives 14:15:00.000 to 15:00:00.000, both
    // included.
    const QDateTime moment(today, *time, moscow_zone());
    return EventWindow{moment.addSecs(-60LL * before).toMSecsSinceEpoch(),
                       moment.addSecs(60LL * after).toMSecsSinceEpoch()};
}

} // namespace

void console_line(const QString& line) {
    // A pair from a signal may carry the token: masked like a log line.
    const QByteArray bytes = klog::masked(line).toUtf8();
    std::fwrite(bytes.constData(), 1, static_cast<std::size_t>(bytes.size()), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

// 512034, "512034" and 512034.0 give the same key, so a settings entry is found whichever way the
// id was stored.
QString news_event_key(const Json& event) {
    const Json* id = find_member(event, "id");
    if (id == nullptr || id->is_null())
        return {};
    if (id->is_string())
        return qstr(id->get<std::string>());
    if (id->is_number_integer())
        return qstr(id->dump());
    if (id->is_number_float()) {
        // A whole number written with a fraction (512034.0) is the same id.
        const double d = id->get<double>();
        // Below 1e15 a double holds whole numbers exactly and the cast fits; a larger or
        // fractional id counts as unusable.
        if (std::isfinite(d) && d == std::floor(d) && std::fabs(d) < 1e15)
            return QString::number(static_cast<qint64>(d));
    }
    return {};
}

// List order matters: where windows overlap, the earliest listed event that qualifies decides.
// `console` is called without a check, so it must hold a function.
BlackoutAnswer news_blackout(const NewsInputs& inputs, const QString& pair, const QDateTime& now,
                             const ConsoleSink& console) {
    if (!inputs.filter_enabled || !inputs.news)
        return {false, std::nullopt};
    const Json& news = *inputs.news;
    if (!news.is_array()) {
        klog::warning("News list is not a list: the news filter has nothing to apply");
        return {false, std::nullopt};
    }
    // reverse_filter is not consulted on these early ways out: an empty list allows the pair even
    // in reverse, while a list with no window around now refuses it.
    if (news.empty())
        return {false, std::nullopt};

    const Json& settings = inputs.settings;
    static const Json empty_object = Json::object();
    const Json* filter = find_member(settings, "filter_settings");
    if (filter != nullptr && !filter->is_object()) {
        if (!filter->is_null())
            klog::warning(QStringLiteral("News settings: \"filter_settings\" is not an object: %1; "
                                         "ignored")
                              .arg(one_line(*filter)));
        // A shared empty object takes its place, so that `filter` can be dereferenced from here on
        // and the switches read as off.
        filter = &empty_object;
    }
    if (filter == nullptr)
        filter = &empty_object;

    const QDateTime moscow_now = to_moscow(now);
    // The Moscow date picks the day: 22:30 UTC is already 01:30 of the next day there, so the
    // event times are laid on that next day.
    const QDate today = moscow_now.date();
    const qint64 now_ms = moscow_now.toMSecsSinceEpoch();
    // Overwritten by each event whose window holds now, so after the loop it has the latest listed
    // one whose currency did not match.
    std::optional<Json> last;

    for (std::size_t index = 0; index < news.size(); ++index) {
        const Json& event = news[index];
        if (!event.is_object()) {
            klog::warning(QStringLiteral("News event #%1 is not an object: %2; skipped")
                              .arg(index)
                              .arg(one_line(event)));
            continue;
        }
        const QString key = news_event_key(event);
        const std::optional<EventWindow> window =
            event_window(event, key, settings, *filter, today, &console);
        if (!window || now_ms < window->start_ms || now_ms > window->end_ms)
            continue;
        const QDateTime start = QDateTime::fromMSecsSinceEpoch(window->start_ms, moscow_zone());
        const QDateTime end = QDateTime::fromMSecsSinceEpoch(window->end_ms, moscow_zone());

        const QString currency = event_text(event, "currency", true);
        console(QStringLiteral("Попадание в блэкаут по новости ID %1 (%2, важность: %3)")
                    .arg(key, currency, event_text(event, "importance")));
        console(QStringLiteral("Текущее время: %1, Блэкаут: с %2 до %3")
                    .arg(console_time(moscow_now), console_time(start), console_time(end)));
        last = event;
        const bool only_currency = read_switch(*filter, "only_currency");
        const bool reverse = read_switch(*filter, "reverse_filter");
        if (only_currency) {
            // The empty test is needed because every string contains the empty one, and an event
            // without a currency would match any pair. The search is case-sensitive and looks
            // anywhere in the name: "USD" is found in "EURUSD" and in "BTCUSDT".
            if (!currency.isEmpty() && pair.contains(currency)) {
                console(QStringLiteral("Валюта %1 найдена в паре %2").arg(currency, pair));
                console(QStringLiteral("Результат с учётом reverse_filter: ") +
                        python_bool(!reverse));
                return {!reverse, event};
            }
            console(
                QStringLiteral("Валюта %1 не найдена в паре %2, продолжаем").arg(currency, pair));
            continue;
        }
        console(QStringLiteral("Результат без валютной фильтрации: ") + python_bool(!reverse));
        return {!reverse, event};
    }

    const bool reverse = read_switch(*filter, "reverse_filter");
    console(
        QStringLiteral("Не найдено актуальных новостей в блэкауте. Возвращаем reverse_filter: ") +
        python_bool(reverse));
    return {reverse, last};
}

// Tries candidate moments in ascending order with the full rule. With both filter switches off,
// windows 14:00-14:30 and 14:20-15:00 and now at 14:10, the candidate 14:30:00.001 is still
// refused by the second window, so 15:00:00.001 is returned.
std::optional<QDateTime> news_blackout_end(const NewsInputs& inputs, const QString& pair,
                                           const QDateTime& now) {
    if (!inputs.filter_enabled || !inputs.news || !inputs.news->is_array())
        return std::nullopt;
    static const Json empty_object = Json::object();
    const Json* filter = find_member(inputs.settings, "filter_settings");
    if (filter == nullptr || !filter->is_object())
        filter = &empty_object;
    const QDateTime moscow_now = to_moscow(now);
    const qint64 now_ms = moscow_now.toMSecsSinceEpoch();
    // The answer can change only just after a window ends, or, with the
    // reverse filter, where one begins.
    const bool reverse = read_switch(*filter, "reverse_filter");
    std::vector<qint64> changes;
    for (const Json& event : *inputs.news) {
        if (!event.is_object())
            continue;
        // Without a sink this pass logs nothing; news_blackout reports the same bad entries when
        // it is asked below.
        const auto window = event_window(event, news_event_key(event), inputs.settings, *filter,
                                         moscow_now.date(), nullptr);
        if (!window)
            continue;
        // In reverse the pair is allowed inside a window, so its first millisecond can be the
        // answer.
        if (reverse)
            changes.push_back(window->start_ms);
        changes.push_back(window->end_ms + 1);
    }
    std::sort(changes.begin(), changes.end());
    changes.erase(std::unique(changes.begin(), changes.end()), changes.end());
    // This mutes the console lines only: event_window still sees a sink and keeps its log
    // warnings.
    const ConsoleSink silent = [](const QString&) {};
    for (const qint64 at : changes) {
        if (at <= now_ms)
            continue;
        const QDateTime moment = QDateTime::fromMSecsSinceEpoch(at, moscow_zone());
        // Past midnight the rule would lay the events on the next date, so these windows no longer
        // apply. As the list is sorted, the later candidates are past midnight too and the search
        // can end.
        if (moment.date() != moscow_now.date())
            break;
        if (!news_blackout(inputs, pair, moment, silent).first)
            return moment;
    }
    return std::nullopt;
}

} // namespace kavro
