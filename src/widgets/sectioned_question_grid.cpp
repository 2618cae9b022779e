/*
 * Shows the numbered subjects of one language as two groups of cards, special and standard, in a
 * scroll area that a spinner replaces during loading. A coroutine fetches the two number lists,
 * then rebuild creates the whole content anew from those lists, the current parameters and the
 * saved lesson progress. Cards are never updated in place: a new selection, new progress or an
 * opened hint all go through rebuild. A change of language starts another load, and a generation
 * counter drops the answer of the one it replaces. A click on an enabled card calls the callback
 * given to the constructor.
 */
#include "widgets/sectioned_question_grid.h"

#include "constants/theme.h"
#include "platform/app_error.h"
#include "platform/link_launcher.h"
#include "platform/log.h"
#include "services/study_progress.h"
#include "services/video_service.h"
#include "widgets/accessible_state.h"
#include "widgets/elided_label.h"
#include "widgets/icons.h"
#include "widgets/spinner.h"
#include "widgets/start_detached.h"

#include <QAbstractButton>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedLayout>
#include <QVBoxLayout>
#include <algorithm>

namespace {

// Formats a list for the log, for example "[3, 7, 12]"; an empty list gives "[]".
QString numbersText(const QList<int> &numbers)
{
    QStringList texts;
    for (int n : numbers)
        texts << QString::number(n);
    return QLatin1Char('[') + texts.join(QStringLiteral(", ")) + QLatin1Char(']');
}

// One numbered card.
class SubjectCard : public QAbstractButton {
public:
    // The card keeps its own copies of the state and the progress and has no way to change them. A
    // new state therefore needs a new card, which rebuild provides.
    SubjectCard(int number, bool special, SectionedQuestionGrid::CardState state, const LessonProgress &progress,
                QWidget *parent)
        : QAbstractButton(parent), m_number(number), m_special(special), m_state(state), m_progress(progress)
    {
        setText(QString::number(number));
        setObjectName(QStringLiteral("subjectCard_%1_%2").arg(special ? QStringLiteral("special") : QStringLiteral("standard")).arg(number));
        setAccessibleName(SectionedQuestionGrid::cardAccessibleName(number, special, progress.state()));
        // The card stays an enabled widget so that it shows the not-allowed
        // pointer; its click does nothing then (see the grid), and screen
        // readers hear it disabled.
        setProperty("cardEnabled", state.enabled);
        setProperty("cardSelected", state.selected);
        setProperty("lessonState", StudyProgress::stateText(progress.state()));
        AccessibleState::setUnavailable(this, !state.enabled);
        AccessibleState::setSelected(this, state.selected);
        setCursor(state.enabled ? Qt::PointingHandCursor : Qt::ForbiddenCursor);
        if (!state.enabled)
            setAccessibleDescription(QStringLiteral("indisponible"));
        setToolTip(QStringLiteral("Sujet %1 : %2").arg(number).arg(StudyProgress::stateText(progress.state())));
        // As the widget itself stays enabled, Qt would still let the Tab key stop on it. An
        // unavailable card has to refuse the focus explicitly.
        setFocusPolicy(state.enabled ? Qt::StrongFocus : Qt::NoFocus);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        // The opacity applies to everything drawn after it, so the number and the progress mark
        // fade with the card.
        if (!m_state.enabled)
            p.setOpacity(0.45);
        // The margin of 2 pixels leaves room for the shadow of a selected card and for the focus
        // frame.
        const QRectF box = QRectF(rect()).adjusted(2, 2, -2, -2);
        const QColor accent = m_special ? Theme::special : AppColors::primary;
        if (m_state.selected) {
            // Soft shadow of the section's colour.
            QColor glow = accent;
            // Three rectangles from the largest to the smallest. At i = 3 the shadow reaches 2
            // pixels past the sides, 1 above and 3 below, so it seems to fall downwards. The card
            // drawn afterwards covers the middle.
            for (int i = 3; i >= 1; --i) {
                glow.setAlphaF(0.08 * i);
                p.setPen(Qt::NoPen);
                p.setBrush(glow);
                p.drawRoundedRect(box.adjusted(-i + 1, -i + 2, i - 1, i), 9, 9);
            }
            if (m_special) {
                QLinearGradient fill(box.topLeft(), box.bottomRight());
                fill.setColorAt(0, Theme::special);
                fill.setColorAt(1, Theme::specialLight);
                p.setBrush(fill);
            } else {
                p.setBrush(accent);
            }
            p.setPen(QPen(accent, 2));
        } else if (m_special) {
            p.setBrush(Theme::specialPale);
            p.setPen(QPen(Theme::specialCardOutline, 1));
        } else {
            p.setBrush(Qt::white);
            p.setPen(QPen(Theme::cardOutline, 1));
        }
        p.drawRoundedRect(box, 8, 8);
        QFont font = this->font();
        font.setBold(true);
        // The number grows with the card up to 20 points: a box 40 high gives 15.2.
        font.setPointSizeF(std::min(20.0, box.height() * 0.38));
        p.setFont(font);
        p.setPen(m_state.selected ? Qt::white : Theme::textStrong);
        p.drawText(box, Qt::AlignCenter, text());
        paintProgress(p, box, accent);
        if (hasFocus()) {
            // The keyboard's place, always visible.
            p.setOpacity(1.0);
            p.setBrush(Qt::NoBrush);
            p.setPen(QPen(m_state.selected ? Theme::textStrong : accent, 2, Qt::DashLine));
            p.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 9, 9);
        }
    }

