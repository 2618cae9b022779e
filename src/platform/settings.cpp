/*
 * Turns the command line, the environment and the build's defaults into one checked Settings
 * value, or into a text to show instead. parseSettings() first handles syntax errors, help and
 * version, then picks each setting's source and validates it, stopping at the first bad one. The
 * server address goes through validateServerBase(), whose normalised result lets the URL helpers
 * append their suffix directly.
 */
#include "platform/settings.h"

#include "build_config.h"

#include <QCommandLineParser>
#include <QHostAddress>
#include <algorithm>

QString Settings::apiBase() const
{
    return serverBase.toString() + QStringLiteral("/api");
}

QString Settings::storageBase() const
{
    return serverBase.toString() + QStringLiteral("/storage");
}

bool isLoopbackHost(const QString &host)
{
    if (host.compare(QStringLiteral("localhost"), Qt::CaseInsensitive) == 0)
        return true;
    const QHostAddress address(host);
    return !address.isNull() && address.isLoopback();
}

std::optional<QUrl> validateServerBase(const QString &text, QString *error)
{
    // Callers may pass a null error when they need no reason. On success *error is left untouched.
    auto refuse = [&](const QString &why) -> std::optional<QUrl> {
        if (error)
            *error = QStringLiteral("Adresse du serveur invalide (%1) : %2").arg(text, why);
        return std::nullopt;
    };
    const QUrl url(text.trimmed(), QUrl::StrictMode);
    // The host test also catches a forgotten scheme: "localhost:8080" parses as scheme "localhost"
    // with no host, so it is refused here.
    if (!url.isValid() || url.isRelative() || url.host().isEmpty())
        return refuse(QStringLiteral("ce n'est pas une adresse web complète"));
    const QString scheme = url.scheme().toLower();
    if (scheme != QLatin1String("https") && scheme != QLatin1String("http"))
        return refuse(QStringLiteral("seuls https:// et, en local, http:// sont acceptés"));
    if (scheme == QLatin1String("http") && !isLoopbackHost(url.host()))
        return refuse(QStringLiteral("http:// n'est accepté que pour cette machine (127.0.0.1, localhost) ; utilisez https://"));
    // The suffixes are added to the end of the text, so after a "?" or "#" they would land in the
    // query or fragment instead of the path.
    if (url.hasQuery() || url.hasFragment())
        return refuse(QStringLiteral("l'adresse ne doit contenir ni « ? » ni « # »"));
    if (!url.userInfo().isEmpty())
        return refuse(QStringLiteral("l'adresse ne doit pas contenir d'identifiants"));
    QUrl clean = url;
    QString path = clean.path();
    // Removes every trailing slash: "/a//" becomes "/a", and a lone "/" becomes an empty path.
    while (path.endsWith(QLatin1Char('/')))
        path.chop(1);
    clean.setPath(path);
    return clean;
}

static QString helpText(const QString &program)
{
    // The 30 seconds shown for the timeout are plain text, unlike the two defaults filled in from
    // the build: keep them in step with the fallback in parseSettings() and the initial value in
    // Settings.
    return QStringLiteral(
               "Utilisation : %1 [options]\n"
               "\n"
               "Virelo : les leçons du code de la route de votre auto-école, en ligne et hors ligne.\n"
               "\n"
               "Options :\n"
               "  --server-base URL        adresse du serveur de contenu (https://…)\n"
               "                           [VIRELO_SERVER_BASE, défaut : %2]\n"
               "  --support-number CHIFFRES numéro WhatsApp du support\n"
               "                           [VIRELO_SUPPORT_NUMBER, défaut : %3]\n"
               "  --update-public-key B64  clé publique Ed25519 des mises à jour\n"
               "                           [VIRELO_UPDATE_PUBLIC_KEY]\n"
               "  --data-dir DOSSIER       garde toutes les données dans DOSSIER\n"
               "                           [VIRELO_DATA_DIR]\n"
               "  --network-timeout S      abandonne une requête sans réponse après S secondes\n"
               "                           [VIRELO_NETWORK_TIMEOUT, défaut : 30]\n"
               "  -h, --help               affiche cette aide\n"
               "  -v, --version            affiche la version\n")
        .arg(program, QStringLiteral(VIRELO_DEFAULT_SERVER_BASE), QStringLiteral(VIRELO_DEFAULT_SUPPORT_NUMBER));
}

