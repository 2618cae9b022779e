// The lessons are drawn whatever OpenGL the PC offers: where OpenGL cannot
// draw them (no context at all, a version too old, no framebuffer objects,
// or the engine refusing the OpenGL it is given) the video surfaces draw in
// software, the log says why in one line, and the first frame appears.
//
// The way of drawing is chosen once per process, before the first surface,
// so each case runs in a process of its own: this program started again with
// "--premiere-image", with Mesa's own variables limiting what it offers (on
// Windows they reach Mesa through Wine's OpenGL).

#include "player/mpv_player.h"
#include "player/video_surface.h"
#include "test_pattern.h"
#include "test_support.h"

#include <QApplication>
#include <QProcess>
#include <QProcessEnvironment>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QWidget>

#include <clocale>
#include <cstdio>

namespace {

constexpr char childFlag[] = "--premiere-image";

// The child: one surface in a window plays the clip; says how it drew and
// whether the first frame showed the picture.
int showFirstFrame(const QString &clip, bool openGlGiven)
{
    std::setlocale(LC_NUMERIC, "C");
    MpvPlayer::setDefaultOptions({.videoSurface = true, .audioOutput = QStringLiteral("null")});
    QWidget window;
    window.resize(480, 360);
    MpvPlayer player;
    // Given OpenGL as a surface made before the choice would be: only the
    // engine can refuse it then.
    auto *surface = openGlGiven ? new VideoSurface(&player, VideoSurface::Rendering::OpenGl, &window)
                                : new VideoSurface(&player, &window);
    surface->resize(window.size());
    window.show();
    const auto opened = testing::runTask(player.open(clip, MpvPlayer::Start::PausedOnFirstFrame), 60000);
    const bool pictured =
        opened.finished && !opened.error
        && testing::spinUntil([&] { return surface->framesDrawn() > 0 && testing::showsTestPattern(surface->grabPicture()); }, 30000);
    std::printf("rendu=%s image=%s\n", surface->rendering() == VideoSurface::Rendering::OpenGl ? "opengl" : "logiciel",
                pictured ? "oui" : "non");
    if (!opened.finished || opened.error)
        std::printf("ouverture=%s\n", (opened.finished ? opened.errorText : QStringLiteral("trop longue")).toUtf8().constData());
    std::fflush(stdout);
    return 0;
}

} // namespace

class TestVideoRendering : public QObject {
    Q_OBJECT

    QTemporaryDir m_media;
    QString m_clip;

private slots:
    void initTestCase()
    {
        QVERIFY(m_media.isValid());
        m_clip = m_media.filePath(QStringLiteral("lecon.mp4"));
        QVERIFY2(!testing::makeClip(m_clip, 3, QSize(320, 240), false).isEmpty(), "ffmpeg could not make the test clip");
    }

    void firstFrameWhateverOpenGlOffers_data()
    {
        QTest::addColumn<QStringList>("environment");
        QTest::addColumn<bool>("openGlGiven");
        QTest::addColumn<QString>("rendering");
        QTest::addColumn<QString>("why");

        // On Linux, as on a PC with a graphics device (where OpenGL is
        // tried); Windows always tries it.
#ifdef Q_OS_WIN
        const QStringList tried;
#else
        const QStringList tried{QStringLiteral("VIRELO_RENDU_VIDEO=opengl")};
#endif
        QTest::newRow("opengl-usable") << tried << false << "OpenGL" << "";
        // Windows' own OpenGL without a driver. Under Wine Qt itself makes no
        // context then (no software OpenGL beside the program).
        QTest::newRow("opengl-1.1") << tried + QStringList{QStringLiteral("MESA_GL_VERSION_OVERRIDE=1.1")} << false
                                    << "logiciel"
#ifdef Q_OS_WIN
                                    << "OpenGL inutilisable : aucun contexte OpenGL n'a pu être créé";
#else
                                    << "OpenGL inutilisable : OpenGL 1.1 (« 1.1 Mesa";
#endif
        QTest::newRow("no-framebuffer-objects")
            << tried
                   + QStringList{QStringLiteral("MESA_GL_VERSION_OVERRIDE=2.1"),
                                 QStringLiteral("MESA_EXTENSION_OVERRIDE=-GL_ARB_framebuffer_object")}
            << false << "logiciel" << "OpenGL inutilisable : pas de framebuffer objects dans OpenGL 2.1";
        // Enough for a QOpenGLWidget, not for the engine's renderer (2.1).
        QTest::newRow("engine-refuses-opengl-2.0")
            << QStringList{QStringLiteral("MESA_GL_VERSION_OVERRIDE=2.0")} << true << "logiciel"
            << "le lecteur refuse son contexte OpenGL : ";
#ifndef Q_OS_WIN
        // A display without OpenGL (a remote session without GLX).
        QTest::newRow("no-opengl") << tried + QStringList{QStringLiteral("QT_XCB_GL_INTEGRATION=none")} << false
                                          << "logiciel" << "OpenGL inutilisable : aucun contexte OpenGL n'a pu être créé";
#endif
    }

