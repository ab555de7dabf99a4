#pragma once

#include "storage/json.h"

#include <QDateTime>
#include <QString>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

namespace kavro {

// Everything the news blackout rule reads, as one immutable snapshot. The
// window builds a new one on every change (filter switch, a per-event minute,
// the filter dialog, a refresh of the news list) and publishes it whole, so a
// reader on any thread sees one consistent view.
struct NewsInputs {
    // The filter switch: on only when the stored "enabled" is exactly true.
    bool filter_enabled = false;
    // The list of NewsEvent objects last read from "news.json"; null until the
    // first read.
    std::shared_ptr<const Json> news;
    // The NewsSettings object: "enabled", "filter_settings" and one entry per
    // event id whose minutes the user changed.
    Json settings = Json::object();
};

// (blocked, event): the event is the NewsEvent whose window decided, or the
// last one whose window held "now" but whose currency did not match, or none.
using BlackoutAnswer = std::pair<bool, std::optional<Json>>;

// Where the rule writes its diagnostic lines; by default standard output.
using ConsoleSink = std::function<void(const QString&)>;
void console_line(const QString& line);

// The text form of an event id, as NewsSettings keys it: a text as it is, a
// whole number as its decimal text. Empty when the event has no usable id.
QString news_event_key(const Json& event);

// Decides whether economic news forbids trading `pair` at `now` (any zone;
// the events' times are Moscow wall-clock times of now's Moscow date):
//   - filter off, no list or an empty list: (false, none);
//   - minutes per event from its NewsSettings entry (when that entry is a
//     non-empty object, even with both values 0), else from "filter_settings"
//     by importance ("low", "medium", "high" in any case); an unknown
//     importance is logged as a warning and skipped;
//   - the first event whose window [moment - before, moment + after] holds
//     now (and with "only_currency" whose currency occurs in the pair)
//     decides: (!reverse_filter, event);
//   - otherwise (reverse_filter, last event in a window whose currency did
//     not match, or none).
// Entries that cannot be read (an event that is not an object, a time that is
// not HH:MM, minutes that are not whole numbers from 0 to 1440, switches that
// are not booleans) are skipped with a log line; the rule never throws for
// bad data.
BlackoutAnswer news_blackout(const NewsInputs& inputs, const QString& pair, const QDateTime& now,
                             const ConsoleSink& console = console_line);

// When a blackout that refuses `pair` at `now` lifts: the first moment after
// now at which news_blackout allows the pair again, on now's Moscow date.
// Nothing when the filter is off or the refusal lasts to the end of the day.
// Writes no console lines; with entries that cannot be read, the rule's
// warnings about them are logged again.
std::optional<QDateTime> news_blackout_end(const NewsInputs& inputs, const QString& pair,
                                           const QDateTime& now);

} // namespace kavro
