// The full-screen sign viewer: the picture read from its encrypted file, the
// title bar, the arrows, the info band, and the keys.

#include "screens/panneau_fullscreen_view.h"

#include "constants/theme.h"
#include "services/app_context.h"
#include "services/secure_media_cache.h"
#include "widgets/key_help.h"
#include "widgets/panneau_paging.h"
#include "widgets/secure_panneau_image.h"
#include "widgets/spinner.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLinearGradient>
#include <QPainter>
#include <QPointer>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

// The path is taken by value: a coroutine keeps its parameters in its own frame, so the text stays
// valid while the read is suspended. The cache is held only by reference and must outlive the
// read.
QCoro::Task<QByteArray> readPicture(SecureMediaCache &cache, QString path)
{
    co_return co_await cache.readSecureFile(path);
}

} // namespace

// The band across the bottom with the sign's name and description, on a
// gradient from nearly opaque black at the bottom to transparent at the top.
class PanneauInfoPanel : public QWidget {
    Q_OBJECT
public:
    explicit PanneauInfoPanel(QWidget *parent = nullptr)
        : QWidget(parent), m_name(new QLabel(this)), m_description(new QLabel(this))
    {
        setObjectName(QStringLiteral("infoPanel"));
        // Clicks through the band reach the picture (which toggles the band).
        setAttribute(Qt::WA_TransparentForMouseEvents);
        m_name->setObjectName(QStringLiteral("nameLabel"));
        // Names and descriptions are data: as plain text they show character for character, where
        // a label's default format would guess at markup and interpret it.
        m_name->setTextFormat(Qt::PlainText);
        m_description->setTextFormat(Qt::PlainText);
        m_name->setWordWrap(true);
        m_name->setStyleSheet(QStringLiteral("color: white; font-size: 26px; font-weight: 700;"));
        m_description->setObjectName(QStringLiteral("descriptionLabel"));
        m_description->setWordWrap(true);
        m_description->setStyleSheet(Theme::styled(QStringLiteral("color: @textOnPicture; font-size: 16px;")));
        auto *column = new QVBoxLayout(this);
        column->setContentsMargins(32, 56, 32, 32);
        column->setSpacing(8);
        // The stretch takes up spare height, so short texts sit at the bottom, where the gradient
        // is darkest and white is easiest to read.
        column->addStretch(1);
        column->addWidget(m_name);
        column->addWidget(m_description);
    }

    // An empty text hides its label, so the column gives it neither a row nor spacing. This can
    // change the panel's size hint, so the band has to be placed again afterwards, as refresh()
    // does.
    void setTexts(const QString &name, const QString &description)
    {
        m_name->setText(name);
        m_name->setVisible(!name.isEmpty());
        m_description->setText(description);
        m_description->setVisible(!description.isEmpty());
    }

    // The band is at least this tall, texts or not.
    static constexpr int minimumBand = 140;

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        // The gradient runs over the current height, so the stops follow the band: at 140 pixels
        // high, the middle colour falls at 70 and the bottom one at 140.
        QLinearGradient gradient(0, 0, 0, height());
        gradient.setColorAt(0.0, QColor(Qt::transparent));
        gradient.setColorAt(0.5, Theme::infoPanelMiddle);
        gradient.setColorAt(1.0, Theme::infoPanelBottom);
        p.fillRect(rect(), gradient);
    }

private:
    QLabel *m_name;
    QLabel *m_description;
};

