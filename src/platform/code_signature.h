#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

class HeldFile;

// The outcome of a signature check: trusted, or why not (French, for the log
// and for the learner).
struct SignatureVerdict {
    bool trusted = false;
    QString reason;
};

// Whether a downloaded program may be started. Nothing downloaded is ever
// run before this check says it is trusted.
namespace CodeSignature {

// Every installer comes with a detached Ed25519 signature, fetched next to it
// and kept at detachedSignaturePath(), checked against our own public key. On
// Windows the file must also carry an Authenticode signature that the system
// trusts (WinVerifyTrust).

// Where the detached signature of `path` is kept: path + ".sig".
QString detachedSignaturePath(const QString &path);

// The platform's check of the held `installer`, offered as `version`: the
// detached signature (see verifyDetachedEd25519) and, on Windows, the file's
// own Authenticode signature before it. Both read the file through the held
// handle, so the bytes checked are those of the file that stays held.
SignatureVerdict verifyInstaller(const HeldFile &installer, const QString &publicKeyBase64, const QString &version);

// What a release's detached signature signs: the SHA-256 of the installer
// (32 raw bytes) followed by the UTF-8 text of the version it is published
// as, so that a signed installer cannot be offered as another version.
// Nothing (and *error, French) when the file cannot be read.
std::optional<QByteArray> releaseMessage(const HeldFile &installer, const QString &version, QString *error);

// The detached check, available on every platform: `signaturePath` holds the
// 64-byte Ed25519 signature (RFC 8032, pure Ed25519) of releaseMessage(path,
// version), `publicKeyBase64` the raw 32-byte public key in Base64. An empty
// key refuses every file. The file is read piece by piece, never whole.
SignatureVerdict verifyDetachedEd25519(const HeldFile &installer, const QString &signaturePath,
                                       const QString &publicKeyBase64, const QString &version);
// The same for the file at `path`, opened for the check.
SignatureVerdict verifyDetachedEd25519(const QString &path, const QString &signaturePath,
                                       const QString &publicKeyBase64, const QString &version);

// Ed25519 itself: whether `signature` signs `message` under the key.
SignatureVerdict verifyEd25519(const QByteArray &message, const QByteArray &signature, const QString &publicKeyBase64);

} // namespace CodeSignature
