// The whole journey of a learner, end to end: the real program against the
// real demo server, driven through its widgets' names; then offline; then the
// encrypted cache checked from outside the program.

#include "platform/app_dirs.h"
#include "platform/secure_store.h"
#include "services/media_cipher.h"
#include "test_support.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
#include <QDirIterator>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocalSocket>
#include <QProcess>
#include <QTcpServer>
#include <QTest>
#include <QThread>

using testing::runTask;

namespace {

// The programs under test are looked up beside the test's own executable, so they must be built
// into the same directory.
QString binary(const QString &name)
{
    return QCoreApplication::applicationDirPath() + QLatin1Char('/') + name;
}

// Talks to the program's automation socket.
class Driver {
public:
    // The program opens its socket some time after it starts, so a refused connection is expected
    // at first. Each try waits at most 100 ms for the connection, and tries repeat until one
    // succeeds or timeoutMs runs out.
    bool connect(const QString &path, int timeoutMs)
    {
        return testing::spinUntil(
            [&] {
                m_socket.connectToServer(path);
                return m_socket.waitForConnected(100);
            },
            timeoutMs);
    }
    // One command out, one line back: compact JSON holds no line break, so '\n' marks the end of a
    // message in both directions. The call blocks until its answer is read, which keeps commands
    // and answers in step. Silence gives an object with "ok" false, so callers that test "ok" need
    // no separate path for a timeout.
    QJsonObject call(QJsonObject command)
    {
        m_socket.write(QJsonDocument(command).toJson(QJsonDocument::Compact) + '\n');
        m_socket.waitForBytesWritten(2000);
        // An answer may arrive in several pieces, so the loop goes on until a whole line is
        // buffered. The 10 s limit applies to each wait for more data, not to the whole answer.
        while (!m_socket.canReadLine()) {
            if (!m_socket.waitForReadyRead(10000))
                return {{QStringLiteral("ok"), false}, {QStringLiteral("error"), QStringLiteral("pas de réponse")}};
        }
        // A line that is not a JSON object yields an empty object, whose values read as false, 0
        // or "".
        return QJsonDocument::fromJson(m_socket.readLine()).object();
    }
    // The helpers below read missing values as false or an empty string. visible() therefore can't
    // tell an absent widget from a hidden one, nor text() an absent widget from an empty one.
    QJsonObject find(const QString &name) { return call({{"cmd", "find"}, {"name", name}}); }
    bool click(const QString &name) { return call({{"cmd", "click"}, {"name", name}}).value("ok").toBool(); }
    bool visible(const QString &name) { return find(name).value("visible").toBool(); }
    QString text(const QString &name) { return find(name).value("text").toString(); }
    // Besides the message text, this answer carries the current screen's name and the navigation
    // depth; screen() and the sign-out check rely on them.
    QJsonObject snack() { return call({{"cmd", "snack"}}); }
    QString screen() { return snack().value("screen").toString(); }
    // The condition is tested before the first pause, so one that already holds returns at once.
    // Conditions here usually cost at least one round trip to the program, and the 100 ms pause
    // keeps the polling from flooding it.
    bool waitUntil(const std::function<bool()> &condition, int timeoutMs)
    {
        return testing::spinUntil(
            [&] {
                if (condition())
                    return true;
                QThread::msleep(100);
                return false;
            },
            timeoutMs);
    }
    bool waitVisible(const QString &name, int timeoutMs = 20000)
    {
        return waitUntil([&] { return visible(name); }, timeoutMs);
    }

private:
    QLocalSocket m_socket;
};

} // namespace

// Two slots share one temporary directory, and their order matters: journey() fills the profile
// and the server's storage, then encryptedCacheFromOutside() compares the two. The server and the
// program are separate processes, stopped and started again several times on the same port and
// directories, so whatever survives a restart was stored by them and not held in memory.
class TestJourney : public QObject {
    Q_OBJECT

    QTemporaryDir work;
    // Chosen once in initTestCase() and kept for the whole run, so a restarted server is found at
    // the address the program already used.
    int port = 0;
    QProcess server;
    QProcess program;
    std::unique_ptr<Driver> driver;
    // Output of the current server run only. stopServer() empties it; otherwise the start line of
    // the previous run would make the next startServer() succeed before the new server is
    // listening.
    QString serverLog;

