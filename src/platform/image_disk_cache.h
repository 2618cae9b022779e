#pragma once

#include <QCoro/QCoroTask>
#include <QImage>
#include <QString>

class HttpClient;

// Pictures of the interface that come from the server (the driving school's
// logo), kept on disk between runs so that they show offline. Not for lesson
// media, which live in the encrypted store.
class ImageDiskCache {
public:
    ImageDiskCache(HttpClient &http, QString directory);

    // The picture at `url`: from the disk when kept (a picture's URL names one
    // version of it), else downloaded, checked to be a picture and kept.
    // Throws when it is neither kept nor downloadable.
    QCoro::Task<QImage> image(QString url);
    QString pathFor(const QString &url) const;

private:
    HttpClient &m_http;
    QString m_directory;
};
