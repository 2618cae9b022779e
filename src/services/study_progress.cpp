/*
 * Keeps each learner's lesson positions and seen signs as one JSON object per user name in the
 * preferences store. A change rereads the whole object, replaces one entry and writes everything
 * back, so the "lessons" and "signs" parts survive each other's updates. While a video plays,
 * recordPosition holds at most one recent position in m_pending, which lesson returns ahead of the
 * store. Playback should end with flush or a forced recordPosition, since a position still held is
 * lost with the object.
 */
#include "services/study_progress.h"

#include "platform/log.h"
#include "platform/preferences_store.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <algorithm>

namespace {

// An absent key and a text that is not a JSON object both read as an empty object, so callers can
// chain value() and toObject() without testing for a first use.
QJsonObject readAll(const PreferencesStore &preferences, const QString &key)
{
    const std::optional<QString> text = preferences.getString(key);
    if (!text)
        return {};
    return QJsonDocument::fromJson(text->toUtf8()).object();
}

void writeAll(PreferencesStore &preferences, const QString &key, const QJsonObject &all)
{
    try {
        preferences.setString(key, QString::fromUtf8(QJsonDocument(all).toJson(QJsonDocument::Compact)));
    } catch (const std::exception &e) {
        logWarning(QStringLiteral("⚠️ [Progression] Enregistrement impossible: ") + QString::fromUtf8(e.what()));
    }
}

// Restores the rules the other methods rely on: no negative figure, and furthest never behind
// position (40 with a stored furthest of 25 gives 40). Missing or mistyped members read as 0 or
// false, so an empty object gives a new lesson.
LessonProgress fromJson(const QJsonObject &o)
{
    LessonProgress p;
    p.position = std::max(0.0, o.value(QStringLiteral("position")).toDouble());
    p.furthest = std::max(p.position, o.value(QStringLiteral("furthest")).toDouble());
    p.duration = std::max(0.0, o.value(QStringLiteral("duration")).toDouble());
    p.watched = o.value(QStringLiteral("watched")).toBool();
    return p;
}

QJsonObject toJson(const LessonProgress &p)
{
    return QJsonObject{{QStringLiteral("position"), p.position},
                       {QStringLiteral("furthest"), p.furthest},
                       {QStringLiteral("duration"), p.duration},
                       {QStringLiteral("watched"), p.watched}};
}

} // namespace

LessonState LessonProgress::state() const
{
    // Tested first because a watched lesson also has a furthest point above 0. The test below uses
    // furthest, not position, so a lesson sent back to 0 by restart still counts as started.
    if (watched)
        return LessonState::Watched;
    return furthest > 0 ? LessonState::Started : LessonState::New;
}

std::optional<double> LessonProgress::resumePosition() const
{
    // An unknown duration must leave here, before it becomes the divisor below.
    if (watched || duration <= 0)
        return std::nullopt;
    const double share = position / duration;
    // Both bounds are included: in a 300 s video, 15 s and 285 s are still offered, 14 s is not.
    if (share < StudyProgress::resumeFrom || share > StudyProgress::resumeUntil)
        return std::nullopt;
    return position;
}

StudyProgress::StudyProgress(PreferencesStore &preferences) : m_preferences(preferences) {}

// Read from the store at each call, so a sign-in or sign-out counts from the next call on.
QString StudyProgress::currentUser() const
{
    return m_preferences.getString(QStringLiteral("username")).value_or(QString());
}

QString StudyProgress::storeKey(const QString &user)
{
    return QStringLiteral("study_progress_") + user;
}

// Lesson 3 of the special section in "FRANÇAIS" gives "special_FRANÇAIS_3". Saved lessons are
// found by this text and watchedCount takes it apart, so another form would no longer match
// existing data.
QString StudyProgress::lessonKey(const QString &language, bool special, int number)
{
    return (special ? QStringLiteral("special_") : QStringLiteral("standard_")) + language + QLatin1Char('_')
        + QString::number(number);
}

QString StudyProgress::stateText(LessonState state)
{
    switch (state) {
    case LessonState::Watched:
        return QStringLiteral("Vu");
    case LessonState::Started:
        return QStringLiteral("En cours");
    case LessonState::New:
        break;
    }
    return QStringLiteral("Nouveau");
}

LessonProgress StudyProgress::lesson(const QString &language, bool special, int number) const
{
    const QString user = currentUser();
    if (user.isEmpty())
        return {};
    const QString key = lessonKey(language, special, number);
    // The held position is newer than the stored one, and recordPosition builds on this result:
    // reading the store here would forget how far the learner got since the last write.
    if (m_pending && m_pending->key == key)
        return m_pending->progress;
    return fromJson(readAll(m_preferences, storeKey(user)).value(QStringLiteral("lessons")).toObject().value(key).toObject());
}

