// A crash leaves a report on the PC, read once at the next start: real
// crashes of crash_helper, which installs the report as the program does.

#include "crash_testing.h"
#include "platform/crash_report.h"
#include "platform/program_version.h"

#include <QFileInfo>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>

#ifdef Q_OS_WIN
#include <windows.h>
#endif

using namespace crash_testing;

// Each test lets crashInto() end a helper process by a real crash, then reads the folder it left:
// the report files and the mark named pending, which takePreviousCrashReport() uses up. The last
// tests cover a folder that cannot be made and marks that lead to no report.
class TestCrashReport : public QObject {
    Q_OBJECT

private slots:
    void crashLeavesAReport_data()
    {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<QString>("what");
        // A piece of text the stack must contain. It is empty in the Windows rows, where the stack
        // is not checked.
        QTest::addColumn<QString>("function");
#ifdef Q_OS_WIN
        // 0xc0000005 is the Windows code for an access violation, the counterpart of SIGSEGV in
        // the other rows.
        QTest::newRow("null pointer") << "null" << "exception 0xc0000005" << "";
        QTest::newRow("abort") << "abort" << "abort()" << "";
        QTest::newRow("worker thread") << "thread" << "exception 0xc0000005" << "";
#else
        QTest::newRow("null pointer") << "null" << "signal 11 (SIGSEGV), adresse 0x0" << "crashOnPurpose";
        // The path to abort() is moved to a cold, unnamed part of the function: its caller shows.
        QTest::newRow("abort") << "abort" << "signal 6 (SIGABRT)" << "(main+";
        QTest::newRow("worker thread") << "thread" << "signal 11 (SIGSEGV), adresse 0x0" << "crashInWorker";
#endif
    }

    void crashLeavesAReport()
    {
        QFETCH(QString, mode);
        QFETCH(QString, what);
        QFETCH(QString, function);
        QTemporaryDir dir;
        // The folder does not exist yet, so a report can only appear if it is made on the way.
        const QString folder = dir.path() + QStringLiteral("/crashes");
        // Far more lines than the memory keeps: the report has the last ones.
        const int lines = 3000;
        verifyEndedAsACrash(crashInto(folder, mode, lines), mode);

        const QStringList files = reportFiles(folder);
#ifdef Q_OS_WIN
        // The minidump and the text share one stem, and the .dmp name is listed before the .txt
        // one; the indexes below rely on that order.
        QCOMPARE(files.size(), 2);
        QVERIFY(files[0].endsWith(QLatin1String(".dmp")));
        const QByteArray dump = testing::readFile(folder + QLatin1Char('/') + files[0]);
        // Wine's minidump writer was seen never to finish for a crash outside
        // the main thread, or from abort() (the log lines come after a bounded
        // wait): Windows only.
        const bool underWine = GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;
        if (mode != QLatin1String("null") && underWine) {
            qInfo("Wine : minidump de %d octets", int(dump.size()));
        } else {
            // MDMP is the signature every minidump file begins with.
            QVERIFY2(dump.startsWith("MDMP"), "a minidump");
            QVERIFY(dump.size() > 1024);
        }
        const QString textName = files[1];
#else
        QCOMPARE(files.size(), 1);
        const QString textName = files[0];
#endif
        QVERIFY(textName.endsWith(QLatin1String(".txt")));
        // Takes off ".txt", four characters: crash-20200101-120000-1.txt gives
        // crash-20200101-120000-1.
        const QString stem = textName.chopped(4);
        QVERIFY2(QRegularExpression(QStringLiteral("^crash-\\d{8}-\\d{6}-\\d+$")).match(stem).hasMatch(), qPrintable(stem));
        // The mark holds the stem alone, with no extension, folder or final newline, so the
        // comparison is exact.
        QCOMPARE(testing::readFile(folder + QStringLiteral("/pending")), stem.toLatin1());

        const QString text = QString::fromUtf8(testing::readFile(folder + QLatin1Char('/') + textName));
        QVERIFY2(text.startsWith(QStringLiteral("Virelo %1 s'est arrêté : %2").arg(programVersion(), what)), qPrintable(text.left(200)));

        // The log part: whole lines only, in order, up to the very last.
        const qsizetype logStart = text.indexOf(QStringLiteral("Dernières lignes du journal :\n"));
        QVERIFY(logStart > 0);
        // The log part ends where the stack begins. A report without a stack gives -1 here, and
        // the log then runs to the end of the text.
        qsizetype logEnd = text.indexOf(QStringLiteral("\nPile d'appels"), logStart);
        if (logEnd < 0)
            logEnd = text.size();
        // The heading is the first piece of the split, and mid(1) drops it; empty pieces from the
        // newlines at the ends are skipped.
        const QStringList logLines = text.mid(logStart, logEnd - logStart).split(QLatin1Char('\n'), Qt::SkipEmptyParts).mid(1);
        QVERIFY(logLines.size() > 100);
        const QRegularExpression linePattern(QStringLiteral("^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d\\.\\d{3} ligne de journal (\\d+)$"));
        // The first number is worked out back from the last: with 400 lines kept of 3000, the
        // report must begin at 3000 - 400 + 1 = 2601. A value above 1 proves that the oldest lines
        // were dropped.
        int expected = lines - int(logLines.size()) + 1;
        QVERIFY(expected > 1);
        for (const QString &line : logLines) {
            const auto match = linePattern.match(line);
            QVERIFY2(match.hasMatch(), qPrintable(line));
            // The expected number goes up by one with each line, so a missing, repeated or swapped
            // line fails at once, and the last line must be number 3000.
            QCOMPARE(match.captured(1).toInt(), expected++);
        }

#ifndef Q_OS_WIN
        // The stack is the crashing thread's: the function that crashed is on it.
        const QString stack = text.mid(logEnd);
        QVERIFY2(stack.contains(function), qPrintable(stack));
        // A worker thread's stack does not go back to main(), so finding main there would mean
        // that the wrong thread was written down.
        if (mode == QLatin1String("thread"))
            QVERIFY2(!stack.contains(QStringLiteral("main+")), qPrintable(stack));
#endif
    }

