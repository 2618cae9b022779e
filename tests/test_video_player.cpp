// The video player section and the full-screen page on the real engine,
// drawing through OpenGL on the virtual display, against the fake content
// server: loading, the explanatory views, the controls, the keyboard, the
// volume indicator, the move to full screen and back, the lifecycle, and the
// screen wake lock over a fake screen saver on the private session bus.
//
// One executable per module: these are the player section's behaviours, with
// its full-screen page (test_video_player_opengl runs some of these functions
// again by name, drawing through OpenGL). Over 600 lines because every view,
// control and key is checked on the real engine, each from the playing state
// it needs.

#include "services/app_context.h"
#include "app/virelo_app.h"
#include "fake_server.h"
#include "player_fixture.h"
#include "platform/preferences_store.h"
#include "platform/secure_store.h"
#include "platform/wake_lock.h"
#include "player/mpv_player.h"
#include "player/player_icons.h"
#include "player/video_surface.h"
#include "services/secure_media_cache.h"
#include "services/video_service.h"
#include "test_pattern.h"
#include "test_support.h"
#include "screens/widget_wiring.h"
#include "widgets/fullscreen_video_page.h"
#include "widgets/video_player_section.h"

#include <QAbstractButton>
#include <QApplication>
#ifdef Q_OS_WIN
#include <windows.h>
#else
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#endif
#include <QDateTime>
#include <QDirIterator>
#include <QFile>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QProcess>
#include <QScopeGuard>
#include <QScreen>
#include <QPushButton>
#include <QSignalSpy>
#include <QSlider>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QToolButton>

using fake::Subject;
using testing::runTask;

namespace {

// Whether the surface shows a picture (the test pattern), not a black frame.
bool showsPicture(VideoSurface *surface)
{
    // Takes a single sample and does not wait. Drawing follows the event loop, so the tests call
    // it inside QTRY_VERIFY, which samples again until the pattern appears.
    return testing::showsTestPattern(surface->grabPicture());
}

// Whether the display itself shows the test pattern where the surface is:
// what the window's composition put on screen, not the surface's own buffer.
bool screenShowsPicture(VideoSurface *surface)
{
    QWidget *window = surface->window();
    // grabWindow() counts from the window's top-left corner, so the surface's own origin is first
    // mapped into the window. Without the mapping the grab would cover the wrong part of the
    // display.
    const QRect where(surface->mapTo(window, QPoint(0, 0)), surface->size());
    return testing::showsTestPattern(
        window->screen()->grabWindow(window->winId(), where.x(), where.y(), where.width(), where.height()).toImage());
}

// Compares drawn pixels, since two pixmaps made separately are different objects even with the
// same picture. Both are brought to one image format first, because QImage treats images of
// different formats as unequal.
bool samePixmap(const QPixmap &a, const QPixmap &b)
{
    return a.toImage().convertToFormat(QImage::Format_ARGB32) == b.toImage().convertToFormat(QImage::Format_ARGB32);
}

} // namespace

// A screen saver on the private session bus, as the desktop provides it.
class FakeScreenSaver : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.ScreenSaver")
public:
    QStringList inhibitions; // "application|reason"
    QList<uint> lifted;
    // Raised before it is handed out: the first Inhibit() returns 42, and from then on the field
    // holds the cookie given last. The tests rely on this when they compare it with the last entry
    // of lifted.
    uint nextCookie = 41;

public slots:
    // The slot's name and its argument and return types form the D-Bus method that callers look
    // up, so they have to stay as the screen saver interface spells them.
    uint Inhibit(const QString &application, const QString &reason)
    {
        // The bar lets a test take the reason alone with section('|', 1), whatever application
        // name came before it.
        inhibitions << application + QLatin1Char('|') + reason;
        return ++nextCookie;
    }
    void UnInhibit(uint cookie) { lifted << cookie; }
};

// The server and the two clips are set up once and serve the whole run, while init() and cleanup()
// give each test function, and each data row, its own context, window and panel. A test therefore
// starts with no subject chosen. The load helpers bring the panel to the state a test needs, and
// the test then acts through real widgets found by object name and compares the panel with the
// player behind it.
class TestVideoPlayer : public QObject {
    Q_OBJECT

    testing::PlayerFixture fixture;
    // (the fixture's parts, by the names the tests use)
    QTemporaryDir &media = fixture.media;
    // These references are bound to members of fixture, so fixture has to be declared above them:
    // members are initialised in the order of declaration.
    fake::FakeContentServer &server = fixture.server;
    std::unique_ptr<AppContext> &context = fixture.context;
    std::unique_ptr<VireloApp> &window = fixture.window;
    // Becomes null when the panel is destroyed, which panelClosedDuringLoad waits for. A test that
    // puts a new panel in the window must point this at it, because the helpers below work on
    // whatever it holds.
    QPointer<VideoPlayerSection> section;

    template <typename T>
    T *child(QObject *parent, const QString &name)
    {
        // Searches the whole tree under parent and gives null when no object has both this type
        // and this name. fullScreenAndBack uses the null to show that a button does not exist;
        // elsewhere the result is used directly, so a renamed widget breaks these tests.
        return parent->findChild<T *>(name);
    }
    QWidget *area() { return child<QWidget>(section, QStringLiteral("videoArea")); }

    // Returns once the load has ended, in whichever view it ended: a missing subject or a failure
    // counts as an end too. Tests that expect an error call this one, tests that need a video call
    // loadPlayable().
    void load(const QString &language, int number, bool special = true)
    {
        // setSubject() marks the panel as loading before it returns, so the wait below cannot
        // mistake the state before the load for its end.
        section->setSubject(language, number, special);
        QTRY_VERIFY_WITH_TIMEOUT(!section->isLoading(), 30000);
    }
    void loadPlayable(int number)
    {
        load(QStringLiteral("FRANÇAIS"), number);
        // The three flags stand for the three failure views, so all must be clear. Only one of
        // them carries a text, hence the question mark printed when the load failed without a
        // message.
        QVERIFY2(!section->errorMessage() && !section->videoNotFound() && !section->isNetworkError(),
                 qPrintable(section->errorMessage().value_or(QStringLiteral("?"))));
        // The duration is waited for separately, after the load. The seek, slider and end-of-video
        // checks calculate with it and would work with 0 if they started sooner.
        QTRY_VERIFY(section->player()->duration() > 0);
    }
    // Moves the player and returns when its reported position is within 0.3 s of the target. The
    // position is checked twice, 50 ms apart, because a report from before the seek can still
    // arrive and would give the next key or button a wrong starting point.
    void seekAndSettle(double seconds)
    {
        MpvPlayer *player = section->player();
        player->seek(seconds);
        QTRY_VERIFY(std::abs(player->position() - seconds) < 0.3);
        QTest::qWait(50); // let a late position report pass
        QTRY_VERIFY(std::abs(player->position() - seconds) < 0.3);
    }
    // Waits until the player itself reports the new volume, so that a key pressed next counts its
    // step of 5 from this value and not from the previous one.
    void setVolumeAndSettle(double volume)
    {
        section->player()->setVolume(volume);
        QTRY_COMPARE(section->player()->volume(), volume);
    }

private slots:
    void initTestCase()
    {
        // One clip of 5 s for tests that just need a video, and one of 20 s for those that seek by
        // 5 or 10 s or need playback to go on for a while. Without ffmpeg the run stops here, with
        // the reason.
        QVERIFY2(fixture.serveClip(QStringLiteral("court.mp4"), 5) && fixture.serveClip(QStringLiteral("long.mp4"), 20),
                 "ffmpeg could not make the test clips");
        server.start();
        // Set before init() creates the first panel, so that the players of the whole run are made
        // with it.
        testing::PlayerFixture::playOnSurfaceWithoutSound();
    }

