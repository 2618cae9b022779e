// The sign list's moves: the position and its pages, the redrawing that
// follows each move, the keys, and the opening of the full-screen viewer.

#include "screens/panneau_list_screen.h"

#include "services/app_context.h"
#include "platform/app_error.h"
#include "platform/log.h"
#include "screens/panneau_fullscreen_view.h"
#include "screens/panneau_thumbnails.h"
#include "services/panneau_image_service.h"
#include "services/study_progress.h"
#include "widgets/secure_panneau_image.h"

#include <QKeyEvent>
#include <QLabel>
#include <QMetaMethod>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QToolButton>
#include <vector>

namespace {

// Runs getImagePathFromUrl and keeps its failure instead of throwing.
struct PathOutcome {
    // Stays empty when the fetch fails, because the assignment in pathOf never completes.
    QString path;
    QString error; // empty on success
};

// Turns an exception into a value, so that one picture's failure does not stop the others that
// prepareFullScreen waits for. The url is taken by value because the coroutine can outlive the
// caller's loop variable; the service is only referenced and must outlive the task.
QCoro::Task<PathOutcome> pathOf(PanneauImageService &images, QString url)
{
    PathOutcome outcome;
    try {
        outcome.path = co_await images.getImagePathFromUrl(url);
    } catch (...) {
        // Catches every exception type, since an exception leaving here would come out of the
        // co_await in prepareFullScreen and end the whole preparation.
        outcome.error = currentExceptionText(std::current_exception());
    }
    co_return outcome;
}

} // namespace

// --- position --------------------------------------------------------------------------------

int PanneauListScreen::_totalPages() const
{
    return m_position.pageCount();
}

// Cuts the current page out of the category's URLs, so an index into the result is an index within
// the page. With 32 signs the third page is mid(30, 2): two URLs, not 15.
QStringList PanneauListScreen::_pageUrls() const
{
    return m_category.imageUrls.mid(m_position.pageStart(), m_position.pageLength());
}

int PanneauListScreen::_globalIndex() const
{
    return m_position.index();
}

// None of the four moves redraws by itself: they only move m_position, whose whenMoved callback,
// set in the constructor, calls refresh.
void PanneauListScreen::_previous()
{
    m_position.previous();
}

void PanneauListScreen::_next()
{
    m_position.next();
}

void PanneauListScreen::_goToPage(int page)
{
    m_position.goToPage(page);
}

// Takes a place within the current page, not in the category: on the second page, index 2 is the
// sign at global index 17.
void PanneauListScreen::_goTo(int index)
{
    m_position.goToIndexInPage(index);
}

// --- drawing ------------------------------------------------------------------------------------

void PanneauListScreen::refresh()
{
    const int n = int(m_category.imageUrls.size());
    const int pages = _totalPages();
    const int global = _globalIndex();
    const bool hasSigns = n > 0;

    m_positionLabel->setText(m_position.text());
    // Spoken positions count from 1: global index 17 of 32 reads "Panneau 18 sur 32", and an empty
    // category reads "Panneau 0 sur 0".
    m_positionLabel->setAccessibleName(QStringLiteral("Panneau %1 sur %2").arg(hasSigns ? global + 1 : 0).arg(n));
    m_fullScreenButton->setEnabled(hasSigns);

    // Null in an empty category, where buildSignArea creates neither the picture nor the zoom
    // area.
    if (m_signImage) {
        const QString url = _pageUrls().value(currentIndex());
        // Compared before the new URL is set, so the zoom goes back only when the picture changes
        // and a redraw of the same sign keeps it.
        if (url != m_signImage->imageUrl())
            m_zoomArea->resetZoom();
        m_signImage->setImageUrl(url);
    }
    m_arrows->show(m_position);

    m_countLabel->setText(QStringLiteral("%1 panneau%2").arg(n).arg(n >= 2 ? QStringLiteral("x") : QString()));
    m_pageLabel->setText(QStringLiteral("Page %1 / %2").arg(currentPage() + 1).arg(pages));
    // With 15 signs or fewer there is a single page or none, so the page number is hidden; 16
    // signs show "Page 1 / 2".
    m_pageLabel->setVisible(n > pageSize);

    showPageThumbnails();

    m_pageBar->setVisible(n > pageSize);
    m_previousPageButton->setEnabled(currentPage() >= 1);
    m_nextPageButton->setEnabled(currentPage() < pages - 1);
    for (int page = 0; page < m_pageCircles.size(); ++page)
        m_pageCircles[page]->setCurrent(page == currentPage(), isVisible());
    // value() gives null for a page without a circle, as in an empty category, so there is nothing
    // to scroll to.
    if (PanneauPageCircle *current = m_pageCircles.value(currentPage()))
        m_pageScroll->ensureWidgetVisible(current, 8, 0);

    // These two follow the place in the whole category, not in the page: with 32 signs, the last
    // sign of the first page (index 14) still allows a move to index 15.
    m_previousButton->setEnabled(global >= 1);
    m_nextButton->setEnabled(global < n - 1);
    // The learner's place in the category, for the next time it opens.
    if (hasSigns)
        StudyProgress(m_context.preferences()).recordSign(m_category.label, global);
}

