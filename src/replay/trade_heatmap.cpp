/*
 * Counts outcomes into a weekday-by-hour grid and cuts the hours that win too rarely out of a
 * weekly schedule. Callers pick one currency, build its grid with heat_grid, then pass that grid
 * to propose_schedule, which trims each enabled day's intervals hour by hour. Nothing is shared
 * between calls, and the schedule passed in stays unchanged because each day is edited as a copy.
 */
#include "replay/trade_heatmap.h"

#include <QTime>

namespace kavro {

namespace {

constexpr qint64 kHourMs = 3600 * 1000;
constexpr qint64 kDayMs = 24 * kHourMs;

// "HH:MM" (one or two digits each) as minutes of the day.
std::optional<int> minutes_of(const Json& value) {
    if (!value.is_string())
        return std::nullopt;
    const QString text = qstr(value.get<std::string>());
    const QStringList parts = text.split(QLatin1Char(':'));
    if (parts.size() != 2)
        return std::nullopt;
    bool h_ok = false, m_ok = false;
    const int h = parts[0].toInt(&h_ok);
    const int m = parts[1].toInt(&m_ok);
    if (!h_ok || !m_ok || h < 0 || h > 23 || m < 0 || m > 59)
        return std::nullopt;
    return h * 60 + m;
}

// Needs 0 to 1439: a larger value makes an invalid QTime, whose text is empty.
std::string time_text(int minutes) {
    return sstr(QTime(minutes / 60, minutes % 60).toString(QStringLiteral("HH:mm")));
}

} // namespace

std::pair<int, int> moscow_weekday_hour(qint64 ms) {
    qint64 local = ms + 3 * kHourMs;
    qint64 day = local / kDayMs;
    qint64 rest = local % kDayMs;
    // Division truncates toward zero, so a moment before 1970 leaves a negative rest. With local
    // at -1 hour, day 0 and rest -1 h become day -1 and 23 h, a Wednesday.
    if (rest < 0) {
        rest += kDayMs;
        --day;
    }
    // 1 January 1970 was a Thursday.
    const int weekday = static_cast<int>(((day + 3) % 7 + 7) % 7);
    return {weekday, static_cast<int>(rest / kHourMs)};
}

QStringList heat_currencies(const std::vector<ReplayOutcome>& outcomes) {
    QStringList out;
    for (const ReplayOutcome& o : outcomes)
        if (!out.contains(o.currency))
            out << o.currency;
    return out;
}

HeatGrid heat_grid(const std::vector<ReplayOutcome>& outcomes, const QString& currency) {
    HeatGrid grid;
    grid.currency = currency;
    for (const ReplayOutcome& o : outcomes) {
        if (o.currency != currency)
            continue;
        const auto [weekday, hour] = moscow_weekday_hour(o.open_ms);
        HeatCell& cell =
            grid.cells[static_cast<std::size_t>(weekday)][static_cast<std::size_t>(hour)];
        ++cell.trades;
        // Refunds and draws raise trades but not wins, so they lower the win rate: one win and one
        // draw give 50 %.
        cell.wins += o.kind == OutcomeKind::Win ? 1 : 0;
        cell.net += o.money;
    }
    return grid;
}

ScheduleProposal propose_schedule(const Json& schedule, const HeatGrid& grid, double min_rate,
                                  int min_trades) {
    ScheduleProposal out;
    for (int weekday = 0; weekday < 7; ++weekday) {
        const std::string key = std::to_string(weekday);
        Json day =
            schedule.is_object() && schedule.contains(key) && schedule[key].is_object()
                ? schedule[key]
                : Json{{"enabled", true},
                       {"intervals", Json::array({Json{{"start", "00:00"}, {"end", "23:59"}}})}};
        const bool enabled = day.value("enabled", true) == true;
        Json intervals = day.contains("intervals") && day["intervals"].is_array() ? day["intervals"]
                                                                                  : Json::array();
        // Each pass works on the intervals left by the one before, so neighbouring weak hours add
        // up to one longer gap.
        for (int hour = 0; hour < 24 && enabled; ++hour) {
            const HeatCell& cell =
                grid.cells[static_cast<std::size_t>(weekday)][static_cast<std::size_t>(hour)];
            // The floor of 1 keeps an hour without trades, whose win rate reads 0, from being cut
            // when min_trades is 0 or less.
            if (cell.trades < std::max(1, min_trades) || cell.win_rate() >= min_rate)
                continue;
            const int from = hour * 60;
            // Ends are inclusive minutes. Cutting hour 10 (600 to 659) from 09:30-12:15 leaves
            // 09:30-09:59 and 11:00-12:15; an interval wholly inside the hour disappears.
            const int to = hour * 60 + 59;
            Json kept = Json::array();
            bool cut = false;
            for (const Json& interval : intervals) {
                const auto start = minutes_of(interval.value("start", Json()));
                const auto end = minutes_of(interval.value("end", Json()));
                if (!start || !end || *end < from || *start > to) {
                    kept.push_back(interval); // outside the hour, or not read: kept as it is
                    continue;
                }
                cut = true;
                if (*start < from)
                    kept.push_back(
                        Json{{"start", time_text(*start)}, {"end", time_text(from - 1)}});
                // For hour 23, to is 1439, the largest value minutes_of returns, so 24:00 is never
                // written.
                if (*end > to)
                    kept.push_back(Json{{"start", time_text(to + 1)}, {"end", time_text(*end)}});
            }
            intervals = std::move(kept);
            // Recorded once per hour however many intervals it touched, and not at all when the
            // schedule already left it out.
            if (cut)
                out.hours_off.emplace_back(weekday, hour);
        }
        day["intervals"] = intervals;
        out.schedule[key] = day;
    }
    return out;
}

} // namespace kavro