    void init()
    {
        // The server outlives the tests, so scripted delays, added files and counted requests from
        // the previous one are dropped before the lists are filled again and the context starts.
        server.resetForNextTest();
        server.clearSubjects();
        // Subject 3 is listed although no clip is served under its path: the lists know it and its
        // download answers 404, which explanatoryViews needs. Subject 1 lasts 5 s, subject 2 lasts
        // 20 s.
        server.setSpecialSubjects(QStringLiteral("francais"),
                                  {Subject{1, QStringLiteral("videos/court.mp4")}, Subject{2, QStringLiteral("videos/long.mp4")},
                                   Subject{3, QStringLiteral("videos/absente.mp4")}});
        // The same number and the same clip as in French, so inputChanges can change the language
        // alone. It stands in the special list and not in the standard one, so asking for it with
        // special set to false finds nothing.
        server.setSpecialSubjects(QStringLiteral("fongbe"), {Subject{1, QStringLiteral("videos/court.mp4")}});

        // The context starts after the lists are in place, and the panel is built from the
        // context, so these steps keep this order.
        QVERIFY(fixture.startContext());
        section = fixture.showSection(QSize(1100, 700));
        QVERIFY(section);
    }

    // Qt Test calls this after a failed test as well, so a window or context left by an early
    // return does not reach the next one.
    void cleanup() { fixture.reset(); }

    // Works on the panel as init() leaves it, without a subject. The two time labels differ here:
    // the one in the progress bar shows zeros, the one in the information bar stays empty until
    // there is a duration to show.
    void timesBeforeTheDurationIsKnown()
    {
        QCOMPARE(child<QLabel>(section, QStringLiteral("progressTime"))->text(), QStringLiteral("00:00 / 00:00"));
        QCOMPARE(child<QLabel>(section, QStringLiteral("infoTime"))->text(), QString());
        QCOMPARE(child<QSlider>(section, QStringLiteral("seekSlider"))->value(), 0);
        QVERIFY(section->isLoading()); // no subject yet: nothing loaded
    }

    // Follows one lesson through a whole first use: loaded and paused, started by a click,
    // controls hidden and brought back by a key, then loaded again in a second panel. The steps
    // build on each other, so their order matters.
    void loadEndsPausedNearTheStart()
    {
        testing::LogCapture log;
        loadPlayable(1);
        MpvPlayer *player = section->player();
        QCOMPARE(section->currentView(), QStringLiteral("playerView"));
        QVERIFY(section->isPaused());
        QVERIFY(!player->isPlaying());
        // An upper bound rather than exactly 0, since the engine may have moved a little into the
        // clip by the time it stands paused.
        QVERIFY2(player->position() < 1.5, qPrintable(QString::number(player->position())));
        QVERIFY(child<QWidget>(section, QStringLiteral("playOverlay"))->isVisible());
        QVERIFY(child<QWidget>(section, QStringLiteral("progressBar"))->isVisible());
        QCOMPARE(child<QToolButton>(section, QStringLiteral("playPauseButton"))->accessibleName(), QStringLiteral("Lecture"));
        QCOMPARE(child<QLabel>(section, QStringLiteral("infoTitle"))->text(), QStringLiteral("Sujet 1 - FRANÇAIS"));
        // The expected text is worked out again at each attempt from the player's current
        // position, so a position report arriving during the wait changes both sides alike.
        QTRY_COMPARE(child<QLabel>(section, QStringLiteral("infoTime"))->text(),
                     VideoPlayerSection::_formatDuration(player->position()) + QStringLiteral(" / 00:05"));
        // No plain copy exists in this fresh context, so the first load had to decrypt the lesson
        // once. The second panel at the end of the test finds that copy and stays at 0.
        QCOMPARE(section->redecryptCount(), 1);
        QVERIFY(log.contains(QStringLiteral("[VideoCache] Sujet 1 (FRANÇAIS) : cache invalide ou absent → redéchiffrement en cours...")));
        QVERIFY(area()->hasFocus());
        QTRY_VERIFY(section->surface()->holdsRenderContext());
        QTRY_VERIFY(showsPicture(section->surface()));
        // The surface draws the way the run asks for (the lessons are played both ways).
        const QByteArray rendering = qgetenv("VIRELO_RENDU_VIDEO");
        // When the variable is not set, the surface chooses for itself and nothing is checked.
        // When it is set, opengl expects OpenGL drawing and other values expect software drawing.
        if (!rendering.isEmpty())
            QCOMPARE(section->surface()->rendering(),
                     rendering == "opengl" ? VideoSurface::Rendering::OpenGl : VideoSurface::Rendering::Software);

        // A click starts it and hides the overlay.
        QTest::mouseClick(area(), Qt::LeftButton, {}, area()->rect().center());
        // Starting goes through the engine, so it is waited for. The panel's paused state and the
        // overlay are then checked at once, because they must agree with the player as soon as it
        // reports playing.
        QTRY_VERIFY(player->isPlaying());
        QVERIFY(!section->isPaused());
        QVERIFY(!child<QWidget>(section, QStringLiteral("playOverlay"))->isVisible());
        // The button shows "pause" now, and says it.
        QCOMPARE(child<QToolButton>(section, QStringLiteral("playPauseButton"))->accessibleName(), QStringLiteral("Pause"));
        QCOMPARE(child<QToolButton>(section, QStringLiteral("playPauseButton"))->toolTip(), QStringLiteral("Pause (Espace)"));

        // Playing with the pointer outside the video: no progress bar, until a key is pressed.
        QTest::mouseMove(window.get(), child<QWidget>(section, QStringLiteral("infoBar"))->mapTo(window.get(), QPoint(5, 5)));
        QTRY_VERIFY(!section->isHovering());
        QTRY_VERIFY(!child<QWidget>(section, QStringLiteral("progressBar"))->isVisible());
        QTest::keyClick(area(), Qt::Key_A);
        QVERIFY(section->keyboardActive());
        QVERIFY(child<QWidget>(section, QStringLiteral("progressBar"))->isVisible());
        QVERIFY(player->isPlaying()); // an unknown key does nothing else
        QCOMPARE(section->findChild<QTimer *>(QStringLiteral("keyboardTimer"))->interval(), 3000);
        // The keyboard timer runs for 3 s, and the limit of 6 s leaves room for a slow machine.
        QTRY_VERIFY_WITH_TIMEOUT(!section->keyboardActive(), 6000);
        QVERIFY(!child<QWidget>(section, QStringLiteral("progressBar"))->isVisible());

        // Reused on the next load of the same subject, in a new panel.
        log.clear();
        auto *again = new VideoPlayerSection(videoPlayerServices(*context));
        window->replace(again);
        // The helpers use this pointer, so it has to follow the new panel before loadPlayable() is
        // called. The context stays the same, and with it the stored lesson and its plain copy.
        section = again;
        loadPlayable(1);
        QCOMPARE(section->redecryptCount(), 0);
        QVERIFY(log.contains(QStringLiteral("[VideoCache] Sujet 1 (FRANÇAIS) : cache valide, lecture directe (0 redéchiffrement pour ce sujet).")));
    }

