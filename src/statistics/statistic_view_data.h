#pragma once

#include "statistics/statistic_store.h"
#include "storage/file_stamp.h"
#include "storage/json.h"

#include <QDateTime>
#include <QMap>
#include <QString>
#include <map>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

namespace kavro {

// What the statistics view does with the records, without widgets: the
// period and account filter, the texts and colours of the shown cells, the
// identity of the file between two reads, and the deletion of the listed
// records.

// A wall-clock date-time packed as yyyyMMddHHmmsszzz, so that two of them
// compare as the moments they name. No time zone is involved: the period
// editors show the computer's clock and the records hold Moscow time, and the
// two are compared as written.
using WallTimeKey = qint64;
WallTimeKey wall_time_key(const QDateTime& t);
// A record's time "%d-%m-%Y %H:%M:%S" ("05-03-2026 14:07:00"; one-digit day,
// month and time fields are read too). Nothing for any other text or for a
// date that does not exist.
std::optional<WallTimeKey> trade_time_key(std::string_view text);

// Which records the view lists: of one account kind or "any", opened at or
// after `from`, still pending or closed at or before `to`, and, when `pair`
// is not empty, whose "asset" contains it in any case ("eur" keeps EURUSD
// and EUR/JPY).
struct StatisticFilter {
    QString account = QStringLiteral("any");
    WallTimeKey from = 0;
    WallTimeKey to = 0;
    QString pair;
    bool operator==(const StatisticFilter&) const = default;
};

// The positions in `trades` of the records the filter keeps, oldest first.
// Throws kavro::Error for a record that is not an object, that lacks
// "type_account" while the filter names an account kind, or whose
// "open_time" or "close_time" does not read as a record time.
std::vector<std::size_t> select_statistic_records(const Json& trades,
                                                  const StatisticFilter& filter);

// The members shown in the twelve columns of the trades list, in order.
inline constexpr int TRADE_COLUMN_COUNT = 12;
inline constexpr const char* TRADE_COLUMN_MEMBERS[TRADE_COLUMN_COUNT] = {
    "type_account", "asset",      "open_time", "expiration", "close_time", "open_price",
    "trade_type",   "close_price", "points",   "volume",     "percentage", "result"};
inline constexpr int RESULT_COLUMN = 11;
inline constexpr int TRADE_TYPE_COLUMN = 6;
inline constexpr int POINTS_COLUMN = 8;

// Account kind to its shown label ("demo" to "Демо аккаунт").
using AccountLabels = QMap<QString, QString>;

// A stored value as the list shows it: text as it is, numbers in the
// program's number text (100.0), "N/A" for a missing member.
QString stored_value_text(const TradeValue& value);
QString stored_value_text(const Json* value);
// Stored points shown as closing minus opening price: negated, written with
// ten decimal places and trimmed of trailing zeros and point (0.00012 shows
// -0.00012, -0.5 shows 0.5, zero shows 0). The hourglass and "N/A" stay.
// Throws kavro::Error when the value does not read as a number.
QString points_text(const TradeValue& value);
QString points_text(const Json* value);
// The text of one cell. Throws kavro::Error for an account kind without a
// label and for points that are not a number.
QString trade_cell_text(const StoredTrade& record, int column, const AccountLabels& labels);
QString trade_cell_text(const Json& record, int column, const AccountLabels& labels);
// Throws the error that trade_cell_text would throw for any of the record's
// cells, so a list can be checked whole before it is shown.
void check_trade_cells(const StoredTrade& record, const AccountLabels& labels);
void check_trade_cells(const Json& record, const AccountLabels& labels);

// The colour of the result cell: grey while pending or when the opening and
// closing prices are equal, else red for a result shown with a leading "-",
// else green.
enum class ResultTone { Grey, Red, Green };
ResultTone result_tone(const StoredTrade& record);
ResultTone result_tone(const Json& record);

// One refresh's outcome: the version of the file that was read, the records
// to list (newest first, pointing into that version) and their summary in
// file order, or nothing when the summary could not be computed.
struct StatisticRows {
    std::shared_ptr<const StatisticSnapshot> snapshot;
    std::vector<const StoredTrade*> newest_first;
    std::optional<Json> summary;
    // When the listed trades hold more than one currency: the summary of
    // each currency's trades, whose money figures are shown apart.
    std::map<std::string, Json> currency_summaries;
};

// Refresh without widgets: selects, checks every listed cell and summarizes.
// Throws kavro::Error when the list cannot be shown (see above); a summary
// that fails is logged as "Exception occurred" and left out. The rows share
// the version's records; nothing is copied.
std::shared_ptr<const StatisticRows>
build_statistic_rows(std::shared_ptr<const StatisticSnapshot> snapshot,
                     const StatisticFilter& filter, const AccountLabels& labels);
// The same for a statistics object held apart from the file.
std::shared_ptr<const StatisticRows> build_statistic_rows(Json data, const StatisticFilter& filter,
                                                          const AccountLabels& labels);

// How many records of the version the filter selects (what a deletion with
// it would remove from that version).
std::size_t count_selected_records(const StatisticSnapshot& snapshot,
                                   const StatisticFilter& filter);

// Removes from data["trades"] every record that the filter selects, keeping
// the others in their order; gives how many went.
std::size_t remove_selected_records(Json& data, const StatisticFilter& filter);

// The whole deletion: under the statistics lock from the load to the end of
// the save, removes what the filter selects and saves the file. Gives how
// many records went. Throws kavro::Error when the file cannot be loaded or
// the records not selected, and when the save did not put the new content in
// place (the file then keeps every record).
std::size_t delete_statistic_records(const StatisticFilter& filter);


} // namespace kavro
