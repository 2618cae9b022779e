// The home screen's background download, its progress view, the subject
// refresh and the top bar, against the fake content server.
//
// One executable per module: these are the home screen's background download
// and what the screen shows of it. Over 600 lines because the progress view,
// the pause, the refresh and their messages are each checked in the real
// screen against the server.

#include "services/app_context.h"
#include "app/virelo_app.h"
#include "context_setup.h"
#include "fake_server.h"
#include "platform/app_error.h"
#include "platform/preferences_store.h"
#include "platform/secure_store.h"
#include "screen_profiles.h"
#include "screens/home_screen.h"
#include "services/secure_media_cache.h"
#include "services/video_service.h"
#include "test_support.h"
#include "widgets/custom_app_bar.h"
#include "widgets/elided_label.h"
#include "widgets/preload_progress_indicator.h"
#include "widgets/storage_section.h"
#include "widgets/video_player_section.h"

#include <QAccessible>
#include <QCheckBox>
#include <QLabel>
#include <QMap>
#include <QLayout>
#include <QTextDocument>
#include <QElapsedTimer>
#include <QPointer>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <functional>

using fake::Subject;
using testing::runTask;

// Lets a QVariant carry a PreloadProgress, which the "progress" column of progressFaces_data() and
// its QFETCH need. It has to stand at global scope, ahead of that use.
Q_DECLARE_METATYPE(PreloadProgress)

namespace {

// Calls `seen` for each event of one type that reaches `watched`.
class EventWatch : public QObject {
public:
    // The watch has no parent and is not owned by `watched`. Qt drops the filter when either
    // object is destroyed, so a watch on the stack ends with its scope. Whatever `seen` captures
    // by reference must outlive the watch.
    EventWatch(QObject *watched, QEvent::Type type, std::function<void()> seen)
        : m_type(type), m_seen(std::move(seen))
    {
        watched->installEventFilter(this);
    }
    // A filter runs before the watched object handles the event. Returning false lets the event go
    // on to it; returning true would swallow it, and a watched band would then never paint.
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == m_type)
            m_seen();
        return false;
    }

private:
    QEvent::Type m_type;
    std::function<void()> m_seen;
};

} // namespace

// Runs the real application against a fake server that the tests of this class share. init()
// resets the server's subjects, scripts, accounts and signs, then starts a context and signs in; a
// test then calls seed() and open(), in that order, because the download starts by itself once the
// home screen is up. Tests that play a restart destroy `app` and open it again, on the same
// context or on a restarted one.
class TestHomeBackground : public QObject {
    Q_OBJECT

    fake::FakeContentServer server;
    testing::ScreenProfiles profiles;
    // Not owned: it points at the context that `profiles` handed out. `app` is built on a
    // reference to it, so `app` must be gone before the context is retired or replaced.
    AppContext *context = nullptr;
    std::unique_ptr<VireloApp> app;

    // Null while another screen is current, and `app` must exist. Callers ask again each time
    // rather than keep the pointer, since several tests destroy the application and open a new
    // one.
    HomeScreen *home() { return qobject_cast<HomeScreen *>(app->currentScreen()); }

    // Puts the French lessons and the signs on the server, with subjects numbered from 1 in both
    // sections. The same number can thus stand for a special and a standard subject, which have
    // separate files. The contents are random bytes, so downloads succeed but the player cannot
    // play them.
    void seed(int specialCount, int standardCount, int signs)
    {
        QList<Subject> special, standard;
        for (int n = 1; n <= specialCount; ++n) {
            server.setStaticFile(QStringLiteral("videos/fr/%1.mp4").arg(n), testing::randomBytes(3000 + n, n), "video/mp4");
            special << Subject{n, QStringLiteral("videos/fr/%1.mp4").arg(n)};
        }
        for (int n = 1; n <= standardCount; ++n) {
            server.setStaticFile(QStringLiteral("std/fr/%1.mp4").arg(n), testing::randomBytes(2000 + n, 100 + n), "video/mp4");
            // Standard subjects are given by full storage URL, special ones above by relative
            // path, so a run with both sections goes through both forms.
            standard << Subject{n, server.storageUrl(QStringLiteral("std/fr/%1.mp4").arg(n))};
        }
        server.setSpecialSubjects(QStringLiteral("francais"), special);
        server.setStandardSubjects(QStringLiteral("francais"), standard);
        QStringList images;
        for (int i = 1; i <= signs; ++i) {
            const QString path = QStringLiteral("panneaux/danger/%1.png").arg(i);
            server.setStaticFile(path, testing::randomBytes(500 + i, 200 + i), "image/png");
            images << path;
        }
        // With no signs the server gets no category at all, instead of a "danger" category without
        // images. everySubjectFailsAndNoSigns() relies on this.
        server.setSignCategories(signs > 0 ? QList<fake::SignCategory>{{QStringLiteral("danger"), images, -1}}
                                           : QList<fake::SignCategory>{});
    }
    void open()
    {
        app = std::make_unique<VireloApp>(*context, true);
        app->show();
        // `home()` is tested first because it is null until the home screen is the current one.
        // Tests that look at the screen straight after open() count on its being initialized here.
        QTRY_VERIFY_WITH_TIMEOUT(home() && home()->isInitialized(), 10000);
    }

private slots:
    void initTestCase() { server.start(); }
    void init()
    {
        // The server outlives each test, so what the last one left is cleared before a new context
        // can ask for it. Signing in comes last: it needs the accounts set here and the context
        // just started.
        server.clearSubjects();
        server.clearScripts();
        server.setAccounts({fake::FakeContentServer::defaultAccount()});
        server.setSignCategories({});
        context = &profiles.start(server.baseUrl());
        QVERIFY(testing::initMediaCacheWithoutRetries(*context));
        QVERIFY(profiles.signIn());
    }
    void cleanup()
    {
        // The order matters: the application holds a reference to the context, so it goes first,
        // then the profile is retired, and the pointer is nulled because its target is no longer
        // ours to use.
        app.reset();
        profiles.retire();
        context = nullptr;
    }