SettingsParse parseSettings(const QStringList &arguments)
{
    SettingsParse result;
    // Returns a copy of the result, so each check can end with "return fail(...)". Settings
    // accepted before the failure stay filled in; callers must look at action first.
    auto fail = [&](const QString &why) {
        result.action = SettingsParse::Action::Fail;
        result.output = why;
        return result;
    };

    QCommandLineParser parser;
    // With this mode "-data-dir X" means the same as "--data-dir X"; by default Qt would read the
    // single dash as a run of one-letter options.
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    const QCommandLineOption serverOption(QStringLiteral("server-base"), QString(), QStringLiteral("URL"));
    const QCommandLineOption supportOption(QStringLiteral("support-number"), QString(), QStringLiteral("CHIFFRES"));
    const QCommandLineOption keyOption(QStringLiteral("update-public-key"), QString(), QStringLiteral("B64"));
    const QCommandLineOption dataOption(QStringLiteral("data-dir"), QString(), QStringLiteral("DOSSIER"));
    const QCommandLineOption timeoutOption(QStringLiteral("network-timeout"), QString(), QStringLiteral("S"));
    const QCommandLineOption helpOption(QStringList{QStringLiteral("h"), QStringLiteral("help")});
    const QCommandLineOption versionOption(QStringList{QStringLiteral("v"), QStringLiteral("version")});
    parser.addOptions({serverOption, supportOption, keyOption, dataOption, timeoutOption, helpOption, versionOption});

    // Keeps what follows the last slash: "/usr/bin/virelo" gives "virelo".
    const QString program = arguments.isEmpty() ? QStringLiteral("virelo") : arguments.first().section(QLatin1Char('/'), -1);
    // parse() only reports errors, where process() would print them and exit the program itself.
    if (!parser.parse(arguments))
        return fail(QStringLiteral("%1\nEssayez « %2 --help ».").arg(parser.errorText(), program));
    if (!parser.positionalArguments().isEmpty())
        return fail(QStringLiteral("Argument inattendu : %1\nEssayez « %2 --help ».")
                        .arg(parser.positionalArguments().first(), program));
    // Help and version come before any setting is read, so they still work when an environment
    // variable holds a bad value. Help wins when both are given.
    if (parser.isSet(helpOption)) {
        result.action = SettingsParse::Action::ShowHelp;
        result.output = helpText(program);
        return result;
    }
    if (parser.isSet(versionOption)) {
        result.action = SettingsParse::Action::ShowVersion;
        result.output = QStringLiteral("Virelo %1").arg(QStringLiteral(VIRELO_VERSION));
        return result;
    }

    // A source counts as soon as it is set, even to an empty text: an empty VIRELO_SUPPORT_NUMBER
    // hides the built-in number and then fails the digit check. An option given twice yields its
    // last value.
    auto pick = [&](const QCommandLineOption &option, const char *env, const QString &builtIn) {
        if (parser.isSet(option))
            return parser.value(option);
        if (qEnvironmentVariableIsSet(env))
            return qEnvironmentVariable(env);
        return builtIn;
    };

    QString error;
    const auto base = validateServerBase(
        pick(serverOption, "VIRELO_SERVER_BASE", QStringLiteral(VIRELO_DEFAULT_SERVER_BASE)), &error);
    if (!base)
        return fail(error);
    result.settings.serverBase = *base;

    const QString support = pick(supportOption, "VIRELO_SUPPORT_NUMBER", QStringLiteral(VIRELO_DEFAULT_SUPPORT_NUMBER)).trimmed();
    // An optional "+" then 6 to 15 digits (checked by hand: no regular
    // expression engine is started for it at every start).
    const QStringView number = QStringView(support).mid(support.startsWith(QLatin1Char('+')) ? 1 : 0);
    // Compares with '0' to '9' because QChar::isDigit() would also accept the digits of other
    // scripts. "+33612345678" leaves 11 digits and passes; "+" alone leaves none and fails.
    const bool wellFormed = number.size() >= 6 && number.size() <= 15
        && std::all_of(number.begin(), number.end(), [](QChar c) { return c >= QLatin1Char('0') && c <= QLatin1Char('9'); });
    if (!wellFormed)
        return fail(QStringLiteral("Numéro de support invalide (%1) : 6 à 15 chiffres attendus.").arg(support));
    result.settings.supportNumber = support.startsWith(QLatin1Char('+')) ? support.mid(1) : support;

    // Only trimmed here, not decoded; an empty key is accepted.
    result.settings.updatePublicKey =
        pick(keyOption, "VIRELO_UPDATE_PUBLIC_KEY", QStringLiteral(VIRELO_DEFAULT_UPDATE_PUBLIC_KEY)).trimmed();
    // Not trimmed, unlike the other values: spaces can belong to a folder name.
    const QString dataDir = pick(dataOption, "VIRELO_DATA_DIR", QString());
    // Windows reads `--data-dir "D:\Ecole\"` as D:\Ecole" (a backslash before
    // the closing quote makes it a quote in the text, and the next arguments
    // join it), and a .bat's `set VIRELO_DATA_DIR="D:\Ecole"` keeps its
    // quotes: the program would make a folder nobody meant.
#ifdef Q_OS_WIN
    const bool quoted = dataDir.contains(QLatin1Char('"')); // never part of a Windows path
#else
    // Elsewhere a quote is legal in a file name, so only one at either end is refused: a"b passes,
    // "/srv/virelo" with its quotes does not.
    const bool quoted = dataDir.startsWith(QLatin1Char('"')) || dataDir.endsWith(QLatin1Char('"'));
#endif
    if (quoted)
        return fail(QStringLiteral("Dossier de données invalide (%1) : un guillemet s'y trouve. Sous Windows, une barre "
                                   "oblique inverse juste avant le guillemet fermant en fait un guillemet : écrivez "
                                   "--data-dir \"D:\\Ecole\" sans barre finale ; dans un fichier .bat, écrivez "
                                   "set VIRELO_DATA_DIR=D:\\Ecole sans guillemets.")
                        .arg(dataDir));
    result.settings.dataDir = dataDir;

    const QString timeout = pick(timeoutOption, "VIRELO_NETWORK_TIMEOUT", QStringLiteral("30")).trimmed();
    bool numeric = false;
    const int seconds = timeout.toInt(&numeric);
    // toInt() clears numeric for text such as "30s" or "1.5" and for numbers too large for an int.
    // Both bounds are accepted.
    if (!numeric || seconds < 1 || seconds > 3600)
        return fail(QStringLiteral("Délai réseau invalide (%1) : un nombre de secondes de 1 à 3600 attendu.").arg(timeout));
    result.settings.networkTimeoutSeconds = seconds;
    // No check failed, so action still has its initial value, Run.
    return result;
}
