#pragma once

#include <QCoro/QCoroTask>
#include <QString>
#include <memory>

class AppDirs;
class DownloadCache;
class HttpClient;
class MediaCipher;
class PreferencesStore;
class SecureStore;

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

    // Whole-buffer cipher with the installation's key (throw before init).
    QByteArray encryptBytes(const QByteArray &plain) const;
    QByteArray decryptBytes(const QByteArray &encrypted) const;
    const MediaCipher &cipher() const;

    DownloadCache *downloadCache() const { return _downloadCache.get(); }

private:
    QCoro::Task<void> _initializeEncryptionKeys();
    void requireInitialized() const;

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
};
