#pragma once

#include <QDateTime>
#include <QList>
#include <QSet>
#include <QString>
#include <optional>

class PreferencesStore;

// Where a learner stands with one lesson video.
enum class LessonState { New, Started, Watched };

struct LessonProgress {
    double position = 0;  // last position, seconds
    double furthest = 0;  // furthest point reached, seconds
    double duration = 0;  // length of the video, seconds (0 while unknown)
    bool watched = false; // 90 % played or the end reached, once: it stays

    LessonState state() const;
    // The position to offer to resume at: only for a lesson not watched yet
    // that was left between 5 % and 95 % of its length.
    std::optional<double> resumePosition() const;
};

// What a learner has seen of one sign category.
struct SignProgress {
    QSet<int> seen;     // indexes of the signs already shown
    int lastIndex = 0;  // the sign shown last
};

// The study progress of the signed-in learner, kept in the preferences
// store under "study_progress_" + user name: one JSON object per learner, so
// that learners sharing a PC each have their own, and signing out keeps it.
// With nobody signed in nothing is kept.
//
// Cheap to make: it holds no copy of the progress, only the time of its last
// write, so every view makes its own over the one store and reads what the
// others wrote.
//
//     StudyProgress progress(context.preferences());
//     progress.recordPosition("FRANÇAIS", true, 3, 133.0, 300.0);  // while playing
//     progress.lesson("FRANÇAIS", true, 3).resumePosition();       // 133.0
class StudyProgress {
public:
    // A lesson played at least this far is watched.
    static constexpr double watchedShare = 0.90;
    // A lesson left between these shares offers to resume.
    static constexpr double resumeFrom = 0.05;
    static constexpr double resumeUntil = 0.95;
    // Positions reported while playing reach the store at most this often.
    static constexpr int writeIntervalMs = 5000;

    explicit StudyProgress(PreferencesStore &preferences);

    // The learner whose progress this is: the stored user name, empty when
    // nobody is signed in.
    QString currentUser() const;

    LessonProgress lesson(const QString &language, bool special, int number) const;
    // Notes the position reached in a lesson. Written at once the first time,
    // when the lesson becomes watched, or with `force`; otherwise at most
    // every writeIntervalMs. Never throws (a store that cannot write is logged).
    void recordPosition(const QString &language, bool special, int number, double position, double duration,
                        bool force = false);
    // Writes what recordPosition held back.
    void flush();
    // The lesson starts again from the beginning (the furthest point and the
    // watched mark are kept).
    void restart(const QString &language, bool special, int number);
    // How many of the given lessons of a language are watched.
    int watchedCount(const QString &language, bool special, const QList<int> &numbers) const;
    // Lessons of a language (both sections) watched, whatever their number.
    int watchedCount(const QString &language) const;

    SignProgress signs(const QString &category) const;
    // The sign at `index` of the category was shown.
    void recordSign(const QString &category, int index);

    // The key of a lesson: "special_" or "standard_", the language, "_" and the number.
    static QString lessonKey(const QString &language, bool special, int number);
    // "Vu", "En cours" or "Nouveau".
    static QString stateText(LessonState state);
    static QString storeKey(const QString &user);

private:
    struct Pending {
        QString key;
        LessonProgress progress;
    };
    void writeLesson(const QString &user, const QString &key, const LessonProgress &progress);

    PreferencesStore &m_preferences;
    QDateTime m_lastWrite;
    std::optional<Pending> m_pending;
};
