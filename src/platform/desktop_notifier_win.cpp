/*
 * Shows a notification as a balloon attached to an icon in the notification area, adding the icon
 * or modifying the one already there. A record shared with the timers tells whether the icon is
 * present, so that the timer and the destructor can both ask for its removal in either order. The
 * timed removal needs a running Qt event loop.
 */
#include "platform/desktop_notifier.h"

#include "platform/log.h"

#include <QTimer>

#include <windows.h>
#include <shellapi.h>

#include <algorithm>
#include <utility>

namespace {

// How long the notification area keeps the program's icon after a
// notification: the balloon's time, then the icon goes (Windows 10 keeps
// the toast in its notification centre).
constexpr int iconLifeMs = 30000;

template <size_t N>
void copyText(wchar_t (&field)[N], const QString &text)
{
    // toWCharArray() writes no terminator, so one element is kept for it: with N = 64, at most 63
    // UTF-16 units are copied and the zero lands at index 63 or before. Longer text is cut.
    const QString cut = text.left(int(N) - 1);
    const size_t length = size_t(cut.toWCharArray(field));
    field[std::min(length, N - 1)] = L'\0';
}

class BalloonNotifier final : public DesktopNotifier {
public:
    explicit BalloonNotifier(HWND window) : m_window(window) {}

    ~BalloonNotifier() override { removeIcon(*m_icon); }

    bool notify(const QString &title, const QString &text) override
    {
        NOTIFYICONDATAW data = iconData(m_window);
        data.uFlags = NIF_ICON | NIF_TIP | NIF_INFO;
        // The window's own icon, else the system's "information".
        data.hIcon = reinterpret_cast<HICON>(GetClassLongPtrW(m_window, GCLP_HICONSM));
        if (!data.hIcon)
            data.hIcon = LoadIconW(nullptr, IDI_INFORMATION);
        copyText(data.szTip, QStringLiteral("Virelo"));
        copyText(data.szInfoTitle, title);
        copyText(data.szInfo, text);
        data.dwInfoFlags = NIIF_INFO;
        const bool shown = Shell_NotifyIconW(m_icon->added ? NIM_MODIFY : NIM_ADD, &data);
        if (!shown) {
            if (!std::exchange(m_said, true))
                logInfo(QStringLiteral("[Notification] La zone de notification refuse la notification (erreur %1)")
                            .arg(GetLastError()));
            return false;
        }
        // Set only after success: a refused addition leaves nothing to remove, and the next call
        // tries to add again.
        m_icon->added = true;
        QTimer::singleShot(iconLifeMs, [icon = m_icon] { removeIcon(*icon); });
        return true;
    }

private:
    struct Icon {
        HWND window;
        bool added = false;
    };

    static NOTIFYICONDATAW iconData(HWND window)
    {
        NOTIFYICONDATAW data{};
        data.cbSize = sizeof(data);
        data.hWnd = window;
        // The shell knows an icon by its window and this number together, so adding, modifying and
        // deleting must all use the same pair.
        data.uID = 1;
        return data;
    }

    static void removeIcon(Icon &icon)
    {
        // Clearing the flag as it is read turns any further removal into a no-op.
        if (!std::exchange(icon.added, false))
            return;
        NOTIFYICONDATAW data = iconData(icon.window);
        Shell_NotifyIconW(NIM_DELETE, &data);
    }

    // Must stay declared before m_icon, whose initializer reads it.
    HWND m_window;
    // Shared with the timer that removes the icon, which may outlive this notifier.
    std::shared_ptr<Icon> m_icon = std::make_shared<Icon>(Icon{m_window});
    bool m_said = false;
};

} // namespace

std::unique_ptr<DesktopNotifier> DesktopNotifier::forWindow(quintptr window)
{
    return std::make_unique<BalloonNotifier>(reinterpret_cast<HWND>(window));
}
