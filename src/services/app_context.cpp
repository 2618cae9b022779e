/*
 * Creates the stores, the HTTP client and the services in an order where each object exists before
 * it is passed to another. Both constructors set up the stores, then share build(). The members
 * are declared in the same order, so destruction runs backwards and a service goes before what it
 * was given. Apart from that, a promise that exists from beginStartUp() to endStartUp() makes
 * startedUp() wait.
 */
#include "services/app_context.h"

#include "platform/http_client.h"
#include "platform/link_launcher.h"
#include "platform/preferences_store.h"
#include "platform/secure_store.h"
#include "services/auth_service.h"
#include "services/panneau_category_service.h"
#include "services/panneau_image_service.h"
#include "services/secure_media_cache.h"
#include "services/update_service.h"
#include "services/video_service.h"

#include <QCoro/QCoroFuture>
#include <QFuture>
#include <QPromise>

// m_dirs reads m_settings, since the parameter has been moved from; m_settings must stay declared
// first.
AppContext::AppContext(Settings settings)
    : m_settings(std::move(settings)), m_dirs(m_settings.dataDir)
{
    m_dirs.ensureExist();
    m_preferences = std::make_unique<JsonPreferencesStore>(m_dirs.preferencesFile());
    m_secureStore = std::make_unique<KeychainSecureStore>(m_dirs.keychainService());
    build();
}

AppContext::AppContext(Settings settings, std::unique_ptr<PreferencesStore> preferences,
                       std::unique_ptr<SecureStore> secureStore)
    : m_settings(std::move(settings)), m_dirs(m_settings.dataDir),
      m_preferences(std::move(preferences)), m_secureStore(std::move(secureStore))
{
    m_dirs.ensureExist();
    build();
}

AppContext::~AppContext()
{
    endStartUp();
}

void AppContext::beginStartUp()
{
    if (m_startUp)
        return;
    m_startUp = std::make_unique<QPromise<void>>();
    m_startUp->start();
}

void AppContext::endStartUp()
{
    if (!m_startUp)
        return;
    m_startUp->finish();
    m_startUp.reset();
}

QCoro::Task<void> AppContext::startedUp()
{
    if (!m_startUp)
        co_return;
    // A copy of the future outlives the promise, which endStartUp() destroys as soon as it has
    // finished it.
    const QFuture<void> done = m_startUp->future();
    co_await done;
}

void AppContext::build()
{
    m_http = std::make_unique<HttpClient>();
    m_http->setIdleTimeoutMs(m_settings.networkTimeoutSeconds * 1000);
    m_mediaCache = std::make_unique<SecureMediaCache>(m_dirs, *m_secureStore, *m_preferences, *m_http);
    m_videoService = std::make_unique<VideoService>(*m_mediaCache, *m_preferences, *m_secureStore, *m_http, m_settings);
    m_authService = std::make_unique<AuthService>(*m_preferences, *m_secureStore, *m_http, m_settings);
    m_updateService = std::make_unique<UpdateService>(*m_http, m_settings, m_dirs);
    m_panneauCategoryService = std::make_unique<PanneauCategoryService>(*m_preferences, *m_secureStore, *m_http, m_settings);
    m_panneauImageService = std::make_unique<PanneauImageService>(*m_mediaCache, *m_secureStore);
    m_linkLauncher = std::make_unique<LinkLauncher>();
}

void AppContext::setLinkLauncher(std::unique_ptr<LinkLauncher> launcher)
{
    // Destroys the launcher held before, so a reference taken from linkLauncher() earlier is no
    // longer valid.
    m_linkLauncher = std::move(launcher);
}
