// Ledger load plus diff for a sync: --scales ledgers of --items items each, written by an earlier
// sync, against an items file in which --changed percent of the items have a new price. Each
// scale's registers differ (its master address and group are in them), so each scale's entries
// are hashed from its own wire registers, as the job will do. Scales are taken one after another
// on one thread; the figure to hold against the target is load plus diff.
//
//   sync_bench [--items 100000] [--scales 64] [--changed 1] [--texts 0|1]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "encoding/extended_item_register.h"
#include "jobs/ledger.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

double Seconds(Clock::time_point from) {
    return std::chrono::duration<double>(Clock::now() - from).count();
}

// The item's registers without address: its "AG" register and its text registers.
struct ItemSlots {
    std::vector<RegisterSlot> slots;
};

std::vector<ItemSlots> BuildItems(int count, bool texts, int changedPercent, bool changed) {
    std::vector<ItemSlots> items(static_cast<size_t>(count));
    const std::string longText = "PAN DE CENTENO CON SEMILLAS, HORNEADO CADA MANANA\x1b";
    for (int i = 0; i < count; ++i) {
        ExtendedItemRecord record{};
        record.registerKind = 'M';
        record.itemCode = uint32_t(i + 1);
        record.subCode = 1;
        record.amount = 1.0 + (i % 500) * 0.01;
        // Every hundredth item (for 1 %) costs a cent more in the new file.
        if (changed && changedPercent > 0 && i % (100 / changedPercent) == 0) record.amount += 0.01;
        record.description = "PAN INTEGRAL";
        record.dateText = "25/12/2024";
        record.longText = texts ? longText.c_str() : "";
        ItemSlots& item = items[size_t(i)];
        item.slots.resize(1 + size_t(TextRegisterCount(record.longText)));
        BuildExtendedItemRegister(item.slots[0], record);
        BuildTextRegisters(item.slots.data() + 1, int(item.slots.size()) - 1, record.longText,
                           record.itemCode);
    }
    return items;
}

// As the scale receives them: the address, the 128 characters, the group in "X4" registers.
void WireOf(const ItemSlots& item, int address, int group, std::string& wire) {
    wire.assign(item.slots.size() * ledger::kWireRegisterSize, '0');
    for (size_t k = 0; k < item.slots.size(); ++k) {
        char* reg = &wire[k * ledger::kWireRegisterSize];
        reg[0] = char('0' + address / 10);
        reg[1] = char('0' + address % 10);
        const char* text = item.slots[k].text;
        std::memcpy(reg + 2, text, strnlen(text, ledger::kWireRegisterSize - 2));
        if (text[0] == 'X' && text[1] == '4') {
            reg[4] = char('0' + group / 10);
            reg[5] = char('0' + group % 10);
        }
    }
}

std::vector<ledger::ItemEntries> EntriesFor(const std::vector<ItemSlots>& items, int scale) {
    std::vector<ledger::ItemEntries> entries(items.size());
    std::string wire;
    for (size_t i = 0; i < items.size(); ++i) {
        WireOf(items[i], scale % 100, scale % 100, wire);
        ledger::EntriesForItem(wire.data(), items[i].slots.size(), &entries[i]);
    }
    return entries;
}

} // namespace

int main(int argc, char** argv) {
    int itemCount = 100000, scales = 64, changed = 1, texts = 0;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (!std::strcmp(argv[i], "--items")) itemCount = std::atoi(argv[i + 1]);
        if (!std::strcmp(argv[i], "--scales")) scales = std::atoi(argv[i + 1]);
        if (!std::strcmp(argv[i], "--changed")) changed = std::atoi(argv[i + 1]);
        if (!std::strcmp(argv[i], "--texts")) texts = std::atoi(argv[i + 1]);
    }
    if (changed < 1 || changed > 100) changed = 1;
    const fs::path folder = fs::temp_directory_path() / "kestrolan_sync_bench";
    fs::remove_all(folder);
    fs::create_directories(folder);

    // The earlier sync: every scale confirmed the old file.
    const std::vector<ItemSlots> before = BuildItems(itemCount, texts != 0, changed, false);
    const int64_t now = ledger::UtcSecondsNow();
    std::vector<std::string> paths;
    size_t bytes = 0, entryCount = 0;
    for (int s = 0; s < scales; ++s) {
        ledger::Ledger ledger;
        for (const ledger::ItemEntries& entries : EntriesFor(before, s))
            ledger.RecordItem(entries, now);
        ScaleConfig scale{};
        const std::string address = "127.0.1." + std::to_string(s + 1);
        scale.IpAddress = address.c_str();
        scale.RxPort = 3000;
        scale.TxPort = 3001;
        paths.push_back(ledger::LedgerPath(folder.string(), scale));
        std::string message;
        if (!ledger.Save(paths.back().c_str(), &message)) {
            std::fprintf(stderr, "%s\n", message.c_str());
            return 1;
        }
        bytes += fs::file_size(paths.back());
        entryCount = ledger.Size();
    }

    const std::vector<ItemSlots> after = BuildItems(itemCount, texts != 0, changed, true);
    double load = 0, hash = 0, diffing = 0;
    size_t toSend = 0, stale = 0;
    bool right = true;
    for (int s = 0; s < scales; ++s) {
        Clock::time_point t = Clock::now();
        ledger::Ledger ledger;
        std::string message;
        if (ledger.Load(paths[size_t(s)].c_str(), &message) != ledger::LoadStatus::Loaded) {
            std::fprintf(stderr, "%s\n", message.c_str());
            return 1;
        }
        load += Seconds(t);
        t = Clock::now();
        const std::vector<ledger::ItemEntries> entries = EntriesFor(after, s);
        hash += Seconds(t);
        t = Clock::now();
        const ledger::FileDiff diff = ledger::DiffItems(ledger, entries);
        diffing += Seconds(t);
        toSend += diff.toSend;
        stale += diff.stale.size();
        right = right && diff.toSend == size_t((itemCount + 100 / changed - 1) / (100 / changed));
    }
    fs::remove_all(folder);

    std::printf("sync: %d scales x %d items (%zu entries, %.1f MB per ledger), %d %% changed%s\n",
                scales, itemCount, entryCount, bytes / 1e6 / scales, changed,
                texts ? ", each with a long text" : "");
    std::printf("sync: load %.3f s, diff %.3f s, load plus diff %.3f s (target < 1 s); "
                "entries hashed from the wire registers %.3f s; %zu items to send, %zu stale\n",
                load, diffing, load + diffing, hash, toSend, stale);
    if (!right) {
        std::fprintf(stderr, "sync_bench: the diff did not find exactly the changed items\n");
        return 1;
    }
    return 0;
}
