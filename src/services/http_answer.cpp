/*
 * Turns header values of a media answer into numbers, a version text or a delay, keeping no state:
 * the current time is passed in. Values are trimmed first, and the range and delay parsers share
 * one strict reader of digits.
 */
#include "services/http_answer.h"

#include <QLocale>
#include <limits>

namespace HttpAnswer {

namespace {

// A run of decimal digits that fits in a qint64, nothing else.
std::optional<qint64> decimal(QByteArrayView digits)
{
    // Eighteen digits stay below the qint64 maximum of about 9.2e18, so the loop cannot overflow.
    if (digits.isEmpty() || digits.size() > 18)
        return std::nullopt;
    qint64 value = 0;
    for (const char c : digits) {
        if (c < '0' || c > '9')
            return std::nullopt;
        value = value * 10 + (c - '0');
    }
    return value;
}

} // namespace

std::optional<ContentRange> parseContentRange(const QByteArray &value)
{
    const QByteArray text = value.trimmed();
    if (!text.startsWith("bytes"))
        return std::nullopt;
    const QByteArray spec = text.mid(5).trimmed();
    // Equal sizes mean that trimming removed nothing: "bytes0-9/10" is refused here.
    if (spec.size() == text.size() - 5) // "bytes" must be followed by a space
        return std::nullopt;
    const qsizetype dash = spec.indexOf('-');
    const qsizetype slash = spec.indexOf('/');
    if (dash <= 0 || slash <= dash + 1)
        return std::nullopt;
    const auto first = decimal(QByteArrayView(spec).first(dash));
    const auto last = decimal(QByteArrayView(spec).sliced(dash + 1, slash - dash - 1));
    const auto total = decimal(QByteArrayView(spec).sliced(slash + 1));
    // The last position is inclusive, so it must stay below the total: 0-99/100 is accepted,
    // 0-100/100 is not.
    if (!first || !last || !total || *last < *first || *last >= *total)
        return std::nullopt;
    return ContentRange{*first, *last, *total};
}

std::optional<QString> validator(const std::optional<QByteArray> &etag, const std::optional<QByteArray> &lastModified)
{
    if (etag) {
        const QByteArray value = etag->trimmed();
        if (!value.isEmpty() && !value.startsWith("W/"))
            return QString::fromLatin1(value);
    }
    if (lastModified && !lastModified->trimmed().isEmpty())
        return QString::fromLatin1(lastModified->trimmed());
    return std::nullopt;
}

std::optional<qint64> parseRetryAfter(const QByteArray &value, const QDateTime &now)
{
    const QByteArray text = value.trimmed();
    // "120" gives 120000; a count too large to multiply by 1000 gives the qint64 maximum instead.
    if (const auto seconds = decimal(text))
        return *seconds > std::numeric_limits<qint64>::max() / 1000 ? std::numeric_limits<qint64>::max() : *seconds * 1000;
    // "Sun, 06 Nov 1994 08:49:37 GMT"
    QDateTime when = QLocale::c().toDateTime(QString::fromLatin1(text), QStringLiteral("ddd, dd MMM yyyy HH:mm:ss 'GMT'"));
    if (!when.isValid())
        return std::nullopt;
    // The format matches GMT as plain letters, so the time was parsed as local; this relabels it
    // as UTC without shifting the clock reading.
    when.setTimeSpec(Qt::UTC);
    return std::max<qint64>(0, now.msecsTo(when));
}

} // namespace HttpAnswer
