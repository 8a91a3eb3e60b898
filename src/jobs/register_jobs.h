// The register jobs without their exports: the host's registers or item records become the
// job's slot table, and every scale is sent the whole table. Each leaves its finished text in
// `result`. The configured sends call the item jobs with the scales of their INI file.
#pragma once

#include <cstdint>

#include "jobs/job.h"
#include "jobs/result_text.h"
#include "kestrolan.h"

// Each element's text copied into a slot (at most 130 characters). RegistersSend2 passes
// SendLogUse::SwitchOn.
void SendRegisterElements(const ScaleConfig* scales, int32_t scaleCount,
                          const RegisterElement* registers, int32_t registerCount,
                          int32_t showWindow, int32_t closeTime, ResultText& result,
                          SendLogUse sendLog = SendLogUse::WhileOn);
// One "AGM" register per item.
void SendItems(const ScaleConfig* scales, int32_t scaleCount, const ItemRecord* items,
               int32_t itemCount, int32_t showWindow, int32_t closeTime, ResultText& result);
// One "AG" register and the "X400" registers of its long text per extended item.
void SendExtendedItems(const ScaleConfig* scales, int32_t scaleCount,
                       const ExtendedItemRecord* items, int32_t itemCount, int32_t showWindow,
                       int32_t closeTime, ResultText& result);
