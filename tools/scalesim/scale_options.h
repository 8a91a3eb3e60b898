// What scalesim is asked to do, from its command line.
#pragma once

#include <atomic>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace scalesim {

// One simulated scale and the faults it shows. Register numbers count the registers that the
// scale has finished with (accepted, rejected or refused for their length), from 1: a register
// answered "retry" or garbage keeps its number for the next frame.
struct ScaleSpec {
    std::string address;
    int rxPort = 0; // 0: any free port, reported once listening
    int txPort = 0;
    bool refuse = false;          // the ports are held but nothing listens: connects are refused
    int closeAfter = 0;           // closes the link (orderly) right after accepting this register
    int resetAfter = 0;           // resets the link right after accepting this register
    bool refuseReconnect = false; // after such a close or reset, connects are refused
    std::map<int, int> retry;     // register number -> how many times to answer "retry"
    std::map<int, int> garbage;   // register number -> how many times to answer garbage
    std::set<int> reject;         // answered "reject"
    std::set<int> badLength;      // answered "bad length"
    int stallFrom = 0;            // from this register on, frames are read but never answered
    int delayMs = 0;              // every answer waits this long...
    int jitterMs = 0;             // ...and up to this much more, at random
};

struct FarmOptions {
    std::vector<ScaleSpec> scales;
    std::string journalDir = ".";
    std::string readyFile;
    std::string stopFile;
    int exitAfterSeconds = 0;
};

struct SenderOptions {
    std::string address;
    int port = 0;
    std::string localAddress;           // connect from this address (any when empty)
    std::vector<std::string> registers; // each padded with '0' or cut to 130 bytes
    bool ack = false;                   // wait for the ACK byte after each register
    int waitSeconds = 10;               // how long to keep trying to reach the host
    int rangeMode = 0;
    bool end = false;          // announce the end of the transmission after the registers
    bool garbageFrame = false; // send a frame that is not ours after the registers
    bool reset = false;        // reset the link at the end instead of closing it
    int pauseSeconds = 0;      // keep the link open and idle this long before closing
    // Counts the registers handed to the link, for a host in the same process that must know
    // they are on their way before it looks at the link (may be null).
    std::atomic<int>* sentCount = nullptr;
};

constexpr int kRegisterSize = 130;

// Both return false with a message in *error when the arguments make no sense. The sender's
// arguments follow the word "send".
bool ParseFarmOptions(const std::vector<std::string>& args, FarmOptions* options,
                      std::string* error);
bool ParseSenderOptions(const std::vector<std::string>& args, SenderOptions* options,
                        std::string* error);
// Registers from a text file, one per line (blank lines skipped, line ends dropped).
bool ReadRegisterFile(const std::string& path, std::vector<std::string>* registers);

const char* Usage();

} // namespace scalesim
