#pragma once

// An Ed25519 key pair made for a test run: it signs the releases the fake
// server publishes, and its public key is the one the program is given.

#include <QByteArray>
#include <QCryptographicHash>
#include <QString>
#include <openssl/evp.h>

#include <memory>

namespace testing {

class SigningKey {
public:
    SigningKey() : m_key(EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519"), EVP_PKEY_free) {}

    bool isValid() const { return m_key != nullptr; }

    // The raw 32-byte public key, in Base64 (empty on failure).
    QString publicKeyBase64() const
    {
        unsigned char raw[32];
        size_t length = sizeof(raw);
        if (!m_key || EVP_PKEY_get_raw_public_key(m_key.get(), raw, &length) != 1 || length != sizeof(raw))
            return {};
        return QString::fromLatin1(QByteArray(reinterpret_cast<const char *>(raw), int(length)).toBase64());
    }

    // The detached signature of `message` (empty on failure).
    QByteArray sign(const QByteArray &message) const
    {
        std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
        QByteArray signature(64, '\0');
        size_t length = size_t(signature.size());
        if (!m_key || !ctx || EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, m_key.get()) != 1
            || EVP_DigestSign(ctx.get(), reinterpret_cast<unsigned char *>(signature.data()), &length,
                              reinterpret_cast<const unsigned char *>(message.constData()), size_t(message.size()))
                   != 1) {
            return {};
        }
        signature.resize(qsizetype(length));
        return signature;
    }

    // A release's detached signature: of the installer's SHA-256 (32 raw
    // bytes) followed by the UTF-8 text of the version it is published as.
    QByteArray signRelease(const QByteArray &installer, const QString &version) const
    {
        return sign(QCryptographicHash::hash(installer, QCryptographicHash::Sha256) + version.toUtf8());
    }

private:
    std::shared_ptr<EVP_PKEY> m_key;
};

} // namespace testing
