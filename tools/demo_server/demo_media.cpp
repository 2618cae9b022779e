/*
 * Draws the demo's pictures with QPainter and makes its lesson videos by running ffmpeg processes
 * side by side. The two halves share only the font file: pictures use it through the family name
 * that loadPictureFont stores, so that call must come before drawLogo or drawSign, while ffmpeg
 * opens the file itself. Text in the logo and inside the signs goes through one helper that
 * shrinks it until it fits its box. A video is written under a temporary name and takes its final
 * name only once ffmpeg has succeeded, so an interrupted run leaves no half-written file that
 * looks finished.
 */
#include "demo_media.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFont>
#include <QFontDatabase>
#include <QFontMetricsF>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <cmath>
#include <memory>

namespace demo {

namespace {

const QString kFontFile = QStringLiteral("/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf");
// Empty until loadPictureFont succeeds, then read by pictureFont for each text drawn.
QString fontFamily;

const QColor kRed(0xC6, 0x28, 0x28);
const QColor kBlue(0x15, 0x65, 0xC0);
const QColor kInk(0x21, 0x21, 0x21);

QFont pictureFont(qreal pixelSize)
{
    QFont font(fontFamily);
    // QFont refuses a pixel size of zero or less, hence the floor of 1.
    font.setPixelSize(qMax(1, qRound(pixelSize)));
    font.setBold(true);
    return font;
}

// Draws `text` as large as fits in `box` (at most `maxPixels` high).
void drawFitted(QPainter &p, const QRectF &box, const QString &text, const QColor &color, qreal maxPixels)
{
    // Tries sizes downwards in steps of 2 until the measured text fits both ways. From 40 the
    // sizes are 40, 38 and so on to 10; if 10 is still too large the loop ends at 8 with the 10
    // pixel font kept, so a very long text is drawn at that size.
    qreal size = maxPixels;
    QFont font = pictureFont(size);
    while (size > 8) {
        font = pictureFont(size);
        const QRectF needed = QFontMetricsF(font).boundingRect(text);
        if (needed.width() <= box.width() && needed.height() <= box.height())
            break;
        size -= 2;
    }
    p.setFont(font);
    p.setPen(color);
    p.drawText(box, Qt::AlignCenter, text);
}

} // namespace

bool loadPictureFont(QString *error)
{
    // addApplicationFont gives -1 when the file can't be loaded; the empty list then stands for
    // both that case and a file without families.
    const int id = QFontDatabase::addApplicationFont(kFontFile);
    const QStringList families = id >= 0 ? QFontDatabase::applicationFontFamilies(id) : QStringList();
    if (families.isEmpty()) {
        if (error)
            *error = QStringLiteral("police introuvable : %1 (paquet fonts-dejavu-core)").arg(kFontFile);
        return false;
    }
    fontFamily = families.first();
    return true;
}

QImage drawLogo(const QString &initials)
{
    const int size = 256;
    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    // A new QImage holds undefined pixels, so it is cleared first; the corners outside the rounded
    // square stay transparent.
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);

    QLinearGradient gradient(0, 0, size, size);
    gradient.setColorAt(0, QColor(0x1E, 0x88, 0xE5));
    gradient.setColorAt(1, QColor(0x0D, 0x47, 0xA1));
    p.setPen(Qt::NoPen);
    p.setBrush(gradient);
    p.drawRoundedRect(QRectF(8, 8, size - 16, size - 16), 44, 44);

    // a steering wheel
    const QPointF centre(size / 2.0, 120);
    // Without this the ellipse would be filled with the gradient brush still set from the
    // background.
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(Qt::white, 12));
    p.drawEllipse(centre, 60, 60);
    p.setPen(QPen(Qt::white, 10, Qt::SolidLine, Qt::RoundCap));
    // The 12 pixel rim covers radii 54 to 66, so spokes ending 56 and 58 from the centre run into
    // it without a gap.
    p.drawLine(centre + QPointF(-56, 6), centre + QPointF(56, 6));
    p.drawLine(centre + QPointF(0, 14), centre + QPointF(0, 58));
    p.setBrush(Qt::white);
    p.setPen(Qt::NoPen);
    p.drawEllipse(centre + QPointF(0, 8), 16, 16);

    // a star above the wheel
    QPainterPath star;
    const QPointF starCentre(size / 2.0, 36);
    // Ten points 36 degrees apart, alternating between radius 20 and 8, give five tips. The angle
    // starts at -90 degrees because y grows downwards, which puts the first tip on top. The lowest
    // tips reach about y = 52, just above the rim, which starts at 54.
    for (int i = 0; i < 10; ++i) {
        const qreal radius = i % 2 == 0 ? 20 : 8;
        const qreal angle = -M_PI / 2 + i * M_PI / 5;
        const QPointF point = starCentre + QPointF(radius * std::cos(angle), radius * std::sin(angle));
        i == 0 ? star.moveTo(point) : star.lineTo(point);
    }
    star.closeSubpath();
    p.setBrush(QColor(0xFF, 0xC1, 0x07));
    p.drawPath(star);

    drawFitted(p, QRectF(28, 190, size - 56, 46), initials, Qt::white, 40);
    return image;
}

