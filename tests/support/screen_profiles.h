#pragma once

// The profile and application context a screen test works in, one per test
// function, against a (fake) content server.

#include "services/app_context.h"
#include "context_setup.h"
#include "fake_server.h"
#include "platform/http_client.h"
#include "platform/secure_store.h"
#include "services/secure_media_cache.h"
#include "test_support.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>

#include <memory>
#include <utility>
#include <vector>

namespace testing {

// Screens closed at the end of a test function may still have work under way
// in the background (as they do in the program): retire() keeps their
// profile and context alive until the fixture itself goes.
//
//     context = &profiles.start(server.baseUrl());   // init()
//     QVERIFY(profiles.signIn());                     // a learner signed in
//     app.reset(); profiles.retire();                 // cleanup()
class ScreenProfiles {
public:
    // A fresh profile (its own data directory and keychain namespace) and a
    // context over it with the real stores.
    AppContext &start(const QString &serverBase)
    {
        m_profile = std::make_unique<TempProfile>();
        m_context = std::make_unique<AppContext>(m_profile->settings(serverBase));
        return *m_context;
    }
    // The fake server's account token in the keychain: a learner signed in.
    bool signIn()
    {
        return testing::signIn(*m_context);
    }
    bool initMediaCache() { return runTask(m_context->mediaCache().init()).ok(); }

    // The same profile in a new context, as the program's next start finds
    // it; the former context lives on until the fixture goes.
    AppContext &restart(const QString &serverBase)
    {
        m_retired.emplace_back(nullptr, std::move(m_context));
        m_context = std::make_unique<AppContext>(m_profile->settings(serverBase));
        return *m_context;
    }

    TempProfile &profile() { return *m_profile; }
    AppContext &context() { return *m_context; }

    void retire()
    {
        if (m_context)
            m_retired.emplace_back(std::move(m_profile), std::move(m_context));
    }

    // The exchanges still under way end before their contexts go: a context
    // destroyed under a request deletes the reply its coroutines wait on, and
    // their frames would never end (the leak checker of scripts/test --sanitize
    // sees them). Against the local server they end at once.
    ~ScreenProfiles()
    {
        retire();
        auto settled = [this] {
            for (const auto &retired : m_retired) {
                for (const QNetworkReply *reply : retired.second->http().manager()->findChildren<QNetworkReply *>()) {
                    if (!reply->isFinished())
                        return false;
                }
            }
            return true;
        };
        // Each ended exchange resumes its caller, which may start the next one.
        const QDeadlineTimer deadline(10000);
        while (!deadline.hasExpired()) {
            spinUntil(settled, int(deadline.remainingTime()));
            QCoreApplication::processEvents();
            if (settled())
                break;
        }
    }
    ScreenProfiles() = default;
    ScreenProfiles(const ScreenProfiles &) = delete;
    ScreenProfiles &operator=(const ScreenProfiles &) = delete;

private:
    std::unique_ptr<TempProfile> m_profile;
    std::unique_ptr<AppContext> m_context;
    std::vector<std::pair<std::unique_ptr<TempProfile>, std::unique_ptr<AppContext>>> m_retired;
};

} // namespace testing
