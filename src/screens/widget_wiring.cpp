#include "screens/widget_wiring.h"

#include "services/app_context.h"
#include "app/virelo_app.h"
#include "platform/app_dirs.h"
#include "platform/settings.h"
#include "widgets/fullscreen_video_page.h"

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

void showFullscreenPages(VideoPlayerSection *section)
{
    QObject::connect(section, &VideoPlayerSection::fullscreenRequested, section, [section](QWidget *page) {
        VireloApp *app = VireloApp::of(section);
        if (!app) {
            delete page;
            return;
        }
        if (auto *fullscreen = qobject_cast<FullscreenVideoPage *>(page)) {
            QObject::connect(fullscreen, &FullscreenVideoPage::closed, app, [app, fullscreen] {
                if (app->currentScreen() == fullscreen) {
                    app->pop();
                } else {
                    fullscreen->hide();
                    fullscreen->deleteLater();
                }
            });
        }
        app->push(page);
    });
}
