// Start-up as a learner feels it: the real program from its process start to
// its window on screen, on the login screen and on a signed-in profile (the
// home screen, up to the selected lesson paused on its first frame), against
// a bare Qt Widgets window (bench_bare_window, built with this bench) and the
// mpv player opening the same plain file paused to its first frame, in the
// same run. Each start begins with the page cache dropped when the bench runs
// as root (else the caches are warm, and the figures say so). Resident memory
// is read after 3 s of idleness.
//
//   build/bin/bench_startup [rounds]   (default 7; needs a display and a keyring:
//                                       scripts/bench provides both)

#include "bench_programs.h"
#include "platform/app_dirs.h"
#include "platform/preferences_store.h"
#include "platform/secure_store.h"
#include "test_support.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocalSocket>
#include <QProcess>
#include <QSet>
#include <QTemporaryDir>
#include <QThread>
#include <cstdio>
#include <cstring>
#include <poll.h>
#include <unistd.h>
#include <vector>
#include <xcb/xcb.h>

namespace {

QString binary(const QString &name)
{
    return QCoreApplication::applicationDirPath() + QLatin1Char('/') + name;
}

// Empties the page cache, so that every start reads its libraries from disk.
bool dropCaches()
{
    if (geteuid() != 0)
        return false;
    ::sync();
    QFile control(QStringLiteral("/proc/sys/vm/drop_caches"));
    return control.open(QIODevice::WriteOnly) && control.write("3\n") == 2;
}

int mappedLibraries(qint64 pid)
{
    QFile maps(QStringLiteral("/proc/%1/maps").arg(pid));
    if (!maps.open(QIODevice::ReadOnly))
        return -1;
    QSet<QByteArray> files;
    for (const QByteArray &line : maps.readAll().split('\n')) {
        const int slash = line.indexOf('/');
        if (slash > 0 && line.contains(".so"))
            files.insert(line.mid(slash));
    }
    return int(files.size());
}

// Top-level windows being mapped on the display, seen as the X server
// reports them (no window manager runs under xvfb-run: they are children of
// the root window).
class MapWatch {
public:
    bool open()
    {
        m_connection = xcb_connect(nullptr, nullptr);
        if (xcb_connection_has_error(m_connection))
            return false;
        m_root = xcb_setup_roots_iterator(xcb_get_setup(m_connection)).data->root;
        const uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
        xcb_change_window_attributes(m_connection, m_root, XCB_CW_EVENT_MASK, &mask);
        const char name[] = "_NET_WM_PID";
        xcb_intern_atom_reply_t *atom =
            xcb_intern_atom_reply(m_connection, xcb_intern_atom(m_connection, 0, std::strlen(name), name), nullptr);
        if (!atom)
            return false;
        m_pidAtom = atom->atom;
        free(atom);
        xcb_flush(m_connection);
        return true;
    }
    ~MapWatch()
    {
        if (m_connection)
            xcb_disconnect(m_connection);
    }
    void drain()
    {
        while (xcb_generic_event_t *event = xcb_poll_for_event(m_connection))
            free(event);
    }
    // Milliseconds on `clock` when a window of `pid` was mapped; -1 on time-out.
    double waitMapped(qint64 pid, const QElapsedTimer &clock, int timeoutMs)
    {
        while (clock.elapsed() < timeoutMs) {
            pollfd fd{xcb_get_file_descriptor(m_connection), POLLIN, 0};
            ::poll(&fd, 1, 50);
            while (xcb_generic_event_t *event = xcb_poll_for_event(m_connection)) {
                const double at = clock.nsecsElapsed() / 1e6;
                const bool mapped = (event->response_type & 0x7f) == XCB_MAP_NOTIFY;
                const auto *map = reinterpret_cast<xcb_map_notify_event_t *>(event);
                const bool ours = mapped && !map->override_redirect && windowPid(map->window) == pid;
                free(event);
                if (ours)
                    return at;
            }
        }
        return -1;
    }

private:
    qint64 windowPid(xcb_window_t window)
    {
        xcb_get_property_reply_t *reply = xcb_get_property_reply(
            m_connection, xcb_get_property(m_connection, 0, window, m_pidAtom, XCB_ATOM_CARDINAL, 0, 1), nullptr);
        qint64 pid = -1;
        if (reply && xcb_get_property_value_length(reply) == 4)
            pid = *static_cast<uint32_t *>(xcb_get_property_value(reply));
        free(reply);
        return pid;
    }

