#include "player/video_surface.h"

#include "platform/log.h"
#include "player/mpv_engine.h"
#include "player/mpv_player.h"

#include <QCoreApplication>
#include <QDir>
#include <QGuiApplication>
#include <QFile>
#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QOpenGLFunctions>
#include <QOpenGLWidget>
#include <QPainter>
#include <QRegularExpression>
#include <optional>
#include <utility>
#include <vector>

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

// Whether this machine's OpenGL can only be a software rasteriser, known
// without loading it: Qt told to use its software OpenGL; on Linux, no DRM
// device for Mesa's hardware drivers nor NVIDIA's own device files, or
// LIBGL_ALWAYS_SOFTWARE forcing Mesa's rasterisers. Otherwise OpenGL is
// taken to run on the graphics processor.
bool openGlIsSoftwareOnly()
{
    if (QCoreApplication::testAttribute(Qt::AA_UseSoftwareOpenGL) || qgetenv("QT_OPENGL").trimmed() == "software")
        return true;
#ifdef Q_OS_LINUX
    const QByteArray forced = qgetenv("LIBGL_ALWAYS_SOFTWARE").trimmed().toLower();
    if (!forced.isEmpty() && forced != "0" && forced != "false")
        return true;
    const QStringList devices =
        QDir(QStringLiteral("/dev/dri"))
            .entryList({QStringLiteral("renderD*"), QStringLiteral("card*")}, QDir::System | QDir::Files);
    return devices.isEmpty() && !QFile::exists(QStringLiteral("/dev/nvidia0"));
#else
    return false;
#endif
}

// Why this machine's OpenGL cannot draw the lessons, found by making a
// context once, before any QOpenGLWidget is composed into a window (a
// QOpenGLWidget whose context cannot be made takes the whole window down);
// empty when it can. The player's OpenGL renderer needs OpenGL 2.1 or
// OpenGL ES 2.0, and framebuffer objects, as a QOpenGLWidget does. Windows without
// its graphics driver offers OpenGL 1.1 ("GDI Generic"), and Qt, finding it
// too old and no software OpenGL of its own beside the program, makes no
// context at all.
QString openGlShortfall()
{
    QOpenGLContext context;
    if (!context.create())
        return QStringLiteral("aucun contexte OpenGL n'a pu être créé");
    QOffscreenSurface surface;
    surface.setFormat(context.format());
    surface.create();
    if (!surface.isValid() || !context.makeCurrent(&surface))
        return QStringLiteral("le contexte OpenGL n'a pas pu être activé");
    QOpenGLFunctions *gl = context.functions();
    const auto text = [gl](GLenum name) {
        const auto *value = reinterpret_cast<const char *>(gl->glGetString(name));
        return QString::fromLatin1(value ? value : "").trimmed();
    };
    const QString version = text(GL_VERSION);
    const QString renderer = text(GL_RENDERER);
    const bool es = context.isOpenGLES();
    // "2.1 Mesa 22.3.6", "1.1.0", "OpenGL ES 3.2 Mesa …": the first number pair.
    const QRegularExpressionMatch number = QRegularExpression(QStringLiteral("(\\d+)\\.(\\d+)")).match(version);
    const int found = number.hasMatch() ? number.captured(1).toInt() * 10 + number.captured(2).toInt() : 0;
    QString shortfall;
    if (found < (es ? 20 : 21))
        shortfall = QStringLiteral("OpenGL %1 (« %2 », %3), il faut OpenGL 2.1 ou OpenGL ES 2.0")
                        .arg(number.captured(0), logSafe(version), logSafe(renderer));
    // The engine's framebuffer objects: OpenGL 3.0's, or the ARB extension's
    // (with only the older EXT one it draws nothing at all).
    else if (!gl->hasOpenGLFeature(QOpenGLFunctions::Framebuffers)
             || (!es && found < 30 && !context.hasExtension(QByteArrayLiteral("GL_ARB_framebuffer_object"))))
        shortfall = QStringLiteral("pas de framebuffer objects dans OpenGL %1 (%2)").arg(number.captured(0), logSafe(renderer));
    context.doneCurrent();
    return shortfall;
}

// The layout of a QImage::Format_RGB32 pixel in memory, as mpv names it.
#if Q_BYTE_ORDER == Q_LITTLE_ENDIAN
char softwareFormat[] = "bgr0";
#else
char softwareFormat[] = "0rgb";
#endif

constexpr qsizetype lineAlignment = 64;

} // namespace

// --- through OpenGL -----------------------------------------------------------------------