    // Each row gives a progress and the face expected for it: the percentage, the lines below it
    // and the text of the subject ring. An empty ring text means that no ring is shown at all.
    void progressFaces_data()
    {
        QTest::addColumn<PreloadProgress>("progress");
        QTest::addColumn<QString>("percent");
        QTest::addColumn<QStringList>("lines");
        QTest::addColumn<QString>("subjectRing");
        // Every total is zero here, so the percentage must come out as 0% without a division by
        // zero.
        PreloadProgress zero;
        QTest::newRow("all zero") << zero << "0%" << QStringList{"Langues: 0/0", "0 sujets chargés"} << "";
        PreloadProgress subjects;
        // The share is 30 / 75 = 0.4, hence 40%. The subject's own progress of 0.376 does not
        // enter into it; it goes to the ring, where 37.6 is cut to 37 and not rounded to 38.
        subjects.globalSubjectTotal = 75;
        subjects.processedSubjects = 30;
        subjects.preloadLanguage = QStringLiteral("FONGBE");
        subjects.subjectPosition = 2;
        subjects.subjectsInLanguage = 7;
        subjects.downloadingSubject = 12;
        subjects.downloadProgress = 0.376;
        QTest::newRow("40 percent") << subjects << "40%" << QStringList{"Sujets: 30/75", "30 sujets chargés", "FONGBE : 2/7 sujets"}
                                    << "37";
        PreloadProgress done = subjects;
        done.downloadProgress = 1.0;
        QTest::newRow("subject done") << done << "40%" << QStringList{"Sujets: 30/75", "30 sujets chargés", "FONGBE : 2/7 sujets"}
                                      << "✓";
        PreloadProgress languageStart = subjects;
        // A subject count of zero means that the language's size is not known to the view yet.
        // Both the "FONGBE" line and the ring must go, although `downloadingSubject` is still 12
        // and its progress still 0.376.
        languageStart.subjectsInLanguage = 0;
        QTest::newRow("language just started") << languageStart << "40%" << QStringList{"Sujets: 30/75", "30 sujets chargés"} << "";
        PreloadProgress languages;
        // With no subject total the percentage falls back on languages: 2 / 3 is 66.67%, cut to
        // 66%. The first line counts languages instead of subjects for the same reason.
        languages.languageIndex = 2;
        languages.languageCount = 3;
        QTest::newRow("by languages") << languages << "66%" << QStringList{"Langues: 2/3", "0 sujets chargés"} << "";
        PreloadProgress signs;
        signs.phase = PreloadPhase::panneaux;
        // In the sign phase the percentage comes from the images: 1 / 3 gives 33%.
        signs.panneauxLoaded = 1;
        signs.panneauxTotal = 3;
        QTest::newRow("signs truncated") << signs << "33%" << QStringList{"1 / 3 images", "Signalisation routière"} << "";
    }
    void progressFaces()
    {
        QFETCH(PreloadProgress, progress);
        QFETCH(QString, percent);
        QFETCH(QStringList, lines);
        QFETCH(QString, subjectRing);
        const auto face = PreloadProgressIndicator::face(progress);
        QCOMPARE(face.percent, percent);
        QCOMPARE(face.lines, lines);
        // The flag and the text are checked apart, so a ring text left over while the ring is
        // hidden fails as well.
        QCOMPARE(face.showSubject, !subjectRing.isEmpty());
        QCOMPARE(face.subjectRing, subjectRing);
    }

    // What the band and its button say, as the download runs, is paused, goes
    // on, stops for want of room and fetches the signs: what they show, each
    // time (one band through the states, so that nothing of a state stays).
    void bandSaysWhatItShows()
    {
        PreloadProgress running;
        running.globalSubjectTotal = 10;
        running.processedSubjects = 3;
        PreloadProgress paused = running;
        paused.paused = true;
        PreloadProgress noRoom = running;
        // The notice alone marks the stop for want of room: `paused` stays false in this state,
        // yet the title changes and the button must offer "Reprendre".
        noRoom.notice = QStringLiteral("Espace disque insuffisant : libérez au moins 40 Mo pour télécharger cette vidéo.");
        PreloadProgress signs;
        signs.phase = PreloadPhase::panneaux;
        signs.panneauxLoaded = 4;
        signs.panneauxTotal = 42;
        const QString pause = QStringLiteral("Arrête le téléchargement ; ce qui est arrivé est gardé");
        const QString resume = QStringLiteral("Continue le téléchargement là où il s'est arrêté");
        struct State {
            const char *what;
            PreloadProgress progress;
            QString name;        // the band's, as drawn in its title
            QString line;        // one of its lines, in its description
            QString button;
            QString buttonSays;
        };
        // The order is part of the test. "going on" repeats the progress of "running" right after
        // "paused", so a title, line or button text left from the pause would be caught there.
        const QList<State> states{
            {"running", running, "Chargement des sujets", "30% — Sujets: 3/10", "Mettre en pause", pause},
            {"paused", paused, "Téléchargement en pause", "Les leçons déjà téléchargées restent disponibles.", "Reprendre", resume},
            {"going on", running, "Chargement des sujets", "Sujets: 3/10", "Mettre en pause", pause},
            {"no room", noRoom, "Téléchargement arrêté", noRoom.notice, "Reprendre", resume},
            {"signs", signs, "Chargement des panneaux", "4 / 42 images", "Mettre en pause", pause},
        };
        PreloadProgressIndicator band;
        QSignalSpy pauses(&band, &PreloadProgressIndicator::pauseRequested);
        QSignalSpy resumes(&band, &PreloadProgressIndicator::resumeRequested);
        for (const State &state : states) {
            band.setProgress(state.progress);
            QAccessibleInterface *heard = QAccessible::queryAccessibleInterface(&band);
            QCOMPARE(heard->text(QAccessible::Name), state.name);
            // The description holds more than the one line given in the table, so it is searched
            // and not compared. The name, by contrast, must equal the title.
            QVERIFY2(heard->text(QAccessible::Description).contains(state.line), state.what);
            QAccessibleInterface *button = QAccessible::queryAccessibleInterface(band.pauseButton());
            QCOMPARE(band.pauseButton()->text(), state.button);
            QCOMPARE(button->text(QAccessible::Name), state.button);
            QCOMPARE(button->text(QAccessible::Description), state.buttonSays);
            // The button does what it says.
            const qsizetype pausesBefore = pauses.size(), resumesBefore = resumes.size();
            band.pauseButton()->click();
            // The expected signal follows from the expected label, which was compared with the
            // real one just above. The spies add up over all states, so each click is measured
            // against the counts before it: "Reprendre" must add one resume and no pause, "Mettre
            // en pause" the reverse.
            const bool takesUp = state.button == QLatin1String("Reprendre");
            QCOMPARE(resumes.size(), resumesBefore + (takesUp ? 1 : 0));
            QCOMPARE(pauses.size(), pausesBefore + (takesUp ? 0 : 1));
        }
    }

