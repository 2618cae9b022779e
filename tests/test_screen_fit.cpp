// The window on small and scaled screens: its first size and place for the
// screen's available area, and every screen laid out on a 1024×600 netbook
// and a 1366×768 laptop, at the text scale this run was started with
// (QT_SCALE_FACTOR: 1, 1.25 or 1.5, one ctest entry each), against the fake
// content server with the real stores and the real video engine.

#include "services/app_context.h"
#include "app/virelo_app.h"
#include "app/window_placement.h"
#include "fake_server.h"
#include "player_fixture.h"
#include "models/panneau.h"
#include "player/mpv_player.h"
#include "screen_profiles.h"
#include "screens/home_screen.h"
#include "screens/panneau_fullscreen_view.h"
#include "screens/panneau_list_screen.h"
#include "screens/settings_screen.h"
#include "test_support.h"
#include "widgets/language_bar.h"
#include "widgets/sectioned_question_grid.h"
#include "widgets/sidebar_section.h"
#include "widgets/video_player_section.h"

#include <QAbstractButton>
#include <QBuffer>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>

using fake::Subject;
using WindowPlacement::Placement;
using WindowPlacement::Remembered;

// Drives the application window on faked screen areas and checks sizes and widget rectangles
// instead of pictures. The firstPlacement rows test the placement rule as a plain function. The
// firstWindowSize rows run it through a real window that is closed and reopened, and the
// screensFit rows open one page each and pass its controls to verifyLaidOut. The geometry source
// must be set before a window is built. One fixture, with its server and clip, serves the whole
// run, while cleanup drops the window, the profile and the faked screen after each row.
Q_DECLARE_METATYPE(std::optional<Remembered>)

namespace {

// Encodes a plain 200×200 picture in memory. The format is named in the save call because a buffer
// has no file extension to take it from.
QByteArray png(const QColor &color)
{
    QImage image(QSize(200, 200), QImage::Format_RGB32);
    image.fill(color);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// The text scale of this run, as the toolkit applies it.
double scale()
{
    // QT_SCALE_FACTOR is part of the device pixel ratio, so a run started at 1.25 on an ordinary
    // display gets 1.25 here. It needs the application object to exist already.
    return QGuiApplication::primaryScreen()->devicePixelRatio();
}

// Gives the widget's rectangle in the coordinates of its top-level window. Widgets with different
// parents can only be compared once they are mapped to this common origin.
QRect inWindow(const QWidget *widget)
{
    return QRect(widget->mapTo(widget->window(), QPoint(0, 0)), widget->size());
}

} // namespace

class TestScreenFit : public QObject {
    Q_OBJECT

    // The clip and the server (the screens here are built over real stores).
    testing::PlayerFixture fixture;
    // A shorthand for the fixture's own server. It must stay declared after the fixture, since
    // members are initialised in the order of their declaration.
    fake::FakeContentServer &server = fixture.server;
    testing::ScreenProfiles profiles;
    // Held by pointer so that one test can close a window and build another over the same context.
    // Declared last, it is also destroyed first, before the profiles and the server it works with.
    std::unique_ptr<VireloApp> app;

