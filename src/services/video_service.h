#pragma once

#include "models/subject.h"

#include <QCoro/QCoroTask>
#include <QJsonValue>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

class Cancellation;
class HttpClient;
class PreferencesStore;
class SecureMediaCache;
class SecureStore;
struct Settings;

// The outcome of a bulk download of every lesson video.
struct PreloadResult {
    bool success = false;
    QString error;          // on failure
    int totalVideos = 0;    // subjects whose video was obtained
    QStringList languages;  // walked, in order
    QList<QPair<QString, int>> videosPerLanguage; // language → subjects (special + standard)
    bool paused = false;    // stopped by the learner's pause
    QString diskFull;       // stopped for want of room: what to free, in French
    int fetchedVideos = 0;  // of totalVideos, brought from the server by this run (not stored before)
    int failedVideos = 0;   // of the languages walked, not obtained (their download failed)
};

// A language's lessons on this PC, for the settings' "Stockage".
struct LanguageStorage {
    QString language;
    int subjects = 0;      // in its lists
    int storedVideos = 0;  // of them, stored on this PC
    qint64 bytes = 0;      // their size on disk
    bool offline = true;   // downloaded by the background download
};

// What a fetch of one language's lists changed.
struct RefreshResult {
    bool success = false;
    QString error;
    QList<int> newSubjects;     // now on the server: special, then standard
    // Compared within each section: special 12 and standard 12 are two
    // subjects. The lists below are those of both sections, special first.
    QList<int> addedSubjects;   // not in the section's offline copy before
    QList<int> removedSubjects; // in the section's former copy, no longer on the server
    QList<int> addedSpecial, addedStandard;
    QList<int> removedSpecial, removedStandard;
    bool hasChanges = false;
    bool networkFailure = false; // the failure was the server being out of reach
};

// The lesson catalogue: the subjects of every language (served from their
// offline copies first), the languages to offer, where each subject's video
// is, and the bulk download of all videos. Its work is spread over files by
// job: video_service.cpp (the lists, the languages, a subject's video, the
// refresh), video_preload.cpp (the background download), video_storage.cpp
// (the languages kept offline, what they take, "Vérifier les fichiers").
class VideoService : public QObject {
    Q_OBJECT
public:
    VideoService(SecureMediaCache &cache, PreferencesStore &preferences, SecureStore &secureStore, HttpClient &http,
                 const Settings &settings);

    // Display names offered even without subjects, in priority order.
    static const QStringList defaultLanguages;
    static QString _normalizeLanguage(const QString &name);  // "FRANÇAIS" → "francais"
    static QString _denormalizeLanguage(const QString &key); // "francais" → "FRANÇAIS"
    // "special_" or "standard_" + display name + "_" + number.
    static QString cacheKeyFor(const QString &language, int subjectNumber, bool isSpecial);

    // --- subject lists (language: display name) -----------------------------
    QCoro::Task<SubjectList> getSubjectsForLanguage(QString language);
    QCoro::Task<SubjectList> getDefaultSubjectsForLanguage(QString language);
    // Offline copy first, server second; never fails.
    QCoro::Task<LanguageSubjects> getAllSubjectsForLanguage(QString language);
    QCoro::Task<GroupedSubjects> getGroupedSubjects();
    QCoro::Task<GroupedSubjects> getGroupedDefaultSubjects();

    SubjectList _getSubjectsFromCache(const QString &language) const;
    SubjectList _getDefaultSubjectsFromCache(const QString &language) const;
    void _saveSubjectsToCache(const QString &language, const SubjectList &subjects);
    void _saveDefaultSubjectsToCache(const QString &language, const SubjectList &subjects);

    // --- languages ------------------------------------------------------------
    QCoro::Task<LanguageStatusList> getLanguagesWithStatus();
    QCoro::Task<QStringList> getAvailableLanguages();

    // --- videos -----------------------------------------------------------------
    QCoro::Task<void> initialize();
    // The encrypted file of a subject's video, downloading it when needed;
    // nothing when the subject is not in the lists. Throws on failure.
    QCoro::Task<std::optional<QString>> getVideoPath(QString language, int subjectNumber, bool isSpecial,
                                                     bool forceRefresh = false, bool smartRefresh = false,
                                                     std::function<void(double)> onDownloadProgress = {},
                                                     std::shared_ptr<Cancellation> cancel = {});

    // A subject's stored video that does not decrypt (damaged, or written
    // under other keys): its file and entries are forgotten, so the next
    // getVideoPath downloads it again. Never throws.
    void forgetDamagedVideo(const QString &language, int subjectNumber, bool isSpecial);

