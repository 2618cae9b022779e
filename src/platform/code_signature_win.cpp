// Authenticode: on Windows the installer carries its own signature, and the
// system decides whether it is valid and comes from a publisher it trusts.
// The detached signature of the release is checked as well. Built on Windows
// only.

#include "platform/code_signature.h"

#include <QDir>
#include <QFileInfo>

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
// After windows.h: these rely on its types.
#include <softpub.h>
#include <wincrypt.h>
#include <wintrust.h>

#include <string>

namespace {

QString reasonFor(LONG status)
{
    switch (status) {
    case TRUST_E_NOSIGNATURE:
    case TRUST_E_SUBJECT_FORM_UNKNOWN:
    case TRUST_E_PROVIDER_UNKNOWN:
        return QStringLiteral("le fichier ne porte aucune signature reconnue");
    case TRUST_E_BAD_DIGEST:
        return QStringLiteral("le fichier a été modifié après sa signature");
    case TRUST_E_EXPLICIT_DISTRUST:
    case TRUST_E_SUBJECT_NOT_TRUSTED:
    case CERT_E_UNTRUSTEDROOT:
    case CERT_E_CHAINING:
        return QStringLiteral("la signature ne vient pas d'un éditeur approuvé par le système");
    case CERT_E_REVOKED:
        return QStringLiteral("le certificat de signature a été révoqué");
    case CERT_E_EXPIRED:
        return QStringLiteral("le certificat de signature a expiré");
    case CERT_E_REVOCATION_FAILURE:
        return QStringLiteral("la révocation du certificat de signature n'a pas pu être vérifiée");
    default:
        return QStringLiteral("signature invalide (code 0x%1)").arg(quint32(status), 8, 16, QLatin1Char('0'));
    }
}

} // namespace

namespace {

SignatureVerdict verifyAuthenticode(const QString &path)
{
    const QFileInfo info(path);
    if (!info.exists() || !info.isFile())
        return {false, QStringLiteral("le fichier n'existe pas : ") + path};
    const std::wstring file = QDir::toNativeSeparators(info.absoluteFilePath()).toStdWString();

    WINTRUST_FILE_INFO fileInfo = {};
    fileInfo.cbStruct = sizeof(fileInfo);
    fileInfo.pcwszFilePath = file.c_str();
    fileInfo.hFile = nullptr;
    fileInfo.pgKnownSubject = nullptr;

    WINTRUST_DATA trust = {};
    trust.cbStruct = sizeof(trust);
    trust.dwUIChoice = WTD_UI_NONE;
    // A revoked publisher certificate is no valid signature; the root itself
    // is the system's to vouch for.
    trust.fdwRevocationChecks = WTD_REVOKE_WHOLECHAIN;
    trust.dwProvFlags = WTD_REVOCATION_CHECK_CHAIN_EXCLUDE_ROOT;
    trust.dwUnionChoice = WTD_CHOICE_FILE;
    trust.pFile = &fileInfo;
    trust.dwStateAction = WTD_STATEACTION_VERIFY;

    GUID action = WINTRUST_ACTION_GENERIC_VERIFY_V2;
    // INVALID_HANDLE_VALUE: no interactive user, never a dialog.
    const HWND noWindow = static_cast<HWND>(INVALID_HANDLE_VALUE);
    const LONG status = WinVerifyTrust(noWindow, &action, &trust);

    // Releases what the verification kept.
    trust.dwStateAction = WTD_STATEACTION_CLOSE;
    WinVerifyTrust(noWindow, &action, &trust);

    if (status == ERROR_SUCCESS)
        return {true, {}};
    return {false, reasonFor(status)};
}

} // namespace

// Both must hold: Windows trusts the file's publisher, and our own key signed
// this very file as the version offered. The publisher's signature alone
// would let an older, validly signed installer be offered as an update.
SignatureVerdict CodeSignature::verifyInstaller(const QString &path, const QString &publicKeyBase64,
                                               const QString &version)
{
    const SignatureVerdict authenticode = verifyAuthenticode(path);
    if (!authenticode.trusted)
        return authenticode;
    return verifyDetachedEd25519(path, detachedSignaturePath(path), publicKeyBase64, version);
}
