/*
 * Shows the chosen subject in a narrow column: its language, number and progress, buttons to the
 * subjects before and after it, and the grid of all subjects. One QuestionGridParams feeds every
 * part, and setParams() spreads it in a fixed order. A choice made with the buttons or in the grid
 * goes to the owner's callback; the column does not change its own selection but waits for the
 * owner to call setParams(). Which neighbours exist depends on the grid's lists, so the buttons
 * are worked out again when these are loaded. The width follows the parent's through an event
 * filter.
 */
#include "widgets/sidebar_section.h"

#include "constants/theme.h"
#include "widgets/elided_label.h"
#include "services/study_progress.h"
#include "widgets/message_dialog.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QEvent>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>
#include <algorithm>

SidebarSection::SidebarSection(const QuestionGridServices &services, const QuestionGridParams &params,
                               SectionedQuestionGrid::OnQuestionSelected onQuestionSelected, QWidget *parent)
    : QWidget(parent), m_preferences(services.preferences), m_params(params), m_onQuestionSelected(std::move(onQuestionSelected))
{
    setObjectName(QStringLiteral("sidebarSection"));
    setFixedWidth(fullWidth);
    // A plain QWidget subclass paints no style sheet background without this attribute; the same
    // holds for the content widget below.
    setAttribute(Qt::WA_StyledBackground);
    setStyleSheet(Theme::styled(QStringLiteral(
        "#sidebarSection, #sidebarContent { background: @surfaceMuted; }"
        "#sidebarScroll QScrollBar:vertical { width: 6px; background: transparent; margin: 0; }"
        "#sidebarScroll QScrollBar::handle:vertical { background: @scrollHandle; border-radius: 3px; min-height: 24px; }"
        "#sidebarScroll QScrollBar::add-line, #sidebarScroll QScrollBar::sub-line { height: 0; }"
        "#sidebarScroll QScrollBar::add-page, #sidebarScroll QScrollBar::sub-page { background: transparent; }")));

    // The whole column scrolls when the window is too low for it; the grid
    // keeps a few rows of its own before it does.
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto *scroll = new QScrollArea;
    scroll->setObjectName(QStringLiteral("sidebarScroll"));
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setFocusPolicy(Qt::NoFocus);
    auto *content = new QWidget;
    // The style sheet colours the content by this name and fitWidth() looks it up by it, so the
    // name must change in all of them together.
    content->setObjectName(QStringLiteral("sidebarContent"));
    content->setAttribute(Qt::WA_StyledBackground);
    scroll->setWidget(content);
    outer->addWidget(scroll);

    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(20, 20, 20, 20);
    column->setSpacing(0);
    column->addWidget(_buildHeader());
    column->addSpacing(8);
    column->addWidget(_buildSubjectInfo());
    column->addSpacing(10);
    column->addWidget(_buildNavigationButtons());
    column->addSpacing(12);
    // The callback is taken from the member because the constructor's parameter has already been
    // moved from. The grid shares it with the two buttons.
    m_grid = new SectionedQuestionGrid(services, params, m_onQuestionSelected);
    // The lists arrive after the grid is created, and until then both buttons are disabled; this
    // is what enables them.
    connect(m_grid, &SectionedQuestionGrid::loaded, this, &SidebarSection::updateNavigation);
    // The grid takes the height left over but never less than this; when even that does not fit,
    // the whole column scrolls.
    m_grid->setMinimumHeight(150);
    column->addWidget(m_grid, 1);
    // Comes last because it writes to the labels, the buttons and the grid, all of which must
    // exist by then.
    setParams(params);
}

// The label stays empty here and gets its text from setParams(). It takes the spare width of the
// row, while the button keeps its natural size.
QWidget *SidebarSection::_buildHeader()
{
    auto *row = new QWidget;
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    m_language = new ElidedLabel;
    m_language->setObjectName(QStringLiteral("sidebarLanguage"));
    // Keeps Qt from reading a language name as rich text if it should contain markup.
    m_language->setTextFormat(Qt::PlainText);
    m_language->setStyleSheet(Theme::styled(QStringLiteral("font-weight: 700; font-size: 12pt; color: @textStrong;")));
    layout->addWidget(m_language, 1);
    auto *correction = new QPushButton(QStringLiteral("VOIR CORRIGÉ TYPE"));
    correction->setObjectName(QStringLiteral("correctionButton"));
    correction->setAccessibleName(QStringLiteral("VOIR CORRIGÉ TYPE"));
    correction->setCursor(Qt::PointingHandCursor);
    correction->setStyleSheet(Theme::styled(QStringLiteral(
        "QPushButton { background: @success; color: white; font-size: 11pt; font-weight: 600; border: none;"
        " border-radius: 6px; padding: 6px 10px; } QPushButton:hover { background: @successHover; }")));
    connect(correction, &QPushButton::clicked, this, &SidebarSection::showCorrectionInfo);
    layout->addWidget(correction);
    return row;
}

