/* Loads the library named on its command line, sends nothing to one scale with an invalid
 * address and prints the result: the scale's address when the communication library was
 * found, "No Wirex.dll" when it was not. Built into a folder of its own, which holds neither. */
#include <dlfcn.h>
#include <stdio.h>
#include <string.h>

#include "kestrolan.h"

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    void* library = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    if (!library) {
        fprintf(stderr, "%s\n", dlerror());
        return 3;
    }
    typedef const char* (*Send)(const ScaleConfig*, int32_t, const RegisterElement*, int32_t,
                                int32_t, int32_t);
    Send send = (Send)dlsym(library, "RegistersSend");
    if (!send) return 4;
    ScaleConfig scale;
    memset(&scale, 0, sizeof scale);
    scale.MasterAddress = 100; /* never contacted */
    scale.IpAddress = "probe";
    scale.Model = scale.Display = scale.Sections = scale.LogsPath = "";
    RegisterElement reg = {"X1", 0};
    printf("result=%s\n", send(&scale, 1, &reg, 1, 0, 0));
    return 0;
}
