// The video engine is loaded when a player first needs it: the real program
// shows its login screen without it; a player section shows its loading view
// while the engine loads, then plays; an engine that cannot be loaded is told
// in French in the error view, and "Réessayer" loads it once it is there.
// (One process: the engine, once loaded, stays loaded; the slots run in order.)

#include "services/app_context.h"
#include "app/virelo_app.h"
#include "fake_server.h"
#include "player_fixture.h"
#include "platform/preferences_store.h"
#include "platform/secure_store.h"
#include "player/mpv_engine.h"
#include "player/mpv_player.h"
#include "player/video_surface.h"
#include "services/secure_media_cache.h"
#include "test_support.h"
#include "screens/widget_wiring.h"
#include "widgets/video_player_section.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>

#ifdef Q_OS_WIN
#include <windows.h>
// After windows.h: it relies on its types.
#include <psapi.h>
#endif

using testing::runTask;

namespace {

// The shared libraries a process has mapped.
#ifdef Q_OS_WIN
QStringList mappedLibraries(qint64 pid)
{
    HANDLE process = OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ, FALSE, DWORD(pid));
    if (!process)
        return {};
    QStringList files;
    HMODULE modules[1024];
    DWORD needed = 0;
    if (EnumProcessModules(process, modules, sizeof(modules), &needed)) {
        for (DWORD i = 0; i < std::min<DWORD>(needed / sizeof(HMODULE), 1024); ++i) {
            wchar_t name[MAX_PATH];
            if (GetModuleFileNameExW(process, modules[i], name, MAX_PATH))
                files << QString::fromWCharArray(name).toLower();
        }
    }
    CloseHandle(process);
    return files;
}
#else
QStringList mappedLibraries(qint64 pid)
{
    QFile maps(QStringLiteral("/proc/%1/maps").arg(pid));
    if (!maps.open(QIODevice::ReadOnly))
        return {};
    QStringList files;
    for (const QByteArray &line : maps.readAll().split('\n')) {
        const int slash = line.indexOf('/');
        if (slash > 0 && line.contains(".so"))
            files << QString::fromLocal8Bit(line.mid(slash));
    }
    files.removeDuplicates();
    return files;
}
#endif

} // namespace

class TestLazyEngine : public QObject {
    Q_OBJECT

    testing::PlayerFixture fixture;
    // (the fixture's parts, by the names the tests use)
    QTemporaryDir &media = fixture.media;
    fake::FakeContentServer &server = fixture.server;
    std::unique_ptr<AppContext> &context = fixture.context;
    std::unique_ptr<VireloApp> &window = fixture.window;
    QPointer<VideoPlayerSection> section;

private slots:
    void initTestCase()
    {
        QVERIFY2(fixture.serveClip(QStringLiteral("lecon.mp4"), 3, QSize(320, 240), false), "ffmpeg could not make the test clip");
        server.setSpecialSubjects(QStringLiteral("francais"), {fake::Subject{1, QStringLiteral("videos/lecon.mp4")}});
        server.start();
        testing::PlayerFixture::playOnSurfaceWithoutSound();

        QVERIFY(fixture.startContext());
        QVERIFY(fixture.showWindow(QSize(900, 600)));
    }

    void cleanupTestCase() { fixture.reset(); }

    // The program on its login screen has not mapped the engine, nor any of
    // the libraries that only the engine brings.
    void loginScreenWithoutEngine()
    {
        testing::TempProfile programProfile;
        QProcess program;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        program.setProcessEnvironment(env);
        program.setProcessChannelMode(QProcess::MergedChannels);
        program.start(QCoreApplication::applicationDirPath() + QStringLiteral("/virelo"),
                      {QStringLiteral("--data-dir"), programProfile.dataDir(), QStringLiteral("--server-base"), server.baseUrl()});
        QString console;
        QVERIFY(testing::spinUntil(
            [&] {
                program.waitForReadyRead(50);
                console += QString::fromUtf8(program.readAll());
                return console.contains(QStringLiteral("👤 Utilisateur connecté : false"));
            },
            30000));
        QTest::qWait(1000); // the login screen is up and idle
        const QStringList libraries = mappedLibraries(program.processId());
        program.kill();
        program.waitForFinished(5000);
        QVERIFY2(libraries.size() > 10, qPrintable(libraries.join('\n'))); // the maps were read
        for (const QString &library : libraries) {
            for (const char *engineOnly : {"libmpv", "libavcodec", "libavformat", "libavfilter", "libswscale"})
                QVERIFY2(!library.contains(QLatin1String(engineOnly)), qPrintable(library));
        }
        QVERIFY2(!console.contains(QStringLiteral("Chargement du moteur vidéo")), qPrintable(console));
    }