    void firstFrameWhateverOpenGlOffers()
    {
        QFETCH(QStringList, environment);
        QFETCH(bool, openGlGiven);
        QFETCH(QString, rendering);
        QFETCH(QString, why);

#ifdef Q_OS_WIN
        // Under Wine, Mesa reads the Linux environment the test was started
        // with, not the one a Windows program gives its child: each limited
        // case is a ctest of its own that sets it (tests/CMakeLists.txt).
        for (const QString &variable : environment) {
            const QString name = variable.section(QLatin1Char('='), 0, 0);
            if (name.startsWith(QLatin1String("MESA_")) && qEnvironmentVariable(qPrintable(name)) != variable.section(QLatin1Char('='), 1))
                QSKIP("Mesa's variables are set by this case's own ctest");
        }
#endif
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        for (const char *name : {"VIRELO_RENDU_VIDEO", "MESA_GL_VERSION_OVERRIDE", "MESA_EXTENSION_OVERRIDE",
                                 "QT_XCB_GL_INTEGRATION", "LIBGL_ALWAYS_SOFTWARE"})
            env.remove(QString::fromLatin1(name));
        for (const QString &variable : environment)
            env.insert(variable.section(QLatin1Char('='), 0, 0), variable.section(QLatin1Char('='), 1));
        // In the address sanitizer's build, the child's leaks are not looked
        // for: the OpenGL driver it loads and unloads leaves allocations the
        // leak checker can no longer name (an "unknown module"). This process
        // is still checked.
        if (env.contains(QStringLiteral("ASAN_OPTIONS")))
            env.insert(QStringLiteral("ASAN_OPTIONS"), env.value(QStringLiteral("ASAN_OPTIONS")) + QStringLiteral(":detect_leaks=0"));
        QProcess child;
        child.setProcessEnvironment(env);
        child.setProcessChannelMode(QProcess::MergedChannels);
        QStringList arguments{QString::fromLatin1(childFlag), m_clip};
        if (openGlGiven)
            arguments << QStringLiteral("opengl");
        child.start(QCoreApplication::applicationFilePath(), arguments);
        QVERIFY(child.waitForFinished(120000));
        const QString output = QString::fromUtf8(child.readAll());
        QVERIFY2(child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0, qPrintable(output));

        // The first frame, drawn the expected way.
        QVERIFY2(output.contains(QStringLiteral("rendu=%1 image=oui").arg(rendering.toLower())), qPrintable(output));
        // One line says how the lessons are drawn, and why.
        const QString said = QStringLiteral("[Lecteur] Affichage des vidéos : logiciel (");
        if (rendering == QLatin1String("logiciel")) {
            QCOMPARE(output.count(said), 1);
            QVERIFY2(output.contains(said + why), qPrintable(output));
        } else {
            QVERIFY2(!output.contains(said), qPrintable(output));
        }
    }
};

int main(int argc, char **argv)
{
    if (argc >= 3 && qstrcmp(argv[1], childFlag) == 0) {
        // The log, in UTF-8 to the output the test reads (on Windows Qt's
        // own would go to the debugger).
        qInstallMessageHandler([](QtMsgType, const QMessageLogContext &, const QString &message) {
            std::printf("%s\n", message.toUtf8().constData());
        });
        QApplication app(argc, argv);
        return showFirstFrame(QString::fromLocal8Bit(argv[2]), argc >= 4 && qstrcmp(argv[3], "opengl") == 0);
    }
    QApplication app(argc, argv);
    TestVideoRendering test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_video_rendering.moc"
