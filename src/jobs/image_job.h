// The image job without its export: the host's bytes cut into chunks, every scale sent every
// chunk, and the braced report with the bytes that reached each scale.
#pragma once

#include <cstddef>
#include <cstdint>

#include "kestrolan.h"

// Runs the job and writes its report into `report` (at most size - 1 characters).
void SendImage(const ScaleConfig* scales, int32_t scaleCount, const uint8_t* data, int32_t length,
               int32_t showWindow, int32_t closeTime, char* report, size_t size);