    // A download reports every piece it receives; the band is painted at most
    // ten times a second, and its last paint shows the last progress.
    void progressPaintsAreSpaced()
    {
        PreloadProgressIndicator band;
        band.resize(900, band.height());
        band.show();
        // The window must be up before the watch starts, otherwise the time spent on showing it
        // would count against the paint limit.
        QVERIFY(QTest::qWaitForWindowExposed(&band));
        QList<qint64> paints; // milliseconds on `clock`
        QElapsedTimer clock;
        clock.start();
        // The lambda holds references to `paints` and `clock`. Both are declared earlier, so they
        // are destroyed after the watch.
        EventWatch watch(&band, QEvent::Paint, [&] { paints << clock.elapsed(); });
        PreloadProgress progress;
        progress.phase = PreloadPhase::videos;
        progress.globalSubjectTotal = 10;
        progress.downloadingSubject = 1;
        int reports = 0;
        qint64 lastReport = 0;
        while (clock.elapsed() < 600) {
            progress.downloadProgress = std::min(1.0, clock.elapsed() / 600.0);
            // Read before setProgress(), so that a paint caused by the very last report cannot
            // carry an earlier time than `lastReport`.
            lastReport = clock.elapsed();
            band.setProgress(progress);
            ++reports;
            // Paint events and timers are delivered here; without this call the loop would only
            // pile up reports and no paint would happen until the wait below.
            QCoreApplication::processEvents();
        }
        // The last report may fall inside a spacing interval and its paint be held back. Two
        // intervals leave time for that paint to arrive.
        QTest::qWait(2 * PreloadProgressIndicator::paintIntervalMs);
        // Guards the test itself: with few reports the paint limit would hold even if the band
        // painted for each one.
        QVERIFY2(reports > 100, qPrintable(QString::number(reports)));
        QStringList times;
        for (qint64 at : paints)
            times << QString::number(at);
        // The loop lasts 600 ms, so one paint per interval gives 600 / interval, and two more are
        // allowed for the edges: the first paint and the one held back past the end. At an
        // interval of 100 ms the limit is 8.
        QVERIFY2(paints.size() <= 600 / PreloadProgressIndicator::paintIntervalMs + 2,
                 qPrintable(QStringLiteral("%1 paints for %2 reports, at %3 ms").arg(paints.size()).arg(reports).arg(times.join(u' '))));
        QVERIFY(!paints.isEmpty() && paints.last() >= lastReport);
        // Spacing may drop paints but not values: the band must hold the last progress it was
        // given.
        QCOMPARE(band.progress().downloadProgress, progress.downloadProgress);
    }

    void fullBackgroundRun()
    {
        // Three special and two standard lessons make the 5 subjects expected below, and the 12
        // signs make the image phase long enough to be noticed.
        seed(3, 2, 12);
        open();
        // The lesson on screen comes first: nothing of the run (subject 2
        // is fetched by it alone) has been asked when the player shows its
        // outcome (an error view here: the videos are not playable).
        const auto runRequests = [this] {
            // The requests are kept in a local list because both iterators must belong to the same
            // list; two calls to requests() could give two different ones.
            const QList<fake::RecordedRequest> requests = server.requests();
            return std::count_if(requests.cbegin(), requests.cend(), [](const fake::RecordedRequest &r) {
                return r.path.endsWith(QLatin1String("videos/fr/2.mp4"));
            });
        };
        // -1 stands for "the player has not settled yet". The comparison with 0 further down
        // therefore fails in two cases: the run asked for subject 2 too early, or it began before
        // the player showed an outcome.
        qsizetype runRequestsAtSettle = -1;
        // The count has to be taken inside the signal, at the moment the player settles; read
        // later, it could include requests the run was right to make. Single shot keeps the first
        // outcome and leaves no connection to this local variable behind.
        connect(home()->playerSection(), &VideoPlayerSection::loadSettled, this,
                [&] { runRequestsAtSettle = runRequests(); }, Qt::SingleShotConnection);
        // The run starts by itself after the first selection.
        QTRY_VERIFY_WITH_TIMEOUT(home()->isPreloading(), 5000);
        QCOMPARE(runRequestsAtSettle, 0);
        QVERIFY(home()->progressView()->isVisible());
        // The revision menu is shut while the run lasts and must open again at its end, which is
        // checked below.
        QVERIFY(!home()->topBar()->isRevisionMenuEnabled());
        bool sawSigns = false;
        // The comma expression does two things at each poll: it notes whether the sign phase has
        // been seen, then yields the real condition, that the run is over. The phase has to be
        // noted on the way, since waiting for the end alone would not prove that it took place.
        QTRY_VERIFY_WITH_TIMEOUT((sawSigns = sawSigns || home()->preloadPhase() == PreloadPhase::panneaux, !home()->isPreloading()), 30000);
        QVERIFY(sawSigns);
        const PreloadProgress &p = home()->progress();
        QCOMPARE(p.processedSubjects, 5);
        QCOMPARE(p.globalSubjectTotal, 5);
        QCOMPARE(p.panneauxLoaded, 12);
        QCOMPARE(p.panneauxTotal, 12);
        QCOMPARE(p.languageCount, 5); // FRANÇAIS and the four defaults without subjects
        QVERIFY(!home()->progressView()->isVisible());
        QCOMPARE(home()->cachedSubjectKeys().size(), 5);
        // A key is made of the section, the language in capitals with its accent, and the subject
        // number. Section and number are both needed, since special subject 2 is also stored here.
        QVERIFY(home()->cachedSubjectKeys().contains(QStringLiteral("standard_FRANÇAIS_2")));
        QVERIFY(home()->topBar()->isRevisionMenuEnabled());
        QCOMPARE(context->videoService().cachedSubjectKeys, home()->cachedSubjectKeys());
    }

