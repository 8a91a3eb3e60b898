// FormatDateField and the register builders on records made of the input: numbers and amounts
// from its first bytes, the texts from the rest, split at NUL bytes.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz_check.h"

namespace {

// Consumes the next bytes by advancing both references, so the order of the calls decides which
// input bytes each field gets. When fewer bytes remain than T needs, the missing ones stay zero: a
// 4-byte value with 3 bytes left copies 3 and leaves size at 0.
template <typename T> T Take(const uint8_t*& data, size_t& size) {
    T value{};
    size_t n = size < sizeof value ? size : sizeof value;
    std::memcpy(&value, data, n);
    data += n;
    size -= n;
    return value;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    unsigned codePage = Take<uint8_t>(data, size) % 2 ? 936 : 1252;
    ExtendedItemRecord item = {};
    item.registerKind = Take<char>(data, size);
    item.itemCode = Take<uint32_t>(data, size);
    item.subCode = Take<int32_t>(data, size);
    // The bytes are taken as they are, so an amount can be negative, infinite or not a number.
    item.amount = Take<double>(data, size);
    item.singleDigit = Take<int32_t>(data, size);
    item.fourDigits = Take<int32_t>(data, size);
    item.twoDigitsA = Take<int32_t>(data, size);
    item.twoDigitsB = Take<int32_t>(data, size);
    item.twoDigitsC = Take<int32_t>(data, size);
    item.secondAmount = Take<double>(data, size);
    item.thirdAmount = Take<double>(data, size);
    item.twoDigitsD = Take<int32_t>(data, size);
    item.twoDigitsE = Take<int32_t>(data, size);
    item.closingDigit = Take<int32_t>(data, size);

    // Seven texts, each ended by a NUL as in the host's memory.
    std::vector<std::string> texts(7);
    // Two NULs in a row give an empty text: "ab", NUL, NUL, "c" fills texts 0 and 2 and leaves 1
    // empty. Input after the seventh NUL is ignored.
    size_t part = 0;
    for (size_t i = 0; i < size && part < texts.size(); ++i) {
        if (data[i] == 0) {
            ++part;
        } else {
            texts[part] += char(data[i]);
        }
    }
    // The record only borrows these pointers, so texts must stay unchanged from here on.
    item.description = texts[0].c_str();
    item.description2 = texts[1].c_str();
    item.dateText = texts[2].c_str();
    item.secondDateText = texts[3].c_str();
    item.shortText = texts[4].c_str();
    item.longText = texts[5].c_str();

    char date[kDateFieldSize];
    FormatDateField(texts[2].c_str(), date);
    // Checked before the next call, which overwrites the same buffer.
    FUZZ_CHECK(std::memchr(date, '\0', sizeof date) != nullptr);
    FormatDateField(texts[6].c_str(), date);
    FUZZ_CHECK(std::strlen(date) >= 6);

    ItemRecord plain = {};
    plain.itemCode = item.itemCode;
    plain.subCode = item.subCode;
    plain.amount = item.amount;
    plain.description = item.description;
    plain.singleDigit = item.singleDigit;
    plain.fourDigits = item.fourDigits;
    // The seventh text serves as the date here, so the two records can carry different dates.
    plain.dateText = texts[6].c_str();
    plain.closingDigit = item.closingDigit;
    CheckItemRegister(plain);

    RegisterSlot slot;
    BuildExtendedItemRegister(slot, item);
    FUZZ_CHECK(std::strlen(slot.text) == kExtendedItemRegisterLength);

    int reserved = CountTextSlots(item.longText, codePage);
    int built = TextRegisterCount(item.longText);
    // The reserved count may exceed the built one but never fall below it.
    FUZZ_CHECK(built >= 0 && built <= kMaxTextRegisters && reserved >= built);
    FUZZ_CHECK(CountTextRegisters(item.longText, codePage) >= 0);
    CheckExtendedItemSlots(&item, 1, codePage);
    return 0;
}