    // A discreet tick on a watched lesson, a thin mark of how far a started
    // one went, over the card's own colours.
    void paintProgress(QPainter &p, const QRectF &box, const QColor &accent)
    {
        const LessonState lesson = m_progress.state();
        if (lesson == LessonState::Watched) {
            // The dot takes about a quarter of the card's width but never less than 9 pixels, so
            // the tick stays readable on small cards.
            const double d = std::max(9.0, box.width() * 0.26);
            const QRectF dot(box.right() - d - 2, box.top() + 2, d, d);
            p.setPen(Qt::NoPen);
            // On a selected card, already filled with the accent colour, the colours are turned
            // round: a white dot with a tick in the accent colour.
            p.setBrush(m_state.selected ? QColor(Qt::white) : Theme::success);
            p.drawEllipse(dot);
            QPen tick(m_state.selected ? accent : QColor(Qt::white), std::max(1.4, d * 0.14));
            tick.setCapStyle(Qt::RoundCap);
            tick.setJoinStyle(Qt::RoundJoin);
            p.setPen(tick);
            QPainterPath path;
            // The points of the tick are fractions of the dot's diameter, so it keeps its shape at
            // any size: down from the left to the low point, then up to the right.
            path.moveTo(dot.left() + d * 0.27, dot.top() + d * 0.52);
            path.lineTo(dot.left() + d * 0.44, dot.top() + d * 0.69);
            path.lineTo(dot.left() + d * 0.74, dot.top() + d * 0.34);
            // drawPath also fills the path with the current brush, which is still the dot's.
            // Without this the tick would become a filled triangle.
            p.setBrush(Qt::NoBrush);
            p.drawPath(path);
        } else if (lesson == LessonState::Started && m_progress.duration > 0) {
            // The test above keeps the division away from a zero duration; a started lesson
            // without a duration gets no mark. At least 6 % is shown so that a short start remains
            // visible: 3 out of 600 would be 0.005 and is raised to 0.06.
            const double share = std::clamp(m_progress.furthest / m_progress.duration, 0.06, 1.0);
            const double inset = 6;
            const QRectF track(box.left() + inset, box.bottom() - 6, box.width() - 2 * inset, 2.5);
            p.setPen(Qt::NoPen);
            QColor rest = m_state.selected ? Theme::trackOnSelected : Theme::shadowSoft;
            p.setBrush(rest);
            p.drawRoundedRect(track, 1.2, 1.2);
            p.setBrush(m_state.selected ? QColor(Qt::white) : accent);
            p.drawRoundedRect(QRectF(track.left(), track.top(), track.width() * share, track.height()), 1.2, 1.2);
        }
    }

private:
    int m_number;
    bool m_special;
    SectionedQuestionGrid::CardState m_state;
    LessonProgress m_progress;
};

// Cards 7 to a row in square cells, 5 pixels apart; as tall as its rows.
class CardGrid : public QWidget {
public:
    using QWidget::QWidget;
    static constexpr int columns = 7;
    static constexpr int gap = 5;

