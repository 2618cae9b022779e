#include "screens/panneau_list_screen.h"

#include "app/app_context.h"
#include "app/virelo_app.h"
#include "constants/app_colors.h"
#include "platform/app_error.h"
#include "platform/log.h"
#include "screens/panneau_fullscreen_view.h"
#include "services/panneau_image_service.h"
#include "widgets/elided_label.h"
#include "services/study_progress.h"
#include "widgets/key_help.h"
#include "widgets/paging_keys.h"
#include "widgets/secure_panneau_image.h"

#include <QAbstractButton>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QToolButton>
#include <QVBoxLayout>
#include <QVariantAnimation>
#include <vector>

namespace {

const QColor lightGrey = QColor(0xE0, 0xE0, 0xE0);
const QColor midGrey = QColor(0xBD, 0xBD, 0xBD);
const QColor darkGrey = QColor(0x61, 0x61, 0x61);
constexpr int changeAnimationMs = 200;

QColor mix(const QColor &from, const QColor &to, qreal t)
{
    return QColor::fromRgbF(from.redF() + (to.redF() - from.redF()) * t, from.greenF() + (to.greenF() - from.greenF()) * t,
                            from.blueF() + (to.blueF() - from.blueF()) * t,
                            from.alphaF() + (to.alphaF() - from.alphaF()) * t);
}

// A box of one colour holding one widget in its centre.
QWidget *filledBox(const QColor &color, QWidget *centre)
{
    auto *box = new QWidget;
    box->setAutoFillBackground(true);
    QPalette palette = box->palette();
    palette.setColor(QPalette::Window, color);
    box->setPalette(palette);
    auto *layout = new QVBoxLayout(box);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(centre, 0, Qt::AlignCenter);
    return box;
}

QLabel *iconLabel(const QPixmap &pixmap)
{
    auto *label = new QLabel;
    label->setPixmap(pixmap);
    label->setAlignment(Qt::AlignCenter);
    return label;
}

// Moves `animation` from `from` to `target` over the change time.
void animateTo(QVariantAnimation *animation, qreal from, qreal target)
{
    animation->stop();
    animation->setStartValue(from);
    animation->setEndValue(target);
    animation->setDuration(changeAnimationMs);
    animation->start();
}

QToolButton *overlayArrow(Qt::ArrowType direction, const QString &name, const QString &objectName, QWidget *parent)
{
    auto *button = new QToolButton(parent);
    button->setObjectName(objectName);
    button->setAccessibleName(name);
    button->setToolTip(name);
    button->setFocusPolicy(Qt::TabFocus);
    button->setCursor(Qt::PointingHandCursor);
    button->setIcon(PanneauArt::chevron(direction, Qt::white, midGrey, 28));
    button->setIconSize(QSize(28, 28));
    button->setFixedSize(52, 52);
    button->setStyleSheet(QStringLiteral("QToolButton { background: rgba(0, 0, 0, 115); border: 1px solid rgba(255, 255, 255, 70);"
                                         " border-radius: 26px; }"
                                         "QToolButton:hover { background: rgba(0, 0, 0, 170); border-color: rgba(255, 255, 255, 140); }"));
    return button;
}

// Runs getImagePathFromUrl and keeps its failure instead of throwing.
struct PathOutcome {
    QString path;
    QString error; // empty on success
};

QCoro::Task<PathOutcome> pathOf(PanneauImageService &images, QString url)
{
    PathOutcome outcome;
    try {
        outcome.path = co_await images.getImagePathFromUrl(url);
    } catch (...) {
        outcome.error = currentExceptionText(std::current_exception());
    }
    co_return outcome;
}

} // namespace

// --- thumbnails -----------------------------------------------------------------------------

// One sign of the page: its picture in a rounded frame, thick and in the
// primary colour with a shadow when it is the current sign, thin and light
// grey otherwise.
class PanneauThumbnail : public QAbstractButton {
    Q_OBJECT
public:
    static constexpr int shadowMargin = 4;
    static constexpr qreal radius = 8;

