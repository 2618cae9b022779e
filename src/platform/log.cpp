#include "platform/log.h"

#include <QDebug>

void logInfo(const QString &line)
{
    qInfo().noquote() << line;
}

void logWarning(const QString &line)
{
    qWarning().noquote() << line;
}

QString logSafe(const QString &text)
{
    QString safe = text;
    for (QChar &c : safe) {
        const char16_t u = c.unicode();
        const bool reorders = (u >= 0x202A && u <= 0x202E) || (u >= 0x2066 && u <= 0x2069) || u == 0x200E || u == 0x200F
            || u == 0x061C;
        const QChar::Category category = c.category();
        if (category == QChar::Other_Control || category == QChar::Separator_Line
            || category == QChar::Separator_Paragraph || reorders)
            c = QLatin1Char(' ');
    }
    return safe;
}

void installLogFormat()
{
    qSetMessagePattern(QStringLiteral("%{message}"));
}
