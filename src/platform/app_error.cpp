#include "platform/app_error.h"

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
    default:
        return false;
    }
}

QString errorText(const std::exception &e)
{
    if (auto *app = dynamic_cast<const AppError *>(&e))
        return app->text();
    return QString::fromUtf8(e.what());
}

QString currentExceptionText(std::exception_ptr e)
{
    try {
        std::rethrow_exception(e);
    } catch (const std::exception &ex) {
        return errorText(ex);
    } catch (...) {
        return QStringLiteral("Exception: erreur inconnue");
    }
}
