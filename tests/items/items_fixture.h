// Item records for send tests, owning the texts they point to, and the registers a scale
// should receive for them; the example items themselves are in support/example_items.h.
#pragma once

#include <cstdio>
#include <deque>
#include <string>
#include <vector>

#include "kestrolan.h"
#include "support/example_items.h"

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
