#include "job_watch.h"

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <vector>

#if defined(_WIN32)
#include <io.h>
#include <windows.h>
#else
#include <csignal>
#include <ctime>
#include <pthread.h>
#include <sys/ioctl.h>
#include <unistd.h>
#endif

#include "kestrolan.h"
#include "progress_table.h"

namespace cli {
namespace {

using Clock = std::chrono::steady_clock;

// --- the operating system's part: Ctrl-C and the terminal ------------------------------------

// Ctrl-C, as the watch thread waits for it. Nothing runs in a signal handler: on POSIX the
// signal is blocked in every thread (the job's workers inherit the mask from the thread that
// calls the send, so no socket call of theirs is interrupted) and the watch thread takes it with
// sigtimedwait; on Windows the console's handler thread only sets an event.
class InterruptGate {
  public:
    enum Wait { kTimeout, kInterrupt, kWoken };
    InterruptGate();
    ~InterruptGate();
    InterruptGate(const InterruptGate&) = delete;
    InterruptGate& operator=(const InterruptGate&) = delete;
    // On the watch thread: waits up to `milliseconds` for Ctrl-C or Wake().
    Wait WaitFor(int milliseconds);
    // From another thread: ends the watch thread's current wait.
    void Wake();

  private:
    std::atomic<bool> woken_{false};
#if defined(_WIN32)
    HANDLE events_[2]; // Ctrl-C, wake
#else
    sigset_t interrupt_;
    sigset_t previous_;
    std::atomic<bool> waiterKnown_{false};
    pthread_t waiter_{};
#endif
};

#if defined(_WIN32)
HANDLE consoleInterrupt = nullptr;
std::atomic<int> consolePresses{0};

// Runs on a thread of its own that the console starts. The second press goes on to the
// default handler, which ends the process.
BOOL WINAPI OnConsoleControl(DWORD type) {
    if (type != CTRL_C_EVENT && type != CTRL_BREAK_EVENT) return FALSE;
    if (++consolePresses > 1) return FALSE;
    SetEvent(consoleInterrupt);
    return TRUE;
}

InterruptGate::InterruptGate() {
    events_[0] = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    events_[1] = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    consoleInterrupt = events_[0];
    consolePresses = 0;
    SetConsoleCtrlHandler(OnConsoleControl, TRUE);
}

InterruptGate::~InterruptGate() {
    SetConsoleCtrlHandler(OnConsoleControl, FALSE);
    consoleInterrupt = nullptr;
    CloseHandle(events_[0]);
    CloseHandle(events_[1]);
}

InterruptGate::Wait InterruptGate::WaitFor(int milliseconds) {
    DWORD r = WaitForMultipleObjects(2, events_, FALSE, static_cast<DWORD>(milliseconds));
    if (r == WAIT_OBJECT_0) return kInterrupt;
    return woken_.exchange(false) ? kWoken : kTimeout;
}

void InterruptGate::Wake() {
    woken_ = true;
    SetEvent(events_[1]);
}

bool StandardErrorIsTerminal() {
    return _isatty(_fileno(stderr)) != 0;
}

// Escape sequences need the console's virtual terminal mode (Windows 10 on; Wine's console).
bool TerminalTakesEscapes() {
    HANDLE error = GetStdHandle(STD_ERROR_HANDLE);
    DWORD mode = 0;
    if (!GetConsoleMode(error, &mode)) return false;
    const DWORD kVirtualTerminal = 0x0004; // ENABLE_VIRTUAL_TERMINAL_PROCESSING
    return (mode & kVirtualTerminal) != 0 || SetConsoleMode(error, mode | kVirtualTerminal);
}

void TerminalSize(int* width, int* height) {
    CONSOLE_SCREEN_BUFFER_INFO info;
    if (GetConsoleScreenBufferInfo(GetStdHandle(STD_ERROR_HANDLE), &info)) {
        *width = info.srWindow.Right - info.srWindow.Left + 1;
        *height = info.srWindow.Bottom - info.srWindow.Top + 1;
    }
}
#else
InterruptGate::InterruptGate() {
    sigemptyset(&interrupt_);
    sigaddset(&interrupt_, SIGINT);
    pthread_sigmask(SIG_BLOCK, &interrupt_, &previous_);
}

InterruptGate::~InterruptGate() {
    // A Ctrl-C that came after the watch ended belongs to the finished job: take it, so that
    // unblocking does not end the program before it prints the job's result.
    const timespec now{0, 0};
    while (sigtimedwait(&interrupt_, nullptr, &now) == SIGINT) {
    }
    pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
}

InterruptGate::Wait InterruptGate::WaitFor(int milliseconds) {
    if (!waiterKnown_.load()) {
        waiter_ = pthread_self();
        waiterKnown_ = true;
    }
    const timespec wait{milliseconds / 1000, (milliseconds % 1000) * 1000000L};
    const int signal = sigtimedwait(&interrupt_, nullptr, &wait);
    if (woken_.exchange(false)) return kWoken;
    return signal == SIGINT ? kInterrupt : kTimeout;
}

// The watch thread's own SIGINT: it ends sigtimedwait, and woken_ tells it from a Ctrl-C.
void InterruptGate::Wake() {
    woken_ = true;
    if (waiterKnown_.load()) pthread_kill(waiter_, SIGINT);
}

bool StandardErrorIsTerminal() {
    const char* term = std::getenv("TERM");
    return isatty(STDERR_FILENO) == 1 && !(term && std::string(term) == "dumb");
}

bool TerminalTakesEscapes() {
    return true;
}

void TerminalSize(int* width, int* height) {
    winsize size{};
    if (ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) {
        *width = size.ws_col;
        *height = size.ws_row;
    }
}
#endif

// --- the watch -------------------------------------------------------------------------------

// Where the progress goes: nowhere, a line per step of the job, or a picture repainted in place.
enum class Display { kNone, kLines, kPicture };

class Watch {
  public:
    explicit Watch(Display display) : display_(display), start_(Clock::now()) {}

