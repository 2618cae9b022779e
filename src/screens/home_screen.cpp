#include "screens/home_screen.h"

#include "app/app_context.h"
#include "constants/app_colors.h"
#include "models/update_info.h"
#include "platform/app_error.h"
#include "platform/log.h"
#include "services/update_service.h"
#include "services/video_service.h"
#include "widgets/language_bar.h"
#include "widgets/message_dialog.h"
#include "widgets/sidebar_section.h"
#include "widgets/spinner.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QStackedWidget>
#include <QTimer>
#include <QVBoxLayout>

HomeScreen::HomeScreen(AppContext &context, QWidget *parent)
    : QWidget(parent), m_context(context), m_layout(new QVBoxLayout(this)), m_topBarArea(new QWidget),
      m_body(new QStackedWidget)
{
    setObjectName(QStringLiteral("homeScreen"));
    setAccessibleName(QStringLiteral("Accueil"));
    m_layout->setContentsMargins(0, 0, 0, 0);
    m_layout->setSpacing(0);

    // The top bar's place; the bar itself is built by its own view.
    m_topBarArea->setObjectName(QStringLiteral("topBarArea"));
    auto *topBarLayout = new QVBoxLayout(m_topBarArea);
    topBarLayout->setContentsMargins(0, 0, 0, 0);
    m_layout->addWidget(m_topBarArea);

    // Start view, until the first selection is settled.
    auto *start = new QWidget;
    start->setObjectName(QStringLiteral("startView"));
    auto *startLayout = new QVBoxLayout(start);
    startLayout->addStretch(1);
    startLayout->addWidget(new Spinner(40, AppColors::primary), 0, Qt::AlignHCenter);
    startLayout->addSpacing(16);
    auto *startText = new QLabel(QStringLiteral("Initialisation..."));
    startText->setObjectName(QStringLiteral("startText"));
    startText->setStyleSheet(QStringLiteral("font-size: 16px; color: #49454F;"));
    startLayout->addWidget(startText, 0, Qt::AlignHCenter);
    startLayout->addStretch(1);
    m_body->addWidget(start);
    m_layout->addWidget(m_body, 1);

    auto initialize = [](QPointer<HomeScreen> self) -> QCoro::Task<void> {
        try {
            if (self)
                co_await self->_initializeLanguage();
        } catch (...) {
        }
    };
    initialize(this);

    QTimer::singleShot(updateCheckDelayMs, this, [this] {
        auto check = [](QPointer<HomeScreen> self) -> QCoro::Task<void> {
            try {
                if (self)
                    co_await self->_checkForUpdate();
            } catch (...) {
            }
        };
        check(this);
    });
}

HomeScreen::~HomeScreen() = default;

SidebarSection *HomeScreen::sidebar() const
{
    return m_sidebar.data();
}

LanguageBar *HomeScreen::languageBar() const
{
    return m_languageBar.data();
}

QString HomeScreen::sidebarIdentity() const
{
    return QStringLiteral("sidebar_%1_%2_%3")
        .arg(m_isSpecialSubject ? QStringLiteral("true") : QStringLiteral("false"), m_selectedLanguage)
        .arg(m_refreshCount);
}

QuestionGridParams HomeScreen::gridParams() const
{
    return QuestionGridParams{m_selectedSubject, m_isSpecialSubject, m_selectedLanguage, m_isPreloading,
                              m_cachedSubjectKeys, m_hasSpecialSubjects, m_hasStandardSubjects};
}

QCoro::Task<void> HomeScreen::_initializeLanguage()
{
    QPointer<HomeScreen> self(this);
    VideoService &videos = m_context.videoService();
    QString language = QStringLiteral("FRANÇAIS");
    int subject = 1;
    bool special = true;
    LanguageSubjects lists;
    bool ok = true;
    try {
        const LanguageStatusList statuses = co_await videos.getLanguagesWithStatus();
        const auto first = std::find_if(statuses.cbegin(), statuses.cend(),
                                        [](const auto &entry) { return entry.second.hasSubjects; });
        if (first == statuses.cend())
            logWarning(QStringLiteral("⚠️ Aucune langue avec des sujets, utilisation de FRANÇAIS par défaut"));
        else
            language = first->first;
        logInfo(QStringLiteral("✅ Langue initiale sélectionnée: ") + language);

        lists = co_await videos.getAllSubjectsForLanguage(language);
        if (!lists.special.isEmpty()) {
            subject = lists.special.first().numero_sujet;
            logInfo(QStringLiteral("✅ Premier sujet chargé (spécial): %1").arg(subject));
        } else if (!lists.standard.isEmpty()) {
            subject = lists.standard.first().numero_sujet;
            special = false;
            logInfo(QStringLiteral("✅ Pas de spéciaux, premier sujet standard chargé: %1").arg(subject));
        } else {
            logWarning(QStringLiteral("⚠️ Aucun sujet disponible pour ") + language);
        }
    } catch (const std::exception &e) {
        logWarning(QStringLiteral("Erreur lors de l'initialisation de la langue: ") + errorText(e));
        language = QStringLiteral("FRANÇAIS");
        subject = 1;
        special = true;
        ok = false;
    }
    if (!self)
        co_return;
    m_selectedLanguage = language;
    m_selectedSubject = subject;
    m_isSpecialSubject = special;
    m_isInitialized = true;
    if (ok) {
        m_hasSpecialSubjects = !lists.special.isEmpty();
        m_hasStandardSubjects = !lists.standard.isEmpty();
    }
    showReadyLayout();
    emit initialized();
}

