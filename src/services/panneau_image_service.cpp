/*
 * Fills the encrypted cache with sign pictures, singly or in bounded batches, and prunes entries
 * that are no longer wanted. A single fetch reports failure by exception, while the preload runs
 * the same fetch through preloadOne(), which logs the failure and still counts the picture.
 * Pruning compares the cache's keys with the given URLs as plain text.
 */
#include "services/panneau_image_service.h"

#include "platform/app_error.h"
#include "platform/log.h"
#include "platform/secure_store.h"
#include "services/secure_media_cache.h"

#include <QSet>
#include <vector>

struct PanneauImageService::PreloadRun {
    int done = 0;
    int total = 0;
    ImageProgress onImageProgress;
};

PanneauImageService::PanneauImageService(SecureMediaCache &cache, SecureStore &secureStore)
    : _cache(cache), m_secureStore(secureStore)
{
}

QCoro::Task<void> PanneauImageService::initialize()
{
    co_await _cache.init();
}

QCoro::Task<QString> PanneauImageService::getImagePathFromUrl(QString url)
{
    // A picture already cached is shown without a token, so a keychain that
    // cannot be read counts as no token.
    QString token;
    try {
        token = (co_await m_secureStore.read(QStringLiteral("auth_token"))).value_or(QString());
    } catch (const std::exception &) {
        token.clear();
    }

    SecureFetchOptions options;
    options.token = token;
    std::exception_ptr failure;
    try {
        const QString path = co_await _cache.getSecureFile(url, options);
        co_return path;
    } catch (...) {
        // Kept for later because co_await is not allowed inside a handler, and the second try
        // below needs it. The first failure is also the one reported if that try fails.
        failure = std::current_exception();
    }

    // Another fetch of the same picture may have stored it meanwhile.
    if (_cache.isCached(url)) {
        try {
            SecureFetchOptions again;
            again.token = token;
            const QString path = co_await _cache.getSecureFile(url, again);
            co_return path;
        } catch (...) {
        }
    }
    std::rethrow_exception(failure);
}

QCoro::Task<void> PanneauImageService::preloadOne(QString url, std::shared_ptr<PreloadRun> run)
{
    // Started and awaited by preloadImages: must not throw.
    try {
        co_await getImagePathFromUrl(url);
    } catch (...) {
        logWarning(QStringLiteral("Erreur préchargement image ") + logSafe(url) + QStringLiteral(": ")
                   + currentExceptionText(std::current_exception()));
    }
    // Counted after success and failure alike, so done reaches total at the end. A callback that
    // throws, or an empty one, is ignored below.
    run->done += 1;
    try {
        run->onImageProgress(run->done, run->total);
    } catch (...) {
    }
}

QCoro::Task<void> PanneauImageService::preloadImages(QStringList urls, ImageProgress onImageProgress)
{
    auto run = std::make_shared<PreloadRun>();
    run->total = int(urls.size());
    run->onImageProgress = std::move(onImageProgress);
    for (qsizetype start = 0; start < urls.size(); start += batchSize) {
        std::vector<QCoro::Task<void>> batch;
        // Calling preloadOne() already starts its fetch, so the pictures of a batch run side by
        // side; with 23 URLs the batches are 10, 10 and 3.
        for (qsizetype i = start; i < std::min<qsizetype>(start + batchSize, urls.size()); ++i)
            batch.push_back(preloadOne(urls.at(i), run));
        for (const QCoro::Task<void> &picture : batch)
            co_await picture;
    }
}

QCoro::Task<void> PanneauImageService::cleanOrphanCache(QStringList urls)
{
    const QSet<QString> current(urls.cbegin(), urls.cend());
    const QStringList cached = _cache.listCachedKeys();
    for (const QString &url : cached) {
        // The match is exact, so a URL that differs in one character counts as another picture.
        if (current.contains(url))
            continue;
        _cache.deleteSecureFile(url);
        logInfo(QStringLiteral("🗑️ Cache orphelin supprimé: ") + logSafe(url));
    }
    co_return;
}