    xcb_connection_t *m_connection = nullptr;
    xcb_window_t m_root = 0;
    xcb_atom_t m_pidAtom = 0;
};

// The program's automation socket (see src/app/automation.h).
class Driver {
public:
    bool connect(const QString &path, int timeoutMs)
    {
        QElapsedTimer clock;
        clock.start();
        while (clock.elapsed() < timeoutMs) {
            m_socket.connectToServer(path);
            if (m_socket.waitForConnected(100))
                return true;
            QThread::msleep(5);
        }
        return false;
    }
    QJsonObject find(const QString &name)
    {
        m_socket.write(QJsonDocument(QJsonObject{{"cmd", "find"}, {"name", name}}).toJson(QJsonDocument::Compact) + '\n');
        m_socket.waitForBytesWritten(2000);
        while (!m_socket.canReadLine()) {
            if (!m_socket.waitForReadyRead(10000))
                return {};
        }
        return QJsonDocument::fromJson(m_socket.readLine()).object();
    }

private:
    QLocalSocket m_socket;
};

struct Start {
    double windowMs = -1;
    double frameMs = -1; // home screen: the lesson loaded, paused on its first frames
    qint64 residentKiB = -1;
    int libraries = -1;
};

class Runner {
public:
    explicit Runner(MapWatch &watch) : m_watch(watch) {}

    // Starts a program, waits for its window (and, with a socket, for the
    // lesson's first frame), lets it idle 3 s, reads its memory, ends it.
    Start run(const QString &program, const QStringList &arguments, const QString &socket = {}, bool idle = true)
    {
        Start start;
        QProcess process;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.remove(QStringLiteral("QT_QPA_PLATFORM"));
        if (!socket.isEmpty())
            env.insert(QStringLiteral("VIRELO_AUTOMATION"), socket);
        // VIRELO_BENCH_LOG_DIR=dir keeps each start's log, its lines stamped
        // with the milliseconds since the process began, to see where time goes.
        const QString logDir = qEnvironmentVariable("VIRELO_BENCH_LOG_DIR");
        QString logFile = QProcess::nullDevice();
        if (!logDir.isEmpty()) {
            env.insert(QStringLiteral("QT_MESSAGE_PATTERN"), QStringLiteral("%{time process} %{message}"));
            logFile = QStringLiteral("%1/%2-%3.log").arg(logDir, QFileInfo(program).fileName()).arg(++m_starts);
        }
        process.setProcessEnvironment(env);
        process.setStandardOutputFile(logFile);
        process.setStandardErrorFile(logFile, QIODevice::Append);
        m_watch.drain();
        QElapsedTimer clock;
        clock.start();
        process.start(program, arguments);
        if (!process.waitForStarted(30000))
            return start;
        start.windowMs = m_watch.waitMapped(process.processId(), clock, 60000);
        if (start.windowMs >= 0 && !socket.isEmpty()) {
            Driver driver;
            if (driver.connect(socket, 30000)) {
                while (clock.elapsed() < 180000) {
                    const QJsonObject loading = driver.find(QStringLiteral("loadingView"));
                    if (loading.value("ok").toBool() && !loading.value("visible").toBool()
                        && driver.find(QStringLiteral("playOverlay")).value("visible").toBool()) {
                        start.frameMs = clock.nsecsElapsed() / 1e6;
                        break;
                    }
                    if (driver.find(QStringLiteral("errorView")).value("visible").toBool()
                        || driver.find(QStringLiteral("networkErrorView")).value("visible").toBool())
                        break;
                    QThread::msleep(10);
                }
            }
        }
        if (idle) {
            QThread::msleep(3000);
            start.residentKiB = bench::residentKiBOf(process.processId());
            start.libraries = mappedLibraries(process.processId());
        }
        process.kill();
        process.waitForFinished(10000);
        return start;
    }

private:
    MapWatch &m_watch;
    int m_starts = 0;
};

QList<double> valuesOf(const QList<Start> &starts, double Start::*field)
{
    QList<double> values;
    for (const Start &s : starts)
        values << s.*field;
    return values;
}

QList<double> memoryOf(const QList<Start> &starts)
{
    QList<double> values;
    for (const Start &s : starts)
        values << s.residentKiB / 1024.0;
    return values;
}

} // namespace

