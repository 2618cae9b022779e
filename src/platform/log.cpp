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

void installLogFormat()
{
    qSetMessagePattern(QStringLiteral("%{message}"));
}
