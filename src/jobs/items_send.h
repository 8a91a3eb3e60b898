// ItemsSend and ItemsSend2 without their exports, for the configured sends, which already hold
// the job lock when they send.
#pragma once

#include <cstdint>

#include "kestrolan.h"

// Each runs the whole job and leaves its result in session.resultText, which it returns.
const char* SendItems(const ScaleConfig* scales, int32_t scaleCount, const ItemRecord* items,
                      int32_t itemCount, int32_t showWindow, int32_t closeTime);
const char* SendExtendedItems(const ScaleConfig* scales, int32_t scaleCount,
                              const ExtendedItemRecord* items, int32_t itemCount,
                              int32_t showWindow, int32_t closeTime);
