#include "config/results_file.h"

#include <cstdio>
#include <cstring>

#include "config/configured_files.h"
#include "encoding/register_slot.h"
#include "platform/platform.h"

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

void WriteResultsFile(const std::string& path, const char* resultText) {
    const std::string temporary = path + kTemporarySuffix;
    // Written beside the file, then put in its place: whoever reads the file, or finds it after
    // the host was killed, reads a whole line, never a truncated one.
    if (WriteResultLine(temporary.c_str(), resultText) &&
        platform::RenameReplacing(temporary.c_str(), path.c_str()))
        return;
    std::remove(temporary.c_str());
    // A file that cannot be replaced (on Windows: one that another program holds open) is still
    // written in place, as a host that reads it expects a current result in it.
    WriteResultLine(path.c_str(), resultText);
}
