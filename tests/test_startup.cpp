// The real program started as a learner would: command line, start-up lines
// in order, first screen chosen from the signed-in flag.

#include "build_config.h"
#include "platform/console.h"
#include "platform/log.h"
#include "platform/preferences_store.h"
#include "platform/single_instance.h"
#include "test_support.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#ifdef Q_OS_WIN
#include <windows.h>
#endif

namespace {

#ifdef Q_OS_WIN
// Name of the built program on this platform. programPath() joins it to the folder of the tests,
// and withoutItsKeychainModule() gives the same name to its lone copy.
const QString programFile = QStringLiteral("virelo.exe");

// The DLLs a Windows program names in its import table, as the loader reads
// them before the program runs.
QStringList importedDlls(const QString &path)
{
    // The image is parsed as it lies on disk, not as the loader maps it, so an address found in a
    // header must go through fileOffset() before it is used as an index. An unreadable file or one
    // too short for its headers gives an empty list.
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    // The header pointers below point into this array, so it has to stay alive and unchanged until
    // the function returns.
    const QByteArray image = file.readAll();
    // Bounds check made before a structure is read. It also turns down the -1 of fileOffset(), so
    // callers need no test of their own for an address that lies in no section.
    auto at = [&](qsizetype offset, qsizetype size) { return offset >= 0 && offset + size <= image.size(); };
    if (!at(0, sizeof(IMAGE_DOS_HEADER)))
        return {};
    const auto *dos = reinterpret_cast<const IMAGE_DOS_HEADER *>(image.constData());
    // e_lfanew is the file offset of the NT headers, written in the DOS header. The 64-bit layout
    // is assumed from here on.
    if (!at(dos->e_lfanew, sizeof(IMAGE_NT_HEADERS64)))
        return {};
    const auto *nt = reinterpret_cast<const IMAGE_NT_HEADERS64 *>(image.constData() + dos->e_lfanew);
    const auto *sections = IMAGE_FIRST_SECTION(nt);
    // Turns an address relative to the loaded image into an offset in the file, since sections are
    // placed differently in memory and on disk. With a section at 0x3000 whose raw data begins at
    // 0x1800, address 0x3010 becomes 0x3010 - 0x3000 + 0x1800 = 0x1810.
    auto fileOffset = [&](DWORD rva) -> qsizetype {
        for (WORD i = 0; i < nt->FileHeader.NumberOfSections; ++i) {
            const IMAGE_SECTION_HEADER &section = sections[i];
            if (rva >= section.VirtualAddress && rva < section.VirtualAddress + section.Misc.VirtualSize)
                return qsizetype(rva - section.VirtualAddress + section.PointerToRawData);
        }
        return -1;
    };
    QStringList dlls;
    const DWORD importsRva = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT].VirtualAddress;
    // The import table is an array of descriptors with no count: an entry without a name closes
    // it. The bounds check ends the loop as well if that entry never comes, or at once if the
    // table has no place in the file.
    for (qsizetype offset = fileOffset(importsRva); at(offset, sizeof(IMAGE_IMPORT_DESCRIPTOR));
         offset += sizeof(IMAGE_IMPORT_DESCRIPTOR)) {
        const auto *entry = reinterpret_cast<const IMAGE_IMPORT_DESCRIPTOR *>(image.constData() + offset);
        if (entry->Name == 0)
            break;
        // The name is itself a relative address, of a zero-terminated string. Checking its first
        // byte is enough, because QByteArray keeps a zero after its last byte and the reading
        // stops there at the latest. Lower case lets the test compare names whatever case the
        // linker wrote.
        const qsizetype name = fileOffset(entry->Name);
        if (at(name, 1))
            dlls << QString::fromLatin1(image.constData() + name).toLower();
    }
    return dlls;
}
#else
const QString programFile = QStringLiteral("virelo");
#endif

// The program is looked for beside the test executable, so both must be built into the same
// folder. The call needs an application object, which QTEST_GUILESS_MAIN creates before the tests
// run.
QString programPath()
{
    return QCoreApplication::applicationDirPath() + QLatin1Char('/') + programFile;
}

// What a finished program leaves. The two channels stay apart so that a test can tell on which one
// a message was written.
struct Run {
    int exitCode = -1;
    QString out;
    QString err;
};

