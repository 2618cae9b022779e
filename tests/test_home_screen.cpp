// The home screen, its sidebar, subject grid and language bar, against the
// fake content server with the real stores.

#include "services/app_context.h"
#include "app/virelo_app.h"
#include "fake_server.h"
#include "platform/secure_store.h"
#include "recording_launcher.h"
#include "screen_profiles.h"
#include "screens/home_screen.h"
#include "test_support.h"
#include "widgets/language_bar.h"
#include "widgets/message_dialog.h"
#include "widgets/sectioned_question_grid.h"
#include "widgets/sidebar_section.h"

#include <QAbstractButton>
#include <QLabel>
#include <QPushButton>
#include <QTest>

using fake::Subject;
using testing::runTask;

namespace {

// Keeps the order given and derives each path from the number, so {3, 5} becomes videos/3.mp4 then
// videos/5.mp4. The lists in these tests are ascending, so the first subject is also the lowest.
QList<Subject> subjects(const QList<int> &numbers)
{
    QList<Subject> list;
    for (int n : numbers)
        list << Subject{n, QStringLiteral("videos/%1.mp4").arg(n)};
    return list;
}

} // namespace

// One server serves the whole class, while profile, context and app are renewed around each test.
// A test first fills the server, then builds the app, usually through open(), because the screen
// starts asking for its subjects as soon as it is shown.
class TestHomeScreen : public QObject {
    Q_OBJECT

    fake::FakeContentServer server;
    testing::ScreenProfiles profiles;
    AppContext *context = nullptr;
    std::unique_ptr<VireloApp> app;
    testing::RecordingLauncher *launcher = nullptr;

    // Gives null when the current screen is another type. It asks the app afresh on each call, so
    // no test holds on to a screen that has been replaced.
    HomeScreen *home() { return qobject_cast<HomeScreen *>(app->currentScreen()); }
    void open()
    {
        app = std::make_unique<VireloApp>(*context, true);
        app->show();
        QVERIFY(home());
        // These waits keep the event loop turning, which the loading needs to make progress. A
        // plain QVERIFY would look once, before any answer could have come in.
        QTRY_VERIFY_WITH_TIMEOUT(home()->isInitialized(), 10000);
        QTRY_VERIFY_WITH_TIMEOUT(!home()->sidebar()->grid()->isLoading(), 10000);
        QTRY_VERIFY_WITH_TIMEOUT(!home()->languageBar()->isLoading(), 10000);
        // Cards and controls wait for the background download to end.
        QTRY_VERIFY_WITH_TIMEOUT(!home()->isDownloadRunning(), 30000);
    }
    // Finds a card by its object name: card(true, 5) looks for "subjectCard_special_5". The result
    // is null when there is no such card, and the tests use that to prove absence. Look the card
    // up again after a change that may rebuild the grid.
    QAbstractButton *card(bool special, int number)
    {
        return app->findChild<QAbstractButton *>(
            QStringLiteral("subjectCard_%1_%2").arg(special ? QStringLiteral("special") : QStringLiteral("standard")).arg(number));
    }

private slots:
    void initTestCase() { server.start(); }
    // Qt Test runs this before each test and before each row of a data-driven one. The server is
    // emptied before the profile starts, so no row inherits subjects or scripted answers from the
    // row before.
    void init()
    {
        server.clearSubjects();
        server.clearScripts();
        // Only the address is kept here; the test does not own the context and must not delete it.
        context = &profiles.start(server.baseUrl());
        launcher = testing::recordLinks(*context);
        QVERIFY(profiles.signIn());
    }
    void cleanup()
    {
        // The app was built on *context, so it has to go before the profile behind that context is
        // retired. The pointer is cleared last, so that nothing picks up a retired context.
        app.reset();
        profiles.retire();
        context = nullptr;
    }

