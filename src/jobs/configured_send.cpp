#include "kestrolan.h"

// Not built yet.
extern "C" const char* DataSend(void) { return ""; }
extern "C" const char* DataSend2(void) { return ""; }
extern "C" const char* DataSend3(const char*) { return ""; }
