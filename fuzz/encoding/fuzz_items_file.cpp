// The items file reader on any bytes, then the "AGM" register of every record it gives.
#include <cstdint>
#include <cstdio>

#include "fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0; // fmemopen wants at least one byte
    std::FILE* file = fmemopen(const_cast<uint8_t*>(data), size, "rb");
    if (!file) return 0;
    ItemRecord* records = nullptr;
    ItemTextBlock* blocks = nullptr;
    int32_t count = ReadItemsFile(file, &records, &blocks);
    for (int32_t i = 0; i < count; ++i) {
        const ItemRecord& record = records[i];
        CheckTextFits(record.description, 37);
        CheckTextFits(record.dateText, 11);
        CheckTextFits(record.longText, 2049);
        CheckItemRegister(record);
    }
    ReleaseItemArrays(records, blocks);
    return 0;
}
