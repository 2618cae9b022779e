// The update service against the fake content server: version comparison,
// the manifest check and its failures, the installer's download, and the
// hand-over to an installer only once its signature is trusted.
//
// One executable per module: these are the update service's behaviours, from
// the version check to the hand-over to the installer (scripts/test
// --sanitize=thread runs it whole among the tests with worker threads). Over
// 600 lines because the check, the download and the signature each have their
// own failures scripted on the server, and the hand-over is checked once for
// each way it can end.

#include "fake_server.h"
#include "models/update_info.h"
#include "platform/app_dirs.h"
#include "platform/code_signature.h"
#include "platform/http_client.h"
#include "platform/held_file.h"
#include "platform/log.h"
#include "platform/private_folder.h"
#include "platform/process_launcher.h"
#include "services/update_service.h"
#include "signing_key.h"
#include "test_support.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QTest>
#include <QTimer>


#include <memory>

// The test tables carry both types as columns, and QTest stores column values as meta types.
Q_DECLARE_METATYPE(fake::Script)
Q_DECLARE_METATYPE(UpdateInfo)

using testing::runTask;

namespace {

// A route as the server receives it, with /storage in front, while installerStoragePath lacks it:
// the tests add "/storage/" themselves when they script or count requests for the installer.
const QString manifestRoute = QStringLiteral("/storage/exe/update_manifest.json");
const QString installerStoragePath = QStringLiteral("exe/virelo_setup.exe");
// The log lines are the only trace of a cause when a check offers nothing, so the tests look for
// these beginnings; a change of wording in the service has to be made here too.
const QString versionLinePrefix = QStringLiteral("[Update] Version locale: ");
const QString checkErrorPrefix = QStringLiteral("[Update] Erreur vérification : Exception: ");
const QString downloadErrorPrefix = QStringLiteral("[Update] Erreur téléchargement : Exception: ");
const QString refusedPrefix = QStringLiteral("[Update] ❌ Installateur refusé : ");
const QString launchedLine = QStringLiteral("[Update] ✅ Installateur lancé, fermeture du programme");
// The version the tests offer, newer than any build's.
const QString offeredVersion = QStringLiteral("999.0.0");

using testing::SigningKey;

// A tiny "installer": a shell script that writes the number of its
// arguments into `marker`.
// An installer that writes the count of its arguments to `marker`.
QByteArray installerScript(const QString &marker)
{
    // (on Windows the signed stand-in, told where to write by its environment)
    qputenv("VIRELO_TEST_INSTALLER_MARKER", QDir::toNativeSeparators(marker).toUtf8());
    // The script writes the number of its arguments with no line end, so a start without arguments
    // leaves exactly "0". The path stands between single quotes and must contain none itself.
    return testing::testInstaller(QByteArrayLiteral("#!/bin/sh\nprintf '%s' \"$#\" > '") + QFile::encodeName(marker)
                                  + QByteArrayLiteral("'\n"));
}

// Replaces what the file held. False when it cannot be opened or takes fewer bytes than given; the
// folder must exist already.
bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

// A file that is missing and one that is empty both give an empty array, so the tests that care
// about presence ask QFile::exists().
QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QByteArray json(const QJsonObject &object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

// Only lines that begin with the prefix, in the order they were logged.
QStringList linesStartingWith(const testing::LogCapture &log, const QString &prefix)
{
    QStringList found;
    for (const QString &line : log.lines()) {
        if (line.startsWith(prefix))
            found << line;
    }
    return found;
}

// One profile, one HTTP client and the service over them. The hand-over is
// watched: every start is recorded (then done for real unless `start` says
// otherwise) and the end of the program only counted.
struct Fixture {
    using StartHook = std::function<bool(const QString &, QString *)>;

    // The order of these members matters: the settings are made from the profile and the folders
    // from the settings, and members are initialised in the order they are declared. The service
    // comes last, so it is destroyed before everything it was built over.
    testing::TempProfile profile;
    Settings settings;
    AppDirs dirs;
    HttpClient http;
    QStringList started;
    int quits = 0;
    std::unique_ptr<UpdateService> service;

    // With no key the service has nothing to check a signature against, which suits the tests that
    // stop at the download. Without a start hook the installer is really started.
    explicit Fixture(const QString &serverBase, const QString &publicKey = {}, UpdateLimits limits = {},
                     StartHook start = {})
        : settings(profile.settings(serverBase)), dirs(settings.dataDir)
    {
        // Set before the service is built from these settings.
        settings.updatePublicKey = publicKey;
        dirs.ensureExist();
        InstallHooks hooks;
        // The path is recorded before the start is tried, so `started` also counts starts that
        // fail. The hook keeps `this`, so a Fixture must stay where it was constructed.
        hooks.start = [this, start](const QString &path, QString *error) {
            started << path;
            return start ? start(path, error) : ProcessLauncher::startInstaller(path, error);
        };
        hooks.quit = [this] { ++quits; };
        service = std::make_unique<UpdateService>(http, settings, dirs, std::move(hooks), limits);
        QDir().mkpath(dirs.localDir());
        // Some tests write an installer straight into this folder without a download, so it has to
        // exist, and be private, from the beginning.
        PrivateFolder::create(service->installerDir(), nullptr);
    }

    // Where installerScript() leaves its trace; as long as this file is absent, no installer has
    // run.
    QString marker() const { return profile.dataDir() + QStringLiteral("/installer-ran"); }
    QString signaturePath() const { return service->installerPath() + QStringLiteral(".sig"); }
    // Hidden and system files are listed too, so a partial file left behind shows up whatever its
    // name.
    QStringList installerFiles() const
    {
        return QDir(service->installerDir()).entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
    }

    std::optional<UpdateInfo> check()
    {
        auto outcome = runTask(service->checkForUpdate(), 20000);
        if (!outcome.finished)
            qWarning("checkForUpdate ne s'est pas terminé");
        // The value is an optional inside an optional. A task that did not finish, one that failed
        // and a check that found nothing all become an empty result here, so tests that must tell
        // them apart run the task themselves.
        return outcome.value.value_or(std::nullopt);
    }
    testing::TaskOutcome<UpdateDownload> download(const UpdateInfo &info, std::function<void(double)> onProgress = {})
    {
        return runTask(service->downloadUpdate(info, std::move(onProgress)), 20000);
    }
    // Checks the installer as the given version; by default it is the one offered() names, for
    // which the tests sign.
    testing::TaskOutcome<void> install(const QString &path, const QString &version = offeredVersion)
    {
        return runTask(service->installUpdate(path, version), 20000);
    }
};

// Leaves the announced size at its default; the test of an installer that is too large sets it
// afterwards.
UpdateInfo offered(const QString &downloadUrl)
{
    return {offeredVersion, QStringLiteral("Corrections"), downloadUrl, false};
}

} // namespace

// The server and the two keys are shared by the tests, and each test builds its own Fixture, with
// its own profile, limits and hooks. Data rows describe the server's answer as a script, the
// service runs against it, and the test compares the result, the log lines and the files left on
// disk.
class TestUpdateService : public QObject {
    Q_OBJECT

    fake::FakeContentServer server;
    SigningKey key;
    // Signs correctly, but its public half is never the one given to the service.
    SigningKey otherKey;

    QString installerUrl() const { return server.storageUrl(installerStoragePath); }

    // Publishes `installer` with, when given, its detached signature.
    void publishInstaller(const QByteArray &installer, const std::optional<QByteArray> &signature)
    {
        // The file on the server lasts until it is replaced, so publishing without a signature
        // also removes the one published before.
        server.setStaticFile(installerStoragePath, installer);
        if (signature)
            server.setStaticFile(installerStoragePath + QStringLiteral(".sig"), *signature);
        else
            server.removeStaticFile(installerStoragePath + QStringLiteral(".sig"));
    }

private slots:
    void initTestCase()
    {
        // Without working keys the refusals below could pass for the wrong reason, so this is
        // settled first.
        QVERIFY(key.isValid());
        QVERIFY(otherKey.isValid());
        QVERIFY(!key.publicKeyBase64().isEmpty());
        server.start();
    }