    // Checks that every widget is shown, lies wholly inside the window and
    // overlaps none of the others.
    void verifyLaidOut(const QList<QWidget *> &controls)
    {
        QTest::qWait(300); // the layouts that the last changes asked for
        const QRect window = app->rect();
        for (qsizetype i = 0; i < controls.size(); ++i) {
            QWidget *control = controls[i];
            // A failed check leaves only this helper, not the test that called it. It also means
            // that the controls compared further down have already passed this null check.
            QVERIFY2(control, "a control is missing");
            QVERIFY2(control->isVisible(), qPrintable(control->objectName() + QStringLiteral(" n'est pas affiché")));
            const QRect rect = inWindow(control);
            // The whole rectangle must be inside. In a window 819 wide the last column is 818, so
            // a control at x 700 with a width of 120 ends at 819 and fails.
            QVERIFY2(!rect.isEmpty() && window.contains(rect),
                     qPrintable(QStringLiteral("%1 (%2,%3 %4×%5) hors de la fenêtre %6×%7")
                                    .arg(control->objectName())
                                    .arg(rect.x())
                                    .arg(rect.y())
                                    .arg(rect.width())
                                    .arg(rect.height())
                                    .arg(window.width())
                                    .arg(window.height())));
            // Not hidden under a scroll area's edge either.
            for (QWidget *up = control->parentWidget(); up; up = up->parentWidget()) {
                // A scroll area's content is a child of its viewport, which is a child of the area
                // itself. So the area is looked for two levels above each ancestor, and the
                // viewport comparison confirms that the match is really its content. The climb
                // goes on to the top, so nested scroll areas are each checked.
                if (auto *viewport = qobject_cast<QScrollArea *>(up->parentWidget() ? up->parentWidget()->parentWidget() : nullptr);
                    viewport && viewport->viewport() == up->parentWidget()) {
                    const QRect visible = inWindow(viewport->viewport());
                    // Being partly scrolled out is enough to fail. Qt still calls such a widget
                    // visible and its rectangle may lie inside the window, so the checks above
                    // would let it pass.
                    QVERIFY2(visible.contains(rect),
                             qPrintable(QStringLiteral("%1 (%2,%3 %4×%5) est coupé par le défilement (%6,%7 %8×%9)")
                                            .arg(control->objectName())
                                            .arg(rect.x())
                                            .arg(rect.y())
                                            .arg(rect.width())
                                            .arg(rect.height())
                                            .arg(visible.x())
                                            .arg(visible.y())
                                            .arg(visible.width())
                                            .arg(visible.height())));
                }
            }
            // Each pair is compared once: the third control against the first two, the second
            // against the first. A list must therefore never hold both a widget and one of its
            // ancestors, as these would count as overlapping.
            for (qsizetype j = 0; j < i; ++j) {
                QVERIFY2(!rect.intersects(inWindow(controls[j])),
                         qPrintable(control->objectName() + QStringLiteral(" chevauche ") + controls[j]->objectName()));
            }
        }
    }
    // Searches the whole window by object name and warns with the name when nothing is found,
    // since verifyLaidOut can only say that some control is missing. Where a name may occur in
    // several places, the tests search from the screen or page itself.
    template <typename T = QWidget>
    T *child(const QString &name)
    {
        T *found = app->findChild<T *>(name);
        if (!found)
            qWarning("introuvable : %s", qPrintable(name));
        return found;
    }

private slots:
    void initTestCase()
    {
        // The clip has to exist before the server starts handing out subjects that point to it;
        // without ffmpeg the whole run stops here.
        QVERIFY2(fixture.serveClip(QStringLiteral("lecon.mp4"), 6, QSize(640, 360), false), "ffmpeg could not make the test clip");
        server.start();
        QList<Subject> special;
        for (int n = 1; n <= 16; ++n)
            special << Subject{n, QStringLiteral("videos/lecon.mp4")};
        server.setSpecialSubjects(QStringLiteral("francais"), special);
        QList<Subject> standard;
        // These subjects carry a full storage URL, while the special ones above carry a path
        // relative to the storage.
        for (int n = 1; n <= 8; ++n)
            standard << Subject{n, server.storageUrl(QStringLiteral("videos/lecon.mp4"))};
        server.setStandardSubjects(QStringLiteral("francais"), standard);
        server.setSpecialSubjects(QStringLiteral("fongbe"), special.mid(0, 3));
        QStringList images;
        for (int i = 0; i < 20; ++i) {
            images << QStringLiteral("panneaux/%1.png").arg(i);
            // The hue steps by 17 so that each picture has its own colour. The last one is 19 × 17
            // = 323, still below the limit of 359 for a hue.
            server.setStaticFile(images.last(), png(QColor::fromHsv(i * 17, 200, 220)), "image/png");
        }
        // The signList rows build the same category name and the same twenty picture paths by
        // hand, so the two places must be changed together.
        server.setSignCategories({fake::SignCategory{QStringLiteral("panneaux_de_danger_et_de_signalisation_temporaire"), images}});
        testing::PlayerFixture::playOnSurfaceWithoutSound();
        qInfo("échelle du texte : %g", scale());
    }
    void cleanup()
    {
        // The window goes first because it is built over the context that the profiles handed out.
        // The faked screen is removed last, so that no row inherits the size of the one before.
        app.reset();
        profiles.retire();
        WindowPlacement::setAvailableGeometrySource({});
    }
    void cleanupTestCase() { MpvPlayer::setDefaultOptions({}); }

