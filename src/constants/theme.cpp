/*
 * Turns style sheets and rich text written with "@role" names into text with real colours.
 * styled() scans its argument from left to right, looks each name up in the table that roles()
 * builds, and has css() write the colour it finds. A name without an entry is reported and stays
 * in the text. The table and the search pattern are built once and not changed afterwards, so one
 * call does not affect the next.
 */
#include "constants/theme.h"

#include <QHash>
#include <QRegularExpression>
#include <QtGlobal>

namespace Theme {

namespace {

// Maps a role's name, without its "@", to its colour. Every call returns the same table by
// reference, which lets styled() compare an iterator from one call with the end from another.
const QHash<QString, QColor> &roles()
{
    // Filled on the first call. Names are matched with their case, and a constant added to the
    // header becomes a role only once it has a row here. The string and the constant are tied by
    // that row alone: renaming the constant leaves the name used in texts as it was.
    static const QHash<QString, QColor> table = {
        {QStringLiteral("primary"), AppColors::primary},
        {QStringLiteral("secondary"), AppColors::secondary},
        {QStringLiteral("languageBarBackground"), AppColors::languageBarBackground},
        {QStringLiteral("seed"), AppColors::seed},
        {QStringLiteral("windowBackground"), windowBackground},
        {QStringLiteral("windowText"), windowText},
        {QStringLiteral("fieldFill"), fieldFill},
        {QStringLiteral("fieldOutline"), fieldOutline},
        {QStringLiteral("alternateRow"), alternateRow},
        {QStringLiteral("tooltipBackground"), tooltipBackground},
        {QStringLiteral("buttonFill"), buttonFill},
        {QStringLiteral("buttonOutline"), buttonOutline},
        {QStringLiteral("buttonLowerEdge"), buttonLowerEdge},
        {QStringLiteral("buttonText"), buttonText},
        {QStringLiteral("buttonHover"), buttonHover},
        {QStringLiteral("buttonPressed"), buttonPressed},
        {QStringLiteral("buttonFocus"), buttonFocus},
        {QStringLiteral("disabledText"), disabledText},
        {QStringLiteral("disabledFill"), disabledFill},
        {QStringLiteral("quietOutline"), quietOutline},
        {QStringLiteral("textTitle"), textTitle},
        {QStringLiteral("textStrong"), textStrong},
        {QStringLiteral("textBody"), textBody},
        {QStringLiteral("textLegend"), textLegend},
        {QStringLiteral("textCaption"), textCaption},
        {QStringLiteral("textNote"), textNote},
        {QStringLiteral("textSecondary"), textSecondary},
        {QStringLiteral("fieldIcon"), fieldIcon},
        {QStringLiteral("textMuted"), textMuted},
        {QStringLiteral("textFaint"), textFaint},
        {QStringLiteral("scrollHandle"), scrollHandle},
        {QStringLiteral("outline"), outline},
        {QStringLiteral("cardOutline"), cardOutline},
        {QStringLiteral("divider"), divider},
        {QStringLiteral("tilePressed"), tilePressed},
        {QStringLiteral("tileHover"), tileHover},
        {QStringLiteral("placeholder"), placeholder},
        {QStringLiteral("surfaceMuted"), surfaceMuted},
        {QStringLiteral("hoverOnWhite"), hoverOnWhite},
        {QStringLiteral("disabledOnColour"), disabledOnColour},
        {QStringLiteral("snackBackground"), snackBackground},
        {QStringLiteral("error"), error},
        {QStringLiteral("fieldError"), fieldError},
        {QStringLiteral("errorBannerFill"), errorBannerFill},
        {QStringLiteral("errorBannerText"), errorBannerText},
        {QStringLiteral("warning"), warning},
        {QStringLiteral("offline"), offline},
        {QStringLiteral("success"), success},
        {QStringLiteral("successHover"), successHover},
        {QStringLiteral("info"), info},
        {QStringLiteral("infoDark"), infoDark},
        {QStringLiteral("infoLight"), infoLight},
        {QStringLiteral("infoLighter"), infoLighter},
        {QStringLiteral("signsAccent"), signsAccent},
        {QStringLiteral("signsBandStart"), signsBandStart},
        {QStringLiteral("signsBandEnd"), signsBandEnd},
        {QStringLiteral("danger"), danger},
        {QStringLiteral("dangerPale"), dangerPale},
        {QStringLiteral("dangerSoft"), dangerSoft},
        {QStringLiteral("caution"), caution},
        {QStringLiteral("keyboardFocus"), keyboardFocus},
        {QStringLiteral("progressRed"), progressRed},
        {QStringLiteral("special"), special},
        {QStringLiteral("specialDark"), specialDark},
        {QStringLiteral("specialOutline"), specialOutline},
        {QStringLiteral("specialCardOutline"), specialCardOutline},
        {QStringLiteral("specialLight"), specialLight},
        {QStringLiteral("specialPale"), specialPale},
        {QStringLiteral("logoBlueLight"), logoBlueLight},
        {QStringLiteral("videoInfoBar"), videoInfoBar},
        {QStringLiteral("hoverOnDark"), hoverOnDark},
        {QStringLiteral("hoverOnVideo"), hoverOnVideo},
        {QStringLiteral("pressedOnVideo"), pressedOnVideo},
        {QStringLiteral("arrowOutline"), arrowOutline},
        {QStringLiteral("arrowOutlineHover"), arrowOutlineHover},
        {QStringLiteral("sliderTrack"), sliderTrack},
        {QStringLiteral("textOnVideoMuted"), textOnVideoMuted},
        {QStringLiteral("iconOnVideo"), iconOnVideo},
        {QStringLiteral("textOnPicture"), textOnPicture},
        {QStringLiteral("titleBarOnPicture"), titleBarOnPicture},
        {QStringLiteral("infoPanelMiddle"), infoPanelMiddle},
        {QStringLiteral("infoPanelBottom"), infoPanelBottom},
        {QStringLiteral("videoButton"), videoButton},
        {QStringLiteral("videoButtonHover"), videoButtonHover},
        {QStringLiteral("videoDim"), videoDim},
        {QStringLiteral("controlsShadeTop"), controlsShadeTop},
        {QStringLiteral("controlsShadeBottom"), controlsShadeBottom},
        {QStringLiteral("volumeBackground"), volumeBackground},
        {QStringLiteral("hintBackground"), hintBackground},
        {QStringLiteral("dialogScrim"), dialogScrim},
        {QStringLiteral("onBrandFill"), onBrandFill},
        {QStringLiteral("onBrandHover"), onBrandHover},
        {QStringLiteral("onBrandFocus"), onBrandFocus},
        {QStringLiteral("onBrandFillHover"), onBrandFillHover},
        {QStringLiteral("onBrandPressed"), onBrandPressed},
        {QStringLiteral("onBrandOutline"), onBrandOutline},
        {QStringLiteral("onFilledFocus"), onFilledFocus},
        {QStringLiteral("onBrandSubtitle"), onBrandSubtitle},
        {QStringLiteral("onBrandCaption"), onBrandCaption},
        {QStringLiteral("onBrandVersion"), onBrandVersion},
        {QStringLiteral("onBrandIcon"), onBrandIcon},
        {QStringLiteral("badgeOnSelected"), badgeOnSelected},
        {QStringLiteral("badgeOnWhite"), badgeOnWhite},
        {QStringLiteral("trackOnSelected"), trackOnSelected},
        {QStringLiteral("shadowFaint"), shadowFaint},
        {QStringLiteral("shadowLogo"), shadowLogo},
        {QStringLiteral("shadowSoft"), shadowSoft},
        {QStringLiteral("shadowBase"), shadowBase},
    };
    return table;
}

} // namespace

// Edits its own copy, so the caller's string is unchanged; text without a role, or empty text,
// comes back as it was. Any "@" followed by a letter counts as a role: "name@host" is looked up as
// "host", logged and left alone.
QString styled(QString text)
{
    // A name runs on over letters and digits as far as it can. In "@textMuted;" the semicolon ends
    // it, "@errorBannerText" is read whole and not as "error" with a rest, and "@primaryDark" is
    // unknown although "primary" exists.
    static const QRegularExpression role(QStringLiteral("@([A-Za-z][A-Za-z0-9]*)"));
    qsizetype from = 0;
    // The search runs again on the current text after each step, because a replacement shifts the
    // positions of what follows.
    for (QRegularExpressionMatch match = role.match(text, from); match.hasMatch(); match = role.match(text, from)) {
        const auto found = roles().constFind(match.captured(1));
        if (found == roles().constEnd()) {
            qWarning("Thème : rôle de couleur inconnu %s", qPrintable(match.captured(0)));
            // Steps past the unknown name: from the old position the same match would be found
            // again and the loop would not end.
            from = match.capturedEnd();
            continue;
        }
        const QString colour = css(*found);
        text.replace(match.capturedStart(), match.capturedLength(), colour);
        // Resumes right after the inserted colour, whose length can differ from the name's. In
        // "color: @textMuted;" the match starts at 7 and is 10 long; "#757575" is 7 long, so the
        // search goes on at 14, the semicolon. With the old length it would go on at 17 and could
        // jump over a role that follows closely.
        from = match.capturedStart() + colour.size();
    }
    return text;
}

} // namespace Theme
