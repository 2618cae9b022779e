// virelo-demo-server: the content server of the demo. It generates a driving
// school's content into a data directory on first start (pictures, videos,
// subject lists, sign categories), then serves it on 127.0.0.1 until stopped.

#include "demo_content.h"
#include "fake_server.h"

#include <QCommandLineParser>
#include <QDir>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QLocale>
#include <QRegularExpression>

#include <cmath>
#include <csignal>
#include <cstdio>
#include <pthread.h>
#include <stdexcept>

namespace {

// The demo account when none is given on the command line.
constexpr const char *kDefaultUser = "demo:demo1234";
constexpr int kDefaultPort = 8640;

// Returns the exit code so that main can end with "return fail(...)". Code 2 marks a bad command
// line value, the default 1 a failure while preparing the content or starting the server.
int fail(const QString &message, int code = 1)
{
    std::fprintf(stderr, "virelo-demo-server : %s\n", message.toUtf8().constData());
    return code;
}

} // namespace

int main(int argc, char *argv[])
{
    // Every thread started from here on leaves these signals to sigwait below.
    sigset_t stopSignals;
    // The set is uninitialised until this call, so it must come before the additions.
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGHUP);
    // Has to run before QGuiApplication and the server can create threads, because a thread
    // inherits the mask of its creator. A thread without it could receive the signal, whose
    // default action ends the process with no orderly stop. A signal that arrives while the
    // content is being generated stays pending and makes sigwait return at once.
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    // Pictures are drawn off screen: no display needed.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // Reads QT_QPA_PLATFORM while being built, so the variable must be set by now. A value already
    // in the environment is kept.
    QGuiApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("virelo-demo-server"));
    // This is what --version prints, so it is set before the parser runs.
    QCoreApplication::setApplicationVersion(QStringLiteral(VIRELO_DEMO_PROGRAM_VERSION));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Serveur de contenu de démonstration pour Virelo : une auto-école, ses sujets en plusieurs langues\n"
        "avec leurs vidéos, ses panneaux et le manifeste de mise à jour, servis sur 127.0.0.1."));
    parser.addHelpOption();
    parser.addVersionOption();
    const QCommandLineOption portOption(QStringLiteral("port"),
                                        QStringLiteral("Port d'écoute sur 127.0.0.1 (0 : un port libre). Défaut : %1.").arg(kDefaultPort),
                                        QStringLiteral("N"), QString::number(kDefaultPort));
    const QCommandLineOption dataOption(QStringLiteral("data-dir"),
                                        QStringLiteral("Dossier du contenu, généré au premier démarrage puis réutilisé. "
                                                       "Défaut : demo/server-data à côté du dossier bin."),
                                        QStringLiteral("DOSSIER"));
    const QCommandLineOption userOption(QStringLiteral("user"),
                                        QStringLiteral("Compte accepté, répétable ; le premier est le compte de démonstration. Défaut : %1.")
                                            .arg(QLatin1String(kDefaultUser)),
                                        QStringLiteral("NOM:MOT_DE_PASSE"));
    const QCommandLineOption updateOption(QStringLiteral("offer-update"),
                                          QStringLiteral("Le manifeste propose cette version (sinon aucune version plus récente)."),
                                          QStringLiteral("VERSION"));
    const QCommandLineOption quietOption(QStringLiteral("quiet"), QStringLiteral("N'affiche pas une ligne par requête."));
    const QCommandLineOption addOption(QStringLiteral("add-subject"),
                                       QStringLiteral("Ajoute un sujet spécial (langue du serveur:numéro), comme une école qui publie un nouveau sujet."),
                                       QStringLiteral("LANGUE:N"));
    const QCommandLineOption rateOption(QStringLiteral("debit"),
                                        QStringLiteral("Envoie chaque vidéo et chaque image à ce débit (Kio/s), comme sur une connexion lente : "
                                                       "le téléchargement en arrière-plan et sa progression se voient. Défaut : sans limite."),
                                        QStringLiteral("KIO_PAR_S"));
    const QCommandLineOption cutOption(QStringLiteral("cut-every"),
                                       QStringLiteral("Coupe la connexion après chaque tranche de ce nombre de Mio envoyée d'un même fichier, "
                                                      "comme une liaison instable : le téléchargement doit reprendre là où il s'est arrêté. "
                                                      "Décimales permises (0.05 pour les petites vidéos de démonstration). Défaut : jamais."),
                                       QStringLiteral("MIO"));
    parser.addOptions({portOption, dataOption, userOption, updateOption, quietOption, addOption, rateOption, cutOption});
    // Ends the program itself for --help, --version and unknown options, so none of these creates
    // any content.
    parser.process(app);

    bool portOk = false;
    // toInt gives 0 for text that isn't a number, and 0 is a valid choice here (a free port). Only
    // portOk tells "abc" from "0".
    const int port = parser.value(portOption).toInt(&portOk);
    if (!portOk || port < 0 || port > 65535)
        return fail(QStringLiteral("port invalide : %1").arg(parser.value(portOption)), 2);

    demo::Options options;
    options.programVersion = QStringLiteral(VIRELO_DEMO_PROGRAM_VERSION);
    // The default depends on where the program lies, not on the current directory: with the
    // program in /x/bin it is /x/demo/server-data once cleanPath has folded the "..".
    options.dataDir = parser.isSet(dataOption)
                          ? QDir(parser.value(dataOption)).absolutePath()
                          : QDir::cleanPath(QCoreApplication::applicationDirPath() + QStringLiteral("/../demo/server-data"));
    // Accounts given with --user replace the default one rather than adding to it. Either way the
    // list is never empty.
    QStringList users = parser.values(userOption);
    if (users.isEmpty())
        users.append(QLatin1String(kDefaultUser));
    for (const QString &user : users) {
        // Splits at the first colon, so a password may contain colons but a name can't: "ana:a:b"
        // gives the name "ana" and the password "a:b".
        const qsizetype colon = user.indexOf(QLatin1Char(':'));
        // Refuses a missing colon (-1), an empty name (0) and an empty password (colon in last
        // place).
        if (colon <= 0 || colon == user.size() - 1)
            return fail(QStringLiteral("compte invalide « %1 » : attendu NOM:MOT_DE_PASSE").arg(user), 2);
        options.users.append({user.left(colon), user.mid(colon + 1)});
    }
    for (const QString &added : parser.values(addOption)) {
        const int colon = added.indexOf(QLatin1Char(':'));
        bool numberOk = false;
        // Without a colon, or with nothing before it, numberOk stays false and the value is
        // refused. "X:12" gives "X" and 12; "X:1:2" fails because "1:2" is not a number.
        const int number = colon > 0 ? added.mid(colon + 1).toInt(&numberOk) : 0;
        if (!numberOk || number <= 0)
            return fail(QStringLiteral("sujet invalide « %1 » : attendu LANGUE:N").arg(added), 2);
        options.addedSubjects.append({added.left(colon), number});
    }
    // Zero stands for no limit and is what remains without the option; an explicit 0 is refused
    // below.
    qint64 rateKiB = 0;
    if (parser.isSet(rateOption)) {
        bool rateOk = false;
        rateKiB = parser.value(rateOption).toLongLong(&rateOk);
        if (!rateOk || rateKiB <= 0)
            return fail(QStringLiteral("débit invalide : %1 (attendu : un nombre de Kio/s)").arg(parser.value(rateOption)), 2);
    }
    qint64 cutBytes = 0;
    double cutMiB = 0;
    if (parser.isSet(cutOption)) {
        bool cutOk = false;
        // The C locale expects a decimal point whatever the system's language, so 0.05 works on a
        // French system too.
        cutMiB = QLocale::c().toDouble(parser.value(cutOption), &cutOk);
        cutOk = cutOk && std::isfinite(cutMiB) && cutMiB > 0 && cutMiB <= 1024 * 1024; // at most 1 Tio
        // Whole bytes are needed: 0.05 Mio is 52428.8 and becomes 52429. A positive value under
        // half a byte rounds to 0 and is refused too, because 0 means that the connection is never
        // cut.
        cutBytes = cutOk ? qRound64(cutMiB * 1024 * 1024) : 0;
        if (cutBytes <= 0)
            return fail(QStringLiteral("coupure invalide : %1 (attendu : un nombre de Mio, par exemple 20 ou 0.05)").arg(parser.value(cutOption)), 2);
    }
    if (parser.isSet(updateOption)) {
        options.offerUpdate = parser.value(updateOption).trimmed();
        // Needs at least one character, so --offer-update with an empty or blank value is an
        // error. Let through, it would look the same as not giving the option.
        static const QRegularExpression versionPattern(QStringLiteral("^[0-9A-Za-z.+-]+$"));
        if (!versionPattern.match(options.offerUpdate).hasMatch())
            return fail(QStringLiteral("version invalide : %1").arg(options.offerUpdate), 2);
    }

    demo::say(QStringLiteral("Préparation du contenu de démonstration dans %1").arg(options.dataDir));
    QElapsedTimer timer;
    timer.start();
    // Takes the finished options, so every option that fills them has to be read before this
    // point.
    demo::DemoContent content(options);
    QString error;
    // The content is prepared before the server starts, so a failure here ends the program without
    // a port having been opened.
    if (!content.prepare(&error))
        return fail(QStringLiteral("génération du contenu impossible : %1").arg(error));
    demo::say(QStringLiteral("Contenu prêt (%1 s) : %2").arg(timer.elapsed() / 1000.0, 0, 'f', 1).arg(content.summary()));

    // Declared outside the try block because it must live until the end of main.
    fake::FakeContentServer server;
    try {
        // Reports failure by exception, which is turned into a message and exit code 1 here. A
        // port already in use is the likeliest cause, so the message suggests --port.
        server.start(port);
    } catch (const std::exception &e) {
        return fail(QStringLiteral("le serveur ne démarre pas sur le port %1 (déjà utilisé ?) ; choisissez-en un autre avec --port, "
                                   "ou --port 0 pour un port libre. (%2)")
                        .arg(port)
                        .arg(QString::fromUtf8(e.what())));
    }
    // Only possible after start, since the content includes absolute URLs built from the server's
    // address.
    content.publish(server);
    server.setLogRequests(!parser.isSet(quietOption));
    // The option is in Kio/s and the server is given bytes: 300 becomes 307200, and 0 stays 0.
    server.setStorageRate(rateKiB * 1024);
    server.setCutEvery(cutBytes);

    // The first account is shown as the demo account and the loop below starts at 1 for the
    // others, so the order of the --user options matters.
    const auto accounts = content.accounts();
    demo::say(QStringLiteral("Serveur de démonstration Virelo"));
    demo::say(QStringLiteral("  Adresse du serveur : %1").arg(server.baseUrl()));
    demo::say(QStringLiteral("  Compte de démonstration : %1 / %2").arg(accounts.first().username, accounts.first().password));
    for (qsizetype i = 1; i < accounts.size(); ++i)
        demo::say(QStringLiteral("  Autre compte : %1 / %2").arg(accounts[i].username, accounts[i].password));
    demo::say(options.offerUpdate.isEmpty()
                  ? QStringLiteral("  Mise à jour : aucune version plus récente proposée (--offer-update VERSION pour en proposer une)")
                  : QStringLiteral("  Mise à jour proposée : version %1").arg(options.offerUpdate));
    if (rateKiB > 0)
        demo::say(QStringLiteral("  Débit des fichiers : %1 Kio/s par fichier").arg(rateKiB));
    // Shows the value as typed, with up to 12 significant digits, next to the rounded byte count
    // that is really used: 0.05 Mio and 52429 octets.
    if (cutBytes > 0)
        demo::say(QStringLiteral("  Coupure de la connexion : après chaque tranche de %1 Mio (%2 octets) d'un fichier")
                      .arg(QLocale::c().toString(cutMiB, 'g', 12))
                      .arg(cutBytes));
    demo::say(QStringLiteral("  Données : %1").arg(options.dataDir));
    // Asks the server for its address instead of building it from the port option, which may be 0.
    demo::say(QStringLiteral("Programme : virelo --server-base %1").arg(server.baseUrl()));
    demo::say(QStringLiteral("Ctrl+C pour arrêter."));

    int received = 0;
    // The main thread sleeps here until one of the three signals arrives; no Qt event loop runs,
    // so code relying on queued signals or timers in this thread would not work. sigwait needs the
    // signals to be blocked, as done at the start of main. Which one came makes no difference.
    sigwait(&stopSignals, &received);
    demo::say(QStringLiteral("Arrêt du serveur de démonstration."));
    // Stops the server explicitly while the application object and the content still exist.
    server.stop();
    return 0;
}
