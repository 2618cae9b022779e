#pragma once

#include <QString>

// A general-purpose download cache with a JSON index named after the cache.
// The program never downloads through it; the encrypted store only asks it to
// forget a URL after storing or dropping that URL's encrypted file, so that no
// plain copy of a media can survive there.
class DownloadCache {
public:
    // Its name only: it never fetches, so limits on entries, staleness or
    // concurrent fetches would govern nothing.
    struct Config {
        QString name;
    };

    DownloadCache(Config config, QString directory);

    const Config &config() const { return m_config; }
    QString indexPath() const;

    // Forgets the URL: its index entry and its stored file, if any. Throws
    // AppError when the index cannot be rewritten.
    void removeFile(const QString &url);

private:
    Config m_config;
    QString m_directory;
};