    // The last three columns are the expected opening state. With no subjects to choose from, the
    // screen is expected to settle on FRANÇAIS, subject 1, in the special section.
    void opensOnTheFirstLanguageWithSubjects_data()
    {
        QTest::addColumn<QString>("setup");
        QTest::addColumn<QString>("language");
        QTest::addColumn<int>("subject");
        QTest::addColumn<bool>("special");
        QTest::newRow("special subjects") << "fr-special" << "FRANÇAIS" << 3 << true;
        QTest::newRow("standard only") << "dendi-standard" << "DENDI" << 7 << false;
        // "empty" matches no branch of the test, so the server stays as init() left it, with no
        // subjects.
        QTest::newRow("nothing anywhere") << "empty" << "FRANÇAIS" << 1 << true;
        QTest::newRow("server refuses") << "refused" << "FRANÇAIS" << 1 << true;
    }
    void opensOnTheFirstLanguageWithSubjects()
    {
        QFETCH(QString, setup);
        QFETCH(QString, language);
        QFETCH(int, subject);
        QFETCH(bool, special);
        if (setup == QLatin1String("fr-special")) {
            server.setSpecialSubjects(QStringLiteral("francais"), subjects({3, 5}));
            server.setStandardSubjects(QStringLiteral("francais"), subjects({1}));
        } else if (setup == QLatin1String("dendi-standard")) {
            // Only DENDI has subjects, so the screen must move past FRANÇAIS and open on 7, the
            // first of {7, 8}, in the standard section.
            server.setStandardSubjects(QStringLiteral("dendi"), subjects({7, 8}));
        } else if (setup == QLatin1String("refused")) {
            server.setSignAccessStatus(200);
            // The profile was signed in by init(). Its stored token is taken away here, before
            // open() builds the app, so the app starts without it.
            QVERIFY(runTask(context->secureStore().remove(QStringLiteral("auth_token"))).ok());
        }
        open();
        QCOMPARE(home()->selectedLanguage(), language);
        QCOMPARE(home()->selectedSubject(), subject);
        QCOMPARE(home()->isSpecialSubject(), special);
        QCOMPARE(home()->hasSpecialSubjects(), setup == QLatin1String("fr-special"));
        // True for both rows that have subjects: "fr-special" also sets standard subject 1, even
        // though the screen opens on special subject 3.
        QCOMPARE(home()->hasStandardSubjects(), setup != QLatin1String("empty") && setup != QLatin1String("refused"));
        QCOMPARE(app->findChild<QLabel *>(QStringLiteral("sidebarLanguage"))->text(), language + QLatin1Char(':'));
        QCOMPARE(app->findChild<QLabel *>(QStringLiteral("sidebarSubject"))->text(), QStringLiteral("SUJET %1").arg(subject));
        // The identity joins section flag, language and a final 0: the first row expects
        // "sidebar_true_FRANÇAIS_0", the second "sidebar_false_DENDI_0".
        QCOMPARE(home()->sidebarIdentity(),
                 QStringLiteral("sidebar_%1_%2_0").arg(special ? QStringLiteral("true") : QStringLiteral("false"), language));
    }

