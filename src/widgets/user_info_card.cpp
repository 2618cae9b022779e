/*
 * Builds the signed-in user's card and fills it once, during construction. The spinner and the
 * content row share one layout, and render() shows whichever matches m_loading. _loadUserInfo()
 * reads through AuthService, clears m_loading and calls render() again. paintEvent() lays a
 * gradient under the labels, whose own backgrounds are transparent. Nothing here reads a second
 * time, so a later change of name or school does not reach an existing card.
 */
#include "widgets/user_info_card.h"

#include "constants/theme.h"
#include "platform/app_error.h"
#include "platform/log.h"
#include "services/auth_service.h"
#include "widgets/icons.h"
#include "widgets/spinner.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

namespace {

// The white disc with the person in the primary colour.
class Avatar : public QWidget {
public:
    explicit Avatar(QWidget *parent = nullptr) : QWidget(parent) { setFixedSize(diameter, diameter); }
    static constexpr int diameter = 60;

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(Qt::white);
        p.drawEllipse(QRectF(rect()));
        // In the 60 px disc this leaves (60 - 34) / 2 = 13 px on each side.
        const int icon = 34;
        p.drawPixmap(QPointF((width() - icon) / 2.0, (height() - icon) / 2.0),
                     Icons::pixmap(Icons::Shape::Person, AppColors::primary, icon, devicePixelRatioF()));
    }
};

} // namespace

UserInfoCard::UserInfoCard(AuthService &auth, QWidget *parent)
    : QWidget(parent), m_auth(auth)
{
    setObjectName(QStringLiteral("userInfoCard"));
    setAccessibleName(QStringLiteral("Utilisateur connecté"));

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);

    m_spinner = new Spinner(32, AppColors::primary);
    m_spinner->setObjectName(QStringLiteral("userInfoLoading"));
    layout->addWidget(m_spinner, 0, Qt::AlignCenter);

    m_content = new QWidget;
    auto *row = new QHBoxLayout(m_content);
    row->setContentsMargins(20, 20, 20, 20);
    row->setSpacing(16);
    row->addWidget(new Avatar, 0, Qt::AlignVCenter);
    auto *texts = new QVBoxLayout;
    texts->setSpacing(4);
    texts->addStretch();
    m_name = new QLabel;
    m_name->setObjectName(QStringLiteral("userInfoName"));
    m_name->setStyleSheet(QStringLiteral("color: white; font-size: 19px; font-weight: 700; background: transparent;"));
    // The name is stored data: with QLabel's automatic detection, text that looks like markup
    // would be rendered as rich text.
    m_name->setTextFormat(Qt::PlainText);
    m_name->setWordWrap(true);
    texts->addWidget(m_name);
    m_school = new QLabel;
    m_school->setObjectName(QStringLiteral("userInfoSchool"));
    m_school->setStyleSheet(
        Theme::styled(QStringLiteral("color: @onBrandSubtitle; font-size: 14px; background: transparent;")));
    m_school->setTextFormat(Qt::PlainText);
    m_school->setWordWrap(true);
    texts->addWidget(m_school);
    texts->addStretch();
    row->addLayout(texts, 1);
    layout->addWidget(m_content);

    // Brings the children in line with m_loading, still true here, before the read; render() uses
    // every label, so it cannot run earlier.
    render();
    _loadUserInfo();
}

void UserInfoCard::_loadUserInfo()
{
    // Both reads, or the placeholders: a failure keeps neither.
    try {
        // Locals hold the results until both calls have returned: if the second throws, m_userName
        // has not been touched.
        const std::optional<QString> userName = m_auth.getUsername();
        const AutoEcoleInfo school = m_auth.getAutoEcoleInfo();
        m_userName = userName;
        m_schoolName = school.nom;
    } catch (const std::exception &e) {
        logWarning(QStringLiteral("Erreur lors du chargement des infos utilisateur: ") + errorText(e));
    } catch (...) {
        logWarning(QStringLiteral("Erreur lors du chargement des infos utilisateur: ")
                   + currentExceptionText(std::current_exception()));
    }
    // Reached after a failure too, so the card leaves its loading state and shows the fallback
    // name.
    m_loading = false;
    render();
}

void UserInfoCard::render()
{
    m_spinner->setVisible(m_loading);
    m_content->setVisible(!m_loading);
    m_name->setText(m_userName.value_or(QStringLiteral("Utilisateur")));
    // Shown whenever a name is stored, the empty one included (an empty line).
    m_school->setText(m_schoolName.value_or(QString()));
    m_school->setVisible(m_schoolName.has_value());
    // The style sheet's 14 px font must be applied before fontMetrics() is read. The minimum
    // height of one line keeps room for a stored empty name; with no stored name it drops back to
    // 0.
    m_school->ensurePolished();
    m_school->setMinimumHeight(m_schoolName.has_value() ? m_school->fontMetrics().height() : 0);
    setAccessibleDescription(m_schoolName ? m_name->text() + QStringLiteral(", ") + *m_schoolName : m_name->text());
    update();
}

void UserInfoCard::paintEvent(QPaintEvent *)
{
    // The gradient belongs to the content, so only the spinner is seen while loading; render()
    // ends with update() to get it painted afterwards.
    if (m_loading)
        return;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QLinearGradient gradient(rect().topLeft(), rect().bottomRight());
    QColor faded = AppColors::primary;
    faded.setAlphaF(0.8);
    gradient.setColorAt(0.0, AppColors::primary);
    gradient.setColorAt(1.0, faded);
    QPainterPath card;
    card.addRoundedRect(QRectF(rect()), 16, 16);
    p.fillPath(card, gradient);
}
