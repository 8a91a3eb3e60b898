// The extended items file reader on any bytes under code pages 1252, 936 and 950 (chosen by
// the first byte), then the whole slot table of its records.
#include <cstdint>
#include <cstdio>

#include "fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    const unsigned codePages[] = {1252, 936, 950};
    unsigned codePage = codePages[data[0] % 3];
    std::FILE* file = fmemopen(const_cast<uint8_t*>(data + 1), size - 1, "rb");
    if (!file) return 0;
    ExtendedItemRecord* records = nullptr;
    ItemTextBlock* blocks = nullptr;
    int32_t count = ReadExtendedItemsStream(file, codePage, &records, &blocks);
    for (int32_t i = 0; i < count; ++i) {
        const ExtendedItemRecord& record = records[i];
        CheckTextFits(record.description, 37);
        CheckTextFits(record.description2, 37);
        CheckTextFits(record.dateText, 11);
        CheckTextFits(record.secondDateText, 11);
        CheckTextFits(record.shortText, 14);
        CheckTextFits(record.longText, 2050);
    }
    CheckExtendedItemSlots(records, count, codePage);
    ReleaseItemArrays(records, blocks);
    return 0;
}
