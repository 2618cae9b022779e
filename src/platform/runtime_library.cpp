/*
 * Tries library files in order until the caller's callback accepts one, gathering the reasons for
 * each refusal.
 */
#include "platform/runtime_library.h"

namespace RuntimeLibrary {

QString Resolver::failure() const
{
    if (m_missing.isEmpty())
        return {};
    return QStringLiteral("%1 : fonctions absentes (%2)").arg(m_library.fileName(), m_missing.join(QStringLiteral(", ")));
}

QString loadFirst(const QStringList &files, const std::function<QString(QLibrary &)> &take)
{
    QStringList failures;
    for (const QString &file : files) {
        QLibrary library(file);
        if (!library.load()) {
            failures << library.errorString();
            continue;
        }
        const QString refused = take(library);
        if (refused.isEmpty())
            return {}; // QLibrary leaves it loaded
        failures << refused;
        // Addresses resolved by the callback die here, so it must not keep them after refusing.
        // The QLibrary destructor alone would not unload.
        library.unload();
    }
    return failures.join(QStringLiteral(" ; "));
}

} // namespace RuntimeLibrary
