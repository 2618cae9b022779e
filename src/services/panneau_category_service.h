#pragma once

#include "models/panneau.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QString>
#include <optional>

class HttpClient;
struct HttpResponse;
class PreferencesStore;
class SecureStore;
struct Settings;

// The road-sign categories and the URLs of their pictures, from the server's
// /standardpicture, with an offline copy in the preferences and the server's
// last decision on whether the learner may revise signs. Keeps nothing in
// memory: everything it remembers is in the preferences store.
class PanneauCategoryService {
public:
    PanneauCategoryService(PreferencesStore &preferences, SecureStore &secureStore, HttpClient &http,
                           const Settings &settings);

    static constexpr const char *cacheKey = "cached_panneau_categories";
    static constexpr const char *revisionAllowedKey = "panneau_revision_allowed";

    // The categories from the server (the offline copy is then replaced), or
    // else from the offline copy, whatever the server decided; throws the
    // fetch's failure when there is no copy either.
    QCoro::Task<QList<PanneauCategory>> getCategories();
    // The categories for the revision menu. Keeps the server's decision;
    // throws ServerDeniedException on a refusal (401, 403), and with 0 when
    // the server cannot be asked and its last decision was not a yes.
    QCoro::Task<CategoriesFetchResult> getCategoriesWithSource();
    // The kept decision; false when none was ever made. Reads the
    // preferences only, so it answers at once.
    bool loadRevisionAllowed() const;

    // One GET of API base + "/standardpicture". Categories whose count is 0
    // or less are left out. Throws AppError ("Aucun token trouvé", "Réponse
    // invalide du serveur", "Erreur serveur: <status>", a member of the wrong
    // type), ServerDeniedException (401, 403) or the HTTP client's failure.
    QCoro::Task<QList<PanneauCategory>> _fetchFromApi();
    // The offline copy. Writing swallows its own failure; reading gives
    // nothing when there is no usable copy (none, empty, unreadable).
    void _saveToCache(const QList<PanneauCategory> &categories);
    std::optional<QList<PanneauCategory>> _loadFromCache() const;
    // Keeps the decision; a store that cannot be written is logged and ignored.
    void _saveRevisionAllowed(bool allowed);

    // "abc_DEF" → "Abc Def": "_" become spaces, each word capitalised.
    static QString _toLabel(const QString &key);

    // The categories of a /standardpicture answer of status 200, in the
    // order the server writes them, their pictures under storageBase; those
    // whose count is 0 or less are left out. Throws AppError when the answer
    // is not a success or a member has the wrong type.
    static QList<PanneauCategory> categoriesFrom(const HttpResponse &response, const QString &storageBase);
    // The categories of the offline copy's text (PanneauCategory::listToJsonText).
    // Throws AppError when it is not such a list.
    static QList<PanneauCategory> categoriesFromCopy(const QString &text);

private:
    PreferencesStore &m_preferences;
    SecureStore &m_secureStore;
    HttpClient &m_http;
    const Settings &m_settings;
};
