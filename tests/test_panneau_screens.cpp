// The road-sign list screen, the full-screen viewer and the secure picture
// view, driven as a learner would (keys, clicks, object names) inside the
// program's window, against the fake content server.

#include "services/app_context.h"
#include "app/virelo_app.h"
#include "context_setup.h"
#include "fake_server.h"
#include "models/panneau.h"
#include "platform/preferences_store.h"
#include "platform/secure_store.h"
#include "screens/panneau_fullscreen_view.h"
#include "screens/panneau_list_screen.h"
#include "services/panneau_image_service.h"
#include "services/secure_media_cache.h"
#include "test_support.h"
#include "widgets/secure_panneau_image.h"

#include <QAbstractButton>
#include <QApplication>
#include <QBuffer>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>

using testing::runTask;

namespace {

// Enough for two full pages of 15 and a third page with one sign, the longest list opened below.
constexpr int publishedSigns = 31;

// The colour of sign i: each picture is one plain colour, so that a test can
// tell which one is shown.
QColor signColour(int i)
{
    // 37 and 360 share no factor, so the hues of the 31 signs all differ. Sign 10 gets 370 % 360 =
    // 10 and sign 19 gets 703 % 360 = 343.
    return QColor::fromHsv((i * 37) % 360, 200, 220).toRgb();
}

QByteArray png(const QColor &colour, QSize size = QSize(48, 32))
{
    // PNG is lossless and the format has no alpha, so a decoded pixel can be compared exactly with
    // signColour().
    QImage image(size, QImage::Format_RGB32);
    image.fill(colour);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

} // namespace

// Each test gets a new profile, context and window from init(), while one server with the same
// published pictures serves them all. Tests open a list with openList(), act on it by key, click
// or direct call, and compare the whole screen with checkListAt(). Pictures load asynchronously,
// so checks on them wait with the QTRY macros, while position, labels and buttons are expected to
// be right at once. cleanup() closes the window but parks the context and profile in `retired`, so
// that late replies still find their services.
class TestPanneauScreens : public QObject {
    Q_OBJECT

    fake::FakeContentServer server;
    // Members are destroyed in reverse order, so the window goes before the context it refers to,
    // and the context before its profile directory.
    std::unique_ptr<testing::TempProfile> dir;
    std::unique_ptr<AppContext> context;
    std::unique_ptr<VireloApp> app;
    // A pair destroys its second member first, so here too the context goes before its profile.
    std::vector<std::pair<std::unique_ptr<testing::TempProfile>, std::unique_ptr<AppContext>>> retired;

    // The relative path has to match the one published in initTestCase(), and the viewer test that
    // cuts a reply off spells it out again for sign 2.
    QString signUrl(int i) const { return server.storageUrl(QStringLiteral("panneaux/%1.png").arg(i)); }
    QStringList signUrls(int n) const
    {
        QStringList urls;
        for (int i = 0; i < n; ++i)
            urls << signUrl(i);
        return urls;
    }
    PanneauCategory category(int n) const
    {
        return PanneauCategory{QStringLiteral("panneaux_de_danger"), QStringLiteral("Panneaux De Danger"), n, signUrls(n)};
    }

    // A list screen of n signs, open over the first screen of the window.
    PanneauListScreen *openList(int n)
    {
        // The screen keeps working with the fixture's context, which has to outlive it. Pushing it
        // takes the window from depth 1 to depth 2.
        auto *screen = new PanneauListScreen(*context, category(n));
        app->push(screen);
        return screen;
    }