    void firstPlacement_data()
    {
        QTest::addColumn<QRect>("available");
        QTest::addColumn<std::optional<Remembered>>("remembered");
        QTest::addColumn<QRect>("geometry");
        QTest::addColumn<bool>("maximized");
        const std::optional<Remembered> none;
        // Full HD under a task bar: the designed size, centred.
        QTest::newRow("1920x1080") << QRect(0, 0, 1920, 1040) << none << QRect(320, 120, 1280, 800) << false;
        // Exactly the designed size leaves no room for the frame.
        QTest::newRow("1280x800") << QRect(0, 0, 1280, 800) << none << QRect(0, 0, 1280, 800) << true;
        // The width would do, but 728 is less than the designed height of 800. One side too short
        // is enough to fill the whole area.
        QTest::newRow("1366x768 laptop") << QRect(0, 0, 1366, 728) << none << QRect(0, 0, 1366, 728) << true;
        QTest::newRow("1024x600 netbook") << QRect(0, 0, 1024, 560) << none << QRect(0, 0, 1024, 560) << true;
        // The laptop's area of 1366×728 divided by 1.25 is 1092.8×582.4, rounded here to 1093×582.
        QTest::newRow("1366x768 at 125 %") << QRect(0, 0, 1093, 582) << none << QRect(0, 0, 1093, 582) << true;
        // Centred in what the bar leaves, not in the full screen: x is 60 + (1380 − 1280) / 2 =
        // 110.
        QTest::newRow("1440x900, bar on the left") << QRect(60, 0, 1380, 900) << none << QRect(110, 50, 1280, 800) << false;
        // The area's own origin counts: x is 1920 + (2560 − 1280) / 2 = 2560. Centring from zero
        // would put the window on the first screen.
        QTest::newRow("second screen") << QRect(1920, 0, 2560, 1400) << none << QRect(2560, 300, 1280, 800) << false;
        // A remembered place that still fits is used again.
        QTest::newRow("remembered, fits") << QRect(0, 0, 1920, 1040) << std::optional(Remembered{QRect(50, 60, 1000, 700), false})
                                          << QRect(50, 60, 1000, 700) << false;
        // The remembered rectangle is not the expected geometry here: a maximised window gets the
        // whole available area.
        QTest::newRow("remembered maximised") << QRect(0, 0, 1920, 1040) << std::optional(Remembered{QRect(50, 60, 1000, 700), true})
                                              << QRect(0, 0, 1920, 1040) << true;
        // One left on a larger screen does not: the screen's own first size.
        QTest::newRow("remembered, larger than the screen")
            << QRect(0, 0, 1024, 560) << std::optional(Remembered{QRect(100, 100, 1280, 800), false}) << QRect(0, 0, 1024, 560) << true;
        // The window would begin on the screen but end at 1800 + 1000 = 2800, past 1920. Being
        // partly in sight does not count as fitting.
        QTest::newRow("remembered, off the screen")
            << QRect(0, 0, 1920, 1040) << std::optional(Remembered{QRect(1800, 100, 1000, 700), false}) << QRect(320, 120, 1280, 800)
            << false;
    }
    void firstPlacement()
    {
        QFETCH(QRect, available);
        QFETCH(std::optional<Remembered>, remembered);
        QFETCH(QRect, geometry);
        QFETCH(bool, maximized);
        const Placement placement = WindowPlacement::firstPlacement(available, remembered);
        QCOMPARE(placement.geometry, geometry);
        QCOMPARE(placement.maximized, maximized);
        // This guards the table too: a row that expects a place outside its own area fails even
        // when the function agrees with it.
        QVERIFY(available.contains(placement.geometry));
    }

