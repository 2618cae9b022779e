// The real program started as a learner would: command line, start-up lines
// in order, first screen chosen from the signed-in flag.

#include "build_config.h"
#include "platform/preferences_store.h"
#include "test_support.h"

#include <QCoreApplication>
#include <QProcess>
#include <QTest>

namespace {

QString programPath()
{
    return QCoreApplication::applicationDirPath() + QStringLiteral("/virelo");
}

struct Run {
    int exitCode = -1;
    QString out;
    QString err;
};

Run runToEnd(const QStringList &arguments, const QProcessEnvironment &env = QProcessEnvironment::systemEnvironment())
{
    QProcess process;
    process.setProcessEnvironment(env);
    process.start(programPath(), arguments);
    process.waitForFinished(30000);
    return {process.exitCode(), QString::fromUtf8(process.readAllStandardOutput()),
            QString::fromUtf8(process.readAllStandardError())};
}

// Starts the program on a profile and returns its console once the start-up
// has printed its last line; then ends it.
QStringList startUpLines(const testing::TempProfile &profile)
{
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    process.setProcessEnvironment(env);
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(programPath(), {QStringLiteral("--data-dir"), profile.dataDir(), QStringLiteral("--server-base"),
                                  QStringLiteral("http://127.0.0.1:9")});
    QString console;
    testing::spinUntil(
        [&] {
            process.waitForReadyRead(50);
            console += QString::fromUtf8(process.readAll());
            return console.contains(QStringLiteral("👤 Utilisateur connecté : ")) && console.endsWith(QLatin1Char('\n'));
        },
        30000);
    process.kill();
    process.waitForFinished(5000);
    return console.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

} // namespace

class TestStartup : public QObject {
    Q_OBJECT
private slots:
    void commandLine_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("stdoutFragment");
        QTest::addColumn<QString>("stderrFragment");
        QTest::newRow("version") << QStringList{"--version"} << 0 << QStringLiteral("Virelo " VIRELO_VERSION) << QString();
        QTest::newRow("help") << QStringList{"--help"} << 0 << QStringLiteral("--server-base URL") << QString();
        QTest::newRow("http to another machine")
            << QStringList{"--server-base", "http://contenu.exemple.bj"} << 2 << QString() << QStringLiteral("Adresse du serveur invalide");
        QTest::newRow("not a URL") << QStringList{"--server-base", "pas une adresse"} << 2 << QString()
                                   << QStringLiteral("Adresse du serveur invalide");
        QTest::newRow("unknown option") << QStringList{"--inconnue"} << 2 << QString() << QStringLiteral("--help");
    }
    void commandLine()
    {
        QFETCH(QStringList, arguments);
        QFETCH(int, exitCode);
        QFETCH(QString, stdoutFragment);
        QFETCH(QString, stderrFragment);
        // No display at all: the command line must not need one.
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.remove(QStringLiteral("DISPLAY"));
        env.remove(QStringLiteral("QT_QPA_PLATFORM"));
        const Run run = runToEnd(arguments, env);
        QCOMPARE(run.exitCode, exitCode);
        QVERIFY2(run.out.contains(stdoutFragment), qPrintable(run.out));
        QVERIFY2(run.err.contains(stderrFragment), qPrintable(run.err));
    }

    void firstStartOnANewMachine()
    {
        testing::TempProfile profile;
        const QStringList lines = startUpLines(profile);
        const QStringList expected = {
            QStringLiteral("Initialisation du cache sécurisé..."),
            QStringLiteral("Génération de nouvelles clés de chiffrement"),
            QStringLiteral("Clés de chiffrement sauvegardées"),
            QStringLiteral("SecureMediaCache initialisé avec succès"),
            QStringLiteral("✅ Cache sécurisé initialisé"),
            QStringLiteral("👤 Utilisateur connecté : false"),
        };
        int at = -1;
        for (const QString &line : expected) {
            const int found = lines.indexOf(line, at + 1);
            QVERIFY2(found > at, qPrintable(QStringLiteral("« %1 » missing or out of order in:\n%2").arg(line, lines.join('\n'))));
            at = found;
        }
    }

    void signedInLearnerAndSecondStart()
    {
        testing::TempProfile profile;
        startUpLines(profile); // first start: keys made
        JsonPreferencesStore(profile.dataDir() + QStringLiteral("/support/preferences.json"))
            .setBool(QStringLiteral("is_logged_in"), true);
        const QStringList lines = startUpLines(profile);
        QVERIFY2(lines.contains(QStringLiteral("Chargement des clés de chiffrement existantes")), qPrintable(lines.join('\n')));
        QVERIFY(!lines.contains(QStringLiteral("Génération de nouvelles clés de chiffrement")));
        QVERIFY(lines.contains(QStringLiteral("👤 Utilisateur connecté : true")));
    }
};

QTEST_GUILESS_MAIN(TestStartup)
#include "test_startup.moc"
