// The progress window: a top-level "DATAGRIDTEST" window with one grid row per scale, owned by
// a user-interface thread of its own that handles every message of the window and its grid.
//
// Who touches what: the job's thread starts the thread, refreshes the grid and ends the window;
// the window's thread fills it and clears the active flag when the window is destroyed; workers
// write their rows through the grid's own operations.

#include "progress/progress_window_win32.h"

#include <atomic>
#include <cstdio>

#include "grid/grid_win32.h"
#include "platform/resource_text.h"
#include "kestrolan.h"
#include "progress/progress_layout.h"

#if defined(_WIN64)
static_assert(sizeof(WNDCLASSEXA) == 80, "the class record of the x64 interface");
#else
static_assert(sizeof(WNDCLASSEXA) == 48, "the class record of the x86 interface");
#endif

namespace {

constexpr UINT kHeaderWeight = 700; // bold column titles

// Everything the progress window keeps from the job that starts it, through its user-interface
// thread, to the job that ends it. Process-wide: one window is up at a time, and a job that
// finds one up shows none of its own.
struct ProgressWindowState {
    // Set while a window is up; cleared by the window's thread when it is destroyed.
    std::atomic<uint8_t> active{0};
    // The scales of the job that started the window, read by its thread for the rows.
    const ScaleConfig* scales = nullptr;
    int32_t scaleCount = 0;
    int32_t registerTotal = 0;
    // The window of the last job that made one; read by the job's thread to close it.
    std::atomic<HWND> window{nullptr};
    // The user-interface thread that a job started, and the job thread that started it: only
    // that job waits for it.
    HANDLE uiThread = nullptr;
    DWORD uiThreadStarter = 0;
    // Signalled by the user-interface thread once the window has been made and filled with its
    // rows, or could not be made: the job waits for it before its workers start (a worker that
    // fails at once would otherwise find no row for its status) and before it decides whether
    // there is a window to close.
    HANDLE settled = nullptr;
    std::atomic<bool> made{false};
    // Used by the user-interface thread alone.
    char textBuffer[kWindowTextSize] = {};
    char title[kWindowTitleSize] = {};
};
ProgressWindowState state;

// Marks a window whose WM_DESTROY has been handled: the system may deliver another one when
// the window finally goes away, and the instance count must drop only once.
constexpr LONG_PTR kDestroyHandled = 1;

// Strings, the small icon and the class belong to the library's file; under another file name
// there is no such module and they come from the host's executable.
HINSTANCE ResourceModule(platform::Module libraryModule) {
    return libraryModule ? static_cast<HINSTANCE>(libraryModule) : GetModuleHandleA(nullptr);
}

void RegisterProgressClass(HINSTANCE module) {
    WNDCLASSEXA windowClass = {};
    windowClass.cbSize = sizeof(windowClass);
    windowClass.style = CS_DBLCLKS;
    windowClass.lpfnWndProc = ProgressWindowProc;
    windowClass.hInstance = module;
    windowClass.hIcon = LoadIconA(nullptr, reinterpret_cast<LPCSTR>(IDI_APPLICATION));
    windowClass.hCursor = LoadCursorA(nullptr, reinterpret_cast<LPCSTR>(IDC_ARROW));
    windowClass.hbrBackground = reinterpret_cast<HBRUSH>(static_cast<INT_PTR>(COLOR_BTNSHADOW + 1));
    windowClass.lpszClassName = kProgressWindowClass;
    // Shared, so that the failed registrations of later jobs leave no icon behind.
    windowClass.hIconSm = static_cast<HICON>(LoadImageA(module, MAKEINTRESOURCEA(kProgressIconId),
                                                        IMAGE_ICON, GetSystemMetrics(SM_CXSMICON),
                                                        GetSystemMetrics(SM_CYSMICON), LR_SHARED));
    // A later job finds the class registered and creates its window from it.
    if (RegisterClassExA(&windowClass) != 0) return;
    // A class left behind by an earlier load of the library at another address would call into
    // code that is gone; take it over while none of its windows is left.
    WNDCLASSEXA existing = {};
    existing.cbSize = sizeof(existing);
    if (GetClassInfoExA(module, kProgressWindowClass, &existing) &&
        existing.lpfnWndProc != ProgressWindowProc &&
        UnregisterClassA(kProgressWindowClass, module)) {
        RegisterClassExA(&windowClass);
    }
}

// One row per scale with its first texts; column 0's text replaces the "Item<n>" that the row
// is made with.
void AddScaleRows() {
    const ScaleConfig* scales = state.scales;
    int32_t count = state.scaleCount;
    int32_t registerTotal = state.registerTotal;
    if (scales == nullptr) return;
    for (int32_t i = 0; i < count; ++i) {
        ProgressRowTexts texts;
        FormatProgressRow(scales[i], registerTotal, &texts);
        int32_t row = 0;
        if (!GridRowCount(&row)) return; // no grid: nothing to fill
        char first[24];
        std::snprintf(first, sizeof first, "Item%d", static_cast<int>(row));
        if (!GridAddRow(first)) return; // the grid is full
        for (int column = 0; column < kProgressColumnCount; ++column)
            GridSetCell(row, column, texts.Column(column), kProgressCellFormat, 0);
    }
}

void OnCreate(HWND window) {
    RECT area = {5, 5, 980, ProgressGridBottom(state.scaleCount)};
    GridCreate(window, area);
    HINSTANCE module = ResourceModule(platform::ModuleByName("Kestrolan.dll"));
    for (int column = 0; column < kProgressColumnCount; ++column) {
        LoadLocalizedString(module, kProgressColumns[column].titleId, state.textBuffer,
                            sizeof state.textBuffer);
        GridSetColumn(column, state.textBuffer, kProgressColumns[column].width,
                      kProgressCellFormat);
    }
    GridSetHeaderFontWeight(kHeaderWeight);
    GridRefresh(GridCurrentWindow());
}

void OnDestroy(HWND window) {
    if (GetWindowLongPtrA(window, GWLP_USERDATA) == kDestroyHandled) return;
    SetWindowLongPtrA(window, GWLP_USERDATA, kDestroyHandled);
    PostQuitMessage(0);
    // From here on workers' late writes find no grid, and the grid's own WM_DESTROY finds
    // nothing to count down.
    GridLowerInstanceCount();
    state.active = 0;
}

// Milliseconds of the pause before closing; seconds that overflow read as the longest finite
// wait.
DWORD CloseDelay(int closeTime) {
    if (closeTime <= 0) return 0;
    unsigned long long milliseconds = static_cast<unsigned long long>(closeTime) * 1000ULL;
    return milliseconds >= INFINITE ? INFINITE - 1 : static_cast<DWORD>(milliseconds);
}

} // namespace

