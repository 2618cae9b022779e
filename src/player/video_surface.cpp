#include "player/video_surface.h"

#include "player/mpv_engine.h"
#include "player/mpv_player.h"

#include <QOpenGLContext>
#include <QOpenGLFunctions>
#include <utility>

namespace {

void *getProcAddress(void *, const char *name)
{
    QOpenGLContext *context = QOpenGLContext::currentContext();
    return context ? reinterpret_cast<void *>(context->getProcAddress(name)) : nullptr;
}

void clearToBlack(QOpenGLContext *context)
{
    QOpenGLFunctions *gl = context->functions();
    gl->glClearColor(0, 0, 0, 1);
    gl->glClear(GL_COLOR_BUFFER_BIT);
}

} // namespace

VideoSurface::VideoSurface(MpvPlayer *player, QWidget *parent)
    : QOpenGLWidget(parent), m_player(player)
{
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setFocusPolicy(Qt::NoFocus);
    // The buffer keeps its picture from one composition to the next: a frame
    // drawn while covered is still there when the surface is uncovered.
    setUpdateBehavior(QOpenGLWidget::PartialUpdate);
    if (m_player) {
        connect(m_player, &MpvPlayer::frameReady, this, &VideoSurface::drawNewFrame);
        // The engine came after this surface's GL context: take the render
        // context now, as initializeGL would have, even while covered.
        connect(m_player, &MpvPlayer::engineStarted, this, [this] {
            if (!context() || !context()->isValid() || m_player->hasRenderContext())
                return;
            makeCurrent();
            m_player->attachSurface(this, &getProcAddress, nullptr);
            doneCurrent();
            if (!m_covered)
                update();
        });
    }
    connect(this, &QOpenGLWidget::frameSwapped, this, [this] {
        if (m_drewFrame && holdsRenderContext()) {
            m_drewFrame = false;
            MpvEngine::api().render_context_report_swap(m_player->renderContext());
            ++m_framesDrawn;
            emit frameShown();
        }
    });
}

VideoSurface::~VideoSurface()
{
    // Before QOpenGLWidget tears its GL context down.
    if (context())
        disconnect(context(), nullptr, this, nullptr);
    releaseRenderContext();
}

bool VideoSurface::holdsRenderContext() const
{
    return m_player && m_player->renderSurface() == this && m_player->renderContext();
}

void VideoSurface::setCovered(bool covered)
{
    if (m_covered == covered)
        return;
    m_covered = covered;
    // The frames drawn while covered are in the buffer already; one
    // composition shows the latest.
    if (!covered)
        update();
}

void VideoSurface::drawNewFrame()
{
    if (!holdsRenderContext())
        return;
    m_bufferCurrent = false;
    if (!m_covered || !context() || !context()->isValid()) {
        update();
        return;
    }
    makeCurrent();
    renderFrame();
    // The window's composition reads this buffer from another context.
    context()->functions()->glFlush();
    doneCurrent();
    m_bufferCurrent = true;
}

void VideoSurface::initializeGL()
{
    m_bufferCurrent = false; // a new context, a new buffer
    // Reparenting recreates the GL context: give the render context up first.
    connect(context(), &QOpenGLContext::aboutToBeDestroyed, this, &VideoSurface::releaseRenderContext,
            Qt::DirectConnection);
    // The player can open files from now on, even while this surface is
    // covered by another view and not painted.
    if (m_player)
        m_player->attachSurface(this, &getProcAddress, nullptr);
}

void VideoSurface::resizeGL(int, int)
{
    m_bufferCurrent = false;
}

void VideoSurface::paintGL()
{
    if (!m_player || (!holdsRenderContext() && !m_player->attachSurface(this, &getProcAddress, nullptr))) {
        clearToBlack(context());
        return;
    }
    // Nobody sees the buffer while covered: the latest frame is drawn when it comes.
    if (m_covered)
        return;
    if (!std::exchange(m_bufferCurrent, false))
        renderFrame();
    m_drewFrame = true;
}

void VideoSurface::renderFrame()
{
    clearToBlack(context());
    const qreal ratio = devicePixelRatioF();
    mpv_opengl_fbo fbo{static_cast<int>(defaultFramebufferObject()), static_cast<int>(width() * ratio),
                       static_cast<int>(height() * ratio), 0};
    int flipY = 1;
    mpv_render_param params[] = {
        {MPV_RENDER_PARAM_OPENGL_FBO, &fbo},
        {MPV_RENDER_PARAM_FLIP_Y, &flipY},
        {MPV_RENDER_PARAM_INVALID, nullptr},
    };
    MpvEngine::api().render_context_render(m_player->renderContext(), params);
}

void VideoSurface::releaseRenderContext()
{
    if (!holdsRenderContext())
        return;
    // mpv frees its GL objects in the context they were made in.
    const bool hasContext = context() && context()->isValid();
    if (hasContext)
        makeCurrent();
    m_player->detachSurface(this);
    if (hasContext)
        doneCurrent();
}