    // A start with nothing new (every lesson and sign stored): the parts of
    // the program that want the same answer at once share one request.
    void aStartWithNothingNewAsksEachAnswerOnce()
    {
        seed(3, 2, 12);
        // The manifest gives the start's update check something to fetch. Its request is counted
        // below along with those under /api/.
        server.setUpdateManifest({{QStringLiteral("version"), QStringLiteral("0.0.1")},
                                  {QStringLiteral("changelog"), QString()},
                                  {QStringLiteral("downloadUrl"), server.storageUrl(QStringLiteral("exe/setup.exe"))}});
        open();
        // First wait for the run to begin, then for its end: "not preloading" is also true before
        // it starts, so the second wait alone could pass too early.
        QTRY_VERIFY_WITH_TIMEOUT(home()->isPreloading(), 5000);
        QTRY_VERIFY_WITH_TIMEOUT(!home()->isPreloading(), 30000);
        QCOMPARE(home()->cachedSubjectKeys().size(), 5);
        app.reset();

        // The old application was destroyed just before, as it refers to the context being
        // replaced. restart() is used and not start() because the lessons and signs stored by the
        // first run must still be there.
        context = &profiles.restart(server.baseUrl());
        QVERIFY(testing::initMediaCacheWithoutRetries(*context));
        // Cleared between the cache's setup and the opening, so that the counts cover the second
        // start alone. The log capture must exist before open() too, or the line of the update
        // check could be missed.
        server.clearRequests();
        testing::LogCapture log;
        open();
        QTRY_VERIFY_WITH_TIMEOUT(home()->cachedSubjectKeys().size() == 5 && !home()->isPreloading(), 15000);
        // The update check of the start has run.
        QTRY_COMPARE_WITH_TIMEOUT(log.count(QStringLiteral("[Update] Version locale")), 1, 15000);

        QMap<QString, int> asked;
        for (const fake::RecordedRequest &request : server.requests()) {
            if (request.method == "GET")
                ++asked[request.path];
        }
        // API answers and the manifest must have been asked exactly once. Other paths may repeat,
        // except that no video may be fetched at all, since the five lessons are already stored.
        for (auto it = asked.cbegin(); it != asked.cend(); ++it) {
            if (it.key().startsWith(QLatin1String("/api/")) || it.key().endsWith(QLatin1String("update_manifest.json")))
                QVERIFY2(it.value() == 1, qPrintable(QStringLiteral("%1 demandé %2 fois").arg(it.key()).arg(it.value())));
            else
                QVERIFY2(!it.key().endsWith(QLatin1String(".mp4")), qPrintable(it.key() + QStringLiteral(" téléchargé de nouveau")));
        }
        // The loop above would also pass if nothing had been asked. These two checks make sure
        // that the subject list and the sign list were really requested.
        QVERIFY(asked.contains(QStringLiteral("/api/pc/subjects/grouped")));
        QVERIFY(asked.contains(QStringLiteral("/api/standardpicture")));
    }

