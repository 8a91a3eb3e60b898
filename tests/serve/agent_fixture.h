// The agent with a stand-in for the library's sync: each job waits, while the test holds it,
// and answers with a report of one scale. The test sees how many jobs ran, how many at once,
// and what items file each one found.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "agent.h"
#include "agent_files.h"
#include "configured/configured_fixture.h"

namespace serve_test {

using configured_test::ReadFile;
using configured_test::WriteFile;

// One mutex guards all the state, and one condition variable serves both the held jobs and the
// waiting test, so a change that either may wait for needs notify_all. The functions of Table()
// keep a pointer to this object, which therefore has to outlive the agent that uses them.
class FakeSync {
  public:
    serve::SyncLibrary Table() {
        serve::SyncLibrary table;
        table.sync = [this](const std::string&, const std::string& items, int32_t) {
            std::unique_lock<std::mutex> lock(mutex_);
            ++started_;
            ++running_;
            // Keeps the highest number of jobs seen together. A second job could get here while
            // the first is held, because the wait below releases the mutex; without that the count
            // could never pass 1.
            if (running_ > mostAtOnce_) mostAtOnce_ = running_;
            std::string content;
            // Read before the wait, so the test sees the file as it was when the job started,
            // whatever is written while the job is held.
            serve::ReadWholeFile(items, &content);
            itemsSeen_.push_back(content);
            changed_.notify_all();
            // Passes at once when nothing is held. A cancel ends the wait even while hold_ is
            // still true, which lets an agent stop without the test releasing the job.
            changed_.wait(lock, [this] { return !hold_ || cancelled_; });
            const bool cancelled = cancelled_;
            // Cleared by the job that was cancelled, or the next one would report itself cancelled
            // too.
            cancelled_ = false;
            --running_;
            changed_.notify_all();
            // The times are fixed so that tests can name them: the end, 09:00:01, comes back as
            // the last success of the scale. The address and ports are those SetUp writes into the
            // INI.
            report_ = std::string("{\"start\":\"2026-12-24T09:00:00.000Z\",") +
                      "\"end\":\"2026-12-24T09:00:01.000Z\",\"seconds\":1.0,\"cancelled\":" +
                      (cancelled ? "true" : "false") +
                      ",\"scales\":[{\"index\":0,\"address\":\"127.0.0.1\",\"rx_port\":3000," +
                      "\"tx_port\":3001,\"outcome\":\"" + (cancelled ? "cancelled" : "ok") +
                      "\",\"last_code\":1}]}";
            return std::string(cancelled ? "127.0.0.1" : "OK");
        };
        // Two items to send whatever the files hold, which tests find again as items_behind.
        table.plan = [](const std::string&, const std::string&, int32_t) {
            return std::string("{\"scales\":[{\"index\":0,\"to_send\":2}]}");
        };
        table.lastReport = [this] {
            std::lock_guard<std::mutex> lock(mutex_);
            return report_;
        };
        table.cancel = [this] {
            std::lock_guard<std::mutex> lock(mutex_);
            // With no job running the flag must stay unset, since it would otherwise cancel the
            // next job to start.
            if (running_ == 0) return false;
            cancelled_ = true;
            changed_.notify_all();
            return true;
        };
        return table;
    }
    // Call it with true before StartAgent to catch the job that the start itself brings about;
    // false lets held jobs finish.
    void Hold(bool hold) {
        std::lock_guard<std::mutex> lock(mutex_);
        hold_ = hold;
        changed_.notify_all();
    }
    // Waits (10 s at most) until `count` jobs have started.
    bool WaitStarted(int count) {
        std::unique_lock<std::mutex> lock(mutex_);
        // started_ only grows, so a job that has already finished still counts. The result is
        // false when the time runs out.
        return changed_.wait_for(lock, std::chrono::seconds(10), [&] { return started_ >= count; });
    }
    int Started() {
        std::lock_guard<std::mutex> lock(mutex_);
        return started_;
    }
    int MostAtOnce() {
        std::lock_guard<std::mutex> lock(mutex_);
        return mostAtOnce_;
    }
    std::vector<std::string> ItemsSeen() {
        std::lock_guard<std::mutex> lock(mutex_);
        return itemsSeen_;
    }

  private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool hold_ = false;
    bool cancelled_ = false;
    int started_ = 0, running_ = 0, mostAtOnce_ = 0;
    std::vector<std::string> itemsSeen_;
    std::string report_;
};

// A fresh folder with a one-scale INI and an items file, and an agent on them.
class AgentTest : public configured_test::InFreshFolder {
  protected:
    void SetUp() override {
        InFreshFolder::SetUp();
        WriteFile("kestrolanScales.ini",
                  "[config]\r\nscales=1\r\n" +
                      configured_test::ScaleSection(1, 1, "127.0.0.1", 3000, 3001));
        WriteFile("kestrolanItems.txt", "1,1,1.00,ONE,1,3,,0,0,0,\r\n");
        // Made absolute after the base class has set up the folder, so the agent does not depend
        // on the current folder later.
        options_.iniPath = serve::AbsolutePath("kestrolanScales.ini");
        options_.itemsPath = serve::AbsolutePath("kestrolanItems.txt");
        options_.folder = serve::AgentFolder(options_.iniPath);
        // Short, to keep the tests quick. Options are handed over in StartAgent, so a test that
        // wants others sets them before that call.
        options_.settleMilliseconds = 20;
    }
    void TearDown() override {
        // The agent goes first, because it works on files in the folder that the base class then
        // tears down.
        agent_.reset();
        InFreshFolder::TearDown();
    }
    serve::Agent& StartAgent() {
        // reset builds the new agent before it destroys the old one. A test that restarts has to
        // clear agent_ itself first, or two agents would share the folder for a moment.
        agent_.reset(new serve::Agent(options_, fake_.Table()));
        std::string error;
        EXPECT_TRUE(agent_->Start(&error)) << error;
        return *agent_;
    }
    // Waits (10 s at most) until the agent has kept `count` jobs and runs none.
    bool WaitJobs(size_t count) {
        for (int i = 0; i < 1000; ++i) {
            serve::AgentSnapshot snapshot = agent_->Snapshot();
            // The count is of kept jobs, which keepJobs limits. Once that many are kept this can
            // be true before a requested job has begun, so such a test calls WaitStarted first.
            if (!snapshot.running && !snapshot.queued && agent_->JobsJson()["jobs"].size() >= count)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }

    // Declared before agent_ and so destroyed after it, as the agent calls into it.
    FakeSync fake_;
    serve::AgentOptions options_;
    std::unique_ptr<serve::Agent> agent_;
};

} // namespace serve_test