    // Under the loading view the surface is not composed into the window: the
    // lesson's first frame goes into its buffer, and the first composition
    // after the load puts that frame on screen, with nothing more drawn.
    void firstFrameDrawnUnderTheLoadingView()
    {
        VideoSurface *surface = section->surface();
        QVERIFY(surface->isCovered()); // no subject yet: the loading view
        quint64 shownWhileCovered = 0;
        // Counts frames shown while the loading view still covers the surface. The state is read
        // inside the signal, at the moment of the frame, because afterwards the surface is
        // uncovered and the difference is lost.
        const QMetaObject::Connection counting = connect(surface, &VideoSurface::frameShown, this, [&] {
            if (surface->isCovered())
                ++shownWhileCovered;
        });
        // The lambda writes to a local variable, while its context object, the test class, lives
        // on. The guard cuts the connection on every way out, including a failed check, so a later
        // frame cannot write to a variable that is gone.
        const auto stopCounting = qScopeGuard([&] { disconnect(counting); });
        // Created before setSubject() so the signal cannot be missed. Waiting for it, instead of
        // polling as load() does, lets the checks below run right after the load settles.
        QSignalSpy settled(section, &VideoPlayerSection::loadSettled);
        // The composition that uncovers the frame may come in the same pass
        // of the event loop as the end of the load: count from before it.
        const quint64 before = surface->framesDrawn();
        section->setSubject(QStringLiteral("FRANÇAIS"), 2, true);
        QVERIFY(surface->isCovered());
        QVERIFY(settled.wait(30000));
        QCOMPARE(section->currentView(), QStringLiteral("playerView"));
        QVERIFY(!surface->isCovered());
        QCOMPARE(shownWhileCovered, quint64(0));
        QTRY_VERIFY(surface->framesDrawn() > before);
        // Looks at the display and not at the surface's buffer: the buffer could hold the frame
        // while the window never showed it.
        QTRY_VERIFY(screenShowsPicture(surface));
        QVERIFY(section->isPaused());
    }

    // One row for each way a load can end without a video: the view expected on screen and the
    // button that starts the next attempt from it.
    void explanatoryViews_data()
    {
        QTest::addColumn<QString>("situation");
        QTest::addColumn<QString>("view");
        QTest::addColumn<QString>("button");
        QTest::newRow("subject not in the lists") << "absent" << "notFoundView" << "notFoundRefreshButton";
        QTest::newRow("no connection") << "offline" << "networkErrorView" << "networkRetryButton";
        // (the server answers 404: nothing is stored, the learner reads why)
        QTest::newRow("other failure") << "missing file" << "errorView" << "errorRefreshButton";
    }
    // Brings about one failure, checks that its view and no other state is reported, then removes
    // the cause and presses the row's button. The missing subject stays missing, so that row ends
    // after its refresh.
    void explanatoryViews()
    {
        QFETCH(QString, situation);
        QFETCH(QString, view);
        QFETCH(QString, button);
        int number = 1;
        if (situation == QLatin1String("absent")) {
            // No list that init() fills holds this number.
            number = 99;
        } else if (situation == QLatin1String("offline")) {
            // The lists are known from an earlier run; the server is gone.
            runTask(context->videoService().getAllSubjectsForLanguage(QStringLiteral("FRANÇAIS")));
            // Stopped after the lists were fetched, so the subject is known and it is the
            // connection that fails. Without the lists, the row would not test a known lesson that
            // cannot be downloaded.
            server.stop();
        } else {
            number = 3; // its video is not on the server (404)
        }

        // Started after the preparation above, so the captured lines come from the load under
        // test.
        testing::LogCapture log;
        QSignalSpy refreshes(section.data(), &VideoPlayerSection::refreshRequested);
        load(QStringLiteral("FRANÇAIS"), number);
        QCOMPARE(section->currentView(), view);
        QWidget *shown = child<QWidget>(section, view);
        QVERIFY(shown->isVisible());
        // Exactly one of the three states is set in each row. With the server gone, for example,
        // isNetworkError() is true, videoNotFound() is false and errorMessage() holds nothing,
        // although the failure is still logged.
        QCOMPARE(section->videoNotFound(), situation == QLatin1String("absent"));
        QCOMPARE(section->isNetworkError(), situation == QLatin1String("offline"));
        QCOMPARE(section->errorMessage().has_value(), situation == QLatin1String("missing file"));
        // A subject that is in no list counts as an ordinary answer and is not logged as a loading
        // error; the other two rows are.
        QCOMPARE(log.contains(QStringLiteral("Erreur de chargement du sujet : ")), situation != QLatin1String("absent"));

        if (situation == QLatin1String("absent")) {
            QCOMPARE(child<QLabel>(shown, QStringLiteral("notFoundViewTitle"))->text(), QStringLiteral("Sujet non disponible"));
            QCOMPARE(child<QLabel>(shown, QStringLiteral("notFoundViewText"))->text(),
                     QStringLiteral("Vous n'avez pas encore ajouté de sujet pour ce langage."));
            // "Actualiser" starts the owner's refresh and loads again.
            child<QPushButton>(shown, button)->click();
            // The click is passed on once to the owner, and the panel also loads again by itself.
            // Number 99 is still in no list, so the same view comes back.
            QCOMPARE(refreshes.count(), 1);
            QTRY_VERIFY_WITH_TIMEOUT(!section->isLoading(), 30000);
            QVERIFY(section->videoNotFound());
            return;
        }
        if (situation == QLatin1String("offline")) {
            QCOMPARE(child<QLabel>(shown, QStringLiteral("networkErrorViewTitle"))->text(), QStringLiteral("Pas de connexion internet"));
            QCOMPARE(child<QLabel>(shown, QStringLiteral("networkErrorViewText"))->text(),
                     QStringLiteral("Vérifiez votre connexion Wi-Fi ou données mobiles, puis réessayez."));
            // The same port as before: the context goes on using the address it was given at the
            // start.
            server.start(server.port());
        } else {
            const QString message = *section->errorMessage();
            QVERIFY2(message.startsWith(QStringLiteral("Impossible de charger le sujet 3 en FRANÇAIS.\n\nErreur: Exception: ")),
                     qPrintable(message));
            // section() with index 1 gives what follows the first separator, so the reason is
            // compared without the sentence and the prefix checked above.
            QCOMPARE(message.section(QStringLiteral("Exception: "), 1), QStringLiteral("Fichier introuvable sur le serveur (erreur 404)."));
            QVERIFY(!context->mediaCache().getPathIfCached(QStringLiteral("special_FRANÇAIS_3"))); // never stored
            QCOMPARE(child<QLabel>(shown, QStringLiteral("errorMessage"))->text(), message);
            QCOMPARE(child<QPushButton>(shown, QStringLiteral("errorRetryButton"))->text(), QStringLiteral("Réessayer"));
            // The short clip is now served under the path that answered 404, so the next attempt
            // finds a video there.
            QFile clip(media.filePath(QStringLiteral("court.mp4")));
            QVERIFY(clip.open(QIODevice::ReadOnly));
            server.setStaticFile(QStringLiteral("videos/absente.mp4"), clip.readAll(), "video/mp4");
        }
        // Once the cause is gone, "Réessayer" (no connection) or "Actualiser"
        // (which asks the server again) shows the video.
        const bool refreshing = button == QLatin1String("errorRefreshButton");
        QCOMPARE(child<QPushButton>(shown, button)->text(), refreshing ? QStringLiteral("Actualiser") : QStringLiteral("Réessayer"));
        child<QPushButton>(shown, button)->click();
        QTRY_VERIFY_WITH_TIMEOUT(!section->isLoading(), 30000);
        QVERIFY2(!section->isNetworkError() && !section->errorMessage(), qPrintable(section->errorMessage().value_or(QString())));
        QCOMPARE(section->currentView(), QStringLiteral("playerView"));
        // The refresh button also tells the owner to refresh, hence one signal. The retry button
        // of the connection view loads again without asking for a refresh, hence none.
        QCOMPARE(refreshes.count(), refreshing ? 1 : 0);
    }