    // An engine library that cannot be loaded: the error view in French, the
    // loader's own words in the log only.
    void engineMissingShowsFrenchError()
    {
        QVERIFY(!MpvEngine::isLoaded());
        const QString missing = media.filePath(QStringLiteral("absent/libmpv.so.2"));
        qputenv("VIRELO_MPV_LIBRARY", missing.toLocal8Bit());
        testing::LogCapture log;
        section = new VideoPlayerSection(videoPlayerServices(*context));
        window->replace(section);
        section->setSubject(QStringLiteral("FRANÇAIS"), 1, true);
        QCOMPARE(section->currentView(), QStringLiteral("loadingView"));
        QTRY_VERIFY_WITH_TIMEOUT(!section->isLoading(), 30000);
        qunsetenv("VIRELO_MPV_LIBRARY");

        QCOMPARE(section->currentView(), QStringLiteral("errorView"));
        QVERIFY(!MpvEngine::isLoaded());
        const QString message = section->errorMessage().value_or(QString());
        QCOMPARE(message, QStringLiteral("Impossible de charger le sujet 1 en FRANÇAIS.\n\nErreur: Exception: Lecteur vidéo "
                                         "indisponible : le moteur vidéo (libmpv) est introuvable ou ne peut pas être "
                                         "chargé sur cet ordinateur"));
        QCOMPARE(section->findChild<QLabel *>(QStringLiteral("errorMessage"))->text(), message);
        QVERIFY(log.contains(QStringLiteral("[Lecteur] ❌ Chargement du moteur vidéo impossible : ")));
        bool rawInLog = false;
        for (const QString &line : log.lines())
            rawInLog = rawInLog || line.contains(missing) || line.contains(QDir::toNativeSeparators(missing));
        QVERIFY(rawInLog);
        QVERIFY(!message.contains(missing));
    }

    // "Réessayer" once the library is there: the loading view while the
    // engine loads on its worker, then the lesson paused on its first frames.
    void loadingViewUntilEngineThenPlays()
    {
        QVERIFY(section);
        QVERIFY(!MpvEngine::isLoaded());
        QVERIFY(!section->player()->hasEngine());
        auto *retry = section->findChild<QPushButton *>(QStringLiteral("errorRetryButton"));
        QVERIFY(retry && retry->isVisible());
        retry->click();
        // The engine is loading on a worker: the loading view shows meanwhile.
        QCOMPARE(section->currentView(), QStringLiteral("loadingView"));
        QVERIFY(section->findChild<QWidget *>(QStringLiteral("loadingView"))->isVisible());
        QVERIFY(!MpvEngine::isLoaded());

        QTRY_VERIFY_WITH_TIMEOUT(!section->isLoading(), 30000);
        QVERIFY2(section->currentView() == QStringLiteral("playerView"), qPrintable(section->errorMessage().value_or(QString())));
        QVERIFY(MpvEngine::isLoaded());
        QVERIFY(section->player()->hasEngine());
        QVERIFY(!section->player()->isPlaying());
        QTRY_VERIFY(section->player()->duration() > 2);
        QTRY_VERIFY(section->surface() && section->surface()->framesDrawn() > 0);
    }

    // A player made once the engine is loaded has its handle at once.
    void laterPlayersStartAtOnce()
    {
        QVERIFY(MpvEngine::isLoaded());
        MpvPlayer player({.videoSurface = false, .audioOutput = QStringLiteral("null")});
        QVERIFY(player.hasEngine());
    }
};

QTEST_MAIN(TestLazyEngine)
#include "test_lazy_engine.moc"
