#pragma once

#include "widgets/icons.h"

#include <QElapsedTimer>
#include <QList>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <QWidget>

enum class PreloadPhase { videos, panneaux };

// What the background download reports, as the home screen keeps it.
struct PreloadProgress {
    PreloadPhase phase = PreloadPhase::videos;
    QString preloadLanguage;
    int languageIndex = 0;
    int languageCount = 0;
    int subjectPosition = 0;
    int subjectsInLanguage = 0;
    int processedSubjects = 0;
    int globalSubjectTotal = 0;
    int downloadingSubject = 0;
    double downloadProgress = 0.0;
    int panneauxLoaded = 0;
    int panneauxTotal = 0;
    bool paused = false; // the learner paused the download
    QString notice;      // why the download stopped (e.g. too little room), in French
};

class QPushButton;

// The band shown across the home screen while the background download runs:
// a ring with the overall percentage and the lines that say where it is.
class PreloadProgressIndicator : public QWidget {
    Q_OBJECT
public:
    explicit PreloadProgressIndicator(QWidget *parent = nullptr);

    void setProgress(const PreloadProgress &progress);
    const PreloadProgress &progress() const { return m_progress; }
    // "Mettre en pause" while the download runs, "Reprendre" while it is
    // stopped (paused, or for want of room), at the band's end.
    QPushButton *pauseButton() const { return m_pauseButton; }
    static bool isStopped(const PreloadProgress &progress);

signals:
    void pauseRequested();
    void resumeRequested();

public:

    // What the band shows, worked out from the progress (drawn as is).
    struct Face {
        double fraction = 0;   // of the big ring
        QString percent;       // "40%": whole part of 100 × fraction
        QString title;         // "Chargement des sujets" / "Chargement des panneaux"
        QStringList lines;     // the information lines, in order
        QList<Icons::Shape> lineIcons; // the icon of each line
        bool showSubject = false;  // the subject download line
        QString subjectRing;   // its centre: percentage without "%", or "✓"
        QString subjectLabel;  // "Sujet 12"
        bool showBar = false;  // the sign phase's bar
    };
    static Face face(const PreloadProgress &progress);

    QSize sizeHint() const override;

    // A download reports its progress with every piece that arrives, up to
    // hundreds of times a second on a fast link. The band is painted at most
    // every paintIntervalMs, and always ends with the latest progress: in a
    // window composed through OpenGL (the video surface's), each paint is a
    // composition of the whole window, on the thread that also receives the
    // download.
    static constexpr int paintIntervalMs = 100;

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void placeButton();
    void describe();
    void scheduleRepaint();
    void requestPaint();

    PreloadProgress m_progress;
    QPushButton *m_pauseButton = nullptr;
    QElapsedTimer m_lastPaint;
    QTimer m_repaint;
    bool m_paintDue = false; // asked for, not painted yet (a hidden band paints when shown)
};