    PanneauThumbnail(PanneauImageService &images, const QString &url, int index, QWidget *parent = nullptr)
        : QAbstractButton(parent), m_animation(new QVariantAnimation(this))
    {
        setObjectName(QStringLiteral("thumbnail%1").arg(index));
        setAccessibleName(QStringLiteral("Panneau %1").arg(index + 1));
        setCheckable(true);
        setFocusPolicy(Qt::TabFocus);
        setCursor(Qt::PointingHandCursor);
        auto *ring = new PanneauBusyRing(20, AppColors::primary, 2.5);
        m_image = new SecurePanneauImage(images, url, SecurePanneauImage::Fit::Cover, filledBox(QColor(0xEE, 0xEE, 0xEE), ring),
                                         filledBox(QColor(0xEE, 0xEE, 0xEE), iconLabel(PanneauArt::brokenPicture(30, QColor(0x9E, 0x9E, 0x9E)))),
                                         this);
        m_image->setAttribute(Qt::WA_TransparentForMouseEvents);
        connect(m_animation, &QVariantAnimation::valueChanged, this, [this](const QVariant &value) {
            m_selection = value.toReal();
            placeImage();
            update();
        });
    }

    SecurePanneauImage *image() const { return m_image; }

    void setCurrent(bool current, bool animate)
    {
        setChecked(current);
        const qreal target = current ? 1.0 : 0.0;
        if (m_target == target)
            return;
        m_target = target;
        if (animate) {
            animateTo(m_animation, m_selection, target);
        } else {
            m_animation->stop();
            m_selection = target;
            placeImage();
            update();
        }
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QRectF frame = QRectF(rect()).adjusted(shadowMargin, shadowMargin, -shadowMargin, -shadowMargin);
        if (m_selection > 0) {
            p.setPen(Qt::NoPen);
            for (int i = 1; i <= 3; ++i) {
                QColor shade(0, 0, 0, int(m_selection * 22 / i));
                p.setBrush(shade);
                p.drawRoundedRect(frame.adjusted(-i, -i + 2, i, i + 2), radius + i, radius + i);
            }
        }
        const qreal width = borderWidth();
        p.setBrush(Qt::white);
        p.setPen(QPen(mix(lightGrey, AppColors::primary, m_selection), width));
        p.drawRoundedRect(frame.adjusted(width / 2, width / 2, -width / 2, -width / 2), radius, radius);
    }

    void resizeEvent(QResizeEvent *event) override
    {
        QAbstractButton::resizeEvent(event);
        placeImage();
    }

    void nextCheckState() override {} // the screen decides which sign is current

private:
    qreal borderWidth() const { return 1.0 + 2.0 * m_selection; }

    void placeImage()
    {
        const int inset = shadowMargin + int(std::ceil(borderWidth()));
        m_image->setGeometry(rect().adjusted(inset, inset, -inset, -inset));
        m_image->setCornerRadius(std::max(0.0, radius - borderWidth()));
    }

    QVariantAnimation *m_animation;
    SecurePanneauImage *m_image;
    qreal m_selection = 0;
    qreal m_target = 0;
};

// The thumbnails of a page: three columns of square cells, as tall as they need.
class PanneauThumbnailGrid : public QWidget {
    Q_OBJECT
public:
    static constexpr int columns = 3;
    static constexpr int spacing = 6;

    explicit PanneauThumbnailGrid(QWidget *parent = nullptr) : QWidget(parent)
    {
        QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
        policy.setHeightForWidth(true);
        setSizePolicy(policy);
    }

