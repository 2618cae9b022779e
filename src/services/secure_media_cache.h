#pragma once

#include "platform/app_error.h"

#include <QCoro/QCoroTask>
#include <QHash>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>

class AppDirs;
class Cancellation;
class InFlightDownload;
class DownloadCache;
class HttpClient;
class MediaCipher;
class PreferencesStore;
class SecureStore;

// Too little room on the disk for a download: nothing was written. Says in
// French how much to free.
class DiskSpaceError : public AppError {
public:
    DiskSpaceError(qint64 needed, qint64 available);
    qint64 missingBytes() const { return m_missing; }

private:
    qint64 m_missing;
};

// What decrypting a stored file to its end says of it.
struct StoredFileCheck {
    enum class State {
        Sound,
        Damaged,    // decrypted to its end, and its length or padding is wrong
        Unreadable, // could not be opened, read or decrypted: says nothing of its bytes
    };
    State state = State::Sound;
    QString detail; // why it is not sound
    bool sound() const { return state == State::Sound; }
    bool damaged() const { return state == State::Damaged; }
};

// How getSecureFile fetches one media.
struct SecureFetchOptions {
    QString cacheKey;                       // names the file instead of the URL
    bool forceRefresh = false;              // drop the stored file, download again
    std::function<void(double)> onProgress; // 0.0 at start, then received / announced
    bool smartRefresh = false;              // download again only if the server's date changed
    QString token;                          // bearer token for the HEAD and the GET
    std::shared_ptr<Cancellation> cancel;   // stops the download (what arrived is kept to resume)
};

// The single encrypted store of the program's videos and sign pictures. Files
// live in <application support>/encrypted_cache, each one the whole media
// encrypted with the installation's key and IV (see MediaCipher); the key and
// IV live in the secure credential store.
class SecureMediaCache {
public:
    SecureMediaCache(const AppDirs &dirs, SecureStore &secureStore, PreferencesStore &preferences, HttpClient &http);
    ~SecureMediaCache();
    SecureMediaCache(const SecureMediaCache &) = delete;
    SecureMediaCache &operator=(const SecureMediaCache &) = delete;

    static QString notInitializedMessage();

    // Sets up the directory and the key; returns at once after a success.
    // Throws on failure, leaving the cache uninitialised.
    QCoro::Task<void> init();
    bool isInitialized() const { return _isInitialized; }

    QString _getEncryptedFileName(const QString &url, const QString &cacheKey = {}) const;
    QString cacheDirectory() const { return _cacheDirectory; }

    // The key and IV in Base64, for the playback copy's worker. Throw the
    // not-initialised error before a successful init.
    QString exportKeyBase64() const;
    QString exportIVBase64() const;

    // Whole-buffer cipher with the installation's key and the counter of the
    // stored file of that name (throw before init).
    QByteArray encryptBytes(const QByteArray &plain, const QString &storedName) const;
    QByteArray decryptBytes(const QByteArray &encrypted, const QString &storedName) const;
    const MediaCipher &cipher() const;

    DownloadCache *downloadCache() const { return _downloadCache.get(); }

    // --- fetching media ----------------------------------------------------
    using FetchOptions = SecureFetchOptions;

    // The path of the media's encrypted file, downloading and encrypting it
    // when no sound file is stored. Throws on failure.
    QCoro::Task<QString> getSecureFile(QString url, FetchOptions options = {});
    // The media bytes of an encrypted file. Throws on failure.
    QCoro::Task<QByteArray> readSecureFile(QString path);
    QCoro::Task<bool> _hasFileChangedOnServer(QString url, QString cacheKey = {});

    QString _lastModifiedKey(const QString &url, const QString &cacheKey = {}) const;
    void _saveLastModified(const QString &url, const QString &value, const QString &cacheKey = {});
    std::optional<QString> _getStoredLastModified(const QString &url, const QString &cacheKey = {}) const;
    void _removeLastModified(const QString &url, const QString &cacheKey = {});

    // Time limit of the HEAD requests that ask whether a file changed.
    static constexpr int headTimeoutMs = 8000;
    // A download that receives nothing for this long is given up.
    static constexpr int downloadIdleTimeoutMs = 60000;

    // When a download counts as stalled (less than minBytesPerSecond over a
    // window) and how large a body without announced length may grow.
    // A link that drops or stalls is tried again at once, then after growing
    // waits, up to maxRetries tries in a row that bring nothing before the
    // failure is reported.
    struct DownloadLimits {
        int stallWindowMs = 60000;
        qint64 minBytesPerSecond = 1024;
        qint64 maxUnannouncedBytes = qint64(4) * 1024 * 1024 * 1024;
        int maxRetries = 8;
        int firstRetryDelayMs = 1000;
        int maxRetryDelayMs = 60000;
        // Room left on the disk after a download, at the least.
        qint64 minFreeBytes = qint64(500) * 1024 * 1024;
    };
    // Free bytes on the disk of a directory (the system's answer unless a
    // test puts its own).
    using FreeSpaceProbe = std::function<qint64(const QString &directory)>;
    void setFreeSpaceProbe(FreeSpaceProbe probe) { m_freeSpace = std::move(probe); }
    qint64 freeSpace() const;
    // How often a download's bytes are flushed to the disk (and its record
    // moved on): every 4 MiB, and not more than once a second, so a power cut
    // or a killed program loses at most 4 MiB or one second of the link.
    static constexpr qint64 resumableFlushStep = 4 << 20;
    static constexpr int resumableFlushIntervalMs = 1000;
    void setDownloadLimits(const DownloadLimits &limits) { m_limits = limits; }

