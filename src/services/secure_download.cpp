// Fetching media into the encrypted store: stored files are reused, checked
// against the server's Last-Modified date on request, and downloaded again
// only when needed. A download is encrypted while it arrives and written to a
// temporary file that replaces the stored one only once complete and synced.

#include "services/secure_media_cache.h"

#include "platform/app_error.h"
#include "platform/cancellation.h"
#include "platform/durable_file.h"
#include "platform/french_units.h"
#include "platform/http_client.h"
#include "platform/log.h"
#include "platform/preferences_store.h"
#include "platform/scoped_connection.h"
#include "services/download_cache.h"
#include "services/download_record.h"
#include "services/http_answer.h"
#include "services/media_cipher.h"
#include "services/media_file_naming.h"

#include <QCoro/QCoroFuture>
#include <QCoro/QCoroSignal>
#include <QCoro/QCoroTimer>
#include <QFile>
#include <QFileInfo>
#include <QStorageInfo>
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

const QString cachedUrlsKey = QStringLiteral("panneau_cached_urls");

bool hasAtLeast16Bytes(const QString &path)
{
    const QFileInfo info(path);
    return info.exists() && info.isFile() && info.size() >= 16;
}

HttpHeaders bearer(const QString &token)
{
    if (token.isEmpty())
        return {};
    return {{QByteArrayLiteral("Authorization"), QByteArrayLiteral("Bearer ") + token.toUtf8()}};
}

bool isSuccess(int status)
{
    return status >= 200 && status < 300;
}

// Why an answer is not the media, in the learner's words.
QString statusFailure(int status)
{
    if (status == 404 || status == 410)
        return QStringLiteral("Fichier introuvable sur le serveur (erreur %1).").arg(status);
    if (status == 401 || status == 403)
        return QStringLiteral("Le serveur refuse l'accès au fichier (erreur %1).").arg(status);
    if (status == 429)
        return QStringLiteral("Le serveur reçoit trop de demandes (erreur 429). Réessayez plus tard.");
    if (status >= 500)
        return QStringLiteral("Le serveur a rencontré une erreur (erreur %1). Réessayez plus tard.").arg(status);
    return QStringLiteral("Réponse inattendue du serveur (erreur %1).").arg(status);
}

// Media are asked for as they are (no compression): an answer that is
// encoded anyway cannot be checked against its length, so it is refused.
bool isEncoded(const HttpResponse &response)
{
    const auto encoding = response.header("Content-Encoding");
    return encoding && !encoding->trimmed().isEmpty() && encoding->trimmed().toLower() != "identity";
}

// The server cannot continue the download it was asked to: it starts over.
class RestartDownload : public AppError {
public:
    using AppError::AppError;
};

// The server cannot serve the rest now (503, 429): what is kept stays, and
// it is asked again later, when it says.
class ServerBusy : public AppError {
public:
    ServerBusy(int status, const std::optional<QByteArray> &retryAfter)
        : AppError(statusFailure(status)),
          m_status(status),
          m_retryAfterMs(retryAfter ? HttpAnswer::parseRetryAfter(*retryAfter, QDateTime::currentDateTimeUtc()) : std::nullopt)
    {
    }
    int status() const { return m_status; }
    std::optional<qint64> retryAfterMs() const { return m_retryAfterMs; }

private:
    int m_status;
    std::optional<qint64> m_retryAfterMs;
};

