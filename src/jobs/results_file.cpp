#include "jobs/results_file.h"

#include <cstdio>
#include <cstring>

#include "jobs/session.h"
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

void WriteResultsFile() {
    char path[64];
    FormConfiguredPath("", kResultsFileName, path, sizeof path);
    // Binary mode and an explicit CR LF: hosts read the same line end on every platform.
    std::FILE* file = std::fopen(path, "wb");
    if (!file) return;
    size_t length = strnlen(session.resultText, sizeof session.resultText - 1);
    std::fwrite(session.resultText, 1, length, file);
    std::fwrite("\r\n", 1, 2, file);
    std::fclose(file);
}
