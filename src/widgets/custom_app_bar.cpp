/*
 * Builds the home screen's top bar and fills it as data arrives. The constructor lays out the row,
 * then starts loading the school's details and the categories, with an update check timed for
 * later. Clicks and a found update leave through the callbacks in m_actions, but the revision
 * button first opens a menu here. Tasks that wait for a service keep a QPointer to the bar and
 * test it on waking, since the bar may be destroyed meanwhile. The revision button's look depends
 * on three flags, and setPreloading is what redraws it from them.
 */
#include "widgets/custom_app_bar.h"

#include "constants/theme.h"
#include "models/update_info.h"
#include "platform/app_error.h"
#include "platform/image_disk_cache.h"
#include "services/panneau_category_service.h"
#include "services/study_progress.h"
#include "services/update_service.h"
#include "widgets/accessible_state.h"
#include "widgets/elided_label.h"
#include "widgets/icons.h"
#include "widgets/spinner.h"
#include "widgets/start_detached.h"

#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPointer>
#include <QPushButton>
#include <QStackedLayout>
#include <QResizeEvent>
#include <QTextDocument>
#include <QTimer>
#include <QVBoxLayout>

namespace {

const QString actionStyle = Theme::styled(QStringLiteral(
    "QPushButton { background: @onBrandFill; color: white; border: 1px solid @onBrandOutline;"
    " border-radius: 10px; padding: 8px 14px; font-weight: 600; font-size: 13px; }"
    "QPushButton:hover { background: @onBrandFillHover; }"));

// A tool tip shows markup; the server's text must read as it stands.
QString plainToolTip(const QString &text)
{
    // Text that looks like markup is escaped and wrapped in a qt tag, so the tool tip decodes the
    // escapes and "<b>Nom" reads just so. Other text is passed on as it is, since escapes in it
    // would be shown literally.
    return Qt::mightBeRichText(text) ? QStringLiteral("<qt>") + text.toHtmlEscaped() + QStringLiteral("</qt>") : text;
}

// What a screen reader says of a category's entry in the revision menu.
QString revisionEntryName(const QString &label, int seen, int total)
{
    // A category without pictures has no fraction to read, so its name stands alone, as in its
    // drawn entry.
    if (total <= 0)
        return label;
    // "vus" agrees with the category's signs, as "0/7 vus" on the language
    // tabs does with their subjects: "Panneaux De Danger, 1 sur 18 vus" (one
    // of the eighteen signs seen), and "vu" only for a category of one sign.
    // (in one pass: a name from the server may hold "%1")
    return QStringLiteral("%1, %2 sur %3 %4")
        .arg(label, QString::number(seen), QString::number(total), total > 1 ? QStringLiteral("vus") : QStringLiteral("vu"));
}

} // namespace

