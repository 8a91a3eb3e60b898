// The result text of a send job: "OK", the addresses of the scales that failed joined by ";",
// or "No Wirex.dll". Workers write it under the result lock; the job's own thread clears and
// finishes it while no worker runs.
#pragma once

// Characters of a scale's address that go into the result text (the address buffer of a
// worker holds 19 characters and the terminator).
constexpr int kResultAddressLength = 19;

// All 820 bytes to 0; the text no longer names a missing library.
void ClearResultText();
// Appends the address and ";" under the result lock. An entry that does not fit in the
// remaining room is dropped whole: the text then already names other failed scales, so the
// job still does not read as "OK".
void AppendFailedScale(const char* ipAddress);
// Replaces the whole text with "No Wirex.dll" and marks the library as missing, under the
// result lock.
void ReplaceWithNoLibrary();
// After all workers have ended: an empty text becomes "OK", a trailing ";" is removed.
void FinishResultText();

// The finished text copied into the calling thread's own result buffer, which the exported call
// returns: each host thread keeps reading its own job's result, whatever jobs other threads run
// after it. Valid until that thread's next send call. Call it while holding the job lock.
const char* CallerResultText();
// The same for the braced report of an image send.
const char* CallerImageReport(const char* report);
