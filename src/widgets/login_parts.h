#pragma once

// The painted pieces of the login screen: its background, the logo's white
// circle and the form's card, each with the soft shadow no standard widget
// draws.

#include <QWidget>

// The page under everything: a diagonal wash of the primary colour.
class GradientPage : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent *event) override;
};

// The white circle of the logo, with a soft shadow; the program's logo inside.
class LogoCircle : public QWidget {
public:
    explicit LogoCircle(QWidget *parent = nullptr);
    static constexpr int margin = 14;
    static constexpr int logoSize = 96;

protected:
    void paintEvent(QPaintEvent *event) override;
};

// The white form card, with its own soft shadow.
class LoginCard : public QWidget {
public:
    using QWidget::QWidget;
    static constexpr int shadow = 16;
    // 450 wide where there is room; its minimum width on a narrow window.
    QSize sizeHint() const override { return {450 + 2 * shadow, QWidget::sizeHint().height()}; }

protected:
    void paintEvent(QPaintEvent *event) override;
};