// The services are held by reference, so they must outlive the bar and the tasks it starts.
CustomAppBar::CustomAppBar(const Services &services, Actions actions, bool isPreloading, QWidget *parent)
    : QWidget(parent), m_services(services), m_actions(std::move(actions)), m_isPreloading(isPreloading)
{
    setObjectName(QStringLiteral("customAppBar"));
    setAccessibleName(QStringLiteral("Barre d'outils"));
    // A plain QWidget subclass paints its style sheet's background only with this attribute. The
    // selector below names the bar itself, which keeps the colour from its children.
    setAttribute(Qt::WA_StyledBackground);
    setStyleSheet(QStringLiteral("#customAppBar { background: %1; }").arg(AppColors::primary.name()));
    setFixedHeight(70);

    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(16, 8, 16, 8);
    row->setSpacing(10);

    // Title area: a progress circle while the school's details load.
    auto *titleArea = new QWidget;
    // Pages are chosen by number: 0 is the progress circle, 1 the banner with the title. The order
    // of the two addWidget calls must stay in step with refresh and _loadAutoEcoleInfo.
    m_titleStack = new QStackedLayout(titleArea);
    auto *busy = new QWidget;
    auto *busyLayout = new QHBoxLayout(busy);
    busyLayout->addWidget(new Spinner(22, Qt::white), 0, Qt::AlignCenter);
    m_titleStack->addWidget(busy);
    auto *titleRow = new QWidget;
    auto *titleLayout = new QHBoxLayout(titleRow);
    titleLayout->setContentsMargins(0, 0, 0, 0);
    // The banner takes all the room the title and the actions leave; its texts
    // are cut to it.
    titleLayout->addWidget(buildBanner(), 1);
    auto *title = m_title = new QLabel(QStringLiteral("Logiciel Virelo"));
    title->setObjectName(QStringLiteral("appTitle"));
    title->setAlignment(Qt::AlignCenter);
    title->setStyleSheet(QStringLiteral("color: white; font-weight: 700; font-size: 20px; padding: 0 24px;"));
    titleLayout->addWidget(title, 0);
    m_titleStack->addWidget(titleRow);
    row->addWidget(titleArea, 1);

    m_revision = action(QStringLiteral("Révision  ▾"), Icons::pixmap(Icons::Shape::Book, Qt::white, 18), QStringLiteral("revisionMenuButton"));
    m_revision->setToolTip(QStringLiteral("Révision (R)"));
    m_revision->setAccessibleName(QStringLiteral("Révision"));
    // The effect must be in place before setPreloading runs, which looks it up on the button to
    // fade it.
    m_revision->setGraphicsEffect(new QGraphicsOpacityEffect(m_revision));
    connect(m_revision, &QPushButton::clicked, this, &CustomAppBar::openRevisionMenu);
    row->addWidget(m_revision);

    auto *codes = action(QStringLiteral("Codes pour sujets"), Icons::pixmap(Icons::Shape::QrCode, Qt::white, 18),
                         QStringLiteral("showCodesButton"));
    connect(codes, &QPushButton::clicked, this, [this] {
        // A callback may be left empty, and calling an empty std::function throws, hence the test
        // before each call.
        if (m_actions.onShowCodes)
            m_actions.onShowCodes();
    });
    row->addWidget(codes);

    auto *reload = action(QStringLiteral("Recharger sujets"), Icons::pixmap(Icons::Shape::Refresh, Qt::white, 18),
                          QStringLiteral("reloadSubjectsButton"));
    reload->setToolTip(QStringLiteral("Recharger sujets (F5)"));
    connect(reload, &QPushButton::clicked, this, [this] {
        if (m_actions.onReload)
            m_actions.onReload();
    });
    row->addWidget(reload);

    auto *settings = action(QString(), Icons::pixmap(Icons::Shape::Settings, Qt::white, 20), QStringLiteral("settingsButton"));
    settings->setToolTip(QStringLiteral("Paramètres (Ctrl+,)"));
    settings->setAccessibleName(QStringLiteral("Paramètres"));
    connect(settings, &QPushButton::clicked, this, [this] {
        if (m_actions.onOpenSettings)
            m_actions.onOpenSettings();
    });
    row->addWidget(settings);
    // The full names are kept here because fitToWidth clears the buttons' own texts. The settings
    // button has no text to lose and stays out.
    m_textActions = {{m_revision, m_revision->text()}, {codes, codes->text()}, {reload, reload->text()}};
    for (const auto &[button, text] : std::as_const(m_textActions)) {
        // Only the codes button has no tool tip yet; the other two keep theirs, which also name
        // the shortcut.
        if (button->toolTip().isEmpty())
            button->setToolTip(text);
        // The row may shrink them: fitToWidth then leaves their icons alone.
        button->setMinimumWidth(46);
    }
    // Without this the label's own minimum width would hold the row open; now it can be squeezed
    // before fitToWidth hides it.
    m_title->setMinimumWidth(1);
    setPreloading(isPreloading);

    // Creation: school details, the revision decision, the categories, and
    // the update check a little later.
    startDetached(this, &CustomAppBar::_loadAutoEcoleInfo);
    // The button need not be redrawn for this value: it stays unavailable until loadCategories
    // finishes, and that sets the flag anew.
    m_revisionAllowed = m_services.categories.loadRevisionAllowed();
    startDetached(this, &CustomAppBar::loadCategories);
    // With the bar as the timer's context, the check is dropped if the bar is destroyed within the
    // delay.
    QTimer::singleShot(updateCheckDelayMs, this, [this] {
        startDetached(this, &CustomAppBar::_checkForUpdate);
    });
}

