#pragma once

// The screen of one category's road signs: the current sign large, its
// page's thumbnails and the page bar. Its layout is built in
// panneau_list_screen.cpp, its moves, redrawing, keys and the opening of the
// full-screen viewer are in panneau_list_navigation.cpp, and the side
// panel's parts in panneau_thumbnails.h.

#include "models/panneau.h"
#include "widgets/panneau_paging.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QStringList>
#include <QWidget>
#include <optional>

class AppContext;
class PanneauThumbnail;
class PanneauPageCircle;
class PanneauThumbnailGrid;
class PanneauZoomArea;
class QLabel;
class QPushButton;
class QScrollArea;
class QToolButton;
class SecurePanneauImage;

// The signs of one category: the current sign large (zoom and pan), the
// category's signs as thumbnails beside it, 15 per page, and buttons and
// arrow keys to move from sign to sign and from page to page. Opens the
// full-screen viewer at the current sign. Opens where the learner stopped
// last time in this category (kept by the study progress).
class PanneauListScreen : public QWidget {
    Q_OBJECT
public:
    static constexpr int pageSize = 15;
    static constexpr int sidePanelWidth = 300;

    PanneauListScreen(AppContext &context, PanneauCategory category, QWidget *parent = nullptr);
    ~PanneauListScreen() override;

    const PanneauCategory &category() const { return m_category; }

    // Position: zero-based page, and sign within the page.
    int currentPage() const { return m_position.page(); }
    int currentIndex() const { return m_position.indexInPage(); }
    int _totalPages() const;      // n / 15 rounded up; 0 without signs
    QStringList _pageUrls() const; // the URLs of the current page
    int _globalIndex() const;     // the current sign's place in the category

    // Moves; each redraws what changed. None wraps around at the ends.
    void _previous();
    void _next();
    void _goToPage(int page); // also to the current page: back to its first sign
    void _goTo(int index);    // a thumbnail of the current page
    // Obtains the files of every sign of the category, then opens the viewer
    // over this screen at the current sign. Does nothing while a previous
    // call is still preparing, or when the category has no sign.
    void _openFullScreen();
    bool isPreparingFullScreen() const { return m_preparingFullScreen; }

signals:
    void backRequested();
    // The viewer over this screen, at `index` of `panneaux` (their files
    // obtained). Without a receiver the viewer opens as a window of its own.
    void viewerRequested(const QList<Panneau> &panneaux, int index);
    // The viewer could not be prepared (a picture that cannot be obtained
    // does not stop it: that sign shows "Image indisponible").
    void fullScreenFailed();

protected:
    void keyPressEvent(QKeyEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QWidget *buildTitleBar();
    QWidget *buildSignArea();
    QWidget *buildSidePanel();
    QWidget *buildPageBar();
    void refresh();
    void showPageThumbnails();
    QCoro::Task<void> prepareFullScreen();

    AppContext &m_context;
    const PanneauCategory m_category;
    SignPosition m_position;
    bool m_preparingFullScreen = false;

    QLabel *m_positionLabel = nullptr;
    QToolButton *m_fullScreenButton = nullptr;
    QWidget *m_signArea = nullptr;
    PanneauZoomArea *m_zoomArea = nullptr;
    SecurePanneauImage *m_signImage = nullptr;
    std::optional<SignArrows> m_arrows;
    QLabel *m_countLabel = nullptr;
    QLabel *m_pageLabel = nullptr;
    QScrollArea *m_thumbnailScroll = nullptr;
    PanneauThumbnailGrid *m_grid = nullptr;
    QList<PanneauThumbnail *> m_thumbnails;
    int m_thumbnailsPage = -1; // the page whose thumbnails exist
    QWidget *m_pageBar = nullptr;
    QToolButton *m_previousPageButton = nullptr;
    QToolButton *m_nextPageButton = nullptr;
    QScrollArea *m_pageScroll = nullptr;
    QList<PanneauPageCircle *> m_pageCircles;
    QPushButton *m_previousButton = nullptr;
    QPushButton *m_nextButton = nullptr;
};
