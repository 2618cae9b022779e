/*
 * Answers a picture request from the file named after its URL when that file decodes, and
 * otherwise downloads, decodes and saves it.
 */
#include "platform/image_disk_cache.h"

#include "platform/app_error.h"
#include "platform/http_client.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QSaveFile>

ImageDiskCache::ImageDiskCache(HttpClient &http, QString directory)
    : m_http(http), m_directory(std::move(directory))
{
}

QString ImageDiskCache::pathFor(const QString &url) const
{
    // Named by a digest of the URL: nothing from the server reaches the path.
    const QByteArray digest = QCryptographicHash::hash(url.toUtf8(), QCryptographicHash::Sha256).toHex().left(32);
    return m_directory + QLatin1Char('/') + QString::fromLatin1(digest) + QStringLiteral(".img");
}

QCoro::Task<QImage> ImageDiskCache::image(QString url)
{
    const QString path = pathFor(url);
    // A missing file and an undecodable one both give a null image, so either leads to a new
    // download.
    QImage kept(path);
    if (!kept.isNull())
        co_return kept;

    const HttpHeaders noHeaders;
    const HttpResponse response = co_await m_http.get(QUrl(url), noHeaders, 30000);
    if (response.status != 200)
        throw AppError(QStringLiteral("Image indisponible (%1)").arg(response.status));
    QImage downloaded;
    if (!downloaded.loadFromData(response.body))
        throw AppError(QStringLiteral("Le fichier reçu n'est pas une image"));
    QDir().mkpath(m_directory);
    // The received bytes are kept as they came, once they have decoded. QSaveFile replaces the
    // target only at commit, so a short write leaves no partial picture; a failed save still
    // returns the download.
    QSaveFile out(path);
    if (out.open(QIODevice::WriteOnly) && out.write(response.body) == response.body.size())
        out.commit();
    co_return downloaded;
}