    template <typename T>
    static T *child(QWidget *parent, const QString &name)
    {
        // The search goes through all levels below the parent and matches the exact object name.
        // Most callers use the result without a null check, so the warning tells which name was
        // missing before the test crashes.
        T *found = parent->findChild<T *>(name);
        if (!found)
            qWarning("no child %s", qPrintable(name));
        return found;
    }
    static QString text(QWidget *parent, const QString &name) { return child<QLabel>(parent, name)->text(); }
    // isVisible() also requires every ancestor to be shown, so this works only after init() has
    // shown the window and the screen is on top.
    static bool shown(QWidget *parent, const QString &name) { return child<QWidget>(parent, name)->isVisible(); }
    static bool enabled(QWidget *parent, const QString &name) { return child<QWidget>(parent, name)->isEnabled(); }
    static QList<QAbstractButton *> thumbnails(QWidget *screen)
    {
        // Uses findChild() directly because missing cells are normal on a short page and should
        // give no warning. Cells are collected in index order, so position i in the result is
        // thumbnail i as long as the names have no gap.
        QList<QAbstractButton *> found;
        for (int i = 0; i < PanneauListScreen::pageSize; ++i) {
            if (auto *thumbnail = screen->findChild<QAbstractButton *>(QStringLiteral("thumbnail%1").arg(i)))
                found << thumbnail;
        }
        return found;
    }
    // Null while any other screen is on top, which lets QTRY_VERIFY(viewer()) wait for the viewer
    // to open.
    PanneauFullScreenView *viewer() const { return qobject_cast<PanneauFullScreenView *>(app->currentScreen()); }

    // Everything the list screen shows for the sign at `global` of n.
    void checkListAt(PanneauListScreen *screen, int n, int global)
    {
        // Rounds up: 31 signs give 45 / 15 = 3 pages, 15 give 29 / 15 = 1. The literal 15 is
        // deliberate in effect: a changed pageSize makes these checks fail instead of moving along
        // with them.
        const int pages = (n + 14) / 15;
        const int page = global / 15;
        // The last page holds the rest: page 2 of 31 signs has min(15, 31 - 30) = 1 cell.
        const int pageLength = std::min(15, n - page * 15);
        // A failing QCOMPARE returns from this helper only and the calling test runs on, so
        // callers that loop have to ask QTest::currentTestFailed().
        QCOMPARE(screen->_globalIndex(), global);
        QCOMPARE(screen->currentPage(), page);
        QCOMPARE(screen->currentIndex(), global % 15);
        QCOMPARE(text(screen, QStringLiteral("positionLabel")), QStringLiteral("%1 / %2").arg(global + 1).arg(n));
        QCOMPARE(shown(screen, QStringLiteral("pageLabel")), n > 15);
        if (n > 15)
            QCOMPARE(text(screen, QStringLiteral("pageLabel")), QStringLiteral("Page %1 / %2").arg(page + 1).arg(pages));
        QCOMPARE(shown(screen, QStringLiteral("previousArrow")), global > 0);
        QCOMPARE(shown(screen, QStringLiteral("nextArrow")), global < n - 1);
        QCOMPARE(enabled(screen, QStringLiteral("previousButton")), global >= 1);
        QCOMPARE(enabled(screen, QStringLiteral("nextButton")), global < n - 1);
        QCOMPARE(shown(screen, QStringLiteral("pageBar")), n > 15);
        QCOMPARE(enabled(screen, QStringLiteral("previousPageButton")), page >= 1);
        QCOMPARE(enabled(screen, QStringLiteral("nextPageButton")), page < pages - 1);
        const QList<QAbstractButton *> cells = thumbnails(screen);
        QCOMPARE(cells.size(), pageLength);
        // Exactly one cell may be checked: for sign 22 that is cell 22 % 15 = 7.
        for (int i = 0; i < cells.size(); ++i)
            QCOMPARE(cells.at(i)->isChecked(), i == global % 15);
        // The page buttons are looked up only when there is more than one page, since the bar is
        // hidden otherwise.
        for (int p = 0; p < pages && n > 15; ++p)
            QCOMPARE(child<QAbstractButton>(screen, QStringLiteral("pageButton%1").arg(p + 1))->isChecked(), p == page);
        QCOMPARE(child<SecurePanneauImage>(screen, QStringLiteral("signImage"))->imageUrl(), signUrl(global));
    }

private slots:
    void initTestCase()
    {
        // The pictures are published once, before the first test, and have to survive the reset
        // that init() does between tests.
        server.start();
        for (int i = 0; i < publishedSigns; ++i)
            server.setStaticFile(QStringLiteral("panneaux/%1.png").arg(i), png(signColour(i)), "image/png");
    }

