// The result text of a send job: "OK", the addresses of the scales that failed joined by ";",
// or "No Wirex.dll". Workers write it through the job's ResultTextSink, under the text's lock;
// the job's own thread clears and finishes it while no worker runs.
#pragma once

#include "encoding/register_slot.h"
#include "events/job_event.h"
#include "platform/platform.h"

// Characters of a scale's address that go into the result text (the address buffer of a
// worker holds 19 characters and the terminator).
constexpr int kResultAddressLength = 19;

class ResultText {
  public:
    // All 820 bytes to 0; the text no longer names a missing library.
    void Clear();
    // Appends the address and ";" under the lock. An entry that does not fit in the remaining
    // room is dropped whole: the text then already names other failed scales, so the job still
    // does not read as "OK".
    void AppendFailedScale(const char* ipAddress);
    // Replaces the whole text with "No Wirex.dll" and marks the library as missing.
    void ReplaceWithNoLibrary();
    // After all workers have ended: an empty text becomes "OK", a trailing ";" is removed.
    void Finish();
    // Set when a worker replaced the text with "No Wirex.dll"; cleared with the text. The image
    // report's code is read from it, not from the text, which may hold any address a host
    // passed.
    bool LibraryMissing() const { return libraryMissing_; }

    char text[kResultTextSize] = {};

  private:
    bool libraryMissing_ = false;
    platform::Lock lock_;
};

// Writes each finished scale's outcome into the text, at the moment the scale finishes: a
// failed scale's address is appended, a missing library replaces the whole text.
class ResultTextSink final : public JobEventSink {
  public:
    explicit ResultTextSink(ResultText& result) : result_(result) {}
    void OnEvent(const JobEvent& event) override;

  private:
    ResultText& result_;
};
