// Detached Ed25519 signatures of a release (its installer's SHA-256 and its
// version), checked with OpenSSL. This is how installers
// are vouched for off Windows; the check itself builds everywhere.

#include "platform/code_signature.h"

#include "platform/app_error.h"
#include "platform/held_file.h"
#include "platform/openssl_crypto.h"

#include <QByteArray>
#include <QCryptographicHash>
#include <QFile>

#include <memory>

namespace {

// Sizes of the raw values, after Base64 decoding for the key; the signature file holds raw bytes,
// not text.
constexpr int publicKeyBytes = 32;
constexpr int signatureBytes = 64;

SignatureVerdict refuse(const QString &why)
{
    return {false, why};
}

// Any failure gives false: OpenSSL not available, a key it rejects, no memory, or a signature that
// does not match. Callers check the sizes of key and signature beforehand.
bool ed25519Verify(const QByteArray &rawKey, const QByteArray &signature, const uchar *data, size_t size)
{
    const OpenSslCrypto::Api *crypto = nullptr;
    try {
        crypto = &OpenSslCrypto::api();
    } catch (const AppError &) {
        return false; // nothing can be verified: refused (the log says why)
    }
    // OpenSSL's functions are reached through the crypto table, so the deleters capture it instead
    // of naming a free function directly.
    const auto freeKey = [crypto](EVP_PKEY *key) { crypto->EVP_PKEY_free(key); };
    const auto freeContext = [crypto](EVP_MD_CTX *ctx) { crypto->EVP_MD_CTX_free(ctx); };
    std::unique_ptr<EVP_PKEY, decltype(freeKey)> key(
        crypto->EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr,
                                            reinterpret_cast<const unsigned char *>(rawKey.constData()),
                                            size_t(rawKey.size())),
        freeKey);
    std::unique_ptr<EVP_MD_CTX, decltype(freeContext)> ctx(crypto->EVP_MD_CTX_new(), freeContext);
    // The && chain stops at the first null pointer, so OpenSSL never gets a missing key or
    // context. The digest argument is null because Ed25519 does its own hashing and OpenSSL
    // accepts no separate digest for it.
    bool valid = key && ctx && crypto->EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) == 1;
    // Ed25519 is one-shot: the whole message in one call.
    static const uchar empty = 0;
    // Compared with 1 and not merely tested for non-zero, because OpenSSL may return a negative
    // value on an error, which would count as true. An empty message may come with a null pointer;
    // &empty then stands in, with size 0.
    valid = valid
        && crypto->EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char *>(signature.constData()),
                                    size_t(signature.size()), data ? data : &empty, size) == 1;
    // A failed check leaves entries in the thread's OpenSSL error queue, where a later call could
    // mistake them for its own.
    crypto->ERR_clear_error();
    return valid;
}

} // namespace

QString CodeSignature::detachedSignaturePath(const QString &path)
{
    return path + QStringLiteral(".sig");
}

// The hash is fed piece by piece as readAll delivers the file, so memory use does not grow with
// the installer. For version "1.2.0" the message is 32 + 5 = 37 bytes. The version is appended
// exactly as given: "1.2" and "1.2.0" need different signatures.
std::optional<QByteArray> CodeSignature::releaseMessage(const HeldFile &installer, const QString &version,
                                                       QString *error)
{
    QCryptographicHash hash(QCryptographicHash::Sha256);
    const bool read = installer.readAll(
        [&hash](const char *data, qint64 size) { hash.addData(QByteArrayView(data, size)); }, error);
    if (!read)
        return std::nullopt;
    return hash.result() + version.toUtf8();
}

// Checks run from the configuration to the cryptography, so each refusal names its own cause. Only
// the last step involves OpenSSL, and its failures all share one reason.
SignatureVerdict CodeSignature::verifyEd25519(const QByteArray &message, const QByteArray &signature,
                                              const QString &publicKeyBase64)
{
    const QString keyText = publicKeyBase64.trimmed();
    if (keyText.isEmpty())
        return refuse(QStringLiteral("aucune clé publique de mise à jour n'est configurée"));
    // Strict decoding: by default Qt skips characters that are not Base64, and a mistyped key
    // could then decode to something else. Spaces around the key were trimmed above, so a trailing
    // newline does no harm.
    const auto rawKey = QByteArray::fromBase64Encoding(keyText.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    if (!rawKey || rawKey.decoded.size() != publicKeyBytes)
        return refuse(QStringLiteral("la clé publique de mise à jour n'est pas une clé Ed25519 (32 octets en Base64)"));
    if (signature.size() != signatureBytes)
        return refuse(QStringLiteral("la signature n'est pas une signature Ed25519 (64 octets)"));
    if (!ed25519Verify(*rawKey, signature, reinterpret_cast<const uchar *>(message.constData()), size_t(message.size())))
        return refuse(QStringLiteral("la signature ne correspond pas au fichier, à sa version ou à la clé de mise à jour"));
    return {true, {}};
}

// The cheap checks come first: without a key or a signature file, the installer is not read at
// all.
SignatureVerdict CodeSignature::verifyDetachedEd25519(const HeldFile &installer, const QString &signaturePath,
                                                      const QString &publicKeyBase64, const QString &version)
{
    const QString keyText = publicKeyBase64.trimmed();
    if (keyText.isEmpty())
        return refuse(QStringLiteral("aucune clé publique de mise à jour n'est configurée"));

    QFile signatureFile(signaturePath);
    if (!signatureFile.exists())
        return refuse(QStringLiteral("aucune signature n'accompagne le fichier"));
    if (!signatureFile.open(QIODevice::ReadOnly))
        return refuse(QStringLiteral("signature illisible : ") + signatureFile.errorString());
    // One byte more than a signature, so that an oversized file yields 65 bytes and fails the size
    // check in verifyEd25519 instead of being cut to a plausible 64. A short file fails the same
    // check.
    const QByteArray signature = signatureFile.read(signatureBytes + 1);

    QString error;
    const std::optional<QByteArray> message = releaseMessage(installer, version, &error);
    if (!message)
        return refuse(error);
    // The key goes on untrimmed, since verifyEd25519 trims and checks it again for callers that
    // come to it directly.
    return verifyEd25519(*message, signature, publicKeyBase64);
}

// The local HeldFile lasts only for this call, so the file is no longer held once the verdict is
// returned. A caller about to start the program should hold the file itself and use the other
// overload.
SignatureVerdict CodeSignature::verifyDetachedEd25519(const QString &path, const QString &signaturePath,
                                                      const QString &publicKeyBase64, const QString &version)
{
    HeldFile installer;
    QString error;
    if (!installer.open(path, &error))
        return refuse(error);
    return verifyDetachedEd25519(installer, signaturePath, publicKeyBase64, version);
}

#ifndef Q_OS_WIN

// Outside Windows the detached signature is the whole check. Its path derives from the held file's
// path, so the signature must lie next to the installer before this is called.
SignatureVerdict CodeSignature::verifyInstaller(const HeldFile &installer, const QString &publicKeyBase64,
                                               const QString &version)
{
    return verifyDetachedEd25519(installer, detachedSignaturePath(installer.path()), publicKeyBase64, version);
}

#endif
