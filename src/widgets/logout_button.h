#pragma once

#include <QAbstractButton>
#include <QDialog>

class QLabel;

// The question asked before a logout: "Annuler" answers no, "Déconnexion"
// answers yes; Escape or a click outside it closes it without an answer.
// Opened over its parent's window behind a DialogBarrier (see
// widgets/update_dialog.h); it deletes itself when closed.
class LogoutConfirmDialog : public QDialog {
    Q_OBJECT
public:
    explicit LogoutConfirmDialog(QWidget *parent);

    QString title() const;
    QString body() const;
};

// The row of the settings screen that ends the session: after the learner
// confirms, it asks its screen to sign out (signOutRequested), which signs out
// through AuthService and opens the login screen in place of the whole
// navigation history, so that no way back remains.
class LogoutButton : public QAbstractButton {
    Q_OBJECT
public:
    explicit LogoutButton(QWidget *parent = nullptr);

    QSize sizeHint() const override;

    // Set by the screen from the request until the session is closed: a
    // click meanwhile asks nothing and requests nothing.
    bool isSigningOut() const { return m_signingOut; }
    void setSigningOut(bool signingOut) { m_signingOut = signingOut; }

signals:
    // The learner confirmed the logout.
    void signOutRequested();

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    // Opens the confirmation; a "yes" then asks for the sign-out.
    void _handleLogout();

    bool m_signingOut = false;
};
