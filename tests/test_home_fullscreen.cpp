// The lesson from the home screen to full screen and back, on the real
// engine drawing through OpenGL on the virtual display, against the fake
// content server, under each audio situation a learner's machine can be in:
// the picture changes surface without the file being ended, reloaded or
// sought; position and paused/playing state are kept both ways.

#include "services/app_context.h"
#include "app/virelo_app.h"
#include "fake_server.h"
#include "player_fixture.h"
#include "platform/secure_store.h"
#include "player/mpv_player.h"
#include "player/video_surface.h"
#include "screen_profiles.h"
#include "screens/home_screen.h"
#include "test_pattern.h"
#include "test_support.h"
#include "widgets/fullscreen_video_page.h"
#include "widgets/video_player_section.h"

#include <QElapsedTimer>
#include <QLabel>
#include <QProcess>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>

using fake::Subject;
using testing::runTask;

namespace {

// Whether the surface shows the test pattern, not a black frame.
bool showsPicture(VideoSurface *surface)
{
    return testing::showsTestPattern(surface->grabPicture());
}

// A sound server of its own with a sink that plays to nowhere, on a private
// socket: a machine with a working audio output.
class NullSinkSoundServer {
public:
    ~NullSinkSoundServer() { stop(); }

    bool start()
    {
        const QString program = QStandardPaths::findExecutable(QStringLiteral("pulseaudio"));
        if (program.isEmpty() || !m_dir.isValid())
            return false;
        m_socket = m_dir.filePath(QStringLiteral("native"));
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), m_dir.path());
        env.insert(QStringLiteral("HOME"), m_dir.path());
        m_process.setProcessEnvironment(env);
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_process.start(program, {QStringLiteral("--daemonize=no"), QStringLiteral("-n"), QStringLiteral("--exit-idle-time=-1"),
                                  QStringLiteral("--use-pid-file=no"), QStringLiteral("--log-target=stderr"),
                                  QStringLiteral("--log-level=error"),
                                  QStringLiteral("-L"), QStringLiteral("module-null-sink"),
                                  QStringLiteral("-L"), QStringLiteral("module-native-protocol-unix auth-anonymous=1 socket=") + m_socket});
        if (!m_process.waitForStarted(5000))
            return false;
        return testing::spinUntil([this] { return QFile::exists(m_socket); }, 10000);
    }
    void stop()
    {
        if (m_process.state() == QProcess::NotRunning)
            return;
        m_process.terminate();
        if (!m_process.waitForFinished(5000))
            m_process.kill();
        m_process.waitForFinished(2000);
    }
    QString address() const { return QStringLiteral("unix:") + m_socket; }

private:
    QTemporaryDir m_dir;
    QString m_socket;
    QProcess m_process;
};

} // namespace

class TestHomeFullscreen : public QObject {
    Q_OBJECT

    // The clip and the server (the screens here are built over real stores).
    testing::PlayerFixture fixture;
    fake::FakeContentServer &server = fixture.server;
    testing::ScreenProfiles profiles;
    std::unique_ptr<VireloApp> app;
    NullSinkSoundServer sound;
    QByteArray savedPulseServer;

    HomeScreen *home() { return app->findChild<HomeScreen *>(); }

    // Plays for a while and says whether frames were drawn on the surface and
    // the position went forward.
    bool advances(MpvPlayer *player, VideoSurface *surface)
    {
        const quint64 frames = surface->framesDrawn();
        const double from = player->position();
        return testing::spinUntil([&] { return surface->framesDrawn() >= frames + 10 && player->position() > from + 0.4; },
                                  10000);
    }

private slots:
    void initTestCase()
    {
        QVERIFY2(fixture.serveClip(QStringLiteral("lecon.mp4"), 30), "ffmpeg could not make the test clip");
        server.start();
        savedPulseServer = qgetenv("PULSE_SERVER");
    }

    void cleanup()
    {
        app.reset();
        profiles.retire();
        sound.stop();
        if (savedPulseServer.isNull())
            qunsetenv("PULSE_SERVER");
        else
            qputenv("PULSE_SERVER", savedPulseServer);
        MpvPlayer::setDefaultOptions({});
    }

