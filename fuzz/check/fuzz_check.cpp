// The checker on any input: the first byte picks the code page and the file kind, the rest is
// an items file (read by the reader, then checked with its lines) and also a scales INI file.
// A crash, a leak or JSON that does not parse is a finding.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <nlohmann/json.hpp>

#include "check/file_checks.h"
#include "check/findings.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    static const unsigned kCodePages[] = {1252, 936, 950, 1251};
    const unsigned codePage = kCodePages[data[0] & 3];
    const bool extended = (data[0] & 4) != 0;
    char path[] = "/tmp/fuzz_check_XXXXXX";
    int fd = mkstemp(path);
    if (fd < 0) return 0;
    std::FILE* file = fdopen(fd, "wb");
    std::fwrite(data + 1, 1, size - 1, file);
    std::fclose(file);

    check::Findings findings;
    check::CheckItemsFile(path, extended, codePage, findings);
    check::CheckScalesIniFile(path, findings);
    std::remove(path);

    nlohmann::json document = nlohmann::json::parse(check::FindingsJson(findings), nullptr, false);
    if (document.is_discarded() ||
        document["findings"].size() != size_t(findings.Errors() + findings.Warnings())) {
        std::fprintf(stderr, "the findings' JSON does not parse or does not count them\n");
        std::abort();
    }
    check::FindingsText(findings);
    return 0;
}
