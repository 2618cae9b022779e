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
#include "services/download_cache.h"
#include "services/download_record.h"
#include "services/media_cipher.h"
#include "services/media_file_naming.h"

#include <QCoro/QCoroFuture>
#include <QCoro/QCoroSignal>
#include <QCoro/QCoroTimer>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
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
signals:
    void finished();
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

// The version of the media an answer carries, for If-Range: a strong ETag,
// else the Last-Modified date (a weak ETag cannot serve).
std::optional<QString> validatorOf(const HttpResponse &response)
{
    if (const auto etag = response.header("ETag")) {
        const QByteArray value = etag->trimmed();
        if (!value.isEmpty() && !value.startsWith("W/"))
            return QString::fromLatin1(value);
    }
    if (const auto date = response.header("Last-Modified"); date && !date->trimmed().isEmpty())
        return QString::fromLatin1(date->trimmed());
    return std::nullopt;
}

struct ContentRange {
    qint64 first = -1;
    qint64 total = -1;
};

// "bytes 100-199/1000"
std::optional<ContentRange> contentRangeOf(const HttpResponse &response)
{
    const auto header = response.header("Content-Range");
    if (!header)
        return std::nullopt;
    static const QRegularExpression form(QStringLiteral("^bytes\\s+(\\d+)-(\\d+)/(\\d+)$"));
    const auto match = form.match(QString::fromLatin1(header->trimmed()));
    if (!match.hasMatch())
        return std::nullopt;
    return ContentRange{match.captured(1).toLongLong(), match.captured(3).toLongLong()};
}

