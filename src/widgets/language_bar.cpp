/*
 * Shows a row of language buttons with subject and progress badges, and a spinner while their data
 * loads. _loadLanguagesStatus fetches statuses and names, stores them together, and has rebuild()
 * make new buttons from the stored lists. A click only calls the callback; the highlight changes
 * when setSelectedLanguage is called. Each button wraps its name to its width and, when resized,
 * asks the bar to run fitHeight. Loads may overlap, and a generation counter lets only the latest
 * one touch the bar.
 */
#include "widgets/language_bar.h"

#include "constants/theme.h"
#include "platform/app_error.h"
#include "platform/log.h"
#include "services/study_progress.h"
#include "services/video_service.h"
#include "widgets/accessible_state.h"
#include "widgets/spinner.h"
#include "widgets/start_detached.h"

#include <QAbstractButton>
#include <QHBoxLayout>
#include <QPainter>
#include <QPointer>
#include <QStackedLayout>
#include <QTextLayout>
#include <algorithm>
#include <cmath>

namespace {

// One language: a rounded box with the name and a badge of its subjects.
class LanguageItem : public QAbstractButton {
public:
    // Selection and badge are fixed for the life of the button; a change of either is shown by
    // building new buttons. The spoken name joins language and badge with a comma, or is the
    // language alone when the badge is empty.
    LanguageItem(const QString &language, bool selected, const QString &badge, QWidget *parent)
        : QAbstractButton(parent), m_selected(selected), m_badge(badge)
    {
        setText(language);
        setObjectName(QStringLiteral("languageItem_") + language);
        setAccessibleName(badge.isEmpty() ? language : language + QStringLiteral(", ") + badge);
        setProperty("itemSelected", selected);
        AccessibleState::setRole(this, QAccessible::PageTab);
        AccessibleState::setSelected(this, selected);
        setCursor(Qt::PointingHandCursor);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
        setMinimumWidth(80);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        // The margins leave room for the shadow, which spreads up to 2 px sideways, 1 px up and 4
        // px down.
        const QRectF box = QRectF(rect()).adjusted(3, 2, -3, -4);
        // Shadow: soft in the primary colour when selected, faint otherwise.
        QColor shadow = m_selected ? AppColors::primary : Theme::shadowBase;
        // Three layers from the widest to the narrowest, each painted over the last, so the colour
        // builds up towards the box. For a selected item the layers have alpha 0.21, 0.14 and
        // 0.07.
        for (int i = 3; i >= 1; --i) {
            shadow.setAlphaF((m_selected ? 0.07 : 0.025) * i);
            p.setPen(Qt::NoPen);
            p.setBrush(shadow);
            p.drawRoundedRect(box.adjusted(-i + 1, -i + 2, i - 1, i + 1), 12, 12);
        }
        if (m_selected) {
            p.setBrush(AppColors::primary);
            p.setPen(QPen(AppColors::primary, 2));
        } else {
            p.setBrush(underMouse() ? Theme::hoverOnWhite : Qt::white);
            p.setPen(QPen(Theme::outline, 1));
        }
        p.drawRoundedRect(box, 12, 12);

        const QFont font = nameFont();
        const QFontMetricsF metrics(font);
        const QFont small = badgeFont();
        const QFontMetricsF smallMetrics(small);

        // Name (one or two lines) and badge as one block, centred in the box.
        // A language without subjects (or not yet known) has no badge at all:
        // its name alone, as a screen reader hears it.
        const QStringList lines = nameLines(box.width() - 12);
        const double badgeHeight = smallMetrics.height() + 2;
        // The line spacing counts only between lines. With spacing and height both 20, two lines
        // take 40; a badge height of 16 and the gap of 4 make a block of 60.
        const double nameHeight = metrics.lineSpacing() * (lines.size() - 1) + metrics.height();
        const double blockHeight = m_badge.isEmpty() ? nameHeight : nameHeight + 4 + badgeHeight;
        const double top = box.top() + (box.height() - blockHeight) / 2;
        const QRectF nameBox(box.left() + 6, top, box.width() - 12, nameHeight);
        p.setFont(font);
        p.setPen(m_selected ? Qt::white : Theme::textStrong);
        // No word wrap flag is given, so the text breaks only at the newline put in here, just as
        // nameLines decided.
        p.drawText(nameBox, Qt::AlignCenter, lines.join(QLatin1Char('\n')));

        if (m_badge.isEmpty())
            return;
        // A narrow box (small screen, large text) cuts the badge rather than
        // letting it run over the box's edges.
        const QString badge = smallMetrics.elidedText(m_badge, Qt::ElideRight, std::max(0.0, box.width() - 8 - 16));
        const double badgeWidth = badge.isEmpty() ? 36 : smallMetrics.horizontalAdvance(badge) + 16;
        const QRectF badgeBox(box.center().x() - badgeWidth / 2, nameBox.bottom() + 4, badgeWidth, badgeHeight);
        const QColor badgeFill = m_selected ? Theme::badgeOnSelected : Theme::badgeOnWhite;
        p.setPen(Qt::NoPen);
        p.setBrush(badgeFill);
        p.drawRoundedRect(badgeBox, badgeBox.height() / 2, badgeBox.height() / 2);
        if (!badge.isEmpty()) {
            p.setFont(small);
            p.setPen(m_selected ? Qt::white : AppColors::primary);
            p.drawText(badgeBox, Qt::AlignCenter, badge);
        }
    }
    void enterEvent(QEnterEvent *event) override
    {
        QAbstractButton::enterEvent(event);
        // The fill depends on underMouse(), so the button must be repainted when the pointer
        // enters, and likewise when it leaves.
        update();
    }
    void leaveEvent(QEvent *event) override
    {
        QAbstractButton::leaveEvent(event);
        update();
    }

public:
    // The name in 14 points, on at most two lines, the second cut with "…".
    QFont nameFont() const
    {
        QFont font = this->font();
        font.setPointSizeF(14);
        // The weight changes the text width, so a name may wrap when selected and fit on one line
        // when not. Measuring and painting both take the font from here.
        font.setWeight(m_selected ? QFont::Bold : QFont::DemiBold);
        return font;
    }
    QFont badgeFont() const
    {
        QFont font = this->font();
        font.setPointSizeF(10);
        return font;
    }
    QStringList nameLines(double width) const
    {
        const QFontMetricsF metrics(nameFont());
        if (metrics.horizontalAdvance(text()) <= width)
            return {text()};
        // Only the first line is laid out, to find where the name breaks; what remains is cut from
        // the string and elided as a whole.
        QTextLayout layout(text(), nameFont());
        QTextOption option(Qt::AlignCenter);
        // Breaks between words where it can, and inside a word when a single word is wider than
        // the line.
        option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
        layout.setTextOption(option);
        layout.beginLayout();
        QTextLine first = layout.createLine();
        // The line knows how much text it holds only after its width is set, so the lengths are
        // read below this.
        first.setLineWidth(width);
        // Trimming drops the space at the break, which would otherwise push the centred text to
        // one side.
        const QString firstText = text().mid(first.textStart(), first.textLength()).trimmed();
        const QString rest = text().mid(first.textStart() + first.textLength()).trimmed();
        layout.endLayout();
        if (rest.isEmpty())
            return {firstText};
        return {firstText, metrics.elidedText(rest, Qt::ElideRight, width)};
    }
    // The height the box needs to show the name and the badge.
    int neededHeight() const
    {
        const QFontMetricsF metrics(nameFont());
        const QFontMetricsF smallMetrics(badgeFont());
        // 6 is the box's margin left and right together and 12 the padding of the name, which
        // gives the same width as in paintEvent.
        const int lines = int(nameLines(width() - 6 - 12).size());
        // The room for a badge is counted even when there is none. The 6 stands for the box's
        // margins above and below, and 8 is spare space. With line spacing and name height 20 and
        // a small font of 14, two lines need 60 + 6 + 8 = 74.
        return int(std::ceil(metrics.lineSpacing() * (lines - 1) + metrics.height() + 4 + smallMetrics.height() + 2)) + 6 + 8;
    }

protected:
    void resizeEvent(QResizeEvent *event) override
    {
        QAbstractButton::resizeEvent(event);
        // The parent is the row widget and its parent is the bar. The call is queued so that the
        // bar does not change its height in the middle of a layout pass; if the bar is deleted
        // first, Qt drops the call.
        if (auto *bar = qobject_cast<LanguageBar *>(parentWidget() ? parentWidget()->parentWidget() : nullptr))
            QMetaObject::invokeMethod(bar, &LanguageBar::fitHeight, Qt::QueuedConnection);
    }

private:
    bool m_selected;
    QString m_badge;
};

} // namespace

