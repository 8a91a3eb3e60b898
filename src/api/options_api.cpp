// The options of later jobs: thin exports over the one table in src/jobs/job_options.
#include "jobs/job_options.h"
#include "kestrolan.h"

extern "C" int32_t KESTROLAN_CALL KestrolanSetOption(int32_t option, int64_t value) {
    return SetJobOption(option, value);
}

extern "C" int64_t KESTROLAN_CALL KestrolanGetOption(int32_t option) {
    return GetJobOption(option);
}
