// Fetching media into the encrypted store: stored files are reused, checked
// against the server's Last-Modified date on request, and downloaded again
// only when needed; one download per file, shared by the callers that ask for
// it meanwhile. The download itself is in secure_download.cpp.

#include "services/secure_media_cache.h"

#include "platform/app_error.h"
#include "platform/cancellation.h"
#include "platform/http_client.h"
#include "platform/log.h"
#include "platform/preferences_store.h"
#include "platform/scoped_connection.h"
#include "services/download_cache.h"
#include "services/download_record.h"
#include "services/media_answer.h"
#include "services/media_cipher.h"
#include "services/media_file_naming.h"

#include <QCoro/QCoroFuture>
#include <QCoro/QCoroSignal>
#include <QCoro/QCoroTimer>
#include <QFile>
#include <QFileInfo>
#include <QtConcurrent/QtConcurrentRun>

// One download under way; calls that ask for the same file meanwhile wait
// for its end and share its outcome.
class InFlightDownload : public QObject {
    Q_OBJECT
public:
    bool done = false;
    QString path;
    std::exception_ptr error;
    int waiting = 0; // callers waiting for it
    const std::shared_ptr<Cancellation> cancel = std::make_shared<Cancellation>();
signals:
    void wake(); // it ended, or a caller stopped waiting
    void progress(double fraction);
};
namespace {

bool hasAtLeast16Bytes(const QString &path)
{
    const QFileInfo info(path);
    return info.exists() && info.isFile() && info.size() >= 16;
}
// Decrypts a whole file in pieces, keeping nothing: proves the file sound.
// Runs on a worker thread with its own cipher. Only a decryption that reached
// the end and found the length or the padding wrong says "damaged"; a file
// that cannot be opened or read, or a cipher that cannot be had, says nothing
// of the file's bytes.
StoredFileCheck checkFile(const QByteArray &key, const QByteArray &iv, const QString &path,
                          const SecureMediaCache::CheckHook &hook)
{
    using State = StoredFileCheck::State;
    using Step = SecureMediaCache::CheckStep;
    try {
        QFile file(path);
        if (hook)
            hook(path, Step::Opening);
        const bool opened = file.open(QIODevice::ReadOnly);
        if (hook)
            hook(path, Step::OpenTried);
        if (!opened)
            return {State::Unreadable, QStringLiteral("Lecture impossible de %1 : %2").arg(path, file.errorString())};
        const MediaCipher cipher = MediaCipher(key, iv).forFile(QFileInfo(path).fileName());
        auto stream = cipher.decryptor();
        QByteArray buffer(MediaCipher::PieceBytes, Qt::Uninitialized);
        QByteArray output;
        output.reserve(buffer.size() + MediaCipher::BlockSize);
        qint64 n = 0;
        while ((n = file.read(buffer.data(), buffer.size())) > 0) {
            output.resize(0);
            stream->update(buffer.constData(), n, output);
        }
        if (n < 0)
            return {State::Unreadable, QStringLiteral("Lecture impossible de %1 : %2").arg(path, file.errorString())};
        stream->finish();
        return {State::Sound, QString()};
    } catch (const DamagedCipherText &e) {
        return {State::Damaged, errorText(e)};
    } catch (const std::exception &e) {
        return {State::Unreadable, errorText(e)};
    }
}
} // namespace

QString SecureMediaCache::pathFor(const QString &url, const QString &cacheKey) const
{
    return _cacheDirectory + QLatin1Char('/') + _getEncryptedFileName(url, cacheKey);
}

// --- last-modified entries ------------------------------------------------------

QString SecureMediaCache::_lastModifiedKey(const QString &url, const QString &cacheKey) const
{
    return QStringLiteral("lm_") + QString::number(MediaFileNaming::hash30(cacheKey.isEmpty() ? url : cacheKey));
}

void SecureMediaCache::_saveLastModified(const QString &url, const QString &value, const QString &cacheKey)
{
    try {
        m_preferences.setString(_lastModifiedKey(url, cacheKey), value);
    } catch (...) {
    }
}

std::optional<QString> SecureMediaCache::_getStoredLastModified(const QString &url, const QString &cacheKey) const
{
    try {
        return m_preferences.getString(_lastModifiedKey(url, cacheKey));
    } catch (...) {
        return std::nullopt;
    }
}

void SecureMediaCache::_removeLastModified(const QString &url, const QString &cacheKey)
{
    try {
        m_preferences.remove(_lastModifiedKey(url, cacheKey));
    } catch (...) {
    }
}