    // Version of the layout of the stored files; files of another version are
    // removed at init (each file has its own counter since version 2).
    static constexpr int cacheFormatVersion = 2;

    // Decrypts every stored file off the interface thread and drops those
    // that do not decrypt (damaged, or written with other keys).
    struct VerifyReport {
        int checked = 0;
        QStringList damaged;    // names of the files dropped
        QStringList unreadable; // names of the files that could not be checked (kept)
    };
    QCoro::Task<VerifyReport> verifyStoredFiles(std::function<void(int done, int total)> onProgress = {});

    // Decrypts a stored file off the interface thread, in constant memory, to
    // prove it sound; logs the failure, if any.
    QCoro::Task<StoredFileCheck> checkStoredFile(QString path);
    // Tests only: called on the checking thread before the file is opened and
    // once its opening was tried (it may throw, or replace the file).
    enum class CheckStep { Opening, OpenTried };
    using CheckHook = std::function<void(const QString &path, CheckStep step)>;
    void setCheckHook(CheckHook hook) { m_checkHook = std::move(hook); }

    // Removes a stored file with its last-modified entry (the learner freeing
    // space). Never throws.
    void removeStoredFile(const QString &path);
    // Bytes of every finished stored file.
    qint64 storedBytes() const;

    // Forgets a stored file that does not decrypt (damaged, or written with
    // other keys): the file and its last-modified entry go, so that the next
    // fetch downloads it again. Never throws.
    void dropDamagedFile(const QString &path);

    // --- queries and upkeep --------------------------------------------------
    // A sign picture (named from its URL) stored with a plausible length.
    bool isCached(const QString &url) const;
    // The stored file of a cache key, whatever its extension, or nothing.
    // Only finished files count (hash, optional extension, ".enc"), never a
    // file being written. Answers from an index of the directory built at
    // the first lookup or clean-up and kept current by the store's own writes.
    std::optional<QString> getPathIfCached(const QString &cacheKey) const;
    // Forgets a URL's file and entries. Never throws.
    void deleteSecureFile(const QString &url);
    // The stored URLs whose file is still there (prunes the list).
    QStringList listCachedKeys();
    // The preference that lists the URLs of the stored sign pictures.
    static const QString cachedUrlsKey;
    // The bytes the stored sign pictures take on the disk (a listed file
    // that is gone counts nothing). Never throws.
    qint64 cachedPicturesSize() const;
    // Removes leftover temporary files and files whose length cannot be an
    // encrypted file's. Returns how many encrypted files were removed.
    int cleanCorruptedFiles();
    // The light test: at least 16 bytes and a multiple of 16. Nothing decrypted.
    static bool _isFileValid(const QString &path);

    // A finished encrypted file's name: digits, an optional extension, ".enc".
    static bool isFinishedFileName(const QString &name);

private:
    QCoro::Task<void> _initializeEncryptionKeys();
    // Removes every stored file when the keys or the layout they were written
    // with are not the current ones (a check value kept in the preferences).
    void checkStoredFilesMatchKeys();
    void keepFilesThatDecrypt();
    void rebuildIndex() const;
    void indexAdded(const QString &path);
    void indexRemoved(const QString &path);
    void requireInitialized() const;
    QString pathFor(const QString &url, const QString &cacheKey) const;
    QCoro::Task<void> runShared(std::shared_ptr<InFlightDownload> entry, QString url, FetchOptions options, QString path);
    QCoro::Task<QString> fetch(QString url, FetchOptions options, QString path);
    QCoro::Task<QString> download(QString url, const FetchOptions &options, QString path,
                                  std::optional<QString> serverDate, qint64 announced);
    // Throws DiskSpaceError when `incoming` more bytes would leave less than
    // the minimum free.
    void requireFreeSpace(qint64 incoming) const;
    void dropStoredFile(const QString &path, const QString &url, const QString &cacheKey, bool forgetDownloadCache);
    void forgetInDownloadCache(const QString &url, bool warn);
    void rememberUrl(const QString &url);

    const AppDirs &m_dirs;
    SecureStore &m_secureStore;
    PreferencesStore &m_preferences;
    HttpClient &m_http;

    QByteArray _key;
    QByteArray _iv;
    std::unique_ptr<MediaCipher> _encrypter;
    std::unique_ptr<DownloadCache> _downloadCache;
    QString _cacheDirectory;
    bool _isInitialized = false;

    // Downloads under way, by encrypted file path: a second call for the same
    // file waits for the first instead of writing the same files.
    QHash<QString, std::shared_ptr<InFlightDownload>> m_inFlight;

    DownloadLimits m_limits;
    CheckHook m_checkHook;
    bool m_keysMadeNow = false; // this start made the keys: nothing stored can be read
    FreeSpaceProbe m_freeSpace;
    // Finished files by the hash part of their name, in listing order.
    mutable QHash<QString, QStringList> m_index;
    mutable bool m_indexBuilt = false;
};
