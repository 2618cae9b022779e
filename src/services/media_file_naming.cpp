/*
 * Turns a media URL into a stable file name by hashing the URL or cache key and appending a
 * cleaned extension and a fixed ending.
 */
#include "services/media_file_naming.h"

namespace MediaFileNaming {

quint32 hash30(const QString &text)
{
    quint32 x = 0;
    for (const QChar unit : text) {
        x += unit.unicode();
        x += x << 10;
        x ^= x >> 6;
    }
    x += x << 3;
    x ^= x >> 11;
    x += x << 15;
    x &= 0x3FFFFFFFu;
    return x == 0 ? 1 : x;
}

QString extensionOf(const QString &url)
{
    const QString last = url.section(QLatin1Char('.'), -1);
    // For a/b.mp4?t=1 the first cut gives mp4?t=1 and this one mp4.
    const QString extension = last.section(QLatin1Char('?'), 0, 0);
    if (extension.isEmpty() || extension.size() > 10)
        return QStringLiteral("bin");
    for (const QChar c : extension) {
        const char16_t u = c.unicode();
        const bool ok = (u >= u'a' && u <= u'z') || (u >= u'A' && u <= u'Z') || (u >= u'0' && u <= u'9');
        if (!ok)
            return QStringLiteral("bin");
    }
    return extension;
}

QString encryptedFileName(const QString &url, const QString &cacheKey)
{
    // A cache key replaces the URL in the hash alone; the extension still comes from the URL.
    const QString &named = cacheKey.isEmpty() ? url : cacheKey;
    return QString::number(hash30(named)) + QLatin1Char('.') + extensionOf(url) + QStringLiteral(".enc");
}

} // namespace MediaFileNaming