    // "Mettre en pause": the download stops at once, the screen behaves as
    // when no download runs, the pause survives a restart, and "Reprendre"
    // continues from the bytes kept.
    void pauseAndResume()
    {
        seed(3, 0, 1);
        // Replaces the small file from seed() with 4 MiB. Sent in pieces of 64 KiB, 40 ms apart,
        // it takes 64 pieces or about 2.5 s, which leaves time to pause in the middle.
        server.setStaticFile(QStringLiteral("videos/fr/2.mp4"), testing::randomBytes(4 << 20, 2), "video/mp4");
        server.script("GET", QStringLiteral("/storage/videos/fr/2.mp4"), {.dripChunkBytes = 64 * 1024, .dripDelayMs = 40});
        open();
        // Past 10% some bytes of subject 2 have arrived, which gives "Reprendre" something to
        // continue from. Subject 1 is complete by then, as the next line checks.
        QTRY_VERIFY_WITH_TIMEOUT(home()->progress().downloadingSubject == 2 && home()->progress().downloadProgress > 0.1, 20000);
        QVERIFY(home()->cachedSubjectKeys().contains(QStringLiteral("special_FRANÇAIS_1")));
        QPushButton *pause = home()->progressView()->pauseButton();
        QCOMPARE(pause->text(), QStringLiteral("Mettre en pause"));
        QElapsedTimer clock;
        clock.start();
        pause->click();
        // Two states are waited for: the screen must stop showing a run within a second, while the
        // download behind it may take a little longer to wind down.
        QTRY_VERIFY_WITH_TIMEOUT(!home()->isPreloading(), 1000);
        QVERIFY(clock.elapsed() < 1000);
        QTRY_VERIFY(!home()->isDownloadRunning());
        QVERIFY(home()->progressView()->isVisible()); // the band says it is paused
        QCOMPARE(pause->text(), QStringLiteral("Reprendre"));
        QCOMPARE(PreloadProgressIndicator::face(home()->progress()).title, QStringLiteral("Téléchargement en pause"));
        QVERIFY(home()->isDownloadPaused());
        QTRY_VERIFY(home()->topBar()->isRevisionMenuEnabled()); // as when no download runs
        // Nothing goes on behind the pause (screens of earlier tests may still
        // fetch their own copies of these files: count from here).
        const int thirdGets = server.requestCount("GET", QStringLiteral("/storage/videos/fr/3.mp4"));
        QTest::qWait(600);
        QCOMPARE(server.requestCount("GET", QStringLiteral("/storage/videos/fr/3.mp4")), thirdGets);
        // A lesson not stored yet can be chosen, and is fetched on its own.
        QVERIFY(!home()->cachedSubjectKeys().contains(QStringLiteral("special_FRANÇAIS_3")));
        // The card may be destroyed and built again while the screen updates. The lookup is
        // therefore repeated inside the wait, and a QPointer turns null instead of dangling if the
        // card goes.
        QPointer<QWidget> third;
        QTRY_VERIFY((third = home()->findChild<QWidget *>(QStringLiteral("subjectCard_special_3"))));
        QTRY_VERIFY(third->property("cardEnabled").toBool());
        home()->onQuestionSelected(3, true);
        QTRY_VERIFY_WITH_TIMEOUT(context->mediaCache().getPathIfCached(QStringLiteral("special_FRANÇAIS_3")).has_value(), 20000);

        // Restarted: still paused, nothing runs.
        app.reset();
        // The context stays the same and only the application is new, so the pause must have been
        // kept outside the screen. Clearing the requests makes the zero count for subject 2 below
        // refer to this second start.
        server.clearRequests();
        open();
        QVERIFY(home()->isDownloadPaused());
        QTest::qWait(500);
        QVERIFY(!home()->isDownloadRunning());
        QCOMPARE(server.requestCount("GET", QStringLiteral("/storage/videos/fr/2.mp4")), 0);
        QCOMPARE(home()->progressView()->pauseButton()->text(), QStringLiteral("Reprendre"));

        // "Reprendre": the rest of subject 2 only, then the others.
        server.clearScripts();
        // The scripts were removed just before, so the rest of subject 2 is no longer slowed down.
        home()->progressView()->pauseButton()->click();
        QTRY_VERIFY_WITH_TIMEOUT(!home()->isDownloadRunning() && !home()->isPreloading(), 30000);
        QVERIFY(!home()->isDownloadPaused());
        // Subject 1 came before the pause, subject 3 by being chosen during it, and subject 2 is
        // completed now.
        QCOMPARE(home()->cachedSubjectKeys().size(), 3);
        // A request for subject 2 with a Range header shows that the download went on from the
        // kept bytes. The list was cleared at the restart, so such a request can only date from
        // after it.
        bool ranged = false;
        for (const auto &request : server.requests())
            ranged = ranged || (request.path == QLatin1String("/storage/videos/fr/2.mp4") && request.header("range").has_value());
        QVERIFY(ranged);
        QVERIFY(!home()->progressView()->isVisible());
    }

    // "Disponible hors ligne" switched on in the settings: the language's
    // lessons come now, through the band; while paused they wait for
    // "Reprendre", and the section says so.
    void switchingALanguageOnFetchesItNow()
    {
        seed(1, 0, 0);
        for (const QString &language : {QStringLiteral("mina"), QStringLiteral("bariba")}) {
            QList<Subject> special;
            for (int n = 1; n <= 2; ++n) {
                const QString path = QStringLiteral("videos/%1/%2.mp4").arg(language).arg(n);
                server.setStaticFile(path, testing::randomBytes(300000 + n, n), "video/mp4");
                special << Subject{n, path};
            }
            server.setSpecialSubjects(language, special);
        }
        // About 300000 bytes in pieces of 16 KiB make 19 pieces, 40 ms apart: some 0.75 s in which
        // the language can be switched off while its second video is still coming.
        server.script("GET", QStringLiteral("/storage/videos/bariba/2.mp4"), {.dripChunkBytes = 16 * 1024, .dripDelayMs = 40});
        // Both languages are switched off before the application opens, so the first run leaves
        // them out. The check on MINA after that run confirms the starting point.
        context->videoService().setLanguageOffline(QStringLiteral("MINA"), false);
        context->videoService().setLanguageOffline(QStringLiteral("BARIBA"), false);
        open();
        QTRY_VERIFY_WITH_TIMEOUT(!home()->isDownloadRunning() && !home()->isPreloading(), 20000);
        QVERIFY(!context->mediaCache().getPathIfCached(QStringLiteral("special_MINA_1")));

        // The section stands outside the application's window and shares the video service and the
        // cache with it, so a switch clicked here has to reach the home screen through them. It
        // must be shown, because isVisible() on a note is false as long as its window is hidden.
        StorageSection section(context->videoService(), context->mediaCache());
        section.show();
        runTask(section.reload());
        // Looks the switch up afresh on each call, as rows may be rebuilt, and gives null when the
        // language has no row.
        auto switchOf = [&](const QString &language) {
            auto *row = section.findChild<QWidget *>(QStringLiteral("storageRow_") + language);
            return row ? row->findChild<QCheckBox *>(QStringLiteral("offlineSwitch")) : nullptr;
        };
        // The note has no name to search by; it is found as the layout item right after the
        // language's row. The row must exist, which the check on both switches below establishes
        // before the first call.
        auto noteAfter = [&](const QString &language) -> QLabel * {
            auto *layout = section.findChild<QWidget *>(QStringLiteral("storageRow_") + language)->parentWidget()->layout();
            const int row = layout->indexOf(section.findChild<QWidget *>(QStringLiteral("storageRow_") + language));
            return qobject_cast<QLabel *>(layout->itemAt(row + 1)->widget());
        };
        QVERIFY(switchOf(QStringLiteral("MINA")) && switchOf(QStringLiteral("BARIBA")));

        // Paused: recorded, nothing fetched, and said.
        home()->pauseDownload();
        switchOf(QStringLiteral("MINA"))->click();
        QVERIFY(context->videoService().isLanguageOffline(QStringLiteral("MINA")));
        QLabel *note = noteAfter(QStringLiteral("MINA"));
        QVERIFY(note && note->isVisible());
        QCOMPARE(note->text(), QStringLiteral("Le téléchargement est en pause : les vidéos de MINA viendront après « Reprendre »."));
        QTest::qWait(500);
        QVERIFY(!home()->isDownloadRunning());
        QCOMPARE(server.requestCount("GET", QStringLiteral("/storage/videos/mina/1.mp4")), 0);
        // "Reprendre" brings them.
        home()->progressView()->pauseButton()->click();
        // The second MINA video shows that the whole language came. The wait after it lets the run
        // finish, so that the BARIBA switch below starts from rest.
        QTRY_VERIFY_WITH_TIMEOUT(context->mediaCache().getPathIfCached(QStringLiteral("special_MINA_2")).has_value(), 20000);
        QTRY_VERIFY_WITH_TIMEOUT(!home()->isDownloadRunning() && !home()->isPreloading(), 20000);

        // Not paused: the download starts at once, on the band.
        switchOf(QStringLiteral("BARIBA"))->click();
        QCOMPARE(noteAfter(QStringLiteral("BARIBA"))->text(), QStringLiteral("Les vidéos de BARIBA se téléchargent en arrière-plan."));
        QTRY_VERIFY_WITH_TIMEOUT(home()->progress().preloadLanguage == QLatin1String("BARIBA") && home()->isPreloading(), 5000);
        QVERIFY(home()->progressView()->isVisible());
        // Switched off again while its second video comes: that download
        // stops, the first video stays.
        QTRY_VERIFY_WITH_TIMEOUT(home()->progress().downloadingSubject == 2 && home()->progress().downloadProgress > 0.05, 20000);
        switchOf(QStringLiteral("BARIBA"))->click();
        QVERIFY(!noteAfter(QStringLiteral("BARIBA"))->isVisible());
        QTRY_VERIFY_WITH_TIMEOUT(!home()->isDownloadRunning() && !home()->isPreloading(), 5000);
        QVERIFY(context->mediaCache().getPathIfCached(QStringLiteral("special_BARIBA_1")).has_value());
        // The part received of the second video must not pass for a stored lesson.
        QVERIFY(!context->mediaCache().getPathIfCached(QStringLiteral("special_BARIBA_2")).has_value());
    }

