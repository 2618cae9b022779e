#pragma once

#include <QColor>
#include <QIcon>
#include <QPixmap>

// The program's small icons, drawn rather than shipped, so that they stay sharp
// at any scale and take any colour.
namespace Icons {

enum class Shape {
    Person,          // user name field
    Lock,            // password field
    Eye,             // password hidden: show it
    EyeOff,          // password shown: hide it
    Error,           // error dialogs
    Info,            // information dialogs
    Star,            // special subjects
    BookList,        // standard subjects
    VideoCollection, // guide video hint
    ChevronDown,
    ChevronUp,
    Download,
    Image,
    Refresh,
    Settings,
    School,
    Phone,
    Pin,
    Book,
    QrCode,
    NoNetwork,
    Language,        // a globe
    CheckCircle,
    ArrowBack,       // the back button of a bar
    ChevronRight,    // a row that opens something
    Logout,          // a door frame and an arrow leaving it
    SystemUpdate,    // a handset with an arrow coming down into it
    DownloadTray,    // an arrow down onto a tray
};

QPixmap pixmap(Shape shape, const QColor &color, int size, qreal devicePixelRatio = 2.0);
QIcon icon(Shape shape, const QColor &color, int size = 24);

} // namespace Icons
