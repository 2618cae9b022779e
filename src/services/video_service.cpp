/*
 * Reads the subject lists of each language from the server, keeps a copy of them in the
 * preferences, and turns a subject into the path of a video file through the media cache. List
 * requests all pass through requestSubjects, and its callers decide what a failure means: a kept
 * copy, an empty result or an exception. getAllSubjectsForLanguage prefers the copies and asks the
 * server only for an empty list, while refreshAndDetectNewSubjects reads both lists anew.
 * Languages travel under their display name, which also forms the storage keys, and take their
 * server name only for requests and for matching grouped answers.
 */
#include "services/video_service.h"

#include "platform/app_error.h"
#include "platform/french_units.h"
#include "platform/cancellation.h"
#include "platform/http_client.h"
#include "platform/json_order.h"
#include "platform/log.h"
#include "platform/preferences_store.h"
#include "platform/secure_store.h"
#include "platform/settings.h"
#include "platform/shared_answers.h"
#include "services/secure_media_cache.h"
#include "services/subject_answer.h"

#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace {

// Display name ↔ server name of the languages the program knows.
const QList<QPair<QString, QString>> languageTable = {
    {QStringLiteral("FRANÇAIS"), QStringLiteral("francais")}, {QStringLiteral("FONGBE"), QStringLiteral("fongbe")},
    {QStringLiteral("BARIBA"), QStringLiteral("bariba")},     {QStringLiteral("DENDI"), QStringLiteral("dendi")},
    {QStringLiteral("MINA"), QStringLiteral("mina")},         {QStringLiteral("GOUNGBE"), QStringLiteral("goungbe")},
};

// The two kinds of list are kept under separate keys, each ending in the display name, such as
// cached_subjects_FONGBE. Changing a prefix would leave the copies already stored unread.
QString specialCopyKey(const QString &language)
{
    return QStringLiteral("cached_subjects_") + language;
}

QString standardCopyKey(const QString &language)
{
    return QStringLiteral("cached_default_subjects_") + language;
}

QString joined(const QList<int> &numbers)
{
    QStringList texts;
    for (int n : numbers)
        texts << QString::number(n);
    return QLatin1Char('[') + texts.join(QStringLiteral(", ")) + QLatin1Char(']');
}

QString joined(const QStringList &names)
{
    return QLatin1Char('[') + logSafe(names.join(QStringLiteral(", "))) + QLatin1Char(']');
}

} // namespace

// The order matters: getAvailableLanguages uses the position here as the priority. MINA is in
// languageTable but not here, so it is offered only when a grouped answer names it.
const QStringList VideoService::defaultLanguages = {QStringLiteral("FRANÇAIS"), QStringLiteral("FONGBE"),
                                                    QStringLiteral("BARIBA"), QStringLiteral("DENDI"),
                                                    QStringLiteral("GOUNGBE")};

VideoService::VideoService(SecureMediaCache &cache, PreferencesStore &preferences, SecureStore &secureStore,
                           HttpClient &http, const Settings &settings)
    : m_cache(cache), m_preferences(preferences), m_secureStore(secureStore), m_http(http), m_settings(settings)
{
}

// --- names ---------------------------------------------------------------------------

QString VideoService::_normalizeLanguage(const QString &name)
{
    // Known languages are matched without regard to case: "français" becomes "FRANÇAIS" and gives
    // "francais".
    const QString upper = name.toUpper();
    for (const auto &[display, server] : languageTable) {
        if (upper == display)
            return server;
    }
    // For a language outside the table the server name is worked out. Lowering first means the
    // replacements need only small letters: "Éwé Nord" becomes "éwé nord", then "ewe_nord".
    // Letters not listed below, such as ï, pass through unchanged.
    QString key = name.toLower();
    static const QList<QPair<QString, QString>> replacements = {
        {QStringLiteral("é"), QStringLiteral("e")}, {QStringLiteral("è"), QStringLiteral("e")},
        {QStringLiteral("ê"), QStringLiteral("e")}, {QStringLiteral("à"), QStringLiteral("a")},
        {QStringLiteral("â"), QStringLiteral("a")}, {QStringLiteral("ô"), QStringLiteral("o")},
        {QStringLiteral("î"), QStringLiteral("i")}, {QStringLiteral("ù"), QStringLiteral("u")},
        {QStringLiteral("û"), QStringLiteral("u")}, {QStringLiteral("ç"), QStringLiteral("c")},
        {QStringLiteral(" "), QStringLiteral("_")},
    };
    for (const auto &[from, to] : replacements)
        key.replace(from, to);
    return key;
}

