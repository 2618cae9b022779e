/*
 * Works out, once in the constructor, the directories and the credential namespace, either from
 * the platform or from a given data directory. Nothing is created until ensureExist is called.
 */
#include "platform/app_dirs.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

AppDirs::AppDirs(const QString &dataDir)
{
    if (dataDir.isEmpty()) {
        m_appSupport = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
        // Without a platform location, a hidden directory in the home takes over, so the paths
        // built on it never start at the root.
        if (m_appSupport.isEmpty())
            m_appSupport = QDir::homePath() + QStringLiteral("/.virelo");
        m_temp = QDir::tempPath();
        m_local = QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation);
        if (m_local.isEmpty())
            m_local = m_appSupport;
        m_keychainService = QStringLiteral("Virelo");
        return;
    }
    // Made absolute and cleaned before the digest is taken, so "data" and "./data/" name the same
    // namespace.
    m_dataDir = QDir::cleanPath(QFileInfo(dataDir).absoluteFilePath());
    m_appSupport = m_dataDir + QStringLiteral("/support");
    m_temp = m_dataDir + QStringLiteral("/tmp");
    m_local = m_dataDir + QStringLiteral("/local");
    // The path itself may be long or hold any character; its digest names the namespace.
    const QByteArray digest = QCryptographicHash::hash(m_dataDir.toUtf8(), QCryptographicHash::Sha256);
    // 16 hex digits are the first 8 bytes of the 32-byte digest. Changing this would cut a profile
    // off from the entries it has stored.
    m_keychainService = QStringLiteral("Virelo-") + QString::fromLatin1(digest.toHex().left(16));
}

QString AppDirs::preferencesFile() const
{
    return m_appSupport + QStringLiteral("/preferences.json");
}

// mkpath also makes missing parents and succeeds on a directory that exists, so repeated calls are
// harmless.
bool AppDirs::ensureExist() const
{
    QDir dir;
    return dir.mkpath(m_appSupport) && dir.mkpath(m_temp);
}
