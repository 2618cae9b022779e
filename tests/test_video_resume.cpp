// A lesson left part-way opens paused where it was left, with the choice to
// resume or start again; playing keeps the learner's progress; the player's
// keys. On the real engine, drawing on the virtual display, against the fake
// content server.

#include "services/app_context.h"
#include "app/virelo_app.h"
#include "fake_server.h"
#include "player_fixture.h"
#include "platform/preferences_store.h"
#include "platform/secure_store.h"
#include "player/mpv_player.h"
#include "services/secure_media_cache.h"
#include "services/study_progress.h"
#include "test_support.h"
#include "screens/widget_wiring.h"
#include "widgets/fullscreen_video_page.h"
#include "widgets/video_player_section.h"
#include "widgets/video_resume_choice.h"

#include <QPushButton>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>

using fake::Subject;
using testing::runTask;

namespace {

// The display name is the key the tests use to keep and read progress and to open a lesson. The
// fake server files the same lessons under "francais", so the two spellings must stay paired.
const QString fr = QStringLiteral("FRANÇAIS");

} // namespace

// The clips and the server are set up once, while each data row gets its own context, window and
// section from init(). Tests and section meet in the context's preferences: a test plants progress
// there before load(), and reads there what playing left behind.
class TestVideoResume : public QObject {
    Q_OBJECT

    testing::PlayerFixture fixture;
    // (the fixture's parts, by the names the tests use)
    fake::FakeContentServer &server = fixture.server;
    // A reference to the owning pointer, not to the object in it, so it follows when the fixture
    // puts in another context. The fixture must stay declared above, as members are initialised in
    // declaration order.
    std::unique_ptr<AppContext> &context = fixture.context;
    std::unique_ptr<VireloApp> &window = fixture.window;
    QPointer<VideoPlayerSection> section;

    QWidget *area() { return section->findChild<QWidget *>(QStringLiteral("videoArea")); }
    // A new object over the preferences at each call, so a check does not lean on one made before
    // the lesson was played.
    StudyProgress progress() { return StudyProgress(context->preferences()); }

    // A check that fails in here returns from load() only: the test is marked as failed, but its
    // next lines still run.
    void load(int number)
    {
        section->setSubject(fr, number, true);
        // The wait must come first: errors read while the lesson is still loading could look like
        // none.
        QTRY_VERIFY_WITH_TIMEOUT(!section->isLoading(), 30000);
        QVERIFY2(!section->errorMessage() && !section->videoNotFound() && !section->isNetworkError(),
                 qPrintable(section->errorMessage().value_or(QStringLiteral("?"))));
        QTRY_VERIFY(section->player()->duration() > 0);
    }

private slots:
    void initTestCase()
    {
        // 3 s is short enough to play to the end in a test. 40 s gives room for seeks of 10 s and
        // for positions well inside the lesson.
        QVERIFY2(fixture.serveClip(QStringLiteral("court.mp4"), 3, QSize(320, 180))
                     && fixture.serveClip(QStringLiteral("long.mp4"), 40, QSize(320, 180)),
                 "ffmpeg could not make the test clips");
        server.setSpecialSubjects(QStringLiteral("francais"),
                                  {Subject{1, QStringLiteral("videos/court.mp4")}, Subject{2, QStringLiteral("videos/long.mp4")}});
        server.start();
        testing::PlayerFixture::playOnSurfaceWithoutSound();
    }

    void init()
    {
        QVERIFY(fixture.startContext(testing::PlayerFixture::Preferences::InProfileFile));
        context->preferences().setString(QStringLiteral("username"), QStringLiteral("awa"));
        section = fixture.showSection(QSize(900, 560));
        QVERIFY(section);
    }

    // Qt Test calls this after each data row, failed ones included, so no window or context passes
    // to the next.
    void cleanup() { fixture.reset(); }