    // A stored lesson whose last block is damaged does not stay unplayable:
    // its file is dropped, and "Réessayer" downloads it again.
    void damagedLessonRepairsItself()
    {
        loadPlayable(1);
        // The key is made of the list, the language and the number. An empty path would mean that
        // the first load stored nothing, and there would be no file to damage.
        const QString stored = context->mediaCache().getPathIfCached(QStringLiteral("special_FRANÇAIS_1")).value_or(QString());
        QVERIFY(!stored.isEmpty());
        {
            QFile file(stored);
            QVERIFY(file.open(QIODevice::ReadWrite));
            QVERIFY(file.seek(file.size() - 1));
            char last = 0;
            QVERIFY(file.getChar(&last));
            QVERIFY(file.seek(file.size() - 1));
            // Reading the byte moved the file position past it, so the seek is repeated before
            // writing. An exclusive or with a value other than zero always changes the byte: 0x00
            // becomes 0x5A and 0x5A becomes 0x00. The size stays the same.
            QVERIFY(file.putChar(char(last ^ 0x5A)));
        }
        {
            QFile touched(stored);
            QVERIFY(touched.open(QIODevice::ReadWrite));
            // Done in a second block, after the first has closed the file, because writing the
            // changed byte sets the modification time too. Five seconds ahead makes the new time
            // differ clearly from the old one, however coarse the file system's clock is.
            QVERIFY(touched.setFileTime(QDateTime::currentDateTime().addSecs(5), QFileDevice::FileModificationTime));
        }
        // Forgets the download of the first load, so the counts below speak of the damaged file
        // and its repair alone.
        server.clearRequests();
        // The plain copy made earlier would still play: gone, as after a
        // restart that cleaned the temporary directory.
        for (QDirIterator it(context->dirs().tempDir(), {QStringLiteral("video_*")}, QDir::Files, QDirIterator::Subdirectories); it.hasNext();)
            QFile::remove(it.next());

        auto *again = new VideoPlayerSection(videoPlayerServices(*context));
        window->replace(again);
        section = again;
        load(QStringLiteral("FRANÇAIS"), 1);
        QCOMPARE(section->currentView(), QStringLiteral("errorView"));
        // The failed load has already removed the stored file. It did so without contacting the
        // server, as the count of 0 on the next line shows; the new download waits for the
        // learner's click.
        QVERIFY(!context->mediaCache().getPathIfCached(QStringLiteral("special_FRANÇAIS_1")));
        QCOMPARE(server.requestCount("GET", QStringLiteral("/storage/videos/court.mp4")), 0);

        child<QPushButton>(section, QStringLiteral("errorRetryButton"))->click();
        QTRY_VERIFY_WITH_TIMEOUT(!section->isLoading(), 30000);
        QCOMPARE(section->currentView(), QStringLiteral("playerView"));
        // One request exactly: the retry fetches the lesson again, once, now that nothing is
        // stored.
        QCOMPARE(server.requestCount("GET", QStringLiteral("/storage/videos/court.mp4")), 1);
        QTRY_VERIFY(section->player()->duration() > 0);
    }

    // A playback copy spoilt behind the program's back (its marker still
    // matching) fails to play; "Réessayer" makes the copy again.
    void retryMakesTheCopyAgain()
    {
        loadPlayable(1);
        // The pattern ends in .mp4 to find the video itself and leave out other files beside it
        // that start with the same prefix. One lesson has been loaded, so one copy is expected.
        QString copy;
        for (QDirIterator it(context->dirs().tempDir(), {QStringLiteral("video_*.mp4")}, QDir::Files, QDirIterator::Subdirectories); it.hasNext();)
            copy = it.next();
        QVERIFY(!copy.isEmpty());
        const QByteArray sound = testing::readFile(copy);
        // The filler has the same length as the real copy, so a comparison of sizes would not
        // notice the change. The original bytes are kept for the comparison at the end.
        testing::writeFile(copy, QByteArray(sound.size(), 'x'));

        auto *again = new VideoPlayerSection(videoPlayerServices(*context));
        window->replace(again);
        section = again;
        load(QStringLiteral("FRANÇAIS"), 1);
        QCOMPARE(section->currentView(), QStringLiteral("errorView"));

        testing::LogCapture log;
        child<QPushButton>(section, QStringLiteral("errorRetryButton"))->click();
        QTRY_VERIFY_WITH_TIMEOUT(!section->isLoading(), 30000);
        QCOMPARE(section->currentView(), QStringLiteral("playerView"));
        // The name at the end of the line is built from the language, the special flag and the
        // number, as in the copy's file name.
        QVERIFY(log.contains(QStringLiteral("[VideoCache] Force refresh: fichier temp + meta supprimés pour FRANÇAIS_true_1")));
        // The copy is made again under the same path, with the very bytes it had before it was
        // spoilt.
        QCOMPARE(testing::readFile(copy), sound);
    }

    // Arrows left and right move by 5 s, up and down change the volume by 5, and both stop at
    // their limits. In the 20 s clip, 17 + 5 stops at the duration and 3 - 5 stops at 0; for the
    // volume, 98 + 5 stops at 100 and 3 - 5 stops at 0. The rows that seek show no indicator, so
    // their icon value is not read.
    void keyboard_data()
    {
        QTest::addColumn<int>("key");
        QTest::addColumn<double>("position"); // before the key, -1: the end minus 3 s
        QTest::addColumn<double>("volume");   // before the key
        QTest::addColumn<double>("seekTo");   // -1: no seek; -2: the duration
        QTest::addColumn<double>("volumeAfter");
        QTest::addColumn<QString>("indicator"); // text shown, empty: none
        QTest::addColumn<int>("icon");          // PlayerIcons::Shape of the indicator
        QTest::newRow("Right 3 s before the end") << int(Qt::Key_Right) << -1.0 << 100.0 << -2.0 << 100.0 << "" << 0;
        QTest::newRow("Right in the middle") << int(Qt::Key_Right) << 6.0 << 100.0 << 11.0 << 100.0 << "" << 0;
        QTest::newRow("Left at 3 s") << int(Qt::Key_Left) << 3.0 << 100.0 << 0.0 << 100.0 << "" << 0;
        QTest::newRow("Left at 12 s") << int(Qt::Key_Left) << 12.0 << 100.0 << 7.0 << 100.0 << "" << 0;
        QTest::newRow("Up at 98") << int(Qt::Key_Up) << 0.0 << 98.0 << -1.0 << 100.0 << "100%" << int(PlayerIcons::Shape::VolumeUp);
        QTest::newRow("Up at 40") << int(Qt::Key_Up) << 0.0 << 40.0 << -1.0 << 45.0 << "45%" << int(PlayerIcons::Shape::VolumeDown);
        QTest::newRow("Down at 3") << int(Qt::Key_Down) << 0.0 << 3.0 << -1.0 << 0.0 << "0%" << int(PlayerIcons::Shape::VolumeOff);
        QTest::newRow("Down at 52") << int(Qt::Key_Down) << 0.0 << 52.0 << -1.0 << 47.0 << "47%" << int(PlayerIcons::Shape::VolumeDown);
    }
    // Sets position and volume, presses one key and checks both effects: the seek asked of the
    // player, and the volume with its indicator. The key that should not touch one of them is
    // checked for that as well.
    void keyboard()
    {
        QFETCH(int, key);
        QFETCH(double, position);
        QFETCH(double, volume);
        QFETCH(double, seekTo);
        QFETCH(double, volumeAfter);
        QFETCH(QString, indicator);
        QFETCH(int, icon);
        loadPlayable(2);
        MpvPlayer *player = section->player();
        const double duration = player->duration();
        seekAndSettle(position < 0 ? duration - 3 : position);
        setVolumeAndSettle(volume);

        // Created after seekAndSettle(), whose own seek would otherwise be counted.
        QSignalSpy seeks(player, &MpvPlayer::seekRequested);
        QTest::keyClick(area(), Qt::Key(key));
        QVERIFY(section->keyboardActive());
        if (seekTo == -1.0) {
            QCOMPARE(seeks.count(), 0);
        } else {
            QCOMPARE(seeks.count(), 1);
            const double target = seekTo == -2.0 ? duration : seekTo;
            // The requested target must match the row, whereas the position reached afterwards may
            // be off by 0.3 s, since the engine reports where it really landed.
            QCOMPARE(seeks.at(0).at(0).toDouble(), target);
            QTRY_VERIFY(std::abs(player->position() - target) < 0.3);
        }
        QTRY_COMPARE(player->volume(), volumeAfter);
        QWidget *indicatorBox = child<QWidget>(section, QStringLiteral("volumeIndicator"));
        QCOMPARE(indicatorBox->isVisible(), !indicator.isEmpty());
        if (!indicator.isEmpty()) {
            QCOMPARE(child<QLabel>(indicatorBox, QStringLiteral("volumeText"))->text(), indicator);
            // The expected icon is drawn afresh with the same shape, colour and size. In these
            // rows, 100 shows VolumeUp, 45 and 47 show VolumeDown, and 0 shows VolumeOff.
            QVERIFY(samePixmap(child<QLabel>(indicatorBox, QStringLiteral("volumeIcon"))->pixmap(),
                               PlayerIcons::pixmap(PlayerIcons::Shape(icon), Qt::white, 24)));
            QCOMPARE(section->volumeLevel(), volumeAfter);
            QCOMPARE(section->findChild<QTimer *>(QStringLiteral("volumeTimer"))->interval(), 2000);
            // The indicator hides by itself after its 2 s timer; the test allows 5 s.
            QTRY_VERIFY_WITH_TIMEOUT(!indicatorBox->isVisible(), 5000);
        }
    }