    void everySubjectFailsAndNoSigns()
    {
        seed(2, 0, 0);
        // Each video is cut off after 5 bytes, so both downloads fail. Since init() set the cache
        // up without retries, the failures come quickly.
        for (int n = 1; n <= 2; ++n)
            server.script("GET", QStringLiteral("/storage/videos/fr/%1.mp4").arg(n), {.cutAfterBytes = 5});
        open();
        QTRY_VERIFY_WITH_TIMEOUT(home()->isPreloading(), 5000);
        bool sawSigns = false;
        QTRY_VERIFY_WITH_TIMEOUT((sawSigns = sawSigns || home()->preloadPhase() == PreloadPhase::panneaux, !home()->isPreloading()), 30000);
        QVERIFY(!sawSigns); // no picture: never the image phase
        // `processedSubjects` counts the subjects dealt with, failures included: 2 processed, none
        // stored. The run must reach its end instead of stopping at the first failure.
        QCOMPARE(home()->progress().processedSubjects, 2);
        QVERIFY(home()->cachedSubjectKeys().isEmpty());
    }

    void refreshMessages_data()
    {
        QTest::addColumn<QList<int>>("newSubjects");
        QTest::addColumn<QList<int>>("addedSpecial");
        QTest::addColumn<QList<int>>("addedStandard");
        QTest::addColumn<QList<int>>("removedSpecial");
        QTest::addColumn<QList<int>>("removedStandard");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("colour");
        using L = QList<int>;
        // An empty list wins over the other cases: subject 1 was removed, yet the message says
        // that no subject is available and not that one was deleted.
        QTest::newRow("empty") << L{} << L{} << L{} << L{1} << L{} << "Aucun sujet disponible pour DENDI" << "#f57c00";
        QTest::newRow("additions in both sections")
            << L{1, 2, 4, 12} << L{4} << L{12} << L{} << L{}
            << "2 nouveau(x) sujet(s) ajouté(s) pour DENDI!\nSujets spéciaux : 4\nSujets standards : 12" << "#2e7d32";
        // Number 12 stands in both sections and is new in one of them. The sections must be
        // compared apart; by number alone nothing would seem to have changed.
        QTest::newRow("same number, other section") << L{12, 12} << L{} << L{12} << L{} << L{}
                                                    << "1 nouveau(x) sujet(s) ajouté(s) pour DENDI!\nSujets standards : 12" << "#2e7d32";
        QTest::newRow("removals only") << L{1} << L{} << L{} << L{3} << L{}
                                       << "1 sujet(s) supprimé(s) pour DENDI\nSujets spéciaux : 3" << "#f57c00";
        // When subjects were both added and removed, the first line gives the two counts and the
        // lists follow, additions first; a section without changes gets no line.
        QTest::newRow("both") << L{1, 4} << L{4} << L{} << L{} << L{3}
                              << "Mise à jour: +1 ajouté(s), -1 supprimé(s)\nSujets spéciaux ajoutés : 4\nSujets standards supprimés : 3"
                              << "#1976d2";
        QTest::newRow("none") << L{1, 2} << L{} << L{} << L{} << L{}
                              << "2 sujet(s) disponible(s) pour DENDI\nAucune modification détectée" << "#1976d2";
    }
    void refreshMessages()
    {
        QFETCH(QList<int>, newSubjects);
        QFETCH(QList<int>, addedSpecial);
        QFETCH(QList<int>, addedStandard);
        QFETCH(QList<int>, removedSpecial);
        QFETCH(QList<int>, removedStandard);
        QFETCH(QString, text);
        QFETCH(QString, colour);
        RefreshResult result;
        result.success = true;
        result.newSubjects = newSubjects;
        result.addedSpecial = addedSpecial;
        result.addedStandard = addedStandard;
        result.removedSpecial = removedSpecial;
        result.removedStandard = removedStandard;
        // The joined lists and `hasChanges` are derived from the four section lists, so that a row
        // cannot contradict itself.
        result.addedSubjects = addedSpecial + addedStandard;
        result.removedSubjects = removedSpecial + removedStandard;
        result.hasChanges = !result.addedSubjects.isEmpty() || !result.removedSubjects.isEmpty();
        const auto message = HomeScreen::refreshMessage(result, QStringLiteral("DENDI"));
        QCOMPARE(message.text, text);
        // QColor::name() gives "#rrggbb" in lower case, so the colours in the table must be
        // written that way.
        QCOMPARE(message.background.name(), colour);
    }

