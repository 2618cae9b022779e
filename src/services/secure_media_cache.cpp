/*
 * Keeps media files encrypted on the disk and finds, checks and removes them. init has to succeed
 * first: it loads or makes the key and IV, then removes stored files that these cannot open, and
 * before that the key and cipher methods throw while lookups such as isCached report nothing
 * stored. The digits before the first dot of a file name tie everything together: m_index groups
 * finished files by them, and the "lm_" preference of a file ends with them. Removing a file
 * therefore concerns three places, the directory, the index and the preferences, and the methods
 * here keep them in step.
 */
#include "services/secure_media_cache.h"

#include "platform/app_dirs.h"
#include "platform/app_error.h"
#include "platform/log.h"
#include "platform/openssl_crypto.h"
#include "platform/preferences_store.h"
#include "platform/secure_store.h"
#include "services/download_cache.h"
#include "services/download_record.h"
#include "services/media_cipher.h"
#include "services/media_file_naming.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QMessageAuthenticationCode>

namespace {

const QString keyEntry = QStringLiteral("encryption_key");
const QString ivEntry = QStringLiteral("encryption_iv");
// Which keys and which layout the stored files were written with: a keyed
// check value (it reveals nothing of the key) and the format version.
const QString keyCheckEntry = QStringLiteral("encrypted_cache_check");
const QString formatEntry = QStringLiteral("encrypted_cache_format");

// HMAC-SHA256 keyed with the encryption key over a fixed label and the IV, so a change of either
// one gives another value. The first 12 bytes are kept, which makes 24 hexadecimal characters.
QString keyCheckValue(const QByteArray &key, const QByteArray &iv)
{
    return QString::fromLatin1(
        QMessageAuthenticationCode::hash(QByteArrayLiteral("virelo encrypted cache check") + iv, key,
                                         QCryptographicHash::Sha256)
            .left(12)
            .toHex());
}

// "756227931.mp4.enc" → "756227931"
QString hashPartOf(const QString &fileName)
{
    return fileName.section(QLatin1Char('.'), 0, 0);
}

// The buffer starts uninitialised, so a result other than 1 from RAND_bytes must throw: otherwise
// leftover memory would be used as a key.
QByteArray randomBytes(int count)
{
    QByteArray bytes(count, Qt::Uninitialized);
    if (OpenSslCrypto::api().RAND_bytes(reinterpret_cast<unsigned char *>(bytes.data()), count) != 1)
        throw AppError(QStringLiteral("Source aléatoire sécurisée indisponible"));
    return bytes;
}

// Decodes strictly and checks the length, so a mangled entry throws and stops init. Falling back
// to new keys here would make the files already stored unreadable.
QByteArray decodeStored(const QString &value, const QString &entry, int expectedSize)
{
    const auto decoded = QByteArray::fromBase64Encoding(value.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded || decoded.decoded.size() != expectedSize)
        throw AppError(QStringLiteral("Valeur de %1 illisible dans le trousseau sécurisé").arg(entry));
    return decoded.decoded;
}

// Which file a path names: a file replaced by a rename has another birth or
// change time even when its size and modification time are the same.
struct FileIdentity {
    bool exists = false;
    qint64 size = -1;
    QDateTime modified;
    QDateTime born;
    QDateTime changed;

    static FileIdentity of(const QString &path)
    {
        const QFileInfo info(path);
        // Anything but a regular file gives the default identity. Two absent files thus compare
        // equal, which is why verifyStoredFiles also tests exists.
        if (!info.isFile())
            return {};
        return {true, info.size(), info.lastModified(), info.birthTime(), info.metadataChangeTime()};
    }
    bool operator==(const FileIdentity &) const = default;
};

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
    // The flag is set at the very end of a successful run, so init can be called again after a
    // failure.
    if (_isInitialized)
        co_return;
    try {
        const QString support = m_dirs.appSupportDir();
        if (support.isEmpty())
            throw AppError(QStringLiteral("Dossier de données de l'application introuvable"));
        _cacheDirectory = support + QStringLiteral("/encrypted_cache");
        if (!QDir().mkpath(_cacheDirectory))
            throw AppError(QStringLiteral("Impossible de créer le dossier %1").arg(_cacheDirectory));

        // The order matters: the check that follows needs _key and _iv, and m_keysMadeNow to know
        // whether a missing check value is a loss or simply a first start.
        co_await _initializeEncryptionKeys();
        checkStoredFilesMatchKeys();

        _downloadCache = std::make_unique<DownloadCache>(
            DownloadCache::Config{QStringLiteral("secure_media_cache")},
            support + QStringLiteral("/download_cache"));

        // Set after everything that can throw, so a failure above leaves the key and cipher
        // methods refusing to work.
        _isInitialized = true;
        logInfo(QStringLiteral("SecureMediaCache initialisé avec succès"));
    } catch (const std::exception &e) {
        logWarning(QStringLiteral("❌ Erreur critique lors de l'initialisation du cache: ") + errorText(e));
        throw;
    }
}

