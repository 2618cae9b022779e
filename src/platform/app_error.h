#pragma once

#include <QByteArray>
#include <QNetworkReply>
#include <QString>
#include <exception>

// A failure of the program, carrying a French message. Its text, when the
// program turns it into words, is "Exception: " + message.
class AppError : public std::exception {
public:
    explicit AppError(QString message);

    const QString &message() const noexcept { return m_message; }
    QString text() const { return QStringLiteral("Exception: ") + m_message; }
    const char *what() const noexcept override { return m_what.constData(); }

private:
    QString m_message;
    QByteArray m_what;
};

// A failed HTTP exchange. Knows whether the server could not be reached at all
// (host lookup, refused, unreachable, time-out, no response), which is what the
// screens call a network failure.
class NetworkError : public AppError {
public:
    NetworkError(QNetworkReply::NetworkError code, QString message);

    QNetworkReply::NetworkError code() const noexcept { return m_code; }
    bool isConnectivityFailure() const noexcept { return isConnectivityFailure(m_code); }
    static bool isConnectivityFailure(QNetworkReply::NetworkError code) noexcept;
    // The learner's words for a failed exchange: Qt's own texts are English
    // and technical, so they go to the log and this goes to the screen.
    static QString frenchDescription(QNetworkReply::NetworkError code);

private:
    QNetworkReply::NetworkError m_code;
};

// Whether a failure means the server could not be reached: a NetworkError
// that says so, or a failure whose words name a lost connection (a message
// relayed from elsewhere: "Failed host lookup", "Connection refused", …).
// The one place the screens and the player ask.
bool isNetworkFailure(const std::exception &error);

// Words of any exception, for log lines: the message of ours, what() of others.
QString errorText(const std::exception &e);
QString currentExceptionText(std::exception_ptr e);
