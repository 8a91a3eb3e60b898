/*
 * Supplies the agent's token and compares it with one that a caller gives. LoadOrMakeToken takes
 * the token from its file after checking that the file is private, or else draws random bytes,
 * writes them as hex and returns the same text. SameToken is independent of the file and works on
 * the two texts alone.
 */
#if defined(_WIN32)
#define _CRT_RAND_S // rand_s: the system's random source
#endif
#include "agent_token.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#if !defined(_WIN32)
#include <fcntl.h>
#include <unistd.h>
#endif

#include "agent_files.h"
#include "agent/service/private_file.h"

namespace serve {

namespace {

constexpr size_t kTokenBytes = 32;

bool RandomBytes(unsigned char* bytes, size_t count) {
#if defined(_WIN32)
    for (size_t i = 0; i < count; i += sizeof(unsigned int)) {
        unsigned int value = 0;
        if (rand_s(&value) != 0) return false;
        // Each round gives one unsigned int, and the last copy is cut to what is still missing:
        // with 4-byte values, a count of 6 takes 4 bytes and then 2.
        std::memcpy(bytes + i, &value, count - i < sizeof value ? count - i : sizeof value);
    }
    return true;
#else
    int source = open("/dev/urandom", O_RDONLY | O_CLOEXEC);
    if (source < 0) return false;
    size_t got = 0;
    // A read may return fewer bytes than asked for, so it repeats until all are there; an error or
    // end leaves `got` short and the result false.
    while (got < count) {
        ssize_t n = read(source, bytes + got, count - got);
        if (n <= 0) break;
        got += static_cast<size_t>(n);
    }
    close(source);
    return got == count;
#endif
}

std::string Trimmed(const std::string& text) {
    const size_t end = text.find_last_not_of(" \t\r\n");
    const size_t begin = text.find_first_not_of(" \t\r\n");
    // For blank text both searches find nothing, so `begin` is checked before the subtraction. "
    // ab\n" has begin 2 and end 3, which gives length 2.
    return begin == std::string::npos ? "" : text.substr(begin, end - begin + 1);
}

} // namespace

bool LoadOrMakeToken(const std::string& path, std::string* token, std::string* error) {
    std::string text;
    if (ReadWholeFile(path, &text)) {
        if (!IsPrivateFile(path, error)) {
            *error = "the token file " + *error;
            return false;
        }
        *token = Trimmed(text);
        // The trimmed text is already in *token here, so callers must go by the return value.
        if (token->size() < 16) {
            *error = "the token file " + path + " holds no token (16 characters at least)";
            return false;
        }
        return true;
    }
    unsigned char bytes[kTokenBytes];
    if (!RandomBytes(bytes, sizeof bytes)) {
        *error = "no random source for the token";
        return false;
    }
    static const char kHex[] = "0123456789abcdef";
    std::string made;
    for (unsigned char byte : bytes) {
        // High half first: the byte 0xa7 becomes "a7", and 32 bytes become 64 digits.
        made += kHex[byte >> 4];
        made += kHex[byte & 15];
    }
    std::string why;
    if (!MakePrivateFile(path, made + "\n", &why)) {
        *error = "cannot make the token file " + path;
        return false;
    }
    *token = made;
    return true;
}

bool SameToken(const std::string& given, const std::string& expected) {
    if (expected.empty()) return false;
    // Unequal lengths count as a difference from the start: "abcd" against "abc" matches in all
    // three compared places and is still refused. Places beyond the end of `given` read as 0.
    unsigned char difference = given.size() == expected.size() ? 0 : 1;
    for (size_t i = 0; i < expected.size(); ++i)
        difference |= static_cast<unsigned char>((i < given.size() ? given[i] : 0) ^ expected[i]);
    return difference == 0;
}

} // namespace serve