// Builds the two pages, spinner and buttons, and then starts the first load. m_items and m_spinner
// are created without a parent and get one when they are added to the layouts.
LanguageBar::LanguageBar(VideoService &videos, PreferencesStore &preferences, QString selectedLanguage,
                         OnLanguageSelected onLanguageSelected, QWidget *parent)
    : QWidget(parent), m_videos(videos), m_preferences(preferences), m_selectedLanguage(std::move(selectedLanguage)),
      m_onLanguageSelected(std::move(onLanguageSelected)), m_items(new QWidget), m_spinner(new Spinner(24, AppColors::primary))
{
    setObjectName(QStringLiteral("languageBar"));
    // Heard as a list of page tabs named "Langues", one tab per language.
    m_items->setObjectName(QStringLiteral("languageTabs"));
    m_items->setAccessibleName(QStringLiteral("Langues"));
    AccessibleState::setRole(m_items, QAccessible::PageTabList);
    setFixedHeight(barHeight);
    setAttribute(Qt::WA_StyledBackground);
    setStyleSheet(QStringLiteral("#languageBar { background: %1; }").arg(AppColors::languageBarBackground.name()));
    auto *stack = new QStackedLayout(this);
    auto *busy = new QWidget;
    auto *busyLayout = new QHBoxLayout(busy);
    busyLayout->addWidget(m_spinner, 0, Qt::AlignCenter);
    // The order of the pages matters: _loadLanguagesStatus picks them by number, 0 for the spinner
    // and 1 for the buttons.
    stack->addWidget(busy);
    auto *row = new QHBoxLayout(m_items);
    row->setContentsMargins(8, 12, 8, 12);
    row->setSpacing(8);
    stack->addWidget(m_items);

    // Has to stay last, since the load uses the stacked layout and ends by filling the row.
    startDetached(this, &LanguageBar::_loadLanguagesStatus);
}