    void init()
    {
        // One test stops the server, and nothing else here starts it again before the next test
        // signs in and downloads.
        server.resetForNextTest();
        // The order matters: the settings need the profile directory and the server's address, and
        // the window needs a context whose cache is ready and whose user is signed in.
        dir = std::make_unique<testing::TempProfile>();
        context = testing::memoryContext(dir->settings(server.baseUrl()));
        QVERIFY(testing::initMediaCacheWithoutRetries(*context));
        QVERIFY(testing::signIn(*context));
        app = std::make_unique<VireloApp>(*context, false);
        app->resize(1280, 800);
        app->show();
        QVERIFY(QTest::qWaitForWindowExposed(app.get()));
        app->activateWindow();
        // Keyboard focus exists only in the active window, so the hasFocus() and focusWidget()
        // checks depend on this wait.
        QVERIFY(QTest::qWaitForWindowActive(app.get()));
    }

    void cleanup()
    {
        // The window goes first because its screens still refer to the context, which is moved
        // away next.
        app.reset();
        // Pictures of closed views may still be arriving: their services and
        // profile stay until the end.
        retired.push_back({std::move(dir), std::move(context)});
    }

    void cleanupTestCase()
    {
        // The condition is never true, so this runs the event loop for the full 200 ms and lets
        // late replies arrive before their services are destroyed.
        testing::spinUntil([] { return false; }, 200);
        retired.clear();
    }

    // --- the list screen ------------------------------------------------------------------

    void pageArithmetic_data()
    {
        QTest::addColumn<int>("n");
        QTest::addColumn<QString>("header");
        QTest::addColumn<int>("pages");
        QTest::addColumn<int>("lastPageLength");
        // The rows sit on the page borders: a lone sign, a full page, one sign more, and one sign
        // past two full pages. Plain string literals fit the QString column because Qt Test
        // converts them.
        QTest::newRow("1 sign") << 1 << "1 panneau" << 1 << 1;
        QTest::newRow("15 signs") << 15 << "15 panneaux" << 1 << 15;
        QTest::newRow("16 signs") << 16 << "16 panneaux" << 2 << 1;
        QTest::newRow("31 signs") << 31 << "31 panneaux" << 3 << 1;
    }
    void pageArithmetic()
    {
        QFETCH(int, n);
        QFETCH(QString, header);
        QFETCH(int, pages);
        QFETCH(int, lastPageLength);

        PanneauListScreen *screen = openList(n);
        // The title comes from the category's label in upper case, not from its identifier with
        // underscores.
        QCOMPARE(text(screen, QStringLiteral("titleLabel")), QStringLiteral("PANNEAUX DE DANGER"));
        QCOMPARE(text(screen, QStringLiteral("countLabel")), header);
        QCOMPARE(screen->_totalPages(), pages);
        checkListAt(screen, n, 0);

        // Forward with the right arrow key, over the page ends.
        for (int global = 1; global < n; ++global) {
            QTest::keyClick(screen, Qt::Key_Right);
            checkListAt(screen, n, global);
            // Stops at the first wrong step and names it; without this, every later step would
            // report its own failures.
            if (QTest::currentTestFailed())
                QFAIL(qPrintable(QStringLiteral("after moving to sign %1").arg(global + 1)));
        }
        // The loop ended on the last sign, so these are the last page's URLs. With one sign the
        // loop does not run and the first page is also the last.
        QCOMPARE(int(screen->_pageUrls().size()), lastPageLength);
        QTest::keyClick(screen, Qt::Key_Right); // the last sign: nothing happens
        checkListAt(screen, n, n - 1);

        // Back with PRÉCÉDENT, then the left arrow key at the first sign.
        for (int global = n - 2; global >= 0; --global) {
            QTest::mouseClick(child<QPushButton>(screen, QStringLiteral("previousButton")), Qt::LeftButton);
            checkListAt(screen, n, global);
            if (QTest::currentTestFailed())
                QFAIL(qPrintable(QStringLiteral("after moving back to sign %1").arg(global + 1)));
        }
        QTest::keyClick(screen, Qt::Key_Left);
        checkListAt(screen, n, 0);
    }

