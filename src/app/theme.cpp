#include "app/theme.h"

#include "constants/theme.h"

#include <QApplication>
#include <QPalette>
#include <QStyleFactory>

#ifdef Q_OS_WIN
#include <QDir>
#include <QFontDatabase>

// The screens are laid out for DejaVu Sans, the Linux desktop's own sans
// serif. Windows has none of it, and what stands in for it changes from one
// PC to another (under Wine, a serif): the installer puts the font beside the
// program (fonts/), and the whole interface uses it.
static void useInterfaceFont(QApplication &app)
{
    const QDir fonts(QCoreApplication::applicationDirPath() + QStringLiteral("/fonts"));
    QString family;
    for (const QString &file : fonts.entryList({QStringLiteral("*.ttf")}, QDir::Files)) {
        const QStringList families = QFontDatabase::applicationFontFamilies(QFontDatabase::addApplicationFont(fonts.filePath(file)));
        if (family.isEmpty() && !families.isEmpty())
            family = families.first();
    }
    if (family.isEmpty())
        return;
    QFont font = app.font();
    font.setFamily(family);
    app.setFont(font);
}
#endif

void applyTheme(QApplication &app)
{
    app.setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
#ifdef Q_OS_WIN
    useInterfaceFont(app);
#endif

    QPalette palette;
    const QColor seed = AppColors::seed;
    palette.setColor(QPalette::Window, Theme::windowBackground);
    palette.setColor(QPalette::WindowText, Theme::windowText);
    palette.setColor(QPalette::Base, Theme::fieldFill);
    palette.setColor(QPalette::AlternateBase, Theme::alternateRow);
    palette.setColor(QPalette::Text, Theme::windowText);
    palette.setColor(QPalette::Button, Theme::buttonFill);
    palette.setColor(QPalette::ButtonText, seed.darker(120));
    palette.setColor(QPalette::Highlight, seed);
    palette.setColor(QPalette::HighlightedText, Qt::white);
    palette.setColor(QPalette::Link, seed.darker(110));
    palette.setColor(QPalette::ToolTipBase, Theme::tooltipBackground);
    palette.setColor(QPalette::ToolTipText, Qt::white);
    app.setPalette(palette);

    // Raised buttons (elevation 2: a darker lower edge), 24 px by 12 px of
    // inner spacing; filled fields (0xFAFAFA) with an outlined 12 px border.
    app.setStyleSheet(Theme::styled(QStringLiteral(R"(
QPushButton {
    padding: 12px 24px;
    border-radius: 20px;
    border: 1px solid @buttonOutline;
    border-bottom: 2px solid @buttonLowerEdge;
    background: @buttonFill;
    color: @buttonText;
    font-weight: 600;
}
QPushButton:hover { background: @buttonHover; }
QPushButton:pressed { background: @buttonPressed; border-bottom: 1px solid @buttonLowerEdge; }
QPushButton:disabled { color: @disabledText; background: @disabledFill; border-color: @quietOutline; }
QLineEdit {
    background: @fieldFill;
    border: 1px solid @fieldOutline;
    border-radius: 12px;
    padding: 12px 14px;
    selection-background-color: @seed;
}
QLineEdit:focus { border: 2px solid @seed; padding: 11px 13px; }
)")));
}
