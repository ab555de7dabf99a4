#pragma once

#include "statistics/statistic_view_data.h"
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
std::map<QString, std::vector<EquityPoint>> equity_curves(std::span<const StoredTrade* const> records);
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

// The two forms of the export.
enum class CsvForm {
    // For a spreadsheet (Excel on Windows reads a CSV by the system locale):
    // UTF-8 with a byte-order mark, the separator and decimal mark of the
    // interface language's locale (";" and "," for Russian, "," and "." for
    // English), prices, points, stake and result as numbers, the result's
    // currency sign in a column of its own.
    Spreadsheet,
    // The list as shown: commas, texts as the cells show them ("-100.0$"),
    // no byte-order mark.
    AsShown,
};

// Where the export goes and in which form. A bare path is the spreadsheet
// form.
struct ExportTarget {
    ExportTarget() = default;
    ExportTarget(QString p, CsvForm f = CsvForm::Spreadsheet) : path(std::move(p)), form(f) {}
    QString path;
    CsvForm form = CsvForm::Spreadsheet;
};

// Separator and decimal mark of a spreadsheet export for an interface
// language: "ru" gives ';' and ',', any other ',' and '.'.
struct CsvDialect {
    QChar separator = QLatin1Char(',');
    QChar decimal = QLatin1Char('.');
    bool byte_order_mark = false;
};
CsvDialect spreadsheet_dialect(const QString& language);

// The same layout as csv_bytes (quoting, CRLF) with the dialect's separator
// and, when asked for, the UTF-8 byte-order mark first.
QByteArray csv_bytes(const QStringList& header, const std::vector<QStringList>& rows,
                     const CsvDialect& dialect);

// The whole export file of the listed records (newest first) under the list's
// column titles. The spreadsheet form adds `currency_title` as the last
// column. Cells come from trade_cell_text, so a record reads as the list
// shows it; in the spreadsheet form a price, points, stake or result cell
// that holds a plain decimal number is written as that number with the
// locale's decimal mark, opening and closing times as "yyyy-MM-dd HH:mm:ss"
// (read alike in every locale), the result's trailing currency sign (or, while the
// result is not known, the sign of the account kind) goes to its own column,
// and a text cell that a spreadsheet would take for a formula ("=", "+",
// "@", "-" followed by more) is written with a leading apostrophe. Throws
// kavro::Error as trade_cell_text does.
QByteArray export_csv_bytes(std::span<const StoredTrade* const> newest_first,
                            const QStringList& header, const QString& currency_title,
                            const AccountLabels& labels, CsvForm form, const QString& language);
QByteArray export_csv_bytes(std::span<const Json* const> newest_first, const QStringList& header,
                            const QString& currency_title, const AccountLabels& labels,
                            CsvForm form, const QString& language);

} // namespace kavro