    void setCells(const QList<PanneauThumbnail *> &cells)
    {
        m_cells = cells;
        for (PanneauThumbnail *cell : cells) {
            cell->setParent(this);
            cell->show();
        }
        updateGeometry();
        placeCells();
    }

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override
    {
        const int rows = int((m_cells.size() + columns - 1) / columns);
        return rows == 0 ? 0 : rows * cell(width) + (rows - 1) * spacing;
    }
    QSize sizeHint() const override { return QSize(PanneauListScreen::sidePanelWidth, heightForWidth(PanneauListScreen::sidePanelWidth)); }

protected:
    void resizeEvent(QResizeEvent *event) override
    {
        QWidget::resizeEvent(event);
        placeCells();
    }

private:
    static int cell(int width) { return std::max(1, (width - (columns - 1) * spacing) / columns); }

    void placeCells()
    {
        const int size = cell(width());
        for (int i = 0; i < m_cells.size(); ++i)
            m_cells[i]->setGeometry((i % columns) * (size + spacing), (i / columns) * (size + spacing), size, size);
    }

    QList<PanneauThumbnail *> m_cells;
};

// One page's number in the page bar: filled with the primary colour when it
// is the current page, outlined in grey otherwise.
class PanneauPageCircle : public QAbstractButton {
    Q_OBJECT
public:
    static constexpr int diameter = 34;

    PanneauPageCircle(int page, QWidget *parent = nullptr) : QAbstractButton(parent), m_animation(new QVariantAnimation(this))
    {
        setObjectName(QStringLiteral("pageButton%1").arg(page + 1));
        setText(QString::number(page + 1));
        setAccessibleName(QStringLiteral("Page %1").arg(page + 1));
        setCheckable(true);
        setFocusPolicy(Qt::TabFocus);
        setCursor(Qt::PointingHandCursor);
        setFixedSize(diameter, diameter);
        connect(m_animation, &QVariantAnimation::valueChanged, this, [this](const QVariant &value) {
            m_selection = value.toReal();
            update();
        });
    }

    void setCurrent(bool current, bool animate)
    {
        setChecked(current);
        const qreal target = current ? 1.0 : 0.0;
        if (m_target == target)
            return;
        m_target = target;
        if (animate) {
            animateTo(m_animation, m_selection, target);
        } else {
            m_animation->stop();
            m_selection = target;
            update();
        }
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QRectF circle = QRectF(rect()).adjusted(1.5, 1.5, -1.5, -1.5);
        p.setPen(QPen(mix(midGrey, AppColors::primary, m_selection), 1.5));
        p.setBrush(mix(Qt::white, AppColors::primary, m_selection));
        p.drawEllipse(circle);
        QFont f = font();
        f.setBold(true);
        f.setPixelSize(14);
        p.setFont(f);
        p.setPen(mix(darkGrey, Qt::white, m_selection));
        p.drawText(rect(), Qt::AlignCenter, text());
    }

    void nextCheckState() override {} // the screen decides which page is current

private:
    QVariantAnimation *m_animation;
    qreal m_selection = 0;
    qreal m_target = 0;
};

// --- the screen -----------------------------------------------------------------------------

PanneauListScreen::PanneauListScreen(AppContext &context, PanneauCategory category, QWidget *parent)
    : QWidget(parent), m_context(context), m_category(std::move(category))
{
    setObjectName(QStringLiteral("panneauListScreen"));
    setAccessibleName(QStringLiteral("Panneaux : ") + m_category.label);
    setFocusPolicy(Qt::StrongFocus);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(buildTitleBar());
    auto *body = new QHBoxLayout;
    body->setContentsMargins(0, 0, 0, 0);
    body->setSpacing(0);
    body->addWidget(buildSignArea(), 1);
    body->addWidget(buildSidePanel());
    layout->addLayout(body, 1);

    // The list opens where the learner stopped last time.
    const int n = int(m_category.imageUrls.size());
    const int last = StudyProgress(m_context.preferences()).signs(m_category.label).lastIndex;
    if (n > 0 && last > 0) {
        const int at = std::min(last, n - 1);
        _currentPage = at / pageSize;
        _currentIndex = at % pageSize;
    }
    KeyHelp::install(this, KeyHelp::panneauListKeys());
    refresh();
}