    void refreshEndsWithItsMessage()
    {
        seed(1, 0, 0);
        open();
        QTRY_VERIFY_WITH_TIMEOUT(!home()->isDownloadRunning(), 20000);
        // Subject 2 points at the file of subject 1: the list grows by one without another file
        // having to be served.
        server.setSpecialSubjects(QStringLiteral("francais"), {Subject{1, QStringLiteral("videos/fr/1.mp4")},
                                                               Subject{2, QStringLiteral("videos/fr/1.mp4")}});
        const int before = home()->refreshCount();
        // The task is started but not waited for, so that the running state and the first message
        // can be seen. The second request below is then made while this one is still under way,
        // and `refreshCount` must rise by one in total.
        auto refresh = home()->_handleActualiser();
        QVERIFY(home()->isRefreshing());
        QCOMPARE(app->snackText(), QStringLiteral("Vérification des nouveaux sujets..."));
        // A second request while one runs is dropped.
        runTask(home()->_handleRefresh(), 100);
        QTRY_VERIFY_WITH_TIMEOUT(!home()->isRefreshing(), 60000);
        QCOMPARE(home()->refreshCount(), before + 1);
        QCOMPARE(app->snackText(), QStringLiteral("1 nouveau(x) sujet(s) ajouté(s) pour FRANÇAIS!\nSujets spéciaux : 2"));
        QVERIFY(home()->cachedSubjectKeys().contains(QStringLiteral("special_FRANÇAIS_2")));
    }