// The way back from a server name. A name outside the table is only put in capitals, so accents
// and spaces are not restored: "ewe_nord" gives "EWE_NORD". That form still normalises to
// "ewe_nord", which is what the counting in getLanguagesWithStatus relies on.
QString VideoService::_denormalizeLanguage(const QString &key)
{
    const QString lower = key.toLower();
    for (const auto &[display, server] : languageTable) {
        if (lower == server)
            return display;
    }
    // A name from the server: shown and logged, so never with control characters.
    return logSafe(key).toUpper();
}

// Gives keys such as special_FONGBE_12. The prefix is needed because a special and a standard
// subject of one language can carry the same number. The preload builds its keys here too, so both
// sides find the same file.
QString VideoService::cacheKeyFor(const QString &language, int subjectNumber, bool isSpecial)
{
    return (isSpecial ? QStringLiteral("special_") : QStringLiteral("standard_")) + language + QLatin1Char('_')
        + QString::number(subjectNumber);
}

// --- offline copies ------------------------------------------------------------------------

SubjectList VideoService::readCopy(const QString &key, const QString &errorLine) const
{
    // A copy that is absent and one that cannot be read both give an empty list.
    // getAllSubjectsForLanguage takes that as nothing kept and turns to the server, so a damaged
    // copy gets replaced by the next good answer.
    try {
        const auto text = m_preferences.getString(key);
        if (!text)
            return {};
        return SubjectAnswer::fromCopy(text->toUtf8());
    } catch (const std::exception &e) {
        logWarning(errorLine + errorText(e));
        return {};
    }
}

void VideoService::writeCopy(const QString &key, const SubjectList &subjects, const QString &errorLine)
{
    // A failed write is logged and goes no further: the caller already holds the list and can
    // still return it.
    try {
        m_preferences.setString(key, QString::fromUtf8(SubjectAnswer::toCopy(subjects)));
    } catch (const std::exception &e) {
        logWarning(errorLine + errorText(e));
    }
}

SubjectList VideoService::_getSubjectsFromCache(const QString &language) const
{
    return readCopy(specialCopyKey(language), QStringLiteral("Erreur lors de la récupération des sujets du cache: "));
}

SubjectList VideoService::_getDefaultSubjectsFromCache(const QString &language) const
{
    return readCopy(standardCopyKey(language),
                    QStringLiteral("Erreur lors de la récupération des sujets standards du cache: "));
}

void VideoService::_saveSubjectsToCache(const QString &language, const SubjectList &subjects)
{
    writeCopy(specialCopyKey(language), subjects, QStringLiteral("Erreur lors de la sauvegarde des sujets en cache: "));
}

void VideoService::_saveDefaultSubjectsToCache(const QString &language, const SubjectList &subjects)
{
    writeCopy(standardCopyKey(language), subjects,
              QStringLiteral("Erreur lors de la sauvegarde des sujets standards en cache: "));
}

// --- requests -------------------------------------------------------------------------------

QCoro::Task<std::optional<QString>> VideoService::token()
{
    std::optional<QString> value = co_await m_secureStore.read(QStringLiteral("auth_token"));
    // An empty stored value counts as no token, so callers have only one case to test.
    if (!value || value->isEmpty()) {
        logWarning(QStringLiteral("Aucun token trouvé"));
        co_return std::nullopt;
    }
    co_return value;
}

