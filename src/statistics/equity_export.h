#pragma once

#include "storage/json.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <cstddef>
#include <map>
#include <span>
#include <vector>

namespace kavro {

// The equity chart and the CSV export of the statistics tab: what they show
// and write, without widgets.

// One point of an equity curve: a close time (ms since the epoch, the
// record's Moscow wall-clock time read as such) and the running result.
struct EquityPoint {
    qint64 ms = 0;
    double value = 0;
    bool operator==(const EquityPoint&) const = default;
};

// The running net result of the completed trades among the given records,
// in the order of their close times (file order among equal ones), one curve
// per currency sign of the results ("$", "₽"): dollars and roubles are never
// added up. Trades count as the summary counts them: wins and losses add
// their result, a refund adds nothing, and each curve's last point is the
// summary's net result of that currency's records. Pending records, records
// the summary cannot read and (for the points) records whose close time
// cannot be read are left out. The records are given in file order.
std::map<QString, std::vector<EquityPoint>> equity_curves(std::span<const Json* const> records);
std::map<QString, std::vector<EquityPoint>> equity_curves(const Json& trades);

// At most max_points of the curve (at least 4), keeping its first and last
// point and, in each of the equal slices between, the lowest and the highest
// in time order, so every peak and trough of the full curve still shows.
std::vector<EquityPoint> decimate(const std::vector<EquityPoint>& points, std::size_t max_points);

// A CSV file (RFC 4180): the header line then one line per row, fields
// separated by commas, a field quoted when it holds a comma, a quote, a line
// break or leading/trailing blanks, quotes inside doubled, lines ended by
// CRLF; UTF-8 without a byte-order mark.
QByteArray csv_bytes(const QStringList& header, const std::vector<QStringList>& rows);

} // namespace kavro
