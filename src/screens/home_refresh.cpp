// The home screen's refresh ("Actualiser"): the top bar, the subject lists
// and the player again, then the background download, and the message that
// says what changed or why it failed.

#include "screens/home_screen.h"

#include "constants/theme.h"
#include "services/app_context.h"
#include "platform/app_error.h"
#include "platform/log.h"
#include "services/video_service.h"
#include "widgets/custom_app_bar.h"
#include "widgets/icons.h"
#include "widgets/language_bar.h"
#include "widgets/start_detached.h"
#include "widgets/video_player_section.h"

#include <QCoro/QCoroTimer>
#include <QElapsedTimer>

// Runs the home screen's refresh from start to end and words its closing message. _handleRefresh
// goes through the steps in order: top bar, subject lists, sidebar, player, background download,
// then one message for success or failure. m_isRefreshing is held through all of them, so a second
// request made meanwhile is dropped. The screen may be closed during any wait, so the code after a
// wait works on locals and tests a QPointer before it touches a member. refreshMessage needs no
// screen: it picks text and colour from the result alone.
HomeScreen::RefreshMessage HomeScreen::refreshMessage(const RefreshResult &result, const QString &language)
{
    auto joined = [](const QList<int> &numbers) {
        QStringList texts;
        for (int n : numbers)
            texts << QString::number(n);
        return texts.join(QStringLiteral(", "));
    };
    // One line per section that has any, so that special 12 and standard 12
    // are never taken for each other.
    auto sections = [&](const QString &what, const QList<int> &special, const QList<int> &standard) {
        // With special 12 and standard 12 added this gives two lines, "Sujets spéciaux : 12" and
        // "Sujets standards : 12"; an empty list gives no line, and two empty lists an empty
        // string.
        QString lines;
        if (!special.isEmpty())
            lines += QStringLiteral("\nSujets spéciaux%1 : %2").arg(what, joined(special));
        if (!standard.isEmpty())
            lines += QStringLiteral("\nSujets standards%1 : %2").arg(what, joined(standard));
        return lines;
    };
    const auto &added = result.addedSubjects;
    const auto &removed = result.removedSubjects;
    if (result.newSubjects.isEmpty())
        return {QStringLiteral("Aucun sujet disponible pour ") + language, Theme::warning};
    if (result.hasChanges && !added.isEmpty() && removed.isEmpty())
        return {QStringLiteral("%1 nouveau(x) sujet(s) ajouté(s) pour %2!").arg(added.size()).arg(language)
                    + sections(QString(), result.addedSpecial, result.addedStandard),
                Theme::success};
    if (result.hasChanges && added.isEmpty() && !removed.isEmpty())
        return {QStringLiteral("%1 sujet(s) supprimé(s) pour %2").arg(removed.size()).arg(language)
                    + sections(QString(), result.removedSpecial, result.removedStandard),
                Theme::warning};
    // Reached when subjects were both added and removed: 3 and 1 give "+3 ajouté(s), -1
    // supprimé(s)". The section lines then carry a suffix, as both kinds stand in one message.
    if (result.hasChanges)
        return {QStringLiteral("Mise à jour: +%1 ajouté(s), -%2 supprimé(s)").arg(added.size()).arg(removed.size())
                    + sections(QStringLiteral(" ajoutés"), result.addedSpecial, result.addedStandard)
                    + sections(QStringLiteral(" supprimés"), result.removedSpecial, result.removedStandard),
                Theme::info};
    return {QStringLiteral("%1 sujet(s) disponible(s) pour %2\nAucune modification détectée").arg(result.newSubjects.size()).arg(language),
            Theme::info};
}

QCoro::Task<void> HomeScreen::_handleActualiser()
{
    co_await _handleRefresh();
}