QImage drawSign(const SignPicture &sign)
{
    const int width = 320;
    const int height = 380;
    QImage image(width, height, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::white);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);

    const QRectF area(30, 20, 260, 260);
    const QPointF centre = area.center();
    // The box for symbols on discs: 140 by 140 in the middle of the 260 pixel area. The triangle
    // and the square replace it below, and the no-entry disc empties it.
    QRectF symbolBox = area.adjusted(60, 60, -60, -60);
    QColor symbolColor = kInk;

    switch (sign.shape) {
    case SignShape::DangerTriangle: {
        QPainterPath triangle;
        triangle.moveTo(centre.x(), area.top() + 6);
        triangle.lineTo(area.right() - 4, area.bottom() - 20);
        triangle.lineTo(area.left() + 4, area.bottom() - 20);
        triangle.closeSubpath();
        // Half of the 26 pixel border falls outside the path. The round join keeps the tips from
        // growing into long points beyond the area.
        p.setPen(QPen(kRed, 26, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        p.setBrush(Qt::white);
        p.drawPath(triangle);
        // Lower and smaller than the default box, since the triangle is narrow near its top.
        symbolBox = QRectF(centre.x() - 62, area.top() + 96, 124, 110);
        break;
    }
    case SignShape::ProhibitionDisc:
        p.setPen(QPen(kRed, 30));
        p.setBrush(Qt::white);
        p.drawEllipse(centre, 112, 112);
        break;
    case SignShape::NoEntryDisc:
        p.setPen(Qt::NoPen);
        p.setBrush(kRed);
        p.drawEllipse(centre, 126, 126);
        p.setBrush(Qt::white);
        p.drawRect(QRectF(centre.x() - 90, centre.y() - 22, 180, 44));
        // A null box means no symbol is drawn, even if the sign has one: the white bar takes its
        // place.
        symbolBox = QRectF();
        break;
    case SignShape::MandatoryDisc:
        p.setPen(QPen(Qt::white, 6));
        p.setBrush(kBlue);
        p.drawEllipse(centre, 124, 124);
        symbolColor = Qt::white;
        break;
    case SignShape::InformationSquare:
        p.setPen(QPen(Qt::white, 6));
        p.setBrush(kBlue);
        p.drawRoundedRect(area.adjusted(6, 6, -6, -6), 22, 22);
        symbolColor = Qt::white;
        // A square has usable corners, so its symbol gets 180 by 180 instead of 140 by 140.
        symbolBox = area.adjusted(40, 40, -40, -40);
        break;
    }
    if (!symbolBox.isNull() && !sign.symbol.isEmpty())
        drawFitted(p, symbolBox, sign.symbol, symbolColor, 120);

    // the sign's name under it, on up to two lines
    p.setPen(kInk);
    p.setFont(pictureFont(19));
    p.drawText(QRectF(12, area.bottom() + 10, width - 24, height - area.bottom() - 16),
               Qt::AlignHCenter | Qt::AlignTop | Qt::TextWordWrap, sign.caption);
    return image;
}

bool makeVideos(const QList<VideoJob> &jobs, QString *error)
{
    if (jobs.isEmpty())
        return true;
    // Must outlive the ffmpeg processes, which read their texts from it. It is deleted on return,
    // and the loop below returns only after the last process has ended.
    QTemporaryDir labels;
    if (!labels.isValid()) {
        if (error)
            *error = QStringLiteral("dossier temporaire impossible : %1").arg(labels.errorString());
        return false;
    }
    // The texts go through files: drawtext then needs no escaping of accents,
    // colons or quotes.
    auto writeLabel = [&](int index, const char *kind, const QString &text) {
        // The job's index keeps parallel jobs apart, as in 0-titre.txt and 1-titre.txt.
        const QString path = labels.filePath(QStringLiteral("%1-%2.txt").arg(index).arg(QLatin1String(kind)));
        QFile file(path);
        if (file.open(QIODevice::WriteOnly))
            file.write(text.toUtf8());
        return path;
    };
    auto arguments = [&](int index, const VideoJob &job, const QString &partPath) {
        const QString font = QStringLiteral("fontfile=") + kFontFile;
        const QString centred = QStringLiteral(":fontcolor=white:x=(w-text_w)/2");
        // expansion=none prints a percent sign in a label as it stands; only the last drawtext
        // expands, to show the running time, and its colon is escaped because colons separate
        // options. The single arg call with several values replaces all markers in one pass, so a
        // value containing %2 is left alone.
        const QString filters =
            QStringLiteral("drawtext=%1:expansion=none:textfile=%2%3:fontsize=20:y=22,"
                           "drawtext=%1:expansion=none:textfile=%4%3:fontsize=46:y=(h-text_h)/2-6,"
                           "drawtext=%1:expansion=none:textfile=%5%3:fontsize=16:y=h-50,"
                           "drawtext=%1:text='%{pts\\:hms}':fontcolor=white@0.7:fontsize=11:x=w-tw-6:y=h-th-6")
                .arg(font, writeLabel(index, "langue", job.language), centred, writeLabel(index, "titre", job.title),
                     writeLabel(index, "section", job.section));
        // Two generated inputs, a plain colour and a tone, each 3 seconds long; at 15 images per
        // second that makes 45 images. The format is named explicitly because ffmpeg can't derive
        // it from the .part suffix, and -y overwrites a .part left by an earlier run. Each encoder
        // gets one thread, as the parallel work comes from running several processes.
        return QStringList{
            QStringLiteral("-hide_banner"), QStringLiteral("-loglevel"), QStringLiteral("error"), QStringLiteral("-nostdin"),
            QStringLiteral("-y"),
            QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
            QStringLiteral("color=c=%1:s=320x180:d=3:r=15").arg(job.background.name().replace(QLatin1Char('#'), QStringLiteral("0x"))),
            QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
            QStringLiteral("sine=frequency=%1:duration=3:sample_rate=22050").arg(job.toneHz),
            QStringLiteral("-vf"), filters,
            QStringLiteral("-af"), QStringLiteral("volume=0.25"),
            QStringLiteral("-c:v"), QStringLiteral("libx264"), QStringLiteral("-preset"), QStringLiteral("veryfast"),
            QStringLiteral("-tune"), QStringLiteral("stillimage"), QStringLiteral("-crf"), QStringLiteral("30"),
            QStringLiteral("-pix_fmt"), QStringLiteral("yuv420p"), QStringLiteral("-threads"), QStringLiteral("1"),
            QStringLiteral("-c:a"), QStringLiteral("aac"), QStringLiteral("-b:a"), QStringLiteral("32k"), QStringLiteral("-ac"), QStringLiteral("1"),
            QStringLiteral("-shortest"), QStringLiteral("-movflags"), QStringLiteral("+faststart"),
            QStringLiteral("-f"), QStringLiteral("mp4"), partPath,
        };
    };

    struct Running {
        std::unique_ptr<QProcess> process;
        // Points into the caller's list, which must not change during the call.
        const VideoJob *job;
        QString partPath;
    };
    // Running holds a unique_ptr and can't be copied, which QList needs of its elements; hence the
    // shared_ptr.
    QList<std::shared_ptr<Running>> running;
    const int parallel = qMax(2, QThread::idealThreadCount());
    qsizetype next = 0;
    QString failure;

    // A failure stops new jobs from starting, but the loop goes on until those already running
    // have ended and been tidied up.
    while ((next < jobs.size() && failure.isEmpty()) || !running.isEmpty()) {
        while (failure.isEmpty() && next < jobs.size() && running.size() < parallel) {
            const VideoJob &job = jobs[next];
            QDir().mkpath(QFileInfo(job.outputPath).absolutePath());
            auto run = std::make_shared<Running>();
            run->process = std::make_unique<QProcess>();
            run->job = &job;
            run->partPath = job.outputPath + QStringLiteral(".part");
            run->process->start(QStringLiteral("ffmpeg"), arguments(int(next), job, run->partPath));
            // A process that doesn't start is never added to the running list, so only the failure
            // text remains of it.
            if (!run->process->waitForStarted(10000)) {
                failure = QStringLiteral("ffmpeg ne démarre pas (%1) : installez-le avec scripts/setup")
                              .arg(run->process->errorString());
                break;
            }
            running.append(run);
            ++next;
        }
        for (qsizetype i = 0; i < running.size(); ++i) {
            Running &run = *running[i];
            // waitForFinished also returns false for a process that has already ended, so the
            // state tells that case from a timeout. The 20 ms wait keeps this polling loop from
            // spinning.
            if (!run.process->waitForFinished(20) && run.process->state() != QProcess::NotRunning)
                continue;
            // The exit code means something only after a normal exit, so a crash is tested first.
            if (run.process->exitStatus() != QProcess::NormalExit || run.process->exitCode() != 0) {
                // Only the first failure is reported; later ones are often just its consequences.
                if (failure.isEmpty())
                    failure = QStringLiteral("ffmpeg a échoué pour %1 : %2")
                                  .arg(run.job->outputPath, QString::fromLocal8Bit(run.process->readAllStandardError()).trimmed());
                QFile::remove(run.partPath);
            } else {
                // QFile::rename doesn't replace an existing file, so an older video has to go
                // first.
                QFile::remove(run.job->outputPath);
                if (!QFile::rename(run.partPath, run.job->outputPath) && failure.isEmpty())
                    failure = QStringLiteral("impossible de renommer %1").arg(run.partPath);
            }
            running.removeAt(i);
            // The next run moves into place i after the removal; stepping back makes the loop's
            // ++i land on it instead of skipping it.
            --i;
        }
    }
    // Videos completed before the failure stay in place under their final names.
    if (!failure.isEmpty()) {
        if (error)
            *error = failure;
        return false;
    }
    return true;
}

} // namespace demo
