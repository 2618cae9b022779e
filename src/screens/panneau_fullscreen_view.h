#pragma once

// The full-screen viewer of a category's road signs.

#include "models/panneau.h"
#include "widgets/panneau_paging.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QWidget>
#include <optional>

class AppContext;
class PanneauFittedImage;
class PanneauInfoPanel;
class PanneauZoomArea;
class QLabel;
class QToolButton;
class Spinner;

// The signs of a category one at a time over the whole window, on black:
// the picture (zoom and pan) read from its encrypted file, a translucent
// title bar with the position and the exit, arrows, and an info panel with
// the sign's name and description that a click on the picture hides or
// shows. Its moves do not change the list screen's position.
class PanneauFullScreenView : public QWidget {
    Q_OBJECT
public:
    enum class PictureState { Loading, Loaded, Failed };
    Q_ENUM(PictureState)

    PanneauFullScreenView(AppContext &context, QList<Panneau> panneaux, int initialIndex, QWidget *parent = nullptr);
    ~PanneauFullScreenView() override;

    const QList<Panneau> &panneaux() const { return m_panneaux; }
    int currentIndex() const { return m_position.index(); }
    bool showInfo() const { return _showInfo; }
    PictureState pictureState() const { return m_pictureState; }

    void _precedent();
    void _suivant();
    void _toggleInfo();
    // Back to the screen below (the list, whose position has not changed);
    // a viewer that is a window of its own closes.
    void exit();

signals:
    void backRequested();
    void pictureStateChanged(PanneauFullScreenView::PictureState state);

protected:
    void resizeEvent(QResizeEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    void refresh();
    void placeOverlays();
    void loadPicture();
    QCoro::Task<void> runLoad(QString path, quint64 generation);
    void setPictureState(PictureState state);

    AppContext &m_context;
    const QList<Panneau> m_panneaux;
    SignPosition m_position;
    bool _showInfo = true;
    PictureState m_pictureState = PictureState::Loading;
    quint64 m_generation = 0;
    int m_loadedIndex = -1;

    PanneauFittedImage *m_picture = nullptr;
    PanneauZoomArea *m_zoomArea = nullptr;
    Spinner *m_ring = nullptr;
    QWidget *m_broken = nullptr;
    QWidget *m_titleBar = nullptr;
    QLabel *m_titleLabel = nullptr;
    QToolButton *m_exitButton = nullptr;
    PanneauInfoPanel *m_infoPanel = nullptr;
    std::optional<SignArrows> m_arrows;
};
