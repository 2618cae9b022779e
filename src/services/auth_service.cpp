/*
 * Signs the learner in and out over HTTP and keeps the session in two stores: the token in the
 * secure store, the name, signed-in flag and school fields in the preferences. login() stores the
 * token that getUserInfo() later reads back and sends as a bearer header; a 401 there leads to
 * logout(), which erases what both have stored. The static readers turn an answer's JSON into
 * values or throw AppError, which the two coroutines catch and turn into a plain result. The
 * remembered name and password use keys of their own.
 */
#include "services/auth_service.h"

#include "platform/app_error.h"
#include "platform/http_client.h"
#include "platform/log.h"
#include "platform/preferences_store.h"
#include "platform/secure_store.h"
#include "platform/settings.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <cmath>

namespace {

// login() writes this entry, getUserInfo() reads it and logout() removes it, so all three must go
// through the same name.
const QString tokenEntry = QStringLiteral("auth_token");

// A JSON object from an answer's body; throws when it is anything else.
QJsonObject objectOf(const HttpResponse &response)
{
    const QJsonDocument doc = response.json();
    if (!doc.isObject())
        throw AppError(QStringLiteral("Réponse JSON invalide du serveur : un objet est attendu"));
    return doc.object();
}

// A member that must be text when present; nothing for absent or null.
std::optional<QString> optionalText(const QJsonObject &object, const QString &member)
{
    // value() gives Undefined for a missing member, so absent and null end alike. A number such as
    // 5 throws, where toString() alone would quietly give an empty text.
    const QJsonValue value = object.value(member);
    if (value.isUndefined() || value.isNull())
        return std::nullopt;
    if (!value.isString())
        throw AppError(QStringLiteral("le champ « %1 » n'est pas un texte").arg(member));
    return value.toString();
}

// Whether `number` is a whole number within qint64 (checked before any
// conversion: one out of range is undefined).
bool wholeInt64(double number)
{
    // The bounds are -2^63 and 2^63, both exact as doubles. The upper one is excluded because the
    // largest qint64 is 2^63 - 1. NaN fails the comparisons, 12.0 passes and 12.5 does not.
    return number >= -9223372036854775808.0 && number < 9223372036854775808.0 && number == std::trunc(number);
}

} // namespace

AuthService::AuthService(PreferencesStore &preferences, SecureStore &secureStore, HttpClient &http, const Settings &settings)
    : m_preferences(preferences), m_secureStore(secureStore), m_http(http), m_settings(settings)
{
}

QCoro::Task<LoginResult> AuthService::login(QString username, QString password)
{
    QString failure;
    try {
        // Each text goes through a one-element array so that Qt does the quoting and escaping,
        // then the brackets are cut off: ["ab"] becomes "ab" with its quotes. The body keeps
        // username before password, where a QJsonObject would sort its keys.
        const QByteArray body = "{\"username\":" + QJsonDocument(QJsonArray{username}).toJson(QJsonDocument::Compact).mid(1).chopped(1)
            + ",\"password\":" + QJsonDocument(QJsonArray{password}).toJson(QJsonDocument::Compact).mid(1).chopped(1) + '}';
        // (Headers built before the co_await: g++ 12 cannot keep string
        // literals of a braced list alive across a suspension.)
        const HttpHeaders headers = {{QByteArrayLiteral("Content-Type"), QByteArrayLiteral("application/json")}};
        const HttpResponse response =
            co_await m_http.post(QUrl(m_settings.apiBase() + QStringLiteral("/pc/login")), body, headers);
        // The body carries the token: never logged.
        logInfo(QStringLiteral("Status code: %1").arg(response.status));

        // The status is judged before the body is parsed, so an error page that is not JSON still
        // gives one of these messages.
        if (response.status == 401)
            co_return LoginResult{false, QStringLiteral("Nom d'utilisateur ou mot de passe incorrect")};
        if (response.status != 200)
            co_return LoginResult{false, QStringLiteral("Erreur de connexion. Veuillez réessayer.")};

        const LoginAnswer answer = loginAnswerFrom(response);
        // A status of 200 can still be a refusal; the server's own message is then preferred to
        // the fixed one.
        if (!answer.success)
            co_return LoginResult{false, answer.message.value_or(QStringLiteral("Échec de la connexion"))};

        // The token goes first: if this write throws, the name and the signed-in flag are left as
        // they were and the handler below reports the failure.
        co_await m_secureStore.write(tokenEntry, answer.token.value_or(QString()));
        m_preferences.setString(QStringLiteral("username"), username);
        m_preferences.setBool(QStringLiteral("is_logged_in"), true);
        co_return LoginResult{true, answer.message.value_or(QStringLiteral("Connexion réussie"))};
    } catch (const std::exception &e) {
        failure = errorText(e);
    }
    logWarning(QStringLiteral("Erreur dans login: ") + failure);
    co_return LoginResult{false, QStringLiteral("Erreur de connexion: ") + failure};
}

