#include "services/secure_media_cache.h"

#include "platform/app_dirs.h"
#include "platform/app_error.h"
#include "platform/log.h"
#include "platform/preferences_store.h"
#include "platform/secure_store.h"
#include "services/download_cache.h"
#include "services/media_cipher.h"
#include "services/media_file_naming.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <openssl/rand.h>

namespace {

const QString keyEntry = QStringLiteral("encryption_key");
const QString ivEntry = QStringLiteral("encryption_iv");

QByteArray randomBytes(int count)
{
    QByteArray bytes(count, Qt::Uninitialized);
    if (RAND_bytes(reinterpret_cast<unsigned char *>(bytes.data()), count) != 1)
        throw AppError(QStringLiteral("Source aléatoire sécurisée indisponible"));
    return bytes;
}

QByteArray decodeStored(const QString &value, const QString &entry, int expectedSize)
{
    const auto decoded = QByteArray::fromBase64Encoding(value.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded || decoded.decoded.size() != expectedSize)
        throw AppError(QStringLiteral("Valeur de %1 illisible dans le trousseau sécurisé").arg(entry));
    return decoded.decoded;
}

} // namespace

SecureMediaCache::SecureMediaCache(const AppDirs &dirs, SecureStore &secureStore, PreferencesStore &preferences,
                                   HttpClient &http)
    : m_dirs(dirs), m_secureStore(secureStore), m_preferences(preferences), m_http(http)
{
}

SecureMediaCache::~SecureMediaCache() = default;

QString SecureMediaCache::notInitializedMessage()
{
    return QStringLiteral("SecureMediaCache non initialisé. Appelez init() d'abord.");
}

void SecureMediaCache::requireInitialized() const
{
    if (!_isInitialized)
        throw AppError(notInitializedMessage());
}

QCoro::Task<void> SecureMediaCache::init()
{
    if (_isInitialized)
        co_return;
    try {
        const QString support = m_dirs.appSupportDir();
        if (support.isEmpty())
            throw AppError(QStringLiteral("Dossier de données de l'application introuvable"));
        _cacheDirectory = support + QStringLiteral("/encrypted_cache");
        if (!QDir().mkpath(_cacheDirectory))
            throw AppError(QStringLiteral("Impossible de créer le dossier %1").arg(_cacheDirectory));

        co_await _initializeEncryptionKeys();

        _downloadCache = std::make_unique<DownloadCache>(
            DownloadCache::Config{QStringLiteral("secure_media_cache"), 31536000, 1000, 10},
            support + QStringLiteral("/download_cache"));

        _isInitialized = true;
        logInfo(QStringLiteral("SecureMediaCache initialisé avec succès"));
    } catch (const std::exception &e) {
        logWarning(QStringLiteral("❌ Erreur critique lors de l'initialisation du cache: ") + errorText(e));
        throw;
    }
}

QCoro::Task<void> SecureMediaCache::_initializeEncryptionKeys()
{
    const std::optional<QString> storedKey = co_await m_secureStore.read(keyEntry);
    const std::optional<QString> storedIv = co_await m_secureStore.read(ivEntry);

    QByteArray key;
    QByteArray iv;
    if (!storedKey || !storedIv) {
        logInfo(QStringLiteral("Génération de nouvelles clés de chiffrement"));
        key = randomBytes(MediaCipher::KeySize);
        iv = randomBytes(MediaCipher::IvSize);
        co_await m_secureStore.write(keyEntry, QString::fromLatin1(key.toBase64()));
        co_await m_secureStore.write(ivEntry, QString::fromLatin1(iv.toBase64()));
        logInfo(QStringLiteral("Clés de chiffrement sauvegardées"));
    } else {
        logInfo(QStringLiteral("Chargement des clés de chiffrement existantes"));
        key = decodeStored(*storedKey, keyEntry, MediaCipher::KeySize);
        iv = decodeStored(*storedIv, ivEntry, MediaCipher::IvSize);
    }
    _encrypter = std::make_unique<MediaCipher>(key, iv);
    _key = key;
    _iv = iv;
}

QString SecureMediaCache::_getEncryptedFileName(const QString &url, const QString &cacheKey) const
{
    return MediaFileNaming::encryptedFileName(url, cacheKey);
}

QString SecureMediaCache::exportKeyBase64() const
{
    requireInitialized();
    return QString::fromLatin1(_key.toBase64());
}