int main(int argc, char **argv)
{
    // The window has to reach a real display: without one, start again under a virtual one.
    if (!bench::ensureDisplay(argc, argv))
        return 1;

    QCoreApplication app(argc, argv);
    const int rounds = argc > 1 ? std::max(1, QByteArray(argv[1]).toInt()) : 7;

    MapWatch watch;
    if (!watch.open()) {
        std::printf("no X display to watch\n");
        return 1;
    }
    const bool cold = dropCaches();
    std::printf("page cache: %s\n", cold ? "dropped before every start (cold)" : "left warm (not root)");

    // The lesson: a plain 20 s 720p clip, served to the program and opened by mpv.
    bench::LessonServer lesson;
    if (!lesson.start())
        return 1;
    fake::FakeContentServer &server = lesson.server;
    QTemporaryDir &media = lesson.media;
    const QString &clipPath = lesson.clipPath;

    // Two profiles: a new learner (login screen) and a signed-in one (home screen).
    testing::TempProfile loginProfile;
    testing::TempProfile homeProfile;
    const AppDirs homeDirs(homeProfile.dataDir());
    homeDirs.ensureExist();
    JsonPreferencesStore(homeDirs.preferencesFile()).setBool(QStringLiteral("is_logged_in"), true);
    KeychainSecureStore keychain(homeDirs.keychainService());
    if (!testing::runTask(keychain.write(QStringLiteral("auth_token"), fake::FakeContentServer::defaultAccount().token)).ok()) {
        std::printf("no secret service: run through scripts/bench\n");
        return 1;
    }
    const QString socket = media.filePath(QStringLiteral("pilote.sock"));
    const QString virelo = binary(QStringLiteral("virelo"));
    const QStringList loginArgs{QStringLiteral("--server-base"), server.baseUrl(), QStringLiteral("--data-dir"),
                                loginProfile.dataDir()};
    const QStringList homeArgs{QStringLiteral("--server-base"), server.baseUrl(), QStringLiteral("--data-dir"),
                               homeProfile.dataDir()};

    // First starts, not measured: the keys are made, the lesson downloaded
    // and its playback copy written, as on a learner's PC after a first use.
    Runner runner(watch);
    if (runner.run(binary(QStringLiteral("bench_bare_window")), {}, {}, false).windowMs < 0
        || runner.run(virelo, loginArgs, {}, false).windowMs < 0 || runner.run(virelo, homeArgs, socket, false).frameMs < 0) {
        std::printf("a first start failed\n");
        return 1;
    }

    QList<Start> bare, login, home;
    QList<double> mpv;
    for (int round = 0; round < rounds; ++round) {
        dropCaches();
        bare << runner.run(binary(QStringLiteral("bench_bare_window")), {});
        dropCaches();
        login << runner.run(virelo, loginArgs);
        dropCaches();
        home << runner.run(virelo, homeArgs, socket);
        dropCaches();
        mpv << bench::mpvFirstFrameMs(clipPath);
        std::printf("round %d: bare window %.0f ms %.1f MiB %d libs | login %.0f ms %.1f MiB %d libs | home window %.0f ms, "
                    "first frame %.0f ms, %.1f MiB %d libs | mpv first frame %.0f ms\n",
                    round + 1, bare.last().windowMs, bare.last().residentKiB / 1024.0, bare.last().libraries,
                    login.last().windowMs, login.last().residentKiB / 1024.0, login.last().libraries, home.last().windowMs,
                    home.last().frameMs, home.last().residentKiB / 1024.0, home.last().libraries, mpv.last());
        std::fflush(stdout);
        if (bare.last().windowMs < 0 || login.last().windowMs < 0 || home.last().frameMs < 0 || mpv.last() < 0) {
            std::printf("a measured start failed\n");
            return 1;
        }
    }

    const bench::Spread bareMs = bench::spread(valuesOf(bare, &Start::windowMs));
    const bench::Spread bareMiB = bench::spread(memoryOf(bare));
    const bench::Spread loginMs = bench::spread(valuesOf(login, &Start::windowMs));
    const bench::Spread loginMiB = bench::spread(memoryOf(login));
    const bench::Spread homeWindowMs = bench::spread(valuesOf(home, &Start::windowMs));
    const bench::Spread homeFrameMs = bench::spread(valuesOf(home, &Start::frameMs));
    const bench::Spread homeMiB = bench::spread(memoryOf(home));
    const bench::Spread mpvMs = bench::spread(mpv);
    std::printf("medians (%s): bare window %.0f ms %.1f MiB; login %.0f ms %.1f MiB; home window %.0f ms, first frame %.0f ms, "
                "%.1f MiB; mpv first frame %.0f ms\n",
                cold ? "cold" : "warm", bareMs.median, bareMiB.median, loginMs.median, loginMiB.median, homeWindowMs.median,
                homeFrameMs.median, homeMiB.median, mpvMs.median);
    bench::figure(cold ? "startup_login_window_cold" : "startup_login_window_warm", loginMs, "ms", bareMs,
                  "<=1.3x_bare_window", loginMs.median <= 1.3 * bareMs.median);
    bench::figure("startup_login_resident", loginMiB, "MiB", bareMiB, "<=1.5x_bare_window",
                  loginMiB.median <= 1.5 * bareMiB.median);
    // The reference of the home screen is a sum: each round's bare window
    // plus that round's mpv first frame.
    QList<double> sums;
    for (int round = 0; round < rounds; ++round)
        sums << bare.at(round).windowMs + mpv.at(round);
    const bench::Spread reference = bench::spread(sums);
    bench::figure(cold ? "startup_home_first_frame_cold" : "startup_home_first_frame_warm", homeFrameMs, "ms", reference,
                  "<=1.3x(bare_window+mpv_first_frame)", homeFrameMs.median <= 1.3 * reference.median);
    return 0;
}
