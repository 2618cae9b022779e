/*
 * Fetches the road-sign categories with the learner's token, turns the JSON into category values,
 * and falls back on a copy in the preferences when the fetch fails. getCategories() and
 * getCategoriesWithSource() share the fetch and the copy; the second also stores whether revision
 * is allowed and consults that stored answer before it gives out the copy. A refusal travels as
 * its own exception type so that it can withdraw the permission, while other failures leave the
 * stored answer alone. Writes to the preferences are best effort and do not cost the caller a
 * fetched list.
 */
#include "services/panneau_category_service.h"

#include "models/json_number.h"
#include "platform/app_error.h"
#include "platform/http_client.h"
#include "platform/shared_answers.h"
#include "platform/json_order.h"
#include "platform/log.h"
#include "platform/preferences_store.h"
#include "platform/secure_store.h"
#include "platform/settings.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <cmath>
#include <limits>

namespace {

const QString logPrefix = QStringLiteral("PanneauCategoryService: ");


// One member of `data` → a category, or nothing when its count is 0 or less.
std::optional<PanneauCategory> categoryFrom(const QString &key, const QJsonValue &value, const QString &storageBase)
{
    if (!value.isObject())
        throw AppError(QStringLiteral("catégorie %1 invalide : un objet JSON est attendu").arg(key));
    const QJsonObject object = value.toObject();
    const auto count = jsonInt(object.value(QStringLiteral("count")));
    if (!count)
        throw AppError(QStringLiteral("catégorie %1 invalide : count n'est pas un entier").arg(key));
    // Decided before images is looked at, so a category with a count of 0 may lack that member or
    // give it another type.
    if (*count <= 0)
        return std::nullopt;
    const QJsonValue images = object.value(QStringLiteral("images"));
    if (!images.isArray())
        throw AppError(QStringLiteral("catégorie %1 invalide : images n'est pas un tableau").arg(key));
    PanneauCategory category{key, PanneauCategoryService::_toLabel(key), *count, {}};
    for (const QJsonValue image : images.toArray()) {
        if (!image.isString())
            throw AppError(QStringLiteral("catégorie %1 invalide : images contient autre chose qu'un texte").arg(key));
        category.imageUrls << storageBase + QLatin1Char('/') + image.toString();
    }
    return category;
}

} // namespace

PanneauCategoryService::PanneauCategoryService(PreferencesStore &preferences, SecureStore &secureStore,
                                               HttpClient &http, const Settings &settings)
    : m_preferences(preferences), m_secureStore(secureStore), m_http(http), m_settings(settings)
{
}

QString PanneauCategoryService::_toLabel(const QString &key)
{
    // The copy is needed because replace() changes the string it is called on. Splitting keeps
    // empty words, so two underscores in a row stay two spaces in the label.
    QStringList words = QString(key).replace(QLatin1Char('_'), QLatin1Char(' ')).split(QLatin1Char(' '));
    for (QString &word : words) {
        if (!word.isEmpty())
            word = word.left(1).toUpper() + word.mid(1).toLower();
    }
    return words.join(QLatin1Char(' '));
}

QCoro::Task<QList<PanneauCategory>> PanneauCategoryService::_fetchFromApi()
{
    const std::optional<QString> token = co_await m_secureStore.read(QStringLiteral("auth_token"));
    // Stops before any request is sent. It is a plain AppError, not a refusal, so the kept
    // decision still stands.
    if (!token || token->isEmpty())
        throw AppError(QStringLiteral("Aucun token trouvé"));

    // (A named local: g++ 12 mishandles braced temporaries inside co_await.)
    const HttpHeaders headers = {{QByteArrayLiteral("Authorization"), QByteArrayLiteral("Bearer ") + token->toUtf8()},
                                 {QByteArrayLiteral("Content-Type"), QByteArrayLiteral("application/json")}};
    // The revision menu and the download of the sign pictures both ask at a
    // start: one answer serves both.
    const HttpResponse response =
        co_await m_http.shared().get(QUrl(m_settings.apiBase() + QStringLiteral("/standardpicture")), headers);

    // Kept apart from the other statuses because getCategoriesWithSource() records a refusal as a
    // lasting no, whereas a 500 lets the last decision and the copy apply.
    if (response.status == 401 || response.status == 403)
        throw ServerDeniedException(response.status);
    if (response.status != 200)
        throw AppError(QStringLiteral("Erreur serveur: %1").arg(response.status));

    co_return categoriesFrom(response, m_settings.storageBase());
}

QList<PanneauCategory> PanneauCategoryService::categoriesFrom(const HttpResponse &response, const QString &storageBase)
{
    const QJsonDocument doc = response.json();
    if (!doc.isObject() || doc.object().value(QStringLiteral("success")) != QJsonValue(true))
        throw AppError(QStringLiteral("Réponse invalide du serveur"));
    const QJsonValue data = doc.object().value(QStringLiteral("data"));
    if (!data.isObject())
        throw AppError(QStringLiteral("Réponse invalide du serveur : data n'est pas un objet"));

    // The categories are shown in the order the server writes them.
    const QJsonObject byKey = data.toObject();
    // QJsonObject sorts its members by name, so the server's order has to be read from the raw
    // text.
    const QStringList order = JsonOrder::memberNames(response.text(), QStringLiteral("data"));
    QList<PanneauCategory> categories;
    for (const QString &key : order) {
        if (auto category = categoryFrom(key, byKey.value(key), storageBase))
            categories << std::move(*category);
    }
    return categories;
}