    // Walks through one session, each step starting from the state the previous one left: same
    // section, other section, other language, same language again. Reordering the steps changes
    // what the later checks mean.
    void languageChangeAndSidebarIdentity()
    {
        server.setSpecialSubjects(QStringLiteral("francais"), subjects({1, 2, 3, 4, 5, 6, 7, 8}));
        server.setStandardSubjects(QStringLiteral("francais"), subjects({1, 2}));
        server.setStandardSubjects(QStringLiteral("fongbe"), subjects({4, 9}));
        open();
        QCOMPARE(home()->sidebar()->grid()->specialNumbers().size(), 8);

        // A subject in the same section: same sidebar, moved highlight.
        SidebarSection *sidebar = home()->sidebar();
        // The selection is compared straight after the click, without waiting, so a card must
        // change it synchronously.
        QTest::mouseClick(card(true, 5), Qt::LeftButton);
        QCOMPARE(home()->selectedSubject(), 5);
        QCOMPARE(home()->sidebar(), sidebar);
        QVERIFY(card(true, 5)->property("cardSelected").toBool());
        // Standard French subjects are only 1 and 2, so a standard card 5 must not exist at all.
        QVERIFY(!card(false, 5));

        // The other section: a new sidebar and grid.
        QPointer<SidebarSection> old(sidebar);
        // Subject 2 exists in both sections, so this click changes the section and not just the
        // number. The QPointer taken before it turns null once the old sidebar is destroyed.
        QTest::mouseClick(card(false, 2), Qt::LeftButton);
        QCOMPARE(home()->isSpecialSubject(), false);
        // Compares addresses only. The old sidebar may already be gone, so it must not be
        // dereferenced from here on.
        QVERIFY(home()->sidebar() != sidebar);
        QTRY_VERIFY(!old); // the former one is gone
        QTRY_VERIFY(!home()->sidebar()->grid()->isLoading());
        QVERIFY(card(false, 2)->property("cardSelected").toBool());
        QVERIFY(!card(true, 2)->property("cardSelected").toBool()); // only the selected section's card

        // Another language: first standard subject, the initial flags stay.
        auto *item = app->findChild<QAbstractButton *>(QStringLiteral("languageItem_FONGBE"));
        QVERIFY(item);
        QTest::mouseClick(item, Qt::LeftButton);
        // Changing language is an asynchronous task, so the test waits for the subject first. The
        // checks below rely on that wait.
        QTRY_COMPARE(home()->selectedSubject(), 4);
        QCOMPARE(home()->selectedLanguage(), QStringLiteral("FONGBE"));
        QCOMPARE(home()->isSpecialSubject(), false);
        // FONGBE was given standard subjects only, yet the flag is still true: it dates from the
        // French list loaded at opening.
        QVERIFY(home()->hasSpecialSubjects());
        QTRY_VERIFY(app->findChild<QAbstractButton *>(QStringLiteral("languageItem_FONGBE"))->property("itemSelected").toBool());

        // The selected language again: back to its first subject.
        home()->onQuestionSelected(9, false);
        runTask(home()->onLanguageSelected(QStringLiteral("FONGBE")));
        QCOMPARE(home()->selectedSubject(), 4);
    }

    void previousAndNext()
    {
        server.setSpecialSubjects(QStringLiteral("francais"), subjects({3, 7}));
        open();
        // Subject 1 is not in the list {3, 7}. Previous must then be disabled, and next must lead
        // to 3, the nearest listed number above.
        home()->onQuestionSelected(1, true);
        // Both buttons are fetched once and read after every step, so they must survive a change
        // of subject within the section.
        auto *previous = app->findChild<QPushButton *>(QStringLiteral("previousButton"));
        auto *next = app->findChild<QPushButton *>(QStringLiteral("nextButton"));
        QVERIFY(!previous->isEnabled());
        QVERIFY(next->isEnabled());
        QTest::mouseClick(next, Qt::LeftButton);
        QCOMPARE(home()->selectedSubject(), 3);
        // The first subject: nothing before it.
        QVERIFY(!previous->isEnabled());
        QTest::mouseClick(next, Qt::LeftButton);
        QCOMPARE(home()->selectedSubject(), 7); // the next subject of the list, not 4
        QCOMPARE(home()->isSpecialSubject(), true);
        // The last subject: "SUIVANT" leads nowhere.
        QVERIFY(!next->isEnabled());
        // Qt ignores clicks on a disabled button, so the selection has to remain 7.
        QTest::mouseClick(next, Qt::LeftButton);
        QCOMPARE(home()->selectedSubject(), 7);
        QVERIFY(previous->isEnabled());
        QTest::mouseClick(previous, Qt::LeftButton);
        QCOMPARE(home()->selectedSubject(), 3);
    }

