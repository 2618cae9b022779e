#pragma once

// The road-sign pictures: drawn pieces of their screens, a fitted picture,
// the zoom and pan area, and a picture read from the encrypted cache.

#include <QCoro/QCoroTask>
#include <QIcon>
#include <QImage>
#include <QPixmap>
#include <QPointer>
#include <QWidget>

class PanneauImageService;
class QStackedLayout;

// Drawn pieces of the road-sign screens (no icon files are shipped): each is
// painted at twice its size so that it stays sharp on dense screens.
namespace PanneauArt {
// A picture frame torn in two: the place of a picture that cannot be shown.
QPixmap brokenPicture(int size, const QColor &color);
// "‹" / "›" chevrons and "←" / "→" arrows (Qt::LeftArrow or Qt::RightArrow),
// drawn in `disabled` when their button is disabled.
QIcon chevron(Qt::ArrowType direction, const QColor &color, const QColor &disabled, int size);
QIcon arrow(Qt::ArrowType direction, const QColor &color, const QColor &disabled, int size);
// Four corners pointing out (enter full screen) or in (leave it).
QIcon fullScreen(bool leave, const QColor &color, int size);
} // namespace PanneauArt

// A decoded picture painted into its box: whole and centred (contain) or
// filling the box and cut at its edges (cover), with optional rounded corners.
class PanneauFittedImage : public QWidget {
    Q_OBJECT
public:
    enum class Fit { Contain, Cover };

    explicit PanneauFittedImage(Fit fit, QWidget *parent = nullptr);

    void setImage(const QImage &image);
    QImage image() const { return m_image; }
    Fit fit() const { return m_fit; }
    void setCornerRadius(qreal radius);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    Fit m_fit;
    QImage m_image;
    qreal m_radius = 0;
    QPixmap m_scaled; // m_image scaled for the last size painted
    QSize m_scaledFor;
};

// Lets the learner zoom (mouse wheel, around the pointer) and pan (drag) one
// widget that otherwise fills the area. The content gets no mouse events:
// the area reports clicks that were not drags, and double clicks.
class PanneauZoomArea : public QWidget {
    Q_OBJECT
public:
    static constexpr qreal minZoom = 1.0;
    static constexpr qreal maxZoom = 5.0;

    explicit PanneauZoomArea(QWidget *content, QWidget *parent = nullptr);

    QWidget *content() const { return m_content; }
    qreal zoom() const { return m_zoom; }
    // Zooms by `factor` keeping the point `around` (area coordinates) still.
    void zoomBy(qreal factor, QPointF around);
    void resetZoom();

signals:
    void clicked();
    void doubleClicked();

protected:
    void resizeEvent(QResizeEvent *event) override;
    void wheelEvent(QWheelEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;

private:
    void place();

    QWidget *m_content;
    qreal m_zoom = 1.0;
    QPointF m_offset; // top-left corner of the content, ≤ 0
    bool m_pressed = false;
    bool m_dragging = false;
    QPointF m_pressPosition;
    QPointF m_pressOffset;
};

// One road-sign picture shown from the encrypted cache: its path comes from
// PanneauImageService (downloaded when not cached yet), its bytes are
// decrypted by the media cache and decoded here. Shows `placeholder` while
// that runs and `errorView` when the picture cannot be obtained or decoded.
// Each view reads its file once per URL; a new URL loads again, the same URL
// does not.
class SecurePanneauImage : public QWidget {
    Q_OBJECT
public:
    using Fit = PanneauFittedImage::Fit;
    enum class State { Loading, Loaded, Failed };
    Q_ENUM(State)

    // Takes ownership of placeholder and errorView.
    SecurePanneauImage(PanneauImageService &images, const QString &imageUrl, Fit fit, QWidget *placeholder,
                       QWidget *errorView, QWidget *parent = nullptr);

    QString imageUrl() const { return m_imageUrl; }
    void setImageUrl(const QString &imageUrl);
    // The optional size of the box (a fixed size); without it the view takes
    // the room its layout gives it.
    void setBoxSize(int width, int height);
    void setCornerRadius(qreal radius);

    State state() const { return m_state; }
    QImage image() const;
    QWidget *placeholder() const { return m_placeholder; }
    QWidget *errorView() const { return m_errorView; }

    // The picture's decrypted bytes. Throws when the picture can be neither
    // found in the cache nor downloaded, or its file cannot be decrypted.
    static QCoro::Task<QByteArray> _loadBytes(PanneauImageService &images, QString imageUrl);

signals:
    void stateChanged(SecurePanneauImage::State state);

private:
    void load();
    QCoro::Task<void> runLoad(QString imageUrl, quint64 generation);
    void display(State state);

    PanneauImageService &m_images;
    QString m_imageUrl;
    QStackedLayout *m_stack;
    QWidget *m_placeholder;
    QWidget *m_errorView;
    PanneauFittedImage *m_picture;
    State m_state = State::Loading;
    quint64 m_generation = 0; // the load whose result is still wanted
};