QWidget *SidebarSection::_buildSubjectInfo()
{
    auto *row = new QWidget;
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    m_subject = new QLabel;
    m_subject->setObjectName(QStringLiteral("sidebarSubject"));
    m_subject->setStyleSheet(Theme::styled(QStringLiteral("font-weight: 700; font-size: 12pt; color: @textStrong;")));
    layout->addWidget(m_subject);
    layout->addStretch(1);
    // Where the learner stands with this subject: "Vu", "En cours", "Nouveau".
    m_status = new QLabel;
    m_status->setObjectName(QStringLiteral("sidebarStatus"));
    m_status->setStyleSheet(Theme::styled(QStringLiteral("color: @textMuted; font-size: 10pt;")));
    layout->addWidget(m_status);
    return row;
}

QWidget *SidebarSection::_buildNavigationButtons()
{
    auto *row = new QWidget;
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    // %1 is the base colour and %2 the hover colour: darker(110) divides the brightness by 1.1.
    const QString style = Theme::styled(QStringLiteral(
        "QPushButton { background: %1; color: white; font-weight: 700; font-size: 12pt; border: none; border-radius: 4px;"
        " padding: 8px 12px; } QPushButton:hover { background: %2; } QPushButton:disabled { background: @disabledOnColour; }"))
                              .arg(AppColors::secondary.name(), AppColors::secondary.darker(110).name());
    m_previous = new QPushButton(QStringLiteral("PRÉCÉDENT"));
    m_previous->setObjectName(QStringLiteral("previousButton"));
    m_previous->setAccessibleName(QStringLiteral("PRÉCÉDENT"));
    m_previous->setToolTip(QStringLiteral("Sujet précédent (P ou Page précédente)"));
    m_next = new QPushButton(QStringLiteral("SUIVANT"));
    m_next->setObjectName(QStringLiteral("nextButton"));
    m_next->setAccessibleName(QStringLiteral("SUIVANT"));
    m_next->setToolTip(QStringLiteral("Sujet suivant (N ou Page suivante)"));
    for (QPushButton *button : {m_previous, m_next}) {
        button->setStyleSheet(style);
        button->setCursor(Qt::PointingHandCursor);
    }
    // The neighbour is looked up at the moment of the click, so it follows the latest parameters
    // and lists. The section stays the same: stepping never crosses from the special subjects to
    // the standard ones.
    connect(m_previous, &QPushButton::clicked, this, [this] {
        if (const auto number = neighbour(-1); number && m_onQuestionSelected)
            m_onQuestionSelected(*number, m_params.isSpecialSubject);
    });
    connect(m_next, &QPushButton::clicked, this, [this] {
        if (const auto number = neighbour(+1); number && m_onQuestionSelected)
            m_onQuestionSelected(*number, m_params.isSpecialSubject);
    });
    layout->addWidget(m_previous);
    layout->addStretch(1);
    layout->addWidget(m_next);
    return row;
}

int SidebarSection::widthFor(int windowWidth)
{
    // Full width from 1000 pixels on; below, 35 % of the window, no less than
    // what its buttons need.
    if (windowWidth <= 0 || windowWidth >= 1000)
        return fullWidth;
    // Multiplies before dividing, as 35 / 100 alone would be 0 in integers. A window 800 wide
    // gives 280 and one 999 wide gives 349, before both are held between the two limits. A width
    // of 0 or less, as before a first layout, has already returned the full width.
    return std::clamp(windowWidth * 35 / 100, narrowestWidth, fullWidth);
}

// Follows the sidebar from parent to parent: the filter leaves the old one, whose events no longer
// concern it, and goes to the new one. The width is then fitted at once, without waiting for the
// new parent's next resize. The event still goes on to QWidget.
bool SidebarSection::event(QEvent *event)
{
    if (event->type() == QEvent::ParentChange) {
        if (m_watchedParent)
            m_watchedParent->removeEventFilter(this);
        m_watchedParent = parentWidget();
        if (m_watchedParent)
            m_watchedParent->installEventFilter(this);
        fitWidth();
    }
    return QWidget::event(event);
}

// Only observes: the base class's answer is returned, so the parent still handles its own resize.
// The parent already has its new width when the event is sent, which is why fitWidth() can read
// it.
bool SidebarSection::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_watchedParent && event->type() == QEvent::Resize)
        fitWidth();
    return QWidget::eventFilter(watched, event);
}

