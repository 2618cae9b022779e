// Virelo: the start-up sequence, then the root window.

#include "services/app_context.h"
#include "app/automation.h"
#include "app/startup.h"
#include "app/theme.h"
#include "app/virelo_app.h"
#include "platform/app_dirs.h"
#include "platform/console.h"
#include "platform/crash_report.h"
#include "platform/log.h"
#include "platform/program_version.h"
#include "platform/settings.h"
#include "platform/single_instance.h"
#include "player/playback_copy.h"
#include "services/auth_service.h"
#include "widgets/crash_notice.h"

#include <QApplication>
#include <QPointer>
#include <clocale>
#include <memory>

namespace {

QCoro::Task<void> startAndShow(AppContext &context, std::unique_ptr<VireloApp> &root)
{
    try {
        // A learner who is not signed in sees the login screen first: it uses
        // nothing of the encrypted store, whose key comes from the keychain
        // (libraries to load and a D-Bus exchange). The store is made ready
        // as soon as the window is on screen; signing in waits for it.
        if (!context.authService().isLoggedIn()) {
            context.beginStartUp();
            root = VireloApp::forProgramStart(context, false);
            root->show();
            co_await root->shownOnScreen();
            co_await runStartUp(context);
            context.endStartUp();
            co_return;
        }
        const bool loggedIn = co_await runStartUp(context);
        root = VireloApp::forProgramStart(context, loggedIn);
        root->show();
    } catch (const std::exception &e) {
        logWarning(QStringLiteral("❌ Démarrage interrompu: ") + QString::fromUtf8(e.what()));
        QApplication::exit(1);
    }
}

} // namespace

int main(int argc, char **argv)
{
    installLogFormat();

    // The command line is read before any window system is needed, so that
    // --help and --version work on a machine without a display.
    QCoreApplication::setApplicationName(QStringLiteral("Virelo"));
    const SettingsParse parsed = parseSettings(commandLineArguments(argc, argv));
    // The log of this computer (Windows: %LOCALAPPDATA%\Virelo\logs), where
    // support finds what a windowed program cannot print.
    const QString logDir = AppDirs(parsed.settings.dataDir).localDir() + QStringLiteral("/logs");
    switch (parsed.action) {
    case SettingsParse::Action::ShowHelp:
    case SettingsParse::Action::ShowVersion:
        // The only outputs that join the console the program was typed in.
        attachParentConsole();
        printLine(stdout, parsed.output);
        return 0;
    case SettingsParse::Action::Fail:
#ifdef Q_OS_WIN
        logToFile(logDir, LogRotation::Append);
#endif
        reportStartFailure(parsed.output);
        return 2;
    case SettingsParse::Action::Run:
        break;
    }

    // Step 1: the windowing toolkit and the platform services. The video
    // engine is not loaded here: the first player loads it, off the interface
    // thread, when the home screen needs it (see player/mpv_engine.h); a
    // machine where it cannot load still starts, and the player says so.
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Virelo"));
    QApplication::setApplicationDisplayName(QStringLiteral("Virelo"));
    QApplication::setApplicationVersion(programVersion());
    applyTheme(app);

    // One program per profile, settled before anything of the profile is read.
    SingleInstance instance(AppDirs(parsed.settings.dataDir).appSupportDir());
    switch (instance.claim()) {
    case SingleInstance::Role::Primary:
        break;
    case SingleInstance::Role::Secondary:
        // The running program's log is left alone.
        printLine(stdout, QStringLiteral("Virelo est déjà ouvert pour ce profil : sa fenêtre est mise au premier plan."));
        return 0;
    case SingleInstance::Role::Failed:
#ifdef Q_OS_WIN
        logToFile(logDir, LogRotation::Append);
#endif
        reportStartFailure(QStringLiteral("Virelo ne peut pas démarrer : %1.").arg(instance.error()));
        return 1;
    }

#ifdef Q_OS_WIN
    // A windowed program has no console: its log lines go to a file. Only
    // the program that runs starts a new one (the run before becomes
    // virelo.1.log); a second start never touches it.
    logToFile(logDir, LogRotation::NewRun);
#endif

    // A crash leaves a report for the school's support; one left by the run before is announced once.
    const QString crashes = AppDirs(parsed.settings.dataDir).crashDir();
    installCrashReport(crashes);
    announcePreviousCrash(crashes, parsed.settings.supportNumber);

    // libmpv needs "." as the decimal separator; set once here, on this thread,
    // before any other thread runs.
    std::setlocale(LC_NUMERIC, "C");

    AppContext context(parsed.settings);
    // The plain copies an earlier run left behind (a crash, a power cut, a
    // removal that had to wait).
    PlaybackCopier::removeLeftovers(context.dirs().tempDir());
    Automation::startIfRequested(&app);
    std::unique_ptr<VireloApp> root;
    QObject::connect(&instance, &SingleInstance::activationRequested, &app, [&root] {
        if (!root)
            return; // still starting: the window shows when ready
        root->setWindowState((root->windowState() & ~Qt::WindowMinimized) | Qt::WindowActive);
        root->show();
        root->raise();
        root->activateWindow();
    });
    startAndShow(context, root);
    const int status = QApplication::exec();
    // The players go first, and with them the engine's hold on its copy.
    root.reset();
    // No plain copy of a lesson outlives the program.
    PlaybackCopier::removeAll(context.dirs().tempDir());
    return status;
}
