/*
 * Turns the host's registers and item records into tables of RegisterSlot. The Fill functions
 * write into a table that the caller has already sized and zeroed, so a send job can run them on
 * its own table. The Prepare functions allocate such a table, pass it to the matching Fill and
 * return it by value.
 */
#include "jobs/prepared_registers.h"

#include <cstring>

#include "encoding/extended_item_register.h"
#include "encoding/item_register.h"

void FillRegisterSlots(const RegisterElement* registers, RegisterSlot* slots, int32_t total) {
    for (int32_t i = 0; i < total; ++i) {
        // At most 130 characters; the rest of the slot stays zero. A missing text is an empty
        // register.
        const char* text = registers[i].text ? registers[i].text : "";
        // A text of 130 characters or more fills the slot and leaves no terminator, so a slot must
        // be read with its size as the bound.
        std::memcpy(slots[i].text, text, strnlen(text, kRegisterTextSize));
        slots[i].reserved = 0;
    }
}

void FillItemSlots(const ItemRecord* items, RegisterSlot* slots, int32_t total,
                   EncodingWarnings* warnings) {
    for (int32_t i = 0; i < total; ++i) {
        if (warnings) warnings->Begin(i, items[i].itemCode);
        BuildItemRegister(slots[i], items[i], warnings);
    }
}

std::vector<RegisterSlot> PrepareRegisterSlots(const RegisterElement* registers, int32_t count) {
    if (!registers || count < 1) return {};
    std::vector<RegisterSlot> slots(size_t(count), RegisterSlot{});
    FillRegisterSlots(registers, slots.data(), count);
    return slots;
}

std::vector<RegisterSlot> PrepareItemSlots(const ItemRecord* items, int32_t count) {
    if (!items || count < 1) return {};
    std::vector<RegisterSlot> slots(size_t(count), RegisterSlot{});
    FillItemSlots(items, slots.data(), count);
    return slots;
}

std::vector<RegisterSlot> PrepareExtendedItemSlots(const ExtendedItemRecord* items, int32_t count,
                                                   unsigned codePage) {
    if (!items || count < 1) return {};
    // One item can take several slots, so this count, not `count`, sizes the table; the fill below
    // must get the same code page.
    int64_t total = CountExtendedItemSlots(items, count, codePage);
    if (total < 1) return {};
    std::vector<RegisterSlot> slots(size_t(total), RegisterSlot{});
    FillExtendedItemSlots(items, count, codePage, slots.data(), total);
    return slots;
}