    void pagesAndThumbnails()
    {
        PanneauListScreen *screen = openList(31);
        // A page's number: its first sign.
        QTest::mouseClick(child<QAbstractButton>(screen, QStringLiteral("pageButton3")), Qt::LeftButton);
        // Page 3 starts at sign 2 * 15 = 30, which is also the last one.
        checkListAt(screen, 31, 30);
        QTest::mouseClick(child<QToolButton>(screen, QStringLiteral("previousPageButton")), Qt::LeftButton);
        // Going back a page lands on its first sign, 15, and not on the neighbour of sign 30,
        // which would be 29.
        checkListAt(screen, 31, 15);
        // A thumbnail: that sign; SUIVANT and the arrows from there.
        QTest::mouseClick(thumbnails(screen).at(7), Qt::LeftButton);
        // Cell 7 of the second page is sign 15 + 7 = 22.
        checkListAt(screen, 31, 22);
        QTest::mouseClick(child<QPushButton>(screen, QStringLiteral("nextButton")), Qt::LeftButton);
        checkListAt(screen, 31, 23);
        QTest::mouseClick(child<QToolButton>(screen, QStringLiteral("previousArrow")), Qt::LeftButton);
        checkListAt(screen, 31, 22);
        // The current page's number: back to its first sign.
        QTest::mouseClick(child<QAbstractButton>(screen, QStringLiteral("pageButton2")), Qt::LeftButton);
        checkListAt(screen, 31, 15);
        QTest::mouseClick(child<QToolButton>(screen, QStringLiteral("nextPageButton")), Qt::LeftButton);
        checkListAt(screen, 31, 30);
        // Out of range: nothing.
        screen->_goToPage(3);
        // The valid pages are 0 to 2. _goTo() takes an index within the current page, and the last
        // page has just index 0, so 1 is out of range there.
        screen->_goToPage(-1);
        screen->_goTo(1);
        checkListAt(screen, 31, 30);
    }

    void keyboard()
    {
        PanneauListScreen *screen = openList(16);
        QTRY_VERIFY(screen->hasFocus()); // taken when the screen opens

        // Held-down repeats and other keys are ignored.
        QTest::keyClick(screen, Qt::Key_Right, Qt::NoModifier);
        // keyClick() sends no auto-repeat events, so one is built by hand; the last argument marks
        // it as a repeat. sendEvent() delivers it at once and does not take ownership, so it can
        // live on the stack.
        QKeyEvent repeat(QEvent::KeyPress, Qt::Key_Right, Qt::NoModifier, QString(), true);
        QCoreApplication::sendEvent(screen, &repeat);
        QTest::keyClick(screen, Qt::Key_Down);
        QTest::keyClick(screen, Qt::Key_Space);
        // Of the keys sent, the first Right alone counts, so the list stands on sign 1.
        checkListAt(screen, 16, 1);

        // A click on a button leaves the keys to the screen.
        QTest::mouseClick(child<QPushButton>(screen, QStringLiteral("nextButton")), Qt::LeftButton);
        // A button that accepted focus on click would receive the next key instead. The click
        // moves from 1 to 2 and the key, sent to whatever has focus, from 2 to 3.
        QCOMPARE(QApplication::focusWidget(), screen);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Right);
        checkListAt(screen, 16, 3);

        // The way back to the screen below.
        QTest::mouseClick(child<QToolButton>(screen, QStringLiteral("backButton")), Qt::LeftButton);
        QCOMPARE(app->depth(), 1);
    }