// Starts the program and blocks until it ends, for at most 30 seconds, so it suits only starts
// that end by themselves: --help, a refused option, a hand-over. For a program that stays open
// there is Running.
Run runToEnd(const QStringList &arguments, const QProcessEnvironment &env = QProcessEnvironment::systemEnvironment())
{
    QProcess process;
    process.setProcessEnvironment(env);
    process.start(programPath(), arguments);
    process.waitForFinished(30000);
    return {process.exitCode(), QString::fromUtf8(process.readAllStandardOutput()),
            QString::fromUtf8(process.readAllStandardError())};
}

// Starts the program on a profile and returns its console once the start-up
// has printed its last line; then ends it.
QStringList startUpLines(const testing::TempProfile &profile)
{
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // The offscreen platform of Qt lets the program create its windows on a machine without a
    // display.
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    process.setProcessEnvironment(env);
    // One channel for both outputs keeps the lines in the order they were written, which the tests
    // of the start-up order depend on.
    process.setProcessChannelMode(QProcess::MergedChannels);
    // Plain http is accepted here because the address is this machine; commandLine_data() has the
    // same scheme refused for another host.
    process.start(programPath(), {QStringLiteral("--data-dir"), profile.dataDir(), QStringLiteral("--server-base"),
                                  QStringLiteral("http://127.0.0.1:9")});
    QString console;
    testing::spinUntil(
        [&] {
            process.waitForReadyRead(50);
            console += QString::fromUtf8(process.readAll());
            // The last line is searched for without its value, so the line end is needed too:
            // otherwise the console could be cut after "connecté : " and before "true" or "false",
            // and the tests that compare the whole line would fail.
            return console.contains(QStringLiteral("👤 Utilisateur connecté : ")) && console.endsWith(QLatin1Char('\n'));
        },
        30000);
    // Waiting after the kill matters: callers start the program again on the same profile, and a
    // process still alive there would make the next start hand over instead of running.
    process.kill();
    process.waitForFinished(5000);
    return console.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

QStringList programArguments(const testing::TempProfile &profile)
{
    return {QStringLiteral("--data-dir"), profile.dataDir(), QStringLiteral("--server-base"), QStringLiteral("http://127.0.0.1:9")};
}

QProcessEnvironment offscreen()
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    return env;
}

// A program left running, its console collected as it comes.
struct Running {
    std::unique_ptr<QProcess> process = std::make_unique<QProcess>();
    // Grows over all the calls of waitFor() and is never emptied, so a fragment that came during
    // an earlier wait is still found by a later one, and tests can look through the whole run at
    // the end.
    QString console;

    // Returns without waiting for the program to be up; a start that fails shows only when
    // waitFor() runs out of time. The second parameter lets a test run a copy of the program from
    // another folder.
    void start(const testing::TempProfile &profile, const QString &program = programPath())
    {
        process->setProcessEnvironment(offscreen());
        process->setProcessChannelMode(QProcess::MergedChannels);
        process->start(program, programArguments(profile));
    }
    // Reads in slices of up to 50 ms until the fragment is somewhere in the console. The rest of
    // its line may not have come yet, so a caller should not count on the value that follows
    // startedLine.
    bool waitFor(const QString &fragment, int timeoutMs = 30000)
    {
        return testing::spinUntil(
            [&] {
                process->waitForReadyRead(50);
                console += QString::fromUtf8(process->readAll());
                return console.contains(fragment);
            },
            timeoutMs);
    }
    // Ends the program when the variable goes out of scope, which covers a test left early by a
    // failed QVERIFY. Declare a Running after its profile, so that it is destroyed first and the
    // process is gone before the profile is.
    ~Running()
    {
        process->kill();
        process->waitForFinished(5000);
    }
};

// Only the beginning of the line, so that it matches whether the learner is signed in or not.
// These three texts must stay equal to what the program prints.
const QString startedLine = QStringLiteral("👤 Utilisateur connecté : ");
const QString handedOverLine = QStringLiteral("Virelo est déjà ouvert pour ce profil : sa fenêtre est mise au premier plan.");
const QString broughtForwardLine = QStringLiteral("🔔 Virelo relancé pour ce profil : fenêtre mise au premier plan");

// A file that cannot be opened gives a text of its own, so a comparison of before and after tells
// a missing file from an empty one.
QByteArray contentOf(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("(absent)");
}

} // namespace

