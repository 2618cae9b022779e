// The sign list's layout: the title bar, the sign area with its arrows,
// and the side panel with the thumbnails, the page bar and the buttons.

#include "screens/panneau_list_screen.h"

#include "services/app_context.h"
#include "constants/theme.h"
#include "screens/panneau_thumbnails.h"
#include "services/study_progress.h"
#include "widgets/elided_label.h"
#include "widgets/key_help.h"
#include "widgets/secure_panneau_image.h"
#include "widgets/spinner.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

using namespace PanneauListLook;

// --- the screen -----------------------------------------------------------------------------

PanneauListScreen::PanneauListScreen(AppContext &context, PanneauCategory category, QWidget *parent)
    : QWidget(parent), m_context(context), m_category(std::move(category)),
      // The list opens where the learner stopped last time.
      m_position(int(m_category.imageUrls.size()), pageSize,
                 StudyProgress(m_context.preferences()).signs(m_category.label).lastIndex)
{
    setObjectName(QStringLiteral("panneauListScreen"));
    setAccessibleName(QStringLiteral("Panneaux : ") + m_category.label);
    // Lets the screen itself hold the keyboard focus, which keyPressEvent needs to receive the
    // keys.
    setFocusPolicy(Qt::StrongFocus);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    // The builders create the widgets that refresh fills in, so all of them must have run before
    // the first refresh below.
    layout->addWidget(buildTitleBar());
    auto *body = new QHBoxLayout;
    body->setContentsMargins(0, 0, 0, 0);
    body->setSpacing(0);
    // The stretch gives the sign area all the width that the fixed side panel leaves: in a window
    // 1000 pixels wide, 700.
    body->addWidget(buildSignArea(), 1);
    body->addWidget(buildSidePanel());
    layout->addLayout(body, 1);

    KeyHelp::install(this, KeyHelp::panneauListKeys());
    takeKeyboardWhileShown(this);
    // Registered only once the widgets exist, as refresh uses most of them without a null check.
    // From here on, every move of the position redraws the screen.
    m_position.whenMoved([this] { refresh(); });
    // The restored position was set before the callback existed, so the first drawing is asked for
    // here; it also creates the first thumbnails.
    refresh();
}

// The widgets are children in Qt's parent tree and are deleted with it, so the member pointers
// need no cleanup.
PanneauListScreen::~PanneauListScreen() = default;