// Without a watched parent the current width is kept.
void SidebarSection::fitWidth()
{
    if (!m_watchedParent)
        return;
    const int width = widthFor(m_watchedParent->width());
    setFixedWidth(width);
    // Narrower margins in a narrow column.
    const int margin = width < fullWidth ? 12 : 20;
    if (auto *content = findChild<QWidget *>(QStringLiteral("sidebarContent")); content && content->layout())
        content->layout()->setContentsMargins(margin, margin, margin, margin);
}

// The order matters. m_params is stored first because updateStatus() and neighbour() read it, and
// the grid gets its parameters before updateNavigation(), which asks it whether it is loading and
// which numbers it has. If a new language makes the grid load again, the buttons are worked out
// once more on its `loaded` signal.
void SidebarSection::setParams(const QuestionGridParams &params)
{
    m_params = params;
    m_language->setText(params.language + QLatin1Char(':'));
    m_subject->setText(QStringLiteral("SUJET %1").arg(params.selectedSubject));
    updateStatus();
    m_grid->setParams(params);
    updateNavigation();
}

// Gives the nearest existing number on one side, or nothing at the end of the list. With subjects
// 1, 2, 5 and 8 and subject 5 selected, -1 gives 2 and +1 gives 8. The selected number need not be
// in the list: from 4 the answers are 2 and 5. `direction` should be -1 or +1, since it is added
// as it is while the grid loads and only its sign counts afterwards.
std::optional<int> SidebarSection::neighbour(int direction) const
{
    // The subjects of the selected section, in order; before the lists are
    // known, the number next to it.
    if (m_grid->isLoading()) {
        const int number = m_params.selectedSubject + direction;
        // Numbers start at 1, so there is nothing before subject 1. No upper end is known yet, so
        // going forward always gives a number here.
        return number >= 1 ? std::optional<int>(number) : std::nullopt;
    }
    QList<int> numbers = m_params.isSpecialSubject ? m_grid->specialNumbers() : m_grid->standardNumbers();
    // Sorts a copy, so the grid's own order is untouched. Both searches rely on ascending order to
    // stop at the first match, the backward one by reading from the end.
    std::sort(numbers.begin(), numbers.end());
    if (direction < 0) {
        for (auto it = numbers.crbegin(); it != numbers.crend(); ++it) {
            if (*it < m_params.selectedSubject)
                return *it;
        }
    } else {
        for (int number : std::as_const(numbers)) {
            if (number > m_params.selectedSubject)
                return number;
        }
    }
    return std::nullopt;
}

// Both buttons stay off during preloading and while the grid loads, whatever neighbour() would
// propose from the number alone. Called for new parameters and when the lists arrive.
void SidebarSection::updateNavigation()
{
    // "PRÉCÉDENT" on the first subject and "SUIVANT" on the last lead nowhere.
    m_previous->setEnabled(!m_params.isPreloading && !m_grid->isLoading() && neighbour(-1).has_value());
    m_next->setEnabled(!m_params.isPreloading && !m_grid->isLoading() && neighbour(+1).has_value());
}

void SidebarSection::showCorrectionInfo()
{
    MessageDialog::showMessage(this, QStringLiteral("Information"),
                               QStringLiteral("Les corrigés type sont disponibles dans la version mobile téléchargeable sur "
                                              "Play Store et App Store par chaque apprenant."),
                               MessageDialog::Kind::Plain, QStringLiteral("correctionInfoDialog"));
}

void SidebarSection::updateStatus()
{
    const StudyProgress progress(m_preferences);
    // Progress is looked up by language, section and number together: special subject 3 and
    // standard subject 3 are different lessons.
    const LessonState state = progress.lesson(m_params.language, m_params.isSpecialSubject, m_params.selectedSubject).state();
    m_status->setText(StudyProgress::stateText(state));
    m_status->setAccessibleName(QStringLiteral("Sujet %1 : %2").arg(m_params.selectedSubject).arg(StudyProgress::stateText(state)));
}

// For when the learner's progress has changed but the parameters have not. The buttons need no
// update, as they depend on the lists and the parameters alone.
void SidebarSection::refreshProgress()
{
    updateStatus();
    m_grid->refreshProgress();
}

// Goes through the button's own click, so a step asked for from outside obeys the same conditions
// and reaches the owner by the same path. A disabled button makes it do nothing, and a direction
// of 0 counts as forward.
void SidebarSection::step(int direction)
{
    QPushButton *button = direction < 0 ? m_previous : m_next;
    if (button->isEnabled())
        button->click();
}
