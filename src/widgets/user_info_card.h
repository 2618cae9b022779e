#pragma once

#include <QString>
#include <QWidget>
#include <optional>

class AuthService;
class QLabel;
class Spinner;

// Who is signed in: a card in the primary colour with the learner's user name
// ("Utilisateur" when none is stored) and, below it, the driving school's
// name when one is stored (also when it is the empty text). A progress circle
// stands in for it while it reads the stores.
class UserInfoCard : public QWidget {
    Q_OBJECT
public:
    explicit UserInfoCard(AuthService &auth, QWidget *parent = nullptr);

    bool isLoading() const { return m_loading; }
    std::optional<QString> userName() const { return m_userName; }
    std::optional<QString> schoolName() const { return m_schoolName; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void _loadUserInfo();
    void render();

    AuthService &m_auth;
    bool m_loading = true;
    std::optional<QString> m_userName;
    std::optional<QString> m_schoolName;

    Spinner *m_spinner = nullptr;
    QWidget *m_content = nullptr;
    QLabel *m_name = nullptr;
    QLabel *m_school = nullptr;
};
