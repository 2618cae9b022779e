#pragma once

// The steps that make a test's context ready against the fake content server:
// stores in memory, a learner signed in, the media cache started.

#include "services/app_context.h"
#include "fake_server.h"
#include "platform/preferences_store.h"
#include "platform/secure_store.h"
#include "services/secure_media_cache.h"
#include "test_support.h"

#include <memory>

namespace testing {

// A context with its preferences and its keychain in memory (the data
// directory of `settings` still holds the cache and the temporary files).
inline std::unique_ptr<AppContext> memoryContext(const Settings &settings)
{
    return std::make_unique<AppContext>(settings, std::make_unique<MemoryPreferencesStore>(),
                                        std::make_unique<MemorySecureStore>());
}

// The fake server's account signed in: its token in the context's keychain.
inline bool signIn(AppContext &context)
{
    return runTask(context.secureStore().write(QStringLiteral("auth_token"), fake::FakeContentServer::defaultAccount().token))
        .ok();
}

// The media cache started, with no retry of a dropped link: a link cut on
// purpose fails at once (the retries have tests of their own, in the resume
// tests).
inline bool initMediaCacheWithoutRetries(AppContext &context)
{
    context.mediaCache().setDownloadLimits({.maxRetries = 0});
    return runTask(context.mediaCache().init()).ok();
}

} // namespace testing