// Asks for one list and sorts the outcome into a ListAnswer. Without a token nothing is sent and
// noToken is set. A status other than 200, or an answer without success, leaves refused set and
// subjects unset. A 200 whose body is not a JSON object throws instead.
QCoro::Task<VideoService::ListAnswer> VideoService::requestSubjects(QString path, QString statusLine, QString bodyLabel,
                                                                    Asking asking)
{
    ListAnswer answer;
    const std::optional<QString> bearer = co_await token();
    if (!bearer) {
        answer.noToken = true;
        co_return answer;
    }
    // (Headers built before the co_await: g++ 12 cannot keep string literals
    // of a braced list alive across a suspension.)
    const HttpHeaders headers = {{QByteArrayLiteral("Authorization"), QByteArrayLiteral("Bearer ") + bearer->toUtf8()},
                                 {QByteArrayLiteral("Content-Type"), QByteArrayLiteral("application/json")}};
    const QUrl url(m_settings.apiBase() + path);
    // (Two statements, not a conditional expression: g++ 12 mishandles the
    // temporaries of a co_await inside one.)
    HttpResponse response;
    // A fresh request goes around the shared answers, which may have been kept from an earlier
    // call.
    if (asking == Asking::Fresh)
        response = co_await m_http.get(url, headers);
    else
        response = co_await m_http.shared().get(url, headers);
    logInfo(statusLine + QString::number(response.status));
    const QString body = response.text();
    logInfo(bodyLabel + logSafe(body));
    answer.status = response.status;
    // Set before the checks so that each early return below reports a refusal; it is cleared only
    // once the answer has passed them all.
    answer.refused = true;
    if (response.status != 200)
        co_return answer;
    const QJsonDocument doc = response.json();
    if (!doc.isObject())
        throw AppError(QStringLiteral("Réponse JSON invalide du serveur : un objet est attendu"));
    const QJsonObject object = doc.object();
    // Only the JSON value true is accepted. A missing member, the number 1 or the text "true" all
    // count as a refusal.
    if (object.value(QStringLiteral("success")) != QJsonValue(true))
        co_return answer;
    answer.refused = false;
    answer.subjects = object.value(QStringLiteral("subjects"));
    // QJsonObject sorts its members by name, so the order the server sent is read from the raw
    // text. fetchGrouped walks the languages in that order.
    answer.memberOrder = JsonOrder::memberNames(body, QStringLiteral("subjects"));
    co_return answer;
}

// Fetches one list and renews its copy. A missing token or a refusal gives an empty list and
// leaves the copy alone. On an error a standard list falls back on its copy, while a special list
// throws; getAllSubjectsForLanguage handles that.
QCoro::Task<SubjectList> VideoService::fetchLanguage(QString language, Kind kind)
{
    const bool special = kind == Kind::Special;
    const QString server = _normalizeLanguage(language);
    const QString operation = special ? QStringLiteral("getSubjectsForLanguage") : QStringLiteral("getDefaultSubjectsForLanguage");
    // Carries the original exception out of the handler, so that it can be thrown again below with
    // its own type.
    std::exception_ptr failure;
    try {
        // For FONGBE the special path ends in /pc/subjects/lang/fongbe, and the log line shows
        // both names. The three texts are given to a single arg call, so a percent sign in a
        // language name is not taken as a placeholder.
        const ListAnswer answer = co_await requestSubjects(
            (special ? QStringLiteral("/pc/subjects/lang/") : QStringLiteral("/default-subjects/language/")) + server,
            QStringLiteral("%1(%2 → %3) status: ").arg(operation, language, server), operation + QStringLiteral(" body: "));
        if (!answer.subjects)
            co_return SubjectList();
        SubjectList list = SubjectAnswer::records(*answer.subjects, special);
        // Stored under the display name, the one the readers of the copies use. An accepted answer
        // replaces the copy even when its list is empty.
        if (special)
            _saveSubjectsToCache(language, list);
        else
            _saveDefaultSubjectsToCache(language, list);
        co_return list;
    } catch (const std::exception &e) {
        logWarning(QStringLiteral("Erreur %1: %2").arg(operation, errorText(e)));
        failure = std::current_exception();
    }
    if (!special) {
        SubjectList copy = _getDefaultSubjectsFromCache(language);
        // An empty copy cannot be told from a missing one, so it is not returned and the error
        // goes to the caller.
        if (!copy.isEmpty())
            co_return copy;
    }
    std::rethrow_exception(failure);
}

