/*
 * Draws a fixed-height band for a running download: a percentage ring, a few lines of text and a
 * button that pauses or resumes. setProgress stores a report and updates the button and the
 * accessible texts at once, while scheduleRepaint limits how often the band is painted. Both
 * describe and paintEvent take their content from the static face function, so wording and
 * fractions are decided in one place. The button only emits signals; its label changes when a
 * later setProgress brings a different state.
 */
#include "constants/theme.h"
#include "widgets/preload_progress_indicator.h"

#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <cmath>

namespace {

constexpr int bandHeight = 166;

// Rounds down, so 0.999 gives 99 and "100" appears only at the end. The tiny addition makes up for
// binary fractions: 100 × 0.29 comes out just under 29 and would otherwise be shown as 28.
QString wholePercent(double fraction)
{
    return QString::number(int(std::floor(100.0 * fraction + 1e-9)));
}

void ring(QPainter &p, const QRectF &box, double thickness, const QColor &color, double fraction)
{
    // A pen paints half its width on each side of the path, so the circle is drawn half a
    // thickness inside the box. With a thickness of 6 it moves in by 3 and the stroke just touches
    // the box.
    const QRectF r = box.adjusted(thickness / 2, thickness / 2, -thickness / 2, -thickness / 2);
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(Theme::divider, thickness));
    p.drawEllipse(r);
    p.setPen(QPen(color, thickness, Qt::SolidLine, Qt::FlatCap));
    // Qt counts arc angles in sixteenths of a degree, anticlockwise from three o'clock. The arc
    // therefore starts at 90 × 16, the top, and a negative span runs clockwise: a fraction of 0.25
    // gives -1440, a quarter turn.
    p.drawArc(r, 90 * 16, -int(std::clamp(fraction, 0.0, 1.0) * 360 * 16));
}

} // namespace

PreloadProgressIndicator::PreloadProgressIndicator(QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("preloadProgressIndicator"));
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // Tall enough for the fullest face (three lines and the subject under
    // way), so that the band keeps its height from one face to the next.
    setFixedHeight(bandHeight);
    m_repaint.setSingleShot(true);
    connect(&m_repaint, &QTimer::timeout, this, &PreloadProgressIndicator::requestPaint);

    m_pauseButton = new QPushButton(this); // its words: placeButton
    m_pauseButton->setObjectName(QStringLiteral("preloadPauseButton"));
    m_pauseButton->setCursor(Qt::PointingHandCursor);
    m_pauseButton->setStyleSheet(Theme::styled(QStringLiteral(
        "QPushButton { background: white; color: @info; border: 1px solid @info; border-radius: 16px;"
        " padding: 6px 16px; font-size: 13px; font-weight: 600; }"
        "QPushButton:hover { background: @infoLight; }"
        "QPushButton:focus { border: 2px solid @infoDark; }")));
    // The click changes nothing in the band itself. Which signal goes out depends on the last
    // stored progress, the same test that chose the button's words.
    connect(m_pauseButton, &QPushButton::clicked, this, [this] {
        if (isStopped(m_progress))
            emit resumeRequested();
        else
            emit pauseRequested();
    });
    placeButton();
    describe();
}

bool PreloadProgressIndicator::isStopped(const PreloadProgress &progress)
{
    return progress.paused || !progress.notice.isEmpty();
}

void PreloadProgressIndicator::placeButton()
{
    // Stopped (by the learner, or for want of room), the button takes the
    // download up again where it stopped.
    const bool stopped = isStopped(m_progress);
    const QString text = stopped ? QStringLiteral("Reprendre") : QStringLiteral("Mettre en pause");
    const QString what = stopped ? QStringLiteral("Continue le téléchargement là où il s'est arrêté")
                                 : QStringLiteral("Arrête le téléchargement ; ce qui est arrivé est gardé");
    // The name, description and tooltip depend on the same flag as the text, so comparing the text
    // alone is enough to skip all four when nothing changed.
    if (m_pauseButton->text() != text) {
        m_pauseButton->setText(text);
        m_pauseButton->setAccessibleName(text);
        m_pauseButton->setAccessibleDescription(what);
        m_pauseButton->setToolTip(what);
    }
    // The size must follow the new text before the move, because the button is placed from its
    // right edge.
    m_pauseButton->adjustSize();
    m_pauseButton->move(width() - m_pauseButton->width() - 16, 16);
}

