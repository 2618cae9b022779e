#pragma once

#include <QObject>

// A connection that ends with the scope that made it: for a connection whose
// slot uses what a coroutine frame holds, while the objects it joins may
// outlive that frame (a reply deleted later, a caller's cancellation).
class ScopedConnection {
public:
    ScopedConnection() = default;
    explicit ScopedConnection(QMetaObject::Connection connection) : m_connection(std::move(connection)) {}
    ~ScopedConnection() { QObject::disconnect(m_connection); }
    ScopedConnection(const ScopedConnection &) = delete;
    ScopedConnection &operator=(const ScopedConnection &) = delete;
    ScopedConnection &operator=(QMetaObject::Connection connection)
    {
        QObject::disconnect(m_connection);
        m_connection = std::move(connection);
        return *this;
    }

private:
    QMetaObject::Connection m_connection;
};
