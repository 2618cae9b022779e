// The update manifest as the update check reads a 200: a JSON object, then
// UpdateInfo::fromJson. A refusal is an AppError; any other way out is a fault.

#include "fuzzing.h"
#include "models/update_info.h"
#include "platform/app_error.h"

#include <QJsonDocument>
#include <QJsonObject>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const HttpResponse answer = fuzzing::answerOf(data, size);
    try {
        const QJsonDocument document = answer.json();
        if (!document.isObject())
            return 0;
        const UpdateInfo info = UpdateInfo::fromJson(document.object());
        FUZZ_CHECK(info.version == document.object().value(QStringLiteral("version")).toString());
        FUZZ_CHECK(info.size == -1 || (info.size >= 0 && info.size <= UpdateInfo::maxInstallerBytes));
    } catch (const AppError &) {
    }
    return 0;
}
