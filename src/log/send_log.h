// Per-scale send logs (Logs\SendTest) and statistics files (tmp\fich.NN), written while
// session.logEnabled is set.
#pragma once

#include "kestrolan.h"

// Appends one line to the scale's send log: time-stamped (UTC) when stamped is non-zero,
// plain otherwise. Opens and closes the file around the line; a file that cannot be opened
// loses the line.
void AppendLogLine(const ScaleConfig& scale, const char* message, int stamped);
// The opening and closing banners of a scale's part of the log.
void AppendOpeningBanner(const ScaleConfig& scale);
void AppendClosingBanner(const ScaleConfig& scale);
// Replaces tmp\fich.NN with the line of that master address's ScaleProgress entry.
void WriteStatistics(int masterAddress);
