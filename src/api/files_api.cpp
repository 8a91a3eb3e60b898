// Configured work on named files. Until the configured files' reader takes named paths, each of
// these answers as for files that cannot be read: an empty result, or an error finding.
#include "kestrolan.h"

extern "C" const char* DataSendFiles(const char*, const char*, int32_t) {
    return "";
}

extern "C" const char* DataSyncFiles(const char*, const char*, int32_t) {
    return "";
}

extern "C" const char* DataSyncPlan(const char*, const char*, int32_t) {
    return "{\"scales\":[],\"error\":\"not available in this build\"}";
}

extern "C" const char* CheckFiles(const char*, const char*, int32_t) {
    return "{\"findings\":[{\"severity\":\"error\",\"item\":null,\"line\":null,\"code\":null,"
           "\"field\":\"\",\"value\":\"\",\"sent\":\"\",\"message\":\"not available in this "
           "build\"}],\"errors\":1,\"warnings\":0}";
}
