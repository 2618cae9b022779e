// The keychain module on Windows (see platform/keychain_module.h): the
// Credential Manager, called directly. Each secret is a generic credential
// whose target is the profile's service name and the entry's key
// ("Virelo/encryption_key", "Virelo-<profile>/auth_token"), so that profiles
// and other programs never share an entry.

#include "platform/keychain_module.h"

#include <QMetaObject>
#include <QObject>
#include <QString>

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
// After windows.h: it relies on its types.
#include <wincred.h>

#include <string>

namespace {

// What one credential holds since Windows Vista (MinGW's headers still give
// the older 512).
constexpr int maxBlobBytes = 5 * 512;

class CredentialJob : public QObject {
public:
    int outcome = KeychainModule::Failed;
    QString text;
    QString errorText;
};

QString windowsError(DWORD code)
{
    return QStringLiteral("le Gestionnaire d'identification de Windows a répondu par l'erreur %1").arg(code);
}

std::wstring targetOf(const QString &service, const QString &key)
{
    return (service + QLatin1Char('/') + key).toStdWString();
}

void read(CredentialJob &job, const std::wstring &target)
{
    PCREDENTIALW credential = nullptr;
    if (!CredReadW(target.c_str(), CRED_TYPE_GENERIC, 0, &credential)) {
        const DWORD code = GetLastError();
        job.outcome = code == ERROR_NOT_FOUND ? KeychainModule::EntryNotFound : KeychainModule::Failed;
        if (code != ERROR_NOT_FOUND)
            job.errorText = windowsError(code);
        return;
    }
    job.text = QString::fromUtf8(reinterpret_cast<const char *>(credential->CredentialBlob),
                                 qsizetype(credential->CredentialBlobSize));
    SecureZeroMemory(credential->CredentialBlob, credential->CredentialBlobSize);
    CredFree(credential);
    job.outcome = KeychainModule::Done;
}

void write(CredentialJob &job, const std::wstring &target, const QString &value)
{
    QByteArray blob = value.toUtf8();
    if (blob.size() > maxBlobBytes) {
        job.errorText = QStringLiteral("la valeur dépasse les %1 octets qu'une entrée peut contenir").arg(maxBlobBytes);
        return;
    }
    std::wstring user = L"Virelo";
    CREDENTIALW credential = {};
    credential.Type = CRED_TYPE_GENERIC;
    credential.TargetName = const_cast<wchar_t *>(target.c_str());
    credential.CredentialBlobSize = DWORD(blob.size());
    credential.CredentialBlob = reinterpret_cast<LPBYTE>(blob.data());
    // Like the learner's files under %APPDATA%, the secrets follow a roaming
    // profile: the encrypted lessons stay readable on the profile's next PC.
    credential.Persist = CRED_PERSIST_ENTERPRISE;
    credential.UserName = user.data();
    const bool written = CredWriteW(&credential, 0);
    const DWORD code = written ? 0 : GetLastError();
    SecureZeroMemory(blob.data(), size_t(blob.size()));
    if (!written) {
        job.errorText = windowsError(code);
        return;
    }
    job.outcome = KeychainModule::Done;
}

void remove(CredentialJob &job, const std::wstring &target)
{
    if (CredDeleteW(target.c_str(), CRED_TYPE_GENERIC, 0)) {
        job.outcome = KeychainModule::Done;
        return;
    }
    const DWORD code = GetLastError();
    job.outcome = code == ERROR_NOT_FOUND ? KeychainModule::EntryNotFound : KeychainModule::Failed;
    if (code != ERROR_NOT_FOUND)
        job.errorText = windowsError(code);
}

} // namespace

extern "C" Q_DECL_EXPORT QObject *vireloKeychainStart(int operation, const QString *service, const QString *key,
                                                      const QString *text, void (*finished)(void *), void *context)
{
    if (operation != KeychainModule::Read && operation != KeychainModule::Write && operation != KeychainModule::Remove)
        return nullptr;
    auto *job = new CredentialJob;
    const std::wstring target = targetOf(*service, *key);
    // The Credential Manager answers at once; the end is still reported
    // later, from the event loop, as the caller expects.
    switch (operation) {
    case KeychainModule::Read:
        read(*job, target);
        break;
    case KeychainModule::Write:
        write(*job, target, *text);
        break;
    default:
        remove(*job, target);
        break;
    }
    QMetaObject::invokeMethod(job, [finished, context] { finished(context); }, Qt::QueuedConnection);
    return job;
}

extern "C" Q_DECL_EXPORT int vireloKeychainOutcome(QObject *object, QString *text, QString *errorText)
{
    auto *job = static_cast<CredentialJob *>(object);
    if (job->outcome == KeychainModule::Done)
        *text = job->text;
    if (job->outcome == KeychainModule::Failed)
        *errorText = job->errorText;
    return job->outcome;
}
