#pragma once

#include <QColor>
#include <QWidget>

class QVariantAnimation;

// An indeterminate busy indicator: a turning arc. It turns only while shown.
class Spinner : public QWidget {
    Q_OBJECT
public:
    explicit Spinner(int diameter = 32, QColor color = QColor(0xE3, 0x1E, 0x24), QWidget *parent = nullptr);
    void setColor(const QColor &color);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    int m_diameter;
    QColor m_color;
    QVariantAnimation *m_turn;
};
