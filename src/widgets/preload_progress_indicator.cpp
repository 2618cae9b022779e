#include "widgets/preload_progress_indicator.h"

#include "widgets/icons.h"

#include <QPainter>
#include <QPainterPath>
#include <cmath>

namespace {

const QColor blue(0x19, 0x76, 0xD2);
const QColor green(0x2E, 0x7D, 0x32);
const QColor orange(0xEF, 0x6C, 0x00);
const QColor grey(0x61, 0x61, 0x61);

QString wholePercent(double fraction)
{
    return QString::number(int(std::floor(100.0 * fraction + 1e-9)));
}

void ring(QPainter &p, const QRectF &box, double thickness, const QColor &color, double fraction)
{
    const QRectF r = box.adjusted(thickness / 2, thickness / 2, -thickness / 2, -thickness / 2);
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(QColor(0xE0, 0xE0, 0xE0), thickness));
    p.drawEllipse(r);
    p.setPen(QPen(color, thickness, Qt::SolidLine, Qt::FlatCap));
    p.drawArc(r, 90 * 16, -int(std::clamp(fraction, 0.0, 1.0) * 360 * 16));
}

} // namespace

PreloadProgressIndicator::PreloadProgressIndicator(QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("preloadProgressIndicator"));
    setAccessibleName(QStringLiteral("Téléchargement en arrière-plan"));
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setFixedHeight(126);
}

QSize PreloadProgressIndicator::sizeHint() const
{
    return {800, 126};
}

void PreloadProgressIndicator::setProgress(const PreloadProgress &progress)
{
    m_progress = progress;
    const Face f = face(progress);
    setAccessibleDescription(f.percent + QStringLiteral(" — ") + f.lines.join(QStringLiteral(" — ")));
    update();
}

PreloadProgressIndicator::Face PreloadProgressIndicator::face(const PreloadProgress &p)
{
    Face f;
    if (p.phase == PreloadPhase::panneaux) {
        f.fraction = p.panneauxTotal >= 1 ? double(p.panneauxLoaded) / p.panneauxTotal : 0.0;
        f.title = QStringLiteral("Chargement des panneaux");
        f.lines << QStringLiteral("%1 / %2 images").arg(p.panneauxLoaded).arg(p.panneauxTotal)
                << QStringLiteral("Signalisation routière");
        f.showBar = true;
    } else {
        f.fraction = p.globalSubjectTotal >= 1 ? double(p.processedSubjects) / p.globalSubjectTotal
                     : p.languageCount >= 1    ? double(p.languageIndex) / p.languageCount
                                               : 0.0;
        f.title = QStringLiteral("Chargement des sujets");
        f.lines << (p.globalSubjectTotal >= 1 ? QStringLiteral("Sujets: %1/%2").arg(p.processedSubjects).arg(p.globalSubjectTotal)
                                              : QStringLiteral("Langues: %1/%2").arg(p.languageIndex).arg(p.languageCount));
        f.lines << QStringLiteral("%1 sujets chargés").arg(p.processedSubjects);
        if (p.subjectsInLanguage > 0) {
            f.lines << QStringLiteral("%1 : %2/%3 sujets").arg(p.preloadLanguage).arg(p.subjectPosition).arg(p.subjectsInLanguage);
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
    const Face f = face(m_progress);
    const bool signs = m_progress.phase == PreloadPhase::panneaux;
    const QColor accent = signs ? orange : blue;

    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QLinearGradient band(rect().topLeft(), rect().bottomRight());
    band.setColorAt(0, signs ? QColor(0xFF, 0xF3, 0xE0) : QColor(0xE3, 0xF2, 0xFD));
    band.setColorAt(1, signs ? QColor(0xFF, 0xE0, 0xB2) : QColor(0xBB, 0xDE, 0xFB));
    p.fillRect(rect().adjusted(0, 0, 0, -3), band);
    QLinearGradient shade(0, height() - 3, 0, height());
    shade.setColorAt(0, QColor(0, 0, 0, 28));
    shade.setColorAt(1, QColor(0, 0, 0, 0));
    p.fillRect(QRect(0, height() - 3, width(), 3), shade);

    // The big ring.
    const QRectF circle(16, (height() - 3 - 80) / 2.0, 80, 80);
    ring(p, circle, 6, accent, f.fraction);
    QFont percentFont = font();
    percentFont.setBold(true);
    percentFont.setPixelSize(20);
    p.setFont(percentFont);
    p.setPen(accent);
    p.drawText(circle.adjusted(0, 0, 0, -14), Qt::AlignCenter, f.percent);
    p.drawPixmap(QPointF(circle.center().x() - 8, circle.center().y() + 10),
                 Icons::pixmap(signs ? Icons::Shape::Image : Icons::Shape::Download, accent, 16, devicePixelRatioF()));

    // The column.
    const double left = circle.right() + 20;
    double y = 14;
    QFont title = font();
    title.setBold(true);
    title.setPixelSize(16);
    p.setFont(title);
    p.setPen(QColor(0x21, 0x21, 0x21));
    p.drawText(QPointF(left, y + 16), f.title);
    y += 16 + 8 + 4;
    QFont info = font();
    info.setPixelSize(13);
    p.setFont(info);
    p.setPen(grey);
    for (const QString &line : f.lines) {
        p.drawText(QPointF(left, y + 13), QStringLiteral("•  ") + line);
        y += 13 + 6;
    }
    if (f.showSubject) {
        const bool done = m_progress.downloadProgress >= 1.0;
        const QColor subjectColor = done ? green : blue;
        const QRectF small(width() - 200, (height() - 3 - 36) / 2.0, 36, 36);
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
        p.setPen(grey);
        p.drawText(QRectF(small.right() + 8, small.top(), 150, small.height()), Qt::AlignVCenter | Qt::AlignLeft, f.subjectLabel);
    }
    if (f.showBar) {
        const QRectF track(left, y + 6, std::max(120.0, width() - left - 24), 6);
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(0xFF, 0xE0, 0xB2));
        p.drawRoundedRect(track, 3, 3);
        p.setBrush(orange);
        p.drawRoundedRect(QRectF(track.left(), track.top(), track.width() * std::clamp(f.fraction, 0.0, 1.0), track.height()), 3, 3);
    }
}