    bool hasHeightForWidth() const override { return true; }
    // The row count is rounded up: 9 cards give (9 + 6) / 7 = 2 rows. At a width of 300 a cell
    // measures 270 / 7, about 38.57, and two rows with one gap make a height of 82. No cards means
    // no height. This must use the same cell formula as place().
    int heightForWidth(int width) const override
    {
        const int count = int(findChildren<QAbstractButton *>(Qt::FindDirectChildrenOnly).size());
        const int rows = (count + columns - 1) / columns;
        const double cell = (width - gap * (columns - 1)) / double(columns);
        return rows == 0 ? 0 : int(rows * cell + (rows - 1) * gap);
    }
    QSize sizeHint() const override { return {300, heightForWidth(300)}; }

protected:
    // No layout manages the cards, so the grid sets their geometry itself, after each resize and
    // again when it is shown.
    void resizeEvent(QResizeEvent *) override { place(); }
    void showEvent(QShowEvent *) override { place(); }

private:
    void place()
    {
        // The children come in the order they were created, which is the order of the numbers in
        // _buildSubjectGrid. That order alone decides where a card goes.
        const auto cards = findChildren<QAbstractButton *>(Qt::FindDirectChildrenOnly);
        const double cell = (width() - gap * (columns - 1)) / double(columns);
        for (int i = 0; i < cards.size(); ++i) {
            const int row = i / columns;
            const int column = i % columns;
            // Each position is computed from the unrounded cell and cut to whole pixels only at
            // the end, so rounding errors do not add up along a row. At a width of 300 the seventh
            // card starts at 261 and ends at 299.
            cards[i]->setGeometry(int(column * (cell + gap)), int(row * (cell + gap)), int(cell), int(cell));
        }
    }
};

// A button laid out by its own layout, as tall as its wrapped text needs
// at the width it is given.
class WrappingButton : public QPushButton {
public:
    WrappingButton()
    {
        QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
        // Tells the parent layout to ask heightForWidth instead of relying on the size hint alone.
        policy.setHeightForWidth(true);
        setSizePolicy(policy);
    }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override
    {
        // QPushButton works out its size from its own text and icon and takes no account of a
        // layout placed inside it. The layout is asked here instead, with the minimum height as
        // the lower limit; without a layout the usual button size applies.
        return layout() ? std::max(minimumHeight(), layout()->totalHeightForWidth(width)) : QPushButton::heightForWidth(width);
    }
    QSize sizeHint() const override { return layout() ? layout()->totalSizeHint() : QPushButton::sizeHint(); }
    QSize minimumSizeHint() const override
    {
        return layout() ? layout()->totalMinimumSize() : QPushButton::minimumSizeHint();
    }
};

} // namespace

SectionedQuestionGrid::SectionedQuestionGrid(const QuestionGridServices &services, QuestionGridParams params,
                                             OnQuestionSelected onQuestionSelected, QWidget *parent)
    : QWidget(parent), m_services(services), m_params(std::move(params)), m_onQuestionSelected(std::move(onQuestionSelected)),
      m_scroll(new QScrollArea(this)), m_spinner(new Spinner(32, AppColors::primary, this))
{
    setObjectName(QStringLiteral("sectionedQuestionGrid"));
    // Becomes this widget's layout, and _loadAvailableSubjects casts layout() back to this type.
    // The order of the pages matters too: index 0 is the spinner, index 1 the scroll area.
    auto *stack = new QStackedLayout(this);
    stack->setContentsMargins(0, 0, 0, 0);
    auto *busy = new QWidget;
    auto *busyLayout = new QVBoxLayout(busy);
    busyLayout->addWidget(m_spinner, 0, Qt::AlignCenter);
    stack->addWidget(busy);
    m_scroll->setObjectName(QStringLiteral("questionGridScroll"));
    m_scroll->setWidgetResizable(true);
    m_scroll->setFrameShape(QFrame::NoFrame);
    // Without a horizontal bar the content has to fit the width, hence the shortened titles and
    // the wrapped labels further down.
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scroll->setStyleSheet(QStringLiteral("QScrollArea { background: transparent; }"));
    m_scroll->viewport()->setAutoFillBackground(false);
    stack->addWidget(m_scroll);

    // Started only once both pages exist, because the load begins by switching to the spinner.
    startDetached(this, &SectionedQuestionGrid::_loadAvailableSubjects);
}

// Works from its arguments alone. Selection does not depend on the rest: a card can be selected
// and yet disabled, for example during preloading.
SectionedQuestionGrid::CardState SectionedQuestionGrid::cardState(const QuestionGridParams &params, int number, bool special)
{
    CardState state;
    // The kind has to match as well as the number, since special subject 5 and standard subject 5
    // are two different cards.
    state.selected = number == params.selectedSubject && special == params.isSpecialSubject;
    const QString key = VideoService::cacheKeyFor(params.language, number, special);
    // An empty set of keys does not mean that nothing is available: it lifts the restriction, and
    // all cards count as available. Once it holds a single key, only the subjects listed in it do.
    state.available = params.cachedSubjectKeys.isEmpty() || params.cachedSubjectKeys.contains(key);
    // Preloading disables the cards of both sections. Otherwise a card needs its subject to be
    // available and the flag of its own section to be set.
    state.enabled = !params.isPreloading && state.available
        && (special ? params.hasSpecialSubjects : params.hasStandardSubjects);
    return state;
}

