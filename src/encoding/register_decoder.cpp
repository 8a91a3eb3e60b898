/*
 * Splits a wire register into its address and body, picks a layout table from the body's first
 * letters and cuts the body along that table. Turning the result into a line is a second step that
 * works on the decoded struct alone. Table positions count from the start of the body, so the
 * address width is added back to every reported position. Nothing is kept between calls, and a
 * register that is short or of an unknown type gives fewer fields or one raw field, not an error.
 */
#include "encoding/register_decoder.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace encoding {
namespace {

constexpr int kAddressWidth = 2;

// A position past the end of the body counts as a mismatch, so a truncated register does not pass
// as filler.
bool AllOf(const std::string& body, int position, int width, char c) {
    for (int i = position; i < position + width; ++i)
        if (i >= int(body.size()) || body[size_t(i)] != c) return false;
    return true;
}

// What a fixed part of the builder holds.
char FillerOf(const RegisterField& field) {
    // The name alone selects the filler, so a fixed field of blanks must be called "spaces" in its
    // table.
    return std::strcmp(field.name, "spaces") == 0 ? ' ' : '0';
}

bool AllDigits(const std::string& text) {
    if (text.empty()) return false;
    for (char c : text)
        if (c < '0' || c > '9') return false;
    return true;
}

// An empty result makes FormatDecodedRegister leave out the parentheses. As examples, "0000150" in
// hundredths becomes 1.50 and "01500" in thousandths becomes 1.500.
std::string Meaning(const RegisterField& field, const std::string& text) {
    if (field.kind == FieldKind::Amount2 || field.kind == FieldKind::Amount3) {
        char* end = nullptr;
        long value = std::strtol(text.c_str(), &end, 10);
        // A letter or a trailing space stops strtol early; the amount then gets no meaning instead
        // of a partly read number.
        if (text.empty() || *end != '\0') return "";
        int places = field.kind == FieldKind::Amount2 ? 2 : 3;
        char out[40];
        std::snprintf(out, sizeof out, "%.*f", places,
                      double(value) / (places == 2 ? 100.0 : 1000.0));
        return out;
    }
    // Only digits are checked, not the calendar: "311302" shows as 31/13/02. Six zeros get no
    // meaning.
    if (field.kind == FieldKind::Date && text.size() == 6 && AllDigits(text) && text != "000000")
        return text.substr(0, 2) + "/" + text.substr(2, 2) + "/" + text.substr(4, 2);
    return "";
}

std::string TrimSpaces(std::string text) {
    while (!text.empty() && text.back() == ' ')
        text.pop_back();
    return text;
}

const RegisterLayout* ItemLayoutFor(const std::string& body, ItemLayoutHint hint) {
    if (body.compare(0, 3, "AGM") != 0) return &ExtendedItemRegisterLayout();
    if (hint == ItemLayoutHint::Item) return &ItemRegisterLayout();
    if (hint == ItemLayoutHint::ExtendedItem) return &ExtendedItemRegisterLayout();
    // ItemsSend2 writes the second date, the third amount and the short text (spaces when
    // empty) where ItemsSend writes zeros only.
    bool itemFiller = AllOf(body, 83, 29, '0') && AllOf(body, 39, 20, ' ');
    // Both stretches must match. An AGM body cut after 100 characters fails at position 100 and is
    // read with the extended layout.
    return itemFiller ? &ItemRegisterLayout() : &ExtendedItemRegisterLayout();
}

} // namespace

std::string ShowBytes(const std::string& bytes) {
    std::string out;
    // The unsigned type keeps a byte such as 0xE9 from going negative, which would print as
    // FFFFFFE9.
    for (unsigned char c : bytes) {
        if (c == 27) {
            out += "<ESC>";
        } else if (c < 32 || c > 126 || c == '\\' || c == '"') {
            // Backslash and double quote are written in hex too, so neither can be taken for an
            // escape or a closing quote.
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02X", unsigned(c));
            out += hex;
        } else {
            out += char(c);
        }
    }
    return out;
}

DecodedRegister DecodeWireRegister(const char* wire, size_t length, ItemLayoutHint hint) {
    DecodedRegister decoded;
    std::string all(wire, length);
    decoded.address = all.substr(0, kAddressWidth);
    // The size test comes first because substr throws when its start lies past the end.
    std::string body = all.size() > size_t(kAddressWidth) ? all.substr(kAddressWidth) : "";
    const RegisterLayout* layout = nullptr;
    if (body.compare(0, 2, "AG") == 0 && body.size() >= 3) {
        layout = ItemLayoutFor(body, hint);
        decoded.type = body.substr(0, 3);
    } else if (body.compare(0, 2, "X4") == 0) {
        layout = &TextRegisterLayout();
        decoded.type = "X4";
    } else {
        decoded.type = body.substr(0, 2);
        DecodedField raw;
        raw.name = "body";
        raw.position = kAddressWidth + 2;
        raw.text = body.size() > 2 ? body.substr(2) : "";
        decoded.fields.push_back(raw);
        return decoded;
    }
    decoded.layout = layout->name;
    for (size_t i = 0; i < layout->count; ++i) {
        const RegisterField& field = layout->fields[i];
        // Rows ascend by position, so the first one beyond the body ends the loop. A field that is
        // only partly there is kept, shortened by substr.
        if (field.position >= int(body.size())) break;
        if (field.kind == FieldKind::Fixed) {
            if (std::strcmp(field.name, "type") == 0) continue;
            if (AllOf(body, field.position, field.width, FillerOf(field))) continue;
        }
        DecodedField out;
        out.name = field.name;
        out.kind = field.kind;
        out.position = kAddressWidth + field.position;
        out.text = body.substr(size_t(field.position), size_t(field.width));
        out.meaning = Meaning(field, out.text);
        decoded.fields.push_back(out);
    }
    return decoded;
}

std::string FormatDecodedRegister(const DecodedRegister& decoded) {
    std::string line = ShowBytes(decoded.address) + " " + ShowBytes(decoded.type);
    for (const DecodedField& field : decoded.fields) {
        line += " " + field.name + "=";
        bool quoted = field.kind == FieldKind::Text || field.kind == FieldKind::LongText ||
                      field.kind == FieldKind::Fixed;
        if (quoted) {
            // A null layout marks a raw body, whose trailing spaces are kept because nothing says
            // they are padding.
            line += "\"" + ShowBytes(decoded.layout ? TrimSpaces(field.text) : field.text) + "\"";
        } else {
            line += ShowBytes(field.text);
        }
        if (!field.meaning.empty()) line += "(" + field.meaning + ")";
    }
    return line;
}

} // namespace encoding