    void zoomIsPerSign()
    {
        PanneauListScreen *screen = openList(3);
        auto *area = child<PanneauZoomArea>(screen, QStringLiteral("signZoomArea"));
        const QPoint middle = area->rect().center();
        // An angle delta of 240 is two notches of an ordinary wheel, 120 each; positive means away
        // from the user.
        QWheelEvent wheel(middle, area->mapToGlobal(middle), QPoint(), QPoint(0, 240), Qt::NoButton, Qt::NoModifier,
                          Qt::NoScrollPhase, false);
        QCoreApplication::sendEvent(area, &wheel);
        QVERIFY(area->zoom() > 1.0);
        QVERIFY(area->content()->width() > area->width());
        screen->_next();
        // Moving to another sign drops both the zoom factor and the enlarged geometry, so the next
        // picture starts fitted to the area.
        QCOMPARE(area->zoom(), 1.0);
        QCOMPARE(area->content()->geometry(), area->rect());
    }

    void categoryWithoutPictures()
    {
        PanneauListScreen *screen = openList(0);
        QCOMPARE(text(screen, QStringLiteral("emptyMessage")), QStringLiteral("Aucun panneau dans cette catégorie."));
        QCOMPARE(text(screen, QStringLiteral("countLabel")), QStringLiteral("0 panneau"));
        // checkListAt() does not suit an empty category: it would expect "1 / 0" here.
        QCOMPARE(text(screen, QStringLiteral("positionLabel")), QStringLiteral("0 / 0"));
        QVERIFY(!shown(screen, QStringLiteral("previousArrow")));
        QVERIFY(!shown(screen, QStringLiteral("nextArrow")));
        QVERIFY(!enabled(screen, QStringLiteral("previousButton")));
        QVERIFY(!enabled(screen, QStringLiteral("nextButton")));
        QVERIFY(!enabled(screen, QStringLiteral("fullScreenButton")));
        QVERIFY(!shown(screen, QStringLiteral("pageBar")));
        QVERIFY(thumbnails(screen).isEmpty());
        QTest::keyClick(screen, Qt::Key_Right);
        QTest::keyClick(screen, Qt::Key_Left);
        // Called directly because the button is disabled; the method itself has to refuse when
        // there are no signs, and must not leave the preparing state set.
        screen->_openFullScreen();
        QCOMPARE(screen->_globalIndex(), 0);
        QCOMPARE(app->currentScreen(), screen);
        QVERIFY(!screen->isPreparingFullScreen());
    }

    // A category's name is the server's text: markup in it stays text.
    void categoryNameIsPlainText_data()
    {
        QTest::addColumn<QString>("label");
        QTest::newRow("heading") << "<h1>Danger</h1>";
        QTest::newRow("local picture") << "<img src=/tmp/x.png>";
        QTest::newRow("link") << "<a href=\"https://exemple.invalid/\">Danger</a>";
    }
    void categoryNameIsPlainText()
    {
        QFETCH(QString, label);
        // An empty category is enough, since the test reads just the title.
        auto *screen = new PanneauListScreen(*context, PanneauCategory{QStringLiteral("danger"), label, 0, {}});
        app->push(screen);
        auto *title = child<QLabel>(screen, QStringLiteral("titleLabel"));
        QCOMPARE(title->text(), label.toUpper());
        // This is the check that matters for markup: text() returns the string as set even when a
        // label renders it as rich text, and QLabel's default format detects such text by itself.
        QCOMPARE(title->textFormat(), Qt::PlainText);
    }

    // --- the viewer ----------------------------------------------------------------------------