    void nextStartSaysItOnce()
    {
        QTemporaryDir dir;
        const QString folder = dir.path() + QStringLiteral("/crashes");
        // Before the first crash the folder is not even there: that counts as nothing to say, not
        // as an error.
        QVERIFY(takePreviousCrashReport(folder).isEmpty());
        verifyEndedAsACrash(crashInto(folder, QStringLiteral("null")), QStringLiteral("null"));

        const QStringList files = takePreviousCrashReport(folder);
#ifdef Q_OS_WIN
        QCOMPARE(files.size(), 2);
        QVERIFY(files[0].endsWith(QLatin1String(".dmp")));
#else
        QCOMPARE(files.size(), 1);
#endif
        for (const QString &file : files) {
            QVERIFY(QFileInfo(file).isAbsolute());
            QVERIFY(QFileInfo::exists(file));
            QCOMPARE(file, QDir::toNativeSeparators(file));
        }
        // The first call used up the mark, so the same report is not handed out again.
        QVERIFY(takePreviousCrashReport(folder).isEmpty());
        // The report itself stays for support.
        QCOMPARE(reportFiles(folder).size(), files.size());

        const QString notice = previousCrashNotice(files, QStringLiteral("22997000000"));
        QVERIFY(notice.startsWith(QStringLiteral("Virelo s'est arrêté de façon inattendue lors de sa dernière utilisation.")));
        // Each path stands alone on its line, with a newline on both sides, so it can be copied
        // whole.
        for (const QString &file : files)
            QVERIFY(notice.contains(QLatin1Char('\n') + file + QLatin1Char('\n')));
        QVERIFY(notice.contains(QStringLiteral("au support de votre auto-école sur WhatsApp, au +22997000000.")));
        QVERIFY(notice.endsWith(QStringLiteral("Rien n'est envoyé sans vous.")));
        // With an empty number the sentence ends after the support, and WhatsApp is not named at
        // all.
        const QString withoutNumber = previousCrashNotice(files, QString());
        QVERIFY(withoutNumber.contains(QStringLiteral("Vous pouvez l'envoyer au support de votre auto-école. ")));
        QVERIFY(!withoutNumber.contains(QStringLiteral("WhatsApp")));
    }

