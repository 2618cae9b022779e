#pragma once

#include <QCoro/QCoroTask>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>

class SecureMediaCache;
class SecureStore;

// The road-sign pictures in the encrypted media cache: one picture fetched
// into the cache (stored under its URL), all of them in the background, and
// the removal of the pictures the server no longer lists. Shares the
// program's single SecureMediaCache with the lesson catalogue.
class PanneauImageService {
public:
    PanneauImageService(SecureMediaCache &cache, SecureStore &secureStore);

    // Pictures fetched at once by preloadImages.
    static constexpr int batchSize = 10;

    SecureMediaCache &cache() { return _cache; }

    // Initialises the shared media cache; throws its failure.
    QCoro::Task<void> initialize();

    // The encrypted file of a picture, downloaded (with the learner's token
    // when there is one) unless a sound copy is cached. A failed fetch is
    // tried once more when the picture turned out cached meanwhile; throws
    // the first failure otherwise.
    QCoro::Task<QString> getImagePathFromUrl(QString url);

    // Called after each picture, fetched or failed: pictures ended so far
    // (all batches), and the number of URLs.
    using ImageProgress = std::function<void(int done, int total)>;
    // Every picture of `urls`, in batches of batchSize started together, each
    // batch ended before the next starts. Never fails because of a picture.
    QCoro::Task<void> preloadImages(QStringList urls, ImageProgress onImageProgress);

    // Removes every cached picture whose URL is not in `urls`. Throws the
    // cache's not-initialised error before the cache is set up.
    QCoro::Task<void> cleanOrphanCache(QStringList urls);

private:
    struct PreloadRun;
    QCoro::Task<void> preloadOne(QString url, std::shared_ptr<PreloadRun> run);

    SecureMediaCache &_cache;
    SecureStore &m_secureStore;
};