// Sends the same request as fetchLanguage, but anything short of a full list is an exception,
// since an empty list here would look as if every subject had been removed. It leaves the copies
// alone; the caller writes them once both lists are in.
QCoro::Task<SubjectList> VideoService::fetchForRefresh(QString language, Kind kind)
{
    const bool special = kind == Kind::Special;
    const QString server = _normalizeLanguage(language);
    const QString operation = special ? QStringLiteral("getSubjectsForLanguage") : QStringLiteral("getDefaultSubjectsForLanguage");
    try {
        const ListAnswer answer = co_await requestSubjects(
            (special ? QStringLiteral("/pc/subjects/lang/") : QStringLiteral("/default-subjects/language/")) + server,
            QStringLiteral("%1(%2 → %3) status: ").arg(operation, language, server), operation + QStringLiteral(" body: "),
            Asking::Fresh);
        // The order picks the message: no token first, as no request was made, then 401 and 403,
        // which ask the learner to sign in again, then other statuses such as 503. The last test
        // catches a 200 that did not report success.
        if (answer.noToken)
            throw AppError(QStringLiteral("Session absente : veuillez vous reconnecter."));
        if (answer.status == 401 || answer.status == 403)
            throw AppError(QStringLiteral("Session refusée par le serveur (statut %1) : veuillez vous reconnecter.").arg(answer.status));
        if (answer.status != 200)
            throw AppError(QStringLiteral("Le serveur a répondu par une erreur (statut %1).").arg(answer.status));
        if (answer.refused || !answer.subjects)
            throw AppError(QStringLiteral("Le serveur n'a pas donné la liste des sujets."));
        co_return SubjectAnswer::records(*answer.subjects, special);
    } catch (const std::exception &e) {
        logWarning(QStringLiteral("Erreur %1: %2").arg(operation, errorText(e)));
        // Thrown again as it is, because refreshAndDetectNewSubjects looks at the type to
        // recognise a connectivity failure.
        throw;
    }
}

QCoro::Task<SubjectList> VideoService::getSubjectsForLanguage(QString language)
{
    co_return co_await fetchLanguage(std::move(language), Kind::Special);
}

QCoro::Task<SubjectList> VideoService::getDefaultSubjectsForLanguage(QString language)
{
    co_return co_await fetchLanguage(std::move(language), Kind::Standard);
}

// Fetches the subjects of all languages in one request. Errors are logged and give an empty group,
// so to the caller a failed request looks like a server with no subjects; getLanguagesWithStatus
// then counts the local copies.
QCoro::Task<GroupedSubjects> VideoService::fetchGrouped(Kind kind)
{
    const bool special = kind == Kind::Special;
    const QString operation = special ? QStringLiteral("getGroupedSubjects") : QStringLiteral("getGroupedDefaultSubjects");
    try {
        const ListAnswer answer = co_await requestSubjects(
            special ? QStringLiteral("/pc/subjects/grouped") : QStringLiteral("/default-subjects/grouped-by-language"),
            operation + QStringLiteral(" status: "), operation + QStringLiteral(" body: "));
        GroupedSubjects grouped;
        // A refusal, a missing member and a null all mean no subjects here, without a warning.
        // Another type, such as an array, is reported as an error below.
        if (!answer.subjects || answer.subjects->isNull() || answer.subjects->isUndefined())
            co_return grouped;
        if (!answer.subjects->isObject())
            throw AppError(QStringLiteral("sujets groupés invalides : un objet JSON est attendu"));
        const QJsonObject byLanguage = answer.subjects->toObject();
        for (const QString &server : answer.memberOrder) {
            const QJsonValue list = byLanguage.value(server);
            // One malformed language is left out without losing the others.
            if (!list.isArray())
                continue;
            grouped.append({server, SubjectAnswer::records(list, special)});
        }
        co_return grouped;
    } catch (const std::exception &e) {
        logWarning(QStringLiteral("Erreur %1: %2").arg(operation, errorText(e)));
    }
    co_return GroupedSubjects();
}