QList<PanneauCategory> PanneauCategoryService::categoriesFromCopy(const QString &text)
{
    QJsonParseError parseError;
    const QJsonDocument doc = QJsonDocument::fromJson(text.toUtf8(), &parseError);
    if (parseError.error != QJsonParseError::NoError)
        throw AppError(parseError.errorString());
    if (!doc.isArray())
        throw AppError(QStringLiteral("un tableau JSON est attendu"));
    QList<PanneauCategory> categories;
    for (const QJsonValue item : doc.array()) {
        // One bad entry rejects the whole copy; no partial list is returned.
        if (!item.isObject())
            throw AppError(QStringLiteral("catégorie invalide : un objet JSON est attendu"));
        categories << PanneauCategory::fromJson(item.toObject());
    }
    return categories;
}

QCoro::Task<QList<PanneauCategory>> PanneauCategoryService::getCategories()
{
    std::exception_ptr failure;
    try {
        // Any failure, a refusal included, leads to the copy, and the decision on revision is
        // neither read nor changed here.
        QList<PanneauCategory> categories = co_await _fetchFromApi();
        _saveToCache(categories);
        co_return categories;
    } catch (...) {
        failure = std::current_exception();
    }
    logWarning(logPrefix + QStringLiteral("API indisponible (") + currentExceptionText(failure)
               + QStringLiteral("), tentative cache offline..."));
    if (auto copy = _loadFromCache())
        co_return std::move(*copy);
    std::rethrow_exception(failure);
}

QCoro::Task<CategoriesFetchResult> PanneauCategoryService::getCategoriesWithSource()
{
    std::exception_ptr failure;
    try {
        QList<PanneauCategory> categories = co_await _fetchFromApi();
        // A successful answer with no category left counts as a no. The copy is then replaced by
        // an empty list, which _loadFromCache() treats as no copy.
        _saveRevisionAllowed(!categories.isEmpty());
        _saveToCache(categories);
        co_return CategoriesFetchResult{std::move(categories)};
    } catch (const ServerDeniedException &) {
        // The refusal is rethrown without trying the copy, so old categories are not shown to a
        // learner the server has just turned away.
        _saveRevisionAllowed(false);
        throw;
    } catch (...) {
        failure = std::current_exception();
    }
    logWarning(logPrefix + QStringLiteral("API indisponible (") + currentExceptionText(failure)
               + QStringLiteral("), lecture décision persistée..."));
    // Reached when the server gave no usable answer. With a stored yes and a copy, the copy is
    // returned; with a yes and no copy, the fetch's failure is thrown; without a yes the copy is
    // not even read.
    if (!loadRevisionAllowed())
        throw ServerDeniedException(0);
    if (auto copy = _loadFromCache())
        co_return CategoriesFetchResult{std::move(*copy)};
    std::rethrow_exception(failure);
}

bool PanneauCategoryService::loadRevisionAllowed() const
{
    return m_preferences.getBool(QLatin1String(revisionAllowedKey)).value_or(false);
}

void PanneauCategoryService::_saveRevisionAllowed(bool allowed)
{
    // Runs inside getCategoriesWithSource()'s handler for a refusal, where an exception leaving
    // here would replace that refusal.
    try {
        m_preferences.setBool(QLatin1String(revisionAllowedKey), allowed);
        logInfo(logPrefix + QStringLiteral("révision autorisée sauvegardée = ")
                + (allowed ? QStringLiteral("true") : QStringLiteral("false")));
    } catch (const std::exception &e) {
        logWarning(logPrefix + QStringLiteral("Erreur sauvegarde révision autorisée: ") + errorText(e));
    }
}

void PanneauCategoryService::_saveToCache(const QList<PanneauCategory> &categories)
{
    // Both callers save inside their try block, so a failure escaping from here would throw away
    // the list just fetched and send them to the old copy.
    try {
        m_preferences.setString(QLatin1String(cacheKey), QString::fromUtf8(PanneauCategory::listToJsonText(categories)));
        logInfo(logPrefix + QStringLiteral("%1 catégories sauvegardées en cache").arg(categories.size()));
    } catch (const std::exception &e) {
        logWarning(logPrefix + QStringLiteral("Erreur sauvegarde cache: ") + errorText(e));
    }
}

std::optional<QList<PanneauCategory>> PanneauCategoryService::_loadFromCache() const
{
    try {
        const std::optional<QString> text = m_preferences.getString(QLatin1String(cacheKey));
        if (!text)
            return std::nullopt;
        QList<PanneauCategory> categories = categoriesFromCopy(*text);
        // An empty list is reported as no copy, so the caller gets the reason of the failed fetch
        // rather than a blank menu.
        if (categories.isEmpty())
            return std::nullopt;
        logInfo(logPrefix + QStringLiteral("%1 catégories chargées depuis le cache offline").arg(categories.size()));
        return categories;
    } catch (const std::exception &e) {
        logWarning(logPrefix + QStringLiteral("Erreur lecture cache: ") + errorText(e));
        return std::nullopt;
    }
}
