#include "services/download_record.h"

#include "models/json_number.h"
#include "platform/app_error.h"
#include "platform/durable_file.h"
#include "services/media_cipher.h"
#include "services/media_file_naming.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>
#include <cmath>

namespace {

// A count of bytes as write() puts it: a whole number, from 0 to 2^53 (where
// a double still counts every byte); -1 for anything else.
qint64 byteCount(const QJsonValue &value)
{
    return jsonWholeNumber(value, 0, qint64(1) << 53).value_or(-1);
}

} // namespace

bool DownloadRecord::isWorkingFileName(const QString &name)
{
    return name.endsWith(QLatin1String(".enc.part")) || name.endsWith(QLatin1String(".enc.part.json"));
}

std::optional<DownloadRecord> DownloadRecord::readSound(const QString &storedPath, const QDateTime &now)
{
    QFile file(recordPath(storedPath));
    if (file.size() > 64 * 1024 || !file.open(QIODevice::ReadOnly))
        return std::nullopt;
    std::optional<DownloadRecord> record = fromText(file.readAll(), QFileInfo(storedPath).fileName(), now);
    // The working file must hold what the record counts (it may hold more:
    // bytes written after the record, not known to be on the disk).
    if (!record || QFileInfo(workingPath(storedPath)).size() < record->plain)
        return std::nullopt;
    return record;
}

std::optional<DownloadRecord> DownloadRecord::fromText(const QByteArray &text, const QString &storedName, const QDateTime &now)
{
    QJsonParseError error;
    const QJsonObject json = QJsonDocument::fromJson(text, &error).object();
    if (error.error != QJsonParseError::NoError || json.value(QLatin1String("version")).toInt() != version)
        return std::nullopt;

    DownloadRecord record;
    record.url = json.value(QLatin1String("url")).toString();
    record.cacheKey = json.value(QLatin1String("cache_key")).toString();
    record.validator = json.value(QLatin1String("validator")).toString();
    record.total = byteCount(json.value(QLatin1String("total")));
    record.plain = byteCount(json.value(QLatin1String("plain")));
    record.saved = QDateTime::fromString(json.value(QLatin1String("saved")).toString(), Qt::ISODate);

    // For the media of this very file, and plausible.
    if (record.url.isEmpty() || record.validator.isEmpty()
        || MediaFileNaming::encryptedFileName(record.url, record.cacheKey) != storedName)
        return std::nullopt;
    if (record.total <= 0 || record.plain < 0 || record.plain > record.total || record.plain % MediaCipher::BlockSize != 0)
        return std::nullopt;
    if (!record.saved.isValid() || record.saved > now.addSecs(3600) || record.saved < now.addDays(-maxAgeDays))
        return std::nullopt;
    return record;
}

void DownloadRecord::write(const QString &storedPath)
{
    saved = QDateTime::currentDateTimeUtc();
    const QJsonObject json{
        {QStringLiteral("version"), version},
        {QStringLiteral("url"), url},
        {QStringLiteral("cache_key"), cacheKey},
        {QStringLiteral("validator"), validator},
        {QStringLiteral("total"), double(total)},
        {QStringLiteral("plain"), double(plain)},
        {QStringLiteral("saved"), saved.toString(Qt::ISODateWithMs)},
    };
    // Replaced in one step, not synced: the record only counts bytes the disk
    // already confirmed, and a record lost or spoilt by a power cut is older
    // (it counts less) or unreadable (the download starts over), never ahead
    // of its working file.
    QSaveFile file(recordPath(storedPath));
    if (!file.open(QIODevice::WriteOnly) || file.write(QJsonDocument(json).toJson(QJsonDocument::Compact)) < 0
        || !file.commit()) {
        throw AppError(QStringLiteral("Impossible d'écrire %1 : %2").arg(recordPath(storedPath), file.errorString()));
    }
}

void DownloadRecord::discard(const QString &storedPath)
{
    QFile::remove(recordPath(storedPath));
    QFile::remove(workingPath(storedPath));
}
