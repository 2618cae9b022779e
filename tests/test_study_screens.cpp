// What the learner's progress shows on the home screen (cards, status line,
// language bar, the revision menu's counts, the sign list's place), the keys
// of each screen driven by real key events, and what a screen reader hears
// through the accessibility tree.

#include "services/app_context.h"
#include "app/virelo_app.h"
#include "fake_server.h"
#include "models/panneau.h"
#include "platform/preferences_store.h"
#include "screen_profiles.h"
#include "screens/home_screen.h"
#include "screens/panneau_fullscreen_view.h"
#include "screens/panneau_list_screen.h"
#include "services/study_progress.h"
#include "test_support.h"
#include "screens/widget_wiring.h"
#include "widgets/custom_app_bar.h"
#include "widgets/key_help.h"
#include "widgets/language_bar.h"
#include "widgets/message_dialog.h"
#include "widgets/sectioned_question_grid.h"
#include "widgets/sidebar_section.h"
#include "widgets/video_player_section.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QApplication>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QTest>

using fake::Subject;

namespace {

// Progress records and the language item's object name use this label; the fake server is
// addressed with "francais" instead.
const QString fr = QStringLiteral("FRANÇAIS");

// Builds one served subject per number, each with its own video path: 3 gives "videos/3.mp4".
QList<Subject> subjects(const QList<int> &numbers)
{
    QList<Subject> list;
    for (int n : numbers)
        list << Subject{n, QStringLiteral("videos/%1.mp4").arg(n)};
    return list;
}

// An object without an accessible interface gives a state with every flag clear, so a check that
// expects a flag fails instead of following a null pointer.
QAccessible::State accessibleState(QObject *object)
{
    QAccessibleInterface *iface = QAccessible::queryAccessibleInterface(object);
    return iface ? iface->state() : QAccessible::State();
}

// An empty name stands both for a control without a name and for one without an accessible
// interface.
QString accessibleName(QObject *object)
{
    QAccessibleInterface *iface = QAccessible::queryAccessibleInterface(object);
    return iface ? iface->text(QAccessible::Name) : QString();
}

} // namespace

// Each test runs the real application against a local fake server with a fresh signed-in profile.
// Progress is written to the context's preferences before the window opens, then read back from
// what the screens show, from the accessibility tree, or from the preferences after key presses.
// The server is shared by all the tests; profile, context and window last for one test.
class TestStudyScreens : public QObject {
    Q_OBJECT

    fake::FakeContentServer server;
    testing::ScreenProfiles profiles;
    // Borrowed from profiles.start(), and set only between init() and cleanup().
    AppContext *context = nullptr;
    // Built on *context, so it has to be destroyed before the profile is retired.
    std::unique_ptr<VireloApp> app;

    // Null as soon as another screen, such as the settings, is the current one.
    HomeScreen *home() { return qobject_cast<HomeScreen *>(app->currentScreen()); }
    // Looks the card up by object name, for instance "subjectCard_special_3"; null when no such
    // card exists.
    QAbstractButton *card(bool special, int number)
    {
        return app->findChild<QAbstractButton *>(
            QStringLiteral("subjectCard_%1_%2").arg(special ? QStringLiteral("special") : QStringLiteral("standard")).arg(number));
    }
    // The window active again after its video surface joined it. Under Wine
    // the window made again for the surface is not activated on request.
    void activeOrSkip()
    {
#ifdef Q_OS_WIN
        if (!QTest::qWaitForWindowActive(app.get()))
            QSKIP("Wine does not activate the window made again for its video surface: the Linux run presses the keys");
#else
        QVERIFY(QTest::qWaitForWindowActive(app.get()));
#endif
    }
    // Builds and shows the window, then waits until nothing is loading any more. Progress that
    // should be visible from the start has to be recorded before this call.
    void open()
    {
        app = std::make_unique<VireloApp>(*context, true);
        app->resize(1200, 760);
        app->show();
        QVERIFY(QTest::qWaitForWindowExposed(app.get()));
        app->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(app.get()));
        QVERIFY(home());
        QTRY_VERIFY_WITH_TIMEOUT(home()->isInitialized(), 10000);
        QTRY_VERIFY_WITH_TIMEOUT(!home()->sidebar()->grid()->isLoading(), 10000);
        QTRY_VERIFY_WITH_TIMEOUT(!home()->languageBar()->isLoading(), 10000);
        // The download comes last and gets the longest wait: cards and "Révision" do nothing while
        // it runs, so a test that went on earlier would find them disabled.
        QTRY_VERIFY_WITH_TIMEOUT(!home()->isDownloadRunning(), 30000);
    }
    // Signs the given learner in as a side effect and does not sign them out: after several calls,
    // the last user named is the one the window opens for.
    void learned(const QString &user, bool special, int number, double position, double duration)
    {
        context->preferences().setString(QStringLiteral("username"), user);
        // The final true writes at once; this StudyProgress is a temporary that is gone at the end
        // of the line.
        StudyProgress(context->preferences()).recordPosition(fr, special, number, position, duration, true);
    }