void PreloadProgressIndicator::resizeEvent(QResizeEvent *)
{
    // The button is in no layout, so a change of width has to move it back to the right edge.
    placeButton();
}

QSize PreloadProgressIndicator::sizeHint() const
{
    return {800, bandHeight};
}

void PreloadProgressIndicator::setProgress(const PreloadProgress &progress)
{
    // Stored first, since the three calls below all read m_progress. Only the painting is held
    // back; the button and the accessible texts follow each report.
    m_progress = progress;
    placeButton();
    describe();
    scheduleRepaint();
}

void PreloadProgressIndicator::describe()
{
    // Screen readers hear what is drawn: the title ("Téléchargement en
    // pause", "Chargement des sujets", …), then the percentage and the lines.
    const Face f = face(m_progress);
    const QString description = f.percent + QStringLiteral(" — ") + f.lines.join(QStringLiteral(" — "));
    // Both texts are compared before being set, so a report that leaves the words unchanged does
    // not touch the accessible properties.
    if (accessibleName() != f.title)
        setAccessibleName(f.title);
    if (accessibleDescription() != description)
        setAccessibleDescription(description);
}

void PreloadProgressIndicator::scheduleRepaint()
{
    if (m_paintDue || m_repaint.isActive())
        return; // the paint that is due will show this progress
    // Before the first paint the clock is not valid, and the whole interval counts as elapsed, so
    // the first report is painted without delay. Later, a report 30 ms after a paint starts the
    // timer for the remaining 70 ms.
    const qint64 since = m_lastPaint.isValid() ? m_lastPaint.elapsed() : paintIntervalMs;
    if (since >= paintIntervalMs)
        requestPaint();
    else
        m_repaint.start(int(paintIntervalMs - since));
}

void PreloadProgressIndicator::requestPaint()
{
    // update() only queues a paint. The flag stays set until paintEvent runs, and meanwhile
    // scheduleRepaint asks for nothing more.
    m_paintDue = true;
    update();
}

