// What the home screen shows: the language and subject chosen at the start,
// on a language change and on a subject card, and what the sidebar is
// drawn from.

#include "screens/home_screen.h"

#include "services/app_context.h"
#include "platform/app_error.h"
#include "platform/log.h"
#include "platform/signal_wait.h"
#include "services/video_service.h"
#include "widgets/video_player_section.h"

QString HomeScreen::sidebarIdentity() const
{
    return QStringLiteral("sidebar_%1_%2_%3")
        .arg(m_isSpecialSubject ? QStringLiteral("true") : QStringLiteral("false"), m_selectedLanguage)
        .arg(m_refreshCount);
}

QuestionGridParams HomeScreen::gridParams() const
{
    // While the learner has paused the download every card can be chosen: a
    // lesson not stored yet is then fetched on its own.
    return QuestionGridParams{m_selectedSubject, m_isSpecialSubject, m_selectedLanguage, m_isPreloading,
                              m_progress.paused ? QSet<QString>() : m_cachedSubjectKeys, m_hasSpecialSubjects,
                              m_hasStandardSubjects};
}

QCoro::Task<void> HomeScreen::_initializeLanguage()
{
    QPointer<HomeScreen> self(this);
    VideoService &videos = m_context.videoService();
    QString language = QStringLiteral("FRANÇAIS");
    int subject = 1;
    bool special = true;
    LanguageSubjects lists;
    bool ok = true;
    try {
        const LanguageStatusList statuses = co_await videos.getLanguagesWithStatus();
        const auto first = std::find_if(statuses.cbegin(), statuses.cend(),
                                        [](const auto &entry) { return entry.second.hasSubjects; });
        if (first == statuses.cend())
            logWarning(QStringLiteral("⚠️ Aucune langue avec des sujets, utilisation de FRANÇAIS par défaut"));
        else
            language = first->first;
        logInfo(QStringLiteral("✅ Langue initiale sélectionnée: ") + language);

        lists = co_await videos.getAllSubjectsForLanguage(language);
        if (!lists.special.isEmpty()) {
            subject = lists.special.first().numero_sujet;
            logInfo(QStringLiteral("✅ Premier sujet chargé (spécial): %1").arg(subject));
        } else if (!lists.standard.isEmpty()) {
            subject = lists.standard.first().numero_sujet;
            special = false;
            logInfo(QStringLiteral("✅ Pas de spéciaux, premier sujet standard chargé: %1").arg(subject));
        } else {
            logWarning(QStringLiteral("⚠️ Aucun sujet disponible pour ") + language);
        }
    } catch (const std::exception &e) {
        logWarning(QStringLiteral("Erreur lors de l'initialisation de la langue: ") + errorText(e));
        language = QStringLiteral("FRANÇAIS");
        subject = 1;
        special = true;
        ok = false;
    }
    if (!self)
        co_return;
    m_selectedLanguage = language;
    m_selectedSubject = subject;
    m_isSpecialSubject = special;
    m_isInitialized = true;
    if (ok) {
        m_hasSpecialSubjects = !lists.special.isEmpty();
        m_hasStandardSubjects = !lists.standard.isEmpty();
    }
    showReadyLayout();
    emit initialized();
    if (!ok)
        co_return;
    // The lesson on screen comes first: the background download starts once
    // it is shown (or has failed), so that both do not share the disk, the
    // processor and the link while the learner waits for it; a few seconds
    // at most, as a lesson that downloads on its own may take long.
    if (m_player && m_player->isLoading()) {
        m_downloadDue = true;
        co_await signalOrGone(m_player.data(), &VideoPlayerSection::loadSettled, firstLessonWait);
        if (!self)
            co_return;
        m_downloadDue = false;
    }
    co_await runBackgroundDownload(self, m_context, false);
}

QCoro::Task<void> HomeScreen::onLanguageSelected(QString language)
{
    QPointer<HomeScreen> self(this);
    m_selectedLanguage = language;
    rebuild();

    int subject = 1;
    bool special = true;
    try {
        const LanguageSubjects lists = co_await m_context.videoService().getAllSubjectsForLanguage(language);
        if (!lists.special.isEmpty()) {
            subject = lists.special.first().numero_sujet;
            logInfo(QStringLiteral("✅ Changement de langue: Premier sujet spécial %1").arg(subject));
        } else if (lists.standard.isEmpty()) {
            logWarning(QStringLiteral("⚠️ Aucun sujet disponible pour ") + language);
        } else {
            subject = lists.standard.first().numero_sujet;
            special = false;
            logInfo(QStringLiteral("✅ Pas de spéciaux, premier sujet standard %1").arg(subject));
        }
    } catch (const std::exception &e) {
        logWarning(QStringLiteral("Erreur lors du changement de langue: ") + errorText(e));
        subject = 1;
        special = true;
    }
    if (!self)
        co_return;
    m_selectedSubject = subject;
    m_isSpecialSubject = special;
    rebuild();
}

void HomeScreen::onQuestionSelected(int number, bool special)
{
    m_selectedSubject = number;
    m_isSpecialSubject = special;
    rebuild();
}
