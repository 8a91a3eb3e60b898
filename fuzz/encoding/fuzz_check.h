// Checks shared by the encoding fuzz targets: a finding aborts, so libFuzzer keeps the input.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "encoding/extended_item_register.h"
#include "encoding/item_register.h"
#include "encoding/items_file.h"

// The do/while(0) makes the macro a single statement, so it can stand with its semicolon as the
// body of an unbraced for or if. Unlike assert, it stays active under NDEBUG.
#define FUZZ_CHECK(condition)                                                                      \
    do {                                                                                           \
        if (!(condition)) {                                                                        \
            std::fprintf(stderr, "%s:%d: %s\n", __FILE__, __LINE__, #condition);                   \
            std::abort();                                                                          \
        }                                                                                          \
    } while (0)

// The text ends within the `size` bytes of its part of the text block.
inline void CheckTextFits(const char* text, size_t size) {
    FUZZ_CHECK(text != nullptr);
    // The search is bounded by size, so a missing terminator is reported without reading past the
    // part. The size counts the NUL: 37 allows at most 36 characters.
    FUZZ_CHECK(std::memchr(text, '\0', size) != nullptr);
}

inline void CheckItemRegister(const ItemRecord& item) {
    RegisterSlot slot;
    BuildItemRegister(slot, item);
    FUZZ_CHECK(std::strlen(slot.text) == kItemRegisterLength);
    FUZZ_CHECK(slot.text[129] == '\0' && slot.reserved == 0);
}

inline void CheckExtendedItemSlots(const ExtendedItemRecord* items, int32_t count,
                                   unsigned codePage) {
    RegisterSlot* slots = nullptr;
    int32_t total = 0;
    if (!BuildExtendedItemSlots(items, count, codePage, &slots, &total)) return;
    int64_t filled = 0;
    for (int32_t i = 0; i < count; ++i) {
        // One slot for the item's own register plus one per text register, so an item with three
        // text registers takes four.
        filled += 1 + TextRegisterCount(items[i].longText);
    }
    FUZZ_CHECK(filled <= total);
    for (int32_t i = 0; i < total; ++i) {
        size_t length = strnlen(slots[i].text, kRegisterTextSize);
        // Filled slots must come first and the surplus must be empty: with filled 4 and total 6,
        // slots 4 and 5 have length 0.
        FUZZ_CHECK(i < filled
                       ? length == kExtendedItemRegisterLength || length == kTextRegisterLength
                       : length == 0);
    }
    std::free(slots);
}