    // Where a lesson opens, from what was kept of it (a 40 s clip).
    void opensWhereItWasLeft_data()
    {
        QTest::addColumn<double>("left");      // -1: never played
        QTest::addColumn<bool>("offered");
        QTest::newRow("never played") << -1.0 << false;
        // 1 of 40 s is 2.5 %, too little to be worth resuming.
        QTest::newRow("1 s in (under 5 %)") << 1.0 << false;
        QTest::newRow("13 s in") << 13.0 << true;
        // 37 of 40 s is 92.5 %, which counts as watched, so the lesson opens at its start like a
        // new one.
        QTest::newRow("37 s in (watched)") << 37.0 << false;
    }
    void opensWhereItWasLeft()
    {
        QFETCH(double, left);
        QFETCH(bool, offered);
        if (left >= 0) {
            StudyProgress kept = progress();
            kept.recordPosition(fr, true, 2, left, 40.0, true);
        }
        // Read after the planted position and before load(), so any difference found at the end
        // comes from opening the lesson.
        const LessonProgress before = progress().lesson(fr, true, 2);
        load(2);
        MpvPlayer *player = section->player();
        QVERIFY(section->isPaused());
        QCOMPARE(section->resumeOffered(), offered);
        VideoResumeChoice *choice = section->resumeChoice();
        QCOMPARE(choice->isVisible(), offered);
        if (offered) {
            // The seek to the kept place may end after the duration is known, hence the wait, and
            // it may land slightly off the exact second.
            QTRY_VERIFY2(std::abs(player->position() - left) < 0.5, qPrintable(QString::number(player->position())));
            QCOMPARE(choice->resumeButton()->text(), QStringLiteral("Reprendre à 00:13"));
            QCOMPARE(choice->restartButton()->text(), QStringLiteral("Recommencer"));
            QVERIFY(choice->resumeButton()->toolTip().contains(QStringLiteral("Entrée")));
        } else {
            QVERIFY2(player->position() < 1.5, qPrintable(QString::number(player->position())));
        }
        // Opening a lesson is not watching it: what was kept stays as it was.
        const LessonProgress after = progress().lesson(fr, true, 2);
        QCOMPARE(after.state(), before.state());
        QCOMPARE(after.furthest, before.furthest);
    }

    void resumeOrRestart_data()
    {
        QTest::addColumn<QString>("how");
        QTest::addColumn<bool>("fromStart");
        QTest::newRow("Entrée") << "enter" << false;
        QTest::newRow("Espace") << "space" << false;
        QTest::newRow("Reprendre clicked") << "resume-click" << false;
        QTest::newRow("Début") << "home" << true;
        QTest::newRow("Recommencer clicked") << "restart-click" << true;
    }
    void resumeOrRestart()
    {
        QFETCH(QString, how);
        QFETCH(bool, fromStart);
        {
            StudyProgress kept = progress();
            kept.recordPosition(fr, true, 2, 20.0, 40.0, true);
        }
        load(2);
        QVERIFY(section->resumeOffered());
        MpvPlayer *player = section->player();
        // The answer is given only once the player stands at 20 s. Otherwise the last position
        // check could not tell resuming from starting again.
        QTRY_VERIFY(std::abs(player->position() - 20.0) < 0.5);
        area()->setFocus();
        if (how == QLatin1String("enter"))
            QTest::keyClick(area(), Qt::Key_Return);
        else if (how == QLatin1String("space"))
            QTest::keyClick(area(), Qt::Key_Space);
        else if (how == QLatin1String("home"))
            QTest::keyClick(area(), Qt::Key_Home);
        else if (how == QLatin1String("resume-click"))
            section->resumeChoice()->resumeButton()->click();
        else
            section->resumeChoice()->restartButton()->click();
        QTRY_VERIFY(player->isPlaying());
        QVERIFY(!section->resumeOffered());
        QVERIFY(!section->resumeChoice()->isVisible());
        // Starting again has to bring the position from 20 s to under 3 s, which may take a
        // moment. Resuming needs a lower bound only, since playback is already moving on.
        if (fromStart)
            QTRY_VERIFY2(player->position() < 3.0, qPrintable(QString::number(player->position())));
        else
            QVERIFY2(player->position() >= 19.5, qPrintable(QString::number(player->position())));
        // The keys go back to the video.
        QVERIFY(area()->hasFocus());
    }