// Qt Test runs each private slot as a test, and a slot ending in _data fills the table for the one
// it is named after. Most tests start the real program on a fresh TempProfile and judge it by its
// console, exit code and files; a few call the functions behind a decision directly.
class TestStartup : public QObject {
    Q_OBJECT
private slots:
    // A channel given as QString() is left unchecked, because contains() is true for an empty
    // string. Refused arguments are expected to end with 2 and a message on the error channel.
    void commandLine_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("stdoutFragment");
        QTest::addColumn<QString>("stderrFragment");
        // The version macro is joined to the literal when compiling, so this row follows the
        // version of the build.
        QTest::newRow("version") << QStringList{"--version"} << 0 << QStringLiteral("Virelo " VIRELO_VERSION) << QString();
        QTest::newRow("help") << QStringList{"--help"} << 0 << QStringLiteral("--server-base URL") << QString();
        QTest::newRow("http to another machine")
            << QStringList{"--server-base", "http://contenu.exemple.bj"} << 2 << QString() << QStringLiteral("Adresse du serveur invalide");
        QTest::newRow("not a URL") << QStringList{"--server-base", "pas une adresse"} << 2 << QString()
                                   << QStringLiteral("Adresse du serveur invalide");
        QTest::newRow("unknown option") << QStringList{"--inconnue"} << 2 << QString() << QStringLiteral("--help");
    }
    void commandLine()
    {
        QFETCH(QStringList, arguments);
        QFETCH(int, exitCode);
        QFETCH(QString, stdoutFragment);
        QFETCH(QString, stderrFragment);
        // No display at all: the command line must not need one.
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.remove(QStringLiteral("DISPLAY"));
        // This goes too: if the machine running the tests had it set to offscreen, a program that
        // opens its GUI before reading its arguments would pass unnoticed.
        env.remove(QStringLiteral("QT_QPA_PLATFORM"));
        const Run run = runToEnd(arguments, env);
        QCOMPARE(run.exitCode, exitCode);
        QVERIFY2(run.out.contains(stdoutFragment), qPrintable(run.out));
        QVERIFY2(run.err.contains(stderrFragment), qPrintable(run.err));
    }

    void firstStartOnANewMachine()
    {
        testing::TempProfile profile;
        const QStringList lines = startUpLines(profile);
        // These lines must appear in this order, but others may stand between them. They are
        // compared whole, so the last one also checks that a new profile starts signed out.
        const QStringList expected = {
            QStringLiteral("Initialisation du cache sécurisé..."),
            QStringLiteral("Génération de nouvelles clés de chiffrement"),
            QStringLiteral("Clés de chiffrement sauvegardées"),
            QStringLiteral("SecureMediaCache initialisé avec succès"),
            QStringLiteral("✅ Cache sécurisé initialisé"),
            QStringLiteral("👤 Utilisateur connecté : false"),
        };
        // Each search begins just after the previous match: with a line found at 4, the next is
        // looked for from 5. A line that is missing, or that came only earlier, gives -1, which is
        // never greater than `at`.
        int at = -1;
        for (const QString &line : expected) {
            const int found = lines.indexOf(line, at + 1);
            QVERIFY2(found > at, qPrintable(QStringLiteral("« %1 » missing or out of order in:\n%2").arg(line, lines.join('\n'))));
            at = found;
        }
    }

    // A profile under a user folder with accents, deep enough to pass the
    // 260 characters of an old Windows path: the program starts there, its
    // keys are made and its files written where they were asked for.
    void profileUnderAnAccentedLongPath()
    {
        testing::TempProfile base;
        QString dataDir = base.dataDir() + QStringLiteral("/Adjoa Sèdjro");
        // Each turn adds 27 characters, so a shorter start ends between 280 and 306, past the old
        // limit of 260. The length comes from many short folder names, as file systems also limit
        // the length of a single name.
        while (dataDir.size() < 280)
            dataDir += QStringLiteral("/leçons-du-code-de-la-route");
        Running started;
        // The steps of Running::start() are repeated by hand because that method passes the
        // profile's own folder, and this test needs the longer one.
        started.process->setProcessEnvironment(offscreen());
        started.process->setProcessChannelMode(QProcess::MergedChannels);
        started.process->start(programPath(), {QStringLiteral("--data-dir"), dataDir, QStringLiteral("--server-base"),
                                               QStringLiteral("http://127.0.0.1:9")});
        QVERIFY2(started.waitFor(startedLine), qPrintable(started.console));
        QVERIFY2(started.console.contains(QStringLiteral("✅ Cache sécurisé initialisé")), qPrintable(started.console));
        QVERIFY(QFileInfo(dataDir + QStringLiteral("/support/encrypted_cache")).isDir());
        // Tried again for a while, since the preferences may be written after the line that ended
        // the wait.
        QTRY_VERIFY(QFile::exists(dataDir + QStringLiteral("/support/preferences.json")));
    }

    void signedInLearnerAndSecondStart()
    {
        testing::TempProfile profile;
        startUpLines(profile); // first start: keys made
        // The flag is written by the test itself between two runs. startUpLines() has already
        // ended the first program, so the two do not write the file at the same time, and the next
        // start reads the new value.
        JsonPreferencesStore(profile.dataDir() + QStringLiteral("/support/preferences.json"))
            .setBool(QStringLiteral("is_logged_in"), true);
        const QStringList lines = startUpLines(profile);
        QVERIFY2(lines.contains(QStringLiteral("Chargement des clés de chiffrement existantes")), qPrintable(lines.join('\n')));
        // Both lines are checked because new keys on a second start would mean that those of the
        // first were not found again.
        QVERIFY(!lines.contains(QStringLiteral("Génération de nouvelles clés de chiffrement")));
        QVERIFY(lines.contains(QStringLiteral("👤 Utilisateur connecté : true")));
    }

    // The login screen needs nothing of the encrypted store: its window comes
    // first and the store follows. The home screen uses it: the store comes
    // first. ("Fenêtre : …" is written when the window is first shown.)
    void whatComesBeforeTheWindow()
    {
        testing::TempProfile profile;
        // Index of the first line with this beginning, or -1. The comparisons below therefore test
        // the left side for >= 0 first: a missing line at -1 would otherwise count as coming
        // before everything.
        const auto indexOf = [](const QStringList &lines, const QString &start) {
            for (qsizetype i = 0; i < lines.size(); ++i) {
                if (lines[i].startsWith(start))
                    return i;
            }
            return qsizetype(-1);
        };
        const QString window = QStringLiteral("Fenêtre : ");
        const QString store = QStringLiteral("Initialisation du cache sécurisé...");
        // Waits for both lines, as their order is what changes between the two cases. The results
        // of the waits are not looked at: a line that never came fails the index checks. The
        // program is killed when the lambda returns, so the profile is free for the next start.
        const auto linesOfAStart = [&] {
            Running program;
            program.start(profile);
            program.waitFor(window);
            program.waitFor(startedLine);
            return program.console.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        };
        const QStringList signedOut = linesOfAStart();
        // The right side needs no test of its own: if the store line is missing its index is -1,
        // and no valid index is smaller.
        QVERIFY2(indexOf(signedOut, window) >= 0 && indexOf(signedOut, window) < indexOf(signedOut, store),
                 qPrintable(signedOut.join('\n')));
        JsonPreferencesStore(profile.dataDir() + QStringLiteral("/support/preferences.json"))
            .setBool(QStringLiteral("is_logged_in"), true);
        const QStringList signedIn = linesOfAStart();
        QVERIFY2(indexOf(signedIn, store) >= 0 && indexOf(signedIn, store) < indexOf(signedIn, window),
                 qPrintable(signedIn.join('\n')));
    }

    // Where a message of the start goes, as decided for each way of starting.
    void whereAMessageOfTheStartGoes_data()
    {
        // The facts that decide are plain columns, so the rows for Windows and for Linux are
        // checked on whichever system runs the tests. The expected words are in the order in which
        // the test collects them.
        QTest::addColumn<bool>("failure"); // else the answer to --help or --version
        QTest::addColumn<bool>("given");   // an output was given (console, file, pipe)
        QTest::addColumn<bool>("windowed");
        QTest::addColumn<QString>("expected"); // attach, stream, box, log

        QTest::newRow("--version typed in a console window (Windows)") << false << false << true << "attach stream";
        QTest::newRow("--help redirected to a file (Windows)") << false << true << true << "stream";
        QTest::newRow("--help in a terminal (Linux)") << false << true << false << "stream";
        QTest::newRow("bad option, double-clicked (Windows)") << true << false << true << "box log";
        QTest::newRow("bad option, output read by a script (Windows)") << true << true << true << "stream log";
        QTest::newRow("bad option in a terminal (Linux)") << true << true << false << "stream log";
    }
    void whereAMessageOfTheStartGoes()
    {
        QFETCH(bool, failure);
        QFETCH(bool, given);
        QFETCH(bool, windowed);
        QFETCH(QString, expected);
        const StartOutput output =
            startOutputFor(failure ? StartMessage::Failure : StartMessage::Answer, given, windowed);
        // The four flags become one text, so a single comparison finds one that is missing as well
        // as one too many: a stream set by mistake would give "stream box log" where "box log" is
        // expected.
        QStringList got;
        if (output.attachConsole)
            got << QStringLiteral("attach");
        if (output.stream)
            got << QStringLiteral("stream");
        if (output.messageBox)
            got << QStringLiteral("box");
        if (output.log)
            got << QStringLiteral("log");
        QCOMPARE(got.join(QLatin1Char(' ')), expected);
    }

    // A start that ends at once adds its lines to the log as it is; only the
    // program that runs makes a new one, the run before kept beside it.
    void onlyTheRunningProgramStartsANewLog()
    {
        QTemporaryDir dir;
        const QString log = dir.filePath(QStringLiteral("virelo.log"));
        const QString before = dir.filePath(QStringLiteral("virelo.1.log"));
        // Stands for the log of an earlier run; its text is then followed through both ways of
        // opening the log.
        testing::writeFile(log, "la séance d'hier\n");

        QVERIFY(logToFile(dir.path(), LogRotation::Append));
        writeToLogFile(QStringLiteral("un deuxième démarrage"));
        QVERIFY(!QFile::exists(before));
        QVERIFY(contentOf(log).startsWith("la séance d'hier\n"));
        QVERIFY(contentOf(log).contains("un deuxième démarrage"));

        // The whole file is expected to move to virelo.1.log, with the line appended above, and
        // the new log to begin without any of it.
        QVERIFY(logToFile(dir.path(), LogRotation::NewRun));
        writeToLogFile(QStringLiteral("la séance du jour"));
        QVERIFY(contentOf(before).startsWith("la séance d'hier\n"));
        QVERIFY(contentOf(before).contains("un deuxième démarrage"));
        QVERIFY(!contentOf(log).contains("hier"));
        QVERIFY(contentOf(log).contains("la séance du jour"));
    }

