#pragma once

#include <QCoro/QCoroTask>
#include <QWidget>

#include "screens/screen_host.h"

class AppContext;
class QBoxLayout;
class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QSpacerItem;
class QToolButton;
class QVBoxLayout;
class QVariantAnimation;
class Spinner;

// The screen on which a learner signs in with the account the driving school
// issued. It says when the learner is signed in; the navigator opens the home
// screen in its place.
class LoginScreen : public QWidget {
    Q_OBJECT
public:
    explicit LoginScreen(AppContext &context, QWidget *parent = nullptr);

    // The support chat link with its prefilled message.
    static QUrl whatsAppLink(const QString &supportNumber);

    // The screen's background alone: its first picture, as the content
    // fades in from transparent (see _setupAnimations).
    static QWidget *backdrop();

signals:
    // Signed in, the user's details fetched and the encrypted store ready.
    void signedIn();
    void messageRequested(const ScreenMessage &message);

private:
    QCoro::Task<void> _loadSavedCredentials();
    void _setupAnimations();
    QCoro::Task<void> _handleLogin();
    QCoro::Task<void> _saveCredentials(QString username, QString password, bool remember);
    void _showErrorDialog(const QString &title, const QString &message);
    void _openWhatsApp();

    bool validate();
    // The cursor in the field to type first: the name, or the password when
    // the name is there.
    void placeCursor();
    bool hasControlFocus() const;
    void setLoading(bool loading);
    void setPasswordShown(bool shown);
    void showMissingKeychain(const QString &what);
    QWidget *buildLogo();
    QWidget *buildCard();
    // Logo above the form where the screen is high enough, beside it where it
    // is wide but low (laptops and netbooks); the page scrolls when neither fits.
    void arrange();

protected:
    void resizeEvent(QResizeEvent *event) override;
    void showEvent(QShowEvent *event) override;
    bool event(QEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    // The eye's icon: open or struck out by the state, in the accent colour
    // while the eye has the keyboard focus.
    void drawEye();

    AppContext &m_context;
    QWidget *m_content = nullptr;
    QLineEdit *m_username = nullptr;
    QLineEdit *m_password = nullptr;
    QLabel *m_usernameError = nullptr;
    QLabel *m_passwordError = nullptr;
    QAction *m_eye = nullptr;
    QToolButton *m_eyeButton = nullptr;
    QCheckBox *m_remember = nullptr;
    QPushButton *m_submit = nullptr;
    Spinner *m_submitSpinner = nullptr;
    QPushButton *m_forgot = nullptr;
    QSpacerItem *m_slide = nullptr;
    QVBoxLayout *m_column = nullptr;
    QBoxLayout *m_arrangement = nullptr;
    QWidget *m_brand = nullptr;
    QWidget *m_form = nullptr;
    bool m_sideBySide = false;
    QVariantAnimation *m_entrance = nullptr;
    QLabel *m_keychainWarning = nullptr;
    bool m_loading = false;
    bool m_passwordShown = false;
    bool m_keychainMissing = false; // no sign-in can be kept: it is not offered
};