    // Playing keeps the position; a pause writes it at once; the end makes it watched.
    void playingKeepsProgress()
    {
        QSignalSpy changed(section.data(), &VideoPlayerSection::progressChanged);
        // What the views read when told: the store already holds the new state.
        QList<LessonState> seenByViews;
        // Reading the store inside the slot proves the order: the new state must be written before
        // the signal goes out, or a view that reads it then would show the old one.
        const auto watching = connect(section.data(), &VideoPlayerSection::progressChanged, this, [&] {
            seenByViews << progress().lesson(fr, true, section->subjectNumber()).state();
        });
        load(2);
        MpvPlayer *player = section->player();
        player->seek(10.0);
        QTRY_VERIFY(std::abs(player->position() - 10.0) < 0.5);
        QCOMPARE(progress().lesson(fr, true, 2).state(), LessonState::New); // sought, not played
        QTest::keyClick(area(), Qt::Key_Space);
        QTRY_VERIFY(player->isPlaying());
        QTRY_VERIFY(player->position() > 11.0);
        QTest::keyClick(area(), Qt::Key_Space);
        QTRY_VERIFY(!player->isPlaying());
        // Read without waiting: the position must already be stored when the player reports the
        // pause.
        const LessonProgress kept = progress().lesson(fr, true, 2);
        QCOMPARE(kept.state(), LessonState::Started);
        QVERIFY2(std::abs(kept.position - player->position()) < 0.3, qPrintable(QString::number(kept.position)));
        QCOMPARE(kept.duration, player->duration());
        // One signal for the whole stretch of play and the pause after it, because the state
        // changed once, from New to Started.
        QCOMPARE(changed.count(), 1);

        // A short lesson played to its end.
        load(1);
        QTest::keyClick(area(), Qt::Key_Space);
        QTRY_VERIFY_WITH_TIMEOUT(progress().lesson(fr, true, 1).watched, 10000);
        QCOMPARE(changed.count(), 3); // started, then watched
        QCOMPARE(seenByViews, (QList<LessonState>{LessonState::Started, LessonState::Started, LessonState::Watched}));
        // And, opened again, it starts from the beginning, with no choice.
        load(2);
        // Lesson 2 is opened in between so that this is a change of lesson, not a second call for
        // the one already shown.
        load(1);
        QVERIFY(!section->resumeOffered());
        QVERIFY(section->player()->position() < 1.0);
        // The other lesson kept its place.
        load(2);
        // Lesson 2 was paused a little after 11 s, about 28 % of 40 s, so it is neither too early
        // nor watched.
        QVERIFY(section->resumeOffered());
        // The slot holds references to local variables and its context object, the test class,
        // outlives this function, so it must be cut here.
        disconnect(watching);
    }

    // The player's keys beyond the arrows and Space.
    void playerKeys()
    {
        load(2);
        MpvPlayer *player = section->player();
        // From 15 s, a step of 10 s either way stays inside the clip: 15 to 25, then back to 15,
        // with no clamping at the ends.
        player->seek(15.0);
        QTRY_VERIFY(std::abs(player->position() - 15.0) < 0.3);
        QTest::keyClick(area(), Qt::Key_Right, Qt::ShiftModifier);
        QTRY_VERIFY2(std::abs(player->position() - 25.0) < 0.5, qPrintable(QString::number(player->position())));
        QTest::keyClick(area(), Qt::Key_Left, Qt::ShiftModifier);
        QTRY_VERIFY(std::abs(player->position() - 15.0) < 0.5);
        QTest::keyClick(area(), Qt::Key_M);
        QTRY_COMPARE(player->volume(), 0.0);
        QTest::keyClick(area(), Qt::Key_M);
        QTRY_COMPARE(player->volume(), 100.0);
        QTest::keyClick(area(), Qt::Key_F);
        QTRY_VERIFY(qobject_cast<FullscreenVideoPage *>(window->currentScreen()));
        // Full screen is a screen of its own, so the keys must be sent to it. The player is still
        // the section's: M pressed here changes the volume read through the same pointer.
        QWidget *page = window->currentScreen();
        QTest::keyClick(page, Qt::Key_M);
        QTRY_COMPARE(player->volume(), 0.0);
        QTest::keyClick(page, Qt::Key_F);
        QTRY_COMPARE(window->currentScreen(), section.data());
        // Each control names its key.
        const QList<QPair<QString, QString>> tips = {{QStringLiteral("playPauseButton"), QStringLiteral("(Espace)")},
                                                     {QStringLiteral("rewindButton"), QStringLiteral("(Maj+←)")},
                                                     {QStringLiteral("forwardButton"), QStringLiteral("(Maj+→)")},
                                                     {QStringLiteral("muteButton"), QStringLiteral("(M)")},
                                                     {QStringLiteral("fullscreenButton"), QStringLiteral("(F)")}};
        // The object names are part of what is tested: a renamed button is not found, and the
        // failure prints the name looked for.
        for (const auto &[name, key] : tips) {
            auto *button = section->findChild<QToolButton *>(name);
            QVERIFY2(button && button->toolTip().endsWith(key), qPrintable(name));
        }
    }
};

QTEST_MAIN(TestVideoResume)
#include "test_video_resume.moc"