void SecureMediaCache::forgetInDownloadCache(const QString &url, bool warn)
{
    try {
        if (_downloadCache)
            _downloadCache->removeFile(url);
    } catch (const std::exception &e) {
        if (warn)
            logWarning(QStringLiteral("Avertissement: Impossible de supprimer le fichier du cache: ") + errorText(e));
    }
}

void SecureMediaCache::dropStoredFile(const QString &path, const QString &url, const QString &cacheKey,
                                      bool forgetDownloadCache)
{
    QFile::remove(path);
    indexRemoved(path);
    _removeLastModified(url, cacheKey);
    if (forgetDownloadCache)
        forgetInDownloadCache(url, false);
}

void SecureMediaCache::rememberUrl(const QString &url)
{
    QStringList urls = m_preferences.getStringList(SecureMediaCache::cachedUrlsKey).value_or(QStringList());
    if (urls.contains(url))
        return;
    urls.append(url);
    m_preferences.setStringList(SecureMediaCache::cachedUrlsKey, urls);
}

// --- reading ----------------------------------------------------------------------

QCoro::Task<QByteArray> SecureMediaCache::readSecureFile(QString path)
{
    requireInitialized();
    try {
        QFile file(path);
        if (!file.exists())
            throw AppError(QStringLiteral("Le fichier chiffré n'existe pas: ") + path);
        if (!file.open(QIODevice::ReadOnly))
            throw AppError(QStringLiteral("Lecture impossible de %1 : %2").arg(path, file.errorString()));
        const QByteArray encrypted = file.readAll();
        if (encrypted.isEmpty())
            throw AppError(QStringLiteral("Le fichier chiffré est vide: ") + path);
        co_return _encrypter->forFile(QFileInfo(path).fileName()).decrypt(encrypted);
    } catch (const std::exception &e) {
        logWarning(QStringLiteral("Erreur dans readSecureFile: ") + errorText(e));
        throw;
    }
}

QCoro::Task<StoredFileCheck> SecureMediaCache::checkStoredFile(QString path)
{
    const QByteArray key = _key;
    const QByteArray iv = _iv;
    QFuture<StoredFileCheck> future = QtConcurrent::run(checkFile, key, iv, path, m_checkHook);
    co_await future;
    StoredFileCheck check = future.isCanceled() || future.resultCount() == 0
        ? StoredFileCheck{StoredFileCheck::State::Unreadable, QStringLiteral("Vérification de %1 interrompue").arg(path)}
        : future.result();
    if (!check.sound())
        logWarning(QStringLiteral("Erreur dans readSecureFile: ") + check.detail);
    co_return check;
}

// --- change detection -----------------------------------------------------------------

QCoro::Task<bool> SecureMediaCache::_hasFileChangedOnServer(QString url, QString cacheKey)
{
    const QString name = logSafe(cacheKey.isEmpty() ? url : cacheKey);
    QString failure;
    try {
        const HttpHeaders noHeaders;
        const HttpResponse head = co_await m_http.head(QUrl(url), noHeaders, headTimeoutMs);
        if (!MediaAnswer::isSuccess(head.status))
            throw AppError(MediaAnswer::statusFailure(head.status));
        // Without the server's date nothing says the file changed: the stored
        // one is kept rather than downloaded again at every refresh.
        const auto server = head.header("Last-Modified");
        if (!server) {
            logWarning(QStringLiteral("[SecureMediaCache] Pas de Last-Modified du serveur, cache conservé pour ") + name);
            co_return false;
        }
        const auto stored = _getStoredLastModified(url, cacheKey);
        if (!stored)
            co_return true;
        const QString serverDate = QString::fromLatin1(*server);
        if (*stored != serverDate) {
            logInfo(QStringLiteral("[SecureMediaCache] Fichier modifié sur serveur: %1\n  Stocké:  %2\n  Serveur: %3")
                        .arg(name, logSafe(*stored), logSafe(serverDate)));
            co_return true;
        }
        logInfo(QStringLiteral("[SecureMediaCache] Fichier inchangé, cache conservé: ") + name);
        co_return false;
    } catch (const std::exception &e) {
        failure = errorText(e);
    }
    logWarning(QStringLiteral("[SecureMediaCache] HEAD échouée (%1), cache conservé pour %2").arg(failure, name));
    co_return false;
}

// --- fetching -----------------------------------------------------------------------------

