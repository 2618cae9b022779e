#pragma once

#include "screens/screen_host.h"

#include <QCoro/QCoroTask>
#include <QWidget>

class AppContext;
class LogoutButton;
class StorageSection;
class UserInfoCard;

// The settings, opened on top of the home screen: who is signed in, the
// manual update check and the logout. Its back arrow, Escape, Alt+Left and
// the mouse's back button ask to return to the screen below.
class SettingsScreen : public QWidget {
    Q_OBJECT
public:
    explicit SettingsScreen(AppContext &context, QWidget *parent = nullptr);

    UserInfoCard *userInfoCard() const { return m_card; }
    LogoutButton *logoutButton() const { return m_logout; }
    StorageSection *storageSection() const { return m_storage; }

signals:
    void backRequested();
    // The learner confirmed the logout: the session is to be closed and the
    // login screen to take the whole history's place, even if this screen
    // is left meanwhile (the button shows the wait until then).
    void signOutRequested();
    void messageRequested(const ScreenMessage &message);

protected:
    void mousePressEvent(QMouseEvent *event) override;

private:
    // The learner's "Vérifier les mises à jour": "✅ Application déjà à jour"
    // when nothing newer was found (or the check failed), the update dialog
    // otherwise. Each tap runs its own check.
    QCoro::Task<void> _checkForUpdate();
    // The logout the learner confirmed, asked once.
    void _signOut();
    void goBack();

    AppContext &m_context;
    UserInfoCard *m_card = nullptr;
    LogoutButton *m_logout = nullptr;
    StorageSection *m_storage = nullptr;
};
