#pragma once

#include <QImage>
#include <QPointer>
#include <QWidget>
#include <vector>

class MpvPlayer;
struct mpv_render_param;

// Draws the frames of a player: the current frame fitted inside the widget
// with its aspect ratio kept, centred on black, with no controls of its own.
//
// It draws in one of two ways, the same for every surface of the process:
// - through OpenGL, in a QOpenGLWidget that fills the surface, where OpenGL
//   runs on a graphics processor;
// - in software, into an image painted like any other widget, where OpenGL
//   is itself a software rasteriser (a PC without a graphics driver, a
//   virtual machine). There the OpenGL path costs the processor more for the
//   same picture: loading the rasteriser, compiling the player's shaders in
//   it, and composing the whole window through it at every repaint.
//
// A player has one render context, held by one surface at a time. A surface
// takes it the first time it paints (from the surface that held it, if any);
// so when a second surface bound to the same player is shown (the full-screen
// page) the picture moves to it, and moves back when the first one paints
// again, without reloading the file. Through OpenGL, the context is given up,
// with the surface's GL context current, before that GL context goes away.
class VideoSurface : public QWidget {
    Q_OBJECT
public:
    enum class Rendering { OpenGl, Software };
    // How this process's surfaces draw, chosen at the first call and said in
    // the log: VIRELO_RENDU_VIDEO ("opengl" or "logiciel") when set, else
    // software where this machine's OpenGL can only be a software
    // rasteriser. Software too where OpenGL, asked for or not, cannot draw
    // the lessons (no context, too old, no framebuffer objects); and from
    // the moment the player refuses the OpenGL it is given, for every
    // surface, for the rest of the run.
    static Rendering processRendering();

    explicit VideoSurface(MpvPlayer *player, QWidget *parent = nullptr);
    VideoSurface(MpvPlayer *player, Rendering rendering, QWidget *parent = nullptr);
    ~VideoSurface() override;

    Rendering rendering() const { return m_gl ? Rendering::OpenGl : Rendering::Software; }
    MpvPlayer *player() const;
    bool holdsRenderContext() const;
    // Frames drawn so far (tests and measurements).
    quint64 framesDrawn() const { return m_framesDrawn; }
    // The picture the surface shows now (tests).
    QImage grabPicture();

    // While a view of the panel covers the surface (the lesson is loading),
    // a new frame is drawn into the surface's own buffer at once, without a
    // repaint of the window for a picture nobody sees, and the window's
    // repaints leave the buffer alone. Uncovered, the surface shows the frame
    // its buffer holds at the next repaint. Under a software OpenGL a
    // composition of a large window with a video frame costs tens of
    // milliseconds, which the player's first frame would wait for.
    void setCovered(bool covered);
    bool isCovered() const { return m_covered; }

signals:
    // A frame of the video was drawn and shown.
    void frameShown();

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    friend class MpvPlayer;
    class GlView;

    // OpenGL cannot draw the lessons after all: every surface draws in
    // software from the next turn of the event loop; `why` is said once.
    static void fallBackToSoftware(const QString &why);
    void useSoftware();
    // Takes the player's render context for this surface (its GL context
    // current, through OpenGL); false when the player cannot make one yet.
    bool takeRenderContext();
    // Makes this surface's GL context current again after the surface that
    // held the render context gave it up with its own current.
    void resumeCurrent();
    // Frees the player's render context if this surface holds it.
    void releaseRenderContext();
    // A new frame of the player is ready.
    void drawNewFrame();
    // Software: renders the player's frame into m_frame at the surface's size.
    void renderSoftware();
    void reportShown();

    QPointer<MpvPlayer> m_player;
    GlView *m_gl = nullptr; // through OpenGL only
    bool m_covered = false;
    // The buffer holds the player's latest frame, drawn while covered.
    bool m_bufferCurrent = false;
    quint64 m_framesDrawn = 0;
    // Software: the frame's pixels, lines aligned for the scaler's SIMD code.
    std::vector<uchar> m_pixels;
    uchar *m_frameBits = nullptr; // the first line, in m_pixels
    QImage m_frame;               // over m_frameBits
    bool m_frameUnshown = false;  // drawn into m_frame, not yet painted
};