void LanguageBar::fitHeight()
{
    // 80 pixels, taller only while a name needs its second line.
    int needed = 0;
    // The cast below is unchecked, so buttons placed directly in m_items must be LanguageItem
    // objects. With no buttons the need stays 0 and the bar keeps barHeight.
    for (auto *item : m_items->findChildren<QAbstractButton *>(Qt::FindDirectChildrenOnly))
        needed = std::max(needed, static_cast<LanguageItem *>(item)->neededHeight());
    // 24 is the row's top and bottom margin of 12 each, so a button that needs 74 asks for a bar
    // of 98.
    const int height = std::max(barHeight, needed + 24);
    // A new height resizes the buttons, which queue this method again. Their need depends on the
    // width alone, so the second run finds the same height and the cycle ends.
    if (height != this->height())
        setFixedHeight(height);
}

// Gives "1 sujet" or "12 sujets". A missing status, or one without subjects, gives an empty text,
// which the button takes as no badge.
QString LanguageBar::badgeText(const LanguageStatus *status)
{
    if (!status || !status->hasSubjects)
        return {};
    return QString::number(status->totalSubjects) + QStringLiteral(" sujet") + (status->totalSubjects > 1 ? QStringLiteral("s") : QString());
}

QString LanguageBar::watchedText(int watched, int total)
{
    // The plural follows the total and not the watched count: 1 of 12 reads "1/12 vus", 1 of 1
    // reads "1/1 vu".
    return QStringLiteral("%1/%2 %3").arg(watched).arg(total).arg(total > 1 ? QStringLiteral("vus") : QStringLiteral("vu"));
}

void LanguageBar::setSelectedLanguage(const QString &language)
{
    if (language == m_selectedLanguage)
        return;
    m_selectedLanguage = language;
    // During a load only the stored name changes, as the rebuild at its end picks it up. The
    // callback is not called from here, so a caller can use this in answer to it without going
    // round in circles.
    if (!m_isLoading)
        rebuild();
}

