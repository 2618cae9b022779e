#pragma once

#include "models/panneau.h"
#include "services/auth_service.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QWidget>
#include <functional>

class HttpClient;
class PanneauCategoryService;
class PreferencesStore;
class QLabel;
class QStackedLayout;
class QToolButton;
class QPushButton;
class UpdateService;
struct UpdateInfo;

// The bar across the top of the home screen: the driving school's banner,
// the program's title, and the home screen's actions (sign revision, codes,
// reload, settings).
class CustomAppBar : public QWidget {
    Q_OBJECT
public:
    struct Actions {
        std::function<void()> onReload;
        std::function<void()> onShowCodes;
        // Opening the screens the bar leads to (settings, a sign category)
        // and the update dialog; given by the home screen.
        std::function<void()> onOpenSettings;
        std::function<void(const PanneauCategory &)> onOpenCategory;
        std::function<void(const UpdateInfo &)> onUpdateAvailable;
    };

    // What the bar reads, given by its screen.
    struct Services {
        AuthService &auth;                  // the school's details
        PanneauCategoryService &categories; // the revision menu
        UpdateService &updates;             // the update check after start
        PreferencesStore &preferences;      // the signs revised, per category
        HttpClient &http;                   // the school's logo...
        QString imageCacheDir;              // ...kept in this folder...
        QString storageBase;                // ...fetched under this address
    };

    CustomAppBar(const Services &services, Actions actions, bool isPreloading, QWidget *parent = nullptr);

    void setPreloading(bool preloading);
    QCoro::Task<void> refresh();

    // State, for the screen and the tests.
    bool isLoading() const { return m_loading; }
    bool categoriesLoaded() const { return m_categoriesLoaded; }
    bool revisionAllowed() const { return m_revisionAllowed; }
    bool isRevisionMenuEnabled() const;
    QList<PanneauCategory> categories() const { return m_categories; }
    AutoEcoleInfo schoolInfo() const { return m_schoolInfo; }

    static constexpr int updateCheckDelayMs = 5000;

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    // On a narrow window the actions show their icons alone (their names stay
    // in their tool tips and accessible names) and the title gives way.
    void fitToWidth();
    QCoro::Task<void> _loadAutoEcoleInfo();
    QCoro::Task<void> loadCategories();
    QCoro::Task<void> _checkForUpdate();
    QCoro::Task<void> loadLogo(QString logoPath);
    void showSchool();
    void openRevisionMenu();
    QWidget *buildBanner();
    QPushButton *action(const QString &text, const QPixmap &icon, const QString &name);

    Services m_services;
    Actions m_actions;
    bool m_isPreloading;
    bool m_loading = true;
    bool m_categoriesLoaded = false;
    bool m_revisionAllowed = false;
    QList<PanneauCategory> m_categories;
    AutoEcoleInfo m_schoolInfo;

    QStackedLayout *m_titleStack = nullptr;
    QLabel *m_logo = nullptr;
    QLabel *m_name = nullptr;
    QWidget *m_contactsRow = nullptr;
    QLabel *m_contacts = nullptr;
    QWidget *m_addressRow = nullptr;
    QLabel *m_address = nullptr;
    QPushButton *m_revision = nullptr;
    QLabel *m_title = nullptr;
    QList<QPair<QPushButton *, QString>> m_textActions;
    bool m_compact = false;
    QString m_shownLogo;
};
