/*
 * Opens a file, checks through the resulting handle that it is a regular file, and keeps that
 * handle for later reading. The Windows and POSIX halves follow the same order: close the previous
 * file, open, check, and only then store the handle, so a failed open leaves the object closed.
 * Reading passes successive pieces to a callback and tracks its own offset, which lets it be
 * repeated from the start. When a read fails midway, the callback has already received the earlier
 * pieces, so the caller must wait for the result before relying on them.
 */
#include "platform/held_file.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#ifdef Q_OS_WIN
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#else
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <vector>

namespace {

constexpr qint64 pieceBytes = 256 * 1024;

// Returns false so that callers can report and leave in one statement; a null `error` is accepted.
bool failWith(QString *error, const QString &why)
{
    if (error)
        *error = why;
    return false;
}

} // namespace

HeldFile::~HeldFile()
{
    close();
}

bool HeldFile::isOpen() const
{
#ifdef Q_OS_WIN
    return m_handle != nullptr;
#else
    return m_fd >= 0;
#endif
}

#ifdef Q_OS_WIN

bool HeldFile::open(const QString &path, QString *error)
{
    close();
    const std::wstring native = QDir::toNativeSeparators(QFileInfo(path).absoluteFilePath()).toStdWString();
    // Read sharing only: no other open for writing or deleting (nor a rename,
    // which needs delete access) succeeds while this handle lives. No
    // security attributes: the handle is not inherited by a child.
    HANDLE handle = CreateFileW(native.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    // CreateFileW reports failure with INVALID_HANDLE_VALUE, not null. That value never reaches
    // m_handle, where null alone means closed.
    if (handle == INVALID_HANDLE_VALUE) {
        const DWORD code = GetLastError();
        if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND)
            return failWith(error, QStringLiteral("le fichier n'existe pas : ") + path);
        return failWith(error, QStringLiteral("impossible d'ouvrir %1 (erreur Windows %2)").arg(path).arg(code));
    }
    BY_HANDLE_FILE_INFORMATION info = {};
    if (!GetFileInformationByHandle(handle, &info) || (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
        CloseHandle(handle);
        return failWith(error, QStringLiteral("ce n'est pas un fichier : ") + path);
    }
    m_handle = handle;
    m_path = path;
    return true;
}

void HeldFile::close()
{
    if (m_handle)
        CloseHandle(static_cast<HANDLE>(m_handle));
    // Makes a second close harmless. m_path is kept, so path() still names the last file opened.
    m_handle = nullptr;
}

bool HeldFile::readAll(const std::function<void(const char *, qint64)> &piece, QString *error) const
{
    if (!m_handle)
        return failWith(error, QStringLiteral("fichier non ouvert"));
    std::vector<char> buffer(pieceBytes);
    quint64 offset = 0;
    for (;;) {
        // Each read names its own offset: what another reader of this handle
        // (the signature check) did to its position does not matter.
        OVERLAPPED at = {};
        // The 64-bit offset is split into two halves: at 5 GiB, OffsetHigh is 1 and Offset is
        // 1073741824.
        at.Offset = DWORD(offset & 0xffffffffu);
        at.OffsetHigh = DWORD(offset >> 32);
        DWORD got = 0;
        if (!ReadFile(static_cast<HANDLE>(m_handle), buffer.data(), DWORD(buffer.size()), &got, &at)) {
            const DWORD code = GetLastError();
            // With an explicit offset, reading at the end of the file fails with this code instead
            // of succeeding with zero bytes, so it counts as normal completion.
            if (code == ERROR_HANDLE_EOF)
                return true;
            return failWith(error, QStringLiteral("fichier illisible : %1 (erreur Windows %2)").arg(m_path).arg(code));
        }
        if (got == 0)
            return true;
        piece(buffer.data(), qint64(got));
        offset += got;
    }
}

#else

bool HeldFile::open(const QString &path, QString *error)
{
    close();
    // O_NOFOLLOW: a link put in the file's place is refused, not followed.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT)
            return failWith(error, QStringLiteral("le fichier n'existe pas : ") + path);
        return failWith(error,
                        QStringLiteral("impossible d'ouvrir %1 : %2").arg(path, QString::fromLocal8Bit(std::strerror(errno))));
    }
    struct stat info {};
    // Asked of the descriptor rather than the path, so the answer concerns the very file that is
    // held.
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        return failWith(error, QStringLiteral("ce n'est pas un fichier : ") + path);
    }
    m_fd = fd;
    m_path = path;
    return true;
}

void HeldFile::close()
{
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
}

bool HeldFile::readAll(const std::function<void(const char *, qint64)> &piece, QString *error) const
{
    if (m_fd < 0)
        return failWith(error, QStringLiteral("fichier non ouvert"));
    std::vector<char> buffer(pieceBytes);
    off_t offset = 0;
    for (;;) {
        const ssize_t got = ::pread(m_fd, buffer.data(), buffer.size(), offset);
        // A signal interrupted the call before any byte was read: the same offset is tried again.
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return failWith(error, QStringLiteral("fichier illisible : %1 : %2")
                                       .arg(m_path, QString::fromLocal8Bit(std::strerror(errno))));
        if (got == 0)
            return true;
        // The buffer is reused by the next read, so the callback must copy whatever it wants to
        // keep.
        piece(buffer.data(), qint64(got));
        // Advances by what was really read: 600000 bytes arrive as 262144, 262144 and 75712 if no
        // read falls short, then an empty read ends the loop.
        offset += got;
    }
}

#endif
