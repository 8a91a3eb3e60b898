// Writes items files into the test's own folder and reads them back.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "config/configured_input.h"
#include "encoding/items_file.h"

// Writes `content` to `name` in the current folder, byte for byte.
inline void WriteFileBytes(const std::string& name, const std::string& content) {
    std::FILE* file = std::fopen(name.c_str(), "wb");
    ASSERT_NE(file, nullptr) << name;
    ASSERT_EQ(std::fwrite(content.data(), 1, content.size(), file), content.size());
    std::fclose(file);
}

inline std::FILE* OpenWith(const std::string& content) {
    const std::string name = std::string("items_") +
                             testing::UnitTest::GetInstance()->current_test_info()->name() + ".txt";
    WriteFileBytes(name, content);
    return std::fopen(name.c_str(), "rb");
}

// One reader's result: the count and the arrays, released at the end of the test.
template <typename Record> struct ReadResult {
    int32_t count = -1;
    Record* records = nullptr;
    ItemTextBlock* blocks = nullptr;
    ~ReadResult() { ReleaseItemArrays(records, blocks); }
};