class VideoSurface::GlView : public QOpenGLWidget {
public:
    explicit GlView(VideoSurface *surface) : QOpenGLWidget(surface), m_surface(surface)
    {
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setFocusPolicy(Qt::NoFocus);
        // The buffer keeps its picture from one composition to the next: a
        // frame drawn while covered is still there when the surface is uncovered.
        setUpdateBehavior(QOpenGLWidget::PartialUpdate);
        connect(this, &QOpenGLWidget::frameSwapped, this, [this] {
            if (std::exchange(m_drewFrame, false) && m_surface->holdsRenderContext())
                m_surface->reportShown();
        });
    }

    bool attach()
    {
        mpv_opengl_init_params glInit{&getProcAddress, nullptr};
        char apiType[] = MPV_RENDER_API_TYPE_OPENGL;
        mpv_render_param params[] = {
            {MPV_RENDER_PARAM_API_TYPE, apiType},
            {MPV_RENDER_PARAM_OPENGL_INIT_PARAMS, &glInit},
            {MPV_RENDER_PARAM_INVALID, nullptr},
        };
        QString refusal;
        if (m_surface->m_player->attachSurface(m_surface, params, &refusal))
            return true;
        // The player's renderer asks more of OpenGL than the probe could see.
        if (!refusal.isEmpty())
            fallBackToSoftware(QStringLiteral("le lecteur refuse son contexte OpenGL : %1").arg(refusal));
        return false;
    }

    bool hasContext() const { return context() && context()->isValid(); }

    // The engine came after this view's GL context: take the render context
    // now, as initializeGL would have, even while covered.
    void attachLate()
    {
        if (!hasContext())
            return;
        makeCurrent();
        attach();
        doneCurrent();
        if (!m_surface->m_covered)
            update();
    }

    void drawNewFrame()
    {
        m_surface->m_bufferCurrent = false;
        if (!m_surface->m_covered || !hasContext()) {
            update();
            return;
        }
        makeCurrent();
        renderFrame();
        // The window's composition reads this buffer from another context.
        context()->functions()->glFlush();
        doneCurrent();
        m_surface->m_bufferCurrent = true;
    }

    // Frees the render context with this view's GL context current, in which
    // mpv made its GL objects.
    void release()
    {
        const bool current = hasContext();
        if (current)
            makeCurrent();
        m_surface->m_player->detachSurface(m_surface);
        if (current)
            doneCurrent();
    }

protected:
    void initializeGL() override
    {
        m_surface->m_bufferCurrent = false; // a new context, a new buffer
        warnIfSoftwareRasteriser();
        // Reparenting recreates the GL context: give the render context up first.
        connect(context(), &QOpenGLContext::aboutToBeDestroyed, m_surface, &VideoSurface::releaseRenderContext,
                Qt::DirectConnection);
        // The player can open files from now on, even while this surface is
        // covered by another view and not painted.
        if (m_surface->m_player)
            attach();
    }

    void resizeGL(int, int) override { m_surface->m_bufferCurrent = false; }

    void paintGL() override
    {
        if (!m_surface->m_player || (!m_surface->holdsRenderContext() && !attach())) {
            clearToBlack(context());
            return;
        }
        // Nobody sees the buffer while covered: the latest frame is drawn when it comes.
        if (m_surface->m_covered)
            return;
        if (!std::exchange(m_surface->m_bufferCurrent, false))
            renderFrame();
        m_drewFrame = true;
    }

private:
    // OpenGL found to be a software rasteriser where it was not expected
    // (a PC without its graphics driver): said once, for the support.
    void warnIfSoftwareRasteriser()
    {
        static bool said = false;
        if (said)
            return;
        said = true;
        const auto *name = reinterpret_cast<const char *>(context()->functions()->glGetString(GL_RENDERER));
        const QString renderer = QString::fromLatin1(name ? name : "");
        static const char *const rasterisers[] = {"llvmpipe", "softpipe", "Software Rasterizer", "GDI Generic",
                                                  "SwiftShader", "Basic Render Driver"};
        for (const char *rasteriser : rasterisers) {
            if (renderer.contains(QLatin1String(rasteriser), Qt::CaseInsensitive)) {
                logWarning(QStringLiteral("[Lecteur] ⚠️ OpenGL est ici un rendu logiciel (%1) : "
                                          "VIRELO_RENDU_VIDEO=logiciel ménagerait le processeur")
                               .arg(logSafe(renderer)));
                return;
            }
        }
    }

    void renderFrame()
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
        MpvEngine::api().render_context_render(m_surface->m_player->renderContext(), params);
    }

    VideoSurface *m_surface;
    bool m_drewFrame = false;
};

// --- the surface --------------------------------------------------------------------------

