// Reads a wire register (the address and the register as a scale receives them) back into its
// fields, for people: the dry run of the host, and the journals of the simulated scales.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "encoding/register_layout.h"

namespace encoding {

// Which item layout an "AGM" register has: the "AGM" of ItemsSend and that of ItemsSend2 share
// their type. Auto takes the ItemsSend layout when the positions that only ItemsSend2 fills
// hold its filler; AGA and AGB are always ItemsSend2's.
enum class ItemLayoutHint { Auto, Item, ExtendedItem };

struct DecodedField {
    std::string name;
    FieldKind kind = FieldKind::Text;
    int position = 0;    // in the wire register
    std::string text;    // the characters as received
    std::string meaning; // "1.50" for an amount, "25/12/24" for a date; empty otherwise
};

struct DecodedRegister {
    std::string address;          // the two characters in front
    std::string type;             // "AGM", "AGA", "AGB", "X4", or the first two characters
    const char* layout = nullptr; // name of the layout used, null for a register of another kind
    std::vector<DecodedField> fields; // fixed parts only when they differ from what is written
};

DecodedRegister DecodeWireRegister(const char* wire, size_t length,
                                   ItemLayoutHint hint = ItemLayoutHint::Auto);

// One line: the address, the type and "name=value" per field; texts in quotes with their
// trailing spaces dropped, ESC shown as <ESC> and other control or non-ASCII bytes as \xNN.
std::string FormatDecodedRegister(const DecodedRegister& decoded);

// A text shown as FormatDecodedRegister shows texts (without quotes or trimming).
std::string ShowBytes(const std::string& bytes);

} // namespace encoding