    void init()
    {
        // Leaves the server with neither manifest nor installer nor signature: a test gets only
        // what it publishes or scripts itself.
        server.resetForNextTest();
        server.removeUpdateManifest();
        server.removeStaticFile(installerStoragePath);
        server.removeStaticFile(installerStoragePath + QStringLiteral(".sig"));
    }

    // --- versions -----------------------------------------------------------------

    void isNewer_data()
    {
        QTest::addColumn<QString>("remote");
        QTest::addColumn<QString>("local");
        QTest::addColumn<bool>("newer");

        // Compared as text, "10" would come before "9" and this update would never be offered.
        QTest::newRow("parts compare as numbers") << "1.0.10" << "1.0.9" << true;
        QTest::newRow("as numbers, the other way") << "1.0.9" << "1.0.10" << false;
        QTest::newRow("higher minor, fewer parts") << "1.1" << "1.0.5" << true;
        QTest::newRow("higher major") << "2.0.0" << "1.9.9" << true;
        QTest::newRow("lower major") << "1.9.9" << "2.0.0" << false;
        QTest::newRow("equal") << "1.2.3" << "1.2.3" << false;
        QTest::newRow("extra remote part not compared") << "1.0.0.1" << "1.0.0" << false;
        QTest::newRow("extra local part not compared") << "1.2" << "1.2.0" << false;
        // An empty version is a single part worth 0, so 1 against 0 decides at once.
        QTest::newRow("empty local counts as 0") << "1.0.0" << "" << true;
        QTest::newRow("empty remote counts as 0") << "" << "1.0.0" << false;
        QTest::newRow("letters count as 0") << "1.0.x" << "1.0.1" << false;
        QTest::newRow("letters on the local side") << "1.0.1" << "1.0.x" << true;
        // The part "2-beta" is not a number and counts as 0 as a whole, not as 2; 0 against 1
        // makes the remote version the older one.
        QTest::newRow("a suffix counts as 0") << "1.0.2-beta" << "1.0.1" << false;
        // The empty middle part counts as 0, which makes 1..1 equal to 1.0.1 and therefore not
        // newer.
        QTest::newRow("empty part counts as 0") << "1..1" << "1.0.1" << false;
        QTest::newRow("empty part, then greater") << "1..2" << "1.0.1" << true;
        // 2 against 1 in the second part settles it, and the 0 against 9 after it is not looked
        // at.
        QTest::newRow("first difference decides") << "1.2.0" << "1.1.9" << true;
        // "010" is read as 10, which is greater than 9.
        QTest::newRow("leading zeros") << "1.010" << "1.9" << true;
    }

    void isNewer()
    {
        QFETCH(QString, remote);
        QFETCH(QString, local);
        QFETCH(bool, newer);
        // The remote version comes first; swapped, each row with two different answers would be
        // reversed.
        QCOMPARE(UpdateService::_isNewer(remote, local), newer);
    }

    void localVersionIsTheBuildsUpToPlus()
    {
        QVERIFY(!UpdateService::localVersion().isEmpty());
        // A "+" and what follows it would end up in the version line and in the comparison, where
        // a part such as "3+5" is no number.
        QVERIFY(!UpdateService::localVersion().contains(QLatin1Char('+')));
    }

    void addressesAndLimits()
    {
        Fixture f(server.baseUrl());
        QCOMPARE(f.service->manifestUrl(), server.storageUrl(QStringLiteral("exe/update_manifest.json")));
        // Not the shared temporary folder: the profile's local data.
        QCOMPARE(f.service->installerPath(), f.dirs.localDir() + QStringLiteral("/update/virelo_update.exe"));
        // The default limit for the manifest, in milliseconds. The tests of slow servers set
        // shorter ones so as not to wait that long.
        QCOMPARE(UpdateLimits{}.manifestMs, 10000);
    }

    // --- the manifest check -----------------------------------------------------------

    void checkForUpdate_data()
    {
        // In the two text columns null and empty differ: null means that the line must not be
        // logged, while an empty remote version means that it is logged with nothing after
        // "Distante: ".
        QTest::addColumn<fake::Script>("answer");
        QTest::addColumn<bool>("offers");
        QTest::addColumn<UpdateInfo>("expected");
        QTest::addColumn<QString>("remoteLogged"); // the version in the version line; null: no line
        QTest::addColumn<QString>("error");        // fragment of the error line; null: no error line

        const QString url = QStringLiteral("https://telechargement.example/virelo_setup_9.exe");
        // A complete manifest without "mandatory", from which the rows are made by changing or
        // removing one member, so that each failure has a single cause.
        const QJsonObject full{{"version", "999.0.0"}, {"changelog", "Corrections\n- lecture"}, {"downloadUrl", url}};
        // Works on a copy, so the rows do not affect one another; a member already present is
        // replaced.
        auto with = [&](const QString &member, const QJsonValue &value) {
            QJsonObject m = full;
            m.insert(member, value);
            return m;
        };
        auto without = [&](const QString &member) {
            QJsonObject m = full;
            m.remove(member);
            return m;
        };
        auto ok = [](const QByteArray &body) {
            return fake::Script{.status = 200, .body = body, .contentType = "application/json"};
        };
        const UpdateInfo info{QStringLiteral("999.0.0"), QStringLiteral("Corrections\n- lecture"), url, false};
        // Makes the expected offer from the usual one, changing only what the row is about.
        auto infoWith = [&](auto change) {
            UpdateInfo i = info;
            change(i);
            return i;
        };
        // The version of this very build, whatever it is, so that the "same version" row holds
        // after each release.
        const QString local = UpdateService::localVersion();
        const QString none;

        QTest::newRow("newer, mandatory absent") << ok(json(full)) << true << info << "999.0.0" << none;
        QTest::newRow("mandatory true") << ok(json(with("mandatory", true))) << true
                                        << infoWith([](UpdateInfo &i) { i.mandatory = true; }) << "999.0.0" << none;
        QTest::newRow("mandatory false") << ok(json(with("mandatory", false))) << true << info << "999.0.0" << none;
        // A null counts as absent and gives an optional update, unlike the text and the number
        // further down, which make the whole manifest fail.
        QTest::newRow("mandatory null") << ok(json(with("mandatory", QJsonValue::Null))) << true << info << "999.0.0"
                                        << none;
        QTest::newRow("other members ignored") << ok(json(with("sha256", QJsonArray{1, 2}))) << true << info
                                               << "999.0.0" << none;
        // Empty texts are accepted for the notes and for the address: only an absent member or a
        // value of another type is an error.
        QTest::newRow("empty changelog") << ok(json(with("changelog", ""))) << true
                                         << infoWith([](UpdateInfo &i) { i.changelog.clear(); }) << "999.0.0" << none;
        QTest::newRow("empty downloadUrl") << ok(json(with("downloadUrl", ""))) << true
                                           << infoWith([](UpdateInfo &i) { i.downloadUrl.clear(); }) << "999.0.0"
                                           << none;

        // Nothing is offered, so the UpdateInfo() in these rows only fills the column and is not
        // compared.
        QTest::newRow("same version") << ok(json(with("version", local))) << false << UpdateInfo() << local << none;
        QTest::newRow("older version") << ok(json(with("version", "0.0.1"))) << false << UpdateInfo() << "0.0.1"
                                       << none;
        // The empty version counts as 0 and is older than the build: the line is logged and it is
        // no error.
        QTest::newRow("empty version") << ok(json(with("version", ""))) << false << UpdateInfo() << "" << none;
        // Not newer: the rest of the manifest is never read.
        QTest::newRow("older, changelog missing")
            << ok(json(QJsonObject{{"version", "0.0.1"}})) << false << UpdateInfo() << "0.0.1" << none;

        // The version is read, compared and logged before the other members, so these rows expect
        // both the version line and an error line.
        QTest::newRow("changelog missing") << ok(json(without("changelog"))) << false << UpdateInfo() << "999.0.0"
                                           << "« changelog » est absent";
        QTest::newRow("changelog a number") << ok(json(with("changelog", 3))) << false << UpdateInfo() << "999.0.0"
                                            << "« changelog » n'est pas un texte";
        QTest::newRow("downloadUrl missing") << ok(json(without("downloadUrl"))) << false << UpdateInfo() << "999.0.0"
                                             << "« downloadUrl » est absent";
        QTest::newRow("downloadUrl null") << ok(json(with("downloadUrl", QJsonValue::Null))) << false << UpdateInfo()
                                          << "999.0.0" << "« downloadUrl » n'est pas un texte";
        // Types are taken strictly: "true" as a text is not turned into a boolean, and neither is
        // the number 1 below.
        QTest::newRow("mandatory the text true") << ok(json(with("mandatory", "true"))) << false << UpdateInfo()
                                                 << "999.0.0" << "« mandatory » n'est pas un booléen";
        QTest::newRow("mandatory a number") << ok(json(with("mandatory", 1))) << false << UpdateInfo() << "999.0.0"
                                            << "« mandatory » n'est pas un booléen";
        // Without a version there is nothing to compare, so the version line is missing and only
        // the error is logged.
        QTest::newRow("version missing") << ok(json(without("version"))) << false << UpdateInfo() << QString()
                                         << "« version » est absent";
        QTest::newRow("version a number") << ok(json(with("version", 2.5))) << false << UpdateInfo() << QString()
                                          << "« version » n'est pas un texte";
        QTest::newRow("invalid JSON") << ok("{\"version\": \"999.0.0\", ") << false << UpdateInfo() << QString()
                                      << "JSON invalide";
        QTest::newRow("empty body") << ok("") << false << UpdateInfo() << QString() << "JSON invalide";
        QTest::newRow("a JSON array") << ok("[{\"version\": \"999.0.0\"}]") << false << UpdateInfo() << QString()
                                      << "pas un objet JSON";
        // Asks only for the word JSON, which both messages above contain: it does not matter
        // whether the parser or the check for an object turns the text down.
        QTest::newRow("a JSON text") << ok("\"999.0.0\"") << false << UpdateInfo() << QString() << "JSON";

        // Another status than 200 offers nothing and logs nothing: both text columns are null.
        QTest::newRow("404") << fake::Script{.status = 404, .body = "Introuvable"} << false << UpdateInfo() << QString()
                             << QString();
        // The body is a manifest that would be offered with a 200, so it is the status that
        // decides.
        QTest::newRow("500 with a manifest body") << fake::Script{.status = 500, .body = json(full)} << false
                                                  << UpdateInfo() << QString() << QString();
        QTest::newRow("204") << fake::Script{.status = 204, .body = ""} << false << UpdateInfo() << QString()
                             << QString();
    }

