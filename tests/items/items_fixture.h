// Item records for send tests, owning the texts they point to, and the registers a scale
// should receive for them.
#pragma once

#include <cstdio>
#include <deque>
#include <string>
#include <vector>

#include "kestrolan.h"

namespace items_test {

class TextStore {
  public:
    const char* Keep(const std::string& text) {
        texts_.push_back(text);
        return texts_.back().c_str();
    }

  private:
    std::deque<std::string> texts_; // stable addresses
};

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

inline std::string ExampleExtendedRegister(uint32_t itemCode) {
    char code[16];
    std::snprintf(code, sizeof code, "%06u", itemCode);
    return "AGB" + std::string(code) + "001" + "0000150" + "PAN" + std::string(17, ' ') + "GRANDE" +
           std::string(14, ' ') + "1" + "0003" + "04" + "05" + "06" + "0000225" + "251224" +
           "010225" + "00500" + "CORTO" + std::string(8, ' ') + "07" + "08" + "9" +
           std::string(15, '0');
}

// What a scale receives for a slot text: its two-digit address, the text cut to 128
// characters, '0' up to 130.
inline std::string Wire(int masterAddress, const std::string& text) {
    char address[8];
    std::snprintf(address, sizeof address, "%02d", masterAddress);
    std::string wire = std::string(address) + text.substr(0, 128);
    wire.resize(130, '0');
    return wire;
}

// One "X4" text register as the scale receives it: address, "X4", the scale's group, the item
// number, the piece number and the 116 bytes of the piece.
inline std::string TextWire(int masterAddress, int group, uint32_t itemCode, int piece,
                            const std::string& bytes) {
    char header[32];
    std::snprintf(header, sizeof header, "X4%02d%06u%02d", group, itemCode, piece);
    std::string body = bytes;
    body.resize(116, ' ');
    return Wire(masterAddress, header + body);
}

} // namespace items_test
