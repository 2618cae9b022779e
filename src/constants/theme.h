#pragma once

// The program's look in one place: every colour a screen or widget draws
// with, named by the part it plays. The shared palette (primary, secondary,
// the language bar's grey, the seed) is AppColors; everything else is here,
// and the screens and widgets take their colours from it.

#include "constants/app_colors.h"

#include <QColor>
#include <QString>

namespace Theme {

// --- the root theme: window, fields and raised buttons, derived from the red seed
inline const QColor windowBackground = QColor::fromRgb(0xFFF8F7);
inline const QColor windowText = QColor::fromRgb(0x201A19);
inline const QColor fieldFill = QColor::fromRgb(0xFAFAFA);
inline const QColor fieldOutline = QColor::fromRgb(0x8F8584);
inline const QColor alternateRow = QColor::fromRgb(0xF5F5F5);
inline const QColor tooltipBackground = QColor::fromRgb(0x333333);
inline const QColor buttonFill = QColor::fromRgb(0xFFFFFF);
inline const QColor buttonOutline = QColor::fromRgb(0xE0D6D5);
inline const QColor buttonLowerEdge = QColor::fromRgb(0xC9BDBC);
inline const QColor buttonText = QColor::fromRgb(0xB3171C);    // the seed, darker
inline const QColor buttonHover = QColor::fromRgb(0xFFF1F0);   // the seed, faint
inline const QColor buttonPressed = QColor::fromRgb(0xFFE1DE);
inline const QColor buttonFocus = QColor::fromRgb(0xFFF6F5);
inline const QColor disabledText = QColor::fromRgb(0xA39D9C);
inline const QColor disabledFill = QColor::fromRgb(0xF2EEEE);
inline const QColor quietOutline = QColor::fromRgb(0xE6E0DF); // disabled buttons, the logout tile

// --- text on light surfaces, from the strongest
inline const QColor textTitle = QColor::fromRgb(0x1C1B1F);    // dialog and row titles
inline const QColor textStrong = QColor::fromRgb(0x212121);   // names and numbers on cards
inline const QColor textBody = QColor::fromRgb(0x3D3A3A);     // dialog bodies
inline const QColor textLegend = QColor::fromRgb(0x424242);
inline const QColor textCaption = QColor::fromRgb(0x49454F);  // field captions, the home screen's wait
inline const QColor textNote = QColor::fromRgb(0x5F6368);
inline const QColor textSecondary = QColor::fromRgb(0x616161);
inline const QColor fieldIcon = QColor::fromRgb(0x6B656E);    // the icons inside the login fields
inline const QColor textMuted = QColor::fromRgb(0x757575);    // subtitles, section headings, chevrons
inline const QColor textFaint = QColor::fromRgb(0x9E9E9E);    // disabled text, broken pictures, free space

// --- neutral surfaces and lines, from the darkest
inline const QColor scrollHandle = QColor::fromRgb(0xBDBDBD);
inline const QColor outline = QColor::fromRgb(0xBDBDBD);      // the language tabs
inline const QColor cardOutline = QColor::fromRgb(0xDDDDDD);  // the subject cards
inline const QColor divider = QColor::fromRgb(0xE0E0E0);      // borders, empty tracks, disabled fills
inline const QColor tilePressed = QColor::fromRgb(0xE6E6E6);
inline const QColor tileHover = QColor::fromRgb(0xEEEEEE);
inline const QColor placeholder = QColor::fromRgb(0xEEEEEE); // a picture not there yet
inline const QColor surfaceMuted = QColor::fromRgb(0xF5F5F5); // sidebar, settings tiles, quiet buttons
inline const QColor hoverOnWhite = QColor::fromRgb(0xFAFAFA);
inline const QColor disabledOnColour = QColor::fromRgb(0xB0BEC5); // a coloured button that cannot be used

// --- states and messages
inline const QColor snackBackground = QColor::fromRgb(0x323232);
inline const QColor error = QColor::fromRgb(0xD32F2F);
inline const QColor fieldError = QColor::fromRgb(0xB3261E);
inline const QColor errorBannerFill = QColor::fromRgb(0xFDECEA);
inline const QColor errorBannerText = QColor::fromRgb(0xB71C1C);
inline const QColor warning = QColor::fromRgb(0xF57C00);
inline const QColor offline = QColor::fromRgb(0xE65100);
inline const QColor success = QColor::fromRgb(0x2E7D32);
inline const QColor successHover = QColor::fromRgb(0x388E3C);
inline const QColor info = QColor::fromRgb(0x1976D2);
inline const QColor infoDark = QColor::fromRgb(0x0D47A1);
inline const QColor infoLight = QColor::fromRgb(0xE3F2FD);    // hover on white, the video band's start
inline const QColor infoLighter = QColor::fromRgb(0xBBDEFB);  // the video band's end
inline const QColor signsAccent = QColor::fromRgb(0xEF6C00);   // the signs' share, their band
inline const QColor signsBandStart = QColor::fromRgb(0xFFF3E0);
inline const QColor signsBandEnd = QColor::fromRgb(0xFFE0B2);
inline const QColor danger = QColor::fromRgb(0xF44336);       // logout, a failed update
inline const QColor dangerPale = QColor::fromRgb(0xFFEBEE);
inline const QColor dangerSoft = QColor::fromRgb(0xFFCDD2);
inline const QColor caution = QColor::fromRgb(0xFF9800);
inline const QColor keyboardFocus = QColor::fromRgb(0xFFB300); // the focus ring
inline const QColor progressRed = QColor::fromRgb(0xE53935);  // the lesson's progress bar

// --- special subjects (purple)
inline const QColor special = QColor::fromRgb(0x7B1FA2);
inline const QColor specialDark = QColor::fromRgb(0x4A148C);
inline const QColor specialOutline = QColor::fromRgb(0xE1BEE7);
inline const QColor specialCardOutline = QColor::fromRgb(0xCE93D8);
inline const QColor specialLight = QColor::fromRgb(0xBA68C8);
inline const QColor specialPale = QColor::fromRgb(0xF3E5F5);

// --- the logo
inline const QColor logoBlueLight = QColor::fromRgb(0x4A8AD6);

// --- over dark pictures and videos
inline const QColor videoInfoBar = QColor::fromRgb(0x1C1C1C);
inline const QColor hoverOnDark = QColor(255, 255, 255, 38);
inline const QColor hoverOnVideo = QColor(255, 255, 255, 40);
inline const QColor pressedOnVideo = QColor(255, 255, 255, 70);
inline const QColor arrowOutline = QColor(255, 255, 255, 70);
inline const QColor arrowOutlineHover = QColor(255, 255, 255, 140);
inline const QColor sliderTrack = QColor(255, 255, 255, 77);
inline const QColor textOnVideoMuted = QColor(255, 255, 255, 180);
inline const QColor iconOnVideo = QColor(255, 255, 255, 200);
inline const QColor textOnPicture = QColor(255, 255, 255, 230);
inline const QColor titleBarOnPicture = QColor(0, 0, 0, 128);
inline const QColor infoPanelMiddle = QColor(0, 0, 0, int(0.75 * 255));
inline const QColor infoPanelBottom = QColor(0, 0, 0, int(0.92 * 255));
inline const QColor videoButton = QColor(0, 0, 0, 90);
inline const QColor videoButtonHover = QColor(0, 0, 0, 150);
inline const QColor videoDim = QColor(0, 0, 0, 153);
inline const QColor controlsShadeTop = QColor(0, 0, 0, 90);
inline const QColor controlsShadeBottom = QColor(0, 0, 0, 200);
inline const QColor volumeBackground = QColor(0, 0, 0, 180);
inline const QColor hintBackground = QColor(0, 0, 0, 190);
inline const QColor dialogScrim = QColor(0, 0, 0, 115);

// --- on the brand colours (the blue bars, filled buttons)
inline const QColor onBrandFill = QColor::fromRgbF(1, 1, 1, 0.16);
inline const QColor onBrandHover = QColor::fromRgbF(1, 1, 1, 0.16);
inline const QColor onBrandFocus = QColor::fromRgbF(1, 1, 1, 0.22);
inline const QColor onBrandFillHover = QColor::fromRgbF(1, 1, 1, 0.26);
inline const QColor onBrandPressed = QColor::fromRgbF(1, 1, 1, 0.28);
inline const QColor onBrandOutline = QColor::fromRgbF(1, 1, 1, 0.35);
inline const QColor onFilledFocus = QColor::fromRgbF(1, 1, 1, 0.55);
inline const QColor onBrandSubtitle = QColor::fromRgbF(1, 1, 1, 0.82);
inline const QColor onBrandCaption = QColor::fromRgbF(1, 1, 1, 0.9);
inline const QColor onBrandVersion = QColor::fromRgbF(1, 1, 1, 0.92);
inline const QColor onBrandIcon = QColor(255, 255, 255, 220);
inline const QColor badgeOnSelected = QColor(255, 255, 255, 64);
inline const QColor badgeOnWhite = // the primary, faint: a badge on a white tab
    QColor(AppColors::primary.red(), AppColors::primary.green(), AppColors::primary.blue(), 26);
inline const QColor trackOnSelected = QColor(255, 255, 255, 90);

// --- shadows on light surfaces
inline const QColor shadowFaint = QColor(0, 0, 0, 4);  // one of the login card's many layers
inline const QColor shadowLogo = QColor(0, 0, 0, 5);   // one of the login logo's many layers
inline const QColor shadowSoft = QColor(0, 0, 0, 28);
inline const QColor shadowBase = QColor(0, 0, 0);      // its alpha set where it is drawn

// `text` (a style sheet or rich text) with each "@role" replaced by that
// role's colour, as css() writes it: "color: @textMuted;" reads the colour
// of textMuted above (the AppColors are roles too; every role is
// listed in theme.cpp's table). An unknown role is logged and left as it is.
QString styled(QString text);

// A colour as a style sheet writes it: #rrggbb when opaque, rgba(…)
// otherwise. An alpha made from a fraction is written as that fraction, as
// the style sheets always had it (Qt reads "0.16" as 40 of 255, where the
// rounded byte would be 41); an alpha made from a byte stays that byte.
inline QString css(const QColor &colour)
{
    if (colour.alpha() == 255)
        return colour.name();
    const int alpha16 = colour.rgba64().alpha();
    const QString alpha = alpha16 % 257 == 0 ? QString::number(alpha16 / 257) : QString::number(colour.alphaF(), 'g', 3);
    return QStringLiteral("rgba(%1, %2, %3, %4)").arg(colour.red()).arg(colour.green()).arg(colour.blue()).arg(alpha);
}

} // namespace Theme