PanneauListScreen::~PanneauListScreen() = default;

QWidget *PanneauListScreen::buildTitleBar()
{
    auto *bar = new QWidget;
    bar->setObjectName(QStringLiteral("titleBar"));
    bar->setAttribute(Qt::WA_StyledBackground);
    bar->setFixedHeight(60);
    bar->setStyleSheet(QStringLiteral("#titleBar { background: %1; }"
                                      "QToolButton { border: none; border-radius: 20px; background: transparent; }"
                                      "QToolButton:hover { background: rgba(255, 255, 255, 38); }"
                                      "QLabel { color: white; }")
                           .arg(AppColors::primary.name()));
    auto *row = new QHBoxLayout(bar);
    row->setContentsMargins(8, 0, 20, 0);
    row->setSpacing(8);

    // The way back to the screen that opened this one.
    auto *back = new QToolButton;
    back->setObjectName(QStringLiteral("backButton"));
    back->setAccessibleName(QStringLiteral("Retour"));
    back->setToolTip(QStringLiteral("Retour"));
    back->setFocusPolicy(Qt::TabFocus);
    back->setIcon(PanneauArt::arrow(Qt::LeftArrow, Qt::white, Qt::white, 24));
    back->setIconSize(QSize(24, 24));
    back->setFixedSize(40, 40);
    connect(back, &QToolButton::clicked, this, [this] {
        if (VireloApp *app = VireloApp::of(this); app && app->currentScreen() == this)
            app->pop();
    });
    row->addWidget(back);

    // A long label gives way to the buttons: cut with "…", whole in its tool tip.
    auto *title = new ElidedLabel;
    title->setText(m_category.label.toUpper());
    title->setToolTip(title->text());
    title->setObjectName(QStringLiteral("titleLabel"));
    title->setTextFormat(Qt::PlainText); // the category's name, as the server gave it
    title->setStyleSheet(QStringLiteral("font-size: 20px; font-weight: 700; letter-spacing: 0.5px;"));
    row->addWidget(title, 1);

    m_fullScreenButton = new QToolButton;
    m_fullScreenButton->setObjectName(QStringLiteral("fullScreenButton"));
    m_fullScreenButton->setAccessibleName(QStringLiteral("Plein écran"));
    m_fullScreenButton->setToolTip(QStringLiteral("Plein écran"));
    m_fullScreenButton->setFocusPolicy(Qt::TabFocus);
    m_fullScreenButton->setIcon(PanneauArt::fullScreen(false, Qt::white, 24));
    m_fullScreenButton->setIconSize(QSize(24, 24));
    m_fullScreenButton->setFixedSize(40, 40);
    connect(m_fullScreenButton, &QToolButton::clicked, this, &PanneauListScreen::_openFullScreen);
    row->addWidget(m_fullScreenButton);

    m_positionLabel = new QLabel;
    m_positionLabel->setObjectName(QStringLiteral("positionLabel"));
    m_positionLabel->setStyleSheet(QStringLiteral("font-size: 16px; font-weight: 600;"));
    row->addWidget(m_positionLabel);
    return bar;
}

QWidget *PanneauListScreen::buildSignArea()
{
    m_signArea = new QWidget;
    m_signArea->setObjectName(QStringLiteral("signArea"));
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
        m_signImage = new SecurePanneauImage(m_context.panneauImageService(), m_category.imageUrls.first(),
                                             SecurePanneauImage::Fit::Contain, new PanneauBusyRing(44, Qt::white, 4),
                                             iconLabel(PanneauArt::brokenPicture(120, QColor(0x9E, 0x9E, 0x9E))));
        m_signImage->setObjectName(QStringLiteral("signImage"));
        m_zoomArea = new PanneauZoomArea(m_signImage);
        m_zoomArea->setObjectName(QStringLiteral("signZoomArea"));
        m_zoomArea->setAccessibleName(QStringLiteral("Panneau affiché (double-clic : plein écran)"));
        connect(m_zoomArea, &PanneauZoomArea::doubleClicked, this, &PanneauListScreen::_openFullScreen);
        layout->addWidget(m_zoomArea);
    }

    m_previousArrow = overlayArrow(Qt::LeftArrow, QStringLiteral("Panneau précédent"), QStringLiteral("previousArrow"), m_signArea);
    m_nextArrow = overlayArrow(Qt::RightArrow, QStringLiteral("Panneau suivant"), QStringLiteral("nextArrow"), m_signArea);
    connect(m_previousArrow, &QToolButton::clicked, this, &PanneauListScreen::_previous);
    connect(m_nextArrow, &QToolButton::clicked, this, &PanneauListScreen::_next);
    m_signArea->installEventFilter(this);
    return m_signArea;
}