    void viewerOnTheTwentiethSign()
    {
        const int n = 31;
        PanneauListScreen *screen = openList(n);
        // Page 1, cell 4 is sign 15 + 4 = 19, shown to the learner as the 20th.
        screen->_goToPage(1);
        screen->_goTo(4);
        checkListAt(screen, n, 19);

        QTest::mouseClick(child<QToolButton>(screen, QStringLiteral("fullScreenButton")), Qt::LeftButton);
        // The pictures are made ready before the viewer is pushed, so it does not appear within
        // the click.
        QTRY_VERIFY(viewer());
        PanneauFullScreenView *view = viewer();
        // The first screen, the list and the viewer.
        QCOMPARE(app->depth(), 3);
        QTRY_VERIFY(view->hasFocus());

        // Every sign of every page was made ready, in order, without name or description.
        QCOMPARE(view->panneaux().size(), n);
        for (int i = 0; i < n; ++i) {
            const Panneau &p = view->panneaux().at(i);
            QVERIFY(p.name.isEmpty() && p.description.isEmpty());
            // The viewer is given the path of the encrypted file in the cache, not a URL, so the
            // expected path is put together from the cache's own directory and naming.
            QCOMPARE(p.imagePath, context->mediaCache().cacheDirectory() + QLatin1Char('/')
                                      + context->mediaCache()._getEncryptedFileName(signUrl(i)));
            QVERIFY(context->mediaCache().isCached(signUrl(i)));
        }

        QCOMPARE(text(view, QStringLiteral("titleLabel")), QStringLiteral("20 / 31"));
        QCOMPARE(child<QToolButton>(view, QStringLiteral("exitButton"))->toolTip(), QStringLiteral("Quitter le plein écran"));
        QTRY_COMPARE(view->pictureState(), PanneauFullScreenView::PictureState::Loaded);
        const QImage shownPicture = child<PanneauFittedImage>(view, QStringLiteral("picture"))->image();
        // The picture is one plain colour, so one pixel is enough to tell sign 19 from the others.
        QCOMPARE(shownPicture.pixel(5, 5), signColour(19).rgb());
        QVERIFY(view->showInfo());
        QVERIFY(shown(view, QStringLiteral("infoPanel")));

        // Over all signs of all pages, without wrapping.
        for (int i = 20; i < n; ++i) {
            QTest::keyClick(view, Qt::Key_Right);
            // The title follows each key at once; the picture is left to load and is checked after
            // the last move.
            QCOMPARE(text(view, QStringLiteral("titleLabel")), QStringLiteral("%1 / 31").arg(i + 1));
        }
        QTest::keyClick(view, Qt::Key_Right);
        QCOMPARE(view->currentIndex(), n - 1);
        QVERIFY(!shown(view, QStringLiteral("nextArrow")));
        QVERIFY(shown(view, QStringLiteral("previousArrow")));
        QTRY_COMPARE(view->pictureState(), PanneauFullScreenView::PictureState::Loaded);
        // Eleven signs were passed quickly, so this also shows that a slower picture of an earlier
        // sign has not replaced the last one.
        QCOMPARE(child<PanneauFittedImage>(view, QStringLiteral("picture"))->image().pixel(5, 5), signColour(n - 1).rgb());
        // Thirty clicks lead from sign 30 to sign 0; the Left key after them has nowhere to go.
        for (int i = n - 2; i >= 0; --i)
            QTest::mouseClick(child<QToolButton>(view, QStringLiteral("previousArrow")), Qt::LeftButton);
        QTest::keyClick(view, Qt::Key_Left);
        QCOMPARE(text(view, QStringLiteral("titleLabel")), QStringLiteral("1 / 31"));
        QVERIFY(!shown(view, QStringLiteral("previousArrow")));
        QVERIFY(shown(view, QStringLiteral("nextArrow")));

        // A click on the picture hides the info band; another shows it again.
        auto *area = child<QWidget>(view, QStringLiteral("pictureArea"));
        QTest::mouseClick(area, Qt::LeftButton, Qt::NoModifier, area->rect().center());
        QVERIFY(!view->showInfo());
        QVERIFY(!shown(view, QStringLiteral("infoPanel")));
        // Clicks near the lower edge, 20 pixels up, so the toggle is not tied to the middle of the
        // area.
        QTest::mouseClick(area, Qt::LeftButton, Qt::NoModifier, QPoint(area->width() / 2, area->height() - 20));
        QVERIFY(view->showInfo());
        QVERIFY(shown(view, QStringLiteral("infoPanel")));

        // Closing returns to the list, still on the 20th sign.
        QTest::mouseClick(child<QToolButton>(view, QStringLiteral("exitButton")), Qt::LeftButton);
        QCOMPARE(app->currentScreen(), screen);
        QCOMPARE(app->depth(), 2);
        // The viewer was left on its first sign, yet the list keeps its own position, because the
        // viewer's moves are not passed back.
        checkListAt(screen, n, 19);
        QTRY_VERIFY(screen->hasFocus());
    }

