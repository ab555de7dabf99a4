/*
 * Prepares the data of the pair panel and its weekly schedule: pair names, grid places, stored
 * settings made whole, and the next moment the schedule opens. read_panel_settings goes from the
 * whole object down to days, intervals and times, and its helpers append a line to one shared list
 * for what they replace. read_schedule_time judges times both there and in next_schedule_opening,
 * so a time that passed the repair can be read by the search. next_schedule_opening repairs
 * nothing itself and passes over days it cannot read.
 */
#include "filters/pairs_schedule.h"

#include "storage/clock.h"
#include "storage/logging.h"

#include <QRegularExpression>
#include <algorithm>

namespace kavro {

namespace {

QString one_line(const Json& value) {
    return qstr(dump_json(value, {-1, false}));
}

Json default_interval() {
    return Json{{"start", "00:00"}, {"end", "23:59"}};
}

Json default_day() {
    // Json::array is spelled out because braces around a single value can be taken for a copy of
    // it rather than a list of one.
    return Json{{"enabled", true}, {"intervals", Json::array({default_interval()})}};
}

// One stored interval with both times readable; a time that does not read
// is taken from the default interval.
Json complete_interval(const Json& stored, const QString& where, QStringList& repairs) {
    if (!stored.is_object()) {
        repairs << where + QStringLiteral(": not an interval object (") + one_line(stored) +
                       QStringLiteral("), replaced by 00:00-23:59");
        return default_interval();
    }
    // Starts from a copy, so other members survive and only a bad time is replaced: start "09:00"
    // with end "25:10" becomes 09:00-23:59. The order of the two times is not examined.
    Json interval = stored;
    const Json fallback = default_interval();
    for (const char* key : {"start", "end"}) {
        const auto it = stored.find(key);
        const Json value = it == stored.end() ? Json() : *it;
        if (!read_schedule_time(value)) {
            repairs << where + QStringLiteral(" \"") + QString::fromLatin1(key) +
                           QStringLiteral("\": ") +
                           (it == stored.end() ? QStringLiteral("missing") : one_line(value)) +
                           QStringLiteral(", set to ") + qstr(fallback[key].get<std::string>());
            interval[key] = fallback[key];
        }
    }
    return interval;
}

Json complete_day(const Json& stored, const QString& key, QStringList& repairs) {
    const QString where = QStringLiteral("schedule day ") + key;
    if (!stored.is_object()) {
        repairs << where + QStringLiteral(": ") +
                       (stored.is_null() ? QStringLiteral("missing") : one_line(stored)) +
                       QStringLiteral(", set to the default (enabled, 00:00-23:59)");
        // A day that is missing or unreadable thus ends up enabled for the whole day, not closed.
        return default_day();
    }
    Json day = stored;
    const auto enabled = stored.find("enabled");
    if (enabled == stored.end() || !enabled->is_boolean()) {
        repairs << where + QStringLiteral(" \"enabled\": ") +
                       (enabled == stored.end() ? QStringLiteral("missing") : one_line(*enabled)) +
                       QStringLiteral(", set to true");
        day["enabled"] = true;
    }
    const auto intervals = stored.find("intervals");
    if (intervals == stored.end() || !intervals->is_array()) {
        repairs << where + QStringLiteral(" \"intervals\": ") +
                       (intervals == stored.end() ? QStringLiteral("missing")
                                                  : one_line(*intervals)) +
                       QStringLiteral(", set to 00:00-23:59");
        day["intervals"] = Json::array({default_interval()});
    } else {
        // An empty list stays empty, which leaves even an enabled day without an opening.
        Json list = Json::array();
        for (std::size_t i = 0; i < intervals->size(); ++i)
            list.push_back(complete_interval(
                (*intervals)[i], where + QStringLiteral(" interval %1").arg(i + 1), repairs));
        day["intervals"] = list;
    }
    return day;
}

} // namespace

Json builtin_pair_list() {
    struct Entry {
        const char* name;
        int percent;
        int digits;
    };
    static const Entry kPairs[] = {
        {"EURUSD", 81, 5}, {"EURAUD", 81, 5}, {"EURCAD", 81, 5}, {"EURCHF", 81, 5},
        {"EURGBP", 81, 5}, {"EURJPY", 81, 3}, {"EURNZD", 81, 5}, {"GBPUSD", 50, 5},
        {"GBPAUD", 81, 5}, {"GBPCAD", 81, 5}, {"GBPCHF", 81, 5}, {"GBPJPY", 81, 3},
        {"GBPNZD", 81, 5}, {"AUDUSD", 81, 5}, {"AUDCAD", 81, 5}, {"AUDCHF", 81, 5},
        {"AUDJPY", 81, 3}, {"USDCAD", 81, 5}, {"USDCHF", 81, 5}, {"USDJPY", 81, 3},
        {"NZDCAD", 81, 5}, {"NZDCHF", 81, 5}, {"NZDJPY", 81, 3}, {"NZDUSD", 81, 5},
        {"CADCHF", 81, 5}, {"CADJPY", 81, 3}, {"CHFJPY", 81, 3}, {"BTCUSDT", 82, 2},
    };
    Json pairs = Json::object();
    for (const Entry& e : kPairs)
        pairs[e.name] = Json{{"percent", e.percent}, {"float", e.digits}};
    // The shape pair_names unpacks: the keys of "pair_list" are the pair names. The list must not
    // be empty, or pair_names would call itself without end.
    return Json{{"only_pair_list", "ok"}, {"pair_list", pairs}};
}

QStringList pair_names(const Json& pair_list) {
    if (pair_list.is_null())
        return pair_names(builtin_pair_list());
    QStringList names;
    const auto it = pair_list.is_object() ? pair_list.find("pair_list") : pair_list.end();
    if (!pair_list.is_object() || it == pair_list.end() || !it->is_object() || it->empty()) {
        // Not received yet (the engine asks for it after connecting): the
        // built-in list rather than an empty panel.
        klog::warning("Pair list without pairs: the built-in list is shown");
        return pair_names(builtin_pair_list());
    }
    for (auto p = it->begin(); p != it->end(); ++p)
        names << qstr(p.key());
    return names;
}

int pair_grid_rows(int count) {
    // Rounds up for three columns: 28 pairs take (28 + 2) / 3 = 10 rows, 27 take 9.
    return count <= 0 ? 0 : (count + 2) / 3;
}

GridCell pair_grid_cell(int index, int count) {
    const int rows = pair_grid_rows(count);
    if (rows == 0)
        return {};
    // Fills column by column: with 28 pairs in 10 rows, index 12 gives {2, 1}. `index` is expected
    // to lie between 0 and count - 1.
    return {index % rows, index / rows};
}

bool default_pair_state(const QString& name) {
    // The endings are matched in upper case only: "EURUSDOTC" gives false, "EURUSDotc" true.
    return !(name.endsWith(QLatin1String("BO")) || name.endsWith(QLatin1String("OTC")));
}

ScheduleInterval next_interval(std::optional<QTime> last_end) {
    // Half an hour after the last end, then one hour long: an end of 18:00 gives 18:30-19:30, no
    // interval yet gives 09:00-10:00.
    const QTime start = last_end ? last_end->addSecs(30 * 60) : QTime(9, 0);
    return {start, start.addSecs(60 * 60)};
}

std::optional<QTime> read_schedule_time(const Json& value) {
    // Minutes may have one digit, so "9:5" reads as 09:05; "24:00" fits the pattern but is not a
    // valid QTime.
    static const QRegularExpression re(QStringLiteral("^(\\d{1,2}):(\\d{1,2})$"));
    if (!value.is_string())
        return std::nullopt;
    const auto m = re.match(qstr(value.get<std::string>()));
    if (!m.hasMatch())
        return std::nullopt;
    const QTime t(m.captured(1).toInt(), m.captured(2).toInt());
    return t.isValid() ? std::optional<QTime>(t) : std::nullopt;
}

PanelSettings read_panel_settings(const Json& stored) {
    PanelSettings out;
    if (!stored.is_object())
        return out;
    // Members other than "pairs" and "schedule" are carried over as stored.
    out.settings = stored;

    const auto pairs = stored.find("pairs");
    Json clean = Json::object();
    if (pairs != stored.end() && !pairs->is_object() && !pairs->is_null()) {
        out.repairs << QStringLiteral("\"pairs\" is not an object (") + one_line(*pairs) +
                           QStringLiteral("), every pair starts from its default");
    } else if (pairs != stored.end() && pairs->is_object()) {
        for (auto p = pairs->begin(); p != pairs->end(); ++p) {
            // Only real booleans are kept: 1 or "true" is dropped with a repair line.
            if (p->is_boolean())
                clean[p.key()] = *p;
            else
                out.repairs << QStringLiteral("pair ") + qstr(p.key()) + QStringLiteral(": ") +
                                   one_line(*p) + QStringLiteral(" is not true or false, dropped");
        }
    }
    if (pairs != stored.end())
        out.settings["pairs"] = clean;

    const auto schedule = stored.find("schedule");
    // An absent schedule does not count as a damaged one: nothing is filled in and no repair is
    // noted.
    if (schedule == stored.end() || schedule->is_null())
        return out;
    out.has_schedule = true;
    Json days = Json::object();
    if (!schedule->is_object()) {
        out.repairs << QStringLiteral("\"schedule\" is not an object (") + one_line(*schedule) +
                           QStringLiteral("), every day set to the default (enabled, 00:00-23:59)");
        for (int d = 0; d < 7; ++d)
            days[std::to_string(d)] = default_day();
    } else {
        for (int d = 0; d < 7; ++d) {
            const std::string key = std::to_string(d);
            const auto it = schedule->find(key);
            // A missing day is passed as null, so that complete_day supplies the default; all
            // seven keys "0" to "6" exist afterwards.
            days[key] = complete_day(it == schedule->end() ? Json() : *it, qstr(key), out.repairs);
        }
        for (auto it = schedule->begin(); it != schedule->end(); ++it) {
            // `days` holds just the seven known keys by now, so a key such as "07" is reported and
            // not copied.
            if (!days.contains(it.key()))
                out.repairs << QStringLiteral("schedule: unknown day \"") + qstr(it.key()) +
                                   QStringLiteral("\" dropped");
        }
    }
    out.settings["schedule"] = days;
    return out;
}

std::optional<QDateTime> next_schedule_opening(const Json& settings, const QDateTime& now) {
    const auto schedule = settings.is_object() ? settings.find("schedule") : settings.end();
    if (!settings.is_object() || schedule == settings.end() || !schedule->is_object())
        return std::nullopt;
    const QDateTime moscow_now = to_moscow(now);
    const QTime time_now = moscow_now.time();
    // Eight steps, so today's weekday comes up twice: on Monday at 20:00, with only Monday
    // 09:00-18:00 open, step 7 finds next Monday 09:00.
    for (int ahead = 0; ahead <= 7; ++ahead) {
        const QDate date = moscow_now.date().addDays(ahead);
        // Qt counts Monday as 1 and Sunday as 7; the schedule's keys run from "0" to "6".
        const auto day = schedule->find(std::to_string(date.dayOfWeek() - 1));
        if (day == schedule->end() || !day->is_object())
            continue;
        const auto enabled = day->find("enabled");
        const auto intervals = day->find("intervals");
        // A missing or non-boolean "enabled" counts as closed here, whereas complete_day sets it
        // to true, so the result differs between raw and repaired settings.
        if (enabled == day->end() || !enabled->is_boolean() || !enabled->get<bool>() ||
            intervals == day->end() || !intervals->is_array())
            continue;
        std::optional<QTime> first;
        for (const Json& interval : *intervals) {
            if (!interval.is_object())
                continue;
            const auto start = read_schedule_time(interval.value("start", Json()));
            const auto end = read_schedule_time(interval.value("end", Json()));
            if (!start || !end || *end < *start)
                continue; // admits no moment
            QTime opens = *start;
            if (ahead == 0) {
                // The end itself still counts: an interval until 18:00 holds 18:00:00.000 and is
                // over a millisecond later.
                if (*end < time_now)
                    continue; // over for today
                // Inside an interval the answer is now itself: for 09:00-18:00, 12:00 gives 12:00
                // and 08:00 gives 09:00.
                opens = std::max(*start, time_now);
            }
            // Intervals need not be stored in order, so the earliest opening is picked.
            if (!first || opens < *first)
                first = opens;
        }
        if (first)
            return QDateTime(date, *first, moscow_zone());
    }
    return std::nullopt;
}

} // namespace kavro