    void checkForUpdate()
    {
        QFETCH(fake::Script, answer);
        QFETCH(bool, offers);
        QFETCH(UpdateInfo, expected);
        QFETCH(QString, remoteLogged);
        QFETCH(QString, error);

        server.setUpdateManifest(QJsonObject{{"version", "999.0.0"}}); // replaced by the script
        // The script answers in place of the stored manifest.
        server.script("GET", manifestRoute, answer);
        Fixture f(server.baseUrl());
        // Starts after the fixture is built, so the counts below cover the check alone.
        testing::LogCapture log;
        auto outcome = runTask(f.service->checkForUpdate(), 20000);
        QVERIFY2(outcome.ok(), qPrintable(outcome.errorText)); // never fails

        QCOMPARE(outcome.value->has_value(), offers);
        if (offers)
            QCOMPARE(**outcome.value, expected);

        const QStringList versionLines = linesStartingWith(log, versionLinePrefix);
        if (remoteLogged.isNull()) {
            QCOMPARE(versionLines, QStringList());
        } else {
            // Compared whole: the line names the build's version first, then the remote one
            // exactly as the manifest gave it.
            QCOMPARE(versionLines, QStringList{versionLinePrefix + UpdateService::localVersion()
                                               + QStringLiteral(" | Distante: ") + remoteLogged});
        }
        const QStringList errorLines = linesStartingWith(log, checkErrorPrefix);
        if (error.isNull()) {
            QCOMPARE(errorLines, QStringList());
            // With no error expected, the version line is the only thing the service may log, and
            // when that is absent too there must be no line at all.
            QCOMPARE(log.count(QStringLiteral("[Update]")), versionLines.size());
        } else {
            QCOMPARE(errorLines.size(), 1);
            QVERIFY2(errorLines.first().contains(error), qPrintable(errorLines.first()));
        }

        // One plain GET of the manifest, with no header of ours.
        const auto requests = server.requests();
        // Counted before the second check further down, which sends a request of its own.
        QCOMPARE(requests.size(), 1);
        QCOMPARE(requests.first().method, QByteArray("GET"));
        QCOMPARE(requests.first().path, manifestRoute);
        QVERIFY(!requests.first().header("authorization"));

        // The same check for the manual one: only a manifest that was read
        // and names nothing newer is "up to date"; anything else failed.
        const auto check = runTask(f.service->checkForUpdateOutcome(), 20000);
        QVERIFY(check.ok());
        // A version line without an error means that the manifest was read. The empty version is
        // thus UpToDate; a missing changelog logs the version and an error, and a 404 logs
        // neither, so both are Failed.
        const UpdateCheck::Outcome expectedOutcome = offers ? UpdateCheck::Outcome::Available
            : (!remoteLogged.isNull() && error.isNull()) ? UpdateCheck::Outcome::UpToDate
                                                         : UpdateCheck::Outcome::Failed;
        QCOMPARE(int(check.value->outcome), int(expectedOutcome));
        // The offer comes with Available and with no other outcome.
        QCOMPARE(check.value->info.has_value(), offers);
    }

    void checkSurvivesFailedExchanges_data()
    {
        QTest::addColumn<bool>("serverReachable");
        QTest::addColumn<fake::Script>("answer");
        QTest::addColumn<QString>("error");

        // A manifest that would be offered if it arrived whole, so an empty result comes from the
        // exchange and not from its content.
        const QByteArray manifest = json({{"version", "999.0.0"}, {"changelog", "x"}, {"downloadUrl", "https://a.example/s.exe"}});
        // Nothing is expected to listen on port 9. The error text is left empty here because its
        // wording comes from the network layer; only its prefix is checked.
        QTest::newRow("no connection") << false << fake::Script() << QString();
        QTest::newRow("stalled server") << true << fake::Script{.stallMs = 4000} << "délai dépassé";
        // The 77 bytes leave in 20 pieces 150 ms apart, close to 3 seconds in all. No pause comes
        // near the 800 ms limit, so the row passes only if the limit covers the whole exchange and
        // not just silence.
        QTest::newRow("body slower than the limit")
            << true
            << fake::Script{.status = 200, .body = manifest, .contentType = "application/json", .dripChunkBytes = 4,
                            .dripDelayMs = 150}
            << "délai dépassé";
        // The answer ends after 10 bytes, short of its announced length.
        QTest::newRow("body cut short")
            << true << fake::Script{.status = 200, .body = manifest, .contentType = "application/json", .cutAfterBytes = 10}
            << QString();
    }

    // Every failure ends within the limit, logs one error line and offers
    // nothing.
    void checkSurvivesFailedExchanges()
    {
        QFETCH(bool, serverReachable);
        QFETCH(fake::Script, answer);
        QFETCH(QString, error);

        server.script("GET", manifestRoute, answer);
        Fixture f(serverReachable ? server.baseUrl() : QStringLiteral("http://127.0.0.1:9"), {},
                  UpdateLimits{.manifestMs = 800});
        testing::LogCapture log;
        // The 15 seconds only guard against a check that never ends; the limit under test is the
        // 800 ms given above.
        auto outcome = runTask(f.service->checkForUpdate(), 15000);
        QVERIFY2(outcome.ok(), qPrintable(outcome.errorText));
        QVERIFY(!outcome.value->has_value());
        // No manifest was read to its end, so there is no version to log.
        QCOMPARE(linesStartingWith(log, versionLinePrefix), QStringList());
        const QStringList errors = linesStartingWith(log, checkErrorPrefix);
        QCOMPARE(errors.size(), 1);
        if (!error.isEmpty())
            QVERIFY2(errors.first().contains(error), qPrintable(errors.first()));
    }