private slots:
    void initTestCase()
    {
        // Turns accessibility on without a screen reader present, before any test builds a widget.
        QAccessible::setActive(true);
        server.start();
    }
    void init()
    {
        // The server outlives each test, so subjects and scripts left by the previous one are
        // cleared before the new ones are set.
        server.clearSubjects();
        server.clearScripts();
        server.setSpecialSubjects(QStringLiteral("francais"), subjects({1, 2, 3, 4}));
        server.setStandardSubjects(QStringLiteral("francais"), subjects({1, 2}));
        context = &profiles.start(server.baseUrl());
        QVERIFY(profiles.signIn());
    }
    void cleanup()
    {
        // The window goes first because it uses the context, which belongs to the profile retired
        // on the next line.
        app.reset();
        profiles.retire();
        context = nullptr;
    }

    // Cards, status line and language bar show the signed-in learner's progress.
    void progressAtAGlance()
    {
        // Recorded first so that awa's calls below leave her signed in. Special subject 4 must
        // then read "Nouveau" for her, although koffi finished it.
        learned(QStringLiteral("koffi"), true, 4, 100.0, 100.0); // another learner's
        learned(QStringLiteral("awa"), true, 2, 100.0, 100.0);
        learned(QStringLiteral("awa"), true, 3, 40.0, 100.0);
        // 95 of 100 s is over the 90 % limit, so this counts as watched without the end being
        // reached.
        learned(QStringLiteral("awa"), false, 1, 95.0, 100.0);
        open();
        const QList<std::tuple<bool, int, QString>> expected = {
            {true, 1, QStringLiteral("Nouveau")}, {true, 2, QStringLiteral("Vu")},   {true, 3, QStringLiteral("En cours")},
            {true, 4, QStringLiteral("Nouveau")}, {false, 1, QStringLiteral("Vu")}, {false, 2, QStringLiteral("Nouveau")}};
        for (const auto &[special, number, state] : expected) {
            QAbstractButton *c = card(special, number);
            QVERIFY(c);
            QCOMPARE(c->property("lessonState").toString(), state);
            // The state is lowercased inside the spoken name, for example "Sujet 2, spécial, vu",
            // while the property keeps its capital.
            QCOMPARE(accessibleName(c), QStringLiteral("Sujet %1, %2, %3")
                                             .arg(number)
                                             .arg(special ? QStringLiteral("spécial") : QStringLiteral("standard"), state.toLower()));
        }
        auto *status = app->findChild<QLabel *>(QStringLiteral("sidebarStatus"));
        QCOMPARE(status->text(), QStringLiteral("Nouveau")); // subject 1 selected
        // Compared without waiting: the status line has to be up to date when onQuestionSelected
        // returns.
        home()->onQuestionSelected(3, true);
        QCOMPARE(status->text(), QStringLiteral("En cours"));
        home()->onQuestionSelected(2, true);
        QCOMPARE(status->text(), QStringLiteral("Vu"));
        auto *item = app->findChild<QAbstractButton *>(QStringLiteral("languageItem_FRANÇAIS"));
        QVERIFY(item);
        // Both sections count together: 4 special and 2 standard subjects make 6, of which special
        // 2 and standard 1 are watched.
        QVERIFY2(item->accessibleName().endsWith(QStringLiteral("2/6 vus")), qPrintable(item->accessibleName()));

        // The chosen card and the chosen language are heard as selected,
        // the others as selectable only.
        const auto selectedOnes = [this](const QString &prefix) {
            // Collects the names of the selected controls but only counts the selectable ones, so
            // one pass shows both that a single control is selected and that the others could be.
            QStringList selected;
            int selectable = 0;
            for (QAbstractButton *control : app->findChildren<QAbstractButton *>()) {
                if (!control->objectName().startsWith(prefix))
                    continue;
                const QAccessible::State state = QAccessible::queryAccessibleInterface(control)->state();
                selectable += state.selectable ? 1 : 0;
                if (state.selected)
                    selected << control->objectName();
            }
            return std::make_pair(selected, selectable);
        };
        const auto [cards, selectableCards] = selectedOnes(QStringLiteral("subjectCard_"));
        // Special 2 was the last subject passed to onQuestionSelected above.
        QCOMPARE(cards, QStringList{QStringLiteral("subjectCard_special_2")});
        QCOMPARE(selectableCards, 6);
        const auto [languages, selectableLanguages] = selectedOnes(QStringLiteral("languageItem_"));
        QCOMPARE(languages, QStringList{QStringLiteral("languageItem_FRANÇAIS")});
        QVERIFY(selectableLanguages > 1);
        // The languages are page tabs of a list named "Langues".
        QAccessibleInterface *tab = QAccessible::queryAccessibleInterface(item);
        QCOMPARE(tab->role(), QAccessible::PageTab);
        QCOMPARE(tab->parent()->role(), QAccessible::PageTabList);
        QCOMPARE(tab->parent()->text(QAccessible::Name), QStringLiteral("Langues"));
    }

    // While the background download runs, cards and "Révision" do nothing:
    // the accessibility tree says they are disabled, and says it again when
    // they come back.
    void unavailableControlsAreReportedDisabled()
    {
        QuestionGridParams params;
        params.language = fr;
        // Sets the state of a running download by hand, so the grid can be tested alone, without a
        // window or a real download to catch in time.
        params.isPreloading = true;
        params.hasSpecialSubjects = true;
        params.hasStandardSubjects = true;
        SectionedQuestionGrid grid(questionGridServices(*context), params, [](int, bool) {});
        grid.resize(340, 400);
        grid.show();
        QTRY_VERIFY(!grid.isLoading());
        auto *first = grid.findChild<QAbstractButton *>(QStringLiteral("subjectCard_special_1"));
        QVERIFY(first);
        QVERIFY(accessibleState(first).disabled);
        QVERIFY(!accessibleState(first).focusable);
        QCOMPARE(QAccessible::queryAccessibleInterface(first)->role(), QAccessible::Button);
        params.isPreloading = false;
        grid.setParams(params);
        // Looked up again because new parameters may rebuild the cards; the earlier pointer must
        // not be used after setParams.
        first = grid.findChild<QAbstractButton *>(QStringLiteral("subjectCard_special_1"));
        QVERIFY(!accessibleState(first).disabled);
        QVERIFY(accessibleState(first).focusable);

        CustomAppBar bar(appBarServices(*context), {}, true);
        bar.show();
        auto *revision = bar.findChild<QAbstractButton *>(QStringLiteral("revisionMenuButton"));
        QVERIFY(accessibleState(revision).disabled);
        QCOMPARE(accessibleName(revision), QStringLiteral("Révision"));
        // The key is still announced in the tooltip while the button is disabled.
        QVERIFY(revision->toolTip().contains(QStringLiteral("(R)")));
    }

    // Every control of the home screen that takes a click has a French name.
    void everyControlIsNamed()
    {
        open();
        for (QAbstractButton *button : app->findChildren<QAbstractButton *>()) {
            // Hidden buttons are passed over; only what the learner can see at this moment needs a
            // name.
            if (!button->isVisible())
                continue;
            QVERIFY2(!accessibleName(button).isEmpty(), qPrintable(button->objectName()));
        }
    }

    // The home screen's keys, as real key events.
    void homeKeys()
    {
        open();
        QTRY_VERIFY(home()->playerSection());
        // The player's video surface can cause the window to be made again, which loses its
        // activation, so it is asked for once more before any key is sent.
        app->activateWindow();
        activeOrSkip();
        home()->playerSection()->setFocus();
        // Sends each key to whatever has the focus at that moment, as a keyboard would, and to the
        // window when nothing has it. The focus is read again on every press because dialogs and
        // screens move it.
        const auto press = [&](int key, Qt::KeyboardModifiers modifiers = {}) {
            QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : app.get(), Qt::Key(key), modifiers);
        };
        QCOMPARE(home()->selectedSubject(), 1);
        // N and Page Down go forward, P and Page Up go back: 1, 2, 3, 2, 1.
        press(Qt::Key_N);
        QCOMPARE(home()->selectedSubject(), 2);
        press(Qt::Key_PageDown);
        QCOMPARE(home()->selectedSubject(), 3);
        press(Qt::Key_P);
        QCOMPARE(home()->selectedSubject(), 2);
        press(Qt::Key_PageUp);
        QCOMPARE(home()->selectedSubject(), 1);
        press(Qt::Key_PageUp); // none before the first
        QCOMPARE(home()->selectedSubject(), 1);

        press(Qt::Key_F1);
        QTRY_VERIFY(app->findChild<MessageDialog *>(QStringLiteral("keyHelpDialog")));
        auto *sheet = app->findChild<MessageDialog *>(QStringLiteral("keyHelpDialog"));
        QCOMPARE(sheet->title(), QStringLiteral("Raccourcis clavier"));
        // The sheet is checked against the same list it documents. The entries are escaped first
        // because the body is HTML, where a character such as & is written differently.
        for (const KeyHelp::Entry &entry : KeyHelp::homeKeys())
            QVERIFY2(sheet->body().contains(entry.action.toHtmlEscaped()), qPrintable(entry.action));
        sheet->reject();
        // The closed dialog has to be gone before the next key, or the search by name would find
        // the old sheet and prove nothing about "?".
        QTRY_VERIFY(!app->findChild<MessageDialog *>(QStringLiteral("keyHelpDialog")));
        press(Qt::Key_Question);
        QTRY_VERIFY(app->findChild<MessageDialog *>(QStringLiteral("keyHelpDialog")));
        app->findChild<MessageDialog *>(QStringLiteral("keyHelpDialog"))->reject();
        QTRY_VERIFY(!app->findChild<MessageDialog *>(QStringLiteral("keyHelpDialog")));

        testing::LogCapture log;
        press(Qt::Key_F5);
        // A fast refresh can start and end between two polls; the counter catches the one that
        // isRefreshing() would miss.
        QTRY_VERIFY(home()->isRefreshing() || home()->refreshCount() > 0);
        QTRY_VERIFY_WITH_TIMEOUT(!home()->isRefreshing(), 30000);
        QTRY_VERIFY_WITH_TIMEOUT(!home()->isDownloadRunning(), 30000);

        // Puts the focus back on the player after the refresh, so that Ctrl+, starts from a known
        // place.
        home()->playerSection()->setFocus();
        press(Qt::Key_Comma, Qt::ControlModifier);
        QTRY_COMPARE(app->currentScreen()->objectName(), QStringLiteral("settingsScreen"));
    }

    // Each category of the revision menu says how many of its signs were seen:
    // drawn as a count at the entry's end, read as words.
    void revisionMenuCountsSignsSeen()
    {
        QStringList images;
        for (int i = 0; i < 18; ++i)
            images << QStringLiteral("panneaux/danger/%1.png").arg(i);
        server.setSignCategories({fake::SignCategory{QStringLiteral("danger"), images},
                                  fake::SignCategory{QStringLiteral("stop"), {QStringLiteral("panneaux/stop/0.png")}}});
        context->preferences().setString(QStringLiteral("username"), QStringLiteral("awa"));
        StudyProgress seen(context->preferences());
        // Indexes 0 to 11 are 12 different signs. The second 11 adds nothing, and 40 lies outside
        // the 18 images, whose indexes end at 17, so the menu has to show 12/18.
        for (int index : {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 11, 40})
            seen.recordSign(QStringLiteral("Danger"), index);
        // Signs are recorded under the category's label, "Stop", not under the server's key
        // "stop", which names the menu action instead.
        seen.recordSign(QStringLiteral("Stop"), 0);
        open();
        CustomAppBar *bar = home()->topBar();
        // The menu becomes available only some time after the window is up; pressing R earlier
        // would open nothing.
        QTRY_VERIFY_WITH_TIMEOUT(bar->isRevisionMenuEnabled(), 30000);
        app->activateWindow();
        activeOrSkip();
        home()->playerSection()->setFocus();
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_R);
        QTRY_VERIFY(app->findChild<QMenu *>(QStringLiteral("revisionMenu")));
        QAction *entry = app->findChild<QMenu *>(QStringLiteral("revisionMenu"))->findChild<QAction *>(QStringLiteral("revisionCategory_danger"));
        QVERIFY(entry);
        // QMenu draws what follows the tab in a column of its own at the right edge, which puts
        // the count at the entry's end.
        QCOMPARE(entry->text(), QStringLiteral("Danger\t12/18")); // an index beyond the category is not counted
        // What a screen reader hears of each entry, as the menu gives it.
        QAccessibleInterface *menu = QAccessible::queryAccessibleInterface(app->findChild<QMenu *>(QStringLiteral("revisionMenu")));
        QStringList heard;
        for (int i = 0; i < menu->childCount(); ++i) {
            QCOMPARE(menu->child(i)->role(), QAccessible::MenuItem);
            heard << menu->child(i)->text(QAccessible::Name);
        }
        // The spoken form replaces the tab and slash with words, and agrees in number: "12 sur 18
        // vus", but "1 sur 1 vu".
        QCOMPARE(heard, (QStringList{QStringLiteral("Danger, 12 sur 18 vus"), QStringLiteral("Stop, 1 sur 1 vu")}));
        // Read, it is also an entry that opens its category.
        QVERIFY(menu->child(0)->actionInterface());
        app->findChild<QMenu *>(QStringLiteral("revisionMenu"))->close();
    }

    // The sign list opens where the learner stopped; the revision menu counts
    // the signs already shown; its keys.
    void signsRevised()
    {
        context->preferences().setString(QStringLiteral("username"), QStringLiteral("awa"));
        // Built by hand rather than loaded through the revision menu, so the list screen is tested
        // without waiting for the home screen's data.
        PanneauCategory category;
        category.key = QStringLiteral("danger");
        category.label = QStringLiteral("Danger");
        for (int i = 0; i < 18; ++i)
            category.imageUrls << server.baseUrl() + QStringLiteral("/storage/panneaux/%1.png").arg(i);
        category.count = 18;
        app = std::make_unique<VireloApp>(*context, false);
        app->show();
        QVERIFY(QTest::qWaitForWindowExposed(app.get()));
        app->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(app.get()));
        auto *list = new PanneauListScreen(*context, category);
        app->push(list);
        // The keys below are sent straight to the list, so it must first have taken the focus that
        // a learner's key presses would need.
        QTRY_VERIFY(list->hasFocus());
        QCOMPARE(list->_globalIndex(), 0);
        // Sixteen steps from sign 0 reach sign 16, crossing from the first page to the second on
        // the way.
        for (int i = 0; i < 16; ++i)
            QTest::keyClick(list, Qt::Key_Right);
        QCOMPARE(list->_globalIndex(), 16);
        // One step back to 15, so that the last sign shown differs from the furthest one.
        QTest::keyClick(list, Qt::Key_Left);
        QTest::keyClick(list, Qt::Key_F1);
        QTRY_VERIFY(app->findChild<MessageDialog *>(QStringLiteral("keyHelpDialog")));
        app->findChild<MessageDialog *>(QStringLiteral("keyHelpDialog"))->reject();
        QTRY_VERIFY(!app->findChild<MessageDialog *>(QStringLiteral("keyHelpDialog")));
        QTest::keyClick(list, Qt::Key_Escape);
        // Only the pointer's value is compared: once left, the screen may already have been
        // deleted and must not be used.
        QTRY_VERIFY(app->currentScreen() != list);

        const SignProgress signs = StudyProgress(context->preferences()).signs(category.label);
        // Signs 0 to 16 were shown, which makes 17; stepping back to 15 showed one already in the
        // set.
        QCOMPARE(signs.seen.size(), 17);
        QCOMPARE(signs.lastIndex, 15);
        auto *again = new PanneauListScreen(*context, category);
        app->push(again);
        // Checked straight after the push: the new screen has to open at its place, not move there
        // later.
        QCOMPARE(again->_globalIndex(), 15);
        // Pages count from 0 and hold 15 signs, so sign 15 is the first one, index 0, of page 1.
        QCOMPARE(again->currentPage(), 1);
        QCOMPARE(again->currentIndex(), 0);
    }
};

// These tests show widgets, so they need the full QApplication that QTEST_MAIN creates.
QTEST_MAIN(TestStudyScreens)
#include "test_study_screens.moc"
