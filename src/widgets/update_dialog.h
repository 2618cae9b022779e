#pragma once

// The dialog that offers a newer version of the program, downloads its
// installer with a visible progress and hands over to it; and the barrier that
// keeps the window behind a dialog out of reach.

#include "models/update_info.h"

#include <QCoro/QCoroTask>
#include <QDialog>
#include <QPixmap>
#include <QPointer>

class QLabel;
class QProgressBar;
class QPushButton;
class QWidget;
class UpdateService;

// Stands between the learner and the window behind a dialog, as a
// window-modal dialog would (and gives every dialog of the program its look:
// no system title bar, rounded corners, the window dimmed behind it): while the dialog is shown, that window (the
// window of the dialog's parent) is dimmed and receives no pointer, wheel or
// key input, and a click on it asks the dialog to close through reject(),
// which a dialog that may not be dismissed refuses.
//
// Qt drops the input of a window blocked by a modal dialog before anything
// can see it, so a click outside could never be noticed: a dialog opened with
// a barrier is shown without Qt's modality, and the barrier blocks instead.
class DialogBarrier : public QObject {
    Q_OBJECT
public:
    // Shows `dialog` (which must have a parent) over its parent's window,
    // behind a barrier, and gives it the keyboard. The caller goes on at once.
    static void open(QDialog *dialog);

    // The window kept out of reach.
    QWidget *blockedWindow() const { return m_window; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    explicit DialogBarrier(QDialog *dialog);
    ~DialogBarrier() override;
    bool belongsToBlockedWindow(QObject *object) const;
    void bringDialogForward();
    void showScrim(bool shown);

    // Held as a widget: the dialog's own events still reach the filter while
    // its QWidget part is being destroyed, when it is no longer a QDialog.
    QPointer<QWidget> m_dialog;
    QPointer<QWidget> m_window;
    QPointer<QWidget> m_scrim; // the shade over the window, while the dialog is shown
    // A click outside closed the dialog: its release must not reach the window either.
    bool m_swallowRelease = false;
};

// Offers `updateInfo` to the learner: its release notes, then, on request, the
// download of the installer with its progress and the start of the
// installation, which ends the program. A failed attempt is shown in red with
// "Réessayer". An optional update closes with "Plus tard", Escape or a click
// outside it; a mandatory one cannot be put off. Closing it during a download
// abandons the download; once the installation is being started it can no
// longer be closed.
//
// How to open one (the caller goes on at once; the dialog deletes itself when
// closed):
//
//     UpdateDialog::showFor(this, updateService, info);
//
// `parent` is the screen that found the update; the dialog stands over that
// screen's window. There is at most one update dialog per window: while one
// is open there, showFor brings it forward and returns it instead of opening
// a second (two checks finding the same version must not run two downloads
// into the one installer file).
class UpdateDialog : public QDialog {
    Q_OBJECT
public:
    // The service downloads and hands over (tests give one whose hand-over is
    // watched).
    static UpdateDialog *showFor(QWidget *parent, UpdateService &service, const UpdateInfo &updateInfo);

    // The service must outlive the dialog's download (the context's does).
    UpdateDialog(UpdateService &service, UpdateInfo updateInfo, QWidget *parent);

    const UpdateInfo &updateInfo() const { return m_info; }
    // Fraction of the installer received in the current attempt, 0 to 1.
    double progress() const { return m_progress; }
    // A download or the start of the installation is under way.
    bool isDownloading() const { return m_downloading; }
    // The installer was downloaded and is being checked and started.
    bool isInstalling() const { return m_installing; }
    // The last attempt failed.
    bool hasFailed() const { return m_failed; }
    // The line under the progress bar.
    QString statusText() const { return m_statusText; }
    // Whether "Plus tard", Escape or a click outside may close it: only an
    // optional update, and not while the installation is being started.
    bool isDismissible() const;

public slots:
    // Closes it, unless it may not be dismissed.
    void reject() override;

signals:
    // After every change of progress, downloading, failed or status text.
    void stateChanged();

protected:
    void done(int result) override;

private:
    QCoro::Task<void> _startUpdate();
    void startAttempt();
    void setProgress(double fraction);
    void setState(bool downloading, bool failed, const QString &statusText);
    void render();
    QWidget *buildBody();

    UpdateService &m_service;
    const UpdateInfo m_info;

    double m_progress = 0;
    bool m_downloading = false;
    bool m_installing = false;
    bool m_failed = false;
    QString m_statusText;
    // Counts attempts and closings: an attempt whose number is no longer the
    // current one has been abandoned.
    int m_attempt = 0;

    QWidget *m_progressArea = nullptr;
    QProgressBar *m_progressBar = nullptr;
    QLabel *m_status = nullptr;
    QWidget *m_actions = nullptr;
    QPushButton *m_later = nullptr;
    QPushButton *m_main = nullptr;
};