    // The real window on faked screens: its first size, never larger than the
    // screen, then remembered and used again while it still fits.
    void firstWindowSize_data()
    {
        QTest::addColumn<QSize>("screen");
        QTest::addColumn<QSize>("size");
        QTest::addColumn<bool>("maximized");
        QTest::newRow("1920x1040") << QSize(1920, 1040) << QSize(1280, 800) << false;
        QTest::newRow("1366x728") << QSize(1366, 728) << QSize(1366, 728) << true;
        QTest::newRow("1024x560") << QSize(1024, 560) << QSize(1024, 560) << true;
        QTest::newRow("820x440") << QSize(820, 440) << QSize(820, 440) << true;
    }
    void firstWindowSize()
    {
#ifdef Q_OS_WIN
        QSKIP("Windows gives a maximised window the real screen's work area, not the faked one: the Linux run checks the small screens");
#endif
        QFETCH(QSize, screen);
        QFETCH(QSize, size);
        QFETCH(bool, maximized);
        // (the virtual display is larger than each of these)
        WindowPlacement::setAvailableGeometrySource([screen] { return QRect(QPoint(0, 0), screen); });
        // One profile serves all three windows of this row, because the place saved by the first
        // must be found by the next.
        AppContext &context = profiles.start(server.baseUrl());
        app = std::make_unique<VireloApp>(context, false);
        app->show();
        // The window system applies the size and the maximised state after show() has returned, so
        // neither is compared before the window is exposed.
        QVERIFY(QTest::qWaitForWindowExposed(app.get()));
        QCOMPARE(app->size(), size);
        QCOMPARE(app->isMaximized(), maximized);
        // The window asks for no more than the screen has.
        QVERIFY2(app->minimumSizeHint().width() <= screen.width() && app->minimumSizeHint().height() <= screen.height(),
                 qPrintable(QStringLiteral("%1×%2").arg(app->minimumSizeHint().width()).arg(app->minimumSizeHint().height())));

        // Left smaller somewhere else, it opens there next time...
        app->showNormal();
        // The scaled size is rounded: 1366×728 gives 1093×582. With the offset of 20 and 30 it
        // still lies within the screen in each row, which the reopening below depends on.
        app->setGeometry(QRect(QPoint(20, 30), screen * 0.8));
        app->close();
        app.reset();
        // Looked for only once the window is closed and gone, and before the next one is built
        // from it.
        QVERIFY(QFile::exists(context.dirs().localDir() + QStringLiteral("/window.json")));
        app = std::make_unique<VireloApp>(context, false);
        app->show();
        QVERIFY(QTest::qWaitForWindowExposed(app.get()));
        QCOMPARE(app->geometry(), QRect(QPoint(20, 30), screen * 0.8));
        QVERIFY(!app->isMaximized());
        app->close();
        app.reset();

        // ...but not on a smaller screen, where it takes the screen's first size.
        const QSize smaller(screen.width() * 7 / 10, screen.height() * 7 / 10);
        // The remembered size is 80 % of the old screen and this one is 70 %, so it cannot fit.
        // Even the largest row shrinks to 1344×728, too low for the designed 800, which is why
        // every row ends up maximised.
        WindowPlacement::setAvailableGeometrySource([smaller] { return QRect(QPoint(0, 0), smaller); });
        app = std::make_unique<VireloApp>(context, false);
        app->show();
        QVERIFY(QTest::qWaitForWindowExposed(app.get()));
        QCOMPARE(app->size(), smaller);
        QVERIFY(app->isMaximized());
    }