    // Two checks side by side each send their own request.
    void concurrentChecks()
    {
        server.setUpdateManifest({{"version", "999.0.0"}, {"changelog", ""}, {"downloadUrl", installerUrl()}});
        Fixture f(server.baseUrl());
        std::optional<UpdateInfo> first, second;
        int done = 0;
        // After a suspension the coroutine still reads its captures through this lambda and writes
        // through `out`. The lambda, both results and both tasks are therefore named variables
        // that last until the wait below is over.
        auto run = [&](std::optional<UpdateInfo> &out) -> QCoro::Task<void> {
            out = co_await f.service->checkForUpdate();
            ++done;
        };
        auto a = run(first);
        auto b = run(second);
        // The two checks overlap: the second is started before the first has had its answer.
        QVERIFY(testing::spinUntil([&] { return done == 2; }, 15000));
        QVERIFY(first && second);
        QCOMPARE(*first, *second);
        // Two requests: the second check neither waits for the first nor borrows its answer.
        QCOMPARE(server.requestCount("GET", manifestRoute), 2);
    }

    // --- the download --------------------------------------------------------------------

    void downloadWritesTheInstaller_data()
    {
        QTest::addColumn<fake::Script>("answer");
        QTest::addColumn<QByteArray>("expectedFile");
        QTest::addColumn<bool>("progressReported");

        // 716813 bytes, no multiple of the piece size: 96 KiB pieces make seven full ones and a
        // shorter last one.
        const QByteArray installer = testing::randomBytes(700 * 1024 + 13, 7);
        QTest::newRow("announced size") << fake::Script{.dripChunkBytes = 96 * 1024, .dripDelayMs = 5} << installer
                                        << true;
        // With no announced size there is no total to divide by, so no progress is reported at
        // all.
        QTest::newRow("no announced size") << fake::Script{.chunked = true} << installer << false;
    }

    void downloadWritesTheInstaller()
    {
        QFETCH(fake::Script, answer);
        QFETCH(QByteArray, expectedFile);
        QFETCH(bool, progressReported);

        // Made with the same arguments as in the data function, and so the same bytes that the row
        // expects; change both together.
        server.setStaticFile(installerStoragePath, testing::randomBytes(700 * 1024 + 13, 7));
        server.script("GET", QStringLiteral("/storage/") + installerStoragePath, answer);
        Fixture f(server.baseUrl());
        // At 2 MiB it is longer than the new installer, so a file written over without being cut
        // would keep a tail of 'A' and fail the comparison.
        QVERIFY(writeFile(f.service->installerPath(), QByteArray(2 * 1024 * 1024, 'A'))); // the previous one

        QList<double> progress;
        testing::LogCapture log;
        auto outcome = f.download(offered(installerUrl()), [&](double p) { progress << p; });
        QVERIFY2(outcome.ok(), qPrintable(outcome.errorText));
        QCOMPARE(outcome.value->path.value_or(QString()), f.service->installerPath());
        QCOMPARE(readFile(f.service->installerPath()), expectedFile);
        QCOMPARE(f.installerFiles(), QStringList{QStringLiteral("virelo_update.exe")}); // nothing half-written left
        // A successful download logs nothing; only failures leave a line.
        QCOMPARE(log.count(QStringLiteral("[Update]")), 0);

        if (progressReported) {
            QVERIFY(!progress.isEmpty());
            // Progress may stand still but never goes back, and it ends at exactly 1.
            QVERIFY(std::is_sorted(progress.begin(), progress.end()));
            QVERIFY(progress.first() > 0.0);
            QCOMPARE(progress.last(), 1.0);
        } else {
            QCOMPARE(progress, QList<double>());
        }
    }

    void downloadReportsProgressPerPiece()
    {
        const QByteArray installer = testing::randomBytes(400 * 1024, 3);
        server.setStaticFile(installerStoragePath, installer);
        // Four pieces of 100 KiB, 30 ms apart, so that the first report falls well before the end.
        server.script("GET", QStringLiteral("/storage/") + installerStoragePath,
                      fake::Script{.dripChunkBytes = 100 * 1024, .dripDelayMs = 30});
        Fixture f(server.baseUrl());
        QList<double> progress;
        auto outcome = f.download(offered(installerUrl()), [&](double p) { progress << p; });
        QVERIFY(outcome.ok() && outcome.value->path.has_value());
        // At least two and not four, since pieces that arrive close together may be read in one
        // go.
        QVERIFY2(progress.size() >= 2, qPrintable(QString::number(progress.size())));
        QVERIFY(progress.first() < 1.0);
        QCOMPARE(progress.last(), 1.0);
    }

    void downloadFailures_data()
    {
        // The two placeholders between angle brackets become the fake server's address in the
        // test, which is not known to the row.
        QTest::addColumn<QString>("url"); // "<installer>": the fake server's installer
        QTest::addColumn<fake::Script>("answer");
        QTest::addColumn<bool>("throwFromProgress");
        QTest::addColumn<QString>("error");

        const QString installer = QStringLiteral("<installer>");
        QTest::newRow("no connection") << "http://127.0.0.1:9/storage/exe/virelo_setup.exe" << fake::Script() << false
                                       << QString();
        // 100 KiB of 600 arrive, so there is a partial file to clean up.
        QTest::newRow("body cut short") << installer << fake::Script{.cutAfterBytes = 100 * 1024} << false << QString();
        // The silence of 5 seconds is longer than the 800 ms the test allows between pieces.
        QTest::newRow("server silent") << installer << fake::Script{.stallMs = 5000} << false << "Délai dépassé";
        QTest::newRow("empty address") << "" << fake::Script() << false << "adresse de l'installateur";
        QTest::newRow("not a web address") << "ftp://telechargement.example/setup.exe" << fake::Script() << false
                                           << "Adresse refusée";
        QTest::newRow("plain http to another machine") << "http://telechargement.example/setup.exe" << fake::Script()
                                                       << false << "Adresse refusée";
        // The progress callback throws at its first report, as a caller does that no longer wants
        // the file.
        QTest::newRow("abandoned by the caller") << installer << fake::Script{.dripChunkBytes = 64 * 1024, .dripDelayMs = 5}
                                                 << true << "abandon";
        // An error page is no installer: nothing is written, and the status says why.
        const QByteArray page = "<html><body>Page introuvable</body></html>";
        QTest::newRow("error page of a 404") << installer << fake::Script{.status = 404, .body = page, .contentType = "text/html"}
                                             << false << "Le serveur n'a pas envoyé l'installateur (erreur 404).";
        QTest::newRow("503") << installer << fake::Script{.status = 503, .body = QByteArray("occupé")} << false
                             << "Le serveur n'a pas envoyé l'installateur (erreur 503).";
        // The server announces 600 * 1024 = 614400 bytes while the offer says 1000. Both numbers
        // are in the message, so the size of the file below and this text go together.
        QTest::newRow("larger than the manifest says") << "<installer, 1000 bytes announced>" << fake::Script() << false
                                                       << "L'installateur annoncé est trop grand (614400 octets, au plus 1000 attendus).";
        QTest::newRow("empty body") << installer << fake::Script{.body = QByteArray()} << false << "installateur vide";
    }

