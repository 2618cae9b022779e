#include "app/theme.h"

#include "constants/app_colors.h"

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
    palette.setColor(QPalette::Window, QColor::fromRgba(0xFFFFF8F7));
    palette.setColor(QPalette::WindowText, QColor::fromRgba(0xFF201A19));
    palette.setColor(QPalette::Base, QColor::fromRgba(0xFFFAFAFA));
    palette.setColor(QPalette::AlternateBase, QColor::fromRgba(0xFFF5F5F5));
    palette.setColor(QPalette::Text, QColor::fromRgba(0xFF201A19));
    palette.setColor(QPalette::Button, QColor::fromRgba(0xFFFFFFFF));
    palette.setColor(QPalette::ButtonText, seed.darker(120));
    palette.setColor(QPalette::Highlight, seed);
    palette.setColor(QPalette::HighlightedText, Qt::white);
    palette.setColor(QPalette::Link, seed.darker(110));
    palette.setColor(QPalette::ToolTipBase, QColor::fromRgba(0xFF333333));
    palette.setColor(QPalette::ToolTipText, Qt::white);
    app.setPalette(palette);

    // Raised buttons (elevation 2: a darker lower edge), 24 px by 12 px of
    // inner spacing; filled fields (0xFAFAFA) with an outlined 12 px border.
    app.setStyleSheet(QStringLiteral(R"(
QPushButton {
    padding: 12px 24px;
    border-radius: 20px;
    border: 1px solid #E0D6D5;
    border-bottom: 2px solid #C9BDBC;
    background: #FFFFFF;
    color: #B3171C;
    font-weight: 600;
}
QPushButton:hover { background: #FFF1F0; }
QPushButton:pressed { background: #FFE1DE; border-bottom: 1px solid #C9BDBC; }
QPushButton:disabled { color: #A39D9C; background: #F2EEEE; border-color: #E6E0DF; }
QLineEdit {
    background: #FAFAFA;
    border: 1px solid #8F8584;
    border-radius: 12px;
    padding: 12px 14px;
    selection-background-color: #E31E24;
}
QLineEdit:focus { border: 2px solid #E31E24; padding: 11px 13px; }
)"));
}