namespace {

// How the surfaces draw, once chosen; software from the first refusal of OpenGL on.
std::optional<VideoSurface::Rendering> chosenRendering;

// Every surface alive, all on the interface thread: they follow a refusal together.
std::vector<VideoSurface *> &liveSurfaces()
{
    static std::vector<VideoSurface *> surfaces;
    return surfaces;
}

void sayRendering(VideoSurface::Rendering rendering, const QString &why)
{
    logInfo(QStringLiteral("[Lecteur] Affichage des vidéos : %1 (%2)")
                .arg(rendering == VideoSurface::Rendering::Software ? QStringLiteral("logiciel") : QStringLiteral("OpenGL"),
                     why));
}

} // namespace

VideoSurface::Rendering VideoSurface::processRendering()
{
    if (chosenRendering)
        return *chosenRendering;
    const QByteArray chosen = qgetenv("VIRELO_RENDU_VIDEO").trimmed().toLower();
    Rendering way = Rendering::Software;
    QString why;
    // Qt's platforms without windows on a screen have no OpenGL for
    // a QOpenGLWidget to compose with (drawing one there crashes).
    const QString platform = QGuiApplication::platformName();
    if (chosen == "logiciel") {
        why = QStringLiteral("demandé par VIRELO_RENDU_VIDEO");
    } else if (platform == QLatin1String("offscreen") || platform == QLatin1String("minimal")) {
        why = QStringLiteral("pas d'OpenGL sur la plate-forme « %1 »").arg(platform);
    } else if (chosen != "opengl" && openGlIsSoftwareOnly()) {
        why = QStringLiteral("OpenGL n'est ici qu'un rendu logiciel");
    } else if (const QString shortfall = openGlShortfall(); !shortfall.isEmpty()) {
        // Asked for or not, an OpenGL that cannot draw would leave the lessons black.
        why = QStringLiteral("OpenGL inutilisable : %1").arg(shortfall);
    } else {
        way = Rendering::OpenGl;
        why = chosen == "opengl" ? QStringLiteral("demandé par VIRELO_RENDU_VIDEO") : QStringLiteral("OpenGL du système");
    }
    sayRendering(way, why);
    chosenRendering = way;
    return way;
}

void VideoSurface::fallBackToSoftware(const QString &why)
{
    static bool said = false;
    chosenRendering = Rendering::Software;
    if (!std::exchange(said, true))
        sayRendering(Rendering::Software, why);
    // Not from inside the GL view's own initializeGL or paintGL, which ask.
    QMetaObject::invokeMethod(
        qApp,
        [] {
            const std::vector<VideoSurface *> surfaces = liveSurfaces();
            for (VideoSurface *surface : surfaces)
                surface->useSoftware();
        },
        Qt::QueuedConnection);
}

void VideoSurface::useSoftware()
{
    if (!m_gl)
        return;
    releaseRenderContext();
    delete std::exchange(m_gl, nullptr);
    setAttribute(Qt::WA_OpaquePaintEvent);
    m_bufferCurrent = false;
    if (isVisible() && m_player && !m_player->hasRenderContext())
        takeRenderContext();
    update();
}

VideoSurface::VideoSurface(MpvPlayer *player, QWidget *parent)
    : VideoSurface(player, processRendering(), parent)
{
}

VideoSurface::VideoSurface(MpvPlayer *player, Rendering rendering, QWidget *parent)
    : QWidget(parent), m_player(player)
{
    liveSurfaces().push_back(this);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setFocusPolicy(Qt::NoFocus);
    if (rendering == Rendering::OpenGl) {
        m_gl = new GlView(this);
    } else {
        // Every pixel is painted: the frame, or black.
        setAttribute(Qt::WA_OpaquePaintEvent);
    }
    if (m_player) {
        connect(m_player, &MpvPlayer::frameReady, this, &VideoSurface::drawNewFrame);
        connect(m_player, &MpvPlayer::engineStarted, this, [this] {
            if (m_player->hasRenderContext())
                return;
            if (m_gl)
                m_gl->attachLate();
            else
                takeRenderContext();
        });
    }
}

VideoSurface::~VideoSurface()
{
    std::erase(liveSurfaces(), this);
    releaseRenderContext();
    // Before the GL view's context goes: its last signal finds this surface whole.
    delete std::exchange(m_gl, nullptr);
}

MpvPlayer *VideoSurface::player() const
{
    return m_player;
}

bool VideoSurface::holdsRenderContext() const
{
    return m_player && m_player->renderSurface() == this && m_player->renderContext();
}

