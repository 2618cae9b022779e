// What the learner is told at the start after a crash: once, over the first
// window, in the program itself too.

#include "crash_testing.h"
#include "widgets/crash_notice.h"
#include "widgets/message_dialog.h"

#include <QApplication>
#include <QTemporaryDir>
#include <QWidget>

using namespace crash_testing;

namespace {

// The program started on a profile as a learner would, until its start-up
// has printed its last line; returns its console.
QString startProgram(const QString &dataDir)
{
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // The offscreen platform plugin lets the program open its windows on a machine with no
    // display, as on a build server.
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    process.setProcessEnvironment(env);
    process.setProcessChannelMode(QProcess::MergedChannels);
    // The server base is a loopback address, so this start depends on no content server outside
    // the PC.
    process.start(besideTest(QStringLiteral("virelo")), {QStringLiteral("--data-dir"), dataDir, QStringLiteral("--server-base"),
                                                         QStringLiteral("http://127.0.0.1:9"), QStringLiteral("--support-number"),
                                                         QStringLiteral("22997000000")});
    QString console;
    // Each turn waits at most 50 ms for output and adds it to what came before. The marker alone
    // does not end the wait: the console must also end in a newline, so that the last line is
    // whole. The result of the wait is not looked at here; callers check for the marker
    // themselves.
    testing::spinUntil(
        [&] {
            process.waitForReadyRead(50);
            console += QString::fromUtf8(process.readAll());
            return console.contains(QStringLiteral("👤 Utilisateur connecté : ")) && console.endsWith(QLatin1Char('\n'));
        },
        60000);
    // The program would go on running, so it is killed. A kill cannot be caught by the program, so
    // it leaves no new report for the next start to announce. The wait after it keeps two starts
    // from overlapping on one profile.
    process.kill();
    process.waitForFinished(5000);
    return console;
}

} // namespace

// Both tests first make a real crash with crashInto(), then check that its report is announced
// once. The first reads the console of the whole program over two starts; the second calls
// announcePreviousCrash() in this process and looks for the dialog itself.
class TestCrashNotice : public QObject {
    Q_OBJECT

private slots:
    void programSaysItAtTheNextStartOnly()
    {
        testing::TempProfile profile;
        // Where the program keeps its reports under a data directory.
        const QString folder = profile.dataDir() + QStringLiteral("/local/crashes");
        verifyEndedAsACrash(crashInto(folder, QStringLiteral("null")), QStringLiteral("null"));
        const QString line = QStringLiteral("⚠️ [Plantage] Arrêt inattendu lors de la dernière utilisation ; rapport : ");

        const QString first = startProgram(profile.dataDir());
        QVERIFY2(first.contains(QStringLiteral("👤 Utilisateur connecté : ")), qPrintable(first));
        // Counted rather than searched for, so that a line printed twice fails too.
        QCOMPARE(first.count(line), 1);
        QVERIFY(first.contains(QDir::toNativeSeparators(QDir(folder).absoluteFilePath(reportFiles(folder).constFirst()))));
        const QString second = startProgram(profile.dataDir());
        // Checked before the absence below: a start that stopped early would also lack the line,
        // and would prove nothing.
        QVERIFY2(second.contains(QStringLiteral("👤 Utilisateur connecté : ")), qPrintable(second));
        QVERIFY(!second.contains(line));
    }

    void noticeOverTheFirstWindowOnce()
    {
        QTemporaryDir dir;
        const QString folder = dir.path() + QStringLiteral("/crashes");
        verifyEndedAsACrash(crashInto(folder, QStringLiteral("null")), QStringLiteral("null"));
        const QString expectedFile = QDir::toNativeSeparators(QDir(folder).absoluteFilePath(reportFiles(folder).constFirst()));

        // The capture has to exist before the call whose lines it is to hold.
        testing::LogCapture log;
        announcePreviousCrash(folder, QStringLiteral("22997000000"));
        QVERIFY(log.contains(QStringLiteral("⚠️ [Plantage] Arrêt inattendu lors de la dernière utilisation ; rapport : ")
                             + expectedFile));
        // Runs the event loop for a moment, so that a notice queued without waiting for a window
        // would have appeared by now.
        QTest::qWait(50);
        for (QWidget *widget : QApplication::allWidgets()) // nothing before a window is up
            QVERIFY(widget->objectName() != QLatin1String("crashNotice"));

        QWidget window;
        window.resize(800, 600);
        window.show();
        MessageDialog *notice = nullptr;
        // The macro evaluates its expression again until it holds, so the assignment inside leaves
        // the dialog found in notice. Searching from window also proves that the notice is its
        // child, not a window of its own.
        QTRY_VERIFY((notice = window.findChild<MessageDialog *>(QStringLiteral("crashNotice"))) != nullptr);
        QTRY_VERIFY(notice->isVisible());
        QCOMPARE(notice->title(), QStringLiteral("Arrêt inattendu"));
        QVERIFY(notice->body().contains(expectedFile));
        // The number is handed over as bare digits; the text puts the + before it.
        QVERIFY(notice->body().contains(QStringLiteral("+22997000000")));
        notice->reject();

        // The next start has nothing more to say.
        announcePreviousCrash(folder, QStringLiteral("22997000000"));
        QWidget second;
        second.show();
        // Absence can only be checked after a wait: 200 ms of event loop give a second notice the
        // time to show.
        QTest::qWait(200);
        QVERIFY(!second.findChild<MessageDialog *>(QStringLiteral("crashNotice")));
    }
};

QTEST_MAIN(TestCrashNotice)
#include "test_crash_notice.moc"