QCoro::Task<std::optional<QJsonObject>> AuthService::getUserInfo()
{
    bool signOut = false;
    try {
        const std::optional<QString> token = co_await m_secureStore.read(tokenEntry);
        // An empty entry counts as no token, since login() stores an empty text when a successful
        // answer carries none. No request is sent in that case.
        if (!token || token->isEmpty()) {
            logWarning(QStringLiteral("Aucun token trouvé"));
            co_return std::nullopt;
        }
        const HttpHeaders headers = {{QByteArrayLiteral("Content-Type"), QByteArrayLiteral("application/json")},
                                     {QByteArrayLiteral("Authorization"), QByteArrayLiteral("Bearer ") + token->toUtf8()}};
        const HttpResponse response = co_await m_http.get(QUrl(m_settings.apiBase() + QStringLiteral("/pc/me")), headers);
        logInfo(QStringLiteral("getUserInfo status: %1").arg(response.status));
        if (response.status == 401) {
            // Only noted here; the sign-out runs after this try block, under a handler of its own.
            signOut = true;
        } else if (response.status == 200) {
            const std::optional<QJsonObject> user = profileFrom(response);
            if (!user)
                co_return std::nullopt;
            // profileFrom() has already checked that the school is an object. A school field of
            // the wrong type throws from here into the handler below, so the whole call then gives
            // nothing.
            _saveAutoEcoleInfo(user->value(QStringLiteral("autoecole")).toObject());
            co_return user;
        } else {
            co_return std::nullopt;
        }
    } catch (const std::exception &e) {
        logWarning(QStringLiteral("Erreur dans getUserInfo: ") + errorText(e));
        co_return std::nullopt;
    }
    if (signOut) {
        // A keychain that fails now must not turn the expired session into a
        // failure of this call.
        QString failure;
        try {
            co_await logout();
        } catch (const std::exception &e) {
            failure = errorText(e);
        }
        // The text starts null, so it is non-null only once logout() has thrown.
        if (!failure.isNull())
            logWarning(QStringLiteral("Erreur dans getUserInfo: ") + failure);
    }
    co_return std::nullopt;
}

void AuthService::_saveAutoEcoleInfo(const QJsonObject &autoecole)
{
    // Each field is stored as soon as it is read, under its prefixed name: "nom" becomes
    // "autoecole_nom", the key that getAutoEcoleInfo() reads and logout() removes.
    autoEcoleFieldsFrom(autoecole, [&](const QString &field, const QString &text) {
        m_preferences.setString(QStringLiteral("autoecole_") + field, text);
    });
}

LoginAnswer AuthService::loginAnswerFrom(const HttpResponse &response)
{
    const QJsonObject answer = objectOf(response);
    LoginAnswer result;
    result.message = optionalText(answer, QStringLiteral("message"));
    // Compared with JSON true itself, so 1 or the text "true" does not count as a success.
    result.success = answer.value(QStringLiteral("success")) == QJsonValue(true);
    // On a refusal the token is not looked at, so one of the wrong type cannot throw and hide the
    // server's message.
    if (result.success)
        result.token = optionalText(answer, QStringLiteral("token"));
    return result;
}