    // Each screen at the size of a netbook's and a laptop's screen (less a
    // task bar) as the window sees it at this run's scale.
    void screensFit_data()
    {
        QTest::addColumn<QSize>("screen");
        QTest::addColumn<QString>("page");
        for (const QSize screen : {QSize(1024, 600), QSize(1366, 768)}) {
            for (const char *page : {"login", "home", "signList", "signViewer", "settings"}) {
                QTest::addRow("%dx%d %s", screen.width(), screen.height(), page) << screen << QString::fromLatin1(page);
            }
        }
    }
    void screensFit()
    {
#ifdef Q_OS_WIN
        QSKIP("Windows gives a maximised window the real screen's work area, not the faked one: the Linux run checks the small screens");
#endif
        QFETCH(QSize, screen);
        QFETCH(QString, page);
        // Turns the screen's pixels into the units that widgets are measured in. At 1.5 the
        // netbook is 682×400, cut down from 682.67, so that the window is never asked to be larger
        // than the screen.
        const QSize logical(int(screen.width() / scale()), int(screen.height() / scale()));
        AppContext &context = profiles.start(server.baseUrl());
        const bool signedIn = page != QLatin1String("login");
        // Done before the window is built. The login row skips both steps, as it needs a profile
        // where nobody is signed in.
        if (signedIn) {
            QVERIFY(profiles.initMediaCache());
            QVERIFY(profiles.signIn());
        }
        WindowPlacement::setAvailableGeometrySource([logical] { return QRect(QPoint(0, 0), logical); });
        // Only the home row asks the window to open on the home screen. The sign and settings rows
        // push their own screen on top afterwards.
        app = std::make_unique<VireloApp>(context, page == QLatin1String("home"));
        app->show();
        QVERIFY(QTest::qWaitForWindowExposed(app.get()));
        // Even the taller screen, 768 at scale 1, is below the designed height of 800, so the
        // window fills the area in each row.
        QCOMPARE(app->size(), logical);
        // A layout that needs more than this would push the window past the screen's edge,
        // whatever size was asked for.
        QVERIFY2(app->minimumSizeHint().width() <= logical.width() && app->minimumSizeHint().height() <= logical.height(),
                 qPrintable(QStringLiteral("taille minimale %1×%2").arg(app->minimumSizeHint().width()).arg(app->minimumSizeHint().height())));

        if (page == QLatin1String("login")) {
            // The entrance slide moves the form without making the page scroll.
            auto *page = app->currentScreen()->findChild<QScrollArea *>();
            QVERIFY(page);
            QElapsedTimer entrance;
            entrance.start();
            // The scroll bar could show for a moment only, so it is sampled about every 50 ms for
            // the length of the slide. The form's final layout is checked after that.
            while (entrance.elapsed() < 1700) {
                QTest::qWait(50);
                QVERIFY2(!page->verticalScrollBar()->isVisible(), "la page défile pendant l'animation d'entrée");
            }
            verifyLaidOut({child(QStringLiteral("usernameField")), child(QStringLiteral("passwordField")),
                           child(QStringLiteral("rememberMeCheckBox")), child(QStringLiteral("loginButton")),
                           child(QStringLiteral("forgotPasswordButton"))});
        } else if (page == QLatin1String("home")) {
            auto *home = qobject_cast<HomeScreen *>(app->currentScreen());
            QVERIFY(home);
            // The waits follow the start-up in order, with the longest limit for the download.
            // Measuring earlier would catch the page with a progress area or half-filled lists
            // that change the layout.
            QTRY_VERIFY_WITH_TIMEOUT(home->isInitialized(), 10000);
            QTRY_VERIFY_WITH_TIMEOUT(!home->isDownloadRunning(), 60000);
            QTRY_VERIFY(!child(QStringLiteral("progressArea"))->isVisible());
            QTRY_VERIFY_WITH_TIMEOUT(!home->languageBar()->isLoading(), 10000);
            QTRY_VERIFY_WITH_TIMEOUT(!home->sidebar()->grid()->isLoading(), 10000);
            VideoPlayerSection *player = home->playerSection();
            QTRY_VERIFY_WITH_TIMEOUT(!player->isLoading(), 30000);
            QCOMPARE(player->currentView(), QStringLiteral("playerView"));
            QTRY_VERIFY(child(QStringLiteral("playPauseButton"))->isVisible()); // paused on its first frames
            QList<QWidget *> controls;
            for (const char *name : {"rewindButton", "playPauseButton", "forwardButton", "muteButton", "fullscreenButton",
                                     "infoTitle", "previousButton", "nextButton", "correctionButton", "settingsButton",
                                     "reloadSubjectsButton", "showCodesButton", "revisionMenuButton"})
                controls << child(QString::fromLatin1(name));
            const QStringList languages{QStringLiteral("FRANÇAIS"), QStringLiteral("FONGBE"), QStringLiteral("BARIBA"),
                                        QStringLiteral("DENDI"), QStringLiteral("GOUNGBE")};
            // All five items must be in sight together, although the setup gives subjects to only
            // two of these languages.
            for (const QString &language : languages)
                controls << child(QStringLiteral("languageItem_") + language);
            // The first row of cards is in sight; the others scroll into it.
            for (int n = 1; n <= 7; ++n)
                controls << child(QStringLiteral("subjectCard_special_%1").arg(n));
            verifyLaidOut(controls);
            // The video keeps the room the sidebar leaves it.
            QVERIFY(player->width() >= home->width() - SidebarSection::fullWidth);

            // Full screen: the page fills the window, its controls inside it.
            qobject_cast<QAbstractButton *>(child(QStringLiteral("fullscreenButton")))->click();
            // Assigned inside the retried condition, because the page may not exist yet right
            // after the click. Each try looks it up again.
            QWidget *page = nullptr;
            QTRY_VERIFY((page = child(QStringLiteral("fullscreenVideoPage"))) && page->isVisible());
            QCOMPARE(inWindow(page), app->rect());
            // Searched from the page itself: the home screen has buttons with the same names, and
            // a search of the whole window could return those.
            QList<QWidget *> pageControls{page->findChild<QWidget *>(QStringLiteral("exitFullscreenButton"))};
            for (const char *name : {"rewindButton", "playPauseButton", "forwardButton", "muteButton"})
                pageControls << page->findChild<QWidget *>(QString::fromLatin1(name));
            // Waits for the last button only; verifyLaidOut then checks the others, after its own
            // short pause.
            QTRY_VERIFY(pageControls.last() && pageControls.last()->isVisible());
            verifyLaidOut(pageControls);
        } else if (page == QLatin1String("signList")) {
            // The number 20 must agree with the count of URLs added by the loop below.
            PanneauCategory category{QStringLiteral("panneaux_de_danger_et_de_signalisation_temporaire"),
                                     QStringLiteral("Panneaux De Danger Et De Signalisation Temporaire"), 20, {}};
            for (int i = 0; i < 20; ++i)
                category.imageUrls << server.storageUrl(QStringLiteral("panneaux/%1.png").arg(i));
            app->push(new PanneauListScreen(context, category));
            QTRY_VERIFY(child(QStringLiteral("thumbnail0")) && child(QStringLiteral("thumbnail0"))->isVisible());
            // Moves on from the first picture before measuring, since the list below requires both
            // previousArrow and nextArrow to be shown.
            app->currentScreen()->findChild<QAbstractButton *>(QStringLiteral("nextButton"))->click();
            QList<QWidget *> controls;
            for (const char *name : {"backButton", "titleLabel", "fullScreenButton", "positionLabel", "previousArrow",
                                     "nextArrow", "countLabel", "pageLabel", "previousPageButton", "nextPageButton",
                                     "previousButton", "nextButton", "thumbnail0", "thumbnail1", "thumbnail2"})
                controls << app->currentScreen()->findChild<QWidget *>(QString::fromLatin1(name));
            verifyLaidOut(controls);
        } else if (page == QLatin1String("signViewer")) {
            QList<Panneau> panneaux;
            for (int i = 0; i < 3; ++i)
                panneaux << Panneau{QString(), fixture.media.filePath(QStringLiteral("absent%1.enc").arg(i)), QString()};
            // The files named above are never created, so the viewer settles in its failed state
            // without depending on any picture. Index 1 of three leaves a neighbour on each side
            // for the two arrows.
            auto *viewer = new PanneauFullScreenView(context, panneaux, 1);
            app->push(viewer);
            QTRY_COMPARE(viewer->pictureState(), PanneauFullScreenView::PictureState::Failed);
            QCOMPARE(inWindow(viewer), app->rect());
            // The picture area fills the window beneath the title and the buttons. It is compared
            // on its own because verifyLaidOut would report it as overlapping them.
            QCOMPARE(inWindow(viewer->findChild<QWidget *>(QStringLiteral("pictureArea"))).size(), app->size());
            verifyLaidOut({viewer->findChild<QWidget *>(QStringLiteral("titleLabel")),
                           viewer->findChild<QWidget *>(QStringLiteral("exitButton")),
                           viewer->findChild<QWidget *>(QStringLiteral("previousArrow")),
                           viewer->findChild<QWidget *>(QStringLiteral("nextArrow"))});
        } else {
            app->push(new SettingsScreen(context));
            QList<QWidget *> controls;
            for (const char *name : {"settingsBackButton", "settingsTitle", "checkForUpdatesButton"})
                controls << app->currentScreen()->findChild<QWidget *>(QString::fromLatin1(name));
            verifyLaidOut(controls);
        }
    }
};

// Creates the application object before any test runs. Qt reads the scale factor at that moment,
// which is why each scale needs a process of its own.
QTEST_MAIN(TestScreenFit)
#include "test_screen_fit.moc"