#ifdef Q_OS_WIN
    // Double-clicked (no console, no output given), a start that cannot go on
    // says why in a message box, and in the log.
    void failedStartWithoutAConsoleIsShownAndLogged()
    {
        testing::TempProfile profile;
        const std::wstring program = QDir::toNativeSeparators(programPath()).toStdWString();
        const std::wstring data = QDir::toNativeSeparators(profile.dataDir()).toStdWString();
        // The paths are quoted because they may contain spaces. The timeout "zero" is not a
        // number, and it is this option that makes the start fail.
        std::wstring commandLine = L"\"" + program + L"\" --data-dir \"" + data + L"\" --network-timeout zero";
        STARTUPINFOW startup = {};
        startup.cb = sizeof(startup);
        startup.dwFlags = STARTF_USESTDHANDLES; // and all three empty, as from the desktop
        PROCESS_INFORMATION child = {};
        // QProcess would hand the child pipes, which count as an output given, so the process is
        // created directly: no inherited handles, and DETACHED_PROCESS to keep it off the console
        // of the tests. The command line is passed through data() because CreateProcessW may write
        // into that buffer.
        QVERIFY(CreateProcessW(program.c_str(), commandLine.data(), nullptr, nullptr, FALSE, DETACHED_PROCESS, nullptr,
                               nullptr, &startup, &child));
        CloseHandle(child.hThread);

        // Carries the process id into the EnumWindows callback and the window found back out. The
        // callback is a plain function pointer and cannot capture, so it receives the address of
        // this structure as its LPARAM.
        struct Search {
            DWORD pid;
            HWND box = nullptr;
        } search{child.dwProcessId};
        // Kept in a variable instead of verified at once: a failed QVERIFY leaves the function,
        // and the child would stay open behind its message box with its handle unclosed. The
        // checks all come after the clean-up.
        const bool shown = testing::spinUntil(
            [&] {
                EnumWindows(
                    [](HWND window, LPARAM data) -> BOOL {
                        auto *s = reinterpret_cast<Search *>(data);
                        DWORD pid = 0;
                        GetWindowThreadProcessId(window, &pid);
                        wchar_t name[32] = {};
                        GetClassNameW(window, name, 32);
                        // "#32770" is the window class Windows gives to dialogs, message boxes
                        // included. Matching the process id as well avoids taking a dialog of
                        // another program; returning FALSE then ends the enumeration.
                        if (pid == s->pid && IsWindowVisible(window) && std::wstring(name) == L"#32770") {
                            s->box = window;
                            return FALSE;
                        }
                        return TRUE;
                    },
                    reinterpret_cast<LPARAM>(&search));
                return search.box != nullptr;
            },
            20000);
        QString text;
        if (shown) {
            // The message is the text of one of the child controls of the box, so the texts of
            // them all are gathered, buttons included, and searched together.
            EnumChildWindows(
                search.box,
                [](HWND control, LPARAM data) -> BOOL {
                    wchar_t buffer[1024] = {};
                    GetWindowTextW(control, buffer, 1024);
                    *reinterpret_cast<QString *>(data) += QString::fromWCharArray(buffer) + QLatin1Char('\n');
                    return TRUE;
                },
                reinterpret_cast<LPARAM>(&text));
            // Has the effect of pressing OK. The message is posted and not sent, so the test does
            // not wait inside the dialog's own handling of it.
            PostMessageW(search.box, WM_COMMAND, IDOK, 0);
        }
        const bool ended = WaitForSingleObject(child.hProcess, 20000) == WAIT_OBJECT_0;
        DWORD status = 0;
        // Read before the child is ended by force, so the 9 given to TerminateProcess cannot be
        // taken for the program's own exit code.
        GetExitCodeProcess(child.hProcess, &status);
        if (!ended)
            TerminateProcess(child.hProcess, 9);
        CloseHandle(child.hProcess);

        QVERIFY(shown);
        QVERIFY2(text.contains(QStringLiteral("Délai réseau invalide (zero)")), qPrintable(text));
        QVERIFY(ended);
        QCOMPARE(status, DWORD(2));
        const QString log = QString::fromUtf8(contentOf(profile.dataDir() + QStringLiteral("/local/logs/virelo.log")));
        QVERIFY2(log.contains(QStringLiteral("❌ Délai réseau invalide (zero)")), qPrintable(log));
    }
