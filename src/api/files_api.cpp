// DataSyncPlan: what DataSyncFiles would send each scale now, and why, as JSON in a buffer of the
// calling thread's own. It sends nothing and writes nothing, so it takes no job lock: a plan
// made while a sync runs reads each ledger as that sync last saved it.
#include <string>

#include "sync/sync_plan_json.h"
#include "kestrolan.h"

namespace {
thread_local std::string planText;
}

extern "C" const char* KESTROLAN_CALL DataSyncPlan(const char* iniPath, const char* itemsPath,
                                                   int32_t format) {
    try {
        // The last plan's text goes first: the new one may be as large.
        std::string().swap(planText);
        planText = SyncPlanJson(NamedFiles(iniPath, itemsPath, format), false);
    } catch (...) {
        planText = "{\"scales\":[],\"error\":\"the plan could not be made (out of memory, or a "
                   "ledger that cannot be read)\"}";
    }
    return planText.c_str();
}
