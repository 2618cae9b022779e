#pragma once

// The pictures and videos of the demo content: the driving school's logo and
// the sign pictures drawn with QPainter, the lesson videos made by ffmpeg.

#include <QColor>
#include <QImage>
#include <QList>
#include <QString>

namespace demo {

// The shape a sign is drawn in.
enum class SignShape {
    DangerTriangle,   // white triangle, red border
    ProhibitionDisc,  // white disc, red border
    NoEntryDisc,      // red disc, white bar
    MandatoryDisc,    // blue disc, white symbol
    InformationSquare // blue square, white symbol
};

struct SignPicture {
    SignShape shape;
    QString symbol;  // drawn inside the sign
    QString caption; // the sign's name, under it
};

// Loads the bundled system font used by every picture; false when missing.
bool loadPictureFont(QString *error);

QImage drawLogo(const QString &initials);
QImage drawSign(const SignPicture &sign);

// One lesson video: a few seconds on a plain background with the language,
// the subject number and its section burnt in, and a tone.
struct VideoJob {
    QString outputPath;
    QString language;   // first line ("FRANÇAIS")
    QString title;      // large, in the middle ("Sujet 3")
    QString section;    // last line ("Sujet spécial")
    QColor background;
    int toneHz = 440;
};

// Makes the videos with ffmpeg, several at a time. Each file is written
// under a temporary name and renamed when complete. False (with a French
// message) on the first failure.
bool makeVideos(const QList<VideoJob> &jobs, QString *error);

} // namespace demo