#endif

    // One program per profile: a second start brings the running window
    // forward and ends with 0 before it reads or writes anything of the
    // profile; another profile is another program.
    void secondStartOfAProfileHandsOver()
    {
        testing::TempProfile profile;
        Running first;
        first.start(profile);
        QVERIFY2(first.waitFor(startedLine), qPrintable(first.console));
        const QString preferences = profile.dataDir() + QStringLiteral("/support/preferences.json");
        // Content and time of change are both kept: a second start that rewrote the file with the
        // same bytes would show only in the time.
        const QByteArray before = contentOf(preferences);
        const QDateTime changed = QFileInfo(preferences).lastModified();

        // The first program is still running here, and runToEnd() returns only once the second has
        // ended. Its output channels are separate, and the hand-over line is expected on the
        // standard one.
        const Run second = runToEnd(programArguments(profile), offscreen());
        QCOMPARE(second.exitCode, 0);
        QVERIFY2(second.out.contains(handedOverLine), qPrintable(second.out + second.err));
        QVERIFY2(!second.out.contains(QStringLiteral("Initialisation du cache sécurisé")), qPrintable(second.out));
        QVERIFY2(first.waitFor(broughtForwardLine, 10000), qPrintable(first.console));
        QCOMPARE(first.process->state(), QProcess::Running);
        QCOMPARE(contentOf(preferences), before);
        QCOMPARE(QFileInfo(preferences).lastModified(), changed);
#ifdef Q_OS_WIN
        // The running program's log is its own: the second start neither
        // turned it into the log of the run before nor wrote into it.
        const QString logs = profile.dataDir() + QStringLiteral("/local/logs/");
        QVERIFY(!QFile::exists(logs + QStringLiteral("virelo.1.log")));
        const QString log = QString::fromUtf8(contentOf(logs + QStringLiteral("virelo.log")));
        QVERIFY2(log.contains(startedLine) && log.contains(broughtForwardLine), qPrintable(log));
        QVERIFY2(!log.contains(handedOverLine), qPrintable(log));
#endif

        // The first program is alive until the end of the test, so this start shows that it is the
        // profile that is held and not the program as a whole.
        testing::TempProfile other;
        const QStringList otherLines = startUpLines(other);
        QVERIFY2(otherLines.contains(QStringLiteral("✅ Cache sécurisé initialisé")), qPrintable(otherLines.join('\n')));
    }

    // Two starts at the same moment: one runs, the other hands over to it.
    void simultaneousStartsLeaveOneProgram()
    {
        testing::TempProfile profile;
        Running a, b;
        a.start(profile);
        b.start(profile);
        // Both consoles are read in turn, so neither output is left waiting. The != between the
        // two states is true only when exactly one has ended; if both stopped or both stayed, the
        // loop runs out of time and the test fails.
        QVERIFY(testing::spinUntil(
            [&] {
                for (Running *r : {&a, &b}) {
                    r->process->waitForReadyRead(20);
                    r->console += QString::fromUtf8(r->process->readAll());
                }
                return (a.process->state() == QProcess::NotRunning) != (b.process->state() == QProcess::NotRunning);
            },
            30000));
        // Exactly one has ended at this point, so the other reference is the one that runs,
        // whichever of the two won.
        Running &ended = a.process->state() == QProcess::NotRunning ? a : b;
        Running &running = &ended == &a ? b : a;
        // Picks up what was written between the last read in the loop and the end of the process;
        // the hand-over line is among the last things printed.
        ended.console += QString::fromUtf8(ended.process->readAll());
        QCOMPARE(ended.process->exitCode(), 0);
        QVERIFY2(ended.console.contains(handedOverLine), qPrintable(ended.console));
        QVERIFY2(!ended.console.contains(QStringLiteral("Initialisation du cache sécurisé")), qPrintable(ended.console));
        QVERIFY2(running.waitFor(startedLine), qPrintable(running.console));
        QCOMPARE(running.process->state(), QProcess::Running);
    }

