/*
 * Builds the authorization header for media requests and decides whether an answer can be taken as
 * the media. requireMedia() checks the status, then the encoding, and throws AppError with a
 * French text for the learner at the first that fails.
 */
#include "services/media_answer.h"

#include "platform/app_error.h"

namespace {

// Media are asked for as they are (no compression): an answer that is
// encoded anyway cannot be checked against its length, so it is refused.
bool isEncoded(const HttpResponse &response)
{
    const auto encoding = response.header("Content-Encoding");
    // An absent or blank header, or "identity" in any case, means not encoded; "gzip" is refused.
    return encoding && !encoding->trimmed().isEmpty() && encoding->trimmed().toLower() != "identity";
}

} // namespace

HttpHeaders MediaAnswer::bearer(const QString &token)
{
    // Without a token the request carries no Authorization header at all, rather than an empty
    // bearer.
    if (token.isEmpty())
        return {};
    return {{QByteArrayLiteral("Authorization"), QByteArrayLiteral("Bearer ") + token.toUtf8()}};
}

bool MediaAnswer::isSuccess(int status)
{
    return status >= 200 && status < 300;
}

QString MediaAnswer::statusFailure(int status)
{
    if (status == 404 || status == 410)
        return QStringLiteral("Fichier introuvable sur le serveur (erreur %1).").arg(status);
    if (status == 401 || status == 403)
        return QStringLiteral("Le serveur refuse l'accès au fichier (erreur %1).").arg(status);
    if (status == 429)
        return QStringLiteral("Le serveur reçoit trop de demandes (erreur 429). Réessayez plus tard.");
    if (status >= 500)
        return QStringLiteral("Le serveur a rencontré une erreur (erreur %1). Réessayez plus tard.").arg(status);
    // Reached by what the tests above leave, such as a 304 or a 416.
    return QStringLiteral("Réponse inattendue du serveur (erreur %1).").arg(status);
}

void MediaAnswer::requireMedia(const HttpResponse &response)
{
    // The status comes first, so a compressed error page is reported by its status and not as a
    // compressed file.
    if (!isSuccess(response.status))
        throw AppError(statusFailure(response.status));
    if (isEncoded(response)) {
        throw AppError(QStringLiteral("Le serveur a envoyé le fichier compressé (%1) alors qu'il ne l'était pas demandé.")
                           .arg(QString::fromLatin1(*response.header("Content-Encoding"))));
    }
}