QString SectionedQuestionGrid::cardAccessibleName(int number, bool special, LessonState state)
{
    // The last two texts are given to one arg() call, which fills both places in a single pass, so
    // a text is not searched for markers left by the other.
    return QStringLiteral("Sujet %1, %2, %3")
        .arg(number)
        .arg(special ? QStringLiteral("spécial") : QStringLiteral("standard"), StudyProgress::stateText(state).toLower());
}

void SectionedQuestionGrid::refreshProgress()
{
    // Nothing to do during a load, which ends with a rebuild of its own. That rebuild reads the
    // saved progress afresh.
    if (!m_isLoading)
        rebuild();
}

void SectionedQuestionGrid::setParams(const QuestionGridParams &params)
{
    // Compared before m_params is overwritten. The new parameters must then be in place before the
    // load starts, because it takes its language from them.
    const bool newLanguage = params.language != m_params.language;
    m_params = params;
    if (newLanguage) {
        startDetached(this, &SectionedQuestionGrid::_loadAvailableSubjects);
        return;
    }
    // With the same language the number lists are still good, so the cards are rebuilt without
    // asking the service again. During a load the final rebuild will use the new parameters
    // anyway.
    if (!m_isLoading)
        rebuild();
}

QCoro::Task<void> SectionedQuestionGrid::_loadAvailableSubjects()
{
    // The widget may be destroyed while the coroutine waits. This pointer then becomes null, and
    // it is a local of the coroutine, so it can still be tested afterwards.
    QPointer<SectionedQuestionGrid> self(this);
    // Each load takes the next number. If load 1 is still waiting when a new language starts load
    // 2, the counter stands at 2; load 1 then finds a different number and leaves without touching
    // the lists or m_isLoading.
    const int generation = ++m_loadGeneration;
    m_isLoading = true;
    static_cast<QStackedLayout *>(layout())->setCurrentIndex(0);
    // A copy, so that a setParams call during the wait cannot change the language of this request.
    const QString language = m_params.language;

    // The results stay in local lists until the check after the wait, as the members may by then
    // belong to a newer load or be gone.
    QList<int> special;
    QList<int> standard;
    VideoService &videos = m_services.videos;
    try {
        const LanguageSubjects lists = co_await videos.getAllSubjectsForLanguage(language);
        special = subjectNumbers(lists.special);
        standard = subjectNumbers(lists.standard);
        logInfo(QStringLiteral("Sujets spéciaux: ") + numbersText(special));
        logInfo(QStringLiteral("Sujets standards: ") + numbersText(standard));
    } catch (const std::exception &e) {
        // A failure is only logged. The load still runs to its end with whatever the lists hold,
        // so the spinner goes away and loaded() is emitted in this case too.
        logWarning(QStringLiteral("Erreur lors du chargement des sujets: ") + errorText(e));
    }
    // Gone, or a newer load (another language) superseded this one.
    if (!self || generation != m_loadGeneration)
        co_return;
    m_specialNumbers = special;
    m_standardNumbers = standard;
    m_isLoading = false;
    // The content is built before the page is switched, so the scroll area never appears with the
    // previous language's cards.
    rebuild();
    static_cast<QStackedLayout *>(layout())->setCurrentIndex(1);
    emit loaded();
}

