#pragma once

#include <QCoro/QCoroTask>
#include <QHash>
#include <QString>
#include <optional>

// The secure credential store: small secrets (keys, token, saved password)
// kept by the operating system's keychain. Every operation is asynchronous and
// throws AppError with a French message when the keychain cannot be used;
// nothing ever falls back to a plain-text file.
class SecureStore {
public:
    virtual ~SecureStore() = default;

    // The stored value, or nothing when the entry does not exist.
    virtual QCoro::Task<std::optional<QString>> read(QString key) = 0;
    virtual QCoro::Task<void> write(QString key, QString value) = 0;
    // Deleting an entry that does not exist is not a failure.
    virtual QCoro::Task<void> remove(QString key) = 0;
};

// What is missing when the platform has no keychain at all, in French (for
// the learner: a Linux desktop without a session bus, or with no Secret
// Service nor KWallet on it); nothing when one is there or could be started.
// A quick local check, for after a keychain operation failed.
std::optional<QString> missingKeychain();

// Kept in memory only: for unit tests of other modules.
class MemorySecureStore : public SecureStore {
public:
    QCoro::Task<std::optional<QString>> read(QString key) override;
    QCoro::Task<void> write(QString key, QString value) override;
    QCoro::Task<void> remove(QString key) override;

    QHash<QString, QString> values;
    bool failing = false; // every operation throws, as an unreachable keychain would
};

// The real store over the platform keychain (Secret Service on Linux,
// Credential Manager on Windows, Keychain on macOS). `service` separates
// profiles (see AppDirs::keychainService).
class KeychainSecureStore : public SecureStore {
public:
    explicit KeychainSecureStore(QString service);

    QCoro::Task<std::optional<QString>> read(QString key) override;
    QCoro::Task<void> write(QString key, QString value) override;
    QCoro::Task<void> remove(QString key) override;

private:
    QString m_service;
};
