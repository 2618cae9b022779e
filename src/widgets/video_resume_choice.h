#pragma once

#include <QWidget>

class QPushButton;

// The choice offered over a lesson left part-way: "Reprendre à MM:SS" or
// "Recommencer". Shown by VideoPlayerSection over its video area; the keys
// are Entrée (resume) and Début (start again), handled by the section.
class VideoResumeChoice : public QWidget {
    Q_OBJECT
public:
    explicit VideoResumeChoice(QWidget *parent = nullptr);

    // The position offered, in seconds, written as the player writes times.
    void setPosition(double seconds, const QString &timeText);
    double position() const { return m_position; }
    QPushButton *resumeButton() const { return m_resume; }
    QPushButton *restartButton() const { return m_restart; }

signals:
    void resumeChosen();
    void restartChosen();

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QPushButton *m_resume;
    QPushButton *m_restart;
    double m_position = 0;
};
