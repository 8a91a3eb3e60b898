// What the checker found: one finding per value that would not reach the scale as meant, or per
// fault of a scales INI file, with where it is and what would go out instead.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace check {

enum class Severity {
    Warning, // the send goes through, but something is cut or shown otherwise than written
    Error,   // the scale would hold a wrong item, price or date, or a scale is not reached
};

struct Finding {
    Severity severity = Severity::Warning;
    int64_t item = -1;    // index of the record, -1 when the finding is not about one
    std::string file;     // the file `line` is in, when the caller names it
    int64_t line = -1;    // line of the file (from 1), -1 when there is no file
    bool hasCode = false; // whether `code` holds the record's item code
    uint32_t code = 0;
    std::string field;   // record field, or "scale02.IpAddress" for the INI
    std::string value;   // the value as given
    std::string sent;    // what would go out (empty when nothing does)
    std::string message; // plain text
};

class Findings {
  public:
    void Add(Finding finding) {
        (finding.severity == Severity::Error ? errors_ : warnings_) += 1;
        list_.push_back(std::move(finding));
    }
    const std::vector<Finding>& List() const { return list_; }
    void NameFile(size_t from, const std::string& file) {
        for (size_t i = from; i < list_.size(); ++i)
            list_[i].file = file;
    }
    int Errors() const { return errors_; }
    int Warnings() const { return warnings_; }

  private:
    std::vector<Finding> list_;
    int errors_ = 0;
    int warnings_ = 0;
};

// Host texts are ANSI bytes; JSON wants UTF-8. Each byte becomes the code point of its value,
// so any byte sequence gives valid JSON and a reader can get the bytes back.
std::string AsUtf8(const std::string& bytes);

// {"findings":[...],"errors":N,"warnings":N}, as docs/check.md describes ("file" only in the
// findings that name one). Texts that are not
// valid UTF-8 are written byte by byte as \u00XX escapes of their Latin-1 reading, so the
// document is always valid JSON whatever the code page of the values.
std::string FindingsJson(const Findings& findings);

// One line per finding, for people: "line 3, item 2 (code 1234567): error: itemCode ...".
std::string FindingsText(const Findings& findings);

} // namespace check
