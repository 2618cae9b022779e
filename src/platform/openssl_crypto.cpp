/*
 * Loads the crypto library on the first call to api() and hands out a table of its functions.
 * load() passes the candidate file names to RuntimeLibrary::loadFirst, whose callback fills the
 * table. The result, table or failure text, is kept for later calls.
 */
#include "platform/openssl_crypto.h"

#include "platform/app_error.h"
#include "platform/log.h"
#include "platform/runtime_library.h"

#include <QStringList>
#include <mutex>

namespace OpenSslCrypto {

namespace {

QStringList libraryNames()
{
    // The major version of the headers compiled against, so that the library matches the
    // declarations the slots take their types from: major 3 gives libcrypto.so.3.
    const QString major = QString::number(OPENSSL_VERSION_MAJOR);
#if defined(Q_OS_WIN)
    // The program's own folder comes first in the DLL search order.
    return {QStringLiteral("libcrypto-%1-x64.dll").arg(major), QStringLiteral("libcrypto-%1.dll").arg(major)};
#elif defined(Q_OS_MACOS)
    return {QStringLiteral("libcrypto.%1.dylib").arg(major)};
#else
    return {QStringLiteral("libcrypto.so.%1").arg(major)};
#endif
}

// The functions, or why they could not be loaded (the loader's words).
struct Loaded {
    Api api;
    QString failure;
};

Loaded load()
{
    Loaded out;
    out.failure = RuntimeLibrary::loadFirst(libraryNames(), [&out](QLibrary &library) {
        // Filled apart and copied out only when complete: a refused library is unloaded, and its
        // addresses must not stay in the result.
        Api api;
        RuntimeLibrary::Resolver resolve(library);
#define VIRELO_OPENSSL_RESOLVE(name) resolve(api.name, #name);
        VIRELO_OPENSSL_FUNCTIONS(VIRELO_OPENSSL_RESOLVE)
#undef VIRELO_OPENSSL_RESOLVE
        if (resolve.failure().isEmpty())
            out.api = api;
        return resolve.failure();
    });
    return out;
}

} // namespace

const Api &api()
{
    static std::once_flag once;
    static Loaded loaded;
    std::call_once(once, [] {
        loaded = load();
        if (!loaded.failure.isEmpty())
            logWarning(QStringLiteral("❌ Bibliothèque de chiffrement (OpenSSL) introuvable : ") + logSafe(loaded.failure));
    });
    // Tested outside call_once: a failed load still counts as done, so it is logged once, not
    // retried, and later calls throw again.
    if (!loaded.failure.isEmpty())
        throw AppError(QStringLiteral("La bibliothèque de chiffrement est introuvable : réinstallez Virelo."));
    return loaded.api;
}

} // namespace OpenSslCrypto
