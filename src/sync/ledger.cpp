#include "sync/ledger.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "log/send_log.h" // AddressForFileName: ledgers are named as safely as the send logs
#include "platform/platform.h"

namespace ledger {

namespace {

constexpr char kVersionLine[] = "kestrolan-ledger 1";
constexpr char kVersionPrefix[] = "kestrolan-ledger ";
constexpr char kItemKind[] = "item";
constexpr char kTextKind[] = "text";
constexpr char kEndKind[] = "end ";
constexpr char kAfterDamage[] = "; the ledger is read as empty, so this scale is sent every item";
// "item 000042 001 0123456789abcdef 2024-05-01T12:00:00Z": every entry line is this long.
constexpr size_t kEntryLineLength = 53;
constexpr size_t kTimeLength = 20;
constexpr int64_t kLastTime = 0xFFFFFFFFll; // times are kept in 32 bits

// --- hash ----------------------------------------------------------------------------------

constexpr uint64_t kMix1 = 0x9E3779B185EBCA87ull;
constexpr uint64_t kMix2 = 0xC2B2AE3D27D4EB4Full;
constexpr uint64_t kMix3 = 0x165667B19E3779F9ull;

inline uint64_t RotateLeft(uint64_t v, int bits) {
    return (v << bits) | (v >> (64 - bits));
}

// Little-endian on every machine, so a ledger written on one reads the same on another.
inline uint64_t LoadWord(const unsigned char* p, size_t n) {
    uint64_t w = 0;
    for (size_t i = 0; i < n; ++i)
        w |= uint64_t(p[i]) << (8 * i);
    return w;
}

inline uint64_t LoadFullWord(const unsigned char* p) {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    uint64_t w;
    std::memcpy(&w, p, 8);
    return w;
#else
    return LoadWord(p, 8);
#endif
}

inline uint64_t Absorb(uint64_t h, uint64_t word) {
    h ^= RotateLeft(word * kMix2, 31) * kMix1;
    return RotateLeft(h, 27) * kMix1 + kMix3;
}

// The closing line's check sum: every line before it, without its line end, in order, so that
// a file whose line ends were changed from CR LF to LF still reads.
inline uint64_t CheckLine(uint64_t check, const char* line, size_t length) {
    return RotateLeft(check ^ HashBytes(line, length), 23) * kMix1;
}

// --- keys ----------------------------------------------------------------------------------

// kind in bit 31, item code in bits 11 to 30, sub code + 100 (1 to 1099) in bits 0 to 10, so
// that 0 is never a key and the packed order is kind, item code, sub code.
inline uint32_t Pack(const LedgerKey& key) {
    return (key.kind == KeyKind::LongText ? 0x80000000u : 0u) | (key.itemCode << 11) |
           uint32_t(key.subCode + 100);
}

inline LedgerKey Unpack(uint32_t packed) {
    LedgerKey key;
    key.kind = (packed & 0x80000000u) ? KeyKind::LongText : KeyKind::ItemRegister;
    key.itemCode = (packed >> 11) & 0xFFFFFu;
    key.subCode = int32_t(packed & 0x7FFu) - 100;
    return key;
}

inline bool ValidKey(const LedgerKey& key) {
    if (key.itemCode > kLargestItemCode) return false;
    if (key.kind == KeyKind::LongText) return key.subCode == 0;
    return key.subCode >= kSmallestSubCode && key.subCode <= kLargestSubCode;
}

inline size_t SlotIndexOf(uint32_t packed, size_t mask) {
    return size_t((uint64_t(packed) * 0x9E3779B97F4A7C15ull) >> 32) & mask;
}

inline bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

bool ReadDigits(const char* p, size_t n, uint32_t* value) {
    uint32_t v = 0;
    for (size_t i = 0; i < n; ++i) {
        if (!IsDigit(p[i])) return false;
        v = v * 10 + uint32_t(p[i] - '0');
    }
    *value = v;
    return true;
}

// Three characters as "%03d" prints -99 to 999: "001", "-05", "-99".
bool ReadSubCode(const char* p, int32_t* value) {
    uint32_t digits = 0;
    if (p[0] == '-') {
        if (!ReadDigits(p + 1, 2, &digits)) return false;
        *value = -int32_t(digits);
        return true;
    }
    if (!ReadDigits(p, 3, &digits)) return false;
    *value = int32_t(digits);
    return true;
}

void WriteDigits(char* out, uint32_t value, size_t n) {
    for (size_t i = n; i > 0; --i) {
        out[i - 1] = char('0' + value % 10);
        value /= 10;
    }
}

void WriteSubCode(char* out, int32_t value) {
    if (value < 0) {
        out[0] = '-';
        WriteDigits(out + 1, uint32_t(-value), 2);
    } else {
        WriteDigits(out, uint32_t(value), 3);
    }
}

constexpr char kHexDigits[] = "0123456789abcdef";

void WriteHex(char* out, uint64_t value) {
    for (int i = 15; i >= 0; --i) {
        out[i] = kHexDigits[value & 0xF];
        value >>= 4;
    }
}

// Lower-case hex digits only: the writer never writes others.
struct HexValues {
    signed char of[256];
    constexpr HexValues() : of() {
        for (int i = 0; i < 256; ++i)
            of[i] = -1;
        for (int i = 0; i < 10; ++i)
            of['0' + i] = static_cast<signed char>(i);
        for (int i = 0; i < 6; ++i)
            of['a' + i] = static_cast<signed char>(10 + i);
    }
};
constexpr HexValues kHexValues;

bool ReadHex(const char* p, uint64_t* value) {
    uint64_t v = 0;
    int bad = 0;
    for (int i = 0; i < 16; ++i) {
        const int d = kHexValues.of[static_cast<unsigned char>(p[i])];
        bad |= d;
        v = (v << 4) | uint64_t(d & 0xF);
    }
    if (bad < 0) return false;
    *value = v;
    return true;
}

// --- time ----------------------------------------------------------------------------------

// Days since 1970-01-01 of a date of the proleptic Gregorian calendar (eras of 400 years).
int64_t DaysFromCivil(int64_t year, unsigned month, unsigned day) {
    year -= month <= 2;
    const int64_t era = (year >= 0 ? year : year - 399) / 400;
    const unsigned yearOfEra = unsigned(year - era * 400);
    const unsigned dayOfYear = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
    const unsigned dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    return era * 146097 + int64_t(dayOfEra) - 719468;
}

void CivilFromDays(int64_t days, int* year, int* month, int* day) {
    days += 719468;
    const int64_t era = (days >= 0 ? days : days - 146096) / 146097;
    const unsigned dayOfEra = unsigned(days - era * 146097);
    const unsigned yearOfEra =
        (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    const unsigned dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    const unsigned mp = (5 * dayOfYear + 2) / 153;
    *day = int(dayOfYear - (153 * mp + 2) / 5 + 1);
    *month = int(mp < 10 ? mp + 3 : mp - 9);
    *year = int(int64_t(yearOfEra) + era * 400 + (*month <= 2));
}

bool LeapYear(uint32_t year) {
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

// "YYYY-MM-DDThh:mm:ssZ" of a real instant between 1970 and the last 32-bit second.
bool ReadUtcTime(const char* p, int64_t* seconds) {
    static const unsigned kMonthDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    uint32_t year, month, day, hour, minute, second;
    if (!ReadDigits(p, 4, &year) || p[4] != '-' || !ReadDigits(p + 5, 2, &month) || p[7] != '-' ||
        !ReadDigits(p + 8, 2, &day) || p[10] != 'T' || !ReadDigits(p + 11, 2, &hour) ||
        p[13] != ':' || !ReadDigits(p + 14, 2, &minute) || p[16] != ':' ||
        !ReadDigits(p + 17, 2, &second) || p[19] != 'Z')
        return false;
    if (month < 1 || month > 12 || day < 1 || hour > 23 || minute > 59 || second > 59) return false;
    unsigned monthDays = kMonthDays[month - 1] + (month == 2 && LeapYear(year) ? 1 : 0);
    if (day > monthDays || year < 1970) return false;
    int64_t t = UtcSecondsOf(int(year), int(month), int(day), int(hour), int(minute), int(second));
    if (t > kLastTime) return false;
    *seconds = t;
    return true;
}

// --- parsing -------------------------------------------------------------------------------

// A line of the file for a message: at most 60 characters, anything unprintable as '?'.
std::string Shown(const char* line, size_t length) {
    std::string shown = "\"";
    for (size_t i = 0; i < length && i < 60; ++i) {
        unsigned char c = static_cast<unsigned char>(line[i]);
        shown += (c >= 32 && c < 127) ? char(c) : '?';
    }
    if (length > 60) shown += "...";
    return shown + "\"";
}

std::string KeyText(const LedgerKey& key) {
    char text[32];
    if (key.kind == KeyKind::LongText)
        std::snprintf(text, sizeof text, "text %06u", unsigned(key.itemCode));
    else
        std::snprintf(text, sizeof text, "item %06u %03d", unsigned(key.itemCode),
                      int(key.subCode));
    return text;
}

// Writes one entry line (without its line end) into out, which holds kEntryLineLength bytes.
void FormatEntryLine(char* out, const LedgerKey& key, uint64_t hash, int64_t time) {
    std::memcpy(out, key.kind == KeyKind::LongText ? kTextKind : kItemKind, 4);
    out[4] = ' ';
    WriteDigits(out + 5, key.itemCode, 6);
    out[11] = ' ';
    WriteSubCode(out + 12, key.subCode);
    out[15] = ' ';
    WriteHex(out + 16, hash);
    out[32] = ' ';
    char stamp[kTimeLength + 1];
    FormatUtcTime(time, stamp);
    std::memcpy(out + 33, stamp, kTimeLength);
}

bool ParseEntryLine(const char* line, size_t length, Ledger::Record* record) {
    if (length != kEntryLineLength || line[4] != ' ' || line[11] != ' ' || line[15] != ' ' ||
        line[32] != ' ')
        return false;
    if (std::memcmp(line, kItemKind, 4) == 0)
        record->key.kind = KeyKind::ItemRegister;
    else if (std::memcmp(line, kTextKind, 4) == 0)
        record->key.kind = KeyKind::LongText;
    else
        return false;
    return ReadDigits(line + 5, 6, &record->key.itemCode) &&
           ReadSubCode(line + 12, &record->key.subCode) && ValidKey(record->key) &&
           ReadHex(line + 16, &record->hash) && ReadUtcTime(line + 33, &record->time);
}

} // namespace

uint64_t HashBytes(const void* data, size_t size) {
    const unsigned char* p = static_cast<const unsigned char*>(data);
    uint64_t h = kMix3 ^ (uint64_t(size) * kMix1);
    size_t i = 0;
    for (; i + 8 <= size; i += 8)
        h = Absorb(h, LoadFullWord(p + i));
    if (i < size) h = Absorb(h, LoadWord(p + i, size - i));
    h ^= h >> 33;
    h *= kMix2;
    h ^= h >> 29;
    h *= kMix3;
    h ^= h >> 32;
    return h;
}

bool EntriesForItem(const char* wire, size_t count, ItemEntries* entries) {
    *entries = ItemEntries{};
    if (count == 0 || wire == nullptr) return false;
    // Wire positions: 0-1 master address, 2-4 "AGM"/"AGA"/"AGB", 5-10 item code, 11-13 sub code.
    if (wire[2] != 'A' || wire[3] != 'G') return false;
    LedgerKey key;
    if (!ReadDigits(wire + 5, 6, &key.itemCode) || !ReadSubCode(wire + 11, &key.subCode))
        return false;
    entries->itemRegister.key = key;
    entries->itemRegister.hash = HashBytes(wire, kWireRegisterSize);
    if (count > 1) {
        entries->hasText = true;
        entries->longText.key.kind = KeyKind::LongText;
        entries->longText.key.itemCode = key.itemCode;
        entries->longText.hash =
            HashBytes(wire + kWireRegisterSize, (count - 1) * kWireRegisterSize);
    }
    return true;
}

int64_t UtcSecondsOf(int year, int month, int day, int hour, int minute, int second) {
    return DaysFromCivil(year, unsigned(month), unsigned(day)) * 86400 + hour * 3600 + minute * 60 +
           second;
}

int64_t UtcSecondsNow() {
    platform::DateTime now = platform::UtcNow();
    return UtcSecondsOf(now.year, now.month, now.day, now.hour, now.minute, now.second);
}

void FormatUtcTime(int64_t seconds, char* out) {
    if (seconds < 0) seconds = 0;
    if (seconds > kLastTime) seconds = kLastTime;
    int year, month, day;
    CivilFromDays(seconds / 86400, &year, &month, &day);
    uint32_t inDay = uint32_t(seconds % 86400);
    WriteDigits(out, uint32_t(year), 4);
    out[4] = '-';
    WriteDigits(out + 5, uint32_t(month), 2);
    out[7] = '-';
    WriteDigits(out + 8, uint32_t(day), 2);
    out[10] = 'T';
    WriteDigits(out + 11, inDay / 3600, 2);
    out[13] = ':';
    WriteDigits(out + 14, inDay / 60 % 60, 2);
    out[16] = ':';
    WriteDigits(out + 17, inDay % 60, 2);
    out[19] = 'Z';
    out[20] = '\0';
}

// --- Ledger ----------------------------------------------------------------------------------

size_t Ledger::FindSlot(uint32_t packed) const {
    const size_t mask = slots_.size() - 1;
    size_t i = SlotIndexOf(packed, mask);
    while (slots_[i].key != 0 && slots_[i].key != packed)
        i = (i + 1) & mask;
    return i;
}

void Ledger::Grow() {
    std::vector<Slot> old;
    old.swap(slots_);
    slots_.assign(old.empty() ? 64 : old.size() * 2, Slot{0, 0, 0});
    for (const Slot& slot : old)
        if (slot.key != 0) slots_[FindSlot(slot.key)] = slot;
}

void Ledger::Put(const LedgerKey& key, uint64_t hash, int64_t time) {
    if ((size_ + 1) * 2 > slots_.size()) Grow();
    const uint32_t packed = Pack(key);
    Slot& slot = slots_[FindSlot(packed)];
    if (slot.key == 0) ++size_;
    slot.key = packed;
    slot.hash = hash;
    slot.time = uint32_t(std::min(std::max<int64_t>(time, 0), kLastTime));
}

void Ledger::RecordItem(const ItemEntries& entries, int64_t time) {
    Put(entries.itemRegister.key, entries.itemRegister.hash, time);
    if (entries.hasText) Put(entries.longText.key, entries.longText.hash, time);
}

bool Ledger::Find(const LedgerKey& key, Record* record) const {
    if (size_ == 0 || !ValidKey(key)) return false;
    const Slot& slot = slots_[FindSlot(Pack(key))];
    if (slot.key == 0) return false;
    if (record) *record = Record{key, slot.hash, int64_t(slot.time)};
    return true;
}

void Ledger::Clear() {
    slots_.clear();
    size_ = 0;
}

std::vector<Ledger::Record> Ledger::Records() const {
    std::vector<Record> records;
    records.reserve(size_);
    for (const Slot& slot : slots_)
        if (slot.key != 0) records.push_back(Record{Unpack(slot.key), slot.hash, slot.time});
    return records;
}

std::string Ledger::Serialize() const {
    std::vector<const Slot*> sorted;
    sorted.reserve(size_);
    for (const Slot& slot : slots_)
        if (slot.key != 0) sorted.push_back(&slot);
    std::sort(sorted.begin(), sorted.end(),
              [](const Slot* a, const Slot* b) { return a->key < b->key; });

    std::string text;
    text.reserve((sorted.size() + 2) * (kEntryLineLength + 2));
    text += kVersionLine;
    text += "\r\n";
    uint64_t sum = CheckLine(0, kVersionLine, sizeof kVersionLine - 1);
    char line[kEntryLineLength + 2];
    line[kEntryLineLength] = '\r';
    line[kEntryLineLength + 1] = '\n';
    for (const Slot* slot : sorted) {
        FormatEntryLine(line, Unpack(slot->key), slot->hash, slot->time);
        sum = CheckLine(sum, line, kEntryLineLength);
        text.append(line, sizeof line);
    }
    char end[64];
    char check[17];
    WriteHex(check, sum);
    check[16] = '\0';
    std::snprintf(end, sizeof end, "%s%zu %s\r\n", kEndKind, sorted.size(), check);
    text += end;
    return text;
}

LoadStatus Ledger::Parse(const char* data, size_t size, const char* name, std::string* message) {
    Clear();
    const std::string where = std::string(name ? name : "ledger") + ": ";
    auto damaged = [&](const std::string& why) {
        Clear();
        if (message) *message = where + why + kAfterDamage;
        return LoadStatus::Damaged;
    };

    size_t offset = 0;
    size_t lineNumber = 0;
    // The next line without its line end (CR LF or LF); false when the bytes end before a LF.
    auto nextLine = [&](const char** line, size_t* length) {
        if (offset >= size) return false;
        const void* lf = std::memchr(data + offset, '\n', size - offset);
        if (!lf) return false;
        size_t end = size_t(static_cast<const char*>(lf) - data);
        *line = data + offset;
        *length = end - offset;
        if (*length > 0 && (*line)[*length - 1] == '\r') --*length;
        offset = end + 1;
        ++lineNumber;
        return true;
    };

    const char* line = nullptr;
    size_t length = 0;
    if (!nextLine(&line, &length)) {
        return damaged(size == 0 ? "the file is empty" : "the first line is cut short");
    }
    const size_t prefixLength = sizeof kVersionPrefix - 1;
    if (length != sizeof kVersionLine - 1 || std::memcmp(line, kVersionLine, length) != 0) {
        if (length > prefixLength && std::memcmp(line, kVersionPrefix, prefixLength) == 0) {
            return damaged("format version " + Shown(line + prefixLength, length - prefixLength) +
                           " is not one this library reads (it reads version " +
                           std::to_string(kLedgerFormatVersion) + ")");
        }
        return damaged("not a ledger: the first line is " + Shown(line, length) + ", not \"" +
                       kVersionLine + "\"");
    }
    uint64_t sum = CheckLine(0, line, length);

    // The whole table at once: a file of n entries needs no growing while it is read (up to
    // a few million entries; a larger file, most likely not a ledger, grows as it is read).
    size_t expected = std::min<size_t>(size / (kEntryLineLength + 1), size_t(1) << 22);
    size_t capacity = 64;
    while (capacity < expected * 2)
        capacity *= 2;
    slots_.assign(capacity, Slot{0, 0, 0});

    const size_t endPrefixLength = sizeof kEndKind - 1;
    for (;;) {
        if (!nextLine(&line, &length)) {
            return damaged("the file is cut short after line " + std::to_string(lineNumber) +
                           " (its closing \"end\" line is missing)");
        }
        if (length > endPrefixLength && std::memcmp(line, kEndKind, endPrefixLength) == 0) {
            // "end <count> <check sum of the lines before it>"
            const char* p = line + endPrefixLength;
            const char* stop = line + length;
            uint64_t count = 0;
            const char* digits = p;
            while (p < stop && IsDigit(*p) && p - digits < 12)
                count = count * 10 + uint64_t(*p++ - '0');
            uint64_t check = 0;
            if (p == digits || p + 17 != stop || *p != ' ' || !ReadHex(p + 1, &check)) {
                return damaged("line " + std::to_string(lineNumber) +
                               " is not a closing line: " + Shown(line, length));
            }
            if (offset != size) {
                return damaged("there are bytes after the closing line " +
                               std::to_string(lineNumber));
            }
            if (count != size_) {
                return damaged("the closing line counts " + std::to_string(count) +
                               " entries, the file holds " + std::to_string(size_));
            }
            if (check != sum) {
                return damaged("the check sum of the closing line does not match the entries "
                               "(the file was changed by hand or damaged)");
            }
            return LoadStatus::Loaded;
        }
        Record record;
        if (!ParseEntryLine(line, length, &record)) {
            return damaged("line " + std::to_string(lineNumber) +
                           " is not an entry: " + Shown(line, length));
        }
        sum = CheckLine(sum, line, length);
        if (size_ * 2 + 2 > slots_.size()) Grow();
        const uint32_t packed = Pack(record.key);
        Slot& slot = slots_[FindSlot(packed)];
        if (slot.key != 0) {
            return damaged("line " + std::to_string(lineNumber) + " repeats the key " +
                           KeyText(record.key));
        }
        slot = Slot{record.hash, packed, uint32_t(record.time)};
        ++size_;
    }
}

LoadStatus Ledger::Load(const char* path, std::string* message) {
    Clear();
    errno = 0;
    std::FILE* file = std::fopen(path, "rb");
    if (!file) {
        if (errno == ENOENT) return LoadStatus::Missing;
        if (message)
            *message = std::string(path) + ": cannot be opened (" + std::strerror(errno) + ")" +
                       kAfterDamage;
        return LoadStatus::Damaged;
    }
    // One read into one buffer: a ledger of 100,000 items is about 5.5 MB.
    std::string data;
    if (std::fseek(file, 0, SEEK_END) == 0) {
        long length = std::ftell(file);
        if (length > 0) data.reserve(size_t(length));
        std::rewind(file);
    }
    char buffer[1 << 16];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0)
        data.append(buffer, n);
    const bool failed = std::ferror(file) != 0;
    std::fclose(file);
    if (failed) {
        if (message) *message = std::string(path) + ": cannot be read" + kAfterDamage;
        return LoadStatus::Damaged;
    }
    return Parse(data.data(), data.size(), path, message);
}

bool Ledger::Save(const char* path, std::string* message) const {
    const std::string text = Serialize();
    const std::string temporary = std::string(path) + ".tmp";
    auto failed = [&](const char* what) {
        std::remove(temporary.c_str());
        if (message) *message = temporary + ": " + what + "; " + path + " is left as it was";
        return false;
    };
    std::FILE* file = std::fopen(temporary.c_str(), "wb");
    if (!file) return failed("cannot be created");
    bool written = std::fwrite(text.data(), 1, text.size(), file) == text.size();
    written = std::fflush(file) == 0 && written;
    if (std::fclose(file) != 0) written = false;
    if (!written) return failed("cannot be written in full");
    if (!platform::RenameReplacing(temporary.c_str(), path))
        return failed("cannot be renamed over the ledger");
    return true;
}

bool Ledger::Forget(const char* path) {
    errno = 0;
    if (std::remove(path) == 0) return true;
    return errno == ENOENT;
}

// --- diff ------------------------------------------------------------------------------------

const char* SendReasonText(unsigned reasons) {
    if (reasons & kSendNew) return "new";
    const bool changedRegister = (reasons & kSendRegisterChanged) != 0;
    const bool changedText = (reasons & kSendTextChanged) != 0;
    if (changedRegister && changedText) return "register and text changed";
    if (changedRegister) return "register changed";
    if (changedText) return "text changed";
    return "";
}

unsigned DiffItem(const Ledger& ledger, const ItemEntries& entries) {
    Ledger::Record item;
    if (!ledger.Find(entries.itemRegister.key, &item)) return kSendNew;
    unsigned reasons = kSendNothing;
    if (item.hash != entries.itemRegister.hash) reasons |= kSendRegisterChanged;
    Ledger::Record text;
    if (entries.hasText &&
        (!ledger.Find(entries.longText.key, &text) || text.hash != entries.longText.hash))
        reasons |= kSendTextChanged;
    return reasons;
}

FileDiff DiffItems(const Ledger& ledger, const std::vector<ItemEntries>& items) {
    FileDiff diff;
    diff.reasons.reserve(items.size());
    // One mark per slot of the ledger's table: what the file still has.
    std::vector<unsigned char> seen(ledger.slots_.size(), 0);
    auto look = [&](const LedgerEntry& entry, uint64_t* hash) {
        if (ledger.size_ == 0 || !ValidKey(entry.key)) return false;
        const size_t i = ledger.FindSlot(Pack(entry.key));
        if (ledger.slots_[i].key == 0) return false;
        seen[i] = 1;
        *hash = ledger.slots_[i].hash;
        return true;
    };
    for (const ItemEntries& entries : items) {
        uint64_t hash = 0;
        unsigned reasons = kSendNothing;
        if (!look(entries.itemRegister, &hash))
            reasons = kSendNew;
        else if (hash != entries.itemRegister.hash)
            reasons |= kSendRegisterChanged;
        if (entries.hasText) {
            const bool known = look(entries.longText, &hash);
            if (reasons != kSendNew && (!known || hash != entries.longText.hash))
                reasons |= kSendTextChanged;
        }
        diff.reasons.push_back(reasons);
        if (reasons != kSendNothing) ++diff.toSend;
    }
    for (size_t i = 0; i < seen.size(); ++i)
        if (!seen[i] && ledger.slots_[i].key != 0)
            diff.stale.push_back(Unpack(ledger.slots_[i].key));
    std::sort(diff.stale.begin(), diff.stale.end(),
              [](const LedgerKey& a, const LedgerKey& b) { return Pack(a) < Pack(b); });
    return diff;
}

bool ItemConfirmed(size_t registerCount, const std::vector<size_t>& acceptedIndexes) {
    if (registerCount == 0) return false;
    std::vector<bool> accepted(registerCount, false);
    size_t distinct = 0;
    for (size_t index : acceptedIndexes) {
        if (index < registerCount && !accepted[index]) {
            accepted[index] = true;
            ++distinct;
        }
    }
    return distinct == registerCount;
}

// --- paths -----------------------------------------------------------------------------------

namespace {

bool EndsWithSeparator(const std::string& path) {
    return !path.empty() && (path.back() == '/' || path.back() == platform::kPathSeparator);
}

} // namespace

std::string LedgerFolderFor(const char* iniPath, const char* configuredFolder) {
    if (configuredFolder && configuredFolder[0] != '\0') return configuredFolder;
    std::string folder = iniPath ? iniPath : "";
    size_t cut = folder.find_last_of(std::string("/") + platform::kPathSeparator);
    folder.erase(cut == std::string::npos ? 0 : cut + 1);
    return folder + kDefaultLedgerFolder;
}

std::string LedgerFolder(const char* iniPath) {
    char configured[256];
    platform::ProfileString("config", kLedgerFolderKey, "", configured, sizeof configured, iniPath);
    return LedgerFolderFor(iniPath, configured);
}

std::string LedgerPath(const std::string& folder, const ScaleConfig& scale) {
    char address[kLogAddressNameMax + 1];
    AddressForFileName(address, sizeof address, scale.IpAddress);
    char name[kLogAddressNameMax + 48];
    std::snprintf(name, sizeof name, "%s_%d_%d.ledger", address, int(scale.RxPort),
                  int(scale.TxPort));
    std::string path = folder;
    if (!path.empty() && !EndsWithSeparator(path)) path += platform::kPathSeparator;
    return path + name;
}

} // namespace ledger