    void spaceTogglesAndHeldKeysRepeat()
    {
        loadPlayable(2);
        MpvPlayer *player = section->player();
        QTest::keyClick(area(), Qt::Key_Space);
        QTRY_VERIFY(player->isPlaying());
        QTest::keyClick(area(), Qt::Key_Space);
        QTRY_VERIFY(!player->isPlaying());

        // Held keys repeat in the embedded panel.
        setVolumeAndSettle(50);
        for (int i = 0; i < 3; ++i) {
            // Built by hand to set the auto-repeat flag, which keyClick() leaves off. The first
            // event is a fresh press and the next two are repeats, as when a key is held down.
            QKeyEvent repeat(QEvent::KeyPress, Qt::Key_Up, Qt::NoModifier, QString(), i > 0);
            QApplication::sendEvent(area(), &repeat);
        }
        // Three steps of 5 from 50. If the repeats were ignored, the volume would stop at 55.
        QTRY_COMPARE(player->volume(), 65.0);
    }

    // The button switches between silence and full volume: from 40 it goes to 0, and the second
    // click gives 100, not the earlier 40. Its icon tells sound from silence and nothing finer, so
    // the picture taken at 40 must come back at 100.
    void muteThenUnmute()
    {
        loadPlayable(1);
        MpvPlayer *player = section->player();
        setVolumeAndSettle(40);
        auto *mute = child<QToolButton>(section, QStringLiteral("muteButton"));
        const auto iconImage = [&] { return mute->icon().pixmap(28).toImage(); };
        const QImage audible = iconImage();
        QCOMPARE(mute->accessibleName(), QStringLiteral("Couper le son"));
        mute->click();
        QTRY_COMPARE(player->volume(), 0.0);
        QVERIFY(iconImage() != audible);
        QCOMPARE(mute->accessibleName(), QStringLiteral("Rétablir le son")); // as its icon shows
        QCOMPARE(mute->toolTip(), QStringLiteral("Rétablir le son (M)"));
        // The indicator belongs to the volume keys; the button already shows the change on itself.
        QVERIFY(!child<QWidget>(section, QStringLiteral("volumeIndicator"))->isVisible());
        mute->click();
        QTRY_COMPARE(player->volume(), 100.0);
        QCOMPARE(iconImage(), audible);
        QCOMPARE(mute->accessibleName(), QStringLiteral("Couper le son"));
    }

    void controlsOfTheProgressBar()
    {
        loadPlayable(2);
        MpvPlayer *player = section->player();
        seekAndSettle(4);
        QSignalSpy seeks(player, &MpvPlayer::seekRequested);
        // The two clicks follow each other without waiting for the engine. The second must start
        // from the target of the first, 0 + 10 = 10; counted from the position still reported, it
        // would ask for 14.
        child<QToolButton>(section, QStringLiteral("rewindButton"))->click();
        child<QToolButton>(section, QStringLiteral("forwardButton"))->click();
        QCOMPARE(seeks.count(), 2);
        QCOMPARE(seeks.at(0).at(0).toDouble(), 0.0);  // 4 - 10 < 0
        QCOMPARE(seeks.at(1).at(0).toDouble(), 10.0); // 0 + 10
        QTRY_VERIFY(std::abs(player->position() - 10) < 0.3);
        auto *slider = child<QSlider>(section, QStringLiteral("seekSlider"));
        // The slider counts in milliseconds, so a clip of 20 s gives a range of about 20000 and a
        // position of 10 s stands near 10000. The tolerance of 300 is the same 0.3 s as elsewhere.
        QTRY_COMPARE(slider->maximum(), int(std::lround(player->duration() * 1000)));
        QTRY_VERIFY(std::abs(slider->value() - 10000) < 300);

        // Dragging seeks to the slider's value in milliseconds.
        seeks.clear();
        // Press, move and release, as the mouse would do it. The whole drag must lead to a single
        // seek, and 15000 on the slider becomes 15.0 s for the player.
        slider->setSliderDown(true);
        slider->setSliderPosition(15000);
        slider->setSliderDown(false);
        QCOMPARE(seeks.count(), 1);
        QCOMPARE(seeks.at(0).at(0).toDouble(), 15.0);
        QTRY_VERIFY(std::abs(player->position() - 15) < 0.3);

        child<QToolButton>(section, QStringLiteral("playPauseButton"))->click();
        QTRY_VERIFY(player->isPlaying());
        child<QToolButton>(section, QStringLiteral("playPauseButton"))->click();
        QTRY_VERIFY(!player->isPlaying());
    }

    void formatDuration_data()
    {
        QTest::addColumn<double>("seconds");
        QTest::addColumn<QString>("text");
        QTest::newRow("zero") << 0.0 << "00:00";
        QTest::newRow("five seconds") << 5.0 << "00:05";
        QTest::newRow("fraction dropped") << 65.9 << "01:05";
        QTest::newRow("under ten minutes") << 599.0 << "09:59";
        QTest::newRow("one hour") << 3600.0 << "00:00";
        QTest::newRow("1 h 02 min 03 s") << 3723.0 << "02:03";
        QTest::newRow("2 h 59 min 59 s") << 10799.0 << "59:59";
        QTest::newRow("negative") << -3.0 << "00:00";
    }
    // The text holds the minutes within the hour and the seconds, with no place for hours: 3723 s
    // is 62 min 3 s, and 62 leaves 2 after a full hour, so it reads 02:03. Fractions are cut
    // rather than rounded, and a negative time reads as zero.
    void formatDuration()
    {
        QFETCH(double, seconds);
        QFETCH(QString, text);
        QCOMPARE(VideoPlayerSection::_formatDuration(seconds), text);
    }

