#include "dry_run.h"

#include <algorithm>
#include <cstdio>
#include <new>

#include "encoding/wire_register.h"
#include "check/findings.h"
#include "platform/platform.h"
#include "sync/sync_preview.h"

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

namespace {

void PrintScalePlan(const ScaleConfig& scale, const SyncTable& table, const ScaleSyncPlan& plan) {
    std::printf("scale %02d %s:%d/%d: %zu to send, %zu unchanged, %zu stale\n", scale.MasterAddress,
                check::AsUtf8(scale.IpAddress ? scale.IpAddress : "").c_str(), scale.RxPort,
                scale.TxPort, plan.items.size(), plan.unchanged, plan.stale.size());
    if (plan.loadStatus == ledger::LoadStatus::Damaged ||
        plan.loadStatus == ledger::LoadStatus::Unusable)
        std::printf("  %s\n", check::AsUtf8(plan.loadMessage).c_str());
    for (const PlannedItem& planned : plan.items) {
        const PreviewItem item = PreviewItemOf(table, planned);
        std::printf("  send line %d: %s %s %s: %s\n", item.line, item.registerType.c_str(),
                    item.itemCode.c_str(), item.subCode.c_str(), item.reason);
    }
    for (const ledger::LedgerKey& key : plan.stale)
        std::printf("  stale %s: on the scale, no longer in the file (not deleted)\n",
                    ledger::KeyText(key).c_str());
}

} // namespace

int PrintSyncDryRun(const ConfiguredFiles& files, bool full) {
    try {
        SyncPreview preview;
        if (!preview.Open(files)) {
            std::fprintf(stderr, "kestrolan: sync: nothing would be sent: %s\n",
                         check::AsUtf8(preview.Error()).c_str());
            return 1;
        }
        for (int32_t i = 0; i < preview.ScaleCount(); ++i) {
            ScaleSyncPlan plan;
            preview.Plan(i, full, &plan);
            PrintScalePlan(preview.Scale(i), preview.Table(), plan);
        }
    } catch (const std::bad_alloc&) {
        std::fflush(stdout);
        std::fprintf(stderr, "kestrolan: sync: the plan could not be made: out of memory\n");
        return 1;
    }
    std::fflush(stdout);
    return 0;
}

} // namespace cli
