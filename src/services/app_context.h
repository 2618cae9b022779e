#pragma once

#include "platform/app_dirs.h"
#include "platform/settings.h"

#include <QCoro/QCoroTask>
#include <memory>

class AuthService;
class HttpClient;
class LinkLauncher;
template <typename T> class QPromise;
class PanneauCategoryService;
class PanneauImageService;
class PreferencesStore;
class SecureMediaCache;
class SecureStore;
class UpdateService;
class VideoService;

// The composition root: owns the settings, the stores, the HTTP client, the
// single encrypted store and one object per service. Screens receive it by
// reference; nothing else reaches them globally.
class AppContext {
public:
    // The real stores of the profile named by settings.dataDir.
    explicit AppContext(Settings settings);
    // Given stores (tests).
    AppContext(Settings settings, std::unique_ptr<PreferencesStore> preferences,
               std::unique_ptr<SecureStore> secureStore);
    ~AppContext();
    AppContext(const AppContext &) = delete;
    AppContext &operator=(const AppContext &) = delete;

    const Settings &settings() const { return m_settings; }
    const AppDirs &dirs() const { return m_dirs; }
    PreferencesStore &preferences() { return *m_preferences; }
    SecureStore &secureStore() { return *m_secureStore; }
    HttpClient &http() { return *m_http; }
    SecureMediaCache &mediaCache() { return *m_mediaCache; }
    VideoService &videoService() { return *m_videoService; }
    AuthService &authService() { return *m_authService; }
    UpdateService &updateService() { return *m_updateService; }
    PanneauCategoryService &panneauCategoryService() { return *m_panneauCategoryService; }
    PanneauImageService &panneauImageService() { return *m_panneauImageService; }
    LinkLauncher &linkLauncher() { return *m_linkLauncher; }
    // Tests put a recording launcher in place of the platform's.
    void setLinkLauncher(std::unique_ptr<LinkLauncher> launcher);

    // The login screen needs nothing of the encrypted store: a learner who
    // is not signed in gets it while the start-up steps run behind it.
    // Between these two calls, startedUp() waits; otherwise it completes at
    // once. A screen that uses the store, opened from the login screen,
    // awaits it first.
    void beginStartUp();
    void endStartUp();
    QCoro::Task<void> startedUp();

private:
    void build();

    Settings m_settings;
    AppDirs m_dirs;
    std::unique_ptr<PreferencesStore> m_preferences;
    std::unique_ptr<SecureStore> m_secureStore;
    std::unique_ptr<HttpClient> m_http;
    std::unique_ptr<SecureMediaCache> m_mediaCache;
    std::unique_ptr<VideoService> m_videoService;
    std::unique_ptr<AuthService> m_authService;
    std::unique_ptr<UpdateService> m_updateService;
    std::unique_ptr<PanneauCategoryService> m_panneauCategoryService;
    std::unique_ptr<PanneauImageService> m_panneauImageService;
    std::unique_ptr<LinkLauncher> m_linkLauncher;
    std::unique_ptr<QPromise<void>> m_startUp;
};