// The bar is created without a parent; adding it to the screen's layout gives it one. The same
// holds for the sign area and the side panel.
QWidget *PanneauListScreen::buildTitleBar()
{
    auto *bar = new QWidget;
    bar->setObjectName(QStringLiteral("titleBar"));
    bar->setAttribute(Qt::WA_StyledBackground);
    bar->setFixedHeight(60);
    // The theme's @ names are handled first, then arg() puts the primary colour in place of %1.
    bar->setStyleSheet(Theme::styled(QStringLiteral("#titleBar { background: %1; }"
                                                    "QToolButton { border: none; border-radius: 20px; background: transparent; }"
                                                    "QToolButton:hover { background: @hoverOnDark; }"
                                                    "QLabel { color: white; }"))
                           .arg(AppColors::primary.name()));
    auto *row = new QHBoxLayout(bar);
    row->setContentsMargins(8, 0, 20, 0);
    row->setSpacing(8);

    // The way back to the screen that opened this one.
    auto *back = new QToolButton;
    back->setObjectName(QStringLiteral("backButton"));
    back->setAccessibleName(QStringLiteral("Retour"));
    back->setToolTip(QStringLiteral("Retour"));
    // Reached with Tab but not focused by a click, so the arrow keys keep going to the screen
    // after the mouse is used.
    back->setFocusPolicy(Qt::TabFocus);
    back->setIcon(PanneauArt::arrow(Qt::LeftArrow, Qt::white, Qt::white, 24));
    back->setIconSize(QSize(24, 24));
    // A 40-pixel square with the style's 20-pixel radius makes the hover background a full circle.
    back->setFixedSize(40, 40);
    // The screen does not close itself: it only passes the request on to whoever is connected to
    // backRequested.
    connect(back, &QToolButton::clicked, this, &PanneauListScreen::backRequested);
    row->addWidget(back);

    // A long label gives way to the buttons: cut with "…", whole in its tool tip.
    auto *title = new ElidedLabel;
    title->setText(m_category.label.toUpper());
    // Must follow setText, since it copies the upper-case text from the label.
    title->setToolTip(title->text());
    title->setObjectName(QStringLiteral("titleLabel"));
    title->setTextFormat(Qt::PlainText); // the category's name, as the server gave it
    title->setStyleSheet(QStringLiteral("font-size: 20px; font-weight: 700; letter-spacing: 0.5px;"));
    // The only stretch in the row: the title takes the free width and keeps the button and the
    // position at the right edge.
    row->addWidget(title, 1);

    m_fullScreenButton = new QToolButton;
    m_fullScreenButton->setObjectName(QStringLiteral("fullScreenButton"));
    m_fullScreenButton->setAccessibleName(QStringLiteral("Plein écran"));
    m_fullScreenButton->setToolTip(QStringLiteral("Plein écran"));
    m_fullScreenButton->setFocusPolicy(Qt::TabFocus);
    m_fullScreenButton->setIcon(PanneauArt::fullScreen(false, Qt::white, 24));
    m_fullScreenButton->setIconSize(QSize(24, 24));
    m_fullScreenButton->setFixedSize(40, 40);
    // Repeated clicks are harmless: _openFullScreen ignores them while a preparation is running,
    // and refresh disables the button when there are no signs.
    connect(m_fullScreenButton, &QToolButton::clicked, this, &PanneauListScreen::_openFullScreen);
    row->addWidget(m_fullScreenButton);

    // Created without text; refresh writes the position.
    m_positionLabel = new QLabel;
    m_positionLabel->setObjectName(QStringLiteral("positionLabel"));
    m_positionLabel->setStyleSheet(QStringLiteral("font-size: 16px; font-weight: 600;"));
    row->addWidget(m_positionLabel);
    return bar;
}

// Builds either the zoomable picture or a message for an empty category, then lays the arrows over
// it. In the empty case m_signImage and m_zoomArea stay null, which refresh relies on.
QWidget *PanneauListScreen::buildSignArea()
{
    m_signArea = new QWidget;
    m_signArea->setObjectName(QStringLiteral("signArea"));
    // The black comes from the palette's Window colour, which Qt paints only when this is on; no
    // style sheet is set here that the child widgets would inherit.
    m_signArea->setAutoFillBackground(true);
    QPalette palette = m_signArea->palette();
    palette.setColor(QPalette::Window, Qt::black);
    m_signArea->setPalette(palette);
    auto *layout = new QVBoxLayout(m_signArea);
    layout->setContentsMargins(16, 16, 16, 16);

    if (m_category.imageUrls.isEmpty()) {
        // Nothing to show: say so instead of an empty frame.
        auto *empty = new QLabel(QStringLiteral("Aucun panneau dans cette catégorie."));
        empty->setObjectName(QStringLiteral("emptyMessage"));
        empty->setAlignment(Qt::AlignCenter);
        empty->setWordWrap(true);
        empty->setStyleSheet(QStringLiteral("color: white; font-size: 18px;"));
        layout->addWidget(empty);
    } else {
        // The first URL is only a starting value: the refresh at the end of the constructor
        // replaces it with the restored sign's. If the learner stopped at index 17, the picture
        // moves from URL 0 to URL 17 before the screen is shown.
        m_signImage = new SecurePanneauImage(m_context.panneauImageService(), m_category.imageUrls.first(),
                                             SecurePanneauImage::Fit::Contain, Spinner::signRing(44, Qt::white, 4),
                                             iconLabel(PanneauArt::brokenPicture(120, brokenGrey)));
        m_signImage->setObjectName(QStringLiteral("signImage"));
        m_zoomArea = new PanneauZoomArea(m_signImage);
        m_zoomArea->setObjectName(QStringLiteral("signZoomArea"));
        m_zoomArea->setAccessibleName(QStringLiteral("Panneau affiché (double-clic : plein écran)"));
        // The same entry point as the title bar's button and the keyboard, so the guard against a
        // second preparation covers all three.
        connect(m_zoomArea, &PanneauZoomArea::doubleClicked, this, &PanneauListScreen::_openFullScreen);
        layout->addWidget(m_zoomArea);
    }

    // Created here and not with the screen because the arrows need the sign area. They are made
    // for an empty category too, since refresh calls m_arrows->show without a test.
    m_arrows.emplace(SignArrows::Look{.diameter = 52, .iconSize = 28, .disabled = midGrey, .alpha = 115, .hoverAlpha = 170},
                     m_signArea);
    connect(m_arrows->previous, &QToolButton::clicked, this, &PanneauListScreen::_previous);
    connect(m_arrows->next, &QToolButton::clicked, this, &PanneauListScreen::_next);
    // The arrows are not in the layout, so eventFilter has to place them. The filter is installed
    // after m_arrows is filled, because it uses it without a test.
    m_signArea->installEventFilter(this);
    return m_signArea;
}

