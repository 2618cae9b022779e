// The command line and environment: server base checks, derived bases,
// help and version.

#include "build_config.h"
#include "platform/settings.h"

#include <QTest>

// Feeds argument lists and environment variables to parseSettings, and raw addresses to
// validateServerBase, then compares the resulting settings, the chosen action or the French
// message. The larger cases are tables: a _data slot fills the rows and the slot of the same name
// runs once for each row. Several tests write process-wide VIRELO_ variables, so they share state
// that init() has to clear before each run. Nothing here opens a window or talks to a server.
class TestSettings : public QObject {
    Q_OBJECT
private slots:
    // Qt Test calls this before each test function and before each row of a table, so neither the
    // caller's shell nor an earlier qputenv can leak into a result. A test that sets one more
    // VIRELO_ variable needs its name added to this list.
    void init()
    {
        for (const char *name : {"VIRELO_SERVER_BASE", "VIRELO_SUPPORT_NUMBER", "VIRELO_DATA_DIR", "VIRELO_UPDATE_PUBLIC_KEY"})
            qunsetenv(name);
    }

    void serverBase_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("expected"); // empty: refused
        QTest::newRow("https") << "https://contenu.exemple.bj" << "https://contenu.exemple.bj";
        QTest::newRow("trailing slash dropped") << "https://contenu.exemple.bj/" << "https://contenu.exemple.bj";
        QTest::newRow("with a path") << "https://exemple.bj/ecole/" << "https://exemple.bj/ecole";
        QTest::newRow("https with port") << "https://exemple.bj:8443" << "https://exemple.bj:8443";
        QTest::newRow("http to 127.0.0.1") << "http://127.0.0.1:8080" << "http://127.0.0.1:8080";
        QTest::newRow("http to localhost") << "http://localhost:8080" << "http://localhost:8080";
        QTest::newRow("http to ::1") << "http://[::1]:8080" << "http://[::1]:8080";
        // Plain http passes for the three loopback forms above and is refused for other hosts,
        // even a private LAN address such as 192.168.1.10.
        QTest::newRow("http elsewhere") << "http://contenu.exemple.bj" << "";
        QTest::newRow("http to a LAN address") << "http://192.168.1.10" << "";
        QTest::newRow("not a URL") << "contenu" << "";
        QTest::newRow("empty") << "" << "";
        QTest::newRow("ftp") << "ftp://exemple.bj" << "";
        // Paths such as /api are appended to the base later, so a query, a fragment or user info
        // has no place in it, even when the rest of the address is valid.
        QTest::newRow("query") << "https://exemple.bj/?a=1" << "";
        QTest::newRow("fragment") << "https://exemple.bj/#x" << "";
        QTest::newRow("user info") << "https://u:p@exemple.bj" << "";
        QTest::newRow("spaces inside") << "https://exem ple.bj" << "";
    }
    void serverBase()
    {
        QFETCH(QString, text);
        QFETCH(QString, expected);
        QString error;
        const auto url = validateServerBase(text, &error);
        if (expected.isEmpty()) {
            // The conditional in the message keeps it from dereferencing an empty result. It
            // prints the address that was wrongly accepted when the check fails.
            QVERIFY2(!url, qPrintable(url ? url->toString() : QString()));
            QVERIFY(error.startsWith(QStringLiteral("Adresse du serveur invalide")));
        } else {
            QVERIFY2(url, qPrintable(error));
            QCOMPARE(url->toString(), expected);
        }
    }

    void derivedBasesAndOverrides()
    {
        // The trailing slash is deliberate: the derived bases below must come out with a single
        // slash before "api" and "storage".
        qputenv("VIRELO_SERVER_BASE", "https://env.exemple.bj/");
        qputenv("VIRELO_SUPPORT_NUMBER", "+22961000000");
        auto parsed = parseSettings({QStringLiteral("virelo")});
        QCOMPARE(parsed.action, SettingsParse::Action::Run);
        QCOMPARE(parsed.settings.apiBase(), QStringLiteral("https://env.exemple.bj/api"));
        QCOMPARE(parsed.settings.storageBase(), QStringLiteral("https://env.exemple.bj/storage"));
        // The leading plus is accepted on input and dropped from the stored number: "+22961000000"
        // becomes "22961000000".
        QCOMPARE(parsed.settings.supportNumber, QStringLiteral("22961000000"));

        // The command line wins over the environment.
        parsed = parseSettings({QStringLiteral("virelo"), QStringLiteral("--server-base"), QStringLiteral("http://127.0.0.1:5000"),
                                QStringLiteral("--data-dir"), QStringLiteral("/tmp/profil"),
                                QStringLiteral("--support-number"), QStringLiteral("22960000001")});
        // Both variables set above are still in the environment here, so these values prove
        // precedence and not merely that the options are read.
        QCOMPARE(parsed.action, SettingsParse::Action::Run);
        QCOMPARE(parsed.settings.apiBase(), QStringLiteral("http://127.0.0.1:5000/api"));
        QCOMPARE(parsed.settings.dataDir, QStringLiteral("/tmp/profil"));
        QCOMPARE(parsed.settings.supportNumber, QStringLiteral("22960000001"));
    }

    // Each row gives a full argument list, program name first, and a piece of the message that
    // must appear. The fragment names the kind of mistake, so a row cannot pass by being refused
    // for another reason.
    void refusals_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("fragment");
        QTest::newRow("bad server") << QStringList{"virelo", "--server-base", "http://exemple.bj"} << "Adresse du serveur invalide";
        QTest::newRow("bad support number") << QStringList{"virelo", "--support-number", "abc"} << "Numéro de support invalide";
        // Length is checked as well as characters: 5 digits after the plus are too few and the 16
        // digits of the next row are too many, while the 11 digits used in
        // derivedBasesAndOverrides are accepted.
        QTest::newRow("support number too short") << QStringList{"virelo", "--support-number", "+12345"} << "Numéro de support invalide";
        QTest::newRow("support number too long") << QStringList{"virelo", "--support-number", "1234567890123456"}
                                                 << "Numéro de support invalide";
        QTest::newRow("support number with a space") << QStringList{"virelo", "--support-number", "229 61000000"}
                                                     << "Numéro de support invalide";
        // Only a single leading plus is tolerated; the same number with one plus is valid.
        QTest::newRow("support number, two plus signs") << QStringList{"virelo", "--support-number", "++22961000000"}
                                                        << "Numéro de support invalide";
        QTest::newRow("unknown option") << QStringList{"virelo", "--nope"} << "--help";
        QTest::newRow("stray argument") << QStringList{"virelo", "fichier"} << "Argument inattendu";
        // What Windows makes of --data-dir "D:\Ecole\" (the backslash turns the
        // closing quote into a character), alone and swallowing what follows.
        QTest::newRow("data folder ending in a quote") << QStringList{"virelo", "--data-dir", "D:\\Ecole\""}
                                                       << "Dossier de données invalide (D:\\Ecole\")";
        // The quote sits in the middle of the value here, and --server-base is part of the folder
        // text instead of an option. Looking only at the last character for a quote would not be
        // enough, since this value also has to be refused when the quote comes earlier.
        QTest::newRow("data folder that swallowed an option")
            << QStringList{"virelo", "--data-dir", "/ecole\" --server-base https://exemple.bj\""} << "Dossier de données invalide";
        QTest::newRow("data folder in quotes") << QStringList{"virelo", "--data-dir", "\"/ecole/virelo\""}
                                               << "sans barre finale";
    }
    void refusals()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QString, fragment);
        const auto parsed = parseSettings(arguments);
        QCOMPARE(parsed.action, SettingsParse::Action::Fail);
        QVERIFY2(parsed.output.contains(fragment), qPrintable(parsed.output));
    }

    // The same mistake made in a .bat: set VIRELO_DATA_DIR="D:\Ecole".
    void quotedDataFolderInTheEnvironment()
    {
        // The cmd "set" command keeps quotes as part of the value, so the variable really starts
        // and ends with a quote character.
        qputenv("VIRELO_DATA_DIR", "\"/ecole/virelo\"");
        const auto parsed = parseSettings({QStringLiteral("virelo")});
        QCOMPARE(parsed.action, SettingsParse::Action::Fail);
        QVERIFY2(parsed.output.contains(QStringLiteral("set VIRELO_DATA_DIR=D:\\Ecole sans guillemets")),
                 qPrintable(parsed.output));
        // The same path without quotes is accepted, which shows that the quotes alone caused the
        // refusal. It also relies on parseSettings reading the environment afresh on each call.
        qputenv("VIRELO_DATA_DIR", "/ecole/virelo");
        QCOMPARE(parseSettings({QStringLiteral("virelo")}).settings.dataDir, QStringLiteral("/ecole/virelo"));
    }

    void helpAndVersion()
    {
        auto parsed = parseSettings({QStringLiteral("virelo"), QStringLiteral("--version")});
        QCOMPARE(parsed.action, SettingsParse::Action::ShowVersion);
        // VIRELO_VERSION is a string literal joined to "Virelo " at compile time, and the whole
        // output must match, with no extra line.
        QCOMPARE(parsed.output, QStringLiteral("Virelo " VIRELO_VERSION));
        parsed = parseSettings({QStringLiteral("virelo"), QStringLiteral("--help")});
        QCOMPARE(parsed.action, SettingsParse::Action::ShowHelp);
        QVERIFY(parsed.output.contains(QStringLiteral("--server-base")));
        // Help and version come first even with a bad server base around.
        qputenv("VIRELO_SERVER_BASE", "nonsense");
        QCOMPARE(parseSettings({QStringLiteral("virelo"), QStringLiteral("-v")}).action, SettingsParse::Action::ShowVersion);
    }
};

// This main creates a QCoreApplication, so the test runs without a display. The moc file is
// included after it because the Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(TestSettings)
#include "test_settings.moc"
