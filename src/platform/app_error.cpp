/*
 * Holds the text of the program's exceptions and sorts network failures. A Qt error code is read
 * twice and independently: isConnectivityFailure decides whether the server was out of reach,
 * frenchDescription picks the sentence to show. isNetworkFailure accepts any exception, trying its
 * type first and then its words.
 */
#include "platform/app_error.h"

#include <QStringList>
#include <algorithm>

// text() reads m_message, so m_message must stay declared before m_what in the class: members are
// initialised in that order. The UTF-8 copy is kept because what() returns a pointer into it.
AppError::AppError(QString message)
    : m_message(std::move(message)), m_what(text().toUtf8())
{
}

NetworkError::NetworkError(QNetworkReply::NetworkError code, QString message)
    : AppError(std::move(message)), m_code(code)
{
}

bool NetworkError::isConnectivityFailure(QNetworkReply::NetworkError code) noexcept
{
    switch (code) {
    case QNetworkReply::ConnectionRefusedError:
    case QNetworkReply::RemoteHostClosedError:
    case QNetworkReply::HostNotFoundError:
    case QNetworkReply::TimeoutError:
    case QNetworkReply::TemporaryNetworkFailureError:
    case QNetworkReply::NetworkSessionFailedError:
    case QNetworkReply::UnknownNetworkError:
    case QNetworkReply::ProxyConnectionRefusedError:
    case QNetworkReply::ProxyConnectionClosedError:
    case QNetworkReply::ProxyNotFoundError:
    case QNetworkReply::ProxyTimeoutError:
        return true;
    // Other codes, such as HTTP errors, a failed TLS handshake or a cancelled request, do not
    // count as an unreachable server.
    default:
        return false;
    }
}

// The grouping here serves the wording only and differs from isConnectivityFailure: a code added
// to one switch is not thereby added to the other.
QString NetworkError::frenchDescription(QNetworkReply::NetworkError code)
{
    switch (code) {
    case QNetworkReply::ConnectionRefusedError:
        return QStringLiteral("Le serveur a refusé la connexion. Réessayez plus tard.");
    case QNetworkReply::RemoteHostClosedError:
        return QStringLiteral("La connexion avec le serveur a été coupée.");
    case QNetworkReply::HostNotFoundError:
        return QStringLiteral("Serveur introuvable. Vérifiez votre connexion Internet.");
    case QNetworkReply::TimeoutError:
        return QStringLiteral("Le serveur ne répond pas (délai dépassé).");
    case QNetworkReply::OperationCanceledError:
        return QStringLiteral("La requête a été interrompue.");
    case QNetworkReply::SslHandshakeFailedError:
        return QStringLiteral("Connexion sécurisée impossible : le certificat du serveur n'est pas valide.");
    case QNetworkReply::TemporaryNetworkFailureError:
    case QNetworkReply::NetworkSessionFailedError:
        return QStringLiteral("Connexion Internet indisponible.");
    case QNetworkReply::ProxyConnectionRefusedError:
    case QNetworkReply::ProxyConnectionClosedError:
    case QNetworkReply::ProxyNotFoundError:
    case QNetworkReply::ProxyTimeoutError:
    // Shares the proxy sentence, yet isConnectivityFailure answers false for it.
    case QNetworkReply::ProxyAuthenticationRequiredError:
        return QStringLiteral("Le proxy de ce PC ne laisse pas passer la connexion.");
    case QNetworkReply::TooManyRedirectsError:
    case QNetworkReply::InsecureRedirectError:
        return QStringLiteral("Le serveur renvoie vers une adresse refusée.");
    case QNetworkReply::ProtocolFailure:
    case QNetworkReply::ProtocolUnknownError:
    case QNetworkReply::ProtocolInvalidOperationError:
        return QStringLiteral("Réponse du serveur illisible.");
    // UnknownNetworkError ends here although it counts as a connectivity failure; the number in
    // the sentence is then all that identifies the cause.
    default:
        return QStringLiteral("Erreur réseau (code %1). Vérifiez votre connexion Internet.").arg(int(code));
    }
}

QString errorText(const std::exception &e)
{
    // Takes the QString directly for our own exceptions; for the others, what() is assumed to be
    // UTF-8.
    if (auto *app = dynamic_cast<const AppError *>(&e))
        return app->text();
    return QString::fromUtf8(e.what());
}

// An exception_ptr can only be inspected by rethrowing it, so it is thrown and caught on the spot.
// e must not be null: rethrowing a null pointer is undefined behaviour.
QString currentExceptionText(std::exception_ptr e)
{
    try {
        std::rethrow_exception(e);
    } catch (const std::exception &ex) {
        return errorText(ex);
    } catch (...) {
        // Something thrown that does not derive from std::exception has no text to read.
        return QStringLiteral("Exception: erreur inconnue");
    }
}

bool isNetworkFailure(const std::exception &error)
{
    if (const auto *network = dynamic_cast<const NetworkError *>(&error); network && network->isConnectivityFailure())
        return true;
    // Also reached by a NetworkError whose code is not a connectivity failure: its message can
    // still make the answer true.
    const QString text = QString::fromUtf8(error.what());
    static const QStringList words = {
        QStringLiteral("SocketException"),   QStringLiteral("Failed host lookup"), QStringLiteral("Network is unreachable"),
        QStringLiteral("Connection refused"), QStringLiteral("ClientException"),   QStringLiteral("TimeoutException"),
        QStringLiteral("Connection timed out"),
    };
    // The match is case-sensitive and may fall anywhere: "Exception: Connection refused" matches,
    // "connection refused" does not.
    return std::any_of(words.cbegin(), words.cend(), [&](const QString &word) { return text.contains(word); });
}
