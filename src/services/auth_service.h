#pragma once

#include <QCoro/QCoroTask>
#include <QJsonObject>
#include <QString>
#include <optional>

class HttpClient;
class PreferencesStore;
class SecureStore;
struct Settings;

struct LoginResult {
    bool success = false;
    QString message; // for the learner
};

// The driving school's display fields as stored; a field never stored is
// nothing.
struct AutoEcoleInfo {
    std::optional<QString> id;
    std::optional<QString> nom;
    std::optional<QString> logo;
    std::optional<QString> contacts;
    std::optional<QString> localisation;

    bool operator==(const AutoEcoleInfo &) const = default;
};

// The account side of the content server: sign-in, the learner's profile with
// the driving school, sign-out. Keeps nothing itself: the session lives in the
// stores (the token only in the secure credential store).
class AuthService {
public:
    AuthService(PreferencesStore &preferences, SecureStore &secureStore, HttpClient &http, const Settings &settings);

    // Never fails: every failure is a result with success false.
    QCoro::Task<LoginResult> login(QString username, QString password);
    // The learner's `user` object, storing the school's fields; nothing on any
    // failure (a 401 also signs out).
    QCoro::Task<std::optional<QJsonObject>> getUserInfo();
    AutoEcoleInfo getAutoEcoleInfo() const;
    std::optional<QString> getUsername() const;
    bool isLoggedIn() const;
    QCoro::Task<void> logout();

    // Throws AppError on a field of the wrong type (the fields before it stay written).
    void _saveAutoEcoleInfo(const QJsonObject &autoecole);

private:
    PreferencesStore &m_preferences;
    SecureStore &m_secureStore;
    HttpClient &m_http;
    const Settings &m_settings;
};
