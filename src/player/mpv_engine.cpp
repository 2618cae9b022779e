#include "player/mpv_engine.h"

#include <clocale>
#include <mpv/client.h>

namespace MpvEngine {

QString initialize()
{
    // libmpv refuses to start under a locale whose decimal separator is not ".".
    std::setlocale(LC_NUMERIC, "C");

    mpv_handle *handle = mpv_create();
    if (!handle)
        return QStringLiteral("le moteur vidéo (libmpv) n'a pas pu être créé");
    mpv_set_option_string(handle, "vo", "null");
    mpv_set_option_string(handle, "ao", "null");
    mpv_set_option_string(handle, "idle", "yes");
    const int status = mpv_initialize(handle);
    mpv_terminate_destroy(handle);
    if (status < 0)
        return QStringLiteral("le moteur vidéo (libmpv) n'a pas pu démarrer : %1")
            .arg(QString::fromUtf8(mpv_error_string(status)));
    return {};
}

} // namespace MpvEngine