void PanneauListScreen::showPageThumbnails()
{
    // Thumbnails are rebuilt only on a page change; a move within the page just updates their
    // marks below. The page starts at -1, so the first refresh always builds them.
    if (m_thumbnailsPage != currentPage()) {
        // Views for the current page only.
        for (PanneauThumbnail *old : std::as_const(m_thumbnails)) {
            old->hide();
            old->setParent(nullptr);
            // Destruction waits for the event loop, so a thumbnail that is still handling an event
            // is not deleted under it.
            old->deleteLater();
        }
        m_thumbnails.clear();
        const QStringList urls = _pageUrls();
        for (int i = 0; i < urls.size(); ++i) {
            auto *thumbnail = new PanneauThumbnail(m_context.panneauImageService(), urls.at(i), i);
            // i is captured by value and is the place within the page, which is what _goTo
            // expects.
            connect(thumbnail, &QAbstractButton::clicked, this, [this, i] { _goTo(i); });
            thumbnail->setCurrent(i == currentIndex(), false);
            m_thumbnails << thumbnail;
        }
        m_grid->setCells(m_thumbnails);
        // The scroll area would otherwise keep the previous page's offset.
        m_thumbnailScroll->verticalScrollBar()->setValue(0);
        m_thumbnailsPage = currentPage();
        return;
    }
    for (int i = 0; i < m_thumbnails.size(); ++i)
        m_thumbnails[i]->setCurrent(i == currentIndex(), isVisible());
    if (PanneauThumbnail *current = m_thumbnails.value(currentIndex()))
        m_thumbnailScroll->ensureWidgetVisible(current, 0, 8);
}

// --- keyboard ----------------------------------------------------------------------------------

void PanneauListScreen::keyPressEvent(QKeyEvent *event)
{
    const auto open = [this] {
        _openFullScreen();
        return true;
    };
    // Without a receiver for backRequested there is nowhere to go back to, so the callback reports
    // the key as unused.
    const auto leave = [this] {
        if (!isSignalConnected(QMetaMethod::fromSignal(&PanneauListScreen::backRequested)))
            return false;
        emit backRequested();
        return true;
    };
    // A key that is not used goes to the base class, which leaves it to the parent widget.
    if (!handleSignKey(event, {[this] { _previous(); }, [this] { _next(); }, open, leave}))
        QWidget::keyPressEvent(event);
}

// --- full screen --------------------------------------------------------------------------------

void PanneauListScreen::_openFullScreen()
{
    if (m_preparingFullScreen || m_category.imageUrls.isEmpty())
        return;
    // Set before the call, because the coroutine runs at once up to its first suspension and may
    // finish within the call; setting it afterwards would then block every later opening.
    m_preparingFullScreen = true;
    prepareFullScreen();
}

QCoro::Task<void> PanneauListScreen::prepareFullScreen()
{
    // Started and not awaited: catches everything.
    QPointer<PanneauListScreen> self(this);
    try {
        PanneauImageService &images = m_context.panneauImageService();
        // A copy, since the screen may be destroyed during the waits while the loop still reads
        // the URLs for its log.
        const QStringList urls = m_category.imageUrls;
        // Every sign of the category at once; each may download its picture.
        std::vector<QCoro::Task<PathOutcome>> pending;
        pending.reserve(urls.size());
        for (const QString &url : urls)
            pending.push_back(pathOf(images, url));
        QList<Panneau> panneaux;
        for (int i = 0; i < int(pending.size()); ++i) {
            // The tasks are already running, so waiting for them in order takes about as long as
            // the slowest one and keeps each result at its sign's index in the category.
            const PathOutcome outcome = co_await pending[i];
            // A picture that cannot be had shows "Image indisponible" in the viewer.
            if (!outcome.error.isEmpty())
                logWarning(QStringLiteral("⚠️ Plein écran : image indisponible (%1) : %2").arg(urls.value(i), outcome.error));
            panneaux << Panneau{QString(), outcome.error.isEmpty() ? outcome.path : QString(), QString()};
        }
        // The screen may have been closed during the waits; no member may be touched after that.
        if (!self)
            co_return;
        m_preparingFullScreen = false;
        if (isSignalConnected(QMetaMethod::fromSignal(&PanneauListScreen::viewerRequested))) {
            // The position is read now and not at the start, so the viewer opens at the sign shown
            // after any moves made during the preparation.
            emit viewerRequested(panneaux, _globalIndex());
        } else {
            // Outside the program's window (a tool or a test): a window of its own.
            auto *viewer = new PanneauFullScreenView(m_context, panneaux, _globalIndex());
            // This window has no parent to delete it, so closing it must.
            viewer->setAttribute(Qt::WA_DeleteOnClose);
            viewer->resize(window()->size());
            viewer->show();
        }
    } catch (...) {
        logWarning(QStringLiteral("❌ Plein écran impossible: ") + currentExceptionText(std::current_exception()));
        // The failure may arrive after the screen is gone. Clearing the flag lets the learner try
        // again.
        if (self)
            m_preparingFullScreen = false;
    }
}