// Replaces the whole content, cards and hint included, so no pointer to a widget inside it may be
// kept across a call.
void SectionedQuestionGrid::rebuild()
{
    // Read before the old content is taken out, and given back to the scroll bar at the end so
    // that a rebuild keeps the reader's place. The bar limits the value to its own range if the
    // new content is shorter.
    const int scrolled = m_scroll->verticalScrollBar()->value();
    auto *content = new QWidget;
    content->setObjectName(QStringLiteral("questionGridContent"));
    content->setAutoFillBackground(false);
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(8, 8, 8, 8);
    column->setSpacing(0);

    // The special section is shown even when empty, with a count of 0 and a message instead of
    // cards. The standard section is left out altogether when it has no numbers.
    column->addWidget(_buildSectionHeader(QStringLiteral("Mes sujets spéciaux"), int(m_specialNumbers.size()), Theme::special));
    column->addSpacing(8);
    if (!m_specialNumbers.isEmpty())
        column->addWidget(_buildSubjectGrid(m_specialNumbers, true));
    else
        column->addWidget(_buildEmptySpecialSubjectsMessage());
    column->addSpacing(24);
    if (!m_standardNumbers.isEmpty()) {
        column->addWidget(_buildSectionHeader(QStringLiteral("Sujets standards"), int(m_standardNumbers.size()), AppColors::primary));
        column->addSpacing(12);
        column->addWidget(_buildSubjectGrid(m_standardNumbers, false));
    }
    // Takes up the spare height, so that short content stays at the top instead of being spread
    // out.
    column->addStretch(1);

    delete m_scroll->takeWidget();
    m_scroll->setWidget(content);
    m_scroll->verticalScrollBar()->setValue(scrolled);
}

QWidget *SectionedQuestionGrid::_buildSectionHeader(const QString &title, int count, const QColor &color)
{
    auto *box = new QFrame;
    // The title decides the kind. The word "spéciaux" in it selects the object names and the star
    // icon, so a new wording has to keep that word or this test must change with it.
    const bool special = title.contains(QStringLiteral("spéciaux"));
    box->setObjectName(special ? QStringLiteral("specialSectionHeader") : QStringLiteral("standardSectionHeader"));
    QColor tint = color;
    tint.setAlphaF(0.10);
    QColor border = color;
    border.setAlphaF(0.30);
    // QLabel is itself a QFrame, so the rule names the box to keep its border off the labels
    // inside. The colours are written with HexArgb because the default form of name() leaves out
    // the transparency.
    box->setStyleSheet(QStringLiteral("QFrame#%1 { background: %2; border: 1px solid %3; border-radius: 10px; }")
                           .arg(box->objectName(), tint.name(QColor::HexArgb), border.name(QColor::HexArgb)));
    auto *row = new QHBoxLayout(box);
    row->setContentsMargins(12, 9, 12, 9);
    row->setSpacing(8);
    auto *icon = new QLabel;
    icon->setPixmap(Icons::pixmap(special ? Icons::Shape::Star : Icons::Shape::BookList, color, 20));
    icon->setStyleSheet(QStringLiteral("background: transparent; border: none;"));
    row->addWidget(icon);
    // Cut with "…" in a narrow sidebar rather than widening it.
    auto *label = new ElidedLabel;
    label->setText(title);
    label->setStyleSheet(QStringLiteral("background: transparent; border: none; color: %1; font-weight: 700; font-size: 16px;")
                             .arg(color.name()));
    row->addWidget(label, 1);
    auto *badge = new QLabel(QString::number(count));
    badge->setObjectName(special ? QStringLiteral("specialCountBadge") : QStringLiteral("standardCountBadge"));
    badge->setAlignment(Qt::AlignCenter);
    badge->setMinimumWidth(28);
    badge->setStyleSheet(QStringLiteral("background: %1; color: white; font-weight: 700; border-radius: 11px; padding: 2px 8px;")
                             .arg(color.name()));
    row->addWidget(badge);
    return box;
}

QWidget *SectionedQuestionGrid::_buildSubjectGrid(const QList<int> &numbers, bool special)
{
    auto *grid = new CardGrid;
    grid->setObjectName(special ? QStringLiteral("specialCards") : QStringLiteral("standardCards"));
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    // Lets the column give the grid the height its rows need at the current width.
    policy.setHeightForWidth(true);
    grid->setSizePolicy(policy);
    // Read from the preferences at each build, which is why refreshProgress only has to rebuild.
    const StudyProgress progress(m_services.preferences);
    for (int number : numbers) {
        const CardState state = cardState(m_params, number, special);
        // The grid is passed as the parent: it owns the card and finds it again among its direct
        // children when placing it.
        auto *card = new SubjectCard(number, special, state, progress.lesson(m_params.language, special, number), grid);
        // An unavailable card is still an enabled widget and does emit clicked, so the test has to
        // be made here. The state is captured by value and is the one the card was drawn with.
        connect(card, &QAbstractButton::clicked, this, [this, number, special, state] {
            if (state.enabled && m_onQuestionSelected)
                m_onQuestionSelected(number, special);
        });
    }
    return grid;
}