void requireMedia(const HttpResponse &response)
{
    if (!isSuccess(response.status))
        throw AppError(statusFailure(response.status));
    if (isEncoded(response)) {
        throw AppError(QStringLiteral("Le serveur a envoyé le fichier compressé (%1) alors qu'il ne l'était pas demandé.")
                           .arg(QString::fromLatin1(*response.header("Content-Encoding"))));
    }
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
        QByteArray buffer(1 << 20, Qt::Uninitialized);
        QByteArray output;
        output.reserve(buffer.size() + 32);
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
    QStringList urls = m_preferences.getStringList(cachedUrlsKey).value_or(QStringList());
    if (urls.contains(url))
        return;
    urls.append(url);
    m_preferences.setStringList(cachedUrlsKey, urls);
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
        if (!isSuccess(head.status))
            throw AppError(statusFailure(head.status));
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
            const HttpHeaders headers = bearer(options.token);
            const HttpResponse head = co_await m_http.head(QUrl(url), headers, headTimeoutMs);
            if (isSuccess(head.status)) {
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

DiskSpaceError::DiskSpaceError(qint64 needed, qint64 available)
    : AppError(QStringLiteral("Espace disque insuffisant : libérez au moins %1 pour télécharger cette vidéo.")
                   .arg(frenchSize(needed - available))),
      m_missing(needed - available)
{
}

qint64 SecureMediaCache::freeSpace() const
{
    if (m_freeSpace)
        return m_freeSpace(_cacheDirectory);
    const QStorageInfo storage(_cacheDirectory);
    return storage.isValid() ? storage.bytesAvailable() : -1;
}

void SecureMediaCache::requireFreeSpace(qint64 incoming) const
{
    if (incoming <= 0)
        return;
    const qint64 available = freeSpace();
    const qint64 needed = MediaCipher::encryptedSize(incoming) + m_limits.minFreeBytes;
    if (available >= 0 && available < needed) {
        logWarning(QStringLiteral("⚠️ [SecureMediaCache] Espace disque insuffisant: %1 libres, %2 nécessaires")
                       .arg(frenchSize(available), frenchSize(needed)));
        throw DiskSpaceError(needed, available);
    }
}

QCoro::Task<QString> SecureMediaCache::download(QString url, const FetchOptions &options, QString path,
                                                std::optional<QString> serverDate, qint64 announced)
{
    logInfo(QStringLiteral("Téléchargement de: ") + logSafe(url));
    const QString name = QFileInfo(path).fileName();
    const QString working = DownloadRecord::workingPath(path);
    const MediaCipher cipher = _encrypter->forFile(name);

    // What an earlier attempt left, when its record is sound: only the rest
    // is asked for.
    DownloadRecord record;
    qint64 kept = 0;
    if (auto earlier = DownloadRecord::readSound(path)) {
        record = *earlier;
        kept = earlier->plain;
        logInfo(QStringLiteral("[SecureMediaCache] Reprise du téléchargement à %1 octets sur %2: %3")
                    .arg(kept)
                    .arg(record.total)
                    .arg(options.cacheKey.isEmpty() ? logSafe(url) : options.cacheKey));
    } else {
        DownloadRecord::discard(path);
        record.total = -1;
    }
    record.url = url;
    record.cacheKey = options.cacheKey;
    if (options.cancel && options.cancel->isCancelled())
        throw CancelledError();
    // Room for it first: a download that cannot end is not started.
    requireFreeSpace(announced > kept ? announced - kept : 0);
    if (options.onProgress)
        options.onProgress(kept > 0 ? double(kept) / double(record.total) : 0.0);

    QFile out(working);
    if (!out.open(QIODevice::ReadWrite | QIODevice::Unbuffered) || !out.resize(kept) || !out.seek(kept)) {
        const QString why = out.errorString();
        DownloadRecord::discard(path);
        throw AppError(QStringLiteral("Impossible d'écrire %1 : %2").arg(working, why));
    }
    // Back to the last whole block the working file holds: the cipher goes
    // on from a block's start.
    auto keepOnly = [&](qint64 plain) {
        kept = plain / MediaCipher::BlockSize * MediaCipher::BlockSize;
        if (!out.resize(kept) || !out.seek(kept))
            throw AppError(QStringLiteral("Écriture impossible dans %1 : %2").arg(working, out.errorString()));
    };
    auto startOver = [&] {
        record.validator.clear();
        record.total = -1;
        QFile::remove(DownloadRecord::recordPath(path));
        keepOnly(0);
    };

    int retries = 0;  // tries in a row that brought nothing
    int restarts = 0;
    bool linkWasUp = false; // a server out of reach from the start is reported at once
    qint64 written = kept;  // media bytes in the working file
    try {
        for (;;) {
            auto encryptor = cipher.encryptorAt(kept / MediaCipher::BlockSize);
            std::optional<DiskFlusher> flusher;
            flusher.emplace(out, kept, resumableFlushStep, resumableFlushIntervalMs);
            written = kept;
            const qint64 attemptStart = kept;
            qint64 recorded = kept;
            bool answerChecked = false;
            qint64 retryDelayMs = 0;
            QByteArray encrypted;

            auto writeOut = [&](const QByteArray &bytes) {
                if (out.write(bytes) != bytes.size())
                    throw AppError(QStringLiteral("Écriture impossible dans %1 : %2").arg(working, out.errorString()));
                flusher->written(bytes.size());
            };
            // The first piece of an answer says what it is: the rest asked
            // for, the whole media again, or no media at all.
            auto checkAnswer = [&](const HttpResponse &head) {
                answerChecked = true;
                const auto validator = HttpAnswer::validator(head.header("ETag"), head.header("Last-Modified"));
                if (head.status == 206) {
                    // Only the bytes that follow ours, of the very version
                    // we hold the start of, may be appended.
                    const auto header = head.header("Content-Range");
                    const auto range = header ? HttpAnswer::parseContentRange(*header) : std::nullopt;
                    if (!range || range->first != kept)
                        throw RestartDownload(QStringLiteral("plage inattendue"));
                    if (kept > 0 && range->total != record.total)
                        throw RestartDownload(QStringLiteral("taille du fichier changée sur le serveur"));
                    if (kept > 0 && validator.value_or(QString()) != record.validator)
                        throw RestartDownload(QStringLiteral("fichier modifié sur le serveur"));
                    if (kept == 0) {
                        record.validator = validator.value_or(QString());
                        record.total = range->total;
                    }
                    requireFreeSpace(record.total - kept);
                } else {
                    if (kept > 0 && head.status == 416)
                        throw RestartDownload(QStringLiteral("plage refusée (416)"));
                    if (kept > 0 && (head.status == 503 || head.status == 429))
                        throw ServerBusy(head.status, head.header("Retry-After"));
                    requireMedia(head);
                    requireFreeSpace(head.contentLength);
                    if (kept > 0) {
                        // The server sent the whole media (it changed, or it
                        // ignores ranges): start over with it.
                        logInfo(QStringLiteral("[SecureMediaCache] Le serveur renvoie le fichier entier, reprise abandonnée: ") + name);
                        keepOnly(0);
                        written = 0;
                        recorded = 0;
                        encryptor = cipher.encryptorAt(0);
                        flusher.emplace(out, 0, resumableFlushStep, resumableFlushIntervalMs);
                    }
                    record.validator = validator.value_or(QString());
                    record.total = head.contentLength;
                }
                if (record.validator.isEmpty() || record.total <= 0) {
                    record.validator.clear(); // no validator, no resume
                    QFile::remove(DownloadRecord::recordPath(path));
                } else if (kept == 0) {
                    record.plain = 0;
                    record.write(path);
                }
            };
            const ChunkHandler encryptChunk = [&](const QByteArray &chunk, const HttpResponse &head) {
                if (!answerChecked)
                    checkAnswer(head);
                linkWasUp = true;
                if (record.total > 0 && written + chunk.size() > record.total)
                    throw AppError(QStringLiteral("Le serveur envoie plus que la taille annoncée du fichier (%1 octets).")
                                       .arg(record.total));
                encrypted.resize(0);
                encryptor->update(chunk.constData(), chunk.size(), encrypted);
                writeOut(encrypted);
                written += chunk.size();
                if (options.onProgress && record.total > 0)
                    options.onProgress(double(written) / double(record.total));
                // The record follows what the disk holds for sure.
                const qint64 durable = flusher->durableBytes() / MediaCipher::BlockSize * MediaCipher::BlockSize;
                if (!record.validator.isEmpty() && durable > recorded) {
                    record.plain = durable;
                    record.write(path);
                    recorded = durable;
                }
            };

            HttpHeaders headers = bearer(options.token);
            headers.append({QByteArrayLiteral("Accept-Encoding"), QByteArrayLiteral("identity")});
            if (kept > 0) {
                headers.append({QByteArrayLiteral("Range"), QByteArrayLiteral("bytes=") + QByteArray::number(kept) + '-'});
                headers.append({QByteArrayLiteral("If-Range"), record.validator.toLatin1()});
            }
            StreamLimits limits;
            limits.idleTimeoutMs = downloadIdleTimeoutMs;
            limits.maxBytes = m_limits.maxUnannouncedBytes;
            limits.windowMs = m_limits.stallWindowMs;
            limits.minBytesPerWindow = m_limits.minBytesPerSecond * m_limits.stallWindowMs / 1000;
            limits.cancel = options.cancel;

            // Tries in a row that bring nothing are counted; one that brought
            // bytes starts the count again: a link cut every few MiB still
            // brings a long lesson.
            auto countTry = [&] {
                if (written / MediaCipher::BlockSize * MediaCipher::BlockSize > attemptStart)
                    retries = 0;
                return retries < m_limits.maxRetries;
            };
            auto backOff = [&] {
                // Again at once after a try that brought bytes; then after
                // 1, 2, 4 … s while the tries bring nothing.
                const qint64 delay = retries == 0 ? 0
                                                  : std::min<qint64>(qint64(m_limits.firstRetryDelayMs) << std::min(retries - 1, 16),
                                                                     m_limits.maxRetryDelayMs);
                ++retries;
                return delay;
            };

            try {
                const HttpResponse response = co_await m_http.getStreamed(QUrl(url), headers, encryptChunk, limits);
                if (!answerChecked)
                    checkAnswer(response);
                if (written == 0)
                    throw AppError(QStringLiteral("Le fichier téléchargé est vide"));
                if (record.total > 0 && written < record.total) {
                    // A complete answer that ends before the file does: a
                    // server that caps its ranges. Append it and ask for the rest.
                    if (record.validator.isEmpty())
                        throw AppError(QStringLiteral("Le serveur n'a envoyé qu'une partie du fichier (%1 octets sur %2).")
                                           .arg(written)
                                           .arg(record.total));
                    // Not a failure while it brings bytes; answers that
                    // bring nothing count as failed tries.
                    if (!countTry() && written / MediaCipher::BlockSize * MediaCipher::BlockSize <= attemptStart)
                        throw AppError(QStringLiteral("Le serveur n'envoie pas la fin du fichier (%1 octets reçus sur %2).")
                                           .arg(written)
                                           .arg(record.total));
                    retryDelayMs = backOff();
                    if (!co_await flusher->finish())
                        throw AppError(QStringLiteral("Le disque n'a pas confirmé l'écriture de %1").arg(working));
                    keepOnly(written);
                    record.plain = kept;
                    record.write(path);
                    logInfo(QStringLiteral("[SecureMediaCache] Réponse partielle (%1 octets sur %2), demande de la suite: %3")
                                .arg(written)
                                .arg(record.total)
                                .arg(name));
                } else {
                    writeOut(encryptor->finish());
                    if (!co_await flusher->finish())
                        throw AppError(QStringLiteral("Le disque n'a pas confirmé l'écriture de %1").arg(working));
                    out.close();
                    co_await replaceFile(working, path);
                    QFile::remove(DownloadRecord::recordPath(path));
                    indexAdded(path);
                    break;
                }
            } catch (const RestartDownload &e) {
                if (++restarts > 2)
                    throw;
                logInfo(QStringLiteral("[SecureMediaCache] Reprise impossible (%1), téléchargement depuis le début: %2")
                            .arg(e.message(), name));
                startOver();
                continue;
            } catch (const ServerBusy &e) {
                // Busy for now: what is kept stays, and the server is asked
                // again when it says, within the same limits as a cut link.
                if (!countTry())
                    throw;
                retryDelayMs = std::max(backOff(), e.retryAfterMs().value_or(0));
                if (retryDelayMs > m_limits.maxRetryDelayMs)
                    throw;
                logWarning(QStringLiteral("⚠️ [SecureMediaCache] Serveur occupé (erreur %1), nouvel essai %2/%3 dans %4 s: %5")
                               .arg(e.status())
                               .arg(retries)
                               .arg(m_limits.maxRetries)
                               .arg(retryDelayMs / 1000.0)
                               .arg(name));
            } catch (const NetworkError &e) {
                // A link that drops or stalls: try again after a while, from
                // where it stopped when the server can say which version it
                // sends, else from the start.
                if (!e.isConnectivityFailure() || !linkWasUp || !countTry())
                    throw;
                retryDelayMs = backOff();
                logWarning(QStringLiteral("⚠️ [SecureMediaCache] Connexion interrompue (%1), nouvel essai %2/%3 dans %4 s: %5")
                               .arg(e.message())
                               .arg(retries)
                               .arg(m_limits.maxRetries)
                               .arg(retryDelayMs / 1000.0)
                               .arg(name));
                if (record.validator.isEmpty())
                    startOver();
                else
                    keepOnly(written);
            }
            if (retryDelayMs > 0 && co_await sleepUnlessCancelled(retryDelayMs, options.cancel))
                throw CancelledError();
        }
    } catch (const std::exception &e) {
        // Given up for now, or paused: what arrived is kept for the next
        // attempt when the server named its version, with a record of what is
        // on the disk. Anything else (an error answer, a full disk, a write
        // that failed) leaves nothing behind.
        const bool transient = dynamic_cast<const CancelledError *>(&e) || dynamic_cast<const NetworkError *>(&e)
            || dynamic_cast<const ServerBusy *>(&e);
        if (transient && !record.validator.isEmpty() && written > 0) {
            try {
                const qint64 plain = written / MediaCipher::BlockSize * MediaCipher::BlockSize;
                if (out.isOpen() && out.resize(plain) && syncToDisk(out)) {
                    record.plain = plain;
                    record.write(path);
                }
            } catch (...) {
            }
            out.close();
        } else if (dynamic_cast<const DiskSpaceError *>(&e)) {
            // Nothing more was written; what an earlier attempt kept stays.
            out.close();
            if (kept == 0)
                DownloadRecord::discard(path);
        } else {
            out.close();
            DownloadRecord::discard(path);
        }
        throw;
    } catch (...) {
        out.close();
        DownloadRecord::discard(path);
        throw;
    }

    rememberUrl(url);

    logInfo(QStringLiteral("Fichier chiffré sauvegardé: ") + path);
    const qint64 length = QFileInfo(path).size();
    if (length < 16) {
        QFile::remove(path);
        indexRemoved(path);
        throw AppError(QStringLiteral("Fichier chiffré invalide après écriture (%1 bytes)").arg(length));
    }
    logInfo(QStringLiteral("Fichier chiffré vérifié: %1 bytes").arg(length));

    if (serverDate) {
        _saveLastModified(url, *serverDate, options.cacheKey);
        logInfo(QStringLiteral("[SecureMediaCache] last-modified sauvegardé: ") + logSafe(*serverDate));
    } else {
        _removeLastModified(url, options.cacheKey); // the one stored was the replaced file's
    }
    forgetInDownloadCache(url, true);
    co_return path;
}

#include "secure_download.moc"
