// The values that a register builder cut or clamped to fit its field, collected for the job
// report. Builders take an optional collector; without one (the default) they check nothing.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct EncodingWarning {
    int32_t item = 0;       // index of the record in the host's array (or the items file)
    int64_t itemCode = 0;   // the record's item code as the host gave it
    const char* field = ""; // the record's field, as the header names it
    std::string value;      // the field's whole value as the register would print it
    std::string sent;       // what entered the register
};

class EncodingWarnings {
  public:
    // The record whose fields follow.
    void Begin(int32_t item, int64_t itemCode) {
        item_ = item;
        itemCode_ = itemCode;
    }
    void Add(const char* field, std::string value, std::string sent) {
        EncodingWarning warning;
        warning.item = item_;
        warning.itemCode = itemCode_;
        warning.field = field ? field : "";
        warning.value = std::move(value);
        warning.sent = std::move(sent);
        list.push_back(std::move(warning));
    }

    std::vector<EncodingWarning> list;

  private:
    int32_t item_ = 0;
    int64_t itemCode_ = 0;
};