    void refreshFailures_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("text");
        QTest::newRow("server down") << "down" << "Pas de connexion internet.\nVérifiez votre Wi-Fi ou vos données mobiles, puis réessayez.";
        QTest::newRow("bad answer") << "json" << "Une erreur est survenue lors de l'actualisation.\nRéponse JSON invalide du serveur";
        // Answers that are no list never read as removed subjects.
        QTest::newRow("server error") << "500"
                                      << "Une erreur est survenue lors de l'actualisation.\nLe serveur a répondu par une erreur (statut 500).";
        QTest::newRow("refused") << "refused"
                                 << "Une erreur est survenue lors de l'actualisation.\nLe serveur n'a pas donné la liste des sujets.";
        // Just the start of the message is given. refreshFailures() compares with startsWith(), so
        // the rest of the wording is left open in this row.
        QTest::newRow("expired session") << "expired" << "Une erreur est survenue lors de l'actualisation.\nSession ";
        QTest::newRow("no token") << "notoken"
                                  << "Une erreur est survenue lors de l'actualisation.\nSession absente : veuillez vous reconnecter.";
    }
    void refreshFailures()
    {
        QFETCH(QString, kind);
        QFETCH(QString, text);
        seed(1, 0, 0);
        open();
        QTRY_VERIFY_WITH_TIMEOUT(!home()->isDownloadRunning(), 20000);
        // The stored list as the first run left it. It is compared again at the end, because a
        // failed refresh must not touch it.
        const QString copy = *context->preferences().getString(QStringLiteral("cached_subjects_FRANÇAIS"));
        // The server now has no special subject left. If a failed answer were taken for a list,
        // subject 1 would be reported as removed, which the check on "supprimé" would catch. The
        // "500" row breaks the default-subjects request instead, so one failing list of the two is
        // enough to fail the refresh.
        server.setSpecialSubjects(QStringLiteral("francais"), {});
        if (kind == QLatin1String("down"))
            server.stop();
        else if (kind == QLatin1String("json"))
            server.script("GET", QStringLiteral("/api/pc/subjects/lang/francais"), {.body = "{pas du json"});
        else if (kind == QLatin1String("500"))
            server.script("GET", QStringLiteral("/api/default-subjects/language/francais"), {.status = 500});
        else if (kind == QLatin1String("refused"))
            server.script("GET", QStringLiteral("/api/pc/subjects/lang/francais"), {.body = "{\"success\":false}"});
        else if (kind == QLatin1String("expired"))
            server.invalidateToken(fake::FakeContentServer::defaultAccount().token);
        else if (kind == QLatin1String("notoken"))
            QVERIFY(runTask(context->secureStore().remove(QStringLiteral("auth_token"))).ok());
        runTask(home()->_handleRefresh(), 30000);
        QVERIFY(!home()->isRefreshing());
        QVERIFY2(app->snackText().startsWith(text), qPrintable(app->snackText()));
        QVERIFY(!app->snackText().contains(QStringLiteral("supprimé")));
        QCOMPARE(*context->preferences().getString(QStringLiteral("cached_subjects_FRANÇAIS")), copy);
        // Later tests share this server, so the "down" row has to bring it back, and on the same
        // port, as the current context was given its address.
        if (!server.isRunning())
            server.start(server.port());
    }

    void networkFailureWords_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("network");
        QTest::newRow("host lookup") << "Exception: Failed host lookup: 'x'" << true;
        QTest::newRow("timeout") << "TimeoutException after 0:00:10" << true;
        QTest::newRow("refused") << "Connection refused" << true;
        QTest::newRow("other") << "Exception: Réponse invalide" << false;
    }
    void networkFailureWords()
    {
        QFETCH(QString, text);
        QFETCH(bool, network);
        // A plain AppError is judged by its text, a NetworkError by its code. The two checks below
        // do not depend on the row: an unknown host counts as a network failure, a failed TLS
        // handshake does not.
        QCOMPARE(isNetworkFailure(AppError(text)), network);
        QVERIFY(isNetworkFailure(NetworkError(QNetworkReply::HostNotFoundError, QStringLiteral("Host x not found"))));
        QVERIFY(!isNetworkFailure(NetworkError(QNetworkReply::SslHandshakeFailedError, QStringLiteral("TLS"))));
    }

    void topBarBannerAndRevisionRule()
    {
        seed(1, 0, 3);
        // Three signs exist, but their list is refused with a 403. Loading must still end, with
        // `categoriesLoaded` true, and the revision must stay forbidden.
        server.script("GET", QStringLiteral("/api/standardpicture"), {.status = 403});
        QJsonObject school = fake::FakeContentServer::defaultAutoEcole();
        school.insert(QStringLiteral("logo"), QStringLiteral("logos/absent.png"));
        const QString longName = QStringLiteral("Auto-École Internationale de Conduite et de Sécurité Routière du Grand Cotonou");
        school.insert(QStringLiteral("nom"), longName);
        school.insert(QStringLiteral("contacts"), QStringLiteral("+229 01 97 00 00 00 / +229 01 96 11 11 11 / +229 01 95 22 22 22"
                                                                 " / secretariat@auto-ecole-internationale-cotonou.example"));
        school.insert(QStringLiteral("localisation"), QStringLiteral("Carrefour Saint-Michel, à côté de la pharmacie du marché,"
                                                                     " immeuble bleu en face de la station, 3e étage, Cotonou"));
        server.setAutoEcole(school);
        // Signing in took place in init(), before the school was changed. Asking for the user's
        // details again fetches the new fields before the screen opens.
        QVERIFY(runTask(context->authService().getUserInfo()).value->has_value());
        open();
        CustomAppBar *bar = home()->topBar();
        QTRY_VERIFY_WITH_TIMEOUT(bar->categoriesLoaded(), 10000);
        QVERIFY(!bar->revisionAllowed());
        QVERIFY(!bar->isRevisionMenuEnabled());
        QCOMPARE(app->findChild<QLabel *>(QStringLiteral("schoolName"))->toolTip(), school.value(QStringLiteral("nom")).toString());
        // Name, contacts and address each on one line, cut with "…" to the room the bar leaves.
        for (const char *name : {"schoolName", "schoolContacts", "schoolAddress"}) {
            auto *label = app->findChild<ElidedLabel *>(QLatin1String(name));
            QVERIFY2(label && label->isVisible(), name);
            // text() keeps the whole string and shownText() gives what is drawn. The drawn text
            // must be cut, keep more than 5 characters so that it is not a bare "…", and fit the
            // label's width in its own font.
            QVERIFY2(label->shownText().endsWith(QStringLiteral("…")), qPrintable(label->shownText()));
            QVERIFY(label->shownText().size() > 5);
            QVERIFY(label->fontMetrics().horizontalAdvance(label->shownText()) <= label->contentsRect().width());
            // The label's rectangle is moved into the bar's coordinates, since the two widgets
            // need not be parent and child. It must lie wholly inside the bar.
            const QRect inBar(label->mapTo(bar, QPoint(0, 0)), label->size());
            QVERIFY2(bar->rect().contains(inBar), name);
        }
        QCOMPARE(app->findChild<QLabel *>(QStringLiteral("schoolName"))->text(), longName);
        // The logo cannot be had: the school icon stays (no crash, no empty box).
        QTRY_VERIFY(!app->findChild<QLabel *>(QStringLiteral("schoolLogo"))->pixmap().isNull());

        // Signed out meanwhile: the banner falls back.
        runTask(context->authService().logout());
        // The refresh has to follow the logout: with nobody signed in, the bar must replace the
        // long name with the general word.
        runTask(bar->refresh());
        QCOMPARE(app->findChild<QLabel *>(QStringLiteral("schoolName"))->toolTip(), QStringLiteral("Auto-école"));
    }

    // The school's fields are the server's text: markup in them is shown as
    // it stands, in the banner and its tool tip.
    void schoolFieldsArePlainText_data()
    {
        QTest::addColumn<QString>("payload");
        QTest::newRow("heading") << "<h1>École</h1>";
        QTest::newRow("local picture") << "<img src=/tmp/x.png>";
        QTest::newRow("link") << "<a href=\"x:y\">ici</a>"; // short: the name is elided past 260 px
    }
    void schoolFieldsArePlainText()
    {
        QFETCH(QString, payload);
        seed(1, 0, 0);
        QJsonObject school = fake::FakeContentServer::defaultAutoEcole();
        school.insert(QStringLiteral("nom"), payload);
        // The suffixes tell the three fields apart, so a label showing another one's text fails.
        school.insert(QStringLiteral("contacts"), payload + QStringLiteral(" 1"));
        school.insert(QStringLiteral("localisation"), payload + QStringLiteral(" 2"));
        server.setAutoEcole(school);
        QVERIFY(runTask(context->authService().getUserInfo()).value->has_value());
        open();
        const QList<QPair<QString, QString>> fields = {{QStringLiteral("schoolName"), payload},
                                                       {QStringLiteral("schoolContacts"), payload + QStringLiteral(" 1")},
                                                       {QStringLiteral("schoolAddress"), payload + QStringLiteral(" 2")}};
        for (const auto &[name, text] : fields) {
            auto *label = app->findChild<QLabel *>(name);
            QVERIFY(label);
            QCOMPARE(label->textFormat(), Qt::PlainText);
            QCOMPARE(label->text(), text);
        }
        // The tool tip, which shows markup, holds the text escaped.
        const QString tip = app->findChild<QLabel *>(QStringLiteral("schoolName"))->toolTip();
        // A tool tip would interpret tags, so it is read back the way Qt would render it. Escaped,
        // "<h1>École</h1>" comes back whole; unescaped, just "École" would remain and the
        // comparison would fail.
        QTextDocument rendered;
        rendered.setHtml(tip);
        QCOMPARE(rendered.toPlainText(), payload);
        // init() does not reset the school, so the default one is put back here for whatever runs
        // next.
        server.setAutoEcole(fake::FakeContentServer::defaultAutoEcole());
    }
};

QTEST_MAIN(TestHomeBackground)
#include "test_home_background.moc"