QCoro::Task<void> LanguageBar::refresh()
{
    // Finishes when its own load does, even if a newer load has overtaken it and this one changed
    // nothing.
    co_await _loadLanguagesStatus();
}

QCoro::Task<void> LanguageBar::_loadLanguagesStatus()
{
    // The bar may be deleted while the coroutine waits, and this pointer then becomes null.
    QPointer<LanguageBar> self(this);
    // Each load takes the next number. If load 2 starts while load 1 waits, load 1 later finds 2
    // in the member and leaves without touching the bar.
    const int generation = ++m_loadGeneration;
    m_isLoading = true;
    static_cast<QStackedLayout *>(layout())->setCurrentIndex(0);
    // Taken before the first wait because m_videos must not be read through a bar that may be
    // gone; the service itself has to outlive the load.
    VideoService &videos = m_videos;
    // Both results are kept locally until both have arrived, so the bar does not pair new statuses
    // with old names.
    std::optional<LanguageStatusList> statuses;
    std::optional<QStringList> languages;
    try {
        statuses = co_await videos.getLanguagesWithStatus();
        languages = co_await videos.getAvailableLanguages();
        QStringList described;
        for (const auto &[language, status] : *statuses) {
            described << QStringLiteral("%1: {hasSubjects: %2, totalSubjects: %3}")
                             .arg(language, status.hasSubjects ? QStringLiteral("true") : QStringLiteral("false"))
                             .arg(status.totalSubjects);
        }
        logInfo(QStringLiteral("Statut des langues chargé: {") + described.join(QStringLiteral(", ")) + QLatin1Char('}'));
        logInfo(QStringLiteral("Langues à afficher (ordre prioritaire): [") + languages->join(QStringLiteral(", ")) + QLatin1Char(']'));
    } catch (const std::exception &e) {
        logWarning(QStringLiteral("Erreur lors du chargement du statut des langues: ") + errorText(e));
        // Marks the load as failed even when the statuses came and only the names did not. The bar
        // then keeps its former lists, which are empty after a failed first load.
        statuses.reset();
    }
    // The null test must come first, since the generation is read from the bar itself. Past this
    // line the members may be used again.
    if (!self || generation != m_loadGeneration)
        co_return;
    if (statuses && languages) {
        m_languagesStatus = *statuses;
        m_languages = *languages;
    }
    m_isLoading = false;
    rebuild();
    static_cast<QStackedLayout *>(layout())->setCurrentIndex(1);
    // Sent after a failed load too, once the buttons are back in view, but not by a load that was
    // overtaken.
    emit loaded();
}

void LanguageBar::rebuild()
{
    auto *row = static_cast<QHBoxLayout *>(m_items->layout());
    while (QLayoutItem *item = row->takeAt(0)) {
        // A layout item does not own its widget, so both have to be deleted; without this the old
        // buttons would stay on screen under the new ones.
        delete item->widget();
        delete item;
    }
    const StudyProgress progress(m_preferences);
    // The order on screen is that of m_languages; the statuses are only looked up by name. A
    // language without an entry keeps a null status and gets a button without a badge.
    for (const QString &language : std::as_const(m_languages)) {
        const LanguageStatus *status = nullptr;
        for (const auto &entry : std::as_const(m_languagesStatus)) {
            if (entry.first == language)
                status = &entry.second;
        }
        QString badge = badgeText(status);
        if (status && status->hasSubjects && status->totalSubjects > 0) {
            // How many of them the learner has watched.
            const int watched = std::min(progress.watchedCount(language), status->totalSubjects);
            badge += QStringLiteral(" · ") + watchedText(watched, status->totalSubjects);
        }
        auto *item = new LanguageItem(language, language == m_selectedLanguage, badge, m_items);
        item->setToolTip(QStringLiteral("Afficher les sujets en %1").arg(language));
        connect(item, &QAbstractButton::clicked, this, [this, language] {
            if (m_onLanguageSelected)
                m_onLanguageSelected(language);
        });
        // The equal stretch gives every language the same share of the width.
        row->addWidget(item, 1);
    }
}

void LanguageBar::refreshProgress()
{
    // Recounts what was watched without fetching again. Nothing is lost by skipping it during a
    // load, which ends with a rebuild of its own.
    if (!m_isLoading)
        rebuild();
}
