/*
 * Decides the rectangle and maximised state a window opens with, and keeps the last ones in a
 * small JSON file. load() yields a remembered placement or nothing, availableGeometry() yields the
 * screen area, and firstPlacement() combines the two without touching files or screens. The one
 * shared state is the replaceable area source, which goes before the real screens while it is set.
 */
#include "app/window_placement.h"

#include <QFile>
#include <QFileInfo>
#include <QDir>
#include <QGuiApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>
#include <QScreen>

namespace WindowPlacement {

namespace {

std::function<QRect()> &source()
{
    static std::function<QRect()> fake;
    return fake;
}

} // namespace

Placement firstPlacement(const QRect &available, const std::optional<Remembered> &remembered)
{
    // The remembered rectangle must lie wholly inside the area: one pixel outside drops it, and
    // unless it was maximised the designed size is tried instead.
    if (remembered && remembered->geometry.isValid() && available.contains(remembered->geometry)) {
        // Maximised again on the same screen; its normal size kept for later.
        if (remembered->maximized)
            return {available, true};
        return {remembered->geometry, false};
    }
    if (remembered && remembered->maximized)
        return {available, true};
    const QSize needed = designedSize + frameAllowance;
    if (available.width() >= needed.width() && available.height() >= needed.height()) {
        QRect centred(QPoint(0, 0), designedSize);
        // In an area 840 high that starts at 0, centring gives a top of 20; the minimum of 32 (40
        // - 16 / 2) moves it down and leaves 8 below.
        centred.moveCenter(available.center());
        // Below the title bar, which lies above the inside.
        centred.moveTop(std::max(centred.top(), available.top() + frameAllowance.height() - frameAllowance.width() / 2));
        return {centred, false};
    }
    return {available, true};
}

QRect availableGeometry(const std::optional<QPoint> &near)
{
    if (source())
        return source()();
    QScreen *screen = near ? QGuiApplication::screenAt(*near) : nullptr;
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    // Without a screen this is 1280x800, less than the 1296x840 firstPlacement() needs, so with
    // nothing remembered the window opens maximised.
    return screen ? screen->availableGeometry() : QRect(QPoint(0, 0), designedSize);
}

void setAvailableGeometrySource(std::function<QRect()> fake)
{
    source() = std::move(fake);
}

std::optional<Remembered> load(const QString &file)
{
    QFile in(file);
    if (!in.open(QIODevice::ReadOnly))
        return std::nullopt;
    // Broken JSON and missing keys read as 0, and a zero width or height is then rejected below.
    const QJsonObject object = QJsonDocument::fromJson(in.read(4096)).object();
    const QRect geometry(object.value(QStringLiteral("x")).toInt(), object.value(QStringLiteral("y")).toInt(),
                         object.value(QStringLiteral("width")).toInt(), object.value(QStringLiteral("height")).toInt());
    if (!geometry.isValid())
        return std::nullopt;
    return Remembered{geometry, object.value(QStringLiteral("maximized")).toBool()};
}

bool save(const QString &file, const Remembered &remembered)
{
    if (!QDir().mkpath(QFileInfo(file).absolutePath()))
        return false;
    const QJsonObject object{{QStringLiteral("x"), remembered.geometry.x()},
                             {QStringLiteral("y"), remembered.geometry.y()},
                             {QStringLiteral("width"), remembered.geometry.width()},
                             {QStringLiteral("height"), remembered.geometry.height()},
                             {QStringLiteral("maximized"), remembered.maximized}};
    QSaveFile out(file);
    if (!out.open(QIODevice::WriteOnly))
        return false;
    out.write(QJsonDocument(object).toJson(QJsonDocument::Compact));
    // A failed write makes commit() return false too, and the previous file then stays as it was.
    return out.commit();
}

} // namespace WindowPlacement
