#pragma once

#include <QByteArray>
#include <QString>
#include <QtGlobal>

#include <functional>

// A file kept open from its check to its use, so that what was checked is
// what is used. On Windows it is opened with read sharing only: while it is
// held, nobody (another account included) can write it, replace it, rename it
// or delete it. Elsewhere a link is never followed and the descriptor is
// never passed on to a child; the file's folder must keep others out.
class HeldFile {
public:
    HeldFile() = default;
    ~HeldFile();
    HeldFile(const HeldFile &) = delete;
    HeldFile &operator=(const HeldFile &) = delete;

    // Opens the regular file at `path` for reading and holds it. False, and
    // why in *error (French), when it does not exist or cannot be opened.
    bool open(const QString &path, QString *error);
    // Lets the file go (done by the destructor as well).
    void close();

    bool isOpen() const;
    QString path() const { return m_path; }
#ifdef Q_OS_WIN
    // The handle itself, for the system's checks that read through one.
    void *nativeHandle() const { return m_handle; }
#endif

    // Reads the whole file from its first byte through the held handle, piece
    // by piece, whatever was read before. False and *error (French) on a read
    // that fails.
    bool readAll(const std::function<void(const char *data, qint64 size)> &piece, QString *error) const;

private:
    QString m_path;
#ifdef Q_OS_WIN
    void *m_handle = nullptr;
#else
    int m_fd = -1;
#endif
};