HWND ProgressWindowHandle() {
    return state.window.load();
}

LRESULT CALLBACK ProgressWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case WM_CREATE:
        OnCreate(window);
        return 0;
    case WM_SIZE:
        GridRelayout();
        return 0;
    case WM_DESTROY:
        OnDestroy(window);
        return 0;
    default:
        // WM_CLOSE included: the close box destroys the window through the default handling.
        return DefWindowProcA(window, message, wParam, lParam);
    }
}

int32_t CreateProgressWindow(HINSTANCE moduleHandle) {
    int height = ProgressWindowHeight(state.scaleCount);
    RECT desktop = {};
    GetWindowRect(GetDesktopWindow(), &desktop);
    ProgressPosition position = ProgressWindowPosition(desktop.right, desktop.bottom, height);
    HWND window = CreateWindowExA(0, kProgressWindowClass, state.title, WS_OVERLAPPEDWINDOW,
                                  position.x, position.y, kProgressWindowWidth, height, nullptr,
                                  nullptr, moduleHandle, nullptr);
    if (window == nullptr) return 0;
    state.window = window;
    ShowWindow(window, SW_SHOWNORMAL);
    UpdateWindow(window);
    return 1;
}

DWORD WINAPI ProgressWindowThread(LPVOID) {
    // A new thread starts with the default locale; the window speaks the language chosen for
    // this one.
    ResourceText resources;
    HINSTANCE module = ResourceModule(resources.moduleHandle);
    SelectResourceLanguage();
    LoadLocalizedString(module, kProgressTitleId, state.textBuffer, sizeof state.textBuffer);
    std::snprintf(state.title, sizeof state.title, "%s", state.textBuffer);
    RegisterProgressClass(module);

    int32_t made = CreateProgressWindow(module);
    if (!made) {
        // Without a window nothing would ever clear state.active, and every later job would go
        // without one. Cleared last, so that no new job can reset the event before it is set.
        SetEvent(state.settled);
        state.active = 0;
        return 1;
    }
    AddScaleRows();
    state.made = true;
    SetEvent(state.settled);
    GridRefresh(GridCurrentWindow());

    MSG message;
    while (GetMessageA(&message, nullptr, 0, 0) > 0) {
        TranslateMessage(&message);
        DispatchMessageA(&message);
    }
    // The job's WM_DESTROY only ends the loop; the window and its grid go with the thread.
    // Destroying them here releases the grid's resources at once.
    HWND window = state.window.load();
    if (IsWindow(window) && GetWindowThreadProcessId(window, nullptr) == GetCurrentThreadId())
        DestroyWindow(window);
    return 1;
}