    // A failed download gives nothing, logs its cause and leaves no partial
    // file behind; the installer downloaded before stays as it was.
    void downloadFailures()
    {
        QFETCH(QString, url);
        QFETCH(fake::Script, answer);
        QFETCH(bool, throwFromProgress);
        QFETCH(QString, error);

        server.setStaticFile(installerStoragePath, testing::randomBytes(600 * 1024, 5));
        server.script("GET", QStringLiteral("/storage/") + installerStoragePath, answer);
        // This limit is on idle time: it runs between pieces and not over the whole download.
        Fixture f(server.baseUrl(), {}, UpdateLimits{.downloadIdleMs = 800});
        const QByteArray previous = "installateur précédent";
        QVERIFY(writeFile(f.service->installerPath(), previous));

        testing::LogCapture log;
        // The beginning alone is compared, so that both placeholders are recognised.
        UpdateInfo info = offered(url.startsWith(QLatin1String("<installer")) ? installerUrl() : url);
        if (url.contains(QLatin1String("1000 bytes announced")))
            info.size = 1000;
        // The exception passes through the service, which turns it into a failed download: the
        // task itself still ends normally, with no path and the text in the log.
        auto outcome = f.download(info, [&](double) {
            if (throwFromProgress)
                throw AppError(QStringLiteral("Téléchargement abandonné"));
        });
        QVERIFY2(outcome.ok(), qPrintable(outcome.errorText)); // never fails
        QVERIFY(!outcome.value->path.has_value());
        const QStringList errors = linesStartingWith(log, downloadErrorPrefix);
        QCOMPARE(errors.size(), 1);
        // Case is ignored because the rows and the service's messages do not agree on a capital at
        // the beginning.
        if (!error.isEmpty())
            QVERIFY2(errors.first().contains(error, Qt::CaseInsensitive), qPrintable(errors.first()));
        // The earlier installer is replaced only by a complete download, so it must come through
        // each of these failures byte for byte.
        QCOMPARE(readFile(f.service->installerPath()), previous);
        QCOMPARE(f.installerFiles(), QStringList{QStringLiteral("virelo_update.exe")});
        // What the dialog shows: the cause when it is not the connection.
        if (error.startsWith(QLatin1String("Le serveur")) || error.startsWith(QLatin1String("L'installateur")))
            QCOMPARE(outcome.value->error, error);
    }

    // The room asked for never overflows, whatever length a server announces.
    void freeSpaceArithmetic_data()
    {
        QTest::addColumn<qint64>("incoming");
        QTest::addColumn<qint64>("available");
        QTest::addColumn<bool>("fits");
        // The room that must remain free on the disk after the download.
        const qint64 margin = UpdateService::minFreeBytes;
        const qint64 max = std::numeric_limits<qint64>::max();
        // Exactly the length plus the margin is enough; the next row takes one byte away and
        // fails.
        QTest::newRow("room") << qint64(1000) << margin + 1000 << true;
        QTest::newRow("one byte short") << qint64(1000) << margin + 999 << false;
        // Adding the margin to this length would pass the largest 64-bit value and wrap to a
        // negative number, which would seem to fit into 40 bytes.
        QTest::newRow("near 2^63") << max - 10 << qint64(40) << false;
        // Even the largest possible disk cannot hold this length and the margin as well.
        QTest::newRow("2^63 - 1 on a huge disk") << max << max << false;
        // By plain addition -5 would fit, being less than the margin that is free, so a negative
        // length has to be refused for itself.
        QTest::newRow("negative length") << qint64(-5) << margin << false;
    }
    void freeSpaceArithmetic()
    {
        QFETCH(qint64, incoming);
        QFETCH(qint64, available);
        QFETCH(bool, fits);
        QCOMPARE(UpdateService::fitsOnDisk(incoming, available, UpdateService::minFreeBytes), fits);
    }

    void downloadFailsWhenItCannotWrite()
    {
        server.setStaticFile(installerStoragePath, "installateur");
        Fixture f(server.baseUrl());
        // The installer's folder is a file: nothing can be written there.
        QVERIFY(QDir(f.service->installerDir()).removeRecursively());
        // Takes the name of the folder that the fixture had made and that was removed just above.
        QVERIFY(writeFile(f.service->installerDir(), "pas un dossier"));

        testing::LogCapture log;
        auto outcome = f.download(offered(installerUrl()));
        QVERIFY(outcome.ok());
        QVERIFY(!outcome.value->path.has_value());
        // One failure gives one line, even though it comes from the disk and not from the network.
        QCOMPARE(linesStartingWith(log, downloadErrorPrefix).size(), 1);
    }

    void downloadFetchesTheDetachedSignature()
    {
        const QByteArray installer = "installateur signé";
        publishInstaller(installer, key.signRelease(installer, offeredVersion));
        Fixture f(server.baseUrl());
        auto outcome = f.download(offered(installerUrl()));
        QVERIFY(outcome.ok() && outcome.value->path.has_value());
        // Signing again gives the same bytes, because Ed25519 signatures depend only on the key
        // and the message.
        QCOMPARE(readFile(f.signaturePath()), key.signRelease(installer, offeredVersion));
        // Fetched once, from the installer's address with ".sig" added.
        QCOMPARE(server.requestCount("GET", QStringLiteral("/storage/") + installerStoragePath + ".sig"), 1);

        // Published without one: the old signature does not stay behind.
        publishInstaller("une autre version", std::nullopt);
        // The same fixture is used again, so the first installer and its signature are still in
        // the folder when this download begins.
        outcome = f.download(offered(installerUrl()));
        QVERIFY(outcome.ok() && outcome.value->path.has_value());
        QVERIFY(!QFile::exists(f.signaturePath()));
        QCOMPARE(f.installerFiles(), QStringList{QStringLiteral("virelo_update.exe")});
    }

    void downloadFailsWhenTheSignatureCannotBeFetched()
    {
        const QByteArray installer = "installateur signé";
        publishInstaller(installer, key.signRelease(installer, offeredVersion));
        // The stall outlasts the 800 ms allowed for the signature. That is not the same as a
        // signature that was never published: there the download succeeds without one, here it
        // fails, since nobody knows whether there is one.
        server.script("GET", QStringLiteral("/storage/") + installerStoragePath + ".sig", fake::Script{.stallMs = 4000});
        Fixture f(server.baseUrl(), {}, UpdateLimits{.signatureMs = 800});
        testing::LogCapture log;
        auto outcome = f.download(offered(installerUrl()));
        QVERIFY(outcome.ok());
        QVERIFY(!outcome.value->path.has_value());
        QCOMPARE(linesStartingWith(log, downloadErrorPrefix).size(), 1);
        QVERIFY(!QFile::exists(f.signaturePath()));
    }

    // --- the installation ---------------------------------------------------------------------

    // The whole road: the manifest offers a version, its installer comes down
    // with its signature, is trusted, started without arguments, and the
    // program ends.
    void signedInstallerIsStartedAndTheProgramEnds()
    {
        // No start hook is given, so the installer is really run; only the end of the program is
        // counted.
        Fixture f(server.baseUrl(), key.publicKeyBase64());
        const QByteArray installer = installerScript(f.marker());
        // Signed for the version the manifest names below. The signature covers both, so another
        // version in either place would be refused.
        publishInstaller(installer, key.signRelease(installer, offeredVersion));
        server.setUpdateManifest({{"version", "999.0.0"}, {"changelog", "Nouveautés"}, {"downloadUrl", installerUrl()}});

        testing::LogCapture log;
        const std::optional<UpdateInfo> info = f.check();
        QVERIFY(info);
        auto downloaded = f.download(*info);
        QVERIFY(downloaded.ok() && downloaded.value->path.has_value());
        // The version from the manifest is passed on, as it is part of what the signature is
        // checked against.
        auto installed = f.install(*downloaded.value->path, info->version);
        QVERIFY2(installed.ok(), qPrintable(installed.errorText));

        QCOMPARE(f.started, QStringList{f.service->installerPath()});
        QCOMPARE(f.quits, 1);
        // The download sends only bytes, so the right to execute has to be given on this side
        // before the start.
        QVERIFY(QFileInfo(f.service->installerPath()).isExecutable());
        // Two waits, since the shell creates the marker before it writes into it: the file can
        // exist for a moment and still be empty.
        QVERIFY(testing::spinUntil([&] { return QFile::exists(f.marker()); }, 10000));
        QVERIFY(testing::spinUntil([&] { return readFile(f.marker()) == "0"; }, 5000)); // no arguments
        QVERIFY(log.contains(launchedLine));
    }