QCoro::Task<GroupedSubjects> VideoService::getGroupedSubjects()
{
    co_return co_await fetchGrouped(Kind::Special);
}

QCoro::Task<GroupedSubjects> VideoService::getGroupedDefaultSubjects()
{
    co_return co_await fetchGrouped(Kind::Standard);
}

// Gives both lists of a language, each from its copy when that has entries, otherwise from the
// server. Failures are logged rather than thrown: the caller then gets whatever the copies hold,
// possibly two empty lists.
QCoro::Task<LanguageSubjects> VideoService::getAllSubjectsForLanguage(QString language)
{
    LanguageSubjects lists;
    QString failure;
    try {
        lists.special = _getSubjectsFromCache(language);
        // A language that truly has no special subjects also reads as empty, so it asks the server
        // at each call.
        if (lists.special.isEmpty()) {
            try {
                lists.special = co_await getSubjectsForLanguage(language);
            } catch (const std::exception &e) {
                logWarning(QStringLiteral("❌ Erreur API sujets spéciaux %1: %2").arg(language, errorText(e)));
                // Goes to the outer handler, which skips the standard request and falls back on
                // the copies.
                throw;
            }
        } else {
            logInfo(QStringLiteral("Sujets spéciaux %1 chargés depuis le cache").arg(language));
        }

        lists.standard = _getDefaultSubjectsFromCache(language);
        if (lists.standard.isEmpty()) {
            try {
                lists.standard = co_await getDefaultSubjectsForLanguage(language);
            } catch (const std::exception &e) {
                logWarning(QStringLiteral("❌ Erreur API sujets standards %1: %2").arg(language, errorText(e)));
                throw;
            }
        } else {
            logInfo(QStringLiteral("Sujets standards %1 chargés depuis le cache").arg(language));
        }

        logInfo(QStringLiteral("📚 getAllSubjectsForLanguage(%1): %2 spéciaux, %3 standards")
                    .arg(language)
                    .arg(lists.special.size())
                    .arg(lists.standard.size()));
        co_return lists;
    } catch (const std::exception &e) {
        failure = errorText(e);
    }
    logWarning(QStringLiteral("❌ Erreur critique getAllSubjectsForLanguage: ") + failure);
    // The copies are read anew because the special list may have been fetched and saved just
    // before the standard one failed; it is then still returned.
    co_return LanguageSubjects{_getSubjectsFromCache(language), _getDefaultSubjectsFromCache(language)};
}

// --- languages --------------------------------------------------------------------------------

