#pragma once

// The program's one busy indicator: a ring with a turning arc.

#include "constants/app_colors.h"

#include <QColor>
#include <QWidget>

class QVariantAnimation;

// An indeterminate busy indicator: a faint ring with an arc turning over it,
// centred in its box and never larger than its diameter. It turns only while
// shown. Named "spinner" and read as "Chargement en cours" unless its owner
// says otherwise.
class Spinner : public QWidget {
    Q_OBJECT
public:
    // How the ring is drawn; the defaults are the usual spinner.
    struct Look {
        qreal thickness = 0;       // the pen; 0: a tenth of the diameter, at least 2
        qreal inset = -1;          // from the diameter's square to the middle of the pen; below 0: the thickness
        qreal trackOpacity = 0.18; // the ring under the arc; 0: none
        int arcDegrees = 100;      // the length of the turning arc
        int turnMs = 1000;         // one whole turn
        bool fixedSize = true;     // false: takes the box its layout gives it
    };

    explicit Spinner(int diameter = 32, QColor color = AppColors::seed, QWidget *parent = nullptr);
    Spinner(int diameter, QColor color, const Look &look, QWidget *parent = nullptr);

    // The ring of a road-sign picture being loaded: a pen of `thickness`
    // reaching the edge of the diameter, in whatever box the screen gives
    // it, read as "Chargement".
    static Spinner *signRing(int diameter, const QColor &color, qreal thickness, QWidget *parent = nullptr);

    void setColor(const QColor &color);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    int m_diameter;
    QColor m_color;
    Look m_look;
    QVariantAnimation *m_turn;
};
