#include "jobs/results_file.h"

#include <cstdio>
#include <cstring>

#include "encoding/register_slot.h"
#include "platform/platform.h"

bool FormConfiguredPath(const char* prefix, const char* fileName, char* out, size_t size) {
    if (size == 0) return false;
    int length = std::snprintf(out, size, "%s.%c%s", prefix ? prefix : "", platform::kPathSeparator,
                               fileName);
    if (length < 0 || static_cast<size_t>(length) >= size) {
        out[0] = '\0';
        return false;
    }
    return true;
}

namespace {

bool WriteResultLine(const char* path, const char* resultText) {
    // Binary mode and an explicit CR LF: hosts read the same line end on every platform.
    std::FILE* file = std::fopen(path, "wb");
    if (!file) return false;
    size_t length = strnlen(resultText, kResultTextSize - 1);
    bool written =
        std::fwrite(resultText, 1, length, file) == length && std::fwrite("\r\n", 1, 2, file) == 2;
    if (std::fclose(file) != 0) written = false;
    return written;
}

} // namespace

void WriteResultsFile(const char* resultText) {
    char path[64];
    char temporary[64];
    FormConfiguredPath("", kResultsFileName, path, sizeof path);
    FormConfiguredPath("", kResultsTemporaryName, temporary, sizeof temporary);
    // Written beside the file, then put in its place: whoever reads the file, or finds it after
    // the host was killed, reads a whole line, never a truncated one.
    if (WriteResultLine(temporary, resultText) && platform::RenameReplacing(temporary, path))
        return;
    std::remove(temporary);
    // A file that cannot be replaced (on Windows: one that another program holds open) is still
    // written in place, as a host that reads it expects a current result in it.
    WriteResultLine(path, resultText);
}
