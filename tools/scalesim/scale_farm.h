// Any number of simulated scales in one process: each listens on its two ports, answers the
// register frames of PROTOCOL.md, shows the faults it was given and journals what it accepted.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "scale_options.h"

namespace scalesim {

struct ScaleEndpoint {
    std::string address;
    int rxPort = 0;
    int txPort = 0;
    std::string journal; // path of the scale's journal file
};

struct ScaleCounts {
    int accepted = 0;
    int retried = 0;  // "retry" and garbage answers
    int rejected = 0; // "reject" and "bad length" answers
    int stalled = 0;  // frames left without an answer
    int connections = 0;
};

class ScaleFarm {
  public:
    explicit ScaleFarm(FarmOptions options);
    ~ScaleFarm();
    ScaleFarm(const ScaleFarm&) = delete;
    ScaleFarm& operator=(const ScaleFarm&) = delete;

    // Takes the ports, creates the journals and starts answering; false with a message when a
    // port or a journal could not be had. The endpoints are known from here on.
    bool Start(std::string* error);
    // Ends every link and thread; the journals are complete afterwards. Safe to call twice.
    void Stop();

    const std::vector<ScaleEndpoint>& Endpoints() const;
    ScaleCounts Counts(size_t scale) const;
    // One line per scale: its endpoint and counts.
    std::string Summary() const;

    struct Impl;

  private:
    std::unique_ptr<Impl> impl_;
};

// Journal file name of a scale: scale_<address>_<rxport>.journal in the journal folder.
std::string JournalPath(const std::string& folder, const std::string& address, int rxPort);

} // namespace scalesim
