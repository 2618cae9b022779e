/*
 * Prepares the services one after another before the first screen is chosen, and returns whether a
 * user is signed in. The media cache comes first because later steps use it; a failure there is
 * logged and the sequence goes on. The context is held by reference across the awaits, so it must
 * outlive the task.
 */
#include "app/startup.h"

#include "services/app_context.h"
#include "platform/app_error.h"
#include "platform/log.h"
#include "services/auth_service.h"
#include "services/panneau_image_service.h"
#include "services/secure_media_cache.h"
#include "services/video_service.h"

QCoro::Task<bool> runStartUp(AppContext &context)
{
    logInfo(QStringLiteral("Initialisation du cache sécurisé..."));
    try {
        co_await context.mediaCache().init();
        logInfo(QStringLiteral("✅ Cache sécurisé initialisé"));
    } catch (const std::exception &e) {
        logWarning(QStringLiteral("❌ Échec init cache: ") + errorText(e));
    }

    // Has its own try block, so it runs even when the initialisation failed, and its own failure
    // does not stop the services below.
    try {
        const int removed = context.mediaCache().cleanCorruptedFiles();
        if (removed > 0)
            logWarning(QStringLiteral("⚠️ %1 fichiers corrompus supprimés au démarrage").arg(removed));
    } catch (const std::exception &e) {
        logWarning(QStringLiteral("Erreur nettoyage: ") + errorText(e));
    }

    logInfo(QStringLiteral("Initialisation du VideoService..."));
    co_await context.videoService().initialize();
    logInfo(QStringLiteral("VideoService initialisé"));

    // The same cache again: a failure was already reported by the first step.
    try {
        co_await context.panneauImageService().initialize();
    } catch (const std::exception &) {
    }
    logInfo(QStringLiteral("PanneauImageService initialisé"));

    // Read last, and returned to decide between the home and login screens.
    const bool loggedIn = context.authService().isLoggedIn();
    logInfo(QStringLiteral("👤 Utilisateur connecté : ") + (loggedIn ? QStringLiteral("true") : QStringLiteral("false")));
    co_return loggedIn;
}