bool ProgressWindowActive() {
    return state.active.load() != 0;
}

void ProgressWindowStart(int showWindow, const ScaleConfig* scales, int32_t scaleCount,
                         int32_t registerTotal) {
    if (showWindow == 0 || state.active.load() != 0) return;
    state.scales = scales;
    state.scaleCount = scaleCount;
    state.registerTotal = registerTotal;
    if (state.settled == nullptr) state.settled = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    // Without the event a job could not tell when its window exists: show none.
    if (state.settled == nullptr) return;
    ResetEvent(state.settled);
    state.made = false;
    if (state.uiThread != nullptr) {
        // A thread of an earlier job that was never waited for; its window is gone already.
        CloseHandle(state.uiThread);
        state.uiThread = nullptr;
    }
    state.active = 1;
    HANDLE thread = CreateThread(nullptr, 0, ProgressWindowThread, nullptr, 0, nullptr);
    if (thread == nullptr) {
        state.active = 0;
        return;
    }
    state.uiThread = thread;
    state.uiThreadStarter = GetCurrentThreadId();
}

namespace {

// Until the window of this job's thread has its rows, or is known not to come. Returns at once
// for a window that another job started.
void WaitForWindowSettled() {
    if (state.uiThread == nullptr || state.uiThreadStarter != GetCurrentThreadId()) return;
    HANDLE waits[2] = {state.settled, state.uiThread};
    WaitForMultipleObjects(2, waits, FALSE, INFINITE);
}

} // namespace

void ProgressWindowRefresh() {
    WaitForWindowSettled();
    if (state.active.load() != 0) GridRefresh(GridCurrentWindow());
}

void ProgressWindowEnd(int closeTime) {
    // The job may be over before its window exists; decide once the thread has tried.
    WaitForWindowSettled();
    HANDLE thread = nullptr;
    if (state.uiThread != nullptr && state.uiThreadStarter == GetCurrentThreadId()) {
        thread = state.uiThread;
        state.uiThread = nullptr;
    }
    if (state.active.load() != 0 && state.made.load() && closeTime != -1) {
        DWORD delay = CloseDelay(closeTime);
        // Waiting on the thread in place of a plain sleep ends the pause when the user closes
        // the window meanwhile.
        if (thread != nullptr) {
            WaitForSingleObject(thread, delay);
        } else {
            Sleep(delay);
        }
        if (state.active.load() != 0) SendMessageA(state.window.load(), WM_DESTROY, 0, 0);
    }
    if (thread != nullptr) {
        // After the user closed the window the thread has ended or is about to; waiting for it
        // keeps its code from running on after the call has returned.
        WaitForSingleObject(thread, INFINITE);
        CloseHandle(thread);
        // The thread is gone and its window with it, whatever path it took.
        state.active = 0;
    }
}