void CustomAppBar::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    fitToWidth();
}

void CustomAppBar::fitToWidth()
{
    // What the full row needs: its actions with their names, the title, and
    // the banner's logo with a few characters of the school's name.
    const QMargins margins = layout()->contentsMargins();
    const int spacing = static_cast<QBoxLayout *>(layout())->spacing();
    // With the margins, spacing and logo size set in this class, this starts at 16 + 16 + 50 + 10
    // + 120 = 212 pixels. Each named action then adds its text width plus 18 + 40 + 10 = 68, and
    // the settings button 56.
    int needed = margins.left() + margins.right() + m_logo->width() + 10 + 120;
    // The stored names are measured, not the buttons' current texts. Otherwise going compact would
    // lower the need, and the bar would flip back and forth at the threshold.
    for (const auto &[button, text] : std::as_const(m_textActions))
        needed += button->fontMetrics().horizontalAdvance(text) + button->iconSize().width() + 40 + spacing;
    needed += 46 + spacing; // the settings button
    // The 48 is the title's side padding, 24 on each side. The title is the first to go: it needs
    // its own width on top of the full row, while the actions lose their names only below that
    // row's width.
    const int titleWidth = m_title->fontMetrics().horizontalAdvance(m_title->text()) + 48;
    const bool compact = width() < needed;
    m_title->setVisible(width() >= needed + titleWidth);
    // The button texts are touched only when the threshold is crossed, so an ordinary resize does
    // not set them again.
    if (compact == m_compact)
        return;
    m_compact = compact;
    for (const auto &[button, text] : std::as_const(m_textActions))
        button->setText(compact ? QString() : text);
}

QPushButton *CustomAppBar::action(const QString &text, const QPixmap &icon, const QString &name)
{
    auto *button = new QPushButton(icon, text);
    button->setObjectName(name);
    // Set apart from the text, this name remains when fitToWidth empties the button.
    button->setAccessibleName(text);
    button->setCursor(Qt::PointingHandCursor);
    button->setStyleSheet(actionStyle);
    button->setIconSize(QSize(18, 18));
    return button;
}

QWidget *CustomAppBar::buildBanner()
{
    auto *banner = new QWidget;
    banner->setObjectName(QStringLiteral("schoolBanner"));
    auto *row = new QHBoxLayout(banner);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(10);
    m_logo = new QLabel;
    m_logo->setObjectName(QStringLiteral("schoolLogo"));
    m_logo->setFixedSize(50, 50);
    m_logo->setAlignment(Qt::AlignCenter);
    m_logo->setStyleSheet(QStringLiteral("background: white; border-radius: 10px;"));
    m_logo->setPixmap(Icons::pixmap(Icons::Shape::School, AppColors::primary, 30));
    row->addWidget(m_logo);

    auto *column = new QVBoxLayout;
    column->setSpacing(0);
    m_name = new ElidedLabel;
    m_name->setObjectName(QStringLiteral("schoolName"));
    m_name->setTextFormat(Qt::PlainText); // the server's text, never markup
    m_name->setStyleSheet(QStringLiteral("color: white; font-weight: 700; font-size: 14px;"));
    column->addWidget(m_name);
    // Builds an icon and text line and stores its two widgets through the reference parameters, so
    // showSchool can later fill the label and hide the whole row, icon included.
    auto infoRow = [&](Icons::Shape shape, QWidget *&rowWidget, QLabel *&label, const QString &name) {
        rowWidget = new QWidget;
        auto *layout = new QHBoxLayout(rowWidget);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(4);
        auto *icon = new QLabel;
        icon->setPixmap(Icons::pixmap(shape, Theme::onBrandIcon, 12));
        layout->addWidget(icon, 0, Qt::AlignTop);
        label = new ElidedLabel;
        label->setObjectName(name);
        label->setTextFormat(Qt::PlainText);
        label->setStyleSheet(Theme::styled(QStringLiteral("color: @onBrandCaption; font-size: 11px;")));
        layout->addWidget(label, 1);
        column->addWidget(rowWidget);
    };
    infoRow(Icons::Shape::Phone, m_contactsRow, m_contacts, QStringLiteral("schoolContacts"));
    infoRow(Icons::Shape::Pin, m_addressRow, m_address, QStringLiteral("schoolAddress"));
    row->addLayout(column, 1);
    return banner;
}

