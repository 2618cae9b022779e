#pragma once

#include "widgets/sectioned_question_grid.h"

#include <QCoro/QCoroTask>
#include <QPointer>
#include <QSet>
#include <QWidget>

class AppContext;
class LanguageBar;
class QHBoxLayout;
class QStackedWidget;
class QVBoxLayout;
class SidebarSection;
struct UpdateInfo;

// The main screen: the selection (language, subject, section), the player
// area, the sidebar with the subject grid and the language bar.
class HomeScreen : public QWidget {
    Q_OBJECT
public:
    explicit HomeScreen(AppContext &context, QWidget *parent = nullptr);
    ~HomeScreen() override;

    // The state the views are drawn from.
    QString selectedLanguage() const { return m_selectedLanguage; }
    int selectedSubject() const { return m_selectedSubject; }
    bool isSpecialSubject() const { return m_isSpecialSubject; }
    bool isInitialized() const { return m_isInitialized; }
    bool isPreloading() const { return m_isPreloading; }
    int refreshCount() const { return m_refreshCount; }
    bool hasSpecialSubjects() const { return m_hasSpecialSubjects; }
    bool hasStandardSubjects() const { return m_hasStandardSubjects; }
    QSet<QString> cachedSubjectKeys() const { return m_cachedSubjectKeys; }
    // "sidebar_" + special flag + "_" + language + "_" + refresh count.
    QString sidebarIdentity() const;

    SidebarSection *sidebar() const;
    LanguageBar *languageBar() const;

    QCoro::Task<void> onLanguageSelected(QString language);
    void onQuestionSelected(int number, bool special);
    void _handleShowCodes();

    // Delay of the update check after the screen opens.
    static constexpr int updateCheckDelayMs = 4000;

signals:
    void initialized();
    void selectionChanged();

private:
    QCoro::Task<void> _initializeLanguage();
    QCoro::Task<void> _checkForUpdate();
    void _showUpdateDialog(const UpdateInfo &info);
    void showReadyLayout();
    void rebuild();
    QuestionGridParams gridParams() const;

    AppContext &m_context;

    QString m_selectedLanguage = QStringLiteral("FRANÇAIS");
    int m_selectedSubject = 1;
    bool m_isSpecialSubject = true;
    bool m_isInitialized = false;
    bool m_isRefreshing = false;
    int m_refreshCount = 0;
    bool m_isPreloading = false;
    QSet<QString> m_cachedSubjectKeys;
    bool m_hasSpecialSubjects = false;
    bool m_hasStandardSubjects = false;

    QVBoxLayout *m_layout;
    QWidget *m_topBarArea;
    QStackedWidget *m_body;
    QWidget *m_progressArea = nullptr;
    QWidget *m_playerArea = nullptr;
    QHBoxLayout *m_mainRow = nullptr;
    QPointer<SidebarSection> m_sidebar;
    QString m_sidebarIdentity;
    QPointer<LanguageBar> m_languageBar;
};