QCoro::Task<void> HomeScreen::_handleRefresh()
{
    // Tested and set before the first wait, so two quick requests cannot both pass. The dropped
    // one ends without refreshEnded.
    if (m_isRefreshing)
        co_return;
    QPointer<HomeScreen> self(this);
    // Taken while the screen surely exists: the background download below still needs the context
    // when the screen, and m_context with it, is gone.
    AppContext &context = m_context;
    m_isRefreshing = true;
    emit messageRequested({QStringLiteral("Vérification des nouveaux sujets..."), Theme::info, 3000});

    QString failure;
    bool networkFailure = false;
    try {
        co_await refreshTopBar();
        if (!self)
            co_return;
        const QString language = m_selectedLanguage;
        const RefreshResult result = co_await context.videoService().refreshAndDetectNewSubjects(language);
        // A failure reported in the result is turned into an exception, so that it ends in the
        // same catch block as one thrown by a step.
        if (!result.success) {
            const QString error = result.error.isEmpty() ? QStringLiteral("Erreur inconnue") : result.error;
            logWarning(QStringLiteral("❌ Actualisation échouée (backend): ") + error);
            // The catalogue's text already reads "Exception: …".
            const QString message = error.startsWith(QStringLiteral("Exception: ")) ? error.mid(11) : error;
            if (result.networkFailure)
                throw NetworkError(QNetworkReply::UnknownNetworkError, message);
            throw AppError(message);
        }
        // Captures nothing, and the three log lines use no member, so they are written even when
        // the screen was closed during the fetch.
        auto numbers = [](const QList<int> &list) {
            QStringList texts;
            for (int n : list)
                texts << QString::number(n);
            return QLatin1Char('[') + texts.join(QStringLiteral(", ")) + QLatin1Char(']');
        };
        logInfo(QStringLiteral("Sujets récupérés depuis le backend: ") + numbers(result.newSubjects));
        logInfo(QStringLiteral("Nouveaux sujets ajoutés: ") + numbers(result.addedSubjects));
        logInfo(QStringLiteral("Sujets supprimés: ") + numbers(result.removedSubjects));
        if (!self)
            co_return;

        // Started but not waited for: the language bar updates on its own while the refresh goes
        // on.
        if (m_languageBar)
            startDetached(m_languageBar.data(), &LanguageBar::refresh);
        // Must come before rebuild(): the count is part of sidebarIdentity(), so going from 0 to 1
        // makes rebuild() replace the sidebar, whose new grid loads its lists again. With the same
        // count the old sidebar would only get new parameters.
        ++m_refreshCount;
        rebuild();

        co_await reloadPlayer();
        // A static method given the pointer and the context, so it can run on without the screen.
        // The closing message waits for it.
        co_await runBackgroundDownload(self, context, true);
        if (self) {
            const RefreshMessage message = refreshMessage(result, m_selectedLanguage);
            emit messageRequested({message.text, message.background});
        }
    } catch (const std::exception &e) {
        failure = errorText(e);
        networkFailure = isNetworkFailure(e);
        logWarning(QStringLiteral("Erreur lors de l'actualisation: ") + failure);
    }
    if (!self)
        co_return;
    // failure starts null and is set only in the catch block, so null means that no step threw.
    if (!failure.isNull()) {
        if (networkFailure) {
            emit messageRequested({QStringLiteral("Pas de connexion internet.\nVérifiez votre Wi-Fi ou vos données mobiles, puis réessayez."),
                                   Theme::offline, 4000, Icons::pixmap(Icons::Shape::NoNetwork, Qt::white, 22)});
        } else {
            QString details = failure;
            // Cuts the first "Exception: " (11 characters) wherever it stands: "Lecture:
            // Exception: délai" becomes "Lecture: délai".
            const qsizetype at = details.indexOf(QStringLiteral("Exception: "));
            if (at >= 0)
                details.remove(at, 11);
            emit messageRequested({QStringLiteral("Une erreur est survenue lors de l'actualisation.\n") + details,
                                   Theme::error, 4000, Icons::pixmap(Icons::Shape::Error, Qt::white, 22)});
        }
    }
    // Cleared before the signal, so that a slot on refreshEnded can start the next refresh at
    // once. Failures pass here too.
    m_isRefreshing = false;
    emit refreshEnded();
}

QCoro::Task<void> HomeScreen::refreshTopBar()
{
    if (QPointer<CustomAppBar> bar = m_topBar)
        co_await bar->refresh();
}

QCoro::Task<void> HomeScreen::reloadPlayer()
{
    QPointer<VideoPlayerSection> player = m_player;
    if (!player)
        co_return;
    // Waited for, but never longer than playerReloadLimitMs: the refresh and
    // the background download after it must not hang on one video.
    auto done = std::make_shared<bool>(false);
    // Captures nothing on purpose: parameters are kept in the coroutine's own frame, while
    // captures would be lost with the lambda when reloadPlayer returns before the load has ended.
    // The shared flag outlives the wait for the same reason.
    auto load = [](QPointer<VideoPlayerSection> section, std::shared_ptr<bool> finished) -> QCoro::Task<void> {
        // A load that throws still sets the flag, so it ends the wait early and does not make the
        // whole refresh fail.
        try {
            if (section)
                co_await section->loadVideo(false, true);
        } catch (...) {
        }
        *finished = true;
    };
    load(player, done);
    QElapsedTimer waited;
    waited.start();
    // Looks at the flag every 50 ms, for 15000 ms at most. Running out of time stops the waiting
    // only; the load itself goes on.
    while (!*done && waited.elapsed() < playerReloadLimitMs)
        co_await QCoro::sleepFor(std::chrono::milliseconds(50));
    if (!*done)
        logWarning(QStringLiteral("⚠️ Rechargement de la vidéo trop long, actualisation poursuivie"));
}