bool CustomAppBar::isRevisionMenuEnabled() const
{
    // A failed fetch also counts as loaded, but clears m_revisionAllowed, so the menu stays shut
    // in that case too.
    return m_categoriesLoaded && !m_isPreloading && m_revisionAllowed;
}

// Also serves as the redraw after other flags change: loadCategories calls it with the value
// already held. The button is never disabled as a widget, so its clicks still arrive and
// openRevisionMenu has to test the flags itself.
void CustomAppBar::setPreloading(bool preloading)
{
    m_isPreloading = preloading;
    if (auto *effect = qobject_cast<QGraphicsOpacityEffect *>(m_revision->graphicsEffect()))
        effect->setOpacity(isRevisionMenuEnabled() ? 1.0 : 0.5);
    m_revision->setCursor(isRevisionMenuEnabled() ? Qt::PointingHandCursor : Qt::ForbiddenCursor);
    AccessibleState::setUnavailable(m_revision, !isRevisionMenuEnabled());
}

QCoro::Task<void> CustomAppBar::refresh()
{
    QPointer<CustomAppBar> self(this);
    AuthService &auth = m_services.auth;
    m_loading = true;
    // The progress circle covers the old details until _loadAutoEcoleInfo has read the new ones
    // and turned the page back.
    m_titleStack->setCurrentIndex(0);
    co_await auth.getUserInfo();
    if (!self)
        co_return;
    co_await _loadAutoEcoleInfo();
}

// Reads the details without waiting. It is a coroutine only so that the constructor can start it
// detached and refresh can await it. The labels are filled before the page is turned, so the
// banner never shows half old.
QCoro::Task<void> CustomAppBar::_loadAutoEcoleInfo()
{
    m_schoolInfo = m_services.auth.getAutoEcoleInfo();
    m_loading = false;
    showSchool();
    m_titleStack->setCurrentIndex(1);
    co_return;
}

void CustomAppBar::showSchool()
{
    const AutoEcoleInfo &info = m_schoolInfo;
    const QString name = info.nom ? *info.nom : QStringLiteral("Auto-école");
    // Each one line, cut with "…" to the room the bar leaves.
    m_name->setText(name);
    m_name->setToolTip(plainToolTip(name));
    const QString contacts = info.contacts.value_or(QString());
    m_contactsRow->setVisible(!contacts.isEmpty());
    m_contacts->setText(contacts);
    m_contacts->setToolTip(contacts);
    const QString address = info.localisation.value_or(QString());
    m_addressRow->setVisible(!address.isEmpty());
    m_address->setText(address);
    m_address->setToolTip(address);
    // The 2 pixel gap separates the address from the contacts, so it goes when the contacts row is
    // hidden.
    m_addressRow->setContentsMargins(0, contacts.isEmpty() ? 0 : 2, 0, 0);

    const QString logo = info.logo.value_or(QString());
    // An unchanged path keeps the picture in place, so a refresh does not load the same logo
    // again. On the first call an empty path also ends here, leaving the school icon from
    // buildBanner.
    if (logo == m_shownLogo)
        return;
    m_shownLogo = logo;
    m_logo->setPixmap(Icons::pixmap(Icons::Shape::School, AppColors::primary, 30));
    if (logo.isEmpty())
        return;
    startDetached(this, &CustomAppBar::loadLogo, logo);
}

