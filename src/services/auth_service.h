#pragma once

#include <QCoro/QCoroTask>
#include <QJsonObject>
#include <QString>
#include <functional>
#include <optional>

class HttpClient;
struct HttpResponse;
class PreferencesStore;
class SecureStore;
struct Settings;

struct LoginResult {
    bool success = false;
    QString message; // for the learner
};

// What a sign-in answer of status 200 says.
struct LoginAnswer {
    bool success = false;           // the member "success" is JSON true
    std::optional<QString> message; // for the learner, when the server gives one
    std::optional<QString> token;   // read on a success only
};

// The name and password kept by "Se souvenir de moi".
struct SavedCredentials {
    QString username; // as typed, untrimmed
    QString password;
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

    // "Se souvenir de moi". What the learner asked to keep at the last
    // successful sign-in: nothing unless the box was ticked and both the name
    // and the password are stored. The keychain is read in every case, so
    // that one that cannot be used is known: that throws.
    QCoro::Task<std::optional<SavedCredentials>> savedCredentials();
    // After a successful sign-in: keeps the name and password when
    // `remember`, forgets them otherwise, and notes the box's state. Throws
    // when the keychain cannot be written.
    QCoro::Task<void> rememberCredentials(QString username, QString password, bool remember);

    // Throws AppError on a field of the wrong type (the fields before it stay written).
    void _saveAutoEcoleInfo(const QJsonObject &autoecole);

    // The answers of the account routes, read with no side effect. Each
    // throws AppError when the body is not a JSON object or a member it reads
    // has the wrong type.
    static LoginAnswer loginAnswerFrom(const HttpResponse &response);
    // The learner's `user` of a profile answer of status 200; nothing when
    // success is not true. Throws too when the user has no school object.
    static std::optional<QJsonObject> profileFrom(const HttpResponse &response);
    // The school's fields as kept: "id" (a number written as text), "nom",
    // "logo", "contacts", "localisation", an absent or null one as an empty
    // text. Each is handed to `keep` before the next is read; throws AppError
    // at the first of the wrong type.
    static void autoEcoleFieldsFrom(const QJsonObject &autoecole,
                                    const std::function<void(const QString &field, const QString &text)> &keep);

private:
    PreferencesStore &m_preferences;
    SecureStore &m_secureStore;
    HttpClient &m_http;
    const Settings &m_settings;
};
