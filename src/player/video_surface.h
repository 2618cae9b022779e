#pragma once

#include <QOpenGLWidget>
#include <QPointer>

class MpvPlayer;

// Draws the frames of a player: the current frame fitted inside the widget
// with its aspect ratio kept, centred on black, with no controls of its own.
//
// A player has one render context, held by one surface at a time. A surface
// takes it the first time it paints (from the surface that held it, if any);
// so when a second surface bound to the same player is shown (the full-screen
// page) the picture moves to it, and moves back when the first one paints
// again, without reloading the file. The context is given up, with this
// widget's GL context current, before that GL context goes away.
class VideoSurface : public QOpenGLWidget {
    Q_OBJECT
public:
    explicit VideoSurface(MpvPlayer *player, QWidget *parent = nullptr);
    ~VideoSurface() override;

    MpvPlayer *player() const { return m_player; }
    bool holdsRenderContext() const;
    // Frames drawn so far (tests and measurements).
    quint64 framesDrawn() const { return m_framesDrawn; }

    // While a view of the panel covers the surface (the lesson is loading),
    // a new frame is drawn into the surface's own buffer at once, without a
    // composition of the window for a picture nobody sees, and the window's
    // compositions leave the buffer alone. Uncovered, the surface shows the
    // frame its buffer holds in the next composition. Under a software
    // OpenGL a composition of a large window with a video frame costs tens of
    // milliseconds, which the player's first frame would wait for.
    void setCovered(bool covered);
    bool isCovered() const { return m_covered; }

signals:
    // A frame of the video was drawn and shown.
    void frameShown();

protected:
    void initializeGL() override;
    void resizeGL(int w, int h) override;
    void paintGL() override;

private:
    friend class MpvPlayer;
    // Frees the player's render context if this surface holds it.
    void releaseRenderContext();
    // Renders the player's frame into the surface's buffer, its GL context current.
    void renderFrame();
    // Draws a new frame: composed into the window, or only into the buffer while covered.
    void drawNewFrame();

    QPointer<MpvPlayer> m_player;
    bool m_drewFrame = false;
    bool m_covered = false;
    // The buffer holds the player's latest frame, drawn while covered.
    bool m_bufferCurrent = false;
    quint64 m_framesDrawn = 0;
};
