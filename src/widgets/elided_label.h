#pragma once

#include <QLabel>

// A one-line label that shows as much of its text as its width allows and
// ends it with "…" when it does not fit (give it the whole text as tool tip).
// It asks its layout for the whole text's width but accepts any width down to
// a few characters, so it takes the room actually left. text() is the whole
// text.
class ElidedLabel : public QLabel {
    Q_OBJECT
public:
    explicit ElidedLabel(QWidget *parent = nullptr);

    // The text as drawn at the current width.
    QString shownText() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
};
