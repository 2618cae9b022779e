/*
 * Shows progress on a window's taskbar button through the shell's ITaskbarList3 COM object. The
 * constructor obtains that object, and a null m_list afterwards is the one sign that it could not
 * be had; show() then returns false without a system call. Construction and destruction belong on
 * the same thread, as the COM reference taken here is counted per thread.
 */
#include "platform/taskbar_progress.h"

#include "platform/log.h"

#include <windows.h>
#include <objbase.h>
#include <shobjidl.h>

#include <utility>

namespace {

// The cast to unsigned keeps a failure, whose top bit is set, from printing as a negative number:
// E_FAIL gives 0x80004005.
QString hresultText(HRESULT result)
{
    return QStringLiteral("0x%1").arg(quint32(result), 8, 16, QLatin1Char('0'));
}

class WindowsTaskbarProgress final : public TaskbarProgress {
public:
    explicit WindowsTaskbarProgress(HWND window) : m_window(window)
    {
        // Qt has made the interface thread a COM apartment already; this
        // only adds a reference to it.
        m_comInitialised = SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED));
        HRESULT result = CoCreateInstance(CLSID_TaskbarList, nullptr, CLSCTX_INPROC_SERVER, IID_ITaskbarList3,
                                          reinterpret_cast<void **>(&m_list));
        if (SUCCEEDED(result))
            result = m_list->HrInit();
        // Either step may have failed: without an object release() does nothing, and after a
        // failed HrInit() it drops the one obtained.
        if (FAILED(result)) {
            refused(result);
            release();
        }
    }

    ~WindowsTaskbarProgress() override
    {
        if (m_list)
            m_list->SetProgressState(m_window, TBPF_NOPROGRESS);
        // The interface must go before CoUninitialize(), which may unload the code behind it. That
        // call has to match a successful CoInitializeEx(), S_FALSE included.
        release();
        if (m_comInitialised)
            CoUninitialize();
    }

    bool show(State state, double fraction) override
    {
        if (!m_list)
            return false;
        HRESULT result = S_OK;
        if (state != State::None) {
            // The value first: it turns a button without progress to normal,
            // which the state then sets as wanted.
            const double within = qBound(0.0, fraction, 1.0);
            // A fraction of 0.4567 becomes 457 of 1000.
            result = m_list->SetProgressValue(m_window, ULONGLONG(qRound(within * steps)), steps);
        }
        if (SUCCEEDED(result))
            result = m_list->SetProgressState(m_window, flag(state));
        if (FAILED(result))
            refused(result);
        return SUCCEEDED(result);
    }

private:
    static constexpr ULONGLONG steps = 1000;

    static TBPFLAG flag(State state)
    {
        switch (state) {
        case State::Normal:
            return TBPF_NORMAL;
        case State::Paused:
            return TBPF_PAUSED;
        case State::Error:
            return TBPF_ERROR;
        case State::None:
            break;
        }
        return TBPF_NOPROGRESS;
    }

    // Said once: the button then simply shows no progress.
    void refused(HRESULT result)
    {
        if (!std::exchange(m_said, true))
            logWarning(QStringLiteral("[Téléchargement] La barre des tâches refuse la progression (HRESULT %1)")
                           .arg(hresultText(result)));
    }

    void release()
    {
        // Nulled as it is released, so the destructor may call this again after the constructor
        // did.
        if (m_list)
            std::exchange(m_list, nullptr)->Release();
    }

    HWND m_window;
    ITaskbarList3 *m_list = nullptr;
    bool m_comInitialised = false;
    bool m_said = false;
};

} // namespace

std::unique_ptr<TaskbarProgress> TaskbarProgress::forWindow(quintptr window)
{
    return std::make_unique<WindowsTaskbarProgress>(reinterpret_cast<HWND>(window));
}