// The count comes from the member because the parameter has already been moved from. Members are
// initialised in the order of their declaration, so m_panneaux must stay declared before
// m_position.
PanneauFullScreenView::PanneauFullScreenView(AppContext &context, QList<Panneau> panneaux, int initialIndex,
                                             QWidget *parent)
    : QWidget(parent), m_context(context), m_panneaux(std::move(panneaux)),
      m_position(int(m_panneaux.size()), 1, initialIndex)
{
    setObjectName(QStringLiteral("panneauFullScreenView"));
    setAccessibleName(QStringLiteral("Panneau en plein écran"));
    setFocusPolicy(Qt::StrongFocus);
    KeyHelp::install(this, KeyHelp::panneauViewerKeys());
    takeKeyboardWhileShown(this);
    setAutoFillBackground(true);
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, Qt::black);
    setPalette(palette);

    m_picture = new PanneauFittedImage(PanneauFittedImage::Fit::Contain);
    m_picture->setObjectName(QStringLiteral("picture"));
    m_zoomArea = new PanneauZoomArea(m_picture, this);
    m_zoomArea->setObjectName(QStringLiteral("pictureArea"));
    m_zoomArea->setAccessibleName(QStringLiteral("Panneau (clic : afficher ou masquer les informations)"));
    connect(m_zoomArea, &PanneauZoomArea::clicked, this, &PanneauFullScreenView::_toggleInfo);

    m_ring = Spinner::signRing(56, Qt::white, 4, this);
    m_ring->setObjectName(QStringLiteral("loadingIndicator"));
    // The ring is stretched over the whole view, above the picture; without this it would swallow
    // the clicks meant for the zoom area.
    m_ring->setAttribute(Qt::WA_TransparentForMouseEvents);
    // The broken picture and its words, centred.
    m_broken = new QWidget(this);
    m_broken->setObjectName(QStringLiteral("errorView"));
    m_broken->setAccessibleName(QStringLiteral("Image indisponible"));
    m_broken->setAttribute(Qt::WA_TransparentForMouseEvents);
    {
        auto *column = new QVBoxLayout(m_broken);
        column->addStretch();
        auto *icon = new QLabel;
        icon->setPixmap(PanneauArt::brokenPicture(140, Theme::textFaint));
        icon->setAlignment(Qt::AlignCenter);
        column->addWidget(icon);
        auto *words = new QLabel(QStringLiteral("Image indisponible"));
        words->setObjectName(QStringLiteral("errorViewText"));
        words->setAlignment(Qt::AlignCenter);
        words->setStyleSheet(Theme::styled(QStringLiteral("color: @outline; font-size: 18px; font-weight: 600;")));
        column->addWidget(words);
        column->addStretch();
    }

    m_infoPanel = new PanneauInfoPanel(this);

    m_titleBar = new QWidget(this);
    m_titleBar->setObjectName(QStringLiteral("titleBar"));
    m_titleBar->setAttribute(Qt::WA_StyledBackground);
    m_titleBar->setFixedHeight(60);
    m_titleBar->setStyleSheet(Theme::styled(QStringLiteral("#titleBar { background: @titleBarOnPicture; }"
                                                           "QLabel { color: white; font-size: 20px; font-weight: 700; }"
                                                           "QToolButton { border: none; border-radius: 20px; background: transparent; }"
                                                           "QToolButton:hover { background: @hoverOnDark; }")));
    auto *row = new QHBoxLayout(m_titleBar);
    row->setContentsMargins(24, 0, 12, 0);
    m_titleLabel = new QLabel;
    m_titleLabel->setObjectName(QStringLiteral("titleLabel"));
    row->addWidget(m_titleLabel, 1);
    m_exitButton = new QToolButton;
    m_exitButton->setObjectName(QStringLiteral("exitButton"));
    m_exitButton->setAccessibleName(QStringLiteral("Quitter le plein écran"));
    m_exitButton->setToolTip(QStringLiteral("Quitter le plein écran"));
    // Tab reaches the button, but a mouse click on it does not take the keyboard focus from the
    // view.
    m_exitButton->setFocusPolicy(Qt::TabFocus);
    m_exitButton->setIcon(PanneauArt::fullScreen(true, Qt::white, 26));
    m_exitButton->setIconSize(QSize(26, 26));
    // The style sheet's 20 pixel radius is half this side, which makes the hover fill a circle.
    m_exitButton->setFixedSize(40, 40);
    connect(m_exitButton, &QToolButton::clicked, this, &PanneauFullScreenView::exit);
    row->addWidget(m_exitButton);

    m_arrows.emplace(SignArrows::Look{.diameter = 60, .iconSize = 32, .disabled = Qt::gray, .alpha = 128, .hoverAlpha = 190},
                     this);
    connect(m_arrows->previous, &QToolButton::clicked, this, &PanneauFullScreenView::_precedent);
    connect(m_arrows->next, &QToolButton::clicked, this, &PanneauFullScreenView::_suivant);

    // Registered once every widget exists, because refresh() touches the title, arrows, panel,
    // ring and picture. The direct call after it shows the initial sign, for which no move is
    // reported.
    m_position.whenMoved([this] { refresh(); });
    refresh();
}

PanneauFullScreenView::~PanneauFullScreenView() = default;

// Only the position changes here; title, texts and picture follow through the callback given to
// whenMoved().
void PanneauFullScreenView::_precedent()
{
    m_position.previous();
}

void PanneauFullScreenView::_suivant()
{
    m_position.next();
}

// The index stays the same, so refresh() finds the picture already requested and leaves both it
// and the zoom alone.
void PanneauFullScreenView::_toggleInfo()
{
    _showInfo = !_showInfo;
    refresh();
}

// As a window of its own the view closes itself; embedded in another widget it only asks, and
// whoever receives backRequested() has to take it away.
void PanneauFullScreenView::exit()
{
    if (isWindow())
        close();
    else
        emit backRequested();
}

