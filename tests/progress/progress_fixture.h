// Jobs with a progress window, run through the library linked into the test program (so the
// grid's rows can be read), and the means to find, read, picture and close that window.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "grid/grid_model_win32.h"
#include "progress/progress_window.h"
#include "kestrolan.h"
#include "progress/progress_window_win32.h"
#include "progress/window_capture.h"

namespace progresstest {

using Clock = std::chrono::steady_clock;

inline long long MillisecondsSince(Clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// Polls until the condition holds; false after timeoutMs (which only bounds a failing test).
inline bool WaitUntil(const std::function<bool()>& condition, int timeoutMs = 20000) {
    auto start = Clock::now();
    while (!condition()) {
        if (MillisecondsSince(start) > timeoutMs) return false;
        Sleep(10);
    }
    return true;
}

struct ScaleEntry {
    int masterAddress;
    std::string ip;
    int txPort = 3001;
    int rxPort = 3000;
};

// A job's scales and registers, kept alive for as long as the call runs.
class Job {
  public:
    Job(std::vector<ScaleEntry> entries, int registerCount) : entries_(std::move(entries)) {
        for (const ScaleEntry& entry : entries_) {
            ScaleConfig scale = {};
            scale.MasterAddress = entry.masterAddress;
            scale.TxPort = entry.txPort;
            scale.RxPort = entry.rxPort;
            scales_.push_back(scale);
        }
        for (size_t i = 0; i < scales_.size(); ++i) {
            scales_[i].IpAddress = entries_[i].ip.c_str();
            scales_[i].Model = "";
            scales_[i].Display = "";
            scales_[i].Sections = "";
            scales_[i].LogsPath = "";
        }
        for (int i = 0; i < registerCount; ++i)
            texts_.push_back("AGM" + std::to_string(1000 + i));
        for (const std::string& text : texts_)
            registers_.push_back({text.c_str(), 0});
    }
    // Scales named 10.0.0.1, 10.0.0.2, ... with master addresses 1, 2, ...
    static Job Numbered(int scaleCount, int registerCount) {
        std::vector<ScaleEntry> entries;
        for (int i = 0; i < scaleCount; ++i)
            entries.push_back({i + 1, "10.0.0." + std::to_string(i + 1)});
        return Job(entries, registerCount);
    }
    std::string Run(int showWindow, int closeTime) const {
        return RegistersSend(scales_.empty() ? nullptr : scales_.data(),
                             static_cast<int32_t>(scales_.size()),
                             registers_.empty() ? nullptr : registers_.data(),
                             static_cast<int32_t>(registers_.size()), showWindow, closeTime);
    }
    int ScaleCount() const { return static_cast<int>(scales_.size()); }

  private:
    std::vector<ScaleEntry> entries_;
    std::vector<ScaleConfig> scales_;
    std::vector<std::string> texts_;
    std::vector<RegisterElement> registers_;
};

// Top-level windows of this process with the class (and title, when given): other test
// programs may show progress windows on the same display at the same time.
inline std::vector<HWND> OwnWindows(const char* className, const char* title = nullptr) {
    std::vector<HWND> found;
    HWND after = nullptr;
    while ((after = FindWindowExA(nullptr, after, className, title)) != nullptr) {
        DWORD process = 0;
        GetWindowThreadProcessId(after, &process);
        if (process == GetCurrentProcessId() && IsWindowVisible(after)) found.push_back(after);
    }
    return found;
}

inline HWND WaitForProgressWindow(const char* title = nullptr) {
    HWND window = nullptr;
    WaitUntil([&] {
        std::vector<HWND> windows = OwnWindows(kProgressWindowClass, title);
        window = windows.empty() ? nullptr : windows.front();
        return window != nullptr;
    });
    return window;
}

// A job on a thread of its own, as a host's call that the test watches from outside.
class BackgroundJob {
  public:
    BackgroundJob(const Job& job, int showWindow, int closeTime)
        : thread_([this, &job, showWindow, closeTime] {
              result_ = job.Run(showWindow, closeTime);
              done_ = true;
          }) {}
    // A test that stops early still ends the job: as a user would, by closing its window.
    ~BackgroundJob() {
        while (!done_) {
            for (HWND window : OwnWindows(kProgressWindowClass))
                PostMessageA(window, WM_CLOSE, 0, 0);
            Sleep(20);
        }
        Join();
    }
    bool Done() const { return done_; }
    std::string Join() {
        if (thread_.joinable()) thread_.join();
        return result_;
    }

  private:
    std::string result_;
    std::atomic<bool> done_{false};
    std::thread thread_;
};

// What the process's grid holds now.
inline int RowCount() {
    GridLock grid(GridCurrentWindow());
    return grid ? grid->rowCount : -1;
}

inline std::string Cell(int row, int column) {
    GridLock grid(GridCurrentWindow());
    if (!grid || row < 0 || row >= grid->rowCount) return "<no row>";
    return grid->rows[row].cellTexts[column];
}

inline std::string ColumnTitle(int column) {
    GridLock grid(GridCurrentWindow());
    if (!grid) return "<no grid>";
    return grid->columns[column].title;
}

inline int ColumnWidth(int column) {
    GridLock grid(GridCurrentWindow());
    return grid ? grid->columns[column].width : -1;
}

// The rows as text, for failure messages.
inline std::string RowsText() {
    std::string text;
    for (int row = 0; row < RowCount(); ++row) {
        for (int column = 0; column < 6; ++column)
            text += "[" + Cell(row, column) + "]";
        text += "\n";
    }
    return text;
}

// Every row has its status text: the workers are done.
inline bool AllRowsFinished(int rows) {
    if (RowCount() != rows) return false;
    for (int row = 0; row < rows; ++row)
        if (Cell(row, 5) == " ") return false;
    return true;
}

// A point of the grid's client area inside cell (row, column), clear of its centred text.
inline POINT CellPoint(int row, int column) {
    HWND window = GridCurrentWindow();
    GridLock grid(window);
    if (!grid) return {-1, -1};
    RECT cell = GridCellRect(*grid, GridMeasure(*grid), row, column, GetScrollPos(window, SB_HORZ),
                             GetScrollPos(window, SB_VERT));
    return {cell.left + 4, (cell.top + cell.bottom) / 2};
}

// Closes the window as its close box would.
inline void CloseAsUser(HWND window) {
    PostMessageA(window, WM_CLOSE, 0, 0);
}

class ProgressTest : public ::testing::Test {
  protected:
    void TearDown() override {
        // No test leaves a window or the flag behind for the next one.
        for (HWND window : OwnWindows(kProgressWindowClass))
            CloseAsUser(window);
        WaitUntil([] { return OwnWindows(kProgressWindowClass).empty(); }, 5000);
        EXPECT_FALSE(ProgressWindowActive());
    }
};

} // namespace progresstest