    static void KESTROLAN_CALL OnEvent(const KestrolanEvent* event, void* user) {
        // Fields are only added at the end; an event shorter than ours is not one we can read.
        if (!event || event->size < static_cast<int32_t>(offsetof(KestrolanEvent, reserved)))
            return;
        Watch* watch = static_cast<Watch*>(user);
        std::lock_guard<std::mutex> lock(watch->mutex_);
        std::string line = watch->table_.Apply(*event);
        if (watch->display_ == Display::kLines && !line.empty())
            watch->pending_.push_back("kestrolan: " + line + "\n");
    }

    void Start() {
        thread_ = std::thread([this] { Run(); });
    }

    // After the job: the watch thread ends and the last picture is drawn, with the cursor on
    // the line below it.
    void Stop() {
        stopping_ = true;
        // The thread may not have begun to wait yet: wake it until it has gone.
        while (!ended_.load()) {
            gate_.Wake();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        thread_.join();
        Paint();
    }

  private:
    void Run() {
        int presses = 0;
        bool cancelTaken = false;
        while (!stopping_.load()) {
            if (gate_.WaitFor(100) == InterruptGate::kInterrupt && !stopping_.load()) {
                if (++presses > 1) {
                    // A second Ctrl-C: the job did not stop soon enough for the user.
                    std::fputs("\nkestrolan: interrupted again, ending at once\n", stderr);
                    std::_Exit(130);
                }
                std::lock_guard<std::mutex> lock(mutex_);
                table_.stopping = true;
                if (display_ == Display::kLines)
                    pending_.push_back("kestrolan: Ctrl-C: asking the job to stop\n");
            }
            // Again each round until a job takes it: Ctrl-C may come before the job began.
            if (presses > 0 && !cancelTaken) cancelTaken = KestrolanCancel() == 1;
            Paint();
        }
        ended_ = true;
    }

    void Paint() {
        if (display_ == Display::kNone) return;
        std::string text;
        int width = 80, height = 24;
        if (display_ == Display::kPicture) TerminalSize(&width, &height);
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (display_ == Display::kLines) {
                for (const std::string& line : pending_)
                    text += line;
                pending_.clear();
            } else {
                const double seconds = std::chrono::duration<double>(Clock::now() - start_).count();
                // One column short of the width, so that no terminal wraps a full line.
                std::vector<std::string> lines =
                    DisplayLines(table_, seconds, width > 1 ? width - 1 : width, height);
                if (painted_ > 0) text += "\x1b[" + std::to_string(painted_) + "A";
                for (const std::string& line : lines)
                    text += "\r" + line + "\x1b[K\n";
                if (lines.size() < static_cast<size_t>(painted_)) text += "\x1b[J";
                painted_ = static_cast<int>(lines.size());
            }
        }
        if (text.empty()) return;
        std::fwrite(text.data(), 1, text.size(), stderr);
        std::fflush(stderr);
    }

    const Display display_;
    const Clock::time_point start_;
    InterruptGate gate_;
    std::thread thread_;
    std::atomic<bool> stopping_{false};
    std::atomic<bool> ended_{false};
    std::mutex mutex_; // guards table_, pending_ and painted_
    ProgressTable table_;
    std::vector<std::string> pending_; // the lines not yet written
    int painted_ = 0;                  // lines of the picture on the screen now
};

Display ChooseDisplay(const SendOptions& options) {
    if (options.quiet) return Display::kNone;
    return StandardErrorIsTerminal() && TerminalTakesEscapes() ? Display::kPicture
                                                               : Display::kLines;
}

} // namespace

int RunJob(const SendOptions& options, const std::function<const char*()>& send,
           std::string* result) {
    if (!ApplyJobOptions(options.job)) return 2;
    // Opened before the job, so that a report that cannot be written sends nothing.
    std::FILE* report = nullptr;
    if (!options.reportPath.empty()) {
        report = std::fopen(options.reportPath.c_str(), "wb");
        if (!report) {
            std::fprintf(stderr, "kestrolan: cannot write the report %s\n",
                         options.reportPath.c_str());
            return 2;
        }
    }
    const Display display = ChooseDisplay(options);
    {
        Watch watch(display);
        if (display != Display::kNone) KestrolanSetEventCallback(Watch::OnEvent, &watch);
        watch.Start();
        const char* text = send();
        // Copied at once: the report below is another call into the library.
        *result = text ? text : "";
        KestrolanSetEventCallback(nullptr, nullptr);
        watch.Stop();
    }
    if (!report) return 0;
    const char* json = KestrolanLastReport();
    const std::string body = std::string(json ? json : "") + "\n";
    const bool written = std::fwrite(body.data(), 1, body.size(), report) == body.size();
    if (std::fclose(report) != 0 || !written) {
        std::fprintf(stderr, "kestrolan: the report %s could not be written\n",
                     options.reportPath.c_str());
        return 1;
    }
    return 0;
}

} // namespace cli
