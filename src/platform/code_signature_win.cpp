// Authenticode: on Windows the installer carries its own signature, and the
// system decides whether it is valid and comes from a publisher it trusts.
// The detached signature of the release is checked as well. Built on Windows
// only.

#include "platform/code_signature.h"

#include "platform/held_file.h"
#include "platform/log.h"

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

// One pass of Windows' check of the held file. `revocation`: whether the
// signer's own certificate is checked against its publisher's revocation list.
LONG winVerifyTrust(const HeldFile &installer, bool revocation)
{
    const std::wstring file = QDir::toNativeSeparators(QFileInfo(installer.path()).absoluteFilePath()).toStdWString();

    WINTRUST_FILE_INFO fileInfo = {};
    fileInfo.cbStruct = sizeof(fileInfo);
    // The name is for the system's messages; the bytes come from the handle,
    // which keeps others from changing the file during and after the check.
    fileInfo.pcwszFilePath = file.c_str();
    fileInfo.hFile = static_cast<HANDLE>(installer.nativeHandle());
    fileInfo.pgKnownSubject = nullptr;

    WINTRUST_DATA trust = {};
    trust.cbStruct = sizeof(trust);
    trust.dwUIChoice = WTD_UI_NONE;
    if (revocation) {
        // The signer's certificate only: that is the one a publisher revokes
        // when its key leaks. The intermediate and root certificates are the
        // system's to vouch for (Windows keeps their status up to date
        // itself), and each more list fetched is one more server a school's
        // proxy may block.
        trust.fdwRevocationChecks = WTD_REVOKE_WHOLECHAIN;
        trust.dwProvFlags = WTD_REVOCATION_CHECK_END_CERT;
    } else {
        trust.fdwRevocationChecks = WTD_REVOKE_NONE;
        trust.dwProvFlags = WTD_REVOCATION_CHECK_NONE;
    }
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
    return status;
}

SignatureVerdict verifyAuthenticode(const HeldFile &installer)
{
    if (!installer.isOpen())
        return {false, QStringLiteral("le fichier n'est pas ouvert : ") + installer.path()};
    LONG status = winVerifyTrust(installer, true);
    if (status == CERT_E_REVOCATION_FAILURE) {
        // The revocation server could not be reached (a proxy or firewall
        // that blocks it, no internet after the download): the status of the
        // certificate is unknown, not revoked. Refusing here would delete a
        // valid update after every download in such a school, for ever. The
        // signature itself is still checked in full, and the release's own
        // Ed25519 signature, which no revoked publisher key can make, is
        // checked after this. A certificate the server does say is revoked
        // stays refused (CERT_E_REVOKED above).
        status = winVerifyTrust(installer, false);
        if (status == ERROR_SUCCESS)
            logWarning(QStringLiteral("⚠️ [Update] Révocation du certificat de l'installateur non vérifiable (serveur "
                                      "injoignable) : signature acceptée sans cette vérification"));
    }
    if (status == ERROR_SUCCESS)
        return {true, {}};
    return {false, reasonFor(status)};
}

} // namespace

// Both must hold: Windows trusts the file's publisher, and our own key signed
// this very file as the version offered. The publisher's signature alone
// would let an older, validly signed installer be offered as an update.
SignatureVerdict CodeSignature::verifyInstaller(const HeldFile &installer, const QString &publicKeyBase64,
                                               const QString &version)
{
    const SignatureVerdict authenticode = verifyAuthenticode(installer);
    if (!authenticode.trusted)
        return authenticode;
    return verifyDetachedEd25519(installer, detachedSignaturePath(installer.path()), publicKeyBase64, version);
}