#ifdef Q_OS_UNIX
    // Without a runtime directory of the user's alone, the channel between
    // two starts lives in a folder no one else can write: the profile's own.
    void channelNeverInAFolderOthersCanWrite_data()
    {
        QTest::addColumn<QString>("runtime"); // "", "open" (0777) or "private"
        QTest::newRow("no runtime directory") << "";
        QTest::newRow("runtime directory open to all") << "open";
        QTest::newRow("private runtime directory") << "private";
    }
    void channelNeverInAFolderOthersCanWrite()
    {
        QFETCH(QString, runtime);
        const QByteArray saved = qgetenv("XDG_RUNTIME_DIR");
        QTemporaryDir base;
        const QString dir = base.path() + QStringLiteral("/run");
        QVERIFY(QDir().mkpath(dir));
        // Qt keeps one hexadecimal digit each for owner, user, group and other, so 0x7777 opens
        // the folder to everyone. The other rows leave it to its owner alone.
        QFile::setPermissions(dir, runtime == QLatin1String("open") ? QFileDevice::Permissions(0x7777)
                                                                    : QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        if (runtime.isEmpty())
            qunsetenv("XDG_RUNTIME_DIR");
        else
            qputenv("XDG_RUNTIME_DIR", QFile::encodeName(dir));
        testing::TempProfile profile;
        // The name is worked out in the test process itself, so the variable is changed in its own
        // environment, and put back before any check can leave the function.
        const QString name = SingleInstance::serverName(profile.dataDir());
        qputenv("XDG_RUNTIME_DIR", saved);

        const QString folder = QFileInfo(name).absolutePath();
        // Only the private directory is taken. An open one is passed over just like an absent one,
        // and the channel goes to .instance in the profile.
        QCOMPARE(folder, runtime == QLatin1String("private") ? dir : profile.dataDir() + QStringLiteral("/.instance"));
        // The mask keeps the rights that would let others in, and none of them may be set: write
        // for the group, read and write for everyone else.
        QCOMPARE(QFileInfo(folder).permissions() & (QFileDevice::WriteGroup | QFileDevice::WriteOther | QFileDevice::ReadOther),
                 QFileDevice::Permissions());
    }
#endif

    // A program killed leaves its socket behind: the next start finds no one
    // there and takes the profile over.
    void startAfterACrashTakesTheProfileOver()
    {
        testing::TempProfile profile;
        {
            // The end of this block destroys the object, which kills the program without letting
            // it tidy up and waits for it to be gone. The next start thus finds what a crash
            // leaves and no living process.
            Running crashed;
            crashed.start(profile);
            QVERIFY2(crashed.waitFor(startedLine), qPrintable(crashed.console));
        } // killed
        Running next;
        next.start(profile);
        QVERIFY2(next.waitFor(startedLine, 30000), qPrintable(next.console));
        QVERIFY(!next.console.contains(handedOverLine));
        QCOMPARE(next.process->state(), QProcess::Running);
    }

    // The program links nothing its first window does not need: the video
    // engine, OpenSSL's crypto library and the keychain library are loaded
    // when first used.
#ifdef Q_OS_WIN
    void linksOnlyWhatTheFirstWindowNeeds()
    {
        const QStringList linked = importedDlls(programPath());
        // Checked first to prove that the import table was read: with an empty list, the checks
        // below that a library is absent would all pass.
        QVERIFY2(linked.contains(QStringLiteral("qt6widgets.dll")), qPrintable(linked.join(QLatin1Char(' '))));
        for (const QString &later : {QStringLiteral("libcrypto-3-x64.dll"), QStringLiteral("libmpv-2.dll"),
                                     QStringLiteral("libvirelo_keychain.dll")})
            QVERIFY2(!linked.contains(later), qPrintable(later));
        // The module must still be there beside the program, since it is left out of the imports
        // only to be loaded later.
        QVERIFY(QFileInfo::exists(QCoreApplication::applicationDirPath() + QStringLiteral("/libvirelo_keychain.dll")));
    }
#else
    void linksOnlyWhatTheFirstWindowNeeds()
    {
        QProcess ldd;
        // ldd also lists the libraries needed by other libraries, so one brought in indirectly
        // fails this test too.
        ldd.start(QStringLiteral("ldd"), {programPath()});
        QVERIFY(ldd.waitForFinished(30000));
        const QString linked = QString::fromLocal8Bit(ldd.readAllStandardOutput());
        QVERIFY2(linked.contains(QStringLiteral("libQt6Widgets")), qPrintable(linked)); // ldd answered
        // ldd indents its lines, hence trimmed(). Only the beginning is compared, so
        // "libcrypto.so" matches "libcrypto.so.3 => ..." whatever the version, and a folder name
        // further along the line does not count.
        for (const QString &line : linked.split(QLatin1Char('\n'))) {
            for (const char *later : {"libcrypto.so", "libqt6keychain", "libmpv"})
                QVERIFY2(!line.trimmed().startsWith(QLatin1String(later)), qPrintable(line));
        }
        QVERIFY(QFileInfo::exists(QCoreApplication::applicationDirPath() + QStringLiteral("/libvirelo_keychain.so")));
    }
#endif

    // Without its keychain module the program still shows its window and
    // says, in French, what to do; the loader's own words are in the log.
    void withoutItsKeychainModule()
    {
        // Only the program is copied here, so it has no keychain module beside it. This folder is
        // declared before the running program and so removed after it has ended; Windows does not
        // delete an executable in use.
        QTemporaryDir alone;
        QVERIFY(alone.isValid());
        const QString program = alone.filePath(programFile);
        QVERIFY(QFile::copy(programPath(), program));
        testing::TempProfile profile;
        Running started;
        started.start(profile, program);
        // This line comes at the end of the start-up, so reaching it already shows that the
        // missing module did not stop the program; the texts checked next must be in the console
        // by then.
        QVERIFY2(started.waitFor(startedLine), qPrintable(started.console));
        QVERIFY2(started.console.contains(QStringLiteral("Fenêtre : ")), qPrintable(started.console));
        QVERIFY2(started.console.contains(QStringLiteral("❌ Module du trousseau introuvable : ")), qPrintable(started.console));
        QVERIFY2(started.console.contains(QStringLiteral("Le trousseau sécurisé n'est pas disponible : réinstallez Virelo")),
                 qPrintable(started.console));
    }
};

// Creates a QCoreApplication only: the tests need no display themselves, and applicationDirPath()
// and QProcess have the application object they work with.
QTEST_GUILESS_MAIN(TestStartup)
#include "test_startup.moc"
