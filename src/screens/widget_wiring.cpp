#include "screens/widget_wiring.h"

#include "services/app_context.h"
#include "platform/app_dirs.h"
#include "platform/settings.h"

VideoPlayerServices videoPlayerServices(AppContext &context)
{
    return {context.videoService(), context.mediaCache(), context.preferences(), context.dirs().tempDir()};
}

QuestionGridServices questionGridServices(AppContext &context)
{
    // The launcher the context holds now: a test that puts its own in place
    // does so before the screens are built.
    return {context.videoService(), context.preferences(), context.linkLauncher(), context.settings().storageBase()};
}

CustomAppBar::Services appBarServices(AppContext &context)
{
    return {context.authService(),
            context.panneauCategoryService(),
            context.updateService(),
            context.preferences(),
            context.http(),
            context.dirs().appSupportDir() + QStringLiteral("/image_cache"),
            context.settings().storageBase()};
}