// Stacks the counts, the thumbnails, the page bar and the two move buttons. Only the thumbnails
// stretch, so the rest keeps its height and stays in view in a low window.
QWidget *PanneauListScreen::buildSidePanel()
{
    auto *panel = new QWidget;
    panel->setObjectName(QStringLiteral("sidePanel"));
    panel->setAttribute(Qt::WA_StyledBackground);
    panel->setFixedWidth(sidePanelWidth);
    // Set on the panel so that its scroll bar rules also reach the thumbnails' and the page
    // circles' scroll areas inside it.
    panel->setStyleSheet(Theme::styled(QStringLiteral(
        "#sidePanel { background: white; border-left: 1px solid @divider; }"
        "QScrollBar:vertical { width: 6px; background: transparent; margin: 0; }"
        "QScrollBar:horizontal { height: 6px; background: transparent; margin: 0; }"
        "QScrollBar::handle { background: @scrollHandle; border-radius: 3px; min-height: 24px; min-width: 24px; }"
        "QScrollBar::add-line, QScrollBar::sub-line { width: 0; height: 0; }"
        "QScrollBar::add-page, QScrollBar::sub-page { background: transparent; }")));
    auto *column = new QVBoxLayout(panel);
    column->setContentsMargins(12, 14, 12, 14);
    column->setSpacing(12);

    auto *header = new QHBoxLayout;
    m_countLabel = new QLabel;
    m_countLabel->setObjectName(QStringLiteral("countLabel"));
    m_countLabel->setStyleSheet(QStringLiteral("font-size: 16px; font-weight: 700; color: %1;").arg(AppColors::primary.name()));
    m_pageLabel = new QLabel;
    m_pageLabel->setObjectName(QStringLiteral("pageLabel"));
    m_pageLabel->setStyleSheet(Theme::styled(QStringLiteral("font-size: 13px; color: @textSecondary;")));
    header->addWidget(m_countLabel);
    // Pushes the count to the left edge and the page number to the right one.
    header->addStretch(1);
    header->addWidget(m_pageLabel);
    column->addLayout(header);

    // Starts empty; showPageThumbnails fills it for the current page.
    m_grid = new PanneauThumbnailGrid;
    m_grid->setObjectName(QStringLiteral("thumbnailGrid"));
    m_thumbnailScroll = new QScrollArea;
    m_thumbnailScroll->setObjectName(QStringLiteral("thumbnailScroll"));
    // A focused scroll area would use the arrow keys to scroll instead of leaving them to the
    // screen.
    m_thumbnailScroll->setFocusPolicy(Qt::NoFocus);
    m_thumbnailScroll->setFrameShape(QFrame::NoFrame);
    m_thumbnailScroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The grid follows the width of the viewport, which is why no horizontal bar is needed.
    m_thumbnailScroll->setWidgetResizable(true);
    m_thumbnailScroll->setWidget(m_grid);
    m_thumbnailScroll->viewport()->setAutoFillBackground(false);
    // Must come after setWidget, which turns the filling on; otherwise the grid would paint its
    // own background over the panel's white.
    m_grid->setAutoFillBackground(false);
    column->addWidget(m_thumbnailScroll, 1);

    column->addWidget(buildPageBar());

    auto *buttons = new QHBoxLayout;
    buttons->setSpacing(10);
    // %1 to %3 are the normal, hovered and pressed colours. darker(110) and darker(125) divide the
    // colour's HSV value by 1.1 and 1.25, so a value of 220 becomes 200 and then 176.
    const QString style = Theme::styled(QStringLiteral(
        "QPushButton { background: %1; color: white; border: none; border-bottom: none; border-radius: 8px;"
        " padding: 12px 6px; font-size: 13px; font-weight: 700; }"
        "QPushButton:hover { background: %2; }"
        "QPushButton:pressed { background: %3; }"
        "QPushButton:disabled { background: @divider; color: @textFaint; }"))
                              .arg(AppColors::secondary.name(), AppColors::secondary.darker(110).name(),
                                   AppColors::secondary.darker(125).name());
    m_previousButton = new QPushButton(QStringLiteral("PRÉCÉDENT"));
    m_previousButton->setObjectName(QStringLiteral("previousButton"));
    m_previousButton->setAccessibleName(QStringLiteral("Précédent"));
    m_previousButton->setIcon(PanneauArt::arrow(Qt::LeftArrow, Qt::white, brokenGrey, 18));
    m_nextButton = new QPushButton(QStringLiteral("SUIVANT"));
    m_nextButton->setObjectName(QStringLiteral("nextButton"));
    m_nextButton->setAccessibleName(QStringLiteral("Suivant"));
    m_nextButton->setIcon(PanneauArt::arrow(Qt::RightArrow, Qt::white, brokenGrey, 18));
    m_nextButton->setLayoutDirection(Qt::RightToLeft); // the arrow after the word
    // The order of this list is the order on screen. Equal stretches and the expanding policy give
    // both buttons half of the row, whatever the length of their words.
    for (QPushButton *button : {m_previousButton, m_nextButton}) {
        button->setStyleSheet(style);
        button->setIconSize(QSize(18, 18));
        button->setFocusPolicy(Qt::TabFocus);
        button->setCursor(Qt::PointingHandCursor);
        button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        buttons->addWidget(button, 1);
    }
    // No check for the ends is needed here, as refresh disables the button that has nowhere to go.
    connect(m_previousButton, &QPushButton::clicked, this, &PanneauListScreen::_previous);
    connect(m_nextButton, &QPushButton::clicked, this, &PanneauListScreen::_next);
    column->addLayout(buttons);
    return panel;
}