    void keepsTheLastFive()
    {
        QTemporaryDir dir;
        const QString folder = dir.path() + QStringLiteral("/crashes");
        QVERIFY(QDir().mkpath(folder));
        QStringList planted;
        for (int i = 1; i <= 6; ++i) {
            // arg() fills both places of %1: for i = 1 the stem is crash-20200101-120000-1, and
            // each turn is one day later. All are older than the crash made below.
            const QString stem = QStringLiteral("crash-2020010%1-120000-%1").arg(i);
            planted << stem;
            testing::writeFile(folder + QLatin1Char('/') + stem + QStringLiteral(".txt"), "ancien");
            testing::writeFile(folder + QLatin1Char('/') + stem + QStringLiteral(".dmp"), "MDMP");
        }
        // It has a report's extension but not a report's name, so the clean-up must neither count
        // it nor delete it.
        testing::writeFile(folder + QStringLiteral("/notes.txt"), "pas un rapport");
        verifyEndedAsACrash(crashInto(folder, QStringLiteral("null")), QStringLiteral("null"));

        QSet<QString> stems;
        // A .txt and its .dmp come down to one stem here, because the limit counts crashes and not
        // files.
        for (const QString &name : reportFiles(folder))
            stems.insert(name.section(QLatin1Char('.'), 0, 0));
        // Six planted and one new make seven; two go, and the four youngest planted ones stay
        // beside the new one.
        QCOMPARE(stems.size(), keptCrashReports);
        for (int i = 0; i < 6; ++i)
            QCOMPARE(stems.contains(planted[i]), i >= 2); // the two oldest went
        QVERIFY(QFileInfo::exists(folder + QStringLiteral("/notes.txt")));
        // The four planted reports still there have two files each, so taking 8 away leaves the
        // files of the new crash: two on Windows, one elsewhere.
        QCOMPARE(takePreviousCrashReport(folder).size(), reportFiles(folder).size() - 8);
    }

    void unwritableFolderStaysACrash_data()
    {
        QTest::addColumn<QString>("mode");
        QTest::newRow("null pointer") << "null";
        QTest::newRow("abort") << "abort";
    }

    void unwritableFolderStaysACrash()
    {
        QFETCH(QString, mode);
        QTemporaryDir dir;
        // A folder under a file can never be made, whoever runs the test.
        testing::writeFile(dir.path() + QStringLiteral("/fichier"), "x");
        const QString folder = dir.path() + QStringLiteral("/fichier/crashes");
        // Failing to write the report must not change how the process ends: it still has to die of
        // the crash itself.
        verifyEndedAsACrash(crashInto(folder, mode), mode);
        QVERIFY(!QFileInfo::exists(folder));
        QVERIFY(takePreviousCrashReport(folder).isEmpty());
        // The blocking file is still the only entry, so no report was written beside it instead.
        QCOMPARE(QDir(dir.path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries), QStringList{QStringLiteral("fichier")});
    }

    void falseMarksSayNothing_data()
    {
        QTest::addColumn<QByteArray>("pending");
        QTest::addColumn<bool>("withReport");
        QTest::newRow("report gone") << QByteArray("crash-20261218-071500-42") << false;
        // A report does lie in the folder for this row and the next, so an empty answer comes from
        // the mark's content and not from a missing file.
        QTest::newRow("not a report's name") << QByteArray("../../preferences") << true;
        QTest::newRow("empty") << QByteArray() << true;
    }

    void falseMarksSayNothing()
    {
        QFETCH(QByteArray, pending);
        QFETCH(bool, withReport);
        QTemporaryDir dir;
        if (withReport)
            testing::writeFile(dir.path() + QStringLiteral("/crash-20261218-071500-42.txt"), "rapport");
        testing::writeFile(dir.path() + QStringLiteral("/pending"), pending);
        QVERIFY(takePreviousCrashReport(dir.path()).isEmpty());
        // The mark is removed even when it leads nowhere; left in place, it would be read again at
        // each start.
        QVERIFY(!QFileInfo::exists(dir.path() + QStringLiteral("/pending")));
    }
};

QTEST_MAIN(TestCrashReport)
#include "test_crash_report.moc"
