// A learner's progress: lesson states and resume points from positions and
// lengths, one record per learner in the real preferences file, kept across
// sign-out and restarts; signs already shown per category.

#include "platform/preferences_store.h"
#include "services/study_progress.h"

#include <QTemporaryDir>
#include <QTest>

// Registers LessonState with Qt's meta-type system, through which addColumn, newRow and QFETCH
// carry the values of the data table.
Q_DECLARE_METATYPE(LessonState)

namespace {
const QString fr = QStringLiteral("FRANÇAIS");

// Being signed in means no more here than a "username" entry in the store. Tests change it under a
// living StudyProgress and expect the next call to answer for the new learner.
void signIn(PreferencesStore &store, const QString &user)
{
    store.setString(QStringLiteral("username"), user);
}

// Removes the name alone; the learner's records stay in the store, ready for the next sign-in.
void signOut(PreferencesStore &store)
{
    store.remove(QStringLiteral("username"));
}
} // namespace

// Each test records through StudyProgress and then checks what a second reader gets: a new store
// opened on the same file, or a second StudyProgress on the same memory store. Both read what was
// really written, not what the recording object still holds.
class TestStudyProgress : public QObject {
    Q_OBJECT
private slots:
    void stateAndResume_data()
    {
        // The order counts: the last position decides where to resume, while having once reached
        // the watched limit is not undone by going back.
        QTest::addColumn<QList<double>>("positions"); // played in this order
        QTest::addColumn<double>("duration");
        QTest::addColumn<LessonState>("state");
        QTest::addColumn<double>("resumeAt"); // -1: starts at the beginning

        QTest::newRow("never played") << QList<double>{} << 300.0 << LessonState::New << -1.0;
        // 3 of 300 s is 1 %: enough to leave New, too little to offer a resume point.
        QTest::newRow("a few seconds") << QList<double>{3.0} << 300.0 << LessonState::Started << -1.0;
        QTest::newRow("just under 5 %") << QList<double>{14.9} << 300.0 << LessonState::Started << -1.0;
        // The lower limit is inclusive: 15 / 300 = 5 % can be resumed, 14.9 / 300 = 4.97 % cannot.
        QTest::newRow("5 % exactly") << QList<double>{15.0} << 300.0 << LessonState::Started << 15.0;
        QTest::newRow("middle") << QList<double>{10.0, 133.0} << 300.0 << LessonState::Started << 133.0;
        QTest::newRow("89 %") << QList<double>{267.0} << 300.0 << LessonState::Started << 267.0;
        // 270 / 300 = 90 % is inclusive too. A watched lesson has no resume point, so it starts
        // again from the beginning.
        QTest::newRow("90 % is watched") << QList<double>{270.0} << 300.0 << LessonState::Watched << -1.0;
        QTest::newRow("end reached") << QList<double>{300.0} << 300.0 << LessonState::Watched << -1.0;
        QTest::newRow("past the end") << QList<double>{400.0} << 300.0 << LessonState::Watched << -1.0;
        // 290 / 300 = 96.7 % marks the lesson watched. Going back to 120 s, 40 %, neither takes
        // the mark away nor brings a resume point.
        QTest::newRow("watched, then back to the middle") << QList<double>{290.0, 120.0} << 300.0
                                                          << LessonState::Watched << -1.0;
        QTest::newRow("went far, came back to the start") << QList<double>{200.0, 2.0} << 300.0
                                                          << LessonState::Started << -1.0;
        // The limits are shares of the length, not fixed seconds: 4 / 5 = 80 % can still be
        // resumed, 4.6 / 5 = 92 % is watched.
        QTest::newRow("short clip, 4 of 5 s") << QList<double>{4.0} << 5.0 << LessonState::Started << 4.0;
        QTest::newRow("short clip, 4.6 of 5 s") << QList<double>{4.6} << 5.0 << LessonState::Watched << -1.0;
    }
    void stateAndResume()
    {
        QFETCH(QList<double>, positions);
        QFETCH(double, duration);
        QFETCH(LessonState, state);
        QFETCH(double, resumeAt);

        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("preferences.json"));
        {
            // The inner block destroys this store and its StudyProgress before the file is opened
            // again, so the checks cannot be answered from memory.
            JsonPreferencesStore store(path);
            signIn(store, QStringLiteral("awa"));
            StudyProgress progress(store);
            for (double position : positions)
                progress.recordPosition(fr, true, 3, position, duration);
            // Reports that follow one another closely may be held back; flush writes the last one.
            // With no positions at all there is nothing to write, and the lesson stays New.
            progress.flush();
        }
        // Read back from the file, as the next start of the program would.
        JsonPreferencesStore store(path);
        // No new sign-in is needed: "username" was saved in the same file, so the reopened store
        // still names awa.
        StudyProgress progress(store);
        const LessonProgress lesson = progress.lesson(fr, true, 3);
        QCOMPARE(lesson.state(), state);
        QCOMPARE(lesson.resumePosition().value_or(-1.0), resumeAt);
        // The other section's subject 3 is untouched.
        QCOMPARE(progress.lesson(fr, false, 3).state(), LessonState::New);
    }

    // Two objects share one store: the reader shows what has been written, the writer also knows
    // what it is holding back.
    void writesAreSpacedWhilePlaying()
    {
        MemoryPreferencesStore store;
        signIn(store, QStringLiteral("awa"));
        StudyProgress writer(store);
        StudyProgress reader(store);
        writer.recordPosition(fr, true, 1, 20.0, 300.0); // the first report is written
        QCOMPARE(reader.lesson(fr, true, 1).position, 20.0);
        writer.recordPosition(fr, true, 1, 21.0, 300.0); // held back
        writer.recordPosition(fr, true, 1, 22.0, 300.0);
        QCOMPARE(reader.lesson(fr, true, 1).position, 20.0);
        // The writer answers with its held-back 22 s, although the store still has 20 s.
        QCOMPARE(writer.lesson(fr, true, 1).position, 22.0);
        // 280 / 300 = 93.3 % passes the 90 % limit, so this report does not wait.
        writer.recordPosition(fr, true, 1, 280.0, 300.0); // becoming watched is written at once
        QVERIFY(reader.lesson(fr, true, 1).watched);
        // Already watched, so this one is held back again until the report for lesson 2 pushes it
        // out.
        writer.recordPosition(fr, true, 1, 281.0, 300.0);
        writer.recordPosition(fr, true, 2, 30.0, 300.0); // another lesson: the held-back one goes first
        QCOMPARE(reader.lesson(fr, true, 1).position, 281.0);
        writer.recordPosition(fr, true, 2, 40.0, 300.0, true); // forced
        QCOMPARE(reader.lesson(fr, true, 2).position, 40.0);
    }

    void learnersKeepTheirOwnProgress()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("preferences.json"));
        {
            JsonPreferencesStore store(path);
            StudyProgress progress(store);
            signIn(store, QStringLiteral("awa"));
            // 100 / 200 = 50 % leaves awa's lesson started; the next line's 200 / 200 makes a
            // watched one in the other section.
            progress.recordPosition(fr, true, 2, 100.0, 200.0, true);
            progress.recordPosition(fr, false, 5, 200.0, 200.0, true);
            signOut(store);
            // Nobody signed in: nothing shown, nothing kept.
            QCOMPARE(progress.lesson(fr, true, 2).state(), LessonState::New);
            // Even a forced report is dropped while nobody is signed in. Subject 7 is checked
            // again under awa below, to show that it was not credited to the next learner.
            progress.recordPosition(fr, true, 7, 100.0, 200.0, true);
            signIn(store, QStringLiteral("koffi"));
            QCOMPARE(progress.lesson(fr, true, 2).state(), LessonState::New);
            QCOMPARE(progress.watchedCount(fr), 0);
            progress.recordPosition(fr, true, 2, 190.0, 200.0, true);
            signOut(store);
        }
        JsonPreferencesStore store(path);
        StudyProgress progress(store);
        // The file was closed after a sign-out, so the name has to be set again before awa's
        // records can be found.
        signIn(store, QStringLiteral("awa"));
        QCOMPARE(progress.lesson(fr, true, 2).state(), LessonState::Started);
        QCOMPARE(progress.lesson(fr, true, 2).resumePosition().value_or(-1), 100.0);
        QCOMPARE(progress.lesson(fr, false, 5).state(), LessonState::Watched);
        QCOMPARE(progress.lesson(fr, true, 7).state(), LessonState::New);
        QCOMPARE(progress.watchedCount(fr), 1);
        // The list limits the count to these subject numbers of one section: 5 is watched, 6 was
        // never played, which gives 1.
        QCOMPARE(progress.watchedCount(fr, false, {5, 6}), 1);
        QCOMPARE(progress.watchedCount(QStringLiteral("FONGBE")), 0);
        signIn(store, QStringLiteral("koffi"));
        QCOMPARE(progress.lesson(fr, true, 2).state(), LessonState::Watched);
        QCOMPARE(progress.lesson(fr, false, 5).state(), LessonState::New);
    }

    void restartKeepsWhatWasReached()
    {
        MemoryPreferencesStore store;
        signIn(store, QStringLiteral("awa"));
        StudyProgress progress(store);
        progress.recordPosition(fr, true, 4, 150.0, 300.0, true);
        // Only the position goes back to 0. The furthest point stays at 150 s, which keeps the
        // lesson Started instead of New.
        progress.restart(fr, true, 4);
        const LessonProgress lesson = progress.lesson(fr, true, 4);
        QCOMPARE(lesson.position, 0.0);
        QCOMPARE(lesson.furthest, 150.0);
        QCOMPARE(lesson.state(), LessonState::Started);
        QVERIFY(!lesson.resumePosition());
        QCOMPARE(StudyProgress::stateText(LessonState::Watched), QStringLiteral("Vu"));
        QCOMPARE(StudyProgress::stateText(LessonState::Started), QStringLiteral("En cours"));
        QCOMPARE(StudyProgress::stateText(LessonState::New), QStringLiteral("Nouveau"));
    }

    void signsShownPerCategory()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("preferences.json"));
        const QString category = QStringLiteral("Panneaux de danger");
        {
            JsonPreferencesStore store(path);
            signIn(store, QStringLiteral("awa"));
            StudyProgress progress(store);
            QCOMPARE(progress.signs(category).lastIndex, 0);
            // Sign 2 comes twice: the set keeps four different signs, while lastIndex follows the
            // latest call, not the highest index. No flush is called, yet all of it must be in the
            // file when the block ends.
            for (int index : {0, 1, 2, 16, 2})
                progress.recordSign(category, index);
        }
        JsonPreferencesStore store(path);
        StudyProgress progress(store);
        const SignProgress signs = progress.signs(category);
        QCOMPARE(signs.seen, (QSet<int>{0, 1, 2, 16}));
        QCOMPARE(signs.lastIndex, 2);
        QVERIFY(progress.signs(QStringLiteral("Autre")).seen.isEmpty());
        signIn(store, QStringLiteral("koffi"));
        QVERIFY(progress.signs(category).seen.isEmpty());
    }
};

// No window is needed, so the tests run on a QCoreApplication, without a display.
QTEST_GUILESS_MAIN(TestStudyProgress)
#include "test_study_progress.moc"