    // The same directory serves each start of the program; the session, the lesson's place and the
    // cache are carried over through it.
    QString profile() const { return work.filePath(QStringLiteral("profil")); }
    QString socketPath() const { return work.filePath(QStringLiteral("pilote.sock")); }

    // Returns once the server has printed its address, within 120 s. Output is accumulated because
    // one read may return only part of that line. The arguments in extra come after the fixed
    // ones; the data directory is the same at each start.
    bool startServer(const QStringList &extra = {})
    {
        server.setProcessChannelMode(QProcess::MergedChannels);
        server.start(binary(QStringLiteral("virelo-demo-server")),
                     QStringList{QStringLiteral("--port"), QString::number(port), QStringLiteral("--data-dir"),
                                 work.filePath(QStringLiteral("serveur")), QStringLiteral("--quiet")}
                         + extra);
        return testing::spinUntil(
            [&] {
                serverLog += QString::fromUtf8(server.readAll());
                return serverLog.contains(QStringLiteral("Adresse du serveur"));
            },
            120000);
    }
    void stopServer()
    {
        server.terminate();
        server.waitForFinished(10000);
        serverLog.clear();
    }
    // Starts the program on the shared profile and returns true once its automation socket accepts
    // a connection.
    bool startProgram()
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("VIRELO_AUTOMATION"), socketPath());
        // The platform plugin chosen for the test process must not be inherited: the program is to
        // pick its own.
        env.remove(QStringLiteral("QT_QPA_PLATFORM"));
        program.setProcessEnvironment(env);
        program.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        program.start(binary(QStringLiteral("virelo")), {QStringLiteral("--server-base"), QStringLiteral("http://127.0.0.1:%1").arg(port),
                                                          QStringLiteral("--data-dir"), profile()});
        // A new Driver for each run, so no connection or unread data from the previous process is
        // carried over.
        driver = std::make_unique<Driver>();
        return driver->connect(socketPath(), 30000);
    }
    // A polite stop first, a forced one after 10 s, so that the QProcess can be started again.
    // With no program running, the waits return at once and the signals do nothing, so
    // cleanupTestCase() may call this after journey() has already done so.
    void stopProgram()
    {
        program.terminate();
        if (!program.waitForFinished(10000)) {
            program.kill();
            program.waitForFinished(5000);
        }
    }
    // The first wait asks only that the home screen reports the property, whatever its value; the
    // second asks that it is false. The first is needed because a missing property also reads as
    // false, and a home screen not yet there would pass for a finished download.
    bool waitForDownloadEnd()
    {
        // The background download shows its band, then hides it.
        return driver->waitUntil([&] { return driver->find(QStringLiteral("homeScreen")).value("properties").toObject().contains("isPreloading"); },
                                60000)
            && driver->waitUntil([&] {
                   return !driver->find(QStringLiteral("homeScreen")).value("properties").toObject().value("isPreloading").toBool();
               }, 240000);
    }
    // A digest of the picture on the video surface. It serves only to tell whether two pictures
    // differ.
    QString frame()
    {
        return driver->call({{"cmd", "grab"}, {"name", "videoSurface"}}).value("digest").toString();
    }
    // The lesson is loaded and paused on its first frames: the play overlay
    // shows, and stays (the previous lesson's overlay may show an instant
    // before the new load starts).
    bool waitForPausedVideo(const QString &subjectText)
    {
        return driver->waitUntil(
            [&] {
                // The title ties the overlay to the requested lesson, and the hidden loading view
                // shows that its load is over.
                return driver->text(QStringLiteral("infoTitle")).contains(subjectText) && driver->visible(QStringLiteral("playOverlay"))
                    && !driver->visible(QStringLiteral("loadingView"));
            },
            60000);
    }
    QString playerError() { return driver->text(QStringLiteral("errorMessage")); }
    // "Vu", "En cours" or "Nouveau", as the card of a special subject shows it.
    QString lessonState(int number)
    {
        return driver->find(QStringLiteral("subjectCard_special_%1").arg(number)).value("properties").toObject().value("lessonState").toString();
    }

