/*
 * Turns an update manifest into an UpdateInfo, throwing an AppError whose French message names the
 * faulty field. The three texts go through requiredText and must be there; the other two fields
 * keep their defaults when absent.
 */
#include "models/update_info.h"

#include "models/json_number.h"
#include "platform/app_error.h"

#include <QJsonObject>
#include <QJsonValue>
#include <cmath>

namespace {

AppError invalidManifest(const QString &why)
{
    return AppError(QStringLiteral("Manifeste de mise à jour invalide : ") + why);
}

} // namespace

QString UpdateInfo::requiredText(const QJsonObject &json, const QString &name)
{
    // Looking the member up with constFind tells a missing field from one of another type, so each
    // gets its own message. A JSON null counts as present and fails as not a text.
    const auto it = json.constFind(name);
    if (it == json.constEnd())
        throw invalidManifest(QStringLiteral("le champ « %1 » est absent").arg(name));
    if (!it->isString())
        throw invalidManifest(QStringLiteral("le champ « %1 » n'est pas un texte").arg(name));
    return it->toString();
}

UpdateInfo UpdateInfo::fromJson(const QJsonObject &json)
{
    UpdateInfo info;
    info.version = requiredText(json, QStringLiteral("version"));
    info.changelog = requiredText(json, QStringLiteral("changelog"));
    info.downloadUrl = requiredText(json, QStringLiteral("downloadUrl"));

    const QJsonValue mandatory = json.value(QStringLiteral("mandatory"));
    // Absent and null leave the default false. A text such as "true" is refused rather than
    // converted, so a badly typed flag cannot pass for an optional update.
    if (mandatory.isBool())
        info.mandatory = mandatory.toBool();
    else if (!mandatory.isUndefined() && !mandatory.isNull())
        throw invalidManifest(QStringLiteral("le champ « mandatory » n'est pas un booléen"));

    // The installer's size in bytes, when the manifest gives it as a whole
    // number: the download never takes more. Anything else is ignored.
    if (const auto size = jsonWholeNumber(json.value(QStringLiteral("size")), 0, maxInstallerBytes))
        info.size = *size;
    return info;
}