// Depends on its argument alone. Each branch adds to lines and lineIcons together, in the same
// order, because paintEvent pairs them by index.
PreloadProgressIndicator::Face PreloadProgressIndicator::face(const PreloadProgress &p)
{
    Face f;
    // Tested before the phase, so a stopped download shows its subject count and no subject ring
    // or bar, whichever phase it was in.
    if (isStopped(p)) {
        // Stopped: by the learner, or for want of room on the disk.
        f.fraction = p.globalSubjectTotal >= 1 ? double(p.processedSubjects) / p.globalSubjectTotal : 0.0;
        // When the download is paused and also has a notice, the paused title wins, and the notice
        // becomes the first of three lines.
        f.title = p.paused ? QStringLiteral("Téléchargement en pause") : QStringLiteral("Téléchargement arrêté");
        if (!p.notice.isEmpty()) {
            f.lines << p.notice;
            f.lineIcons << Icons::Shape::Download;
        }
        if (p.paused) {
            f.lines << QStringLiteral("Les leçons déjà téléchargées restent disponibles.")
                    << QStringLiteral("« Reprendre » continue là où il s'est arrêté.");
            f.lineIcons << Icons::Shape::VideoCollection << Icons::Shape::CheckCircle;
        }
        f.percent = wholePercent(f.fraction) + QLatin1Char('%');
        return f;
    }
    if (p.phase == PreloadPhase::panneaux) {
        f.fraction = p.panneauxTotal >= 1 ? double(p.panneauxLoaded) / p.panneauxTotal : 0.0;
        f.title = QStringLiteral("Chargement des panneaux");
        f.lines << QStringLiteral("%1 / %2 images").arg(p.panneauxLoaded).arg(p.panneauxTotal)
                << QStringLiteral("Signalisation routière");
        f.lineIcons << Icons::Shape::Image << Icons::Shape::CheckCircle;
        f.showBar = true;
    } else {
        // The subject total gives the fraction when it is known, otherwise the position among the
        // languages, otherwise 0. The tests also prevent a division by zero. With 3 subjects of 12
        // the result is 0.25, shown as "25%".
        f.fraction = p.globalSubjectTotal >= 1 ? double(p.processedSubjects) / p.globalSubjectTotal
                     : p.languageCount >= 1    ? double(p.languageIndex) / p.languageCount
                                               : 0.0;
        f.title = QStringLiteral("Chargement des sujets");
        // Chosen by the same test as the fraction, so that the first line shows the counts behind
        // the percentage.
        f.lines << (p.globalSubjectTotal >= 1 ? QStringLiteral("Sujets: %1/%2").arg(p.processedSubjects).arg(p.globalSubjectTotal)
                                              : QStringLiteral("Langues: %1/%2").arg(p.languageIndex).arg(p.languageCount));
        f.lines << QStringLiteral("%1 sujets chargés").arg(p.processedSubjects);
        f.lineIcons << Icons::Shape::BookList << Icons::Shape::VideoCollection;
        if (p.subjectsInLanguage > 0) {
            f.lines << QStringLiteral("%1 : %2/%3 sujets").arg(p.preloadLanguage).arg(p.subjectPosition).arg(p.subjectsInLanguage);
            f.lineIcons << Icons::Shape::Language;
            // A number of 0 or less means that no subject is under way. The ring is only shown
            // together with the language line above it.
            if (p.downloadingSubject > 0) {
                f.showSubject = true;
                f.subjectRing = p.downloadProgress >= 1.0 ? QStringLiteral("✓") : wholePercent(p.downloadProgress);
                f.subjectLabel = QStringLiteral("Sujet %1").arg(p.downloadingSubject);
            }
        }
    }
    f.percent = wholePercent(f.fraction) + QLatin1Char('%');
    return f;
}

