#pragma once

#include <QPointer>
#include <QWidget>

class MpvPlayer;
class QLabel;
class QTimer;
class QToolButton;
class VideoPlayerSection;
struct VideoPlayerServices;

// The lesson video over the whole window, on the player of the embedded panel.
//
// Opened by the embedded panel's full-screen control, and shown by the
// panel's owner as a page pushed above the home screen; it loads nothing: an inner VideoPlayerSection in full-screen
// mode shows the same player through the embedded panel's own surface, which
// moves to this page and back: the file is neither ended nor reloaded nor
// sought, and it plays or stays paused as it did, both ways. A hint about
// Escape shows for 4 seconds. Escape or the exit control closes the page
// (closed(): whoever shows it takes it away); the lesson goes on at the
// position reached, with the embedded panel that owns the player.
//
// Keys (the page keeps the focus; held keys do not repeat): Escape closes,
// Space plays or pauses, Left / Right seek 5 s back / forward (clamped to the
// video), Up / Down change the volume by 5 (clamped to 0–100) with the
// indicator.
class FullscreenVideoPage : public QWidget {
    Q_OBJECT
public:
    FullscreenVideoPage(const VideoPlayerServices &services, MpvPlayer &player, const QString &language,
                        int subjectNumber, bool isSpecial, QWidget *parent = nullptr);
    ~FullscreenVideoPage() override;

    // The inner panel (the one whose volume indicator the keys drive).
    VideoPlayerSection *section() const;
    bool showHint() const { return _showHint; }

    // Takes the inner panel out of the view (its surface goes back to the
    // embedded panel) and leaves: closed(), once.
    void closePage();

signals:
    // The learner left the page: whoever shows it takes it away now.
    void closed();

protected:
    void keyPressEvent(QKeyEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    void placeOverlays();
    void seekBy(double seconds);

    QPointer<MpvPlayer> m_player;
    QPointer<VideoPlayerSection> _sectionKey;
    bool _showHint = true;
    QTimer *_hintTimer = nullptr;
    QLabel *m_hint = nullptr;
    QToolButton *m_exitButton = nullptr;
    bool m_closing = false;
};