// The server cannot continue the download it was asked to: it starts over.
class RestartDownload : public AppError {
public:
    using AppError::AppError;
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
// Runs on a worker thread with its own cipher; returns the failure, if any.
std::optional<QString> decryptsCleanly(const QByteArray &key, const QByteArray &iv, const QString &path)
{
    try {
        QFile file(path);
        if (!file.exists())
            throw AppError(QStringLiteral("Le fichier chiffré n'existe pas: ") + path);
        if (!file.open(QIODevice::ReadOnly))
            throw AppError(QStringLiteral("Lecture impossible de %1 : %2").arg(path, file.errorString()));
        if (file.size() == 0)
            throw AppError(QStringLiteral("Le fichier chiffré est vide: ") + path);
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
            throw AppError(QStringLiteral("Lecture impossible de %1 : %2").arg(path, file.errorString()));
        stream->finish();
        return std::nullopt;
    } catch (const std::exception &e) {
        return errorText(e);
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

QCoro::Task<std::optional<QString>> SecureMediaCache::validateStoredFile(QString path)
{
    const QByteArray key = _key;
    const QByteArray iv = _iv;
    std::optional<QString> failure = co_await QtConcurrent::run(decryptsCleanly, key, iv, path);
    if (failure)
        logWarning(QStringLiteral("Erreur dans readSecureFile: ") + *failure);
    co_return failure;
}

// --- change detection -----------------------------------------------------------------

QCoro::Task<bool> SecureMediaCache::_hasFileChangedOnServer(QString url, QString cacheKey)
{
    const QString name = cacheKey.isEmpty() ? url : cacheKey;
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
                        .arg(name, *stored, serverDate));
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

    const std::shared_ptr<InFlightDownload> running = m_inFlight.value(path);
    if (running) {
        // Joins the download under way, with its progress.
        QMetaObject::Connection forward;
        if (options.onProgress)
            forward = QObject::connect(running.get(), &InFlightDownload::progress, running.get(), options.onProgress);
        while (!running->done)
            co_await qCoro(running.get(), &InFlightDownload::finished);
        QObject::disconnect(forward);
        if (running->error)
            std::rethrow_exception(running->error);
        co_return QString(running->path); // a copy: QCoro moves from an lvalue given to co_return
    }

    auto entry = std::make_shared<InFlightDownload>();
    m_inFlight.insert(path, entry);
    if (options.onProgress) {
        options.onProgress = [own = std::move(options.onProgress), target = entry.get()](double fraction) {
            own(fraction);
            emit target->progress(fraction);
        };
    } else {
        options.onProgress = [target = entry.get()](double fraction) { emit target->progress(fraction); };
    }
    try {
        entry->path = co_await fetch(url, std::move(options), path);
    } catch (...) {
        entry->error = std::current_exception();
    }
    entry->done = true;
    m_inFlight.remove(path);
    emit entry->finished();
    if (entry->error)
        std::rethrow_exception(entry->error);
    co_return QString(entry->path);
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
            logInfo(QStringLiteral("[SecureMediaCache] Force refresh: remplacement du cache pour ") + cacheKey);
            replacing = true;
            forgetInDownloadCache(url, false);
        }

        if (!replacing && hasAtLeast16Bytes(path)) {
            if (!co_await validateStoredFile(path))
                co_return path;
            logWarning(QStringLiteral("[SecureMediaCache] Fichier invalide, suppression et re-téléchargement: ") + url);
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
                    + (cacheKey.isEmpty() ? url : cacheKey));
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
    logInfo(QStringLiteral("Téléchargement de: ") + url);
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
                    .arg(options.cacheKey.isEmpty() ? url : options.cacheKey));
    } else {
        DownloadRecord::discard(path);
    }
    record.url = url;
    record.cacheKey = options.cacheKey;
    if (options.cancel && options.cancel->isCancelled())
        throw CancelledError();
    // Room for it first: a download that cannot end is not started.
    requireFreeSpace(announced - kept);
    if (options.onProgress)
        options.onProgress(kept > 0 ? double(kept) / double(record.total) : 0.0);

    QFile out(working);
    if (!out.open(QIODevice::ReadWrite | QIODevice::Unbuffered) || !out.resize(kept) || !out.seek(kept)) {
        const QString why = out.errorString();
        DownloadRecord::discard(path);
        throw AppError(QStringLiteral("Impossible d'écrire %1 : %2").arg(working, why));
    }

    int retries = 0;
    int restarts = 0;
    bool linkWasUp = false; // a server out of reach from the start is reported at once
    qint64 written = kept; // media bytes in the working file
    try {
        for (;;) {
            auto encryptor = cipher.encryptorAt(kept / MediaCipher::BlockSize);
            std::optional<DiskFlusher> flusher;
            flusher.emplace(out, kept, resumableFlushStep, resumableFlushIntervalMs);
            written = kept;
            const qint64 attemptStart = kept;
            qint64 recorded = kept;
            bool answerChecked = false;
            int retryDelayMs = 0;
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
                if (kept > 0 && head.status == 206) {
                    const auto range = contentRangeOf(head);
                    if (!range || range->first != kept || range->total != record.total)
                        throw RestartDownload(QStringLiteral("plage inattendue"));
                    requireFreeSpace(record.total - kept);
                    return;
                }
                if (kept > 0 && head.status == 416)
                    throw RestartDownload(QStringLiteral("plage refusée (416)"));
                requireMedia(head);
                requireFreeSpace(head.contentLength);
                if (kept > 0) {
                    // The server sent the whole media (it changed, or it
                    // ignores ranges): start over with it.
                    logInfo(QStringLiteral("[SecureMediaCache] Le serveur renvoie le fichier entier, reprise abandonnée: ") + name);
                    kept = 0;
                    written = 0;
                    recorded = 0;
                    if (!out.resize(0) || !out.seek(0))
                        throw AppError(QStringLiteral("Écriture impossible dans %1 : %2").arg(working, out.errorString()));
                    encryptor = cipher.encryptorAt(0);
                    flusher.emplace(out, 0, resumableFlushStep, resumableFlushIntervalMs);
                }
                record.validator = validatorOf(head).value_or(QString());
                record.total = head.contentLength;
                if (record.validator.isEmpty() || record.total <= 0) {
                    record.validator.clear(); // no validator, no resume
                    QFile::remove(DownloadRecord::recordPath(path));
                } else {
                    record.plain = 0;
                    record.write(path);
                }
            };
            const ChunkHandler encryptChunk = [&](const QByteArray &chunk, const HttpResponse &head) {
                if (!answerChecked)
                    checkAnswer(head);
                linkWasUp = true;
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

            try {
                const HttpResponse response = co_await m_http.getStreamed(QUrl(url), headers, encryptChunk, limits);
                if (!answerChecked)
                    checkAnswer(response);
                if (written == 0)
                    throw AppError(QStringLiteral("Le fichier téléchargé est vide"));
                writeOut(encryptor->finish());
                if (!co_await flusher->finish())
                    throw AppError(QStringLiteral("Le disque n'a pas confirmé l'écriture de %1").arg(working));
                out.close();
                co_await replaceFile(working, path);
                QFile::remove(DownloadRecord::recordPath(path));
                indexAdded(path);
                break;
            } catch (const RestartDownload &e) {
                if (++restarts > 2)
                    throw;
                logInfo(QStringLiteral("[SecureMediaCache] Reprise impossible (%1), téléchargement depuis le début: %2")
                            .arg(e.message(), name));
                kept = 0;
                record.validator.clear();
                QFile::remove(DownloadRecord::recordPath(path));
                if (!out.resize(0) || !out.seek(0))
                    throw AppError(QStringLiteral("Écriture impossible dans %1 : %2").arg(working, out.errorString()));
                continue;
            } catch (const NetworkError &e) {
                // A link that drops or stalls: try again after a while, from
                // where it stopped when the server can say which version it
                // sends, else from the start.
                // The tries count those in a row that brought nothing: a link
                // cut every few MiB still brings a long lesson.
                if (written / MediaCipher::BlockSize * MediaCipher::BlockSize > attemptStart)
                    retries = 0;
                if (!e.isConnectivityFailure() || !linkWasUp || retries >= m_limits.maxRetries)
                    throw;
                // A link that just dropped is tried again at once; then after
                // 1, 2, 4 … s while the tries bring nothing.
                retryDelayMs = retries == 0 ? 0 : std::min(m_limits.firstRetryDelayMs << std::min(retries - 1, 16), m_limits.maxRetryDelayMs);
                ++retries;
                logWarning(QStringLiteral("⚠️ [SecureMediaCache] Connexion interrompue (%1), nouvel essai %2/%3 dans %4 s: %5")
                               .arg(e.message())
                               .arg(retries)
                               .arg(m_limits.maxRetries)
                               .arg(retryDelayMs / 1000.0)
                               .arg(name));
                kept = record.validator.isEmpty() ? 0 : written / MediaCipher::BlockSize * MediaCipher::BlockSize;
                if (!out.resize(kept) || !out.seek(kept))
                    throw AppError(QStringLiteral("Écriture impossible dans %1 : %2").arg(working, out.errorString()));
            }
            co_await QCoro::sleepFor(std::chrono::milliseconds(retryDelayMs));
        }
    } catch (const std::exception &e) {
        // Given up for now, or paused: what arrived is kept for the next
        // attempt when the server named its version, with a record of what is
        // on the disk. Anything else (an error answer, a full disk, a write
        // that failed) leaves nothing behind.
        const auto *network = dynamic_cast<const NetworkError *>(&e);
        const bool keep = (dynamic_cast<const CancelledError *>(&e) || (network && network->isConnectivityFailure()))
            && !record.validator.isEmpty() && written > 0;
        if (keep) {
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
        logInfo(QStringLiteral("[SecureMediaCache] last-modified sauvegardé: ") + *serverDate);
    } else {
        _removeLastModified(url, options.cacheKey); // the one stored was the replaced file's
    }
    forgetInDownloadCache(url, true);
    co_return path;
}

#include "secure_download.moc"