QImage VideoSurface::grabPicture()
{
    if (m_gl)
        return m_gl->grabFramebuffer();
    if (!m_covered && !m_bufferCurrent && holdsRenderContext())
        renderSoftware(); // the repaint under way would draw the same
    if (m_covered || m_frame.isNull()) {
        QImage black((QSizeF(size()) * devicePixelRatioF()).toSize(), QImage::Format_RGB32);
        black.fill(Qt::black);
        return black;
    }
    return m_frame.copy();
}

void VideoSurface::setCovered(bool covered)
{
    if (m_covered == covered)
        return;
    m_covered = covered;
    // The frames drawn while covered are in the buffer already; one
    // repaint shows the latest.
    if (!covered) {
        update();
        if (m_gl)
            m_gl->update();
    }
}

void VideoSurface::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    if (m_gl)
        m_gl->setGeometry(rect());
    else
        m_bufferCurrent = false;
}

void VideoSurface::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // Software: the player can open files from now on, even while covered.
    if (!m_gl && m_player && !m_player->hasRenderContext())
        takeRenderContext();
}

void VideoSurface::paintEvent(QPaintEvent *)
{
    if (m_gl)
        return;
    QPainter painter(this);
    if (m_covered || !m_player || (!holdsRenderContext() && !takeRenderContext())) {
        painter.fillRect(rect(), Qt::black);
        return;
    }
    if (!m_bufferCurrent)
        renderSoftware();
    if (m_frame.isNull()) {
        painter.fillRect(rect(), Qt::black);
        return;
    }
    painter.drawImage(QPoint(0, 0), m_frame);
    if (std::exchange(m_frameUnshown, false)) {
        // On screen once the window's buffer is flushed, after this paint.
        QMetaObject::invokeMethod(
            this,
            [this] {
                if (holdsRenderContext())
                    reportShown();
            },
            Qt::QueuedConnection);
    }
}

bool VideoSurface::takeRenderContext()
{
    if (!m_player)
        return false;
    if (m_gl)
        return m_gl->attach();
    char apiType[] = MPV_RENDER_API_TYPE_SW;
    mpv_render_param params[] = {
        {MPV_RENDER_PARAM_API_TYPE, apiType},
        {MPV_RENDER_PARAM_INVALID, nullptr},
    };
    m_bufferCurrent = false;
    return m_player->attachSurface(this, params);
}

void VideoSurface::resumeCurrent()
{
    if (m_gl && m_gl->hasContext())
        m_gl->makeCurrent();
}

void VideoSurface::releaseRenderContext()
{
    if (!holdsRenderContext())
        return;
    if (m_gl)
        m_gl->release();
    else
        m_player->detachSurface(this);
}

void VideoSurface::drawNewFrame()
{
    if (!holdsRenderContext())
        return;
    if (m_gl) {
        m_gl->drawNewFrame();
        return;
    }
    m_bufferCurrent = false;
    // Covered, the frame is drawn now, for the repaint that uncovers it.
    if (m_covered)
        renderSoftware();
    else
        update();
}

void VideoSurface::renderSoftware()
{
    const qreal ratio = devicePixelRatioF();
    const QSize size = (QSizeF(this->size()) * ratio).toSize();
    if (size.isEmpty()) {
        m_frame = QImage();
        return;
    }
    if (m_frame.size() != size) {
        const qsizetype stride = (qsizetype(size.width()) * 4 + lineAlignment - 1) / lineAlignment * lineAlignment;
        m_pixels.assign(size_t(stride * size.height() + lineAlignment), 0);
        m_frameBits = m_pixels.data();
        m_frameBits += (lineAlignment - reinterpret_cast<quintptr>(m_frameBits) % lineAlignment) % lineAlignment;
        m_frame = QImage(m_frameBits, size.width(), size.height(), stride, QImage::Format_RGB32);
        m_frame.setDevicePixelRatio(ratio);
    }
    int frameSize[2] = {size.width(), size.height()};
    size_t stride = size_t(m_frame.bytesPerLine());
    mpv_render_param params[] = {
        {MPV_RENDER_PARAM_SW_SIZE, frameSize},
        {MPV_RENDER_PARAM_SW_FORMAT, softwareFormat},
        {MPV_RENDER_PARAM_SW_STRIDE, &stride},
        {MPV_RENDER_PARAM_SW_POINTER, m_frameBits},
        {MPV_RENDER_PARAM_INVALID, nullptr},
    };
    MpvEngine::api().render_context_render(m_player->renderContext(), params);
    m_bufferCurrent = true;
    m_frameUnshown = true;
}

void VideoSurface::reportShown()
{
    MpvEngine::api().render_context_report_swap(m_player->renderContext());
    ++m_framesDrawn;
    emit frameShown();
}
