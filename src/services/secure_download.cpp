// Downloading one media file into the encrypted store: encrypted while it
// arrives and written to a working file that replaces the stored one only
// once complete and synced; a download cut short is resumed from what the
// disk holds for sure, when the server serves that very version.

#include "services/secure_media_cache.h"

#include "platform/app_error.h"
#include "platform/cancellation.h"
#include "platform/durable_file.h"
#include "platform/french_units.h"
#include "platform/http_client.h"
#include "platform/log.h"
#include "services/download_record.h"
#include "services/http_answer.h"
#include "services/media_answer.h"
#include "services/media_cipher.h"

#include <QCoro/QCoroTimer>
#include <QFile>
#include <QFileInfo>
#include <QStorageInfo>

namespace {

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
        : AppError(MediaAnswer::statusFailure(status)),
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
} // namespace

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
                    MediaAnswer::requireMedia(head);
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

            HttpHeaders headers = MediaAnswer::bearer(options.token);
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