    // The panel identifies a video by language, number and list together. Setting the same three
    // again does nothing, while a change in one of them is enough for a new load.
    void inputChanges()
    {
        loadPlayable(1);
        testing::LogCapture log;
        section->setSubject(QStringLiteral("FRANÇAIS"), 1, true);
        QVERIFY(!section->isLoading());
        // An empty log shows that the repeated call did not even look at the cached copy.
        QVERIFY(log.lines().isEmpty());

        // Only the language changes: the video is loaded again.
        section->setSubject(QStringLiteral("FONGBE"), 1, true);
        QVERIFY(section->isLoading());
        QTRY_VERIFY_WITH_TIMEOUT(!section->isLoading(), 30000);
        QVERIFY(log.contains(QStringLiteral("[VideoCache] Sujet 1 (FONGBE) : cache invalide ou absent")));
        QCOMPARE(child<QLabel>(section, QStringLiteral("infoTitle"))->text(), QStringLiteral("Sujet 1 - FONGBE"));
        // The copy's name carries all three parts, so lessons with the same number in two
        // languages do not share a file.
        QVERIFY(section->player()->currentPath().endsWith(QStringLiteral("/video_FONGBE_true_1.mp4")));

        // Only the section changes: loaded again (not in the standard list).
        section->setSubject(QStringLiteral("FONGBE"), 1, false);
        QTRY_VERIFY_WITH_TIMEOUT(!section->isLoading(), 30000);
        QVERIFY(section->videoNotFound());
    }

    // A subject chosen while another still downloads: the later choice wins,
    // and the earlier download, when it ends, changes neither player nor view.
    void laterLoadTakesOver()
    {
        fake::Script slow;
        // Holds the long clip back for 1.5 s, enough time to choose the other subject while this
        // download is still open.
        slow.stallMs = 1500;
        server.script("GET", QStringLiteral("/storage/videos/long.mp4"), slow);
        testing::LogCapture log;
        section->setSubject(QStringLiteral("FRANÇAIS"), 2, true);
        // The request must have reached the server before the second choice. Otherwise the first
        // load might be replaced before its download began, and the test would not cover the
        // overlap.
        QTRY_VERIFY_WITH_TIMEOUT(server.requestCount("GET", QStringLiteral("/storage/videos/long.mp4")) == 1, 10000);
        section->setSubject(QStringLiteral("FRANÇAIS"), 1, true);
        QTRY_VERIFY_WITH_TIMEOUT(!section->isLoading(), 30000);
        QVERIFY(section->player()->currentPath().endsWith(QStringLiteral("/video_FRANÇAIS_true_1.mp4")));

        // The earlier download runs to its end even though its load was replaced. Waiting for its
        // log line makes sure that the checks below come after the moment when it could still
        // disturb the player.
        QTRY_VERIFY_WITH_TIMEOUT(log.contains(QStringLiteral("✅ Sujet spécial 2 chargé")), 30000);
        QVERIFY(!section->isLoading());
        QVERIFY(section->player()->currentPath().endsWith(QStringLiteral("/video_FRANÇAIS_true_1.mp4")));
        QCOMPARE(child<QLabel>(section, QStringLiteral("infoTitle"))->text(), QStringLiteral("Sujet 1 - FRANÇAIS"));
        // The replaced load stops after the download: it does not go on to prepare a plain copy,
        // and its end is not reported as an error.
        QVERIFY(!log.contains(QStringLiteral("Sujet 2 (FRANÇAIS) : cache invalide")));
        QVERIFY(!log.contains(QStringLiteral("Erreur de chargement du sujet")));
    }

    // The panel closed while a load waits (for the download, or for the
    // engine to open the copy): the load ends quietly, nothing is left waiting.
    void panelClosedDuringLoad_data()
    {
        QTest::addColumn<bool>("duringDownload");
        QTest::newRow("during the download") << true;
        QTest::newRow("while the engine opens the copy") << false;
    }
    // The log tells the test how far the load has come, so the panel is closed at the intended
    // step rather than after a guessed delay. Once it is gone, the log also shows whether the load
    // ended without an error.
    void panelClosedDuringLoad()
    {
        QFETCH(bool, duringDownload);
        if (duringDownload) {
            fake::Script slow;
            slow.stallMs = 800;
            server.script("GET", QStringLiteral("/storage/videos/long.mp4"), slow);
        }
        testing::LogCapture log;
        section->setSubject(QStringLiteral("FRANÇAIS"), 2, true);
        if (duringDownload)
            QTRY_VERIFY_WITH_TIMEOUT(server.requestCount("GET", QStringLiteral("/storage/videos/long.mp4")) == 1, 10000);
        else
            QTRY_VERIFY_WITH_TIMEOUT(log.contains(QStringLiteral("Redéchiffrement terminé")), 30000);
        window->replace(new QWidget);
        // The pointer turns null when the old panel is really destroyed, which may take a turn of
        // the event loop after replace().
        QTRY_VERIFY(!section);
        if (duringDownload)
            QTRY_VERIFY_WITH_TIMEOUT(log.contains(QStringLiteral("✅ Sujet spécial 2 chargé")), 30000);
        // Gives the steps still queued in the event loop time to run, so that an error they caused
        // would be in the log by now.
        QTest::qWait(300);
        QVERIFY(!log.contains(QStringLiteral("Erreur de chargement du sujet")));
    }

    // Playback is started directly on the player, and each part then takes the panel out of sight
    // or the application out of use. Nothing starts again by itself: the test calls play() before
    // each new part.
    void pausesWhenHiddenOrInactive()
    {
        loadPlayable(2);
        MpvPlayer *player = section->player();
        player->play();
        QTRY_VERIFY(player->isPlaying());
        section->hide();
        QTRY_VERIFY(!player->isPlaying());

        section->show();
        // Showing the panel again leaves the lesson paused.
        QVERIFY(section->isPaused());
        player->play();
        QTRY_VERIFY(player->isPlaying());
        // The signal is sent by hand, since the virtual display offers no dependable way to make
        // the application inactive.
        emit qGuiApp->applicationStateChanged(Qt::ApplicationInactive);
        QTRY_VERIFY(!player->isPlaying());

        player->play();
        QTRY_VERIFY(player->isPlaying());
        emit qGuiApp->applicationStateChanged(Qt::ApplicationActive); // other states change nothing
        QTest::qWait(100);
        // Nothing is expected to happen, so there is no state to wait for; 100 ms is given for an
        // unwanted pause to show itself.
        QVERIFY(player->isPlaying());

        // Another page above the panel's screen pauses it too.
        auto *other = new QWidget;
        window->push(other);
        QTRY_VERIFY(!player->isPlaying());
    }

