// The exported checks, CheckItems, CheckItems2 and CheckFiles: thin wrappers over the checker
// (src/check) that hand the host its findings as JSON in a buffer of the calling thread's own. They
// run no job, so they take no job lock; an exception becomes one finding instead of reaching the
// host.
#include <string>

#include "check/file_checks.h"
#include "check/findings.h"
#include "check/item_checks.h"
#include "kestrolan.h"
#include "platform/platform.h"

namespace {

thread_local std::string checkText;

template <typename Check> const char* Checked(Check check) {
    try {
        check::Findings findings;
        check(findings);
        checkText = check::FindingsJson(findings);
    } catch (...) {
        checkText = "{\"findings\":[{\"severity\":\"error\",\"item\":null,\"line\":null,"
                    "\"code\":null,\"field\":\"\",\"value\":\"\",\"sent\":\"\",\"message\":"
                    "\"the records could not be checked (out of memory)\"}],\"errors\":1,"
                    "\"warnings\":0}";
    }
    return checkText.c_str();
}

} // namespace

extern "C" const char* KESTROLAN_CALL CheckItems(const ItemRecord* items, int32_t count) {
    return Checked([&](check::Findings& findings) {
        check::CheckItemRecords(items, count, platform::AnsiCodePage(), findings);
    });
}

extern "C" const char* KESTROLAN_CALL CheckItems2(const ExtendedItemRecord* items, int32_t count) {
    return Checked([&](check::Findings& findings) {
        check::CheckExtendedItemRecords(items, count, platform::AnsiCodePage(), findings);
    });
}

extern "C" const char* KESTROLAN_CALL CheckFiles(const char* iniPath, const char* itemsPath,
                                                 int32_t format) {
    return Checked([&](check::Findings& findings) {
        check::CheckConfiguredFiles(NamedFiles(iniPath, itemsPath, format),
                                    platform::AnsiCodePage(), findings);
    });
}
