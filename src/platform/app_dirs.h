#pragma once

#include <QString>

// Where the program keeps its files. By default the platform's own
// application-support and temporary directories; with a data directory (the
// --data-dir option or VIRELO_DATA_DIR) everything moves under it, so the demo
// and the tests never touch a learner's real data.
class AppDirs {
public:
    // dataDir empty: the platform's directories.
    explicit AppDirs(const QString &dataDir = {});

    QString appSupportDir() const { return m_appSupport; }
    QString tempDir() const { return m_temp; }
    QString preferencesFile() const;
    // What belongs to this computer rather than to the learner (the window's
    // place on this screen): the platform's local, non-roaming application
    // data, which a roaming profile does not carry to another computer.
    QString localDir() const { return m_local; }
    // The reports a crash leaves for the school's support (platform/crash_report.h).
    QString crashDir() const { return m_local + QStringLiteral("/crashes"); }
    // The service name under which the secure credential store keeps this
    // profile's entries: one namespace per data directory.
    QString keychainService() const { return m_keychainService; }
    QString dataDir() const { return m_dataDir; }

    // Creates the directories that do not exist yet; false when one cannot be made.
    bool ensureExist() const;

private:
    QString m_dataDir;
    QString m_appSupport;
    QString m_temp;
    QString m_local;
    QString m_keychainService;
};
