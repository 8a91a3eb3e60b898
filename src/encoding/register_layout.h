// Where each field of an item or text register sits: one table per register kind, shared by
// the decoder of wire registers and by the checker that names what a value becomes.
#pragma once

#include <cstddef>

namespace encoding {

enum class FieldKind {
    Fixed,    // characters the builder always writes (type letters, filler "0" or spaces)
    Number,   // an integer printed with leading zeros
    Amount2,  // an amount in hundredths
    Amount3,  // an amount in thousandths
    Date,     // six date digits, day month year
    Text,     // host text, padded with spaces
    LongText, // a piece of a long text
};

struct RegisterField {
    const char* name; // the record's field name, or a plain word for fixed parts
    int position;     // from 0, in the slot text (the wire register adds the address in front)
    int width;
    FieldKind kind;
};

struct RegisterLayout {
    const char* name;
    const RegisterField* fields;
    size_t count;
};

// "AGM" register of ItemsSend and DataSend (128 characters).
const RegisterLayout& ItemRegisterLayout();
// "AG" register (AGA, AGB, AGM) of ItemsSend2 (127 characters).
const RegisterLayout& ExtendedItemRegisterLayout();
// "X400" text register as the slot holds it (the scale's group replaces "00" on the wire).
const RegisterLayout& TextRegisterLayout();

// The field of a layout by its name, null when it has none of that name.
const RegisterField* FindField(const RegisterLayout& layout, const char* name);

} // namespace encoding
