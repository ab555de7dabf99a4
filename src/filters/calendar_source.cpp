/*
 * Converts the dates and zones of calendar requests between text and values, refusing text that
 * does not have the exact form.
 */
#include "filters/calendar_source.h"

#include "storage/error.h"

#include <QRegularExpression>

namespace kavro {

QString calendar_date_text(const QDate& date) {
    return date.toString(QStringLiteral("dd/MM/yyyy"));
}

QDate parse_calendar_date(const QString& text) {
    static const QRegularExpression form(QStringLiteral("^\\d{2}/\\d{2}/\\d{4}$"));
    // The pattern demands the digit counts and fromString() a real date: "31/02/2026" matches but
    // still gives an invalid QDate.
    if (!form.match(text).hasMatch())
        return {};
    return QDate::fromString(text, QStringLiteral("dd/MM/yyyy"));
}

int parse_calendar_zone(const QString& text) {
    static const QRegularExpression form(
        QStringLiteral("^GMT(?:\\s*([+-])\\s*(\\d{1,2}):(\\d{2}))?$"));
    const auto m = form.match(text.trimmed());
    if (!m.hasMatch())
        throw Error("unknown time zone \"" + text.toStdString() + "\"");
    if (m.captured(1).isEmpty())
        return 0;
    const int hours = m.captured(2).toInt();
    const int minutes = m.captured(3).toInt();
    if (hours > 14 || minutes > 59)
        throw Error("unknown time zone \"" + text.toStdString() + "\"");
    // "GMT -4:30" gives 4 * 3600 + 30 * 60 = 16200, returned as -16200.
    const int seconds = hours * 3600 + minutes * 60;
    return m.captured(1) == QLatin1String("-") ? -seconds : seconds;
}

} // namespace kavro