QCoro::Task<LanguageStatusList> VideoService::getLanguagesWithStatus()
{
    logInfo(QStringLiteral("Récupération du statut des langues..."));
    GroupedSubjects special;
    GroupedSubjects standard;
    try {
        special = co_await getGroupedSubjects();
        standard = co_await getGroupedDefaultSubjects();
    } catch (const std::exception &e) {
        logWarning(QStringLiteral("Erreur lors de la récupération groupée: ") + errorText(e));
    }

    try {
        QStringList specialNames, standardNames;
        for (const auto &entry : special)
            specialNames << entry.first;
        for (const auto &entry : standard)
            standardNames << entry.first;
        logInfo(QStringLiteral("Sujets spéciaux groupés: ") + joined(specialNames));
        logInfo(QStringLiteral("Sujets standards groupés: ") + joined(standardNames));

        // Starting from the defaults keeps them listed even when the server names none of them.
        // Other languages follow in the server's order, special lists before standard ones, each
        // once.
        QStringList languages = defaultLanguages;
        for (const QString &server : specialNames + standardNames) {
            const QString display = _denormalizeLanguage(server);
            if (!languages.contains(display))
                languages << display;
        }
        logInfo(QStringLiteral("📋 Toutes les langues détectées: ") + joined(languages));

        auto countIn = [](const GroupedSubjects &grouped, const QString &key) {
            for (const auto &entry : grouped) {
                if (entry.first == key)
                    return int(entry.second.size());
            }
            return 0;
        };

        LanguageStatusList statuses;
        for (const QString &language : std::as_const(languages)) {
            const QString key = _normalizeLanguage(language);
            int s = countIn(special, key);
            int d = countIn(standard, key);
            // The copies count only when the server gave nothing of either kind. Offline, copies
            // of 3 special and 4 standard subjects give a total of 7 and the language still shows
            // as having subjects. If the server reports 5 special and 0 standard, the total stays
            // 5.
            if (s + d == 0) {
                s = int(_getSubjectsFromCache(language).size());
                d = int(_getDefaultSubjectsFromCache(language).size());
            }
            const bool isDefault = defaultLanguages.contains(language);
            const int total = s + d;
            statuses.append({language, LanguageStatus{total > 0, total, s, d, isDefault}});
            logInfo(QStringLiteral("%1 %2: %3 sujet(s) (%4 spéciaux, %5 standards) %6")
                        .arg(total > 0 ? QStringLiteral("✅") : QStringLiteral("⚪"), language)
                        .arg(total)
                        .arg(s)
                        .arg(d)
                        .arg(isDefault ? QStringLiteral("[PAR DÉFAUT]") : QStringLiteral("[DYNAMIQUE]")));
        }
        co_return statuses;
    } catch (const std::exception &e) {
        logWarning(QStringLiteral("❌ Erreur lors de la récupération du statut des langues: ") + errorText(e));
    }
    // Without counts each default language is marked as having no subjects, so
    // getAvailableLanguages still lists them all, in their usual order.
    LanguageStatusList fallback;
    for (const QString &language : defaultLanguages)
        fallback.append({language, LanguageStatus{false, 0, 0, 0, true}});
    co_return fallback;
}

QCoro::Task<QStringList> VideoService::getAvailableLanguages()
{
    try {
        const LanguageStatusList statuses = co_await getLanguagesWithStatus();
        // Three groups, joined below in order of usefulness. A language that is neither a default
        // nor has subjects falls into none of them and is not offered.
        QStringList withDefault, withDynamic, withoutDefault;
        for (const auto &[language, status] : statuses) {
            if (status.hasSubjects && status.isDefault)
                withDefault << language;
            else if (status.hasSubjects)
                withDynamic << language;
            else if (status.isDefault)
                withoutDefault << language;
        }
        // Meant for default languages alone: indexOf gives -1 for others, which would all compare
        // as equal. For that reason withDynamic is not sorted and keeps the order it arrived in.
        auto byPriority = [](const QString &a, const QString &b) {
            return defaultLanguages.indexOf(a) < defaultLanguages.indexOf(b);
        };
        std::stable_sort(withDefault.begin(), withDefault.end(), byPriority);
        std::stable_sort(withoutDefault.begin(), withoutDefault.end(), byPriority);
        // With subjects for DENDI, FONGBE and MINA only, the result is FONGBE, DENDI, MINA,
        // FRANÇAIS, BARIBA, GOUNGBE. The background download walks the languages in this same
        // order.
        const QStringList result = withDefault + withDynamic + withoutDefault;
        logInfo(QStringLiteral("Langues affichées (ordre prioritaire):"));
        logInfo(QStringLiteral("   → Défaut avec sujets: ") + joined(withDefault));
        logInfo(QStringLiteral("   → Dynamiques avec sujets: ") + joined(withDynamic));
        logInfo(QStringLiteral("   → Défaut sans sujets: ") + joined(withoutDefault));
        logInfo(QStringLiteral("   → FINAL: ") + joined(result));
        co_return result;
    } catch (const std::exception &e) {
        logWarning(QStringLiteral("❌ Erreur lors de la récupération des langues: ") + errorText(e));
    }
    co_return defaultLanguages;
}