QCoro::Task<QString> SecureMediaCache::getSecureFile(QString url, FetchOptions options)
{
    requireInitialized();
    const QString path = pathFor(url, options.cacheKey);

    // One download per file, shared by every call that asks for it
    // meanwhile. It has a cancellation of its own, fired only once every
    // caller waiting for it has stopped: pausing the background download
    // never stops the lesson the learner opened.
    std::shared_ptr<InFlightDownload> entry = m_inFlight.value(path);
    if (!entry) {
        entry = std::make_shared<InFlightDownload>();
        m_inFlight.insert(path, entry);
        FetchOptions shared = options;
        shared.onProgress = [target = entry.get()](double fraction) { emit target->progress(fraction); };
        shared.cancel = entry->cancel;
        runShared(entry, url, std::move(shared), path); // not awaited: its callers wait below
    }

    // Both end with this call, even one abandoned while it waits.
    ScopedConnection forward;
    if (options.onProgress)
        forward = QObject::connect(entry.get(), &InFlightDownload::progress, entry.get(), options.onProgress);
    ScopedConnection stop;
    if (options.cancel)
        stop = QObject::connect(options.cancel.get(), &Cancellation::cancelled, entry.get(), &InFlightDownload::wake);
    ++entry->waiting;
    while (!entry->done && !(options.cancel && options.cancel->isCancelled()))
        co_await qCoro(entry.get(), &InFlightDownload::wake);
    --entry->waiting;
    forward = QMetaObject::Connection();
    stop = QMetaObject::Connection();
    if (!entry->done) {
        // This caller stopped; the download goes on for the others.
        if (entry->waiting == 0)
            entry->cancel->cancel();
        throw CancelledError();
    }
    if (entry->error)
        std::rethrow_exception(entry->error);
    co_return QString(entry->path); // a copy: QCoro moves from an lvalue given to co_return
}

QCoro::Task<void> SecureMediaCache::runShared(std::shared_ptr<InFlightDownload> entry, QString url, FetchOptions options,
                                              QString path)
{
    try {
        entry->path = co_await fetch(url, std::move(options), path);
    } catch (...) {
        entry->error = std::current_exception();
    }
    entry->done = true;
    if (m_inFlight.value(path) == entry)
        m_inFlight.remove(path);
    emit entry->wake();
}

QCoro::Task<QString> SecureMediaCache::fetch(QString url, FetchOptions options, QString path)
{
    const QString &cacheKey = options.cacheKey;
    try {
        // A stored file that is to be replaced stays in place, and usable,
        // until its replacement is complete: a refresh that fails (offline, an
        // error answer, a cut) loses nothing.
        bool replacing = false;
        if (options.smartRefresh && hasAtLeast16Bytes(path)) {
            if (!co_await _hasFileChangedOnServer(url, cacheKey))
                co_return path;
            replacing = true;
            forgetInDownloadCache(url, false);
        }

        if (options.forceRefresh && QFileInfo::exists(path)) {
            logInfo(QStringLiteral("[SecureMediaCache] Force refresh: remplacement du cache pour ") + logSafe(cacheKey));
            replacing = true;
            forgetInDownloadCache(url, false);
        }

        if (!replacing && hasAtLeast16Bytes(path)) {
            const StoredFileCheck check = co_await checkStoredFile(path);
            if (check.sound())
                co_return path;
            // A file that could not be read is not known to be damaged: it
            // stays, and the failure is reported.
            if (!check.damaged())
                throw AppError(check.detail);
            logWarning(QStringLiteral("[SecureMediaCache] Fichier invalide, suppression et re-téléchargement: ") + logSafe(url));
            if (!QFile::remove(path) && QFileInfo::exists(path))
                throw AppError(QStringLiteral("Impossible de supprimer le fichier invalide ") + path);
            indexRemoved(path);
            _removeLastModified(url, cacheKey);
        }

        // What date does the server give the file now? Kept to be stored with
        // the new file. An error answer's date is not the media's.
        std::optional<QString> serverDate;
        qint64 announced = -1;
        try {
            const HttpHeaders headers = MediaAnswer::bearer(options.token);
            const HttpResponse head = co_await m_http.head(QUrl(url), headers, headTimeoutMs);
            if (MediaAnswer::isSuccess(head.status)) {
                if (const auto date = head.header("Last-Modified"))
                    serverDate = QString::fromLatin1(*date);
                announced = head.contentLength;
            }
        } catch (...) {
        }
        if (!replacing && serverDate && hasAtLeast16Bytes(path) && _getStoredLastModified(url, cacheKey) == serverDate) {
            logInfo(QStringLiteral("[SecureMediaCache] Fichier inchangé (vérifié avant download): ")
                    + logSafe(cacheKey.isEmpty() ? url : cacheKey));
            co_return path;
        }

        co_return co_await download(url, options, path, serverDate, announced);
    } catch (const std::exception &e) {
        logWarning(QStringLiteral("Erreur dans getSecureFile: ") + errorText(e));
        throw;
    }
}

#include "secure_fetch.moc"
