#pragma once

#include <QString>

// A folder that the current user alone can open. Windows: with the system and
// the administrators (as root elsewhere); its access list names that user, is
// not inherited from the folder above, and lets no other user in. Elsewhere:
// owned by the user, mode 0700. What is made in it (the plain copies of the
// lessons, a downloaded installer) stays the learner's even inside a folder
// that others can reach.
namespace PrivateFolder {

// Creates `path` as such a folder; when it exists already, whether it is one
// (see isPrivate). False, and why in *error (French), otherwise.
bool create(const QString &path, QString *error);

// Whether `path` is a folder (not a link or a junction), owned by the current
// user (or the system), whose access list lets no other user in.
bool isPrivate(const QString &path);

// Removes the file `path` (a link or junction itself, never what it points
// to) without waiting for whoever holds it open: its name goes at once where
// the file system allows (POSIX semantics, NTFS on Windows 10 and later),
// else it is marked to go when its last handle closes. True when it is gone
// or so marked; false when it cannot even be marked, as when a holder opened
// it without sharing its deletion (then only a later try can remove it).
bool removeWhenReleased(const QString &path);

} // namespace PrivateFolder