void PreloadProgressIndicator::paintEvent(QPaintEvent *)
{
    // Cleared on any paint, including one Qt asks for itself, and the clock restarts with it. The
    // face is worked out here rather than when the paint was requested, so the newest progress is
    // drawn.
    m_paintDue = false;
    m_lastPaint.start();
    const Face f = face(m_progress);
    const bool signs = m_progress.phase == PreloadPhase::panneaux;
    const QColor accent = signs ? Theme::signsAccent : Theme::info;

    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QLinearGradient band(rect().topLeft(), rect().bottomRight());
    band.setColorAt(0, signs ? Theme::signsBandStart : Theme::infoLight);
    band.setColorAt(1, signs ? Theme::signsBandEnd : Theme::infoLighter);
    // The last 3 pixels are left to the shadow strip below, which is why the heights that follow
    // use height() - 3.
    p.fillRect(rect().adjusted(0, 0, 0, -3), band);
    QLinearGradient shade(0, height() - 3, 0, height());
    shade.setColorAt(0, Theme::shadowSoft);
    shade.setColorAt(1, QColor(Qt::transparent));
    p.fillRect(QRect(0, height() - 3, width(), 3), shade);

    // The big ring.
    const QRectF circle(16, (height() - 3 - 80) / 2.0, 80, 80);
    ring(p, circle, 6, accent, f.fraction);
    QFont percentFont = font();
    percentFont.setBold(true);
    percentFont.setPixelSize(20);
    p.setFont(percentFont);
    p.setPen(accent);
    // Cutting 14 pixels off the bottom of the text box raises the percentage by 7 and leaves room
    // for the icon under it.
    p.drawText(circle.adjusted(0, 0, 0, -14), Qt::AlignCenter, f.percent);
    p.drawPixmap(QPointF(circle.center().x() - 8, circle.center().y() + 10),
                 Icons::pixmap(signs ? Icons::Shape::Image : Icons::Shape::Download, accent, 16, devicePixelRatioF()));

    // The column, centred in the band: the title, the information lines,
    // then the subject under way or the bar of the sign phase.
    constexpr double titleHeight = 20, lineHeight = 17, ringSize = 36;
    const double left = circle.right() + 20;
    const qsizetype lineCount = f.lines.size();
    // The fullest face has three lines and a subject: 20 + 8 + 51 + 8 for the gaps + 44 makes 131.
    // In the 163 pixels above the shadow, the column then starts at y = 16.
    double columnHeight = titleHeight + 8 + lineCount * lineHeight + std::max<qsizetype>(0, lineCount - 1) * 4;
    if (f.showSubject)
        columnHeight += 8 + ringSize;
    if (f.showBar)
        columnHeight += 10 + 6;
    double y = std::max(8.0, (height() - 3 - columnHeight) / 2);

    QFont title = font();
    title.setBold(true);
    title.setPixelSize(16);
    p.setFont(title);
    p.setPen(Theme::textStrong);
    p.drawText(QRectF(left, y, width() - left - 16, titleHeight), Qt::AlignVCenter | Qt::AlignLeft, f.title);
    y += titleHeight + 8;

    QFont info = font();
    info.setPixelSize(13);
    p.setFont(info);
    p.setPen(Theme::textSecondary);
    for (qsizetype i = 0; i < lineCount; ++i) {
        if (i < f.lineIcons.size())
            p.drawPixmap(QPointF(left, y + (lineHeight - 14) / 2), Icons::pixmap(f.lineIcons[i], Theme::textSecondary, 14, devicePixelRatioF()));
        p.drawText(QRectF(left + 18, y, width() - left - 34, lineHeight), Qt::AlignVCenter | Qt::AlignLeft, f.lines[i]);
        y += lineHeight + 4;
    }
    // Takes back the gap added after the last line, which columnHeight does not count.
    y -= 4;

    if (f.showSubject) {
        y += 8;
        const bool done = m_progress.downloadProgress >= 1.0;
        const QColor subjectColor = done ? Theme::success : Theme::info;
        const QRectF small(left, y, ringSize, ringSize);
        ring(p, small, 3, subjectColor, m_progress.downloadProgress);
        QFont centre = font();
        centre.setBold(true);
        centre.setPixelSize(done ? 15 : 10);
        p.setFont(centre);
        p.setPen(subjectColor);
        p.drawText(small, Qt::AlignCenter, f.subjectRing);
        QFont label = font();
        label.setPixelSize(12);
        label.setWeight(QFont::DemiBold);
        p.setFont(label);
        p.setPen(Theme::textSecondary);
        p.drawText(QRectF(small.right() + 8, small.top(), 150, small.height()), Qt::AlignVCenter | Qt::AlignLeft, f.subjectLabel);
    }
    if (f.showBar) {
        // y is not moved on after the subject ring, since face never sets showSubject and showBar
        // together. A block that could appear with either one would need it advanced.
        const QRectF track(left, y + 10, std::max(120.0, width() - left - 24), 6);
        p.setPen(Qt::NoPen);
        p.setBrush(Theme::signsBandEnd);
        p.drawRoundedRect(track, 3, 3);
        p.setBrush(Theme::signsAccent);
        p.drawRoundedRect(QRectF(track.left(), track.top(), track.width() * std::clamp(f.fraction, 0.0, 1.0), track.height()), 3, 3);
    }
}