void StudyProgress::recordPosition(const QString &language, bool special, int number, double position,
                                   double duration, bool force)
{
    const QString user = currentUser();
    if (user.isEmpty() || duration <= 0 || position < 0)
        return;
    const QString key = lessonKey(language, special, number);
    // Only one lesson can be held, so the previous one is written before its place is taken.
    if (m_pending && m_pending->key != key)
        flush();
    LessonProgress progress = lesson(language, special, number);
    // Both flags describe the lesson before this report, so they must be taken before the fields
    // change.
    const bool first = progress.duration <= 0 && progress.furthest <= 0;
    const bool wasWatched = progress.watched;
    progress.position = std::min(position, duration);
    // Seeking back moves position only: after reaching 200 s, a report at 50 s gives position 50
    // and furthest 200.
    progress.furthest = std::max(progress.furthest, progress.position);
    progress.duration = duration;
    // In a 300 s video the mark falls at 270 s. It is only ever set here, so replaying a watched
    // lesson keeps it.
    if (progress.furthest >= duration * watchedShare)
        progress.watched = true;

    const QDateTime now = QDateTime::currentDateTimeUtc();
    // The interval runs per object, not per lesson; no valid time means this object has written
    // nothing yet.
    const bool due = !m_lastWrite.isValid() || m_lastWrite.msecsTo(now) >= writeIntervalMs;
    if (force || first || due || (progress.watched && !wasWatched)) {
        // Progress already includes the held position, through lesson. Left in place, it would be
        // older than the store and a later flush would write it over this state.
        m_pending.reset();
        writeLesson(user, key, progress);
        m_lastWrite = now;
    } else {
        m_pending = Pending{key, progress};
    }
}

void StudyProgress::flush()
{
    if (!m_pending)
        return;
    const Pending pending = *m_pending;
    m_pending.reset();
    const QString user = currentUser();
    if (user.isEmpty())
        return;
    writeLesson(user, pending.key, pending.progress);
    m_lastWrite = QDateTime::currentDateTimeUtc();
}

void StudyProgress::restart(const QString &language, bool special, int number)
{
    const QString user = currentUser();
    if (user.isEmpty())
        return;
    const QString key = lessonKey(language, special, number);
    if (m_pending && m_pending->key == key)
        m_pending.reset();
    LessonProgress progress = lesson(language, special, number);
    // A lesson never played stays without an entry, and so stays new.
    if (progress.furthest <= 0 && progress.duration <= 0)
        return;
    progress.position = 0;
    writeLesson(user, key, progress);
}

// Rereads the store just before writing, so entries saved by other StudyProgress objects are kept.
// toObject gives a copy, hence the lessons object has to be inserted back into the whole.
void StudyProgress::writeLesson(const QString &user, const QString &key, const LessonProgress &progress)
{
    QJsonObject all = readAll(m_preferences, storeKey(user));
    QJsonObject lessons = all.value(QStringLiteral("lessons")).toObject();
    lessons.insert(key, toJson(progress));
    all.insert(QStringLiteral("lessons"), lessons);
    writeAll(m_preferences, storeKey(user), all);
}

// Goes through lesson, so a held position counts too. Each number costs a read of the store, and a
// number given twice counts twice.
int StudyProgress::watchedCount(const QString &language, bool special, const QList<int> &numbers) const
{
    int count = 0;
    for (int number : numbers)
        count += lesson(language, special, number).watched ? 1 : 0;
    return count;
}

int StudyProgress::watchedCount(const QString &language) const
{
    const QString user = currentUser();
    if (user.isEmpty())
        return 0;
    // The store alone is enough: recordPosition writes at once when a lesson becomes watched, so a
    // held position never carries a new mark.
    const QJsonObject lessons = readAll(m_preferences, storeKey(user)).value(QStringLiteral("lessons")).toObject();
    int count = 0;
    for (const QString &prefix : {QStringLiteral("special_"), QStringLiteral("standard_")}) {
        const QString start = prefix + language + QLatin1Char('_');
        for (auto it = lessons.begin(); it != lessons.end(); ++it) {
            if (!it.key().startsWith(start))
                continue;
            bool numeric = false;
            // What follows the language must be a whole number. Counting "A", the key
            // "special_A_B_3" passes the prefix test but leaves "B_3", which belongs to another
            // language.
            it.key().mid(start.size()).toInt(&numeric);
            if (numeric && it.value().toObject().value(QStringLiteral("watched")).toBool())
                ++count;
        }
    }
    return count;
}

SignProgress StudyProgress::signs(const QString &category) const
{
    SignProgress result;
    const QString user = currentUser();
    if (user.isEmpty())
        return result;
    const QJsonObject o =
        readAll(m_preferences, storeKey(user)).value(QStringLiteral("signs")).toObject().value(category).toObject();
    // A value that is not a whole number becomes -1 and is skipped with the negative ones.
    for (const QJsonValue &v : o.value(QStringLiteral("seen")).toArray())
        if (v.toInt(-1) >= 0)
            result.seen.insert(v.toInt());
    result.lastIndex = std::max(0, o.value(QStringLiteral("last")).toInt());
    return result;
}

void StudyProgress::recordSign(const QString &category, int index)
{
    const QString user = currentUser();
    if (user.isEmpty() || index < 0)
        return;
    SignProgress current = signs(category);
    // Showing the same sign again changes nothing, so the write is saved. Returning to an older
    // sign still writes, because the last index changes.
    if (current.lastIndex == index && current.seen.contains(index))
        return;
    current.seen.insert(index);
    QList<int> seen = current.seen.values();
    // QSet has no defined order; sorting gives the same text for the same signs.
    std::sort(seen.begin(), seen.end());
    QJsonArray array;
    for (int i : seen)
        array.append(i);
    QJsonObject all = readAll(m_preferences, storeKey(user));
    QJsonObject categories = all.value(QStringLiteral("signs")).toObject();
    categories.insert(category, QJsonObject{{QStringLiteral("seen"), array}, {QStringLiteral("last"), index}});
    all.insert(QStringLiteral("signs"), categories);
    writeAll(m_preferences, storeKey(user), all);
}