// The path is taken by value because the coroutine still needs it after the wait, when the
// caller's string may be gone.
QCoro::Task<void> CustomAppBar::loadLogo(QString logoPath)
{
    QPointer<CustomAppBar> self(this);
    ImageDiskCache cache(m_services.http, m_services.imageCacheDir);
    const QString url = m_services.storageBase + QLatin1Char('/') + logoPath;
    m_logo->setPixmap(QPixmap());
    auto *spinner = new Spinner(18, AppColors::primary, m_logo);
    // Centres the 18 pixel circle in the 50 pixel logo: (50 - 18) / 2 = 16.
    spinner->move(16, 16);
    spinner->show();
    QImage image;
    try {
        image = co_await cache.image(url);
    } catch (const std::exception &) {
    }
    if (!self)
        co_return;
    // The spinner is a child of the logo label and dies with the bar, so it may be deleted only
    // after the test above.
    delete spinner;
    // The path may have changed during the wait. If A was loading when B was asked for, A's result
    // is dropped and the label left to B's task; the school icon returns only when the current
    // path itself gave no picture.
    if (image.isNull() || logoPath != m_shownLogo) {
        if (logoPath == m_shownLogo)
            m_logo->setPixmap(Icons::pixmap(Icons::Shape::School, AppColors::primary, 30));
        co_return;
    }
    const qreal ratio = devicePixelRatioF();
    // Scaled to real pixels, then marked with the ratio: at 1.5 the picture fits in 66 × 66 pixels
    // and is drawn within 44 × 44, inside the 50 pixel label.
    QPixmap pixmap = QPixmap::fromImage(image.scaled(QSize(44, 44) * ratio, Qt::KeepAspectRatio, Qt::SmoothTransformation));
    pixmap.setDevicePixelRatio(ratio);
    m_logo->setPixmap(pixmap);
}

QCoro::Task<void> CustomAppBar::loadCategories()
{
    QPointer<CustomAppBar> self(this);
    PanneauCategoryService &service = m_services.categories;
    QList<PanneauCategory> categories;
    bool fetched = false;
    try {
        const CategoriesFetchResult result = co_await service.getCategoriesWithSource();
        categories = result.categories;
        fetched = true;
    } catch (...) {
    }
    if (!self)
        co_return;
    // Set on failure as well, since it means the attempt is over. Whether it succeeded goes into
    // m_revisionAllowed, replacing the value read at creation.
    m_categoriesLoaded = true;
    m_revisionAllowed = fetched;
    m_categories = categories;
    setPreloading(m_isPreloading);
}

void CustomAppBar::openRevisionMenu()
{
    if (!isRevisionMenuEnabled() || m_categories.isEmpty())
        return;
    auto *menu = new QMenu(this);
    menu->setObjectName(QStringLiteral("revisionMenu"));
    menu->setAttribute(Qt::WA_DeleteOnClose);
    const StudyProgress progress(m_services.preferences);
    for (const PanneauCategory &category : std::as_const(m_categories)) {
        // The signs already revised, out of all: shown at the right of the entry.
        const int total = int(category.imageUrls.size());
        int seen = 0;
        // Only indexes below the present picture count are counted, so the fraction cannot be
        // raised by signs since removed: with 18 pictures, seen indexes 2, 17 and 20 give 2.
        for (int index : progress.signs(category.label).seen)
            seen += index < total ? 1 : 0;
        // QMenu draws what follows the tab in its shortcut column. The label is joined outside
        // arg(), so a "%1" in it is left alone.
        auto *entry = new QAction(total > 0 ? category.label + QStringLiteral("\t%1/%2").arg(seen).arg(total)
                                            : category.label,
                                  menu);
        entry->setObjectName(QStringLiteral("revisionCategory_") + category.key);
        AccessibleState::setEntryName(entry, revisionEntryName(category.label, seen, total));
        menu->addAction(entry);
        // The category is captured as a copy, because the loop's reference does not last until the
        // click.
        connect(entry, &QAction::triggered, this, [this, category] {
            if (m_actions.onOpenCategory)
                m_actions.onOpenCategory(category);
        });
    }
    // popup() returns at once and takes a screen position, hence the mapping of a point 50 pixels
    // below the button's top edge.
    menu->popup(m_revision->mapToGlobal(QPoint(0, 50)));
}

QCoro::Task<void> CustomAppBar::_checkForUpdate()
{
    QPointer<CustomAppBar> self(this);
    const std::optional<UpdateInfo> info = co_await m_services.updates.checkForUpdate();
    // The bar is tested before m_actions, which is one of its members; no result means nothing is
    // announced.
    if (info && self && m_actions.onUpdateAvailable)
        m_actions.onUpdateAvailable(*info);
}