    void refusedInstallerIsDeletedAndNotStarted_data()
    {
        QTest::addColumn<int>("installerStatus");
        QTest::addColumn<QString>("signing");   // "own", "other", "none"
        QTest::addColumn<bool>("tampered");     // the file changed after signing
        QTest::addColumn<int>("signatureSize"); // -1: as made
        QTest::addColumn<QString>("publicKey"); // "own" or the configured text
        QTest::addColumn<QString>("reason");
        QTest::addColumn<QString>("signedAs"); // the version signed; "<file>": the file alone

        // The download succeeds when no signature was published, so it is the installation that
        // must refuse.
        QTest::newRow("no signature") << 200 << "none" << false << -1 << "own" << "aucune signature" << offeredVersion;
        // The signature is well formed and made for these bytes and this version, only by a key
        // the service does not know.
        QTest::newRow("signed with another key") << 200 << "other" << false << -1 << "own" << "ne correspond pas" << offeredVersion;
        QTest::newRow("changed after signing") << 200 << "own" << true << -1 << "own" << "ne correspond pas" << offeredVersion;
        // Cut to 32 bytes, half of an Ed25519 signature, it is refused for its length.
        QTest::newRow("signature cut short") << 200 << "own" << false << 32 << "own" << "64 octets" << offeredVersion;
        // With no key configured nothing can be verified, and a correct signature does not help.
        QTest::newRow("no public key configured") << 200 << "own" << false << -1 << "" << "aucune clé publique" << offeredVersion;
        QTest::newRow("public key not Base64") << 200 << "own" << false << -1 << "pas une clé !" << "32 octets" << offeredVersion;
        // Valid Base64, but of 16 bytes where an Ed25519 public key has 32.
        QTest::newRow("public key of the wrong size") << 200 << "own" << false << -1
                                                      << QString::fromLatin1(QByteArray(16, 'k').toBase64())
                                                      << "32 octets" << offeredVersion;
        // A validly signed older release offered as a newer one, and a
        // signature of the file without its version.
        QTest::newRow("older release offered as newer") << 200 << "own" << false << -1 << "own" << "ne correspond pas"
                                                        << QStringLiteral("1.0.0");
        // Signing the file alone does not bind it to a version, and that is not accepted in place
        // of the release's signature.
        QTest::newRow("version not signed") << 200 << "own" << false << -1 << "own" << "ne correspond pas" << "<file>";
        // A single space after the version is enough to make the signed message another one: the
        // version is compared exactly.
        QTest::newRow("version with a suffix") << 200 << "own" << false << -1 << "own" << "ne correspond pas"
                                               << offeredVersion + QStringLiteral(" ");
    }

    void refusedInstallerIsDeletedAndNotStarted()
    {
        QFETCH(int, installerStatus);
        QFETCH(QString, signing);
        QFETCH(bool, tampered);
        QFETCH(int, signatureSize);
        QFETCH(QString, publicKey);
        QFETCH(QString, reason);
        QFETCH(QString, signedAs);

        // Any text other than "own" is passed to the settings as it stands, including the empty
        // one.
        Fixture f(server.baseUrl(), publicKey == QLatin1String("own") ? key.publicKeyBase64() : publicKey);
        const QByteArray installer = installerScript(f.marker());
        std::optional<QByteArray> signature;
        if (signing != QLatin1String("none")) {
            const SigningKey &signer = signing == QLatin1String("own") ? key : otherKey;
            // signRelease() covers the file and a version, sign() only the bytes it is given.
            signature = signedAs == QLatin1String("<file>") ? signer.sign(installer) : signer.signRelease(installer, signedAs);
            if (signatureSize >= 0)
                signature->truncate(signatureSize);
        }
        // The signature was made from the original bytes. The line added would write into the
        // marker, so a changed installer that ran would leave a trace for the last check.
        publishInstaller(tampered ? installer + "printf changed >> '" + QFile::encodeName(f.marker()) + "'\n" : installer,
                         signature);
        if (installerStatus != 200) {
            server.script("GET", QStringLiteral("/storage/") + installerStoragePath,
                          fake::Script{.status = installerStatus, .body = "<html>Introuvable</html>"});
        }

        // The download brings the signature along without judging it, so it succeeds in each of
        // these rows; the verdict falls in the installation.
        auto downloaded = f.download(offered(installerUrl()));
        QVERIFY(downloaded.ok() && downloaded.value->path.has_value());
        const QString path = *downloaded.value->path;
        QVERIFY(QFile::exists(path));

        // Begun after the download, so that only the installation's lines are counted.
        testing::LogCapture log;
        auto installed = f.install(path);
        QVERIFY(installed.finished);
        QVERIFY(installed.error);
        try {
            // The outcome holds the exception as a pointer; throwing it again is the way to get at
            // its type and its reason.
            std::rethrow_exception(installed.error);
        } catch (const InstallError &e) {
            QCOMPARE(e.reason(), InstallError::Reason::SignatureRefused);
#ifdef Q_OS_WIN
            // Windows may see the change first, in the Authenticode signature:
            // as a changed file, or (Wine) as no signature it recognises.
            for (const QString &authenticode : {QStringLiteral("modifié après sa signature"),
                                                QStringLiteral("aucune signature reconnue")}) {
                if (tampered && e.message().contains(authenticode))
                    reason = authenticode;
            }
#endif
            QVERIFY2(e.message().contains(reason), qPrintable(e.message()));
        } catch (...) {
            QFAIL(qPrintable(QStringLiteral("unexpected error: ") + installed.errorText));
        }
        QCOMPARE(f.started, QStringList());
        QCOMPARE(f.quits, 0);
        // Installer and signature are both deleted, so a refused file cannot be found there and
        // tried again.
        QVERIFY(!QFile::exists(path));
        QVERIFY(!QFile::exists(f.signaturePath()));
        QCOMPARE(linesStartingWith(log, refusedPrefix).size(), 1);
        QVERIFY(!QFile::exists(f.marker()));
    }

    void missingInstallerIsRefused()
    {
        Fixture f(server.baseUrl(), key.publicKeyBase64());
        // Nothing was downloaded. A file that does not exist cannot be verified, so it is reported
        // as a refused signature and not as a failed start.
        auto installed = f.install(f.service->installerPath());
        QVERIFY(installed.finished && installed.error);
        try {
            std::rethrow_exception(installed.error);
        } catch (const InstallError &e) {
            QCOMPARE(e.reason(), InstallError::Reason::SignatureRefused);
        } catch (...) {
            QFAIL(qPrintable(QStringLiteral("unexpected error: ") + installed.errorText));
        }
        QCOMPARE(f.started, QStringList());
        QCOMPARE(f.quits, 0);
    }

