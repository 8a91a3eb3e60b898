// The results file of the configured sends: one line holding the job's result text.
#pragma once

#include <string>

// Replaces the file at `path` with the result text and a CR LF line end: written as the path
// with ".tmp" added and renamed over it, so that the file always holds a whole line. A file
// that cannot be created is silently not written.
void WriteResultsFile(const std::string& path, const char* resultText);
