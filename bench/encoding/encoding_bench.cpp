// What building registers costs beside the 5 ms pacing of the send loop: "AGM" registers per
// second on one core, and the whole slot table of 100,000 extended items with long texts.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "encoding/extended_item_register.h"
#include "encoding/item_register.h"

namespace {

// Measures BuildItemRegister alone: the record is filled once before the loop, and one slot is
// overwritten on each pass, so no allocation by the loop itself enters the figure.
void AgmRegisters(benchmark::State& state) {
    ItemRecord item = {};
    item.subCode = 1;
    item.description = "PAN INTEGRAL DE CENTENO";
    item.singleDigit = 1;
    item.fourDigits = 3;
    item.dateText = "25/12/2024";
    RegisterSlot slot;
    uint32_t itemCode = 0;
    for (auto _ : state) {
        item.itemCode = ++itemCode;
        // Varies the amount with the code and wraps it below 1,000: code 250 gives 2.50, 99,999
        // gives 999.99 and 100,000 starts again at 0.
        item.amount = 0.01 * (itemCode % 100000);
        BuildItemRegister(slot, item);
        // Makes the slot count as used; without it the optimizer could drop the building of a
        // result that nobody reads.
        benchmark::DoNotOptimize(slot);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(AgmRegisters);

// Builds the table for the same 100,000 items on each pass, with the code page taken from the
// benchmark argument. Filling the items happens before the timed loop.
void ExtendedItemTable(benchmark::State& state) {
    const int itemCount = 100000;
    const unsigned codePage = unsigned(state.range(0));
    // Texts of 300 to 2048 bytes, the longest filling all 18 text registers.
    std::vector<std::string> texts;
    for (int length : {300, 1000, 2048, 2500}) {
        std::string text;
        for (int i = 0; i < length; ++i)
            text += char('a' + i % 26);
        texts.push_back(text);
    }
    std::vector<ExtendedItemRecord> items(itemCount);
    for (int i = 0; i < itemCount; ++i) {
        ExtendedItemRecord& item = items[i];
        item.registerKind = 'A';
        item.itemCode = uint32_t(i + 1);
        item.amount = 1.25;
        item.secondAmount = 2.5;
        item.thirdAmount = 0.125;
        item.description = "PAN INTEGRAL";
        item.description2 = "DE CENTENO";
        item.dateText = "25/12/2024";
        item.secondDateText = "5.3.25";
        item.shortText = "CORTO";
        // Hands out the texts in turn: items 0 to 3 get 300, 1000, 2048 and 2500 bytes, and item 4
        // starts over. The vector has stopped growing by now and outlives the loop, so the
        // pointers stay valid during the builds.
        item.longText = texts[i % texts.size()].c_str();
    }
    int32_t total = 0;
    for (auto _ : state) {
        RegisterSlot* slots = nullptr;
        BuildExtendedItemSlots(items.data(), itemCount, codePage, &slots, &total);
        benchmark::DoNotOptimize(slots);
        // Each pass gets a new table, so it is freed here; otherwise memory would pile up over the
        // iterations. The release is part of the measured time.
        std::free(slots);
    }
    state.counters["slots"] = total;
    // The rate is per item, not per slot; the slot total of the last build is reported separately
    // as a counter.
    state.SetItemsProcessed(state.iterations() * itemCount);
}
BENCHMARK(ExtendedItemTable)->Arg(1252)->Arg(936)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
