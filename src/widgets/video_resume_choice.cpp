/*
 * Builds and paints the small panel that asks how to go on with a lesson: one sentence above two
 * buttons. The constructor creates the buttons and passes their clicks on as the resumeChosen and
 * restartChosen signals. setPosition() then writes the offered time into the first button and fits
 * the panel to it. The panel neither seeks nor hides itself: the position is only kept for
 * position() to give back, and acting on a choice is left to whoever receives the signals.
 */
#include "widgets/video_resume_choice.h"

#include "constants/theme.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

// The button is returned without a parent; the constructor's layouts give it to the panel.
QPushButton *choiceButton(const QString &name, const QString &background, const QString &hover)
{
    auto *button = new QPushButton;
    button->setObjectName(name);
    button->setCursor(Qt::PointingHandCursor);
    // Tab reaches the button but a click does not focus it, so a mouse choice never leaves the
    // keyboard focus here.
    button->setFocusPolicy(Qt::TabFocus);
    button->setStyleSheet(QStringLiteral("QPushButton { background: %1; color: white; border: none; border-radius: 8px;"
                                         " padding: 9px 18px; font-size: 14px; font-weight: 600; }"
                                         "QPushButton:hover { background: %2; }"
                                         "QPushButton:focus { outline: none; border: 2px solid white; }")
                              .arg(background, hover));
    return button;
}

} // namespace

VideoResumeChoice::VideoResumeChoice(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("resumeChoice"));
    setAccessibleName(QStringLiteral("Reprendre la leçon"));
    // Without this, a press between the buttons would go on to the parent widget as if the panel
    // were not there.
    setAttribute(Qt::WA_NoMousePropagation);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(18, 14, 18, 14);
    column->setSpacing(10);
    auto *title = new QLabel(QStringLiteral("Vous aviez commencé cette leçon."));
    title->setObjectName(QStringLiteral("resumeChoiceText"));
    title->setAlignment(Qt::AlignCenter);
    title->setStyleSheet(QStringLiteral("color: white; font-size: 14px; background: transparent;"));
    column->addWidget(title);
    auto *row = new QHBoxLayout;
    row->setSpacing(12);
    m_resume = choiceButton(QStringLiteral("resumeButton"), AppColors::primary.name(), AppColors::primary.lighter(115).name());
    m_restart = choiceButton(QStringLiteral("restartButton"), Theme::css(Theme::hoverOnVideo),
                             Theme::css(Theme::pressedOnVideo));
    m_resume->setText(QStringLiteral("Reprendre"));
    m_resume->setAccessibleName(QStringLiteral("Reprendre"));
    m_restart->setText(QStringLiteral("Recommencer"));
    m_restart->setAccessibleName(QStringLiteral("Recommencer"));
    m_restart->setToolTip(QStringLiteral("Recommencer depuis le début (Début)"));
    row->addWidget(m_resume);
    row->addWidget(m_restart);
    // Only here do the row and its two buttons get the panel as parent, since the row was made
    // without one.
    column->addLayout(row);
    connect(m_resume, &QPushButton::clicked, this, &VideoResumeChoice::resumeChosen);
    connect(m_restart, &QPushButton::clicked, this, &VideoResumeChoice::restartChosen);
}

// The number and the text are not checked against each other, so the caller must give both for the
// same moment: 125 with "02:05" shows "Reprendre à 02:05".
void VideoResumeChoice::setPosition(double seconds, const QString &timeText)
{
    m_position = seconds;
    const QString text = QStringLiteral("Reprendre à ") + timeText;
    m_resume->setText(text);
    m_resume->setAccessibleName(text);
    m_resume->setToolTip(text + QStringLiteral(" (Entrée)"));
    // The new text can need another width. The top left corner stays where it was, so any centring
    // has to be done again after this call.
    adjustSize();
}

void VideoResumeChoice::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(Theme::hintBackground);
    p.drawRoundedRect(QRectF(rect()), 12, 12);
}
