#pragma once

// One learner's profile with the real preferences file and keychain, for the
// tests of the encrypted media cache and its downloads.

#include "services/app_context.h"
#include "platform/preferences_store.h"
#include "services/secure_media_cache.h"
#include "test_support.h"

#include <QDir>

#include <memory>

namespace testing {

struct CacheProfile {
    TempProfile dir;
    std::unique_ptr<AppContext> context = std::make_unique<AppContext>(dir.settings());
    SecureMediaCache &cache() { return context->mediaCache(); }
    PreferencesStore &preferences() { return context->preferences(); }

    // Starts the cache with these limits on its downloads.
    bool init(const SecureMediaCache::DownloadLimits &limits)
    {
        cache().setDownloadLimits(limits);
        return runTask(cache().init()).ok();
    }
    TaskOutcome<QString> fetch(const QString &url, SecureFetchOptions options = {}, int timeoutMs = 20000)
    {
        return runTask(cache().getSecureFile(url, std::move(options)), timeoutMs);
    }
    // A stored file's clear bytes; empty when it cannot be read.
    QByteArray decrypted(const QString &path)
    {
        auto read = runTask(cache().readSecureFile(path));
        return read.ok() ? *read.value : QByteArray();
    }
    // The names of the files in the cache's folder.
    QStringList filesInCache(QDir::Filters filters = QDir::Files) const
    {
        return QDir(context->mediaCache().cacheDirectory()).entryList(filters);
    }
};

} // namespace testing
