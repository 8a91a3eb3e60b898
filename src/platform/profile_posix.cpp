// The profile (INI) reader of the POSIX build. It answers as GetPrivateProfileStringA and
// GetPrivateProfileIntA answer on Windows, down to the details that a hand-edited scales file
// runs into:
//  - section and key names match without regard to ASCII case, blanks around them ignored;
//  - blanks around a value are dropped, then one pair of matching quotes ("..." or '...');
//  - only the first section of a name counts, and within it the first line of a key, even a
//    line without '=' (which reads as missing);
//  - ';' and '#' start no comment: such a line is a key with an odd name;
//  - lines end with CR LF, LF or a lone CR; a UTF-8 byte order mark is skipped;
//  - integers read as the system reads them: leading control characters and blanks, one sign,
//    an optional 0x / 0o / 0b base, digits up to the first other character, wrapping to 32
//    bits, from at most 29 characters of the value; an empty value gives the default.
// Backslashes in the path are separators, so ".\\kestrolanScales.ini" works here too. A bare
// file name is read from the current folder (Windows would look in its own folder).
#include "platform/platform.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

namespace platform {
namespace {

// What the system trims around names and values: the C blanks and the old end-of-file mark.
bool IsBlank(unsigned char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r' || c == 0x1A;
}

struct Text {
    const char* begin;
    size_t length;
};

Text Trim(const char* begin, size_t length) {
    while (length > 0 && IsBlank(static_cast<unsigned char>(*begin))) {
        ++begin;
        --length;
    }
    while (length > 0 && IsBlank(static_cast<unsigned char>(begin[length - 1]))) {
        --length;
    }
    return Text{begin, length};
}

Text Trim(const char* text) {
    return Trim(text, std::strlen(text));
}

char AsciiLower(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

bool SameName(Text a, Text b) {
    if (a.length != b.length) {
        return false;
    }
    for (size_t i = 0; i < a.length; ++i) {
        if (AsciiLower(a.begin[i]) != AsciiLower(b.begin[i])) {
            return false;
        }
    }
    return true;
}

bool ReadWholeFile(const char* path, std::string* content) {
    if (path == nullptr || *path == '\0') {
        return false;
    }
    std::string posixPath(path);
    for (char& c : posixPath) {
        if (c == '\\') {
            c = '/';
        }
    }
    FILE* file = std::fopen(posixPath.c_str(), "rb");
    if (file == nullptr) {
        return false;
    }
    char chunk[4096];
    size_t got;
    while ((got = std::fread(chunk, 1, sizeof chunk, file)) > 0) {
        content->append(chunk, got);
    }
    std::fclose(file);
    if (content->compare(0, 3, "\xEF\xBB\xBF") == 0) {
        content->erase(0, 3);
    }
    return true;
}

// One line of the file, without its line end. A header is "[name]" up to the last ']' of the
// line; what follows that ']' is ignored. A NUL byte ends a name or a value, not the line: the
// system splits the line first and reads the parts as C texts afterwards.
struct Line {
    bool isEmpty;
    bool isHeader;
    Text name;
    bool hasValue;
    Text value;
};

Text UpToNul(Text text) {
    const void* nul = std::memchr(text.begin, '\0', text.length);
    if (nul != nullptr) {
        text.length = static_cast<size_t>(static_cast<const char*>(nul) - text.begin);
    }
    return text;
}

Line ParseLine(Text raw) {
    Line line{};
    Text text = Trim(raw.begin, raw.length);
    line.isEmpty = text.length == 0;
    if (text.length > 0 && text.begin[0] == '[') {
        const char* close = nullptr;
        for (size_t i = text.length; i > 1; --i) {
            if (text.begin[i - 1] == ']') {
                close = text.begin + i - 1;
                break;
            }
        }
        if (close != nullptr) {
            line.isHeader = true;
            line.name = UpToNul(Trim(text.begin + 1, static_cast<size_t>(close - text.begin - 1)));
            return line;
        }
    }
    const void* equals = std::memchr(text.begin, '=', text.length);
    if (equals == nullptr) {
        line.name = UpToNul(text);
        return line;
    }
    size_t nameLength = static_cast<size_t>(static_cast<const char*>(equals) - text.begin);
    line.name = UpToNul(Trim(text.begin, nameLength));
    line.hasValue = true;
    line.value = UpToNul(Trim(text.begin + nameLength + 1, text.length - nameLength - 1));
    return line;
}

// Calls visit(line) for every non-empty line in file order until visit returns false.
template <typename Visit> void ForEachLine(const std::string& content, Visit visit) {
    const char* p = content.data();
    const char* end = p + content.size();
    while (p < end) {
        const char* lineEnd = p;
        while (lineEnd < end && *lineEnd != '\r' && *lineEnd != '\n') {
            ++lineEnd;
        }
        Line line = ParseLine(Text{p, static_cast<size_t>(lineEnd - p)});
        if (!line.isEmpty && !visit(line)) {
            return;
        }
        p = lineEnd + 1;
    }
}

// Copies a value as the system hands it out: one pair of matching quotes removed, cut to
// size - 1 characters, always NUL-terminated.
unsigned CopyValue(Text value, char* buffer, unsigned size) {
    if (value.length >= 2 && (value.begin[0] == '"' || value.begin[0] == '\'') &&
        value.begin[value.length - 1] == value.begin[0]) {
        ++value.begin;
        value.length -= 2;
    }
    size_t count = value.length < size - 1 ? value.length : size - 1;
    std::memcpy(buffer, value.begin, count);
    buffer[count] = '\0';
    return static_cast<unsigned>(count);
}

// The default loses its trailing spaces (never its last character) and then its quotes.
unsigned CopyDefault(const char* defaultValue, char* buffer, unsigned size) {
    if (defaultValue == nullptr) {
        buffer[0] = '\0';
        return 0;
    }
    Text text{defaultValue, std::strlen(defaultValue)};
    while (text.length > 1 && text.begin[text.length - 1] == ' ') {
        --text.length;
    }
    return CopyValue(text, buffer, size);
}

// A list of names, each NUL-terminated, with one more NUL at the end. A list that does not fit
// loses its tail, still ends with two NULs and counts size - 2.
unsigned CopyNameList(const std::vector<Text>& names, char* buffer, unsigned size) {
    if (size < 2) {
        buffer[0] = '\0';
        return 0;
    }
    size_t used = 0;
    for (const Text& name : names) {
        // As the system does, a list that would fill the buffer to its last byte counts as cut.
        if (used + name.length + 2 >= size) {
            // The name may not fit at all when the last one ended right before the end.
            if (used < size - 2) {
                std::memcpy(buffer + used, name.begin, size - 2 - used);
            }
            buffer[size - 2] = '\0';
            buffer[size - 1] = '\0';
            return size - 2;
        }
        std::memcpy(buffer + used, name.begin, name.length);
        used += name.length;
        buffer[used++] = '\0';
    }
    buffer[used] = '\0';
    if (used == 0) {
        buffer[1] = '\0';
    }
    return static_cast<unsigned>(used);
}

// Converts a value as the system does: leading control characters and blanks, one sign, an
// optional 0x / 0o / 0b base, digits up to the first other character, wrapping to 32 bits.
int ReadProfileInteger(const char* text) {
    const unsigned char* p = reinterpret_cast<const unsigned char*>(text);
    while (*p != '\0' && *p <= ' ') {
        ++p;
    }
    bool negative = false;
    if (*p == '+' || *p == '-') {
        negative = *p == '-';
        ++p;
    }
    unsigned base = 10;
    if (p[0] == '0' && (p[1] == 'x' || p[1] == 'o' || p[1] == 'b')) {
        base = p[1] == 'x' ? 16 : p[1] == 'o' ? 8 : 2;
        p += 2;
    }
    uint32_t value = 0;
    for (;; ++p) {
        unsigned digit;
        if (*p >= '0' && *p <= '9') {
            digit = *p - '0';
        } else if (*p >= 'a' && *p <= 'z') {
            digit = *p - 'a' + 10;
        } else if (*p >= 'A' && *p <= 'Z') {
            digit = *p - 'A' + 10;
        } else {
            break;
        }
        if (digit >= base) {
            break;
        }
        value = value * base + digit; // wraps as the system's 32-bit conversion does
    }
    if (negative) {
        value = 0u - value;
    }
    return static_cast<int>(value);
}

std::string LowerName(Text name) {
    std::string lower(name.begin, name.length);
    for (char& c : lower)
        c = AsciiLower(c);
    return lower;
}

// A run of lines of the file: [begin, end) of its non-empty lines.
struct LineRange {
    size_t begin = 0;
    size_t end = 0;
};

} // namespace

// The file as read once: its non-empty lines in order, its headers, and the lines of the first
// section of every name (the nameless one before any header included; a later section of the
// same name, or a header "[]", is never reached).
struct Profile::File {
    bool haveFile = false;
    std::string content; // the lines point into it
    std::vector<Line> lines;
    std::vector<size_t> headers;
    std::unordered_map<std::string, LineRange> sections;
    LineRange nameless;