// --- videos -----------------------------------------------------------------------------------

QCoro::Task<void> VideoService::initialize()
{
    // A cache that fails to start is logged and does not fail the caller.
    try {
        co_await m_cache.init();
    } catch (const std::exception &e) {
        logWarning(QStringLiteral("VideoService: erreur init cache (ignorée): ") + errorText(e));
    }
}

// Gives the local path of one video, downloading it if needed. A subject missing from the lists
// gives nullopt, while a failed or cancelled download throws, so callers have both to deal with.
QCoro::Task<std::optional<QString>> VideoService::getVideoPath(QString language, int subjectNumber, bool isSpecial,
                                                               bool forceRefresh, bool smartRefresh,
                                                               std::function<void(double)> onDownloadProgress,
                                                               std::shared_ptr<Cancellation> cancel)
{
    const QString key = cacheKeyFor(language, subjectNumber, isSpecial);
    try {
        // With neither refresh flag a stored video is returned at once, without reading the lists
        // or using the network. No progress is reported on this path, which is why the preload
        // sends its own 0.0 and 1.0.
        if (!forceRefresh && !smartRefresh) {
            if (const auto path = m_cache.getPathIfCached(key)) {
                logInfo(QStringLiteral("Cache direct: %1 → %2").arg(key, *path));
                co_return path;
            }
        }

        const LanguageSubjects lists = co_await getAllSubjectsForLanguage(language);
        const SubjectList &list = isSpecial ? lists.special : lists.standard;
        const auto found = std::find_if(list.cbegin(), list.cend(),
                                        [&](const SubjectRecord &s) { return s.numero_sujet == subjectNumber; });
        if (found == list.cend()) {
            logWarning(QStringLiteral("Sujet %1 (%2) non trouvé pour %3")
                           .arg(subjectNumber)
                           .arg(isSpecial ? QStringLiteral("spécial") : QStringLiteral("standard"), language));
            co_return std::nullopt;
        }

        // A special subject holds a path relative to the storage base, so "a/b.mp4" becomes the
        // base followed by "/a/b.mp4". A standard subject's address is used as it stands.
        const QString url = isSpecial ? m_settings.storageBase() + QLatin1Char('/') + found->video_url : found->video_url;
        logInfo(QStringLiteral("🎥 Téléchargement sujet %1 %2 (%3): %4")
                    .arg(isSpecial ? QStringLiteral("SPÉCIAL") : QStringLiteral("STANDARD"))
                    .arg(subjectNumber)
                    .arg(logSafe(language), logSafe(url)));
        // The key handed over is the one the shortcut above looks up; with another key a later
        // call would not find the file.
        SecureFetchOptions options{.cacheKey = key, .forceRefresh = forceRefresh, .onProgress = onDownloadProgress,
                                   .smartRefresh = smartRefresh, .cancel = std::move(cancel)};
        const QString path = co_await m_cache.getSecureFile(url, std::move(options));
        logInfo(QStringLiteral("✅ Sujet %1 %2 chargé: %3")
                    .arg(isSpecial ? QStringLiteral("spécial") : QStringLiteral("standard"))
                    .arg(subjectNumber)
                    .arg(path));
        co_return path;
    } catch (const std::exception &e) {
        logWarning(QStringLiteral("Erreur getVideoPath: ") + errorText(e));
        // The type must survive, as the preload tells a pause, a full disk and a lost connection
        // apart by it.
        throw;
    }
}