void HomeScreen::showReadyLayout()
{
    auto *ready = new QWidget;
    ready->setObjectName(QStringLiteral("readyView"));
    auto *column = new QVBoxLayout(ready);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    // The download progress view's place (shown while downloading).
    m_progressArea = new QWidget;
    m_progressArea->setObjectName(QStringLiteral("progressArea"));
    new QVBoxLayout(m_progressArea);
    m_progressArea->layout()->setContentsMargins(0, 0, 0, 0);
    m_progressArea->hide();
    column->addWidget(m_progressArea);

    m_mainRow = new QHBoxLayout;
    m_mainRow->setContentsMargins(0, 0, 0, 0);
    m_mainRow->setSpacing(0);
    // The video player's place, taking all the remaining width.
    m_playerArea = new QWidget;
    m_playerArea->setObjectName(QStringLiteral("playerArea"));
    new QVBoxLayout(m_playerArea);
    m_playerArea->layout()->setContentsMargins(0, 0, 0, 0);
    m_mainRow->addWidget(m_playerArea, 1);
    column->addLayout(m_mainRow, 1);

    m_languageBar = new LanguageBar(m_context, m_selectedLanguage, [this](const QString &language) {
        auto select = [](QPointer<HomeScreen> self, QString chosen) -> QCoro::Task<void> {
            try {
                if (self)
                    co_await self->onLanguageSelected(chosen);
            } catch (...) {
            }
        };
        select(this, language);
    });
    column->addWidget(m_languageBar);

    m_body->addWidget(ready);
    m_body->setCurrentWidget(ready);
    rebuild();
}

void HomeScreen::rebuild()
{
    if (!m_isInitialized || !m_mainRow)
        return;
    const QString identity = sidebarIdentity();
    if (m_sidebar && identity == m_sidebarIdentity) {
        m_sidebar->setParams(gridParams());
    } else {
        // A new identity: a new sidebar and grid, which load their lists anew.
        if (m_sidebar) {
            m_mainRow->removeWidget(m_sidebar);
            m_sidebar->deleteLater();
        }
        m_sidebar = new SidebarSection(m_context, gridParams(),
                                       [this](int number, bool special) { onQuestionSelected(number, special); });
        m_sidebarIdentity = identity;
        m_mainRow->addWidget(m_sidebar);
    }
    if (m_languageBar)
        m_languageBar->setSelectedLanguage(m_selectedLanguage);
    emit selectionChanged();
}

QCoro::Task<void> HomeScreen::onLanguageSelected(QString language)
{
    QPointer<HomeScreen> self(this);
    m_selectedLanguage = language;
    rebuild();

    int subject = 1;
    bool special = true;
    try {
        const LanguageSubjects lists = co_await m_context.videoService().getAllSubjectsForLanguage(language);
        if (!lists.special.isEmpty()) {
            subject = lists.special.first().numero_sujet;
            logInfo(QStringLiteral("✅ Changement de langue: Premier sujet spécial %1").arg(subject));
        } else if (lists.standard.isEmpty()) {
            logWarning(QStringLiteral("⚠️ Aucun sujet disponible pour ") + language);
        } else {
            subject = lists.standard.first().numero_sujet;
            special = false;
            logInfo(QStringLiteral("✅ Pas de spéciaux, premier sujet standard %1").arg(subject));
        }
    } catch (const std::exception &e) {
        logWarning(QStringLiteral("Erreur lors du changement de langue: ") + errorText(e));
        subject = 1;
        special = true;
    }
    if (!self)
        co_return;
    m_selectedSubject = subject;
    m_isSpecialSubject = special;
    rebuild();
}

void HomeScreen::onQuestionSelected(int number, bool special)
{
    m_selectedSubject = number;
    m_isSpecialSubject = special;
    rebuild();
}

QCoro::Task<void> HomeScreen::_checkForUpdate()
{
    QPointer<HomeScreen> self(this);
    const std::optional<UpdateInfo> info = co_await m_context.updateService().checkForUpdate();
    if (info && self)
        _showUpdateDialog(*info);
}

void HomeScreen::_showUpdateDialog(const UpdateInfo &info)
{
    logInfo(QStringLiteral("[Update] Nouvelle version disponible: ") + info.version);
}

void HomeScreen::_handleShowCodes()
{
    auto *dialog = new MessageDialog(this, QStringLiteral("Codes pour la feuille électronique"), QString());
    dialog->setObjectName(QStringLiteral("codesDialog"));
    dialog->setAccessibleName(QStringLiteral("Codes pour la feuille électronique"));
    dialog->setRichBody(QStringLiteral(
        "<p style='color:#7B1FA2; font-weight:700; font-size:14pt'>★ Sujets spéciaux</p>"
        "<p style='font-size:13pt'>Le code de connexion pour le sujet 1 (Spécial) sur la feuille électronique dans votre "
        "application Virelo Bénin est *60918274*0001#. Pour le sujet 2, *60918274*0002# ainsi de suite jusqu'à "
        "*60918274*0050# pour le sujet 50.</p>"
        "<p style='color:#1565C0; font-weight:700; font-size:14pt'>☰ Sujets standards</p>"
        "<p style='font-size:13pt'>Le code de connexion pour le sujet 1 (Standard) sur la feuille électronique dans votre "
        "application Virelo Bénin est *60918274*0051#. Pour le sujet 2, *60918274*0052# ainsi de suite jusqu'à "
        "*60918274*0075# pour le sujet 25.</p>"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->open();
}
