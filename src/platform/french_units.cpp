/*
 * Divides a byte count by 1024 until it fits a unit, stopping at "To", then formats it in French.
 */
#include "platform/french_units.h"

QString frenchSize(qint64 bytes)
{
    static const char *const units[] = {"octets", "Ko", "Mo", "Go", "To"};
    if (bytes < 1024)
        return QStringLiteral("%1 %2").arg(qMax<qint64>(bytes, 0)).arg(QLatin1String(units[0]));
    double value = double(bytes);
    int unit = 0;
    while (value >= 1024 && unit < 4) {
        value /= 1024;
        ++unit;
    }
    // One decimal under 10 ("1,2 Go"), none above ("350 Mo").
    QString text = value < 10 ? QString::number(value, 'f', 1) : QString::number(qRound64(value));
    // 1536 bytes give "1,5 Ko" but 1024 give "1 Ko"; 9.96 is rounded to "10.0" and so shows as
    // "10".
    if (text.endsWith(QLatin1String(".0")))
        text.chop(2);
    text.replace(QLatin1Char('.'), QLatin1Char(','));
    return text + QLatin1Char(' ') + QLatin1String(units[unit]);
}