    // "Vérifier les fichiers": every stored file is decrypted, those that do
    // not decrypt are dropped and downloaded again (videos of the subject
    // lists, sign pictures of the stored list). Never fails.
    struct RepairReport {
        int checked = 0;
        int damaged = 0;
        int repaired = 0;
    };
    QCoro::Task<RepairReport> verifyAndRepair(std::function<void(int done, int total)> onProgress = {});

    using LanguageProgress = std::function<void(const QString &language, int languageIndex, int languageCount, int totalSubjects)>;
    using SubjectProgress = std::function<void(const QString &language, int position, int languageSubjectCount)>;
    using VideoProgress = std::function<void(int subjectNumber, double fraction)>;
    // Every video of every language, one after the other. Never fails.
    // Languages switched off for offline use are skipped, and one switched
    // off during the run stops there (its video under way too); one switched
    // on during the run is walked after the others. `cancel` stops the run
    // between videos and the download under way (kept to resume).
    QCoro::Task<PreloadResult> preloadAllVideos(LanguageProgress onLanguageProgress, SubjectProgress onSubjectProgress,
                                                VideoProgress onVideoProgress, bool smartRefresh = false,
                                                std::shared_ptr<Cancellation> cancel = {});

    // --- the learner's disk --------------------------------------------------------
    // Whether the background download fetches a language's videos (all are
    // by default; the choice is kept in the preferences).
    bool isLanguageOffline(const QString &language) const;
    // Records the choice and tells languageOfflineChanged (only a change).
    void setLanguageOffline(const QString &language, bool offline);
    // Every language offered, with its stored videos and their size.
    QCoro::Task<QList<LanguageStorage>> languageStorage();
    // Removes a language's stored videos (files and entries); they stay
    // playable on demand. Returns the bytes freed.
    QCoro::Task<qint64> deleteLanguageVideos(QString language);

    // The learner paused the background download ("Mettre en pause"), maybe in
    // an earlier sitting: nothing runs until "Reprendre". Kept in the
    // preferences; setPreloadPaused throws AppError when it cannot be.
    bool isPreloadPaused() const;
    void setPreloadPaused(bool paused);

    // Cache keys of the subjects whose video the preload obtained in this run.
    QSet<QString> cachedSubjectKeys;

    // --- refresh ------------------------------------------------------------------
    QCoro::Task<RefreshResult> refreshAndDetectNewSubjects(QString language);

signals:
    // The learner kept a language on this PC, or stopped keeping it.
    void languageOfflineChanged(const QString &language, bool offline);

private:
    enum class Kind { Special, Standard };
    QCoro::Task<std::optional<QString>> token();
    struct ListAnswer {
        bool noToken = false;
        int status = 0;                     // of the answer, 0 when no request was sent
        bool refused = false;               // answered, but not 200 with `success` true
        std::optional<QJsonValue> subjects; // set only for a successful answer
        QStringList memberOrder;            // names of `subjects`' members, as sent
    };
    // Shared: an answer asked for by another part of the program a moment
    // ago serves again (see SharedAnswers); Fresh: always the server's own.
    enum class Asking { Shared, Fresh };
    // GET of one list route. Throws on a failed exchange or bad JSON.
    QCoro::Task<ListAnswer> requestSubjects(QString path, QString statusLine, QString bodyLabel,
                                            Asking asking = Asking::Shared);
    QCoro::Task<SubjectList> fetchLanguage(QString language, Kind kind);
    // One list of a language for the refresh: every answer but a successful
    // one throws, and no offline copy is written.
    QCoro::Task<SubjectList> fetchForRefresh(QString language, Kind kind);
    QCoro::Task<GroupedSubjects> fetchGrouped(Kind kind);
    SubjectList readCopy(const QString &key, const QString &errorLine) const;
    void writeCopy(const QString &key, const SubjectList &subjects, const QString &errorLine);

    // The videos of one language, for the background download `run`; stops
    // early when the run stops or the language is no longer kept.
    struct PreloadRun;
    QCoro::Task<void> preloadLanguage(PreloadRun &run, QString language, int index);

    SecureMediaCache &m_cache;
    PreferencesStore &m_preferences;
    SecureStore &m_secureStore;
    HttpClient &m_http;
    const Settings &m_settings;
    // The language the background download is fetching, and what stops its
    // download under way when the learner no longer keeps it.
    QString m_preloadLanguage;
    std::shared_ptr<Cancellation> m_languageStop;
};