    void doubleClickOpensTheViewer()
    {
        PanneauListScreen *screen = openList(4);
        // Moves off the first sign, so that a viewer opening at index 0 regardless would be
        // noticed.
        screen->_next();
        auto *area = child<QWidget>(screen, QStringLiteral("signZoomArea"));
        QTest::mouseDClick(area, Qt::LeftButton, Qt::NoModifier, area->rect().center());
        QTRY_VERIFY(viewer());
        QCOMPARE(viewer()->currentIndex(), 1);
        QCOMPARE(text(viewer(), QStringLiteral("titleLabel")), QStringLiteral("2 / 4"));
    }

    void viewerOpensWhenAPictureCannotBeObtained()
    {
        // The reply breaks off after ten bytes. It is scripted before the list opens, so that no
        // earlier request can put the picture in the cache.
        server.script("GET", QStringLiteral("/storage/panneaux/2.png"), {.cutAfterBytes = 10});
        PanneauListScreen *screen = openList(5);
        QSignalSpy failed(screen, &PanneauListScreen::fullScreenFailed);
        testing::LogCapture log;
        screen->_next();
        screen->_next(); // the sign whose picture cannot be had
        screen->_openFullScreen();
        // A second preparation would log the missing picture again, and the count of 1 below would
        // fail.
        screen->_openFullScreen(); // while preparing: ignored
        QTRY_VERIFY(viewer());
        QVERIFY(!screen->isPreparingFullScreen());
        // One missing picture is logged and the viewer still opens; the failure signal is not used
        // for it.
        QCOMPARE(failed.size(), 0);
        QCOMPARE(log.count(QStringLiteral("⚠️ Plein écran : image indisponible")), 1);
        QCOMPARE(viewer()->currentIndex(), 2);
        QTRY_COMPARE(viewer()->pictureState(), PanneauFullScreenView::PictureState::Failed);
        QVERIFY(shown(viewer(), QStringLiteral("errorView")));
        QCOMPARE(text(viewer(), QStringLiteral("errorViewText")), QStringLiteral("Image indisponible"));
        // The others show.
        QTest::keyClick(viewer(), Qt::Key_Right);
        QTRY_COMPARE(viewer()->pictureState(), PanneauFullScreenView::PictureState::Loaded);
        QCOMPARE(viewer()->currentIndex(), 3);
    }

    void viewerPictureThatCannotBeRead()
    {
        // The fields are name, image path and description, in that order. Unlike the entries built
        // by the list, this one has a name and a description, so both labels can be checked.
        const QList<Panneau> panneaux = {{QStringLiteral("Stop"), dir->dataDir() + QStringLiteral("/absent.png.enc"),
                                          QStringLiteral("Arrêt absolu")}};
        auto *view = new PanneauFullScreenView(*context, panneaux, 0);
        app->push(view);
        QTRY_COMPARE(view->pictureState(), PanneauFullScreenView::PictureState::Failed);
        QVERIFY(shown(view, QStringLiteral("errorView")));
        QVERIFY(!shown(view, QStringLiteral("previousArrow")));
        QVERIFY(!shown(view, QStringLiteral("nextArrow")));
        QCOMPARE(text(view, QStringLiteral("titleLabel")), QStringLiteral("1 / 1"));
        QCOMPARE(text(view, QStringLiteral("nameLabel")), QStringLiteral("Stop"));
        QCOMPARE(text(view, QStringLiteral("descriptionLabel")), QStringLiteral("Arrêt absolu"));
    }