// Treats the key and the IV as a pair: when either entry is missing both are made anew, because
// one half alone cannot decrypt what was written with the old pair.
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
        // Tells checkStoredFilesMatchKeys that no stored file can match keys drawn just now, so a
        // missing check value leads to removal without trying to decrypt anything.
        m_keysMadeNow = true;
        co_await m_secureStore.write(keyEntry, QString::fromLatin1(key.toBase64()));
        co_await m_secureStore.write(ivEntry, QString::fromLatin1(iv.toBase64()));
        logInfo(QStringLiteral("Clés de chiffrement sauvegardées"));
    } else {
        logInfo(QStringLiteral("Chargement des clés de chiffrement existantes"));
        key = decodeStored(*storedKey, keyEntry, MediaCipher::KeySize);
        iv = decodeStored(*storedIv, ivEntry, MediaCipher::IvSize);
    }
    // Reached after both writes have succeeded, so the cipher does not get keys that the secure
    // store failed to save and the next start could not load.
    _encrypter = std::make_unique<MediaCipher>(key, iv);
    _key = key;
    _iv = iv;
}

// Has three outcomes. Check value and format both match: nothing to do. No check value, but keys
// that were already in the store: each finished file is tested by decrypting its end. Anything
// else, such as a different check value or format: the directory is emptied.
void SecureMediaCache::checkStoredFilesMatchKeys()
{
    const QString check = keyCheckValue(_key, _iv);
    const QString format = QString::number(cacheFormatVersion);
    const auto storedCheck = m_preferences.getString(keyCheckEntry);
    // An absent preference is an empty optional, which equals no string, so a first start does not
    // pass this test.
    if (storedCheck == check && m_preferences.getString(formatEntry) == format)
        return;
    if (!storedCheck && !m_keysMadeNow) {
        // The check value is lost (the preferences were unreadable, set
        // aside or removed) while the keychain still holds the keys: the
        // files themselves say which they are.
        keepFilesThatDecrypt();
        try {
            m_preferences.setString(keyCheckEntry, check);
            m_preferences.setString(formatEntry, format);
        } catch (const std::exception &e) {
            logWarning(QStringLiteral("⚠️ [SecureMediaCache] Impossible d'enregistrer la vérification des clés: ") + errorText(e));
        }
        return;
    }

    // Files written under other keys (new keys were made because an entry was
    // lost, or the entries were replaced) or in an older layout can never be
    // read: they go now, with their entries, and are downloaded again.
    int removed = 0;
    // Unlike keepFilesThatDecrypt, this sweep also takes temporary and working files, since a
    // partial download made under other keys could not be completed. Finished files alone are
    // counted and have an "lm_" entry to remove.
    for (QDirIterator it(_cacheDirectory, QDir::Files | QDir::Hidden); it.hasNext();) {
        const QString path = it.next();
        // A file that cannot be removed keeps its "lm_" entry and is not counted; the sweep goes
        // on with the others.
        if (!QFile::remove(path))
            continue;
        if (isFinishedFileName(it.fileName())) {
            ++removed;
            // A preference that cannot be removed must not stop the sweep, or the remaining
            // unreadable files would stay.
            try {
                m_preferences.remove(QStringLiteral("lm_") + hashPartOf(it.fileName()));
            } catch (...) {
            }
        }
    }
    m_indexBuilt = false;
    try {
        if (removed > 0)
            m_preferences.remove(cachedUrlsKey);
        m_preferences.setString(keyCheckEntry, check);
        m_preferences.setString(formatEntry, format);
    } catch (const std::exception &e) {
        logWarning(QStringLiteral("⚠️ [SecureMediaCache] Impossible d'enregistrer la vérification des clés: ") + errorText(e));
    }
    if (removed > 0) {
        logWarning(QStringLiteral("⚠️ [SecureMediaCache] Clés de chiffrement ou format du cache changés: "
                                  "%1 fichier(s) illisible(s) supprimé(s), ils seront téléchargés à nouveau")
                       .arg(removed));
    }
}