    // Trusted, but it cannot be started: reported, and the program goes on.
    // Linux: a script whose interpreter does not exist. Windows: a library
    // signed as an installer is (a program that Windows refuses to start,
    // as an application-control rule would).
    void installerThatCannotStartIsReported()
    {
#ifdef Q_OS_WIN
        // A signed library passes the signature check and still cannot be run as a program, which
        // brings the failure to the start itself.
        QFile library(qEnvironmentVariable("VIRELO_TEST_SIGNED_LIBRARY"));
        if (!library.open(QIODevice::ReadOnly))
            QSKIP("VIRELO_TEST_SIGNED_LIBRARY names no signed library (scripts/windows test makes one)");
        const QByteArray installer = library.readAll();
#else
        // The system reads the interpreter from the first line and cannot start the script without
        // it.
        const QByteArray installer = "#!/nonexistent/interpreter\n";
#endif
        Fixture f(server.baseUrl(), key.publicKeyBase64());
        // Written straight into the folder: this test is about the installation, and no server
        // takes part.
        QVERIFY(writeFile(f.service->installerPath(), installer));
        QVERIFY(writeFile(f.signaturePath(), key.signRelease(installer, offeredVersion)));

        testing::LogCapture log;
        auto installed = f.install(f.service->installerPath());
        QVERIFY(installed.finished && installed.error);
        try {
            std::rethrow_exception(installed.error);
        } catch (const InstallError &e) {
            // The reason tells this case from a refusal, after which the file would have been
            // deleted.
            QCOMPARE(e.reason(), InstallError::Reason::NotStarted);
            QVERIFY2(e.message().startsWith(QStringLiteral("Impossible de lancer l'installateur : ")),
                     qPrintable(e.message()));
        } catch (...) {
            QFAIL(qPrintable(QStringLiteral("unexpected error: ") + installed.errorText));
        }
        // The fixture records the path before the real start is tried, so the failed attempt
        // counts.
        QCOMPARE(f.started.size(), 1);
        QCOMPARE(f.quits, 0);
        QVERIFY(QFile::exists(f.service->installerPath())); // trusted: kept for another try
        QCOMPARE(log.count(QStringLiteral("[Update] ❌ Impossible de lancer l'installateur : ")), 1);
        QVERIFY(!log.contains(launchedLine));
    }

    // The file checked is the file started: from the first byte checked to
    // the start, the installer is held open. On Windows nobody can write,
    // rename or delete it meanwhile; on Linux its folder keeps others out
    // and the descriptor is held. Once started, it is let go.
    void installerIsHeldFromItsCheckToItsStart()
    {
        // The hook writes to these through references, so they are declared before the fixture
        // that keeps it.
        bool attempted = false;
        QStringList refusals;
        // Called at the moment of the start, when the hold has to be in force. It tries to disturb
        // the file, or looks for the descriptor, and notes what it finds.
        Fixture f(server.baseUrl(), key.publicKeyBase64(), {}, [&](const QString &path, QString *) {
            attempted = true;
#ifdef Q_OS_WIN
            QFile writer(path);
            if (!writer.open(QIODevice::WriteOnly | QIODevice::Append))
                refusals << QStringLiteral("write");
            // Had the rename succeeded, the installer would be gone from its path and the
            // comparison of its content further down would fail too.
            if (!QFile::rename(path, path + QStringLiteral(".ailleurs")))
                refusals << QStringLiteral("rename");
            if (!QFile::remove(path))
                refusals << QStringLiteral("delete");
#else
            // One of this process's descriptors is the installer itself.
            for (const QFileInfo &fd : QDir(QStringLiteral("/proc/self/fd")).entryInfoList(QDir::System | QDir::Files)) {
                // Each entry in this folder is a link to an open file, so its target is compared
                // with the installer's path after links are resolved.
                if (fd.symLinkTarget() == QFileInfo(path).canonicalFilePath())
                    refusals << QStringLiteral("held");
            }
#endif
            return true; // counted as started; nothing runs
        });
        const QByteArray installer = installerScript(f.marker());
        QVERIFY(writeFile(f.service->installerPath(), installer));
        QVERIFY(writeFile(f.signaturePath(), key.signRelease(installer, offeredVersion)));

        auto installed = f.install(f.service->installerPath());
        QVERIFY2(installed.ok(), qPrintable(installed.errorText));
        // Tells a hook that found nothing from one that was never called.
        QVERIFY(attempted);
#ifdef Q_OS_WIN
        QCOMPARE(refusals, (QStringList{QStringLiteral("write"), QStringLiteral("rename"), QStringLiteral("delete")}));
#else
        // Exactly one entry: at this moment the process has the installer open once.
        QCOMPARE(refusals, QStringList{QStringLiteral("held")});
        QVERIFY(PrivateFolder::isPrivate(f.service->installerDir()));
#endif
        // The file is still in place and unchanged after all that was tried on it.
        QCOMPARE(readFile(f.service->installerPath()), installer);
        QCOMPARE(f.quits, 1);
        // Let go once started.
        QVERIFY(QFile::remove(f.service->installerPath()));
    }

    // The installer never lands in a folder that someone else controls: a
    // folder of that name open to others, or a link put in its place, stops
    // the download, and nothing is written through it.
    void downloadRefusesAFolderThatIsNotPrivate_data()
    {
        QTest::addColumn<QString>("planted"); // "open", "link"
        QTest::newRow("folder open to others") << "open";
        QTest::newRow("link to another folder") << "link";
    }
    void downloadRefusesAFolderThatIsNotPrivate()
    {
#ifdef Q_OS_WIN
        QSKIP("Wine keeps no other user and adds the system to every access list: the Linux run plants the folders");
#endif
        QFETCH(QString, planted);
        server.setStaticFile(installerStoragePath, "installateur");
        Fixture f(server.baseUrl());
        const QString dir = f.service->installerDir();
        const QString elsewhere = f.profile.dataDir() + QStringLiteral("/ailleurs");
        // The fixture made a private folder here; it has to go before another can take its name.
        QVERIFY(QDir(dir).removeRecursively());
        QVERIFY(QDir().mkpath(elsewhere));
        if (planted == QLatin1String("open")) {
            QVERIFY(QDir().mkpath(dir));
            // Qt's flags for reading, writing and executing, set for the owner, the user, the
            // group and everyone else.
            QVERIFY(QFile::setPermissions(dir, QFileDevice::Permissions(0x7777)));
        } else {
            // Makes `dir` a link that leads to `elsewhere`; the first argument is the target.
            QVERIFY(QFile::link(elsewhere, dir));
        }

        testing::LogCapture log;
        auto outcome = f.download(offered(installerUrl()));
        QVERIFY(outcome.ok());
        QVERIFY(!outcome.value->path.has_value());
        // The cause is passed on to the caller, so the dialog can show it.
        QVERIFY(outcome.value->error.contains(QStringLiteral("dossier privé")));
        QCOMPARE(linesStartingWith(log, downloadErrorPrefix).size(), 1);
        // Looks behind the link as well: a download that followed it would have left its file
        // here.
        QCOMPARE(QDir(elsewhere).entryList(QDir::Files | QDir::Hidden | QDir::System), QStringList());
        QCOMPARE(QDir(dir).entryList(QDir::Files | QDir::Hidden | QDir::System), QStringList());
    }

    // Without test hooks the service hands over for real: the installer runs
    // detached and the program's event loop ends with status 0. Run in a
    // child process (this same executable), which then really ends.
    void defaultHandOverEndsTheProgramWithStatusZero()
    {
        testing::TempProfile profile;
        AppDirs dirs(profile.dataDir());
        QVERIFY(dirs.ensureExist());
        const QString marker = profile.dataDir() + QStringLiteral("/installer-ran");
        HttpClient http;
        const Settings settings;
        // A service made only to learn the path; the child builds its own over the same profile
        // and arrives at the same one.
        const QString path = UpdateService(http, settings, dirs).installerPath();
        QVERIFY(QDir().mkpath(QFileInfo(path).absolutePath()));
        const QByteArray installer = installerScript(marker);
        QVERIFY(writeFile(path, installer));
        QVERIFY(writeFile(path + QStringLiteral(".sig"), key.signRelease(installer, offeredVersion)));

        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // This variable also tells main() to act as the child instead of running the tests again.
        env.insert(QStringLiteral("VIRELO_TEST_HANDOVER_DATA_DIR"), profile.dataDir());
        env.insert(QStringLiteral("VIRELO_TEST_HANDOVER_KEY"), key.publicKeyBase64());
        child.setProcessEnvironment(env);
        // Both channels are read as one, so the log line is found whichever of them it is written
        // to.
        child.setProcessChannelMode(QProcess::MergedChannels);
        child.start(QCoreApplication::applicationFilePath(), {});
        // Longer than the 20 seconds after which the child gives up by itself, so a child that
        // hangs shows its own exit code here.
        QVERIFY(child.waitForFinished(30000));
        const QString output = QString::fromUtf8(child.readAll());
        // Checked apart from the exit code, which means nothing after a crash.
        QCOMPARE(child.exitStatus(), QProcess::NormalExit);
        QVERIFY2(child.exitCode() == 0, qPrintable(output));
        QVERIFY2(output.contains(launchedLine), qPrintable(output));
        // The installer runs detached and may still be writing when the child has already ended.
        QVERIFY(testing::spinUntil([&] { return readFile(marker) == "0"; }, 10000));
    }