// Builds the chevrons and one circle per page, even for a single page; refresh then shows the bar
// only above 15 signs.
QWidget *PanneauListScreen::buildPageBar()
{
    m_pageBar = new QWidget;
    m_pageBar->setObjectName(QStringLiteral("pageBar"));
    auto *row = new QHBoxLayout(m_pageBar);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(4);

    const QString chevronStyle = Theme::styled(QStringLiteral("QToolButton { border: none; border-radius: 17px; background: transparent; }"
                                                              "QToolButton:hover { background: @infoLight; }"));
    m_previousPageButton = new QToolButton;
    m_previousPageButton->setObjectName(QStringLiteral("previousPageButton"));
    m_previousPageButton->setAccessibleName(QStringLiteral("Page précédente"));
    m_previousPageButton->setToolTip(QStringLiteral("Page précédente"));
    m_previousPageButton->setIcon(PanneauArt::chevron(Qt::LeftArrow, AppColors::primary, lightGrey, 22));
    m_nextPageButton = new QToolButton;
    m_nextPageButton->setObjectName(QStringLiteral("nextPageButton"));
    m_nextPageButton->setAccessibleName(QStringLiteral("Page suivante"));
    m_nextPageButton->setToolTip(QStringLiteral("Page suivante"));
    m_nextPageButton->setIcon(PanneauArt::chevron(Qt::RightArrow, AppColors::primary, lightGrey, 22));
    for (QToolButton *chevron : {m_previousPageButton, m_nextPageButton}) {
        chevron->setIconSize(QSize(22, 22));
        // Twice the style's 17-pixel radius, so the hover background is round.
        chevron->setFixedSize(34, 34);
        chevron->setFocusPolicy(Qt::TabFocus);
        chevron->setStyleSheet(chevronStyle);
    }
    // The target is worked out at the click, from the page then current. refresh disables each
    // chevron at its end, so a click asks neither for page -1 nor for one past the last.
    connect(m_previousPageButton, &QToolButton::clicked, this, [this] { _goToPage(currentPage() - 1); });
    connect(m_nextPageButton, &QToolButton::clicked, this, [this] { _goToPage(currentPage() + 1); });

    auto *circles = new QWidget;
    circles->setObjectName(QStringLiteral("pageCircles"));
    auto *circleRow = new QHBoxLayout(circles);
    circleRow->setContentsMargins(2, 2, 2, 2);
    circleRow->setSpacing(6);
    // Together with the stretch after the loop, this centres the circles when they are narrower
    // than the bar.
    circleRow->addStretch(1);
    // Runs once: the category is const, so its number of pages cannot change. 32 signs give three
    // circles, for pages 0 to 2.
    for (int page = 0; page < _totalPages(); ++page) {
        auto *circle = new PanneauPageCircle(page);
        connect(circle, &QAbstractButton::clicked, this, [this, page] { _goToPage(page); });
        circleRow->addWidget(circle);
        // Appended in page order, because refresh uses the page number as the index into this
        // list.
        m_pageCircles << circle;
    }
    circleRow->addStretch(1);
    m_pageScroll = new QScrollArea;
    m_pageScroll->setObjectName(QStringLiteral("pageScroll"));
    m_pageScroll->setFocusPolicy(Qt::NoFocus);
    m_pageScroll->setFrameShape(QFrame::NoFrame);
    m_pageScroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Many pages can be wider than the panel; the circles then scroll sideways, and refresh keeps
    // the current one in view.
    m_pageScroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    m_pageScroll->setWidgetResizable(true);
    m_pageScroll->setWidget(circles);
    m_pageScroll->viewport()->setAutoFillBackground(false);
    // After setWidget for the same reason as the thumbnail grid: that call turns the background
    // filling on.
    circles->setAutoFillBackground(false);
    // The 12 pixels hold the row's margins (2 above and 2 below) and the panel's 6-pixel
    // horizontal scroll bar, with 2 to spare, so the bar does not cover the circles when it
    // appears.
    m_pageScroll->setFixedHeight(PanneauPageCircle::diameter + 12);

    row->addWidget(m_previousPageButton);
    row->addWidget(m_pageScroll, 1);
    row->addWidget(m_nextPageButton);
    return m_pageBar;
}

// Keeps the floating arrows in place over the sign area, which no layout does for them.
bool PanneauListScreen::eventFilter(QObject *watched, QEvent *event)
{
    // Show is handled as well as Resize, so the arrows are also placed when the area appears
    // without a change of size.
    if (watched == m_signArea && (event->type() == QEvent::Resize || event->type() == QEvent::Show)) {
        // size() already holds the new size when the resize event arrives. The 16 matches the
        // margin of the area's layout.
        m_arrows->place(m_signArea->size(), 16);
    }
    // The event is only observed: the base class does not stop it, so the sign area still handles
    // it.
    return QWidget::eventFilter(watched, event);
}