QWidget *PanneauListScreen::buildSidePanel()
{
    auto *panel = new QWidget;
    panel->setObjectName(QStringLiteral("sidePanel"));
    panel->setAttribute(Qt::WA_StyledBackground);
    panel->setFixedWidth(sidePanelWidth);
    panel->setStyleSheet(QStringLiteral(
        "#sidePanel { background: white; border-left: 1px solid #E0E0E0; }"
        "QScrollBar:vertical { width: 6px; background: transparent; margin: 0; }"
        "QScrollBar:horizontal { height: 6px; background: transparent; margin: 0; }"
        "QScrollBar::handle { background: #BDBDBD; border-radius: 3px; min-height: 24px; min-width: 24px; }"
        "QScrollBar::add-line, QScrollBar::sub-line { width: 0; height: 0; }"
        "QScrollBar::add-page, QScrollBar::sub-page { background: transparent; }"));
    auto *column = new QVBoxLayout(panel);
    column->setContentsMargins(12, 14, 12, 14);
    column->setSpacing(12);

    auto *header = new QHBoxLayout;
    m_countLabel = new QLabel;
    m_countLabel->setObjectName(QStringLiteral("countLabel"));
    m_countLabel->setStyleSheet(QStringLiteral("font-size: 16px; font-weight: 700; color: %1;").arg(AppColors::primary.name()));
    m_pageLabel = new QLabel;
    m_pageLabel->setObjectName(QStringLiteral("pageLabel"));
    m_pageLabel->setStyleSheet(QStringLiteral("font-size: 13px; color: #616161;"));
    header->addWidget(m_countLabel);
    header->addStretch(1);
    header->addWidget(m_pageLabel);
    column->addLayout(header);

    m_grid = new PanneauThumbnailGrid;
    m_grid->setObjectName(QStringLiteral("thumbnailGrid"));
    m_thumbnailScroll = new QScrollArea;
    m_thumbnailScroll->setObjectName(QStringLiteral("thumbnailScroll"));
    m_thumbnailScroll->setFocusPolicy(Qt::NoFocus);
    m_thumbnailScroll->setFrameShape(QFrame::NoFrame);
    m_thumbnailScroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_thumbnailScroll->setWidgetResizable(true);
    m_thumbnailScroll->setWidget(m_grid);
    m_thumbnailScroll->viewport()->setAutoFillBackground(false);
    m_grid->setAutoFillBackground(false);
    column->addWidget(m_thumbnailScroll, 1);

    column->addWidget(buildPageBar());

    auto *buttons = new QHBoxLayout;
    buttons->setSpacing(10);
    const QString style = QStringLiteral(
        "QPushButton { background: %1; color: white; border: none; border-bottom: none; border-radius: 8px;"
        " padding: 12px 6px; font-size: 13px; font-weight: 700; }"
        "QPushButton:hover { background: %2; }"
        "QPushButton:pressed { background: %3; }"
        "QPushButton:disabled { background: #E0E0E0; color: #9E9E9E; }")
                              .arg(AppColors::secondary.name(), AppColors::secondary.darker(110).name(),
                                   AppColors::secondary.darker(125).name());
    m_previousButton = new QPushButton(QStringLiteral("PRÉCÉDENT"));
    m_previousButton->setObjectName(QStringLiteral("previousButton"));
    m_previousButton->setAccessibleName(QStringLiteral("Précédent"));
    m_previousButton->setIcon(PanneauArt::arrow(Qt::LeftArrow, Qt::white, QColor(0x9E, 0x9E, 0x9E), 18));
    m_nextButton = new QPushButton(QStringLiteral("SUIVANT"));
    m_nextButton->setObjectName(QStringLiteral("nextButton"));
    m_nextButton->setAccessibleName(QStringLiteral("Suivant"));
    m_nextButton->setIcon(PanneauArt::arrow(Qt::RightArrow, Qt::white, QColor(0x9E, 0x9E, 0x9E), 18));
    m_nextButton->setLayoutDirection(Qt::RightToLeft); // the arrow after the word
    for (QPushButton *button : {m_previousButton, m_nextButton}) {
        button->setStyleSheet(style);
        button->setIconSize(QSize(18, 18));
        button->setFocusPolicy(Qt::TabFocus);
        button->setCursor(Qt::PointingHandCursor);
        button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        buttons->addWidget(button, 1);
    }
    connect(m_previousButton, &QPushButton::clicked, this, &PanneauListScreen::_previous);
    connect(m_nextButton, &QPushButton::clicked, this, &PanneauListScreen::_next);
    column->addLayout(buttons);
    return panel;
}

