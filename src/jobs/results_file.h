// The files of the configured sends beside the host: the paths they are found at, and the
// results file, one line holding the job's result text.
#pragma once

#include <cstddef>

constexpr char kScalesIniName[] = "kestrolanScales.ini";
constexpr char kItemsFileName[] = "kestrolanItems.txt";
constexpr char kResultsFileName[] = "kestrolanResults.txt";
constexpr char kResultsTemporaryName[] = "kestrolanResults.txt.tmp"; // replaces it when whole
constexpr size_t kIniPathSize = 255; // the INI path: 254 characters and the terminator

// prefix, ".", the platform's path separator and the file name, as in ".\kestrolanScales.ini"
// or "C:\data\.\kestrolanScales.ini". False, with an empty `out`, when the path does not fit
// in `size` bytes with its terminator; a null prefix is an empty one.
bool FormConfiguredPath(const char* prefix, const char* fileName, char* out, size_t size);

// Replaces ".\kestrolanResults.txt" in the current folder with the result text and a CR LF
// line end: written as ".\kestrolanResults.txt.tmp" and renamed over it, so that the file
// always holds a whole line. A file that cannot be created is silently not written.
void WriteResultsFile(const char* resultText);
