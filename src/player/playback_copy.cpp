#include "player/playback_copy.h"

#include "platform/app_error.h"
#include "platform/log.h"
#include "services/media_cipher.h"
#include "services/secure_media_cache.h"

#include <QCoro/QCoroFuture>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QtConcurrent/QtConcurrentRun>

namespace {

// Media bytes move through the worker in slices of this size: memory stays
// constant whatever the length of the video.
constexpr qint64 sliceBytes = 4 * 1024 * 1024;

bool isSafeInName(QChar c)
{
    return c.isLetterOrNumber() || c == QLatin1Char('-') || c == QLatin1Char('_');
}

QString languageForName(const QString &language)
{
    QString out;
    out.reserve(language.size());
    for (int i = 0; i < language.size(); ++i) {
        const QChar c = language.at(i);
        // A letter outside the basic plane comes as a surrogate pair: keep
        // the pair whole when it is a letter, else encode both halves' bytes.
        if (c.isHighSurrogate() && i + 1 < language.size() && language.at(i + 1).isLowSurrogate()) {
            const char32_t code = QChar::surrogateToUcs4(c, language.at(i + 1));
            const QString pair = language.mid(i, 2);
            if (QChar::isLetterOrNumber(code))
                out += pair;
            else
                for (const char byte : pair.toUtf8())
                    out += QStringLiteral("%%1").arg(uchar(byte), 2, 16, QLatin1Char('0')).toUpper();
            ++i;
            continue;
        }
        if (isSafeInName(c) && !c.isSurrogate()) {
            out += c;
            continue;
        }
        for (const char byte : QString(c).toUtf8())
            out += QStringLiteral("%%1").arg(uchar(byte), 2, 16, QLatin1Char('0')).toUpper();
    }
    return out;
}

// The marker holds the encrypted file's length in decimal; white space around
// it is tolerated.
std::optional<qint64> readMarker(const QString &markerPath)
{
    QFile marker(markerPath);
    if (!marker.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QByteArray text = marker.read(64).trimmed();
    if (text.isEmpty())
        return std::nullopt;
    for (const char c : text) {
        if (c < '0' || c > '9')
            return std::nullopt;
    }
    bool ok = false;
    const qint64 value = text.toLongLong(&ok);
    if (!ok)
        return std::nullopt;
    return value;
}

void removeIfPresent(const QString &path)
{
    if (QFileInfo::exists(path))
        QFile::remove(path);
}

} // namespace

PlaybackCopier::PlaybackCopier(QString tempDir)
    : m_tempDir(std::move(tempDir))
{
}

QString PlaybackCopier::subjectTag(const QString &language, bool isSpecial, int subjectNumber)
{
    return languageForName(language) + QLatin1Char('_') + (isSpecial ? QStringLiteral("true") : QStringLiteral("false"))
        + QLatin1Char('_') + QString::number(subjectNumber);
}

QString PlaybackCopier::copyPath(const QString &tag) const
{
    return m_tempDir + QStringLiteral("/video_") + tag + QStringLiteral(".mp4");
}

bool PlaybackCopier::isCopyValid(const QString &copyPath, const QString &encPath)
{
    if (!QFileInfo::exists(copyPath))
        return false;
    const QString marker = markerPath(copyPath);
    if (!QFileInfo::exists(marker))
        return false;
    const std::optional<qint64> recorded = readMarker(marker);
    if (!recorded)
        return false;
    const QFileInfo encrypted(encPath);
    if (!encrypted.exists())
        return false;
    return *recorded == encrypted.size();
}

QCoro::Task<QString> PlaybackCopier::prepare(const SecureMediaCache &cache, QString encPath, QString language,
                                             bool isSpecial, int subjectNumber, bool forceRefresh)
{
    QDir().mkpath(m_tempDir);
    const QString tag = subjectTag(language, isSpecial, subjectNumber);
    const QString destPath = copyPath(tag);
    const QString marker = markerPath(destPath);

    if (forceRefresh) {
        removeIfPresent(destPath);
        removeIfPresent(marker);
        logInfo(QStringLiteral("[VideoCache] Force refresh: fichier temp + meta supprimés pour ") + tag);
    }

    if (isCopyValid(destPath, encPath)) {
        logInfo(QStringLiteral("[VideoCache] Sujet %1 (%2) : cache valide, lecture directe (0 redéchiffrement pour ce sujet).")
                    .arg(subjectNumber)
                    .arg(language));
        co_return destPath;
    }

    logInfo(QStringLiteral("[VideoCache] Sujet %1 (%2) : cache invalide ou absent → redéchiffrement en cours...")
                .arg(subjectNumber)
                .arg(language));
    removeIfPresent(destPath);

    DecryptMessage message{encPath, destPath, cache.exportKeyBase64(), cache.exportIVBase64()};
    // From here on, nothing of `this` is touched: the section that owns the
    // copier may be gone when the worker ends.
    const std::shared_ptr<int> count = _redecryptCount;
    const std::optional<QString> failure = co_await QtConcurrent::run(&PlaybackCopier::_isolateDecryptWrite, message);
    if (failure)
        throw AppError(*failure);

    ++*count;

    QFile markerFile(marker);
    const QFileInfo encrypted(encPath);
    if (encrypted.exists() && markerFile.open(QIODevice::WriteOnly | QIODevice::Truncate))
        markerFile.write(QByteArray::number(encrypted.size()));
    markerFile.close();

    logInfo(QStringLiteral("[VideoCache] Redéchiffrement terminé. Total sujets redéchiffrés cette session : %1.").arg(*count));
    co_return destPath;
}

std::optional<QString> PlaybackCopier::_isolateDecryptWrite(const DecryptMessage &message)
{
    const QString partPath = message.destPath + QStringLiteral(".")
        + QString::number(QRandomGenerator::global()->generate64(), 36) + QStringLiteral(".part");
    try {
        const QByteArray key = QByteArray::fromBase64(message.keyBase64.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
        const QByteArray iv = QByteArray::fromBase64(message.ivBase64.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
        if (key.size() != MediaCipher::KeySize || iv.size() != MediaCipher::IvSize)
            throw AppError(QStringLiteral("Clé ou IV de déchiffrement illisible"));
        const MediaCipher cipher(key, iv);

        QFile in(message.encPath);
        if (!in.exists())
            throw AppError(QStringLiteral("Le fichier chiffré n'existe pas: ") + message.encPath);
        if (!in.open(QIODevice::ReadOnly))
            throw AppError(QStringLiteral("Lecture impossible de %1 : %2").arg(message.encPath, in.errorString()));

        QFile out(partPath);
        if (!out.open(QIODevice::WriteOnly | QIODevice::NewOnly))
            throw AppError(QStringLiteral("Impossible d'écrire %1 : %2").arg(partPath, out.errorString()));

        const auto stream = cipher.decryptor();
        QByteArray input(sliceBytes, Qt::Uninitialized);
        QByteArray plain;
        plain.reserve(sliceBytes + MediaCipher::BlockSize);
        const auto writeAll = [&](const QByteArray &bytes) {
            if (!bytes.isEmpty() && out.write(bytes) != bytes.size())
                throw AppError(QStringLiteral("Écriture impossible dans %1 : %2").arg(partPath, out.errorString()));
        };
        for (;;) {
            const qint64 n = in.read(input.data(), sliceBytes);
            if (n < 0)
                throw AppError(QStringLiteral("Lecture impossible de %1 : %2").arg(message.encPath, in.errorString()));
            if (n == 0)
                break;
            plain.resize(0);
            stream->update(input.constData(), n, plain);
            writeAll(plain);
        }
        writeAll(stream->finish());
        if (!out.flush())
            throw AppError(QStringLiteral("Écriture impossible dans %1 : %2").arg(partPath, out.errorString()));
        out.close();

        // Only a complete copy takes the copy's name.
        removeIfPresent(message.destPath);
        if (!QFile::rename(partPath, message.destPath))
            throw AppError(QStringLiteral("Impossible de mettre en place la copie de lecture %1").arg(message.destPath));
        return std::nullopt;
    } catch (const std::exception &e) {
        QFile::remove(partPath);
        return QStringLiteral("Déchiffrement de la vidéo impossible : ") + (dynamic_cast<const AppError *>(&e)
                                                                                  ? static_cast<const AppError &>(e).message()
                                                                                  : QString::fromUtf8(e.what()));
    } catch (...) {
        QFile::remove(partPath);
        return QStringLiteral("Déchiffrement de la vidéo impossible : erreur inconnue");
    }
}
