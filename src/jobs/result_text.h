// The result text of a send job: "OK", the addresses of the scales that failed joined by ";",
// or "No Wirex.dll". Workers write it under the result lock; the job's own thread clears and
// finishes it while no worker runs.
#pragma once

// Characters of a scale's address that go into the result text (the address buffer of a
// worker holds 19 characters and the terminator).
constexpr int kResultAddressLength = 19;

// All 820 bytes to 0.
void ClearResultText();
// Appends the address and ";" under the result lock. An entry that does not fit in the
// remaining room is dropped whole: the text then already names other failed scales, so the
// job still does not read as "OK".
void AppendFailedScale(const char* ipAddress);
// Replaces the whole text with "No Wirex.dll", under the result lock.
void ReplaceWithNoLibrary();
// After all workers have ended: an empty text becomes "OK", a trailing ";" is removed.
void FinishResultText();
