/*
 * Shows a message with a single OK button while the caller carries on. showMessage builds the
 * dialog, sets it to delete itself on closing and calls present, which opens it through
 * DialogBarrier. OK goes through accept and closes the dialog in either mode, whereas reject and
 * the Escape key obey the dismissible flag. Title and body are shown as plain text until
 * setRichBody switches the body over.
 */
#include "widgets/message_dialog.h"

#include "constants/theme.h"
#include "widgets/icons.h"
#include "widgets/update_dialog.h"

#include <QEvent>
#include <QKeyEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

// Both labels start without a parent; the title row and the scroll area adopt them below.
MessageDialog::MessageDialog(QWidget *parent, const QString &title, const QString &body, Kind kind)
    : QDialog(parent), m_title(new QLabel(title)), m_body(new QLabel(body))
{
    setWindowTitle(title);
    setMinimumWidth(380);
    setMaximumWidth(560);
    setStyleSheet(QStringLiteral("MessageDialog { background: white; border-radius: 16px; }"));

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 22, 24, 16);
    layout->setSpacing(14);

    auto *titleRow = new QHBoxLayout;
    titleRow->setSpacing(10);
    if (kind != Kind::Plain) {
        auto *icon = new QLabel;
        icon->setPixmap(kind == Kind::Error ? Icons::pixmap(Icons::Shape::Error, Theme::error, 26)
                                            : Icons::pixmap(Icons::Shape::Info, AppColors::primary, 26));
        titleRow->addWidget(icon);
    }
    m_title->setObjectName(QStringLiteral("dialogTitle"));
    // Bodies may carry the server's words (a refused sign-in): plain text
    // unless the program sets its own rich body.
    m_title->setTextFormat(Qt::PlainText);
    // QLabel's default format guesses from the text whether it is markup, so a message containing
    // tags would be rendered instead of shown as written.
    m_body->setTextFormat(Qt::PlainText);
    m_title->setStyleSheet(Theme::styled(QStringLiteral("font-size: 19px; font-weight: 600; color: @textTitle;")));
    m_title->setWordWrap(true);
    titleRow->addWidget(m_title, 1);
    layout->addLayout(titleRow);

    m_body->setObjectName(QStringLiteral("dialogBody"));
    m_body->setWordWrap(true);
    m_body->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_body->setStyleSheet(Theme::styled(QStringLiteral("font-size: 14px; color: @textBody;")));
    auto *scroll = new QScrollArea;
    scroll->setWidget(m_body);
    // The body follows the width of the scroll area, which makes its lines wrap; a text taller
    // than the 420 pixel limit scrolls vertically.
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setMaximumHeight(420);
    scroll->setStyleSheet(QStringLiteral("QScrollArea, QScrollArea > QWidget > QWidget { background: white; }"));
    layout->addWidget(scroll);

    auto *ok = new QPushButton(QStringLiteral("OK"));
    ok->setObjectName(QStringLiteral("dialogOk"));
    ok->setAccessibleName(QStringLiteral("OK"));
    ok->setDefault(true);
    ok->setStyleSheet(Theme::styled(QStringLiteral("QPushButton { border: none; background: transparent; padding: 8px 18px; }"
                                                   "QPushButton:hover { background: @buttonHover; }")));
    // Connected to accept(), not reject(), so OK still closes a dialog that is not dismissible.
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);
    auto *buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(ok);
    layout->addLayout(buttons);
}

void MessageDialog::setRichBody(const QString &html)
{
    // From here on tags are interpreted, so callers must escape any foreign text they put into the
    // HTML.
    m_body->setTextFormat(Qt::RichText);
    m_body->setText(html);
}

QString MessageDialog::title() const
{
    return m_title->text();
}

QString MessageDialog::body() const
{
    // After setRichBody this returns the HTML source, not the text as displayed.
    return m_body->text();
}

bool MessageDialog::event(QEvent *event)
{
    // Escape follows the same rule as a click outside (see reject()).
    if (event->type() == QEvent::KeyPress && !m_dismissible) {
        auto *key = static_cast<QKeyEvent *>(event);
        // Returning true stops the key here, before QDialog turns it into a reject(). Other keys,
        // Enter included, go on as usual.
        if (key->key() == Qt::Key_Escape)
            return true;
    }
    return QDialog::event(event);
}

MessageDialog *MessageDialog::showMessage(QWidget *parent, const QString &title, const QString &body, Kind kind,
                                          const QString &objectName)
{
    auto *dialog = new MessageDialog(parent, title, body, kind);
    dialog->setObjectName(objectName);
    dialog->setAccessibleName(title);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->present();
    // The pointer is valid only until the dialog closes and deletes itself; a caller that keeps it
    // longer needs a QPointer.
    return dialog;
}

void MessageDialog::present()
{
    DialogBarrier::open(this);
}

void MessageDialog::reject()
{
    // QDialog also sends a window close request through reject(), so doing nothing here keeps the
    // dialog open in that case too.
    if (m_dismissible)
        QDialog::reject();
}