    void fullScreenKeepsTheLesson_data()
    {
        QTest::addColumn<QString>("audio");
        QTest::addColumn<QString>("audioOutput");
        QTest::addColumn<QString>("outputInUse");
        // The engine's own null output: audio is decoded and timed, played nowhere.
        QTest::newRow("null output") << "null" << "null" << "null";
#ifdef Q_OS_WIN
        // Windows' own sound output, which every Windows has (under Wine, on
        // the sound server that scripts/windows test starts); there is no
        // machine without it to try.
        QTest::newRow("Windows sound output") << "system" << "" << "wasapi";
#else
        // A sound server is reached by the program's own choice of outputs
        // and plays to a sink of its own.
        QTest::newRow("working audio output") << "sound server" << "" << "pulse";
        // The program's own choice where no output works (no sound card, no
        // sound server): the lesson plays without sound.
        QTest::newRow("no audio output available") << "none" << "" << "";
#endif
    }
    void fullScreenKeepsTheLesson()
    {
        QFETCH(QString, audio);
        QFETCH(QString, audioOutput);
        QFETCH(QString, outputInUse);
        if (audio == QLatin1String("sound server")) {
            // scripts/setup installs pulseaudio, so scripts/test and CI always
            // run this row; only a hand-made build machine without it skips it
            // (the other two rows still cover the full-screen move).
            if (!sound.start())
                QSKIP("no sound server program (pulseaudio) here: scripts/setup installs it");
            qputenv("PULSE_SERVER", sound.address().toUtf8());
        } else if (audio == QLatin1String("none")) {
            // Nothing answers there: the automatic choice finds no output.
            qputenv("PULSE_SERVER", QByteArray("unix:/nonexistent/virelo-sound"));
        }
        MpvPlayer::setDefaultOptions({.videoSurface = true, .audioOutput = audioOutput});

        server.clearSubjects();
        server.setSpecialSubjects(QStringLiteral("francais"), {Subject{1, QStringLiteral("videos/lecon.mp4")}});
        AppContext &context = profiles.start(server.baseUrl());
        QVERIFY(profiles.initMediaCache());
        QVERIFY(profiles.signIn());

        // The real home screen, as after sign-in.
        app = std::make_unique<VireloApp>(context, true);
        app->resize(1280, 800);
        app->show();
        QVERIFY(QTest::qWaitForWindowExposed(app.get()));
        app->activateWindow();
        QVERIFY(home());
        QTRY_VERIFY_WITH_TIMEOUT(home()->isInitialized(), 10000);
        VideoPlayerSection *section = home()->playerSection();
        QVERIFY(section);
        QTRY_VERIFY_WITH_TIMEOUT(!section->isLoading(), 30000);
        QCOMPARE(section->currentView(), QStringLiteral("playerView"));
        MpvPlayer *player = section->player();
        QTRY_VERIFY(player->duration() > 0);
        const QString path = player->currentPath();
        qInfo("sortie audio de mpv : %s", qPrintable(player->audioOutputInUse()));
        QCOMPARE(player->audioOutputInUse(), outputInUse);
        VideoSurface *surface = section->surface();
        QTRY_VERIFY(surface->holdsRenderContext());

        QSignalSpy loads(player, &MpvPlayer::fileLoaded);
        QSignalSpy seeks(player, &MpvPlayer::seekRequested);
        QSignalSpy durations(player, &MpvPlayer::durationChanged);
        QSignalSpy contexts(player, &MpvPlayer::renderContextChanged);

        // Paused at about 2 s, then full screen: still paused, same place.
        player->play();
        QTRY_VERIFY_WITH_TIMEOUT(player->position() > 2.0, 30000); // generous: a busy or sanitized build plays late
        runTask(player->setPausedAndWait(true));
        QTRY_VERIFY(!player->isPlaying());
        QTest::qWait(200);
        double reached = player->position();
        QToolButton *fullscreen = section->findChild<QToolButton *>(QStringLiteral("fullscreenButton"));
        QVERIFY(fullscreen);
        fullscreen->click();
        auto *page = qobject_cast<FullscreenVideoPage *>(app->currentScreen());
        QVERIFY(page);
        VideoPlayerSection *inner = page->section();
        QTRY_VERIFY(inner->surface() && inner->surface()->isVisible());
        QTest::qWait(500);
        QVERIFY(!player->isPlaying());
        QVERIFY(inner->isPaused());
        QVERIFY2(std::abs(player->position() - reached) < 0.5,
                 qPrintable(QStringLiteral("%1 → %2").arg(reached).arg(player->position())));
        QTRY_VERIFY(showsPicture(inner->surface()));
        QTRY_VERIFY(inner->findChild<QLabel *>(QStringLiteral("infoTime"))->text().endsWith(QStringLiteral(" / 00:30")));

        // Frames advance in full screen.
        QTest::keyClick(page, Qt::Key_Space);
        QTRY_VERIFY(player->isPlaying());
        QVERIFY(advances(player, inner->surface()));
        QVERIFY(showsPicture(inner->surface()));

        // Escape while it plays: back home, still playing, from where it was.
        reached = player->position();
        QElapsedTimer clock;
        clock.start();
        QTest::keyClick(page, Qt::Key_Escape);
        QTRY_COMPARE(app->currentScreen(), static_cast<QWidget *>(home()));
        QCOMPARE(home()->playerSection(), section);
        QTRY_VERIFY(section->surface()->isVisible());
        QVERIFY(player->isPlaying());
        QVERIFY(!section->isPaused());
        const double expected = reached + clock.elapsed() / 1000.0;
        QVERIFY2(std::abs(player->position() - expected) < 0.5,
                 qPrintable(QStringLiteral("%1 → %2 (attendu %3)").arg(reached).arg(player->position()).arg(expected)));
        QVERIFY(advances(player, section->surface()));
        QTRY_VERIFY(showsPicture(section->surface()));

        // Full screen while it plays: it keeps playing; pause there, then the
        // exit control: home, paused at the same place.
        reached = player->position();
        clock.restart();
        fullscreen->click();
        page = qobject_cast<FullscreenVideoPage *>(app->currentScreen());
        QVERIFY(page);
        inner = page->section();
        QTRY_VERIFY(inner->surface() && inner->surface()->isVisible());
        QVERIFY(player->isPlaying());
        QVERIFY(!inner->isPaused());
        QVERIFY(std::abs(player->position() - (reached + clock.elapsed() / 1000.0)) < 0.5);
        QVERIFY(advances(player, inner->surface()));
        QTest::keyClick(page, Qt::Key_Space);
        QTRY_VERIFY(!player->isPlaying());
        QTest::qWait(200);
        reached = player->position();
        page->findChild<QToolButton *>(QStringLiteral("exitFullscreenButton"))->click();
        QTRY_COMPARE(app->currentScreen(), static_cast<QWidget *>(home()));
        QTRY_VERIFY(section->surface()->isVisible());
        QTest::qWait(300);
        QVERIFY(!player->isPlaying());
        QVERIFY(section->isPaused());
        QVERIFY(std::abs(player->position() - reached) < 0.5);
        QTRY_VERIFY(showsPicture(section->surface()));

        // Never ended, reloaded, sought or detached from its picture.
        QCOMPARE(player->currentPath(), path);
        QVERIFY(player->duration() > 29);
        QCOMPARE(loads.size(), 0);
        QCOMPARE(seeks.size(), 0);
        QCOMPARE(durations.size(), 0);
        QCOMPARE(contexts.size(), 0);
        QVERIFY(surface->holdsRenderContext());
        QVERIFY(section->findChild<QLabel *>(QStringLiteral("infoTime"))->text().endsWith(QStringLiteral(" / 00:30")));
        QCOMPARE(section->redecryptCount(), 1);

        // Still the home screen's lesson: a click on the video plays it.
        QWidget *area = section->findChild<QWidget *>(QStringLiteral("videoArea"));
        QTest::mouseClick(area, Qt::LeftButton, {}, area->rect().center());
        QTRY_VERIFY(player->isPlaying());
        QVERIFY(advances(player, section->surface()));
    }
};

QTEST_MAIN(TestHomeFullscreen)
#include "test_home_fullscreen.moc"
