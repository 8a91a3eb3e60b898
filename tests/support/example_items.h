// The worked examples of the item register layouts: the records and, for each, the register
// text a scale should receive (without the slot's address).
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "kestrolan.h"

namespace support {

// The item of the register layout's worked example: 42, 1, 1.5, PAN, 1, 3, 25/12/2024, 0.
inline ItemRecord ExampleItem() {
    ItemRecord item{};
    item.itemCode = 42;
    item.subCode = 1;
    item.amount = 1.5;
    item.description = "PAN";
    item.singleDigit = 1;
    item.fourDigits = 3;
    item.dateText = "25/12/2024";
    item.closingDigit = 0;
    item.longText = "not sent by ItemsSend";
    return item;
}

// Its "AGM" register: 128 characters.
inline std::string ExampleItemRegister() {
    return "AGM" + std::string("000042") + "001" + "0000150" + "PAN" + std::string(37, ' ') + "1" +
           "0003" + std::string(13, '0') + "251224" + std::string(29, '0') + "0" +
           std::string(15, '0');
}

// An extended item with every field set; its "AG" register is ExampleExtendedRegister().
inline ExtendedItemRecord ExampleExtendedItem(uint32_t itemCode, const char* longText) {
    ExtendedItemRecord item{};
    item.registerKind = 'B';
    item.itemCode = itemCode;
    item.subCode = 1;
    item.amount = 1.5;
    item.description = "PAN";
    item.description2 = "GRANDE";
    item.singleDigit = 1;
    item.fourDigits = 3;
    item.twoDigitsA = 4;
    item.twoDigitsB = 5;
    item.twoDigitsC = 6;
    item.secondAmount = 2.25;
    item.dateText = "25/12/2024";
    item.secondDateText = "1.2.25";
    item.thirdAmount = 0.5;
    item.shortText = "CORTO";
    item.twoDigitsD = 7;
    item.twoDigitsE = 8;
    item.closingDigit = 9;
    item.longText = longText;
    return item;
}

// 127 characters.
inline std::string ExampleExtendedRegister(uint32_t itemCode) {
    char code[16];
    std::snprintf(code, sizeof code, "%06u", itemCode);
    return "AGB" + std::string(code) + "001" + "0000150" + "PAN" + std::string(17, ' ') + "GRANDE" +
           std::string(14, ' ') + "1" + "0003" + "04" + "05" + "06" + "0000225" + "251224" +
           "010225" + "00500" + "CORTO" + std::string(8, ' ') + "07" + "08" + "9" +
           std::string(15, '0');
}

} // namespace support
