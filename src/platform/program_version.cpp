#include "platform/program_version.h"

#include "build_config.h"

#ifdef Q_OS_WIN
#include <QCoreApplication>
#include <windows.h>

// On Windows the version is the one written into the executable's version
// resource (virelo.rc, made from the build's version), so that the installer,
// the file's properties and the program agree.
static QString versionFromResource()
{
    wchar_t path[MAX_PATH];
    const DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH);
    if (length == 0 || length >= MAX_PATH)
        return {};
    DWORD ignored = 0;
    const DWORD size = GetFileVersionInfoSizeW(path, &ignored);
    if (size == 0)
        return {};
    QByteArray data(int(size), Qt::Uninitialized);
    if (!GetFileVersionInfoW(path, 0, size, data.data()))
        return {};
    VS_FIXEDFILEINFO *info = nullptr;
    UINT infoSize = 0;
    if (!VerQueryValueW(data.constData(), L"\\", reinterpret_cast<void **>(&info), &infoSize) || !info
        || infoSize < sizeof(VS_FIXEDFILEINFO))
        return {};
    return QStringLiteral("%1.%2.%3")
        .arg(HIWORD(info->dwProductVersionMS))
        .arg(LOWORD(info->dwProductVersionMS))
        .arg(HIWORD(info->dwProductVersionLS));
}
#endif

QString programVersion()
{
#ifdef Q_OS_WIN
    static const QString fromResource = versionFromResource();
    if (!fromResource.isEmpty())
        return fromResource;
#endif
    return QStringLiteral(VIRELO_VERSION);
}
