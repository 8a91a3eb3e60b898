#if defined(_WIN32)
#define _CRT_RAND_S // rand_s: the system's random source
#endif
#include "agent_token.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "agent_files.h"

namespace serve {

namespace {

constexpr size_t kTokenBytes = 32;

bool RandomBytes(unsigned char* bytes, size_t count) {
#if defined(_WIN32)
    for (size_t i = 0; i < count; i += sizeof(unsigned int)) {
        unsigned int value = 0;
        if (rand_s(&value) != 0) return false;
        std::memcpy(bytes + i, &value, count - i < sizeof value ? count - i : sizeof value);
    }
    return true;
#else
    int source = open("/dev/urandom", O_RDONLY | O_CLOEXEC);
    if (source < 0) return false;
    size_t got = 0;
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
    return begin == std::string::npos ? "" : text.substr(begin, end - begin + 1);
}

} // namespace

bool LoadOrMakeToken(const std::string& path, std::string* token, std::string* error) {
    std::string text;
    if (ReadWholeFile(path, &text)) {
#if !defined(_WIN32)
        struct stat info;
        if (stat(path.c_str(), &info) == 0 && (info.st_mode & 077) != 0) {
            *error = "the token file " + path + " may be read by others: chmod 600 it";
            return false;
        }
#endif
        *token = Trimmed(text);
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
        made += kHex[byte >> 4];
        made += kHex[byte & 15];
    }
#if defined(_WIN32)
    int file =
        _open(path.c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY, _S_IREAD | _S_IWRITE);
    const bool written = file >= 0 && _write(file, (made + "\n").c_str(), 65) == 65;
    if (file >= 0) _close(file);
#else
    // Made with the owner's bits only, whatever the umask: no moment when others may read it.
    int file = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    const bool written = file >= 0 && write(file, (made + "\n").c_str(), 65) == 65;
    if (file >= 0) close(file);
#endif
    if (!written) {
        *error = "cannot make the token file " + path;
        return false;
    }
    *token = made;
    return true;
}

bool SameToken(const std::string& given, const std::string& expected) {
    if (expected.empty()) return false;
    unsigned char difference = given.size() == expected.size() ? 0 : 1;
    for (size_t i = 0; i < expected.size(); ++i)
        difference |= static_cast<unsigned char>((i < given.size() ? given[i] : 0) ^ expected[i]);
    return difference == 0;
}

} // namespace serve
