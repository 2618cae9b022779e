#pragma once

#include <QString>

class QJsonObject;

// One published version of the program, as the update manifest on the
// content server describes it.
struct UpdateInfo {
    QString version;        // dotted, e.g. "1.2.0" (see UpdateService::_isNewer)
    QString changelog;      // release notes, shown as they stand
    QString downloadUrl;    // absolute address of the installer
    bool mandatory = false; // the learner cannot put the update off
    qint64 size = -1;       // the installer's size in bytes when the manifest gives it (`size`), else -1

    // No installer is larger: a download is refused past this.
    static constexpr qint64 maxInstallerBytes = qint64(1) << 30;

    // Reads a manifest. `version`, `changelog` and `downloadUrl` must be JSON
    // texts (an empty text is a text); `mandatory`, when present and not
    // null, must be a JSON boolean (absent or null: false). Other members are
    // ignored. Throws AppError (French) when the manifest is unusable.
    static UpdateInfo fromJson(const QJsonObject &json);

    // The member `name` of a manifest, which must be a JSON text. Throws
    // AppError when it is missing or of another type.
    static QString requiredText(const QJsonObject &json, const QString &name);

    bool operator==(const UpdateInfo &) const = default;
};