// --- refresh -------------------------------------------------------------------------------------

QCoro::Task<RefreshResult> VideoService::refreshAndDetectNewSubjects(QString language)
{
    RefreshResult result;
    // The learner asked for what is new: no answer kept from earlier serves
    // this refresh, nor the views it reloads.
    m_http.shared().forget();
    try {
        // The old numbers have to be taken before the new lists are saved, since saving overwrites
        // the copies they come from.
        const QList<int> beforeSpecial = subjectNumbers(_getSubjectsFromCache(language));
        const QList<int> beforeStandard = subjectNumbers(_getDefaultSubjectsFromCache(language));
        logInfo(QStringLiteral("Cache actuel pour %1:").arg(language));
        logInfo(QStringLiteral("  - Sujets spéciaux: ") + joined(beforeSpecial));
        logInfo(QStringLiteral("  - Sujets standards: ") + joined(beforeStandard));

        // Both lists must be read before either copy changes: a refused or
        // broken answer fails the refresh and never reads as removals.
        const SubjectList special = co_await fetchForRefresh(language, Kind::Special);
        const SubjectList standard = co_await fetchForRefresh(language, Kind::Standard);
        _saveSubjectsToCache(language, special);
        _saveDefaultSubjectsToCache(language, standard);
        const QList<int> nowSpecial = subjectNumbers(special);
        const QList<int> nowStandard = subjectNumbers(standard);
        logInfo(QStringLiteral("Nouveaux sujets depuis le backend pour %1:").arg(language));
        logInfo(QStringLiteral("  - Sujets spéciaux: ") + joined(nowSpecial));
        logInfo(QStringLiteral("  - Sujets standards: ") + joined(nowStandard));

        // Keeps the numbers that the reference lacks, and serves both ways: with 1, 2, 3 before
        // and 2, 3, 4 now, it gives 4 as added and, with the arguments swapped, 1 as removed. Only
        // numbers are compared, so a subject whose other details changed is saved anew but not
        // reported as a change.
        auto missingFrom = [](const QList<int> &numbers, const QList<int> &reference) {
            QList<int> missing;
            for (int n : numbers) {
                if (!reference.contains(n))
                    missing << n;
            }
            return missing;
        };
        // Holds every current number, not just the added ones. In the merged lists a number can
        // appear twice, once for each kind, so the separate special and standard lists are the
        // ones to use when the kind matters.
        result.newSubjects = nowSpecial + nowStandard;
        result.addedSpecial = missingFrom(nowSpecial, beforeSpecial);
        result.addedStandard = missingFrom(nowStandard, beforeStandard);
        result.removedSpecial = missingFrom(beforeSpecial, nowSpecial);
        result.removedStandard = missingFrom(beforeStandard, nowStandard);
        result.addedSubjects = result.addedSpecial + result.addedStandard;
        result.removedSubjects = result.removedSpecial + result.removedStandard;
        result.hasChanges = !result.addedSubjects.isEmpty() || !result.removedSubjects.isEmpty();
        result.success = true;
        logInfo(QStringLiteral("Résultat de la comparaison:"));
        logInfo(QStringLiteral("  - Ajoutés: ") + joined(result.addedSubjects));
        logInfo(QStringLiteral("  - Supprimés: ") + joined(result.removedSubjects));
        logInfo(QStringLiteral("  - Changements détectés: ") + (result.hasChanges ? QStringLiteral("true") : QStringLiteral("false")));
        co_return result;
    } catch (const std::exception &e) {
        logWarning(QStringLiteral("Erreur dans refreshAndDetectNewSubjects: ") + errorText(e));
        const auto *network = dynamic_cast<const NetworkError *>(&e);
        // Starts from a blank result so that nothing filled in before the error is returned along
        // with it.
        result = RefreshResult{};
        result.error = errorText(e);
        // Lets the caller tell a lost connection from an answer the server refused.
        result.networkFailure = network && network->isConnectivityFailure();
    }
    co_return result;
}
