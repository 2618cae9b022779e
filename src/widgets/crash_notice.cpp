#include "widgets/crash_notice.h"

#include "platform/crash_report.h"
#include "platform/log.h"
#include "widgets/message_dialog.h"

#include <QApplication>
#include <QEvent>
#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <utility>

namespace {

// Watches the application for its first main window to be shown, then opens
// the notice over it and goes away. The program's windows are built later, by
// code that need not know about crashes.
class FirstWindowWatcher : public QObject {
public:
    FirstWindowWatcher(QString title, QString body)
        : QObject(qApp), m_title(std::move(title)), m_body(std::move(body))
    {
        qApp->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() != QEvent::Show || !watched->isWidgetType())
            return false;
        auto *window = static_cast<QWidget *>(watched);
        if (!window->isWindow() || window->windowType() != Qt::Window)
            return false;
        qApp->removeEventFilter(this);
        // Once the window has finished showing, so the dialog sits over it.
        QTimer::singleShot(0, window, [window, title = m_title, body = m_body] {
            MessageDialog::showMessage(window, title, body, MessageDialog::Kind::Info, QStringLiteral("crashNotice"));
        });
        deleteLater();
        return false;
    }

private:
    QString m_title;
    QString m_body;
};

} // namespace

void announcePreviousCrash(const QString &crashFolder, const QString &supportNumber)
{
    const QStringList files = takePreviousCrashReport(crashFolder);
    if (files.isEmpty())
        return;
    logWarning(QStringLiteral("⚠️ [Plantage] Arrêt inattendu lors de la dernière utilisation ; rapport : ")
               + files.join(QStringLiteral(", ")));
    new FirstWindowWatcher(previousCrashTitle(), previousCrashNotice(files, supportNumber));
}
