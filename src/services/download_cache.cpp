/*
 * Makes an on-disk cache forget one URL: the index is read afresh on each call, the file named by
 * the entry is deleted, and the index is written back without it.
 */
#include "services/download_cache.h"

#include "platform/app_error.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>

DownloadCache::DownloadCache(Config config, QString directory)
    : m_config(std::move(config)), m_directory(std::move(directory))
{
}

QString DownloadCache::indexPath() const
{
    return m_directory + QLatin1Char('/') + m_config.name + QStringLiteral(".json");
}

void DownloadCache::removeFile(const QString &url)
{
    QFile index(indexPath());
    if (!index.exists() || !index.open(QIODevice::ReadOnly))
        return; // nothing was ever kept
    QJsonObject entries = QJsonDocument::fromJson(index.readAll()).object();
    index.close();
    if (!entries.contains(url))
        return;
    const QString stored = entries.value(url).toObject().value(QStringLiteral("file")).toString();
    // The name comes from the index, so one holding a path separator is not followed out of the
    // directory; its entry is dropped all the same.
    if (!stored.isEmpty() && !stored.contains(QLatin1Char('/')) && !stored.contains(QLatin1Char('\\')))
        QFile::remove(m_directory + QLatin1Char('/') + stored);
    entries.remove(url);

    // QSaveFile replaces the index only at commit(), so a failed write leaves the former one in
    // place.
    QSaveFile out(indexPath());
    const QByteArray bytes = QJsonDocument(entries).toJson(QJsonDocument::Compact);
    if (!out.open(QIODevice::WriteOnly) || out.write(bytes) != bytes.size() || !out.commit())
        throw AppError(QStringLiteral("Index du cache %1 impossible à réécrire : %2").arg(m_config.name, out.errorString()));
}