std::optional<QJsonObject> AuthService::profileFrom(const HttpResponse &response)
{
    const QJsonObject answer = objectOf(response);
    if (answer.value(QStringLiteral("success")) != QJsonValue(true))
        return std::nullopt;
    const QJsonValue user = answer.value(QStringLiteral("user"));
    if (!user.isObject() || !user.toObject().value(QStringLiteral("autoecole")).isObject())
        throw AppError(QStringLiteral("profil sans auto-école"));
    return user.toObject();
}

void AuthService::autoEcoleFieldsFrom(const QJsonObject &autoecole,
                                      const std::function<void(const QString &field, const QString &text)> &keep)
{
    // The id may come as text or as a number. A whole number is written through qint64 because
    // QString::number(double) keeps six significant digits: 12345678 would become "1.23457e+07".
    const QJsonValue id = autoecole.value(QStringLiteral("id"));
    QString idText;
    if (id.isString())
        idText = id.toString();
    else if (id.isDouble())
        idText = wholeInt64(id.toDouble()) ? QString::number(qint64(id.toDouble())) : QString::number(id.toDouble());
    else if (!id.isNull() && !id.isUndefined())
        throw AppError(QStringLiteral("le champ « id » n'est ni un nombre ni un texte"));
    keep(QStringLiteral("id"), idText);
    // An absent field is still handed over, as an empty text, so a value the server no longer
    // gives replaces the one stored earlier.
    for (const char *field : {"nom", "logo", "contacts", "localisation"}) {
        const QString name = QString::fromLatin1(field);
        keep(name, optionalText(autoecole, name).value_or(QString()));
    }
}

AutoEcoleInfo AuthService::getAutoEcoleInfo() const
{
    auto read = [&](const char *field) { return m_preferences.getString(QStringLiteral("autoecole_") + QLatin1String(field)); };
    return AutoEcoleInfo{read("id"), read("nom"), read("logo"), read("contacts"), read("localisation")};
}

std::optional<QString> AuthService::getUsername() const
{
    return m_preferences.getString(QStringLiteral("username"));
}

bool AuthService::isLoggedIn() const
{
    // A flag never written counts as signed out. This reads the local flag alone and checks
    // neither the token nor the server.
    return m_preferences.getBool(QStringLiteral("is_logged_in")).value_or(false);
}

namespace {

const QString rememberKey = QStringLiteral("remember_me");
const QString savedUsernameKey = QStringLiteral("saved_username");
const QString savedPasswordKey = QStringLiteral("saved_password");

} // namespace

QCoro::Task<std::optional<SavedCredentials>> AuthService::savedCredentials()
{
    const bool remember = m_preferences.getBool(rememberKey).value_or(false);
    const std::optional<QString> username = m_preferences.getString(savedUsernameKey);
    const std::optional<QString> password = co_await m_secureStore.read(savedPasswordKey);
    if (!remember || !username || !password)
        co_return std::nullopt;
    co_return SavedCredentials{*username, *password};
}

QCoro::Task<void> AuthService::rememberCredentials(QString username, QString password, bool remember)
{
    if (remember) {
        m_preferences.setString(savedUsernameKey, username);
        co_await m_secureStore.write(savedPasswordKey, password);
    } else {
        m_preferences.remove(savedUsernameKey);
        co_await m_secureStore.remove(savedPasswordKey);
    }
    // Written last: if the keychain throws above, the box keeps its former state.
    m_preferences.setBool(rememberKey, remember);
}

QCoro::Task<void> AuthService::logout()
{
    // The token is removed first, so a throw here leaves the preferences untouched and
    // isLoggedIn() still answers as before.
    co_await m_secureStore.remove(tokenEntry);
    // These names must follow the fields of autoEcoleFieldsFrom(): one added there needs its key
    // here, or it outlives the session. The remembered name and password are not listed and
    // survive a sign-out.
    for (const char *entry : {"username", "autoecole_id", "autoecole_nom", "autoecole_logo", "autoecole_contacts",
                              "autoecole_localisation"})
        m_preferences.remove(QString::fromLatin1(entry));
    m_preferences.setBool(QStringLiteral("is_logged_in"), false);
}