void SecureMediaCache::keepFilesThatDecrypt()
{
    // A file written under these keys, with its own counter, ends in valid
    // PKCS#7 padding: its last block is enough to tell (other keys or an older
    // layout pass by chance once in 256 files, and such a file is found
    // damaged when it is played, then downloaded again). A file that cannot be
    // read is not known to be damaged: it stays.
    int kept = 0;
    int removed = 0;
    for (QDirIterator it(_cacheDirectory, QDir::Files | QDir::Hidden); it.hasNext();) {
        const QString path = it.next();
        const QString name = it.fileName();
        // Working and temporary files do not end in padding yet, so this test would say nothing
        // about them; cleanCorruptedFiles deals with those.
        if (!isFinishedFileName(name))
            continue;
        QFile file(path);
        const qint64 size = file.size();
        if (!file.open(QIODevice::ReadOnly)) {
            ++kept;
            continue;
        }
        // Stays false when the length is not a whole number of blocks, and the file is then
        // removed without being decrypted. With 16-byte blocks, 50 bytes leave a remainder of 2
        // and fail.
        bool sound = false;
        if (size >= MediaCipher::BlockSize && size % MediaCipher::BlockSize == 0 && file.seek(size - MediaCipher::BlockSize)) {
            const QByteArray last = file.read(MediaCipher::BlockSize);
            if (last.size() != MediaCipher::BlockSize) {
                ++kept;
                continue;
            }
            try {
                // Index of the last block, counted from zero. With 16-byte blocks, a 48-byte file
                // gives 48 / 16 - 1 = 2, so the file's counter is moved on by two blocks and the
                // last one decrypts without reading those before it.
                const qint64 lastBlock = size / MediaCipher::BlockSize - 1;
                MediaCipher(_key, MediaCipher::counterAt(MediaCipher::fileCounter(_iv, name), lastBlock)).decrypt(last);
                // Reached when decrypt accepted the padding. DamagedCipherText leaves sound false
                // and condemns the file, while any other exception means the test itself failed,
                // so the file is kept.
                sound = true;
            } catch (const DamagedCipherText &) {
            } catch (const std::exception &e) {
                logWarning(QStringLiteral("⚠️ [SecureMediaCache] Vérification impossible de %1 : %2").arg(name, errorText(e)));
                ++kept;
                continue;
            }
        }
        // Closed before the removal below, because Windows does not delete a file that is still
        // open.
        file.close();
        if (sound) {
            ++kept;
        } else if (QFile::remove(path)) {
            ++removed;
            try {
                m_preferences.remove(QStringLiteral("lm_") + hashPartOf(name));
            } catch (...) {
            }
        }
    }
    m_indexBuilt = false;
    if (removed > 0) {
        // The index of stored URLs keeps only what is still there.
        try {
            QStringList urls = m_preferences.getStringList(cachedUrlsKey).value_or(QStringList());
            // Runs after the removals, so that testing for existence drops exactly the URLs whose
            // file is no longer there.
            urls.removeIf([this](const QString &url) { return !QFileInfo::exists(pathFor(url, {})); });
            if (urls.isEmpty())
                m_preferences.remove(cachedUrlsKey);
            else
                m_preferences.setStringList(cachedUrlsKey, urls);
        } catch (...) {
        }
    }
    logWarning(QStringLiteral("⚠️ [SecureMediaCache] Vérification des clés absente des préférences: "
                              "%1 fichier(s) conservé(s), %2 illisible(s) supprimé(s)")
                   .arg(kept)
                   .arg(removed));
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

// The stored name selects the counter, so decryptBytes must be given the same name that was used
// here. For the same reason a stored file cannot simply be renamed.
QByteArray SecureMediaCache::encryptBytes(const QByteArray &plain, const QString &storedName) const
{
    return cipher().forFile(storedName).encrypt(plain);
}

QByteArray SecureMediaCache::decryptBytes(const QByteArray &encrypted, const QString &storedName) const
{
    return cipher().forFile(storedName).decrypt(encrypted);
}

// --- queries and upkeep ---------------------------------------------------------

bool SecureMediaCache::isCached(const QString &url) const
{
    if (!_isInitialized) {
        logWarning(QStringLiteral("ATTENTION: SecureMediaCache non initialisé"));
        return false;
    }
    const QFileInfo info(pathFor(url, {}));
    // PKCS#7 padding adds 1 to 16 bytes, so even an empty media takes 16 bytes once encrypted;
    // anything shorter cannot be a complete file.
    return info.exists() && info.isFile() && info.size() >= 16;
}

// Accepts "42.enc" (one dot) and "42.mp4.enc" (two dots). Refuses ".enc", which has no digits
// before its dot, "42.a.b.enc", which has three dots, and "42.mp4.enc.part", which has another
// ending.
bool SecureMediaCache::isFinishedFileName(const QString &name)
{
    // digits [. extension] .enc — never a ".tmp" or other working file.
    if (!name.endsWith(QLatin1String(".enc")))
        return false;
    const qsizetype dot = name.indexOf(QLatin1Char('.'));
    if (dot <= 0)
        return false;
    for (qsizetype i = 0; i < dot; ++i) {
        if (!name.at(i).isDigit())
            return false;
    }
    const qsizetype dots = name.count(QLatin1Char('.'));
    return dots == 1 || dots == 2;
}

// Lists the directory from scratch; const lookups can call it because the index is mutable. Files
// that differ by extension share an entry: "42.mp4.enc" and "42.jpg.enc" both go under "42".
void SecureMediaCache::rebuildIndex() const
{
    m_index.clear();
    for (QDirIterator it(_cacheDirectory, QDir::Files | QDir::Hidden); it.hasNext();) {
        it.next();
        const QString name = it.fileName();
        if (isFinishedFileName(name))
            m_index[hashPartOf(name)].append(name);
    }
    m_indexBuilt = true;
}

void SecureMediaCache::indexAdded(const QString &path)
{
    // Nothing to do before the index exists: the first lookup lists the directory and finds the
    // file by itself. Adding it to an unbuilt index would be lost work, as rebuildIndex starts by
    // clearing.
    if (!m_indexBuilt)
        return;
    const QString name = QFileInfo(path).fileName();
    if (!isFinishedFileName(name))
        return;
    QStringList &names = m_index[hashPartOf(name)];
    // A file downloaded again has the same name; listed twice, it would count twice in
    // storedBytes.
    if (!names.contains(name))
        names.append(name);
}

void SecureMediaCache::indexRemoved(const QString &path)
{
    if (!m_indexBuilt)
        return;
    const QString name = QFileInfo(path).fileName();
    const auto found = m_index.find(hashPartOf(name));
    if (found == m_index.end())
        return;
    found->removeAll(name);
    // An empty list is erased so that an entry in the index means at least one known file.
    if (found->isEmpty())
        m_index.erase(found);
}

// Looks up the hash of the key, then returns the first listed file that is still on the disk with
// at least 16 bytes. The disk is asked again because a file may have gone since the index was
// built. Any exception counts as not cached.
std::optional<QString> SecureMediaCache::getPathIfCached(const QString &cacheKey) const
{
    if (!_isInitialized)
        return std::nullopt;
    try {
        if (!m_indexBuilt)
            rebuildIndex();
        const auto found = m_index.constFind(QString::number(MediaFileNaming::hash30(cacheKey)));
        if (found == m_index.constEnd())
            return std::nullopt;
        for (const QString &name : *found) {
            const QFileInfo info(_cacheDirectory + QLatin1Char('/') + name);
            if (info.isFile() && info.size() >= 16)
                return info.filePath();
        }
    } catch (...) {
    }
    return std::nullopt;
}

QCoro::Task<SecureMediaCache::VerifyReport> SecureMediaCache::verifyStoredFiles(std::function<void(int, int)> onProgress)
{
    VerifyReport report;
    if (!_isInitialized)
        co_return report;
    rebuildIndex();
    // Works on a copy of the names, because downloads and removals can change m_index while the
    // loop below is suspended in co_await. Sorting gives a fixed order, which a QHash does not.
    QStringList names;
    for (const QStringList &sameHash : std::as_const(m_index))
        names += sameHash;
    names.sort();
    if (onProgress)
        onProgress(0, int(names.size()));
    for (const QString &name : std::as_const(names)) {
        const QString path = _cacheDirectory + QLatin1Char('/') + name;
        // Counted before the file is examined, so files skipped because they are gone or being
        // downloaded are included and the progress still reaches the total.
        ++report.checked;
        // A file being downloaded again is the download's: it is checked
        // when stored. One replaced while it was read is not the one judged.
        const FileIdentity before = FileIdentity::of(path);
        if (before.exists && !m_inFlight.contains(path)) {
            const StoredFileCheck check = co_await checkStoredFile(path);
            // Asked again after the wait: a download may have started or replaced the file
            // meanwhile, and the verdict on the old bytes must not delete the new ones.
            if (check.damaged() && FileIdentity::of(path) == before && !m_inFlight.contains(path)) {
                dropDamagedFile(path);
                report.damaged.append(name);
            } else if (check.damaged()) {
                logInfo(QStringLiteral("[SecureMediaCache] Fichier remplacé pendant sa vérification, conservé: ") + name);
            } else if (!check.sound()) {
                report.unreadable.append(name);
            }
        }
        if (onProgress)
            onProgress(report.checked, int(names.size()));
    }
    logInfo(QStringLiteral("[SecureMediaCache] Vérification: %1 fichier(s) vérifié(s), %2 illisible(s) supprimé(s)")
                .arg(report.checked)
                .arg(report.damaged.size()));
    if (!report.unreadable.isEmpty())
        logWarning(QStringLiteral("⚠️ [SecureMediaCache] %1 fichier(s) n'ont pas pu être lus, ils sont conservés")
                       .arg(report.unreadable.size()));
    co_return report;
}

void SecureMediaCache::removeStoredFile(const QString &path)
{
    const QString name = QFileInfo(path).fileName();
    if (!_isInitialized || !isFinishedFileName(name))
        return;
    if (QFile::remove(path))
        logInfo(QStringLiteral("[SecureMediaCache] Fichier supprimé: ") + name);
    // Done even when no file was removed, so that calling this for a file already gone still
    // clears its index and "lm_" entries.
    indexRemoved(path);
    try {
        m_preferences.remove(QStringLiteral("lm_") + hashPartOf(name));
    } catch (...) {
    }
}

qint64 SecureMediaCache::storedBytes() const
{
    if (!_isInitialized)
        return 0;
    if (!m_indexBuilt)
        rebuildIndex();
    qint64 total = 0;
    for (const QStringList &names : std::as_const(m_index)) {
        for (const QString &name : names)
            total += QFileInfo(_cacheDirectory + QLatin1Char('/') + name).size();
    }
    return total;
}

void SecureMediaCache::dropDamagedFile(const QString &path)
{
    const QString name = QFileInfo(path).fileName();
    // The path must lie directly in the cache directory, with both sides made absolute before
    // comparing, so a file with a similar name elsewhere is left alone.
    if (!_isInitialized || !isFinishedFileName(name) || QFileInfo(path).absolutePath() != QFileInfo(_cacheDirectory).absoluteFilePath())
        return;
    QFile::remove(path);
    indexRemoved(path);
    try {
        m_preferences.remove(QStringLiteral("lm_") + hashPartOf(name));
    } catch (...) {
    }
    logWarning(QStringLiteral("⚠️ [SecureMediaCache] Fichier illisible supprimé, il sera téléchargé à nouveau: ") + name);
}

// Removes the file first, then its date and its URL. If the removal fails, the exception skips the
// rest, so the entries of a file that is still there are kept; the catch turns it into a log line.
void SecureMediaCache::deleteSecureFile(const QString &url)
{
    try {
        requireInitialized();
        const QString path = pathFor(url, {});
        if (QFileInfo::exists(path)) {
            if (!QFile::remove(path))
                throw AppError(QStringLiteral("impossible de supprimer ") + path);
            indexRemoved(path);
            logInfo(QStringLiteral("[SecureMediaCache] Fichier supprimé: ") + QFileInfo(path).fileName());
        }
        _removeLastModified(url);
        QStringList urls = m_preferences.getStringList(cachedUrlsKey).value_or(QStringList());
        // removeAll returns how many entries it took out, so the preference is rewritten only when
        // the URL was listed.
        if (urls.removeAll(url) > 0)
            m_preferences.setStringList(cachedUrlsKey, urls);
    } catch (const std::exception &e) {
        logWarning(QStringLiteral("[SecureMediaCache] Erreur suppression %1: %2").arg(logSafe(url), errorText(e)));
    }
}

const QString SecureMediaCache::cachedUrlsKey = QStringLiteral("panneau_cached_urls");

qint64 SecureMediaCache::cachedPicturesSize() const
{
    qint64 bytes = 0;
    for (const QString &url : m_preferences.getStringList(cachedUrlsKey).value_or(QStringList()))
        bytes += QFileInfo(_cacheDirectory + QLatin1Char('/') + _getEncryptedFileName(url)).size();
    return bytes;
}

QStringList SecureMediaCache::listCachedKeys()
{
    requireInitialized();
    const QString &key = cachedUrlsKey;
    const QStringList urls = m_preferences.getStringList(key).value_or(QStringList());
    QStringList kept;
    for (const QString &url : urls) {
        const QFileInfo info(pathFor(url, {}));
        if (info.isFile() && info.size() >= 16)
            kept << url;
    }
    // kept is a subset of urls in the same order, so comparing the sizes is enough to know whether
    // something was pruned and the list needs writing.
    if (kept.size() != urls.size())
        m_preferences.setStringList(key, kept);
    return kept;
}

// Checks the length alone: 32 bytes pass, while 40 fail because 40 % 16 is 8. A missing file is
// not valid either, which cleanCorruptedFiles has to allow for.
bool SecureMediaCache::_isFileValid(const QString &path)
{
    const QFileInfo info(path);
    if (!info.exists())
        return false;
    const qint64 size = info.size();
    return size >= 16 && size % 16 == 0;
}

// Makes two passes: the first clears what interrupted downloads left, the second removes files of
// an impossible length. The result counts the second pass only.
int SecureMediaCache::cleanCorruptedFiles()
{
    if (!_isInitialized || !QFileInfo(_cacheDirectory).isDir())
        return 0;

    // Leftovers of downloads cut short, not counted: temporary files go; a
    // working file stays for the download to resume when its record is
    // sound, and goes with it otherwise.
    for (QDirIterator it(_cacheDirectory, QDir::Files | QDir::Hidden); it.hasNext();) {
        const QString path = it.next();
        const QString name = it.fileName();
        if (name.endsWith(QLatin1String(".tmp"))) {
            QFile::remove(path);
        } else if (DownloadRecord::isWorkingFileName(name)) {
            // Cuts the name after ".enc" to get the stored file the download was meant for: the 4
            // is the length of ".enc", so "42.mp4.enc.part" gives "42.mp4.enc". DownloadRecord is
            // addressed by that path.
            const QString stored = path.left(path.indexOf(QLatin1String(".enc.part")) + 4);
            if (!DownloadRecord::readSound(stored)) {
                logInfo(QStringLiteral("[SecureMediaCache] Téléchargement interrompu abandonné: ") + name);
                DownloadRecord::discard(stored);
            }
        }
    }

    int removed = 0;
    // Lists the directory again, since the first pass changed it.
    for (QDirIterator it(_cacheDirectory, QDir::Files | QDir::Hidden); it.hasNext();) {
        const QString path = it.next();
        // Working files kept by the first pass are left out, because a partial download can have
        // any length.
        if (DownloadRecord::isWorkingFileName(it.fileName()) || _isFileValid(path))
            continue;
        logWarning(QStringLiteral("Fichier corrompu détecté: ") + path);
        // _isFileValid also returns false for a file that vanished after it was listed; such a
        // file is neither removed nor counted.
        if (!QFileInfo::exists(path))
            continue;
        QFile file(path);
        if (file.remove())
            ++removed;
        else
            logWarning(QStringLiteral("Erreur lors de la suppression: ") + file.errorString());
    }
    // The removals above did not go through indexRemoved, so the whole index is built again in one
    // go.
    rebuildIndex();

    if (removed == 0)
        logInfo(QStringLiteral("✅ Aucun fichier corrompu détecté"));
    else
        logInfo(QStringLiteral("✅ %1 fichiers corrompus supprimés (test léger)").arg(removed));
    return removed;
}
