#include "progress_screenshot.h"

#if defined(_WIN32)
#include <windows.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "progress/window_capture.h"
#endif

namespace cli {

#if defined(_WIN32)

// Captures the window every 100 ms while it exists: the job ends by destroying it, so the last
// capture is the window as the job left it (with closeTime 0 it may show the job still running).
struct ProgressScreenshot::Watcher {
    std::atomic<bool> stop{false};
    std::mutex lock;
    WindowImage last;
    std::thread thread;

    void Run() {
        HWND window = nullptr;
        while (!stop.load()) {
            if (window == nullptr || !IsWindow(window))
                window = FindWindowA("DATAGRIDTEST", nullptr);
            WindowImage image;
            if (window != nullptr && CaptureWindow(window, &image, false)) {
                std::lock_guard<std::mutex> guard(lock);
                last = std::move(image);
            }
            Sleep(100);
        }
    }
};

bool ProgressScreenshot::Available() {
    return true;
}

ProgressScreenshot::ProgressScreenshot(std::string bmpPath)
    : path_(std::move(bmpPath)), watcher_(new Watcher) {
    watcher_->thread = std::thread([w = watcher_.get()] { w->Run(); });
}

ProgressScreenshot::~ProgressScreenshot() {
    watcher_->stop = true;
    if (watcher_->thread.joinable()) watcher_->thread.join();
}

bool ProgressScreenshot::Save() {
    watcher_->stop = true;
    if (watcher_->thread.joinable()) watcher_->thread.join();
    if (watcher_->last.width <= 0) return false;
    return SaveBitmapFile(watcher_->last, path_.c_str());
}

#else

struct ProgressScreenshot::Watcher {};

bool ProgressScreenshot::Available() {
    return false;
}

ProgressScreenshot::ProgressScreenshot(std::string bmpPath) : path_(std::move(bmpPath)) {}

ProgressScreenshot::~ProgressScreenshot() = default;

bool ProgressScreenshot::Save() {
    return false;
}

#endif

} // namespace cli
