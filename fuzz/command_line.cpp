// The command line: arguments separated by NUL bytes after the program's
// name, the VIRELO_* variables unset. Settings it accepts must hold what the
// program relies on; above all, the server the API requests go to is the one
// that was checked.

#include "fuzzing.h"
#include "platform/settings.h"

#include <QStringList>
#include <QUrl>

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    for (const char *name : {"VIRELO_SERVER_BASE", "VIRELO_SUPPORT_NUMBER", "VIRELO_UPDATE_PUBLIC_KEY", "VIRELO_DATA_DIR",
                             "VIRELO_NETWORK_TIMEOUT"})
        qunsetenv(name);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    QStringList arguments{QStringLiteral("virelo")};
    // As the system hands them over: bytes in the locale's encoding (UTF-8).
    for (const QByteArray &argument : fuzzing::bytesOf(data, size).split('\0'))
        arguments << QString::fromLocal8Bit(argument);

    const SettingsParse parsed = parseSettings(arguments);
    if (parsed.action == SettingsParse::Action::Fail || parsed.action == SettingsParse::Action::ShowHelp
        || parsed.action == SettingsParse::Action::ShowVersion) {
        FUZZ_CHECK(!parsed.output.isEmpty());
        return 0;
    }
    const Settings &settings = parsed.settings;
    const QUrl &base = settings.serverBase;
    const QString scheme = base.scheme().toLower();
    FUZZ_CHECK(base.isValid() && !base.host().isEmpty());
    FUZZ_CHECK(scheme == QLatin1String("https") || (scheme == QLatin1String("http") && isLoopbackHost(base.host())));
    FUZZ_CHECK(!base.hasQuery() && !base.hasFragment() && base.userInfo().isEmpty());
    FUZZ_CHECK(!base.path().endsWith(QLatin1Char('/')));
    for (const QString &derived : {settings.apiBase() + QStringLiteral("/pc/login"), settings.storageBase()}) {
        const QUrl url(derived);
        FUZZ_CHECK(url.scheme().toLower() == scheme && url.host() == base.host() && url.port() == base.port());
    }
    FUZZ_CHECK(settings.supportNumber.size() >= 6 && settings.supportNumber.size() <= 15);
    FUZZ_CHECK(settings.networkTimeoutSeconds >= 1 && settings.networkTimeoutSeconds <= 3600);
    return 0;
}