    // --- the secure picture view -----------------------------------------------------------------

    void pictureFromTheCacheWithTheServerStopped()
    {
        PanneauImageService &images = context->panneauImageService();
        // The views are children of the window, so cleanup() deletes them with it. Each gets its
        // own placeholder and error widget.
        auto makeView = [&](const QString &url) {
            auto *view = new SecurePanneauImage(images, url, SecurePanneauImage::Fit::Contain, new QLabel(QStringLiteral("…")),
                                                new QLabel(QStringLiteral("×")), app.get());
            view->setBoxSize(120, 90);
            view->show();
            return view;
        };
        SecurePanneauImage *first = makeView(signUrl(5));
        // Loading is set within construction, before the event loop runs, so it can be compared
        // without waiting.
        QCOMPARE(first->state(), SecurePanneauImage::State::Loading);
        QVERIFY(first->placeholder()->isVisible());
        QTRY_COMPARE(first->state(), SecurePanneauImage::State::Loaded);
        QCOMPARE(first->image().pixel(0, 0), signColour(5).rgb());
        QCOMPARE(first->size(), QSize(120, 90));

        // The first view has loaded by now, so its picture is in the cache and the second view can
        // be served from there alone.
        server.stop();
        SecurePanneauImage *second = makeView(signUrl(5));
        QTRY_COMPARE(second->state(), SecurePanneauImage::State::Loaded);
        QCOMPARE(second->image().pixel(0, 0), signColour(5).rgb());
        QVERIFY(!second->errorView()->isVisible());

        // The same URL again: the picture stays, the file is not read again.
        QVERIFY(QFile::remove(*runTask(images.getImagePathFromUrl(signUrl(5))).value));
        // With the cached file removed and the server down, a second load could only fail, so a
        // silent 100 ms shows that none was tried. The spy starts after Loaded and counts just
        // what setImageUrl() causes.
        QSignalSpy changes(second, &SecurePanneauImage::stateChanged);
        second->setImageUrl(signUrl(5));
        testing::spinUntil([] { return false; }, 100);
        QCOMPARE(changes.size(), 0);
        QCOMPARE(second->state(), SecurePanneauImage::State::Loaded);

        // A new URL loads again: neither cached nor reachable, the error view.
        second->setImageUrl(signUrl(6));
        QCOMPARE(second->state(), SecurePanneauImage::State::Loading);
        QTRY_COMPARE(second->state(), SecurePanneauImage::State::Failed);
        QVERIFY(second->errorView()->isVisible());
        // The old picture has to go as well, or sign 5 would remain as the image of sign 6.
        QVERIFY(second->image().isNull());
    }

    void bytesThatAreNoPicture()
    {
        // The download succeeds and the type claims a PNG, so the failure has to come from
        // decoding the bytes.
        server.setStaticFile(QStringLiteral("panneaux/texte.png"), QByteArray("ceci n'est pas une image"), "image/png");
        auto *view = new SecurePanneauImage(context->panneauImageService(), server.storageUrl(QStringLiteral("panneaux/texte.png")),
                                            SecurePanneauImage::Fit::Cover, new QWidget, new QLabel(QStringLiteral("×")), app.get());
        QTRY_COMPARE(view->state(), SecurePanneauImage::State::Failed);
        // A view gone before its picture arrives: nothing happens.
        auto *gone = new SecurePanneauImage(context->panneauImageService(), signUrl(7), SecurePanneauImage::Fit::Cover,
                                            new QWidget, new QWidget, app.get());
        // No event loop has run since construction, so the view is deleted while its request is
        // open. The next line runs the loop for the same URL, which gives the reply a chance to
        // reach the deleted view.
        delete gone;
        QVERIFY(runTask(context->panneauImageService().getImagePathFromUrl(signUrl(7))).ok());
    }
};

// Widgets need a QApplication, which this macro creates; the guiless variant would not do.
QTEST_MAIN(TestPanneauScreens)
#include "test_panneau_screens.moc"