QWidget *PanneauListScreen::buildPageBar()
{
    m_pageBar = new QWidget;
    m_pageBar->setObjectName(QStringLiteral("pageBar"));
    auto *row = new QHBoxLayout(m_pageBar);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(4);

    const QString chevronStyle = QStringLiteral("QToolButton { border: none; border-radius: 17px; background: transparent; }"
                                                "QToolButton:hover { background: #E3F2FD; }");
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
        chevron->setFixedSize(34, 34);
        chevron->setFocusPolicy(Qt::TabFocus);
        chevron->setStyleSheet(chevronStyle);
    }
    connect(m_previousPageButton, &QToolButton::clicked, this, [this] { _goToPage(_currentPage - 1); });
    connect(m_nextPageButton, &QToolButton::clicked, this, [this] { _goToPage(_currentPage + 1); });

    auto *circles = new QWidget;
    circles->setObjectName(QStringLiteral("pageCircles"));
    auto *circleRow = new QHBoxLayout(circles);
    circleRow->setContentsMargins(2, 2, 2, 2);
    circleRow->setSpacing(6);
    circleRow->addStretch(1);
    for (int page = 0; page < _totalPages(); ++page) {
        auto *circle = new PanneauPageCircle(page);
        connect(circle, &QAbstractButton::clicked, this, [this, page] { _goToPage(page); });
        circleRow->addWidget(circle);
        m_pageCircles << circle;
    }
    circleRow->addStretch(1);
    m_pageScroll = new QScrollArea;
    m_pageScroll->setObjectName(QStringLiteral("pageScroll"));
    m_pageScroll->setFocusPolicy(Qt::NoFocus);
    m_pageScroll->setFrameShape(QFrame::NoFrame);
    m_pageScroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_pageScroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    m_pageScroll->setWidgetResizable(true);
    m_pageScroll->setWidget(circles);
    m_pageScroll->viewport()->setAutoFillBackground(false);
    circles->setAutoFillBackground(false);
    m_pageScroll->setFixedHeight(PanneauPageCircle::diameter + 12);

    row->addWidget(m_previousPageButton);
    row->addWidget(m_pageScroll, 1);
    row->addWidget(m_nextPageButton);
    return m_pageBar;
}

// --- position --------------------------------------------------------------------------------

int PanneauListScreen::_totalPages() const
{
    return int((m_category.imageUrls.size() + pageSize - 1) / pageSize);
}