    // --- the detached signature itself ------------------------------------------------------

    // A release signed with the commands packaging/README.md gives is
    // trusted as that version, and as no other.
    void releaseSignedWithTheDocumentedCommands_data()
    {
        // The release below is signed as 1.4.0. Each row checks the same kind of file under a
        // version, and a neighbour on either side must fail.
        QTest::addColumn<QString>("checkedAs");
        QTest::addColumn<bool>("trusted");
        QTest::newRow("its own version") << "1.4.0" << true;
        QTest::newRow("a newer version") << "1.5.0" << false;
        QTest::newRow("an older version") << "1.3.9" << false;
    }
    void releaseSignedWithTheDocumentedCommands()
    {
#ifdef Q_OS_WIN
        QSKIP("the documented commands are run with Linux's shell and openssl: the Linux run checks them");
#endif
        QFETCH(QString, checkedAs);
        QFETCH(bool, trusted);
        QTemporaryDir dir;
        const QString installer = dir.filePath(QStringLiteral("virelo_setup.exe"));
        QVERIFY(writeFile(installer, testing::randomBytes(300000, 7)));
        QProcess shell;
        shell.setWorkingDirectory(dir.path());
        shell.setProcessChannelMode(QProcess::MergedChannels);
        // With -e the shell stops at the first command that fails, so its exit code stands for all
        // of them. The signed message is the 32 raw bytes of the file's SHA-256 followed at once
        // by the version, 37 bytes for 1.4.0; printf adds no line end, which would be signed as
        // well.
        shell.start(QStringLiteral("bash"), {QStringLiteral("-euc"), QStringLiteral(
            "openssl genpkey -algorithm ed25519 -out cle-privee.pem\n"
            "openssl pkey -in cle-privee.pem -pubout -outform DER -out cle-publique.der\n"
            "{ openssl dgst -sha256 -binary virelo_setup.exe; printf '%s' 1.4.0; } > message.bin\n"
            "openssl pkeyutl -sign -inkey cle-privee.pem -rawin -in message.bin -out virelo_setup.exe.sig\n")});
        QVERIFY(shell.waitForFinished(30000));
        QVERIFY2(shell.exitCode() == 0, shell.readAll().constData());
        QFile der(dir.filePath(QStringLiteral("cle-publique.der")));
        QVERIFY(der.open(QIODevice::ReadOnly));
        // The DER file puts a short header before the key, and the last 32 bytes are the raw
        // public key, the form in which the service is configured.
        const QString publicKey = QString::fromLatin1(der.readAll().right(32).toBase64());

        const SignatureVerdict verdict =
            CodeSignature::verifyDetachedEd25519(installer, installer + QStringLiteral(".sig"), publicKey, checkedAs);
        QVERIFY2(verdict.trusted == trusted, qPrintable(verdict.reason));
    }

    void ed25519KnownAnswers_data()
    {
        QTest::addColumn<QByteArray>("publicKey");
        QTest::addColumn<QByteArray>("message");
        QTest::addColumn<QByteArray>("signature");
        QTest::addColumn<bool>("valid");

        // RFC 8032, section 7.1, tests 1 and 2.
        const QByteArray key1 = QByteArray::fromHex("d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a");
        const QByteArray sig1 = QByteArray::fromHex(
            "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e39701cf9b46bd25bf5f0595bbe24655141438e7a100b");
        const QByteArray key2 = QByteArray::fromHex("3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c");
        const QByteArray sig2 = QByteArray::fromHex(
            "92a009a9f0d4cab8720e820b5f642540a2b27b5416503f8fb3762223ebdb69da085ac1e43e15996e458f3613d0f11d8c387b2eaeb4302aeeb00d291612bb0c00");
        QByteArray flipped = sig2;
        // One bit in the first half of the signature is changed; its length stays right, so only
        // the verification itself can refuse it.
        flipped[10] = char(flipped[10] ^ 0x01);

        // An empty message can be signed like any other and must not be taken for missing input.
        QTest::newRow("test 1, empty message") << key1 << QByteArray() << sig1 << true;
        QTest::newRow("test 2") << key2 << QByteArray::fromHex("72") << sig2 << true;
        QTest::newRow("test 2, other message") << key2 << QByteArray::fromHex("73") << sig2 << false;
        QTest::newRow("test 2, one bit flipped") << key2 << QByteArray::fromHex("72") << flipped << false;
        // Message and signature belong together, and only the key is wrong.
        QTest::newRow("test 2 under key 1") << key1 << QByteArray::fromHex("72") << sig2 << false;
    }

    void ed25519KnownAnswers()
    {
        QFETCH(QByteArray, publicKey);
        QFETCH(QByteArray, message);
        QFETCH(QByteArray, signature);
        QFETCH(bool, valid);

        const SignatureVerdict verdict =
            CodeSignature::verifyEd25519(message, signature, QString::fromLatin1(publicKey.toBase64()));
        QCOMPARE(verdict.trusted, valid);
        // A reason is given exactly when the signature is not trusted.
        QCOMPARE(verdict.reason.isEmpty(), valid);
    }
};

namespace {

// The child of defaultHandOverEndsTheProgramWithStatusZero: a program with
// an event loop that installs the signed installer of its profile with the
// service's real hooks. Returns 0 only when the service ended the loop.
int runHandOverChild(QCoreApplication &app)
{
    Settings settings;
    // No exchange is needed here, as the signed installer is already in the profile.
    settings.serverBase = QUrl(QStringLiteral("http://127.0.0.1:9"));
    settings.dataDir = qEnvironmentVariable("VIRELO_TEST_HANDOVER_DATA_DIR");
    settings.updatePublicKey = qEnvironmentVariable("VIRELO_TEST_HANDOVER_KEY");
    const AppDirs dirs(settings.dataDir);
#ifdef Q_OS_WIN
    // The program's own way of writing its lines there (UTF-8 to a pipe).
    logToFile(dirs.localDir() + QStringLiteral("/logs"));
#endif
    HttpClient http;
    // No hooks are passed, which leaves the service its real ones: this is what the test is about.
    UpdateService service(http, settings, dirs);

    // Keeps the task after the timer's callback has returned, until the event loop ends.
    std::optional<QCoro::Task<void>> running;
    // The lambda outlives the event loop below, and the coroutine needs it for as long as it runs,
    // because its captures are read from it.
    auto install = [&]() -> QCoro::Task<void> {
        try {
            co_await service.installUpdate(service.installerPath(), offeredVersion);
        } catch (const std::exception &e) {
            logWarning(errorText(e));
            // A refused or failed installation ends the loop with 3, which the parent reports with
            // the logged cause.
            QCoreApplication::exit(3);
        }
    };
    // Started from within the loop: an exit requested before exec() is running would have no
    // effect, and the program would then go on until the guard below.
    QTimer::singleShot(0, &app, [&] { running.emplace(install()); });
    // If nothing has ended the loop after 20 seconds, 4 tells the parent that the hand-over hung.
    QTimer::singleShot(20000, &app, [] { QCoreApplication::exit(4); });
    // 0 comes from the service's own quit, 3 from an error and 4 from the guard.
    return app.exec();
}

} // namespace

int main(int argc, char **argv)
{
    // Written out in place of QTest's macro because the same executable also serves as the child.
    QCoreApplication app(argc, argv);
    // Looked at before any test is created, so that the child does not run the tests, which would
    // start children in their turn.
    if (qEnvironmentVariableIsSet("VIRELO_TEST_HANDOVER_DATA_DIR"))
        return runHandOverChild(app);
    TestUpdateService test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "test_update_service.moc"
