#pragma once

#include "constants/theme.h"

// The parts of the sign list's side panel: the thumbnail of one sign, the
// grid of a page's thumbnails, and the number of one page in the page bar.

#include <QAbstractButton>
#include <QColor>
#include <QList>

class PanneauImageService;
class QLabel;
class QPixmap;
class QVariantAnimation;
class SecurePanneauImage;

namespace PanneauListLook {
inline const QColor lightGrey = Theme::divider;
inline const QColor midGrey = Theme::scrollHandle;
inline const QColor darkGrey = Theme::textSecondary;
inline const QColor brokenGrey = Theme::textFaint;
// A picture centred in a label.
QLabel *iconLabel(const QPixmap &pixmap);
} // namespace PanneauListLook

// A button the screen marks as the current one (a sign, a page), drawn
// more or less as such by selection(), 0 to 1, which moves over the change
// time or at once. A click does not mark it: the screen decides.
class PanneauCurrentMark : public QAbstractButton {
    Q_OBJECT
public:
    void setCurrent(bool current, bool animate);

protected:
    explicit PanneauCurrentMark(QWidget *parent);
    qreal selection() const { return m_selection; }
    // At each step of the change; redraws.
    virtual void selectionChanged() { update(); }
    void nextCheckState() override {}

private:
    QVariantAnimation *m_animation;
    qreal m_selection = 0;
    qreal m_target = 0;
};

// One sign of the page: its picture in a rounded frame, thick and in the
// primary colour with a shadow when it is the current sign, thin and light
// grey otherwise.
class PanneauThumbnail : public PanneauCurrentMark {
    Q_OBJECT
public:
    static constexpr int shadowMargin = 4;
    static constexpr qreal radius = 8;

    PanneauThumbnail(PanneauImageService &images, const QString &url, int index, QWidget *parent = nullptr);

    SecurePanneauImage *image() const { return m_image; }

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void selectionChanged() override;

private:
    qreal borderWidth() const { return 1.0 + 2.0 * selection(); }
    void placeImage();

    SecurePanneauImage *m_image = nullptr;
};

// The thumbnails of a page: three columns of square cells, as tall as they need.
class PanneauThumbnailGrid : public QWidget {
    Q_OBJECT
public:
    static constexpr int columns = 3;
    static constexpr int spacing = 6;

    explicit PanneauThumbnailGrid(QWidget *parent = nullptr);

    void setCells(const QList<PanneauThumbnail *> &cells);
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    static int cell(int width) { return std::max(1, (width - (columns - 1) * spacing) / columns); }
    void placeCells();

    QList<PanneauThumbnail *> m_cells;
};

// One page's number in the page bar: filled with the primary colour when it
// is the current page, outlined in grey otherwise.
class PanneauPageCircle : public PanneauCurrentMark {
    Q_OBJECT
public:
    static constexpr int diameter = 34;

    explicit PanneauPageCircle(int page, QWidget *parent = nullptr);

protected:
    void paintEvent(QPaintEvent *event) override;
};
