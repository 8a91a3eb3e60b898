// The library-wide exports of the second stage: the host's event callback, cancelling the
// running job, the report of the last job and the version.
#include "kestrolan.h"
#include "kestrolan_version.h"

extern "C" void KestrolanSetEventCallback(KestrolanEventCallback callback, void* user) {
    (void)callback;
    (void)user;
}

extern "C" int32_t KestrolanCancel(void) {
    return 0;
}

extern "C" const char* KestrolanLastReport(void) {
    return "";
}

extern "C" const char* KestrolanVersion(void) {
    return KESTROLAN_VERSION_TEXT;
}