    // The expected values follow two rules. A card is available when no cache keys are known or
    // its own key is among them; it is enabled when it is available, nothing is preloading and its
    // section has subjects.
    void cardRules_data()
    {
        QTest::addColumn<bool>("preloading");
        QTest::addColumn<QStringList>("cached");
        QTest::addColumn<bool>("hasSpecial");
        QTest::addColumn<bool>("hasStandard");
        QTest::addColumn<bool>("special");
        QTest::addColumn<bool>("available");
        QTest::addColumn<bool>("enabled");
        QTest::newRow("nothing known about the cache") << false << QStringList{} << true << true << true << true << true;
        QTest::newRow("in the cache") << false << QStringList{"special_DENDI_4"} << true << true << true << true << true;
        // Keys read section_language_number. The card tested is always number 4 of DENDI, so a
        // cache holding only "special_DENDI_5" makes it unavailable.
        QTest::newRow("missing from a known cache") << false << QStringList{"special_DENDI_5"} << true << true << true << false << false;
        QTest::newRow("other section's key") << false << QStringList{"standard_DENDI_4"} << true << true << true << false << false;
        QTest::newRow("downloading") << true << QStringList{} << true << true << true << true << false;
        // The card's own key is cached, so it stays available; it is disabled only because
        // hasStandardSubjects is false.
        QTest::newRow("section disabled") << false << QStringList{"standard_DENDI_4"} << true << false << false << true << false;
        QTest::newRow("special section disabled") << false << QStringList{} << false << true << true << true << false;
    }
    void cardRules()
    {
        QFETCH(bool, preloading);
        QFETCH(QStringList, cached);
        QFETCH(bool, hasSpecial);
        QFETCH(bool, hasStandard);
        QFETCH(bool, special);
        QFETCH(bool, available);
        QFETCH(bool, enabled);
        QuestionGridParams params;
        params.language = QStringLiteral("DENDI");
        params.selectedSubject = 4;
        // The selection is special subject 4, while the card's own section comes from the row. The
        // card is therefore selected only when that section is special too, which is why the last
        // check compares with special.
        params.isSpecialSubject = true;
        params.isPreloading = preloading;
        params.cachedSubjectKeys = QSet<QString>(cached.begin(), cached.end());
        params.hasSpecialSubjects = hasSpecial;
        params.hasStandardSubjects = hasStandard;
        // Works on the parameters alone, so these rows need neither the app nor any subjects on
        // the server.
        const auto state = SectionedQuestionGrid::cardState(params, 4, special);
        QCOMPARE(state.available, available);
        QCOMPARE(state.enabled, enabled);
        QCOMPARE(state.selected, special);
    }

    void disabledCardsIgnoreTaps()
    {
        server.setSpecialSubjects(QStringLiteral("francais"), subjects({1, 2}));
        open();
        // Takes the parameters in force and flips a single flag, so the preloading state is the
        // only difference from the opened screen.
        QuestionGridParams params = home()->sidebar()->grid()->params();
        params.isPreloading = true;
        home()->sidebar()->setParams(params);
        QAbstractButton *two = card(true, 2);
        QCOMPARE(two->cursor().shape(), Qt::ForbiddenCursor);
        QTest::mouseClick(two, Qt::LeftButton);
        QCOMPARE(home()->selectedSubject(), 1);
        // Subject 2 follows subject 1, so next would normally be enabled; preloading is what
        // blocks it.
        QVERIFY(!app->findChild<QPushButton *>(QStringLiteral("nextButton"))->isEnabled());
    }

    void emptySpecialSectionAndGuideVideo()
    {
        server.setStandardSubjects(QStringLiteral("francais"), subjects({1}));
        open();
        QCOMPARE(app->findChild<QLabel *>(QStringLiteral("specialCountBadge"))->text(), QStringLiteral("0"));
        QVERIFY(app->findChild<QWidget *>(QStringLiteral("standardSectionHeader")));
        QVERIFY(!app->findChild<QWidget *>(QStringLiteral("guideHint")));
        {
            // The whole sentence shows, on as many lines as the sidebar needs.
            auto *text = app->findChild<QLabel *>(QStringLiteral("emptySpecialSubjectsText"));
            QVERIFY(text->isVisible());
            QCOMPARE(text->text(), QStringLiteral("En attente de vos sujets personnalisés."));
            QVERIFY(text->wordWrap());
            // heightForWidth() gives the height the wrapped text needs at its present width. The
            // layout may settle only after some events, hence the wait.
            QTRY_VERIFY(text->height() >= text->heightForWidth(text->width()));
            auto *toggle = app->findChild<QPushButton *>(QStringLiteral("guideHintToggle"));
            // mapTo() needs the label to be a descendant of the toggle. The check then proves that
            // the text is not cut off by the toggle's edges.
            QVERIFY(toggle->rect().contains(QRect(text->mapTo(toggle, QPoint(0, 0)), text->size())));
        }
        QTest::mouseClick(app->findChild<QPushButton *>(QStringLiteral("guideHintToggle")), Qt::LeftButton);
        auto *link = app->findChild<QLabel *>(QStringLiteral("guideVideoLink"));
        QVERIFY(link);
        // Emitting the signal directly spares the test from finding the link's position inside the
        // rich text.
        emit link->linkActivated(QStringLiteral("guide"));
        QCOMPARE(launcher->launched, QList<QUrl>{QUrl(server.storageBase() + QStringLiteral("/virelo-medias/guidevideo.mp4"))});
        // From now on the launcher answers that it cannot open links. The list must still hold
        // just the first launch.
        launcher->canLaunchAnswer = false;
        emit link->linkActivated(QStringLiteral("guide"));
        QCOMPARE(launcher->launched.size(), 1); // nothing happens, no message of its own
        QVERIFY(!app->snackText().contains(QStringLiteral("vidéo")));
    }