QStringList PanneauListScreen::_pageUrls() const
{
    const qsizetype n = m_category.imageUrls.size();
    const qsizetype start = qsizetype(_currentPage) * pageSize;
    if (start >= n)
        return {};
    return m_category.imageUrls.mid(start, std::min<qsizetype>(pageSize, n - start));
}

int PanneauListScreen::_globalIndex() const
{
    return _currentPage * pageSize + _currentIndex;
}

void PanneauListScreen::_previous()
{
    if (_currentIndex > 0) {
        --_currentIndex;
    } else if (_currentPage > 0) {
        --_currentPage;
        _currentIndex = int(_pageUrls().size()) - 1;
    } else {
        return;
    }
    refresh();
}

void PanneauListScreen::_next()
{
    if (_currentIndex < _pageUrls().size() - 1) {
        ++_currentIndex;
    } else if (_currentPage < _totalPages() - 1) {
        ++_currentPage;
        _currentIndex = 0;
    } else {
        return;
    }
    refresh();
}

void PanneauListScreen::_goToPage(int page)
{
    if (page < 0 || page >= _totalPages())
        return;
    _currentPage = page;
    _currentIndex = 0;
    refresh();
}

void PanneauListScreen::_goTo(int index)
{
    if (index < 0 || index >= _pageUrls().size())
        return;
    _currentIndex = index;
    refresh();
}

// --- drawing ------------------------------------------------------------------------------------

void PanneauListScreen::refresh()
{
    const int n = int(m_category.imageUrls.size());
    const int pages = _totalPages();
    const int global = _globalIndex();
    const bool hasSigns = n > 0;

    m_positionLabel->setText(hasSigns ? QStringLiteral("%1 / %2").arg(global + 1).arg(n) : QStringLiteral("0 / 0"));
    m_positionLabel->setAccessibleName(QStringLiteral("Panneau %1 sur %2").arg(hasSigns ? global + 1 : 0).arg(n));
    m_fullScreenButton->setEnabled(hasSigns);

    if (m_signImage) {
        const QString url = _pageUrls().value(_currentIndex);
        if (url != m_signImage->imageUrl())
            m_zoomArea->resetZoom();
        m_signImage->setImageUrl(url);
    }
    m_previousArrow->setVisible(global > 0);
    m_nextArrow->setVisible(global < n - 1);

    m_countLabel->setText(QStringLiteral("%1 panneau%2").arg(n).arg(n >= 2 ? QStringLiteral("x") : QString()));
    m_pageLabel->setText(QStringLiteral("Page %1 / %2").arg(_currentPage + 1).arg(pages));
    m_pageLabel->setVisible(n > pageSize);

    showPageThumbnails();

    m_pageBar->setVisible(n > pageSize);
    m_previousPageButton->setEnabled(_currentPage >= 1);
    m_nextPageButton->setEnabled(_currentPage < pages - 1);
    for (int page = 0; page < m_pageCircles.size(); ++page)
        m_pageCircles[page]->setCurrent(page == _currentPage, isVisible());
    if (PanneauPageCircle *current = m_pageCircles.value(_currentPage))
        m_pageScroll->ensureWidgetVisible(current, 8, 0);

    m_previousButton->setEnabled(global >= 1);
    m_nextButton->setEnabled(global < n - 1);
    // The learner's place in the category, for the next time it opens.
    if (hasSigns)
        StudyProgress(m_context.preferences()).recordSign(m_category.label, global);
}

