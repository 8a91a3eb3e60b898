/*
 * Renders a Findings list as a JSON document for programs or as lines of text for people. Both
 * walk the list in the order the findings were added and close with its error and warning counts.
 * The JSON passes its texts through AsUtf8, while the text form keeps the bytes as given except
 * for the sent value, which goes through ShowBytes.
 */
#include "check/findings.h"

#include <nlohmann/json.hpp>

#include "encoding/register_decoder.h"

namespace check {

std::string AsUtf8(const std::string& bytes) {
    std::string out;
    for (unsigned char c : bytes) {
        if (c < 0x80) {
            out += char(c);
        } else {
            // Two bytes are enough for any value up to 0xFF: 0xE9 becomes 0xC3 0xA9.
            out += char(0xC0 | (c >> 6));
            out += char(0x80 | (c & 0x3F));
        }
    }
    return out;
}

namespace {

// Findings mark a missing item or line with -1, which becomes null. Item 0 is a real index and
// stays a number.
nlohmann::ordered_json NumberOrNull(int64_t value) {
    return value < 0 ? nlohmann::ordered_json(nullptr) : nlohmann::ordered_json(value);
}

} // namespace

std::string FindingsJson(const Findings& findings) {
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (const Finding& f : findings.List()) {
        nlohmann::ordered_json entry;
        entry["severity"] = f.severity == Severity::Error ? "error" : "warning";
        if (!f.file.empty()) entry["file"] = AsUtf8(f.file);
        entry["item"] = NumberOrNull(f.item);
        entry["line"] = NumberOrNull(f.line);
        // The flag decides, not the value, since 0 can be a code.
        entry["code"] =
            f.hasCode ? nlohmann::ordered_json(f.code) : nlohmann::ordered_json(nullptr);
        entry["field"] = AsUtf8(f.field);
        entry["value"] = AsUtf8(f.value);
        entry["sent"] = AsUtf8(f.sent);
        entry["message"] = AsUtf8(f.message);
        list.push_back(std::move(entry));
    }
    nlohmann::ordered_json document;
    document["findings"] = std::move(list);
    document["errors"] = findings.Errors();
    document["warnings"] = findings.Warnings();
    return document.dump();
}

std::string FindingsText(const Findings& findings) {
    std::string out;
    for (const Finding& f : findings.List()) {
        std::string where = f.file.empty() ? "" : f.file + ": ";
        if (f.line >= 0) where += "line " + std::to_string(f.line);
        if (f.item >= 0)
            where += (f.line >= 0 ? ", " : "") + std::string("item ") + std::to_string(f.item);
        if (f.hasCode) where += " (code " + std::to_string(f.code) + ")";
        // A file name already brings its own colon, so another is added only after a line or item.
        if (!where.empty() && (f.line >= 0 || f.item >= 0)) where += ": ";
        out += where + (f.severity == Severity::Error ? "error: " : "warning: ") + f.field + ": " +
               f.message;
        if (!f.sent.empty()) out += " [sent: \"" + encoding::ShowBytes(f.sent) + "\"]";
        out += "\n";
    }
    out += std::to_string(findings.Errors()) + " error(s), " + std::to_string(findings.Warnings()) +
           " warning(s)\n";
    return out;
}

} // namespace check
