/*
 * Strips markup from a line of HTML in a fixed order: breaks become spaces, the other tags vanish,
 * entities are decoded, and white space is collapsed last. Each step relies on the ones before it,
 * so they cannot be swapped freely.
 */
#include "storage/html_text.h"

#include <QHash>
#include <QRegularExpression>

namespace kavro {

namespace {
// The text of one entity ("lt", "#39", "#x41"); null when it is none.
QString entity_text(const QString& name) {
    if (name.startsWith(QLatin1Char('#'))) {
        bool ok = false;
        const uint code = name.startsWith(QLatin1String("#x"), Qt::CaseInsensitive)
                              ? name.mid(2).toUInt(&ok, 16)
                              : name.mid(1).toUInt(&ok, 10);
        // Zero, surrogates and anything beyond U+10FFFF are no characters; the null result makes
        // the caller keep the entity as written.
        if (!ok || code == 0 || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
            return {};
        const char32_t c = code;
        return QString::fromUcs4(&c, 1);
    }
    static const QHash<QString, QString> named = {
        {QStringLiteral("lt"), QStringLiteral("<")},
        {QStringLiteral("gt"), QStringLiteral(">")},
        {QStringLiteral("amp"), QStringLiteral("&")},
        {QStringLiteral("quot"), QStringLiteral("\"")},
        {QStringLiteral("apos"), QStringLiteral("'")},
        {QStringLiteral("nbsp"), QStringLiteral(" ")},
    };
    // An unknown name gives a null string. The lookup minds letter case, so "&LT;" is not decoded.
    return named.value(name);
}
} // namespace

QString plain_text_of_html(const QString& html) {
    static const QRegularExpression breaks(QStringLiteral("<br\\s*/?>|</p>"),
                                           QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression tags(QStringLiteral("<[^>]*>"));
    static const QRegularExpression entity(
        QStringLiteral("&(#[xX][0-9A-Fa-f]+|#[0-9]+|[A-Za-z]+);"));
    static const QRegularExpression spaces(QStringLiteral("\\s+"));
    QString text = html;
    // Before the tags go, or "a<br>b" would run together as "ab".
    text.replace(breaks, QStringLiteral(" "));
    text.remove(tags);
    // Entities last, so that a decoded "<" is text, not a tag.
    QString decoded;
    int from = 0;
    // One pass over the text: decoded output is not searched again, so "&amp;lt;" ends as "&lt;"
    // and not as "<".
    for (auto it = entity.globalMatch(text); it.hasNext();) {
        const QRegularExpressionMatch m = it.next();
        decoded += text.mid(from, m.capturedStart() - from);
        const QString value = entity_text(m.captured(1));
        decoded += value.isNull() ? m.captured(0) : value;
        from = m.capturedEnd();
    }
    decoded += text.mid(from);
    // After decoding, so that white space written as an entity, such as "&#10;", is collapsed as
    // well.
    return decoded.replace(spaces, QStringLiteral(" ")).trimmed();
}

} // namespace kavro