void PanneauListScreen::showPageThumbnails()
{
    if (m_thumbnailsPage != _currentPage) {
        // Views for the current page only.
        for (PanneauThumbnail *old : std::as_const(m_thumbnails)) {
            old->hide();
            old->setParent(nullptr);
            old->deleteLater();
        }
        m_thumbnails.clear();
        const QStringList urls = _pageUrls();
        for (int i = 0; i < urls.size(); ++i) {
            auto *thumbnail = new PanneauThumbnail(m_context.panneauImageService(), urls.at(i), i);
            connect(thumbnail, &QAbstractButton::clicked, this, [this, i] { _goTo(i); });
            thumbnail->setCurrent(i == _currentIndex, false);
            m_thumbnails << thumbnail;
        }
        m_grid->setCells(m_thumbnails);
        m_thumbnailScroll->verticalScrollBar()->setValue(0);
        m_thumbnailsPage = _currentPage;
        return;
    }
    for (int i = 0; i < m_thumbnails.size(); ++i)
        m_thumbnails[i]->setCurrent(i == _currentIndex, isVisible());
    if (PanneauThumbnail *current = m_thumbnails.value(_currentIndex))
        m_thumbnailScroll->ensureWidgetVisible(current, 0, 8);
}

bool PanneauListScreen::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_signArea && (event->type() == QEvent::Resize || event->type() == QEvent::Show)) {
        const int y = (m_signArea->height() - m_previousArrow->height()) / 2;
        m_previousArrow->move(16, y);
        m_nextArrow->move(m_signArea->width() - m_nextArrow->width() - 16, y);
        m_previousArrow->raise();
        m_nextArrow->raise();
    }
    return QWidget::eventFilter(watched, event);
}

// --- keyboard ----------------------------------------------------------------------------------

void PanneauListScreen::keyPressEvent(QKeyEvent *event)
{
    if (pageWithArrowKeys(event, [this] { _previous(); }, [this] { _next(); }))
        return;
    switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
        _openFullScreen();
        event->accept();
        return;
    case Qt::Key_Escape:
        if (VireloApp *app = VireloApp::of(this)) {
            app->pop();
            event->accept();
            return;
        }
        break;
    default:
        break;
    }
    QWidget::keyPressEvent(event);
}

void PanneauListScreen::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    setFocus(Qt::OtherFocusReason);
}

void PanneauListScreen::hideEvent(QHideEvent *event)
{
    releaseFocusWithin(this);
    QWidget::hideEvent(event);
}

// --- full screen --------------------------------------------------------------------------------

void PanneauListScreen::_openFullScreen()
{
    if (m_preparingFullScreen || m_category.imageUrls.isEmpty())
        return;
    m_preparingFullScreen = true;
    prepareFullScreen();
}

QCoro::Task<void> PanneauListScreen::prepareFullScreen()
{
    // Started and not awaited: catches everything.
    QPointer<PanneauListScreen> self(this);
    try {
        PanneauImageService &images = m_context.panneauImageService();
        const QStringList urls = m_category.imageUrls;
        // Every sign of the category at once; each may download its picture.
        std::vector<QCoro::Task<PathOutcome>> pending;
        pending.reserve(urls.size());
        for (const QString &url : urls)
            pending.push_back(pathOf(images, url));
        QList<Panneau> panneaux;
        for (int i = 0; i < int(pending.size()); ++i) {
            const PathOutcome outcome = co_await pending[i];
            // A picture that cannot be had shows "Image indisponible" in the viewer.
            if (!outcome.error.isEmpty())
                logWarning(QStringLiteral("⚠️ Plein écran : image indisponible (%1) : %2").arg(urls.value(i), outcome.error));
            panneaux << Panneau{QString(), outcome.error.isEmpty() ? outcome.path : QString(), QString()};
        }
        if (!self)
            co_return;
        m_preparingFullScreen = false;
        auto *viewer = new PanneauFullScreenView(m_context, panneaux, _globalIndex());
        if (VireloApp *app = VireloApp::of(this)) {
            app->push(viewer);
        } else {
            // Outside the program's window (a tool or a test): a window of its own.
            viewer->setAttribute(Qt::WA_DeleteOnClose);
            viewer->resize(window()->size());
            viewer->show();
        }
    } catch (...) {
        logWarning(QStringLiteral("❌ Plein écran impossible: ") + currentExceptionText(std::current_exception()));
        if (self)
            m_preparingFullScreen = false;
    }
}

#include "panneau_list_screen.moc"