    explicit File(const char* path) {
        haveFile = ReadWholeFile(path, &content);
        if (!haveFile) return;
        ForEachLine(content, [&](const Line& line) {
            if (line.isHeader) headers.push_back(lines.size());
            lines.push_back(line);
            return true;
        });
        nameless.end = headers.empty() ? lines.size() : headers[0];
        for (size_t i = 0; i < headers.size(); ++i) {
            const Line& header = lines[headers[i]];
            if (header.name.length == 0) continue;
            LineRange range{headers[i] + 1, i + 1 < headers.size() ? headers[i + 1] : lines.size()};
            sections.emplace(LowerName(header.name), range); // the first of a name stays
        }
    }

    LineRange Section(Text name) const {
        if (name.length == 0) return nameless;
        auto found = sections.find(LowerName(name));
        return found == sections.end() ? LineRange{} : found->second;
    }

    unsigned SectionNames(char* buffer, unsigned size) const {
        std::vector<Text> names;
        for (size_t index : headers) {
            if (lines[index].name.length > 0) names.push_back(lines[index].name);
        }
        return CopyNameList(names, buffer, size);
    }
};

Profile::Profile(const char* path) : file_(new File(path)) {}

Profile::~Profile() {
    delete file_;
}

unsigned Profile::String(const char* section, const char* key, const char* defaultValue,
                         char* buffer, unsigned size) const {
    if (buffer == nullptr || size == 0) {
        return 0;
    }
    if (section == nullptr) {
        return file_->haveFile ? file_->SectionNames(buffer, size) : CopyNameList({}, buffer, size);
    }
    if (!file_->haveFile) {
        return CopyDefault(defaultValue, buffer, size);
    }
    const LineRange range = file_->Section(Trim(section));
    if (key == nullptr) {
        std::vector<Text> names;
        for (size_t i = range.begin; i < range.end; ++i) {
            const Line& line = file_->lines[i];
            if (line.hasValue && line.name.length > 0 && line.name.begin[0] != ';') {
                names.push_back(line.name);
            }
        }
        return names.empty() ? CopyDefault(defaultValue, buffer, size)
                             : CopyNameList(names, buffer, size);
    }
    Text wantedKey = Trim(key);
    for (size_t i = range.begin; i < range.end; ++i) {
        const Line& line = file_->lines[i];
        if (SameName(line.name, wantedKey)) {
            return line.hasValue ? CopyValue(line.value, buffer, size)
                                 : CopyDefault(defaultValue, buffer, size);
        }
    }
    return CopyDefault(defaultValue, buffer, size);
}

int Profile::Int(const char* section, const char* key, int defaultValue) const {
    // The system reads the value into a buffer of 30 characters before converting it.
    char text[30];
    if (String(section, key, "", text, sizeof text) == 0) {
        return defaultValue;
    }
    return ReadProfileInteger(text);
}

unsigned ProfileString(const char* section, const char* key, const char* defaultValue, char* buffer,
                       unsigned size, const char* path) {
    if (buffer == nullptr || size == 0) {
        return 0;
    }
    return Profile(path).String(section, key, defaultValue, buffer, size);
}

int ProfileInt(const char* section, const char* key, int defaultValue, const char* path) {
    return Profile(path).Int(section, key, defaultValue);
}

} // namespace platform