    // The page borrows the panel's player and surface and gives them back when it closes. The test
    // follows the same objects there and back, so identity, position and counts show that nothing
    // was loaded a second time.
    void fullScreenAndBack()
    {
        testing::LogCapture log;
        loadPlayable(2);
        MpvPlayer *player = section->player();
        const QString path = player->currentPath();
        QVERIFY(!child<QToolButton>(section, QStringLiteral("fullscreenButton"))->isHidden());
        QTRY_VERIFY(section->surface()->holdsRenderContext());

        child<QToolButton>(section, QStringLiteral("fullscreenButton"))->click();
        QCOMPARE(window->depth(), 2);
        auto *page = qobject_cast<FullscreenVideoPage *>(window->currentScreen());
        QVERIFY(page);
        VideoPlayerSection *inner = page->section();
        QVERIFY(inner->isFullscreen());
        QCOMPARE(inner->player(), player);
        // The button is not merely hidden: the inner panel has none, because it is already in full
        // screen.
        QVERIFY(!child<QToolButton>(inner, QStringLiteral("fullscreenButton")));
        QVERIFY(!inner->isLoading());
        QVERIFY(inner->isPaused());
        QVERIFY(child<QWidget>(inner, QStringLiteral("playOverlay"))->isVisible());
        QCOMPARE(child<QLabel>(inner, QStringLiteral("infoTitle"))->text(), QStringLiteral("Sujet 2 - FRANÇAIS"));
        QVERIFY(page->showHint());
        QVERIFY(child<QLabel>(page, QStringLiteral("fullscreenHint"))->isVisible());
        QCOMPARE(child<QLabel>(page, QStringLiteral("fullscreenHint"))->text(),
                 QStringLiteral("Pour quitter le plein écran, appuyez sur Échap"));
        QCOMPARE(page->findChild<QTimer *>(QStringLiteral("hintTimer"))->interval(), 4000);
        // The picture moved to the page, without loading anything: the
        // panel's own surface, with its render context.
        QTRY_VERIFY(inner->surface() && inner->surface()->isVisible());
        // One surface object serves both places. It is moved under the inner panel and keeps its
        // render context, which is why the picture continues without opening the video again.
        QCOMPARE(inner->surface(), section->surface());
        QVERIFY(inner->surface()->holdsRenderContext());
        QVERIFY(inner->isAncestorOf(inner->surface()));
        QTRY_VERIFY(showsPicture(inner->surface()));
        // The keys below are sent to the page, which handles them itself, so the page and not the
        // video area has to hold the focus.
        QTRY_VERIFY(page->hasFocus());

        // Keys of the page.
        QTest::keyClick(page, Qt::Key_Space);
        QTRY_VERIFY(player->isPlaying());
        QTest::keyClick(page, Qt::Key_Space);
        QTRY_VERIFY(!player->isPlaying());
        seekAndSettle(3);
        QSignalSpy seeks(player, &MpvPlayer::seekRequested);
        QTest::keyClick(page, Qt::Key_Left);
        QCOMPARE(seeks.at(0).at(0).toDouble(), 0.0);
        QTRY_VERIFY(std::abs(player->position()) < 0.3);
        QTest::keyClick(page, Qt::Key_Right);
        QTest::keyClick(page, Qt::Key_Right);
        // The third request, after the one from the left arrow. The two presses to the right add
        // up, 0 + 5 and then 5 + 5, although the first seek may not have finished when the second
        // key arrives.
        QCOMPARE(seeks.at(2).at(0).toDouble(), 10.0);
        QTRY_VERIFY(std::abs(player->position() - 10) < 0.3);
        QVERIFY(!inner->keyboardActive()); // the inner panel does not see the keys
        setVolumeAndSettle(100);
        QTest::keyClick(page, Qt::Key_Up);
        // Already at the maximum, so the key changes nothing, but the indicator still appears to
        // show that the limit is reached.
        QCOMPARE(player->volume(), 100.0);
        QVERIFY(child<QWidget>(inner, QStringLiteral("volumeIndicator"))->isVisible());
        QCOMPARE(child<QLabel>(inner, QStringLiteral("volumeText"))->text(), QStringLiteral("100%"));
        {
            // Both in the top-right corner, neither hiding the other.
            auto *indicator = child<QWidget>(inner, QStringLiteral("volumeIndicator"));
            auto *exit = child<QWidget>(page, QStringLiteral("exitFullscreenButton"));
            // Both rectangles are mapped into the page's coordinates, because the two widgets have
            // different parents and their own positions could not be compared.
            const QRect indicatorRect(indicator->mapTo(page, QPoint(0, 0)), indicator->size());
            const QRect exitRect(exit->mapTo(page, QPoint(0, 0)), exit->size());
            QVERIFY(exit->isVisible());
            QVERIFY2(!indicatorRect.intersects(exitRect), qPrintable(QStringLiteral("%1,%2 %3x%4")
                                                                        .arg(indicatorRect.x()).arg(indicatorRect.y())
                                                                        .arg(indicatorRect.width()).arg(indicatorRect.height())));
            // QRect::right() is the last column inside the rectangle, hence the extra 1. With a
            // page 1100 wide and an indicator at 1000 that is 84 wide, right() is 1083 and the
            // margin is 1100 - 1083 - 1 = 16.
            QCOMPARE(page->width() - indicatorRect.right() - 1, 16);
            QVERIFY(page->rect().contains(indicatorRect));
        }
        QTest::keyClick(page, Qt::Key_Down);
        QTRY_COMPARE(player->volume(), 95.0);
        // Held keys do not repeat here.
        QKeyEvent held(QEvent::KeyPress, Qt::Key_Down, Qt::NoModifier, QString(), true);
        QApplication::sendEvent(page, &held);
        QTest::qWait(50);
        QCOMPARE(player->volume(), 95.0);

        // The hint goes after 4 s and does not come back.
        QTRY_VERIFY_WITH_TIMEOUT(!page->showHint(), 8000);
        QVERIFY(!child<QLabel>(page, QStringLiteral("fullscreenHint"))->isVisible());
        // A new size makes the page lay itself out again, which must not bring back a hint whose
        // time has passed.
        page->resize(page->size() - QSize(10, 10));
        QVERIFY(!child<QLabel>(page, QStringLiteral("fullscreenHint"))->isVisible());

        // Paused in full screen, then Escape: back home, paused where it was.
        QTest::qWait(100);
        // Read after a short wait, so that a late position report does not move the value between
        // here and the comparison after the return.
        const double reached = player->position();
        QTest::keyClick(page, Qt::Key_Escape);
        QTRY_COMPARE(window->depth(), 1);
        QCOMPARE(window->currentScreen(), section.data());
        QVERIFY(section->isAncestorOf(section->surface()));
        QTRY_VERIFY(section->surface()->isVisible());
        QVERIFY(section->surface()->holdsRenderContext());
        QVERIFY(section->isPaused());
        QVERIFY(!player->isPlaying());
        QVERIFY(std::abs(player->position() - reached) < 0.3);
        QCOMPARE(player->currentPath(), path);
        // Still the one decryption of the first load: neither the way to full screen nor the way
        // back prepared the video again.
        QCOMPARE(section->redecryptCount(), 1);
        QCOMPARE(log.count(QStringLiteral("[VideoCache]")), 2); // the first load only
        QTRY_VERIFY(showsPicture(section->surface()));

        // The exit control closes it too.
        child<QToolButton>(section, QStringLiteral("fullscreenButton"))->click();
        page = qobject_cast<FullscreenVideoPage *>(window->currentScreen());
        QVERIFY(page);
        QCOMPARE(child<QToolButton>(page, QStringLiteral("exitFullscreenButton"))->accessibleName(),
                 QStringLiteral("Quitter le plein écran"));
        child<QToolButton>(page, QStringLiteral("exitFullscreenButton"))->click();
        QTRY_COMPARE(window->depth(), 1);
        QTRY_VERIFY(section->surface()->holdsRenderContext());
    }

