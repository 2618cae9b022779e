#pragma once

#include <QObject>

class QLocalServer;
class QLocalSocket;

// A driver for end-to-end tests: when the environment names a local socket
// (VIRELO_AUTOMATION=/path/to/socket), the program listens there, for its own
// user only, and accepts one JSON command per line — find a widget by its
// object name or accessible name, click it, type into it, read its state —
// answering one JSON line each. Without that variable nothing listens.
class Automation : public QObject {
    Q_OBJECT
public:
    // Starts listening when the environment asks for it; null otherwise.
    static Automation *startIfRequested(QObject *parent);

private:
    explicit Automation(QObject *parent);
    bool listen(const QString &path);
    void serve(QLocalSocket *socket);
    QByteArray answer(const QByteArray &line);

    QLocalServer *m_server;
};