// Brings every part in line with the position and _showInfo. The texts are set before
// placeOverlays(), which measures the panel to find the band's height.
void PanneauFullScreenView::refresh()
{
    m_titleLabel->setText(m_position.text());
    m_arrows->show(m_position);
    // value() gives a default Panneau when the index is out of range, so an empty list is no
    // special case here.
    const Panneau current = m_panneaux.value(currentIndex());
    m_infoPanel->setTexts(current.name, current.description);
    m_infoPanel->setVisible(_showInfo);
    if (m_loadedIndex != currentIndex())
        loadPicture();
    placeOverlays();
}

void PanneauFullScreenView::loadPicture()
{
    // Recorded before the outcome is known: a refresh during the read, or after a failure, does
    // not start it again. A failed picture is tried again only after moving to another sign and
    // back.
    m_loadedIndex = currentIndex();
    m_zoomArea->resetZoom();
    // The former picture goes at once, so it never stands under the new sign's name while the read
    // runs.
    m_picture->setImage(QImage());
    setPictureState(PictureState::Loading);
    // The emptiness test must come first, since at() requires a valid index.
    if (m_panneaux.isEmpty() || m_panneaux.at(currentIndex()).imagePath.isEmpty()) {
        setPictureState(PictureState::Failed);
        return;
    }
    // The number identifies this read. If read 5 starts while read 4 is still waiting, read 4
    // later compares 4 with 5 and drops its bytes, so a slow read cannot replace a newer one's
    // picture.
    runLoad(m_panneaux.at(currentIndex()).imagePath, ++m_generation);
}

QCoro::Task<void> PanneauFullScreenView::runLoad(QString path, quint64 generation)
{
    // Started and not awaited: catches everything.
    QPointer<PanneauFullScreenView> self(this);
    SecureMediaCache &cache = m_context.mediaCache();
    QByteArray bytes;
    try {
        bytes = co_await readPicture(cache, path);
    } catch (...) {
        // A failed read becomes empty bytes and ends in the same Failed state as data that cannot
        // be decoded.
        bytes.clear();
    }
    // The view may have been destroyed during the wait, so self is tested before m_generation,
    // itself a member, is read.
    if (!self || generation != m_generation)
        co_return;
    const QImage decoded = bytes.isEmpty() ? QImage() : QImage::fromData(bytes);
    if (decoded.isNull()) {
        setPictureState(PictureState::Failed);
        co_return;
    }
    // The image is in place before the state changes, so listeners to pictureStateChanged() find
    // it there.
    m_picture->setImage(decoded);
    setPictureState(PictureState::Loaded);
}

// Shows one of ring, broken picture and image, and hides the other two. The signal comes last,
// when the widgets already match the state. A sign without a path reports Loading, then Failed.
void PanneauFullScreenView::setPictureState(PictureState state)
{
    m_pictureState = state;
    m_ring->setVisible(state == PictureState::Loading);
    m_broken->setVisible(state == PictureState::Failed);
    // Only the image is hidden, not the zoom area around it, so a click still toggles the band
    // during loading or after a failure.
    m_picture->setVisible(state == PictureState::Loaded);
    emit pictureStateChanged(state);
}

// The pieces overlap, so they are placed by hand instead of by a layout; this must run after each
// resize and each change of texts.
void PanneauFullScreenView::placeOverlays()
{
    const QRect all = rect();
    m_zoomArea->setGeometry(all);
    m_ring->setGeometry(all);
    m_broken->setGeometry(all);
    m_titleBar->setGeometry(0, 0, width(), m_titleBar->height());
    // Long texts make the band grow upwards: a hint of 96 gives 140, while a hint of 200 gives
    // 200, and in a view 900 high that band starts at 700.
    const int band = std::max(PanneauInfoPanel::minimumBand, m_infoPanel->sizeHint().height());
    m_infoPanel->setGeometry(0, height() - band, width(), band);
    // Stacking, bottom to top: picture, indicators, info band, title bar, arrows.
    m_ring->raise();
    m_broken->raise();
    m_infoPanel->raise();
    m_titleBar->raise();
    m_arrows->place(size(), 24);
}

void PanneauFullScreenView::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    placeOverlays();
}

void PanneauFullScreenView::keyPressEvent(QKeyEvent *event)
{
    const auto leave = [this] {
        exit();
        return true;
    };
    // Keys not handled here go to the base class, which ignores the event so that it can travel on
    // to the parent widget.
    if (!handleSignKey(event, {[this] { _precedent(); }, [this] { _suivant(); }, nullptr, leave}))
        QWidget::keyPressEvent(event);
}

#include "panneau_fullscreen_view.moc"
