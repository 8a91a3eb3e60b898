// "--dry-run" of the send commands: the registers each scale would receive, decoded field by
// field, and nothing connected.
#pragma once

#include <string>
#include <vector>

#include "config/configured_files.h"
#include "encoding/register_decoder.h"
#include "encoding/register_slot.h"
#include "kestrolan.h"

namespace cli {

// Prints, per scale, each register of the table as that scale would receive it: the port of
// the first connection, the range mode and the decoded wire register, one line each, as
// "decode" prints a journal line. Exit code 0.
int PrintDryRun(const ScaleConfig* scales, int32_t scaleCount,
                const std::vector<RegisterSlot>& slots, encoding::ItemLayoutHint hint);

// "sync --dry-run": per scale how many items would go, how many are unchanged and how many are
// stale, its ledger's fault when it has one, each item that would go with its reason, and each
// stale key; the library's plan, as DataSyncPlan gives it. Each scale is planned, printed and
// let go before the next, so the memory is one scale's plan. Exit code 0, or 1 (with the reason
// on standard error) when nothing can be planned.
int PrintSyncDryRun(const ConfiguredFiles& files, bool full);

// The line of one register as it reaches a scale: "port P rangeMode R: <decoded register>".
std::string RegisterLine(int port, int rangeMode, const char* wire, size_t length,
                         encoding::ItemLayoutHint hint);

} // namespace cli