    void badgeTexts_data()
    {
        QTest::addColumn<int>("total");
        QTest::addColumn<bool>("hasSubjects");
        QTest::addColumn<QString>("text");
        QTest::newRow("one") << 1 << true << "1 sujet";
        QTest::newRow("twelve") << 12 << true << "12 sujets";
        QTest::newRow("none") << 0 << false << "";
    }
    void badgeTexts()
    {
        QFETCH(int, total);
        QFETCH(bool, hasSubjects);
        QFETCH(QString, text);
        const LanguageStatus status{hasSubjects, total, total, 0, true};
        QCOMPARE(LanguageBar::badgeText(&status), text);
        // A language without a status yet is passed as null and must give an empty text, not a
        // crash.
        QCOMPARE(LanguageBar::badgeText(nullptr), QString());
    }

    void watchedTexts()
    {
        QCOMPARE(LanguageBar::watchedText(0, 1), QStringLiteral("0/1 vu"));
        QCOMPARE(LanguageBar::watchedText(1, 1), QStringLiteral("1/1 vu"));
        QCOMPARE(LanguageBar::watchedText(2, 6), QStringLiteral("2/6 vus"));
    }

    void dialogsOpenAndClose()
    {
        open();
        QTest::mouseClick(app->findChild<QPushButton *>(QStringLiteral("correctionButton")), Qt::LeftButton);
        auto *info = app->findChild<MessageDialog *>(QStringLiteral("correctionInfoDialog"));
        QVERIFY(info);
        QCOMPARE(info->title(), QStringLiteral("Information"));
        QTest::mouseClick(info->findChild<QPushButton *>(QStringLiteral("dialogOk")), Qt::LeftButton);
        // The dialog may be deleted only once events have run, so its disappearance is waited for.
        QTRY_VERIFY(!app->findChild<MessageDialog *>(QStringLiteral("correctionInfoDialog")));

        home()->_handleShowCodes();
        auto *codes = app->findChild<MessageDialog *>(QStringLiteral("codesDialog"));
        QVERIFY(codes);
        QVERIFY(codes->body().contains(QStringLiteral("*60918274*0051#")));
    }

    // Does not use open(), which would wait for the loading to end; here the app has to be
    // destroyed while the request is still pending.
    void closingWhileLoadingRaisesNothing()
    {
        server.setSpecialSubjects(QStringLiteral("francais"), subjects({1}));
        server.script("GET", QStringLiteral("/api/pc/subjects/grouped"), {.stallMs = 500});
        app = std::make_unique<VireloApp>(*context, true);
        app->show();
        app.reset(); // the screen goes while its first request waits
        // The condition is never true, so this spins for the full 900 ms. The stalled answer is
        // due after 500 ms and so falls while the screen is already gone.
        testing::spinUntil([] { return false; }, 900);
        // Getting here is the result: a late answer touching the destroyed screen could have
        // crashed the process before this point.
        QVERIFY(true);
    }
};

// Widgets need a full QApplication, which this macro creates. The moc file is included below
// because the Q_OBJECT class is declared in this source file.
QTEST_MAIN(TestHomeScreen)
#include "test_home_screen.moc"
