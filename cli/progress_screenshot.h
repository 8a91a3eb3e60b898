// A picture of the progress window of the job that the host runs: the window is watched while
// the job runs, and its last look before it closed is saved as a BMP file. Windows only; the
// library shows no window elsewhere.
#pragma once

#include <memory>
#include <string>

namespace cli {

class ProgressScreenshot {
  public:
    // Whether this platform has a progress window to take.
    static bool Available();
    // Starts watching for the progress window ("DATAGRIDTEST") of this process.
    explicit ProgressScreenshot(std::string bmpPath);
    ~ProgressScreenshot();
    ProgressScreenshot(const ProgressScreenshot&) = delete;
    ProgressScreenshot& operator=(const ProgressScreenshot&) = delete;
    // Call after the job has returned: stops watching and saves the last picture taken. False
    // when no window was seen or the file could not be written.
    bool Save();

    struct Watcher;

  private:
    std::string path_;
    std::unique_ptr<Watcher> watcher_;
};

} // namespace cli
