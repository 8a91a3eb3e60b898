/*
 * Describes the item and text registers as constant tables and hands out a view of each one. Rows
 * ascend without gap or overlap: each position equals the previous position plus the previous
 * width, and the decoder relies on that order to stop early. The views refer to static data, so
 * references and field pointers taken from them stay valid for the whole run.
 */
#include "encoding/register_layout.h"

#include <cstring>

namespace encoding {
namespace {

// The widths add up to 128. The name "zeros" occurs three times, so FindField reaches only the one
// at position 64.
constexpr RegisterField kItemFields[] = {
    {"type", 0, 3, FieldKind::Fixed},          {"itemCode", 3, 6, FieldKind::Number},
    {"subCode", 9, 3, FieldKind::Number},      {"amount", 12, 7, FieldKind::Amount2},
    {"description", 19, 20, FieldKind::Text},  {"spaces", 39, 20, FieldKind::Fixed},
    {"singleDigit", 59, 1, FieldKind::Number}, {"fourDigits", 60, 4, FieldKind::Number},
    {"zeros", 64, 13, FieldKind::Fixed},       {"dateText", 77, 6, FieldKind::Date},
    {"zeros", 83, 29, FieldKind::Fixed},       {"closingDigit", 112, 1, FieldKind::Number},
    {"zeros", 113, 15, FieldKind::Fixed},
};

// The closing digit sits at 111 here but at 112 in kItemFields, so reading a register with the
// wrong table misplaces it.
constexpr RegisterField kExtendedFields[] = {
    {"type", 0, 3, FieldKind::Fixed},
    {"itemCode", 3, 6, FieldKind::Number},
    {"subCode", 9, 3, FieldKind::Number},
    {"amount", 12, 7, FieldKind::Amount2},
    {"description", 19, 20, FieldKind::Text},
    {"description2", 39, 20, FieldKind::Text},
    {"singleDigit", 59, 1, FieldKind::Number},
    {"fourDigits", 60, 4, FieldKind::Number},
    {"twoDigitsA", 64, 2, FieldKind::Number},
    {"twoDigitsB", 66, 2, FieldKind::Number},
    {"twoDigitsC", 68, 2, FieldKind::Number},
    {"secondAmount", 70, 7, FieldKind::Amount2},
    {"dateText", 77, 6, FieldKind::Date},
    {"secondDateText", 83, 6, FieldKind::Date},
    {"thirdAmount", 89, 5, FieldKind::Amount3},
    {"shortText", 94, 13, FieldKind::Text},
    {"twoDigitsD", 107, 2, FieldKind::Number},
    {"twoDigitsE", 109, 2, FieldKind::Number},
    {"closingDigit", 111, 1, FieldKind::Number},
    {"zeros", 112, 16, FieldKind::Fixed}, // 15 written, and the slot's NUL that goes out as "0"
};

// The group at position 2 is at wire position 4 once the address is in front, where
// BuildWireRegister puts the scale's group.
constexpr RegisterField kTextFields[] = {
    {"type", 0, 2, FieldKind::Fixed},       {"group", 2, 2, FieldKind::Number},
    {"itemCode", 4, 6, FieldKind::Number},  {"piece", 10, 2, FieldKind::Number},
    {"text", 12, 116, FieldKind::LongText},
};

// N is deduced from the array, so the count follows when a row is added.
template <size_t N> constexpr RegisterLayout Layout(const char* name, const RegisterField (&f)[N]) {
    return RegisterLayout{name, f, N};
}

} // namespace

const RegisterLayout& ItemRegisterLayout() {
    static constexpr RegisterLayout layout = Layout("item", kItemFields);
    return layout;
}

const RegisterLayout& ExtendedItemRegisterLayout() {
    static constexpr RegisterLayout layout = Layout("extended item", kExtendedFields);
    return layout;
}

const RegisterLayout& TextRegisterLayout() {
    static constexpr RegisterLayout layout = Layout("text", kTextFields);
    return layout;
}

// The match is exact, case included, and the first row wins when a name is repeated.
const RegisterField* FindField(const RegisterLayout& layout, const char* name) {
    for (size_t i = 0; i < layout.count; ++i)
        if (std::strcmp(layout.fields[i].name, name) == 0) return &layout.fields[i];
    return nullptr;
}

} // namespace encoding
