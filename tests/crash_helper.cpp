// A program that crashes on purpose, for test_crash_report: it installs the
// crash report as the program does, logs numbered lines, then fails the way
// it is asked to. Only the tests build it; the program has no such switch.
//
//   crash_helper FOLDER MODE LINES      MODE: null | abort | thread

#include "platform/crash_report.h"
#include "platform/log.h"

#include <QCoreApplication>
#include <QString>

#include <cstdlib>
#include <thread>

// Not in an unnamed namespace: the names must reach the dynamic symbol table
// for the report's call stack to show them.
int *volatile nowhere = nullptr;
void crashOnPurpose(const QString &mode);
void crashInWorker();

[[gnu::noinline]] void crashOnPurpose(const QString &mode)
{
    if (mode == QLatin1String("abort"))
        std::abort();
    *nowhere = 1;
}

[[gnu::noinline]] void crashInWorker()
{
    crashOnPurpose(QStringLiteral("null"));
}

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList arguments = QCoreApplication::arguments();
    if (arguments.size() != 4)
        return 2;
    installLogFormat();
    installCrashReport(arguments[1]);
    const int lines = arguments[3].toInt();
    for (int i = 1; i <= lines; ++i)
        logInfo(QStringLiteral("ligne de journal %1").arg(i));
    if (arguments[2] == QLatin1String("thread")) {
        std::thread worker(crashInWorker);
        worker.join();
    } else {
        crashOnPurpose(arguments[2]);
    }
    return 0;
}
