#pragma once

#include <QAbstractButton>
#include <QCoro/QCoroTask>
#include <QDialog>

class AppContext;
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
// confirms, it signs out through AuthService and opens the login screen in
// place of the whole navigation history, so that no way back remains.
class LogoutButton : public QAbstractButton {
    Q_OBJECT
public:
    explicit LogoutButton(AppContext &context, QWidget *parent = nullptr);

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    // Opens the confirmation; a "yes" then signs out.
    void _handleLogout();
    QCoro::Task<void> _signOut();

    AppContext &m_context;
    bool m_signingOut = false;
};