private slots:
    void initTestCase()
    {
        // Listening on port 0 makes the system pick a free port. The probe is closed before the
        // server starts, as the server has to bind that same port.
        QTcpServer probe;
        probe.listen(QHostAddress::LocalHost, 0);
        port = probe.serverPort();
        probe.close();
        QVERIFY2(startServer(), qPrintable(serverLog));
    }
    // Also runs when journey() stopped at a failed check, so neither process outlives the test.
    void cleanupTestCase()
    {
        stopProgram();
        stopServer();
    }

    // A single slot, since each section goes on from the state the one before it left: a failed
    // check returns at once and skips the rest.
    void journey()
    {
        // --- sign in, remembered -------------------------------------------------
        QVERIFY(startProgram());
        QVERIFY(driver->waitVisible(QStringLiteral("loginButton")));
        QVERIFY(driver->call({{"cmd", "setText"}, {"name", "usernameField"}, {"text", "demo"}}).value("ok").toBool());
        QVERIFY(driver->call({{"cmd", "setText"}, {"name", "passwordField"}, {"text", "demo1234"}}).value("ok").toBool());
        // Ticked for the sake of the last section, which expects both fields to be filled again
        // after signing out and restarting.
        QVERIFY(driver->call({{"cmd", "setChecked"}, {"name", "rememberMeCheckBox"}, {"checked", true}}).value("ok").toBool());
        QVERIFY(driver->click(QStringLiteral("loginButton")));
        QVERIFY(driver->waitUntil([&] { return driver->screen() == QLatin1String("homeScreen"); }, 30000));

        // --- the background download runs to its end -----------------------------
        QVERIFY(waitForDownloadEnd());

        // --- a special subject, then a standard one: the picture changes ----------
        QVERIFY(driver->click(QStringLiteral("subjectCard_special_2")));
        QVERIFY2(waitForPausedVideo(QStringLiteral("Sujet 2 - FRANÇAIS")), qPrintable(playerError()));
        // Kept until the standard lesson is loaded, to show that the surface then draws something
        // else.
        const QString specialFrame = frame();
        // Part of it played, then paused: the learner's place is kept.
        QCOMPARE(lessonState(2), QStringLiteral("Nouveau"));
        // Space toggles playback: this press starts the lesson and hides the overlay, the second
        // one pauses it. The 900 ms between them give the lesson a position worth keeping.
        QVERIFY(driver->call({{"cmd", "key"}, {"name", "videoArea"}, {"key", "Space"}}).value("ok").toBool());
        QVERIFY(driver->waitUntil([&] { return !driver->visible(QStringLiteral("playOverlay")); }, 10000));
        QThread::msleep(900);
        QVERIFY(driver->call({{"cmd", "key"}, {"name", "videoArea"}, {"key", "Space"}}).value("ok").toBool());
        QVERIFY(driver->waitUntil([&] { return lessonState(2) == QLatin1String("En cours"); }, 10000));
        // Only what stands before the first space is kept: "a / b" gives "a". It is read while the
        // lesson is paused, so the time stands still, and before the next click puts another
        // lesson in the label. The offline section expects the same text on the resume button.
        const QString leftAt = driver->text(QStringLiteral("infoTime")).section(QLatin1Char(' '), 0, 0);
        QVERIFY(driver->click(QStringLiteral("subjectCard_standard_3")));
        QVERIFY(driver->waitUntil([&] { return driver->text(QStringLiteral("sidebarSubject")) == QLatin1String("SUJET 3"); }, 10000));
        QVERIFY2(waitForPausedVideo(QStringLiteral("Sujet 3 - FRANÇAIS")), qPrintable(playerError()));
        // Polled, because the new lesson's picture may reach the surface after its title and
        // overlay are in place.
        QVERIFY(driver->waitUntil([&] { return frame() != specialFrame; }, 20000));

        // --- full screen and back with Escape ----------------------------------------
        QVERIFY(driver->click(QStringLiteral("fullscreenButton")) || driver->click(QStringLiteral("Plein écran")));
        QVERIFY(driver->waitVisible(QStringLiteral("fullscreenVideoPage")));
        QVERIFY(driver->call({{"cmd", "key"}, {"name", "fullscreenVideoPage"}, {"key", "Escape"}}).value("ok").toBool());
        QVERIFY(driver->waitUntil([&] { return driver->screen() == QLatin1String("homeScreen"); }, 10000));

        // --- another language ----------------------------------------------------------
        QVERIFY(driver->click(QStringLiteral("languageItem_FONGBE")));
        QVERIFY(driver->waitUntil([&] { return driver->text(QStringLiteral("sidebarLanguage")) == QLatin1String("FONGBE:"); }, 10000));

        // --- a sign category, paged through ---------------------------------------------
        QVERIFY(driver->click(QStringLiteral("revisionMenuButton")));
        // Retried until the program accepts it, as the menu entry may not exist yet right after
        // the click that opens the menu.
        QVERIFY(driver->waitUntil([&] { return driver->call({{"cmd", "trigger"}, {"name", "revisionCategory_panneaux_de_danger"}}).value("ok").toBool(); },
                                 10000));
        QVERIFY(driver->waitUntil([&] { return driver->screen() == QLatin1String("panneauListScreen"); }, 10000));
        QVERIFY(driver->click(QStringLiteral("nextPageButton")));
        QVERIFY(driver->waitUntil([&] { return driver->text(QStringLiteral("pageLabel")).contains(QLatin1String("2")); }, 10000));
        QVERIFY(driver->click(QStringLiteral("backButton")));
        QVERIFY(driver->waitUntil([&] { return driver->screen() == QLatin1String("homeScreen"); }, 10000));
        stopProgram();

        // --- offline: lessons and signs from the cache ------------------------------------
        stopServer();
        // No server is running now. Reaching the home screen without filling in the login form
        // shows that the session came from the profile.
        QVERIFY(startProgram());
        QVERIFY(driver->waitUntil([&] { return driver->screen() == QLatin1String("homeScreen"); }, 30000));
        QVERIFY(waitForDownloadEnd()); // everything is found in the cache
        // The lesson left part-way says so, and offers to resume where it was left.
        QCOMPARE(lessonState(2), QStringLiteral("En cours"));
        QVERIFY(driver->find(QStringLiteral("subjectCard_special_2")).value("text").isString());
        QVERIFY(driver->click(QStringLiteral("subjectCard_special_2")));
        QVERIFY2(waitForPausedVideo(QStringLiteral("Sujet 2 - FRANÇAIS")), qPrintable(playerError()));
        QVERIFY(driver->waitVisible(QStringLiteral("resumeChoice"), 10000));
        QCOMPARE(driver->text(QStringLiteral("resumeButton")), QStringLiteral("Reprendre à ") + leftAt);
        QCOMPARE(driver->text(QStringLiteral("sidebarStatus")), QStringLiteral("En cours"));
        // Menu click and entry are retried as a pair, so each new attempt opens the menu again
        // before triggering its entry.
        QVERIFY(driver->waitUntil([&] { return driver->click(QStringLiteral("revisionMenuButton"))
                                               && driver->call({{"cmd", "trigger"}, {"name", "revisionCategory_panneaux_de_danger"}}).value("ok").toBool(); },
                                 30000));
        QVERIFY(driver->waitUntil([&] { return driver->screen() == QLatin1String("panneauListScreen"); }, 10000));
        QVERIFY(driver->waitUntil([&] { return driver->find(QStringLiteral("signImage")).value("visible").toBool(); }, 10000));
        stopProgram();

        // --- the school adds a subject: "Recharger sujets" names it ---------------------------
        QVERIFY(startServer({QStringLiteral("--add-subject"), QStringLiteral("francais:12")}));
        QVERIFY(startProgram());
        QVERIFY(driver->waitUntil([&] { return driver->screen() == QLatin1String("homeScreen"); }, 30000));
        QVERIFY(driver->waitVisible(QStringLiteral("reloadSubjectsButton")));
        // The background download is over before the reload is asked for, so the two do not
        // overlap.
        QVERIFY(waitForDownloadEnd());
        QVERIFY(driver->click(QStringLiteral("reloadSubjectsButton")));
        QVERIFY(driver->waitUntil([&] { return driver->snack().value("text").toString().contains(QStringLiteral("Sujets spéciaux : 12")); }, 240000));

        // --- settings, sign out, start again -------------------------------------------------------
        QVERIFY(driver->click(QStringLiteral("settingsButton")));
        QVERIFY(driver->waitUntil([&] { return driver->screen() == QLatin1String("settingsScreen"); }, 10000));
        QVERIFY(driver->click(QStringLiteral("logoutButton")));
        QVERIFY(driver->waitVisible(QStringLiteral("logoutConfirmButton")));
        QVERIFY(driver->click(QStringLiteral("logoutConfirmButton")));
        QVERIFY(driver->waitUntil([&] { return driver->screen() == QLatin1String("loginScreen"); }, 10000));
        QCOMPARE(driver->snack().value("depth").toInt(), 1); // no way back
        stopProgram();
        QVERIFY(startProgram());
        QVERIFY(driver->waitVisible(QStringLiteral("loginButton")));
        // The name is waited for, but the password is then compared at once: the test counts on
        // both fields being filled together.
        QVERIFY(driver->waitUntil([&] { return driver->text(QStringLiteral("usernameField")) == QLatin1String("demo"); }, 10000));
        QCOMPARE(driver->text(QStringLiteral("passwordField")), QStringLiteral("demo1234"));
        stopProgram();
    }

    // From outside the program: every encrypted file decrypts, with the key
    // from the secret service, to exactly bytes the server served, and no
    // lesson or sign exists in the clear under the profile.
    void encryptedCacheFromOutside()
    {
        const AppDirs dirs(profile());
        KeychainSecureStore keychain(dirs.keychainService());
        const auto key = runTask(keychain.read(QStringLiteral("encryption_key")));
        const auto iv = runTask(keychain.read(QStringLiteral("encryption_iv")));
        // Two levels are checked for each secret: that the read succeeded, and that the entry
        // exists. Both must hold before the next line unwraps the values, which are stored as
        // Base64 text.
        QVERIFY(key.ok() && key.value->has_value() && iv.ok() && iv.value->has_value());
        const MediaCipher cipher(QByteArray::fromBase64(key.value->value().toLatin1()), QByteArray::fromBase64(iv.value->value().toLatin1()));

        // SHA-256 digests stand in for the contents, so a cached file is matched by its bytes
        // alone, whatever its name or folder.
        QSet<QByteArray> served;
        for (QDirIterator it(work.filePath(QStringLiteral("serveur/storage")), QDir::Files, QDirIterator::Subdirectories); it.hasNext();) {
            const QString path = it.next();
            // Only the media folders count; other files in the server's storage must not be able
            // to match.
            if (!path.contains(QLatin1String("/videos/")) && !path.contains(QLatin1String("/cloud/")) && !path.contains(QLatin1String("/panneaux/")))
                continue;
            QFile file(path);
            file.open(QIODevice::ReadOnly);
            served.insert(QCryptographicHash::hash(file.readAll(), QCryptographicHash::Sha256));
        }
        // Guards the checks below: with an empty set, no file could ever be found in the clear.
        QVERIFY(served.size() > 40);

        int encrypted = 0;
        for (QDirIterator it(dirs.appSupportDir(), QDir::Files, QDirIterator::Subdirectories); it.hasNext();) {
            const QString path = it.next();
            QFile file(path);
            QVERIFY(file.open(QIODevice::ReadOnly));
            const QByteArray bytes = file.readAll();
            // Done before the extension is looked at, so each file under the directory is checked,
            // whether or not it claims to be encrypted.
            QVERIFY2(!served.contains(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256)),
                     qPrintable(QStringLiteral("média en clair : ") + path));
            if (!path.endsWith(QLatin1String(".enc")))
                continue;
            ++encrypted;
            QByteArray plain;
            try {
                // The cipher is taken for the file's bare name, without its folders, so the name
                // on disk takes part in the decryption. A thrown error becomes a failure that
                // names the file.
                plain = cipher.forFile(QFileInfo(file).fileName()).decrypt(bytes);
            } catch (const std::exception &e) {
                QFAIL(qPrintable(path + QStringLiteral(" : ") + QString::fromUtf8(e.what())));
            }
            QVERIFY2(served.contains(QCryptographicHash::hash(plain, QCryptographicHash::Sha256)), qPrintable(path));
        }
        // Without this count, a profile holding no encrypted file would pass the loop unnoticed.
        QVERIFY(encrypted >= 40);
    }
};

// No GUI application is needed here: the widgets live in the other process and are reached through
// the socket.
QTEST_GUILESS_MAIN(TestJourney)
#include "test_journey.moc"