QString SecureMediaCache::exportIVBase64() const
{
    requireInitialized();
    return QString::fromLatin1(_iv.toBase64());
}

const MediaCipher &SecureMediaCache::cipher() const
{
    requireInitialized();
    return *_encrypter;
}

QByteArray SecureMediaCache::encryptBytes(const QByteArray &plain) const
{
    return cipher().encrypt(plain);
}

QByteArray SecureMediaCache::decryptBytes(const QByteArray &encrypted) const
{
    return cipher().decrypt(encrypted);
}

// --- queries and upkeep ---------------------------------------------------------

bool SecureMediaCache::isCached(const QString &url) const
{
    if (!_isInitialized) {
        logWarning(QStringLiteral("ATTENTION: SecureMediaCache non initialisé"));
        return false;
    }
    const QFileInfo info(pathFor(url, {}));
    return info.exists() && info.isFile() && info.size() >= 16;
}

std::optional<QString> SecureMediaCache::getPathIfCached(const QString &cacheKey) const
{
    if (!_isInitialized)
        return std::nullopt;
    const QString prefix = QString::number(MediaFileNaming::hash30(cacheKey)) + QLatin1Char('.');
    // Names are compared before anything else is asked of the file system:
    // a lookup costs one listing of the directory and one stat.
    QDirIterator it(_cacheDirectory, QDir::Files | QDir::Hidden);
    while (it.hasNext()) {
        it.next();
        if (!it.fileName().startsWith(prefix))
            continue;
        const QFileInfo info = it.fileInfo();
        if (info.size() >= 16)
            return info.filePath();
    }
    return std::nullopt;
}

void SecureMediaCache::deleteSecureFile(const QString &url)
{
    try {
        requireInitialized();
        const QString path = pathFor(url, {});
        if (QFileInfo::exists(path)) {
            if (!QFile::remove(path))
                throw AppError(QStringLiteral("impossible de supprimer ") + path);
            logInfo(QStringLiteral("[SecureMediaCache] Fichier supprimé: ") + QFileInfo(path).fileName());
        }
        _removeLastModified(url);
        QStringList urls = m_preferences.getStringList(QStringLiteral("panneau_cached_urls")).value_or(QStringList());
        if (urls.removeAll(url) > 0)
            m_preferences.setStringList(QStringLiteral("panneau_cached_urls"), urls);
    } catch (const std::exception &e) {
        logWarning(QStringLiteral("[SecureMediaCache] Erreur suppression %1: %2").arg(url, errorText(e)));
    }
}

QStringList SecureMediaCache::listCachedKeys()
{
    requireInitialized();
    const QString key = QStringLiteral("panneau_cached_urls");
    const QStringList urls = m_preferences.getStringList(key).value_or(QStringList());
    QStringList kept;
    for (const QString &url : urls) {
        const QFileInfo info(pathFor(url, {}));
        if (info.isFile() && info.size() >= 16)
            kept << url;
    }
    if (kept.size() != urls.size())
        m_preferences.setStringList(key, kept);
    return kept;
}

bool SecureMediaCache::_isFileValid(const QString &path)
{
    const QFileInfo info(path);
    if (!info.exists())
        return false;
    const qint64 size = info.size();
    return size >= 16 && size % 16 == 0;
}

int SecureMediaCache::cleanCorruptedFiles()
{
    if (!_isInitialized || !QFileInfo(_cacheDirectory).isDir())
        return 0;

    // Leftovers of downloads cut short: not counted.
    for (QDirIterator it(_cacheDirectory, {QStringLiteral("*.tmp")}, QDir::Files | QDir::Hidden); it.hasNext();)
        QFile::remove(it.next());

    int removed = 0;
    for (QDirIterator it(_cacheDirectory, QDir::Files | QDir::Hidden); it.hasNext();) {
        const QString path = it.next();
        if (_isFileValid(path))
            continue;
        logWarning(QStringLiteral("Fichier corrompu détecté: ") + path);
        if (!QFileInfo::exists(path))
            continue;
        QFile file(path);
        if (file.remove())
            ++removed;
        else
            logWarning(QStringLiteral("Erreur lors de la suppression: ") + file.errorString());
    }

    if (removed == 0)
        logInfo(QStringLiteral("✅ Aucun fichier corrompu détecté"));
    else
        logInfo(QStringLiteral("✅ %1 fichiers corrompus supprimés (test léger)").arg(removed));
    return removed;
}
