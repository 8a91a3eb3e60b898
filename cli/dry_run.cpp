#include "dry_run.h"

#include <algorithm>
#include <cstdio>

#include "encoding/wire_register.h"
#include "platform/platform.h"

namespace cli {

std::string RegisterLine(int port, int rangeMode, const char* wire, size_t length,
                         encoding::ItemLayoutHint hint) {
    return "port " + std::to_string(port) + " rangeMode " + std::to_string(rangeMode) + ": " +
           encoding::FormatDecodedRegister(encoding::DecodeWireRegister(wire, length, hint));
}

int PrintDryRun(const ScaleConfig* scales, int32_t scaleCount,
                const std::vector<RegisterSlot>& slots, encoding::ItemLayoutHint hint) {
    const unsigned codePage = platform::AnsiCodePage();
    std::printf("dry run: nothing is sent; %d scale(s), %zu register(s) each\n", scaleCount,
                slots.size());
    for (int32_t i = 0; i < scaleCount; ++i) {
        const ScaleConfig& scale = scales[i];
        const char* ip = scale.IpAddress ? scale.IpAddress : "";
        std::printf("scale %d: MasterAddress %d, %s, RxPort %d, TxPort %d\n", i + 1,
                    scale.MasterAddress, ip, scale.RxPort, scale.TxPort);
        if (!ValidMasterAddress(scale.MasterAddress)) {
            std::printf("  not contacted: MasterAddress outside 0 to 99\n");
            continue;
        }
        int rangeMode = RangeModeFor(scale, codePage);
        char wire[kRegisterTextSize];
        for (const RegisterSlot& slot : slots) {
            BuildWireRegister(slot, scale, codePage, wire);
            std::printf("  %s\n",
                        RegisterLine(scale.RxPort, rangeMode, wire, sizeof wire, hint).c_str());
        }
    }
    std::fflush(stdout);
    return 0;
}

} // namespace cli