QWidget *SectionedQuestionGrid::_buildEmptySpecialSubjectsMessage()
{
    auto *block = new QWidget;
    block->setObjectName(QStringLiteral("emptySpecialSubjectsMessage"));
    auto *column = new QVBoxLayout(block);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(6);

    // A push button does not wrap its own text, so the words go into a label placed in a layout
    // inside the button.
    auto *bar = new WrappingButton;
    bar->setObjectName(QStringLiteral("guideHintToggle"));
    // The button has no text of its own, so a screen reader needs the words given here.
    bar->setAccessibleName(QStringLiteral("En attente de vos sujets personnalisés."));
    bar->setCursor(Qt::PointingHandCursor);
    bar->setStyleSheet(Theme::styled(QStringLiteral("QPushButton { background: %1; border: 1px solid @specialOutline; border-radius: 8px;"
                                                    " padding: 10px 12px; text-align: left; }"))
                           .arg(Theme::specialPale.name()));
    auto *barRow = new QHBoxLayout(bar);
    barRow->setContentsMargins(12, 8, 12, 8);
    auto *text = new QLabel(QStringLiteral("En attente de vos sujets personnalisés."));
    text->setObjectName(QStringLiteral("emptySpecialSubjectsText"));
    text->setStyleSheet(Theme::styled(QStringLiteral("font-weight: 700; font-size: 12pt; color: @specialDark; background: transparent;")));
    // Mouse events pass through the label and the arrow to the button beneath, so a click on the
    // words opens the hint too.
    text->setAttribute(Qt::WA_TransparentForMouseEvents);
    // On as many lines as the sidebar's width needs.
    text->setWordWrap(true);
    barRow->addWidget(text, 1);
    auto *arrow = new QLabel;
    arrow->setPixmap(Icons::pixmap(m_showGuideHint ? Icons::Shape::ChevronUp : Icons::Shape::ChevronDown, Theme::special, 18));
    arrow->setAttribute(Qt::WA_TransparentForMouseEvents);
    barRow->addWidget(arrow);
    bar->setMinimumHeight(42);
    // The flag belongs to the grid and not to this block, because the rebuild throws the block
    // away and creates another with the arrow and hint to match.
    connect(bar, &QPushButton::clicked, this, [this] {
        m_showGuideHint = !m_showGuideHint;
        rebuild();
    });
    column->addWidget(bar);

    if (m_showGuideHint) {
        auto *hint = new QFrame;
        hint->setObjectName(QStringLiteral("guideHint"));
        hint->setStyleSheet(Theme::styled(QStringLiteral("QFrame#guideHint { background: white; border: 1px solid @specialOutline; border-radius: 8px; }")));
        auto *hintColumn = new QVBoxLayout(hint);
        hintColumn->setContentsMargins(10, 10, 10, 10);
        auto *icon = new QLabel;
        icon->setPixmap(Icons::pixmap(Icons::Shape::VideoCollection, Theme::special, 28));
        icon->setStyleSheet(QStringLiteral("border: none;"));
        hintColumn->addWidget(icon, 0, Qt::AlignHCenter);
        // The link's target is only a marker. QLabel does not open links by itself unless told to;
        // it emits linkActivated, and the handler below ignores the target and calls
        // openGuideVideo.
        auto *line = new QLabel(Theme::styled(QStringLiteral(
            "<span style='font-size:8pt'>Découvrez comment en ajouter un en regardant la </span>"
            "<a href='guide' style='color:@special; font-weight:700; text-decoration: underline; font-size:8pt'>vidéo</a>"
            "<span style='font-size:13pt'>.</span>")));
        line->setObjectName(QStringLiteral("guideVideoLink"));
        line->setAccessibleName(QStringLiteral("vidéo"));
        line->setAlignment(Qt::AlignCenter);
        line->setWordWrap(true);
        line->setStyleSheet(QStringLiteral("border: none;"));
        // Lets the link be reached and activated from the keyboard as well as with the mouse.
        line->setTextInteractionFlags(Qt::LinksAccessibleByMouse | Qt::LinksAccessibleByKeyboard);
        connect(line, &QLabel::linkActivated, this, [this] { openGuideVideo(); });
        hintColumn->addWidget(line);
        column->addWidget(hint);
    }
    return block;
}

void SectionedQuestionGrid::openGuideVideo()
{
    const QUrl url(m_services.storageBase + QStringLiteral("/virelo-medias/guidevideo.mp4"));
    LinkLauncher &launcher = m_services.links;
    // When the launcher cannot open the address, the click has no effect and no message is shown.
    if (launcher.canLaunch(url))
        launcher.launch(url);
}
