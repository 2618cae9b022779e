#pragma once

#include <QString>

// The outcome of a signature check: trusted, or why not (French, for the log
// and for the learner).
struct SignatureVerdict {
    bool trusted = false;
    QString reason;
};

// Whether a downloaded program may be started. Nothing downloaded is ever
// run before this check says it is trusted.
namespace CodeSignature {

// How this platform vouches for an installer. On Windows the file carries its
// own Authenticode signature, which the system checks (WinVerifyTrust).
// Elsewhere it comes with a detached Ed25519 signature, fetched next to it and
// kept at detachedSignaturePath(), checked against our own public key.
bool usesDetachedSignature();

// Where the detached signature of `path` is kept: path + ".sig".
QString detachedSignaturePath(const QString &path);

// The platform's check of `path`. `publicKeyBase64` serves the detached check
// only (see verifyDetachedEd25519); Windows ignores it.
SignatureVerdict verifyInstaller(const QString &path, const QString &publicKeyBase64);

// The detached check, available on every platform: `signaturePath` holds the
// 64-byte Ed25519 signature (RFC 8032, pure Ed25519) of the whole content of
// `path`, `publicKeyBase64` the raw 32-byte public key in Base64. An empty key
// refuses every file. The file is mapped, not read into memory.
SignatureVerdict verifyDetachedEd25519(const QString &path, const QString &signaturePath,
                                       const QString &publicKeyBase64);

} // namespace CodeSignature
