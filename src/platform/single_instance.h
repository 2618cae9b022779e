#pragma once

#include <QObject>
#include <QString>

class QLocalServer;

// One running program per profile. The first start of a profile listens on a
// local socket named from the profile's directory; a later start of the same
// profile finds it, asks the running program to bring its window to the
// front, and ends without touching the profile's files. A socket left behind
// by a program that crashed answers no one and is replaced.
class SingleInstance : public QObject {
    Q_OBJECT
public:
    enum class Role {
        Primary,   // this process now holds the profile
        Secondary, // another running program holds it and was asked to come forward
        Failed,    // neither could be settled (see error())
    };

    // profileDir: the profile's own directory (its application-support
    // directory), which also keeps the lock that orders simultaneous starts.
    explicit SingleInstance(QString profileDir, QObject *parent = nullptr);
    ~SingleInstance() override;

    // Settles the role of this process. Blocks for at most a few seconds,
    // before the event loop runs.
    Role claim();
    // Why claim() failed, in French.
    QString error() const { return m_error; }

    // The socket's name: a full path in the user's runtime directory when
    // there is one, derived from the user and the profile's directory.
    static QString serverName(const QString &profileDir);

signals:
    // A later start of the same profile asks for the window.
    void activationRequested();

private:
    bool askRunningProgram(const QString &name);

    QString m_profileDir;
    QLocalServer *m_server = nullptr;
    QString m_error;
};
