#pragma once

#include <QDialog>

class QLabel;

// The program's message dialogs: rounded, a title (with an optional icon), a
// body of text and one "OK" button that closes it. Opened over the dimmed
// window behind a DialogBarrier, without a nested event loop: the caller
// goes on at once; a click outside closes it unless it is not dismissible.
class MessageDialog : public QDialog {
    Q_OBJECT
public:
    enum class Kind { Plain, Error, Info };

    MessageDialog(QWidget *parent, const QString &title, const QString &body, Kind kind = Kind::Plain);

    // Rich body (several paragraphs, colours): the body is QLabel rich text.
    void setRichBody(const QString &html);
    // Whether a click outside closes it (true by default).
    void setDismissible(bool dismissible) { m_dismissible = dismissible; }

    // Builds, opens and returns a dialog that deletes itself when closed.
    static MessageDialog *showMessage(QWidget *parent, const QString &title, const QString &body, Kind kind = Kind::Plain,
                                      const QString &objectName = QStringLiteral("messageDialog"));

    // Opens it over its parent's window (see DialogBarrier).
    void present();

    QString title() const;
    QString body() const;

public slots:
    void reject() override;

protected:
    bool event(QEvent *event) override;

private:
    QLabel *m_title;
    QLabel *m_body;
    bool m_dismissible = true;
};
