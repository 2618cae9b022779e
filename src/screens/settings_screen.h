#pragma once

#include <QCoro/QCoroTask>
#include <QWidget>

class AppContext;
class LogoutButton;
class StorageSection;
class UserInfoCard;

// The settings, opened on top of the home screen (push it on the VireloApp):
// who is signed in, the manual update check and the logout. Its back arrow,
// Escape, Alt+Left and the mouse's back button return to the screen below.
class SettingsScreen : public QWidget {
    Q_OBJECT
public:
    explicit SettingsScreen(AppContext &context, QWidget *parent = nullptr);

    UserInfoCard *userInfoCard() const { return m_card; }
    LogoutButton *logoutButton() const { return m_logout; }
    StorageSection *storageSection() const { return m_storage; }

protected:
    void mousePressEvent(QMouseEvent *event) override;

private:
    // The learner's "Vérifier les mises à jour": "✅ Application déjà à jour"
    // when nothing newer was found (or the check failed), the update dialog
    // otherwise. Each tap runs its own check.
    QCoro::Task<void> _checkForUpdate();
    // The logout the learner confirmed: the session closed through
    // AuthService, then the login screen in place of the whole history.
    QCoro::Task<void> _signOut();
    void goBack();

    AppContext &m_context;
    UserInfoCard *m_card = nullptr;
    LogoutButton *m_logout = nullptr;
    StorageSection *m_storage = nullptr;
};