    void engineFailuresInFrench_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("failure");
        QTest::newRow("no such file") << "absent" << "Fichier introuvable";
        QTest::newRow("not a video") << "garbage" << "Fichier vidéo illisible";
        QTest::newRow("empty file") << "empty" << "Fichier vidéo illisible";
    }
    // Opens a bad file directly with a player of its own, without the panel. The error comes back
    // as the task's result, so the test can compare the French text the learner would read.
    void engineFailuresInFrench()
    {
        QFETCH(QString, file);
        QFETCH(QString, failure);
        const QString path = media.filePath(file + QStringLiteral(".mp4"));
        if (file != QLatin1String("absent")) {
            QFile out(path);
            QVERIFY(out.open(QIODevice::WriteOnly));
            // The absent row creates no file at all. The other two exist, one filled with random
            // bytes and one with nothing, and both must be reported as unreadable rather than
            // missing.
            out.write(file == QLatin1String("garbage") ? testing::randomBytes(20000, 7) : QByteArray());
        }
        testing::LogCapture log;
        // With neither a surface nor a sound device, the failure can come from the file alone.
        MpvPlayer player({.videoSurface = false, .audioOutput = QStringLiteral("null")});
        const auto outcome = runTask(player.open(path));
        // The task must end with an error; an open that waited for ever would also leave no
        // message to compare.
        QVERIFY(outcome.finished);
        QCOMPARE(outcome.errorText, QStringLiteral("Exception: ") + failure);
        // The engine's own text is in the log, and only there.
        QVERIFY(log.contains(QStringLiteral("[Lecteur] ❌ Échec du moteur vidéo (libmpv ")));
    }

    void interactiveWidgetsAreNamed()
    {
        loadPlayable(1);
        // Searches all levels, including the views that are hidden while the video shows, so the
        // buttons of the error views are checked here too. A new button or slider without names
        // makes this test fail.
        for (QWidget *widget : section->findChildren<QWidget *>()) {
            if (qobject_cast<QAbstractButton *>(widget) || qobject_cast<QSlider *>(widget)) {
                // Without an object name the widget can be reported by its class only, so this
                // check comes before the one that prints the name.
                QVERIFY2(!widget->objectName().isEmpty(), widget->metaObject()->className());
                QVERIFY2(!widget->accessibleName().isEmpty(), qPrintable(widget->objectName()));
            }
        }
    }

#ifdef Q_OS_WIN
    // The thread's execution state, read by setting it and setting it back.
    static EXECUTION_STATE executionState()
    {
        // The call returns the state that was in force before it. Asking for ES_CONTINUOUS alone
        // clears the requests for a moment, so the second call puts the earlier state back at
        // once. The state belongs to the calling thread.
        const EXECUTION_STATE state = SetThreadExecutionState(ES_CONTINUOUS);
        SetThreadExecutionState(state);
        return state;
    }

    void wakeLockWhilePlaying()
    {
        const EXECUTION_STATE keptAwake = ES_CONTINUOUS | ES_DISPLAY_REQUIRED | ES_SYSTEM_REQUIRED;
        loadPlayable(1);
        // Opened paused on its first frame: the display may sleep.
        QTest::qWait(300);
        const EXECUTION_STATE before = executionState();
        // All the bits of the mask together mean that the display is kept awake, so the test asks
        // that they are not all set, and not that none is.
        QVERIFY((before & keptAwake) != keptAwake);
        section->player()->play();
        QTRY_COMPARE(executionState() & keptAwake, keptAwake);
        section->player()->pause();
        QTRY_COMPARE(executionState(), before);
    }
#else
    void wakeLockWhilePlaying()
    {
        QDBusConnection bus = QDBusConnection::sessionBus();
        if (!bus.isConnected())
            QSKIP("no session bus: run through scripts/test, which gives the tests a private one");
        // The test stands in for the desktop's screen saver on the bus; on a
        // desktop's own bus (outside scripts/test) the real one is there and
        // is left alone.
        if (bus.interface()->isServiceRegistered(QStringLiteral("org.freedesktop.ScreenSaver")))
            QSKIP("a real screen saver runs on this bus: run through scripts/test, which gives the tests a private one");
        // Declared before the guard below, so it is destroyed after it: the bus lets go of the
        // object while it still exists.
        FakeScreenSaver saver;
        // The object is registered before the service name, so that a caller who sees the name
        // already finds the object behind it.
        QVERIFY(bus.registerObject(QStringLiteral("/org/freedesktop/ScreenSaver"), &saver, QDBusConnection::ExportAllSlots));
        QVERIFY(bus.registerService(QStringLiteral("org.freedesktop.ScreenSaver")));
        // Also runs when a check fails half-way. A name left on the bus would make
        // wakeLockWithoutScreenSaverIsQuiet skip itself.
        const auto unregister = qScopeGuard([&] {
            bus.unregisterService(QStringLiteral("org.freedesktop.ScreenSaver"));
            bus.unregisterObject(QStringLiteral("/org/freedesktop/ScreenSaver"));
        });

        loadPlayable(1);
        // The lesson opens paused on its first frame: it never played, so
        // the display was never kept awake.
        QTest::qWait(300);
        QVERIFY(saver.inhibitions.isEmpty());

        section->player()->play();
        QTRY_COMPARE(saver.inhibitions.size(), 1);
        QCOMPARE(saver.inhibitions.first().section(QLatin1Char('|'), 1), QStringLiteral("Lecture d'une vidéo de leçon"));
        QVERIFY(saver.lifted.isEmpty());
        section->player()->pause();
        // One request has been made, so nextCookie is the cookie it was answered with, 42, and
        // pausing must give back exactly that one.
        QTRY_COMPARE(saver.lifted, QList<uint>{saver.nextCookie});

        // A lock given up before the desktop answered is lifted on the answer.
        {
            // The block ends without a turn of the event loop, so the lock is destroyed before it
            // can receive its cookie. The cookie, 43, must still be given back when the answer
            // comes, or the display would stay awake.
            WakeLock lock(QStringLiteral("essai"));
            lock.setActive(true);
        }
        QTRY_COMPARE(saver.lifted.size(), 2);
        QCOMPARE(saver.lifted.last(), saver.nextCookie);
    }
#endif

    // A desktop without a screen saver service is an ordinary case: the lock can be taken and
    // released, and nothing is written to the log.
    void wakeLockWithoutScreenSaverIsQuiet()
    {
#ifndef Q_OS_WIN
        QDBusConnection bus = QDBusConnection::sessionBus();
        if (bus.isConnected() && bus.interface()->isServiceRegistered(QStringLiteral("org.freedesktop.ScreenSaver")))
            QSKIP("a real screen saver runs on this bus: run through scripts/test, which gives the tests a private one");
#endif
        testing::LogCapture log;
        {
            WakeLock lock(QStringLiteral("essai"));
            lock.setActive(true);
            // Time for the bus to answer that nobody offers the service. The lock still counts as
            // active afterwards: isActive() tells what was asked for, not what the desktop
            // granted.
            QTest::qWait(200);
            QVERIFY(lock.isActive());
            lock.setActive(false);
        }
        QTest::qWait(100);
        QVERIFY2(log.lines().isEmpty(), qPrintable(log.lines().join(QLatin1Char('\n'))));
    }
};

// Creates the QApplication that the widgets need and runs the private slots in the order of their
// declaration. The include after it brings in the generated code for the Q_OBJECT classes, which
// are defined in a source file and not in a header.
QTEST_MAIN(TestVideoPlayer)
#include "test_video_player.moc"
