#include "player/video_surface.h"

#include "player/mpv_engine.h"
#include "player/mpv_player.h"

#include <QOpenGLContext>
#include <QOpenGLFunctions>

namespace {

void *getProcAddress(void *, const char *name)
{
    QOpenGLContext *context = QOpenGLContext::currentContext();
    return context ? reinterpret_cast<void *>(context->getProcAddress(name)) : nullptr;
}

} // namespace

VideoSurface::VideoSurface(MpvPlayer *player, QWidget *parent)
    : QOpenGLWidget(parent), m_player(player)
{
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setFocusPolicy(Qt::NoFocus);
    if (m_player) {
        connect(m_player, &MpvPlayer::frameReady, this, [this] {
            if (holdsRenderContext())
                update();
        });
    }
    if (m_player) {
        // The engine came after this surface's GL context: take the render
        // context now, as initializeGL would have, even while covered.
        connect(m_player, &MpvPlayer::engineStarted, this, [this] {
            if (!context() || !context()->isValid() || m_player->hasRenderContext())
                return;
            makeCurrent();
            m_player->attachSurface(this, &getProcAddress, nullptr);
            doneCurrent();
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

void VideoSurface::initializeGL()
{
    // Reparenting recreates the GL context: give the render context up first.
    connect(context(), &QOpenGLContext::aboutToBeDestroyed, this, &VideoSurface::releaseRenderContext,
            Qt::DirectConnection);
    // The player can open files from now on, even while this surface is
    // covered by another view and not painted.
    if (m_player)
        m_player->attachSurface(this, &getProcAddress, nullptr);
}

void VideoSurface::paintGL()
{
    QOpenGLFunctions *gl = context()->functions();
    gl->glClearColor(0, 0, 0, 1);
    gl->glClear(GL_COLOR_BUFFER_BIT);
    if (!m_player)
        return;
    if (!holdsRenderContext() && !m_player->attachSurface(this, &getProcAddress, nullptr))
        return;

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
    m_drewFrame = true;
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
