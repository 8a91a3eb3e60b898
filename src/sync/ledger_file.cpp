#include "sync/ledger_file.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "log/send_log.h" // AddressForFileName: ledgers are named as safely as the send logs
#include "platform/file_lock.h"
#include "platform/platform.h"
#include "platform/utc_time.h"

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
constexpr size_t kTimeAt = 33;
constexpr size_t kTimeLength = platform::kUtcTextLength;
// No line of a ledger is longer than an entry line and its CR: a longer one is damage as soon as
// so many bytes pass without a LF, so reading never holds more than one chunk of a file.
constexpr size_t kLongestLine = kEntryLineLength + 1;
constexpr size_t kReadChunk = size_t(1) << 16;
// Room for as many entries as the file's size can hold, up to this many (a ledger of 100,000
// items with their long texts), is made once its first entry has been read; a longer file
// grows the table as its entries are read, so a large file that is no ledger costs at most this.
constexpr size_t kMostReservedEntries = size_t(1) << 18;

inline uint64_t RotateLeft(uint64_t v, int bits) {
    return (v << bits) | (v >> (64 - bits));
}

// The closing line's check sum: every line before it, without its line end, in order, so that
// a file whose line ends were changed from CR LF to LF still reads.
inline uint64_t ChainLine(uint64_t check, uint64_t lineHash) {
    return RotateLeft(check ^ lineHash, 23) * 0x9E3779B185EBCA87ull;
}
inline uint64_t CheckLine(uint64_t check, const char* line, size_t length) {
    return ChainLine(check, HashBytes(line, length));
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

// "YYYY-MM-DDThh:mm:ssZ" of a real instant between 1970 and the last 32-bit second.
bool ReadUtcTime(const char* p, int64_t* seconds) {
    uint32_t year, month, day, hour, minute, second;
    if (!ReadDigits(p, 4, &year) || p[4] != '-' || !ReadDigits(p + 5, 2, &month) || p[7] != '-' ||
        !ReadDigits(p + 8, 2, &day) || p[10] != 'T' || !ReadDigits(p + 11, 2, &hour) ||
        p[13] != ':' || !ReadDigits(p + 14, 2, &minute) || p[16] != ':' ||
        !ReadDigits(p + 17, 2, &second) || p[19] != 'Z')
        return false;
    if (month < 1 || month > 12 || day < 1 || hour > 23 || minute > 59 || second > 59) return false;
    if (int(day) > platform::DaysInMonth(int(year), int(month)) || year < 1970) return false;
    const int64_t t = platform::UtcSecondsOf(int(year), int(month), int(day), int(hour),
                                             int(minute), int(second));
    if (t > Ledger::kLastTime) return false;
    *seconds = t;
    return true;
}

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

// The time text of the last record written: a sync gives one time to all it records, so most
// lines repeat the line before's.
struct StampCache {
    int64_t time = -1;
    char text[kTimeLength + 1] = {};
};

// One entry line (without its line end) into out, which holds kEntryLineLength bytes.
void FormatEntryLine(char* out, const Ledger::Record& record, StampCache& stamp) {
    std::memcpy(out, record.key.kind == KeyKind::LongText ? kTextKind : kItemKind, 4);
    out[4] = ' ';
    WriteDigits(out + 5, record.key.itemCode, 6);
    out[11] = ' ';
    WriteSubCode(out + 12, record.key.subCode);
    out[15] = ' ';
    WriteHex(out + 16, record.hash);
    out[32] = ' ';
    const int64_t time = std::min(std::max<int64_t>(record.time, 0), Ledger::kLastTime);
    if (time != stamp.time) {
        platform::FormatUtcSeconds(time, stamp.text);
        stamp.time = time;
    }
    std::memcpy(out + kTimeAt, stamp.text, kTimeLength);
}

// The lines of a ledger, from bytes in memory or from a file read in chunks, each checked as
// the format wants it: the version line first, entry lines, and the closing line, which must
// count them, match their check sum and end the file.
class LedgerReader {
  public:
    enum Step { kEntry, kEnd, kDamaged };

    LedgerReader(const char* data, size_t size, const char* name)
        : data_(data), size_(size), name_(name ? name : "ledger") {}
    LedgerReader(std::FILE* file, const char* name)
        : file_(file), buffer_(kReadChunk), name_(name ? name : "ledger") {}

    // The next entry, the end of a whole file, or damage (see Message).
    Step Next(Ledger::Record* record) {
        if (entries_ == 0 && lineNumber_ == 0 && !ReadVersionLine()) return kDamaged;
        const char* line = nullptr;
        size_t length = 0;
        if (!NextLine(&line, &length)) {
            if (!message_.empty()) return kDamaged;
            return Damage("the file is cut short after line " + std::to_string(lineNumber_) +
                          " (its closing \"end\" line is missing)");
        }
        const size_t endPrefix = sizeof kEndKind - 1;
        if (length > endPrefix && std::memcmp(line, kEndKind, endPrefix) == 0)
            return ReadEndLine(line, length);
        if (!ParseEntryLine(line, length, record)) {
            return Damage("line " + std::to_string(lineNumber_) +
                          " is not an entry: " + Shown(line, length));
        }
        lastHash_ = HashBytes(line, length);
        sum_ = ChainLine(sum_, lastHash_);
        ++entries_;
        lastLine_ = line;
        return kEntry;
    }

    // The line of the entry that Next gave last, valid until Next is called again, and its
    // hash (a whole ledger's next writer chains the same line hashes).
    const char* LastEntryLine() const { return lastLine_; }
    uint64_t LastEntryHash() const { return lastHash_; }

    Step Damage(const std::string& why) {
        message_ = name_ + ": " + why + kAfterDamage;
        return kDamaged;
    }
    const std::string& Message() const { return message_; }
    size_t LineNumber() const { return lineNumber_; }

  private:
    bool ReadVersionLine() {
        const char* line = nullptr;
        size_t length = 0;
        if (!NextLine(&line, &length)) {
            if (message_.empty())
                Damage(size_ == 0 ? "the file is empty" : "the first line is cut short");
            return false;
        }
        const size_t prefixLength = sizeof kVersionPrefix - 1;
        if (length != sizeof kVersionLine - 1 || std::memcmp(line, kVersionLine, length) != 0) {
            if (length > prefixLength && std::memcmp(line, kVersionPrefix, prefixLength) == 0) {
                Damage("format version " + Shown(line + prefixLength, length - prefixLength) +
                       " is not one this library reads (it reads version " +
                       std::to_string(kLedgerFormatVersion) + ")");
            } else {
                Damage("not a ledger: the first line is " + Shown(line, length) + ", not \"" +
                       kVersionLine + "\"");
            }
            return false;
        }
        sum_ = CheckLine(0, line, length);
        return true;
    }

    // "end <count> <check sum of the lines before it>"
    Step ReadEndLine(const char* line, size_t length) {
        const char* p = line + sizeof kEndKind - 1;
        const char* stop = line + length;
        uint64_t count = 0;
        const char* digits = p;
        while (p < stop && IsDigit(*p) && p - digits < 12)
            count = count * 10 + uint64_t(*p++ - '0');
        uint64_t check = 0;
        if (p == digits || p + 17 != stop || *p != ' ' || !ReadHex(p + 1, &check)) {
            return Damage("line " + std::to_string(lineNumber_) +
                          " is not a closing line: " + Shown(line, length));
        }
        if (!AtEndOfBytes())
            return Damage("there are bytes after the closing line " + std::to_string(lineNumber_));
        if (count != entries_) {
            return Damage("the closing line counts " + std::to_string(count) +
                          " entries, the file holds " + std::to_string(entries_));
        }
        if (check != sum_) {
            return Damage("the check sum of the closing line does not match the entries "
                          "(the file was changed by hand or damaged)");
        }
        return kEnd;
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
        if (!ReadItemCode(line + 5, &record->key.itemCode) ||
            !ReadSubCode(line + 12, &record->key.subCode) || !ValidKey(record->key) ||
            !ReadHex(line + 16, &record->hash))
            return false;
        // A sync writes one time for all it records, so most lines repeat the line before's.
        const char* stamp = line + kTimeAt;
        if (haveTime_ && std::memcmp(stamp, lastStamp_, kTimeLength) == 0) {
            record->time = lastTime_;
            return true;
        }
        if (!ReadUtcTime(stamp, &record->time)) return false;
        std::memcpy(lastStamp_, stamp, kTimeLength);
        lastTime_ = record->time;
        haveTime_ = true;
        return true;
    }

    // The next line without its line end (CR LF or LF); false when the bytes end before a LF,
    // the line is longer than any of a ledger, or the file cannot be read (then with a message).
    bool NextLine(const char** line, size_t* length) {
        for (;;) {
            const size_t left = size_ - taken_;
            const void* lf =
                left > 0 ? std::memchr(data_ + taken_, '\n', std::min(left, kLongestLine + 1))
                         : nullptr;
            if (!lf && left > kLongestLine) {
                Damage("line " + std::to_string(lineNumber_ + 1) +
                       " is longer than any line of a ledger (no line end in its first " +
                       std::to_string(kLongestLine + 1) +
                       " bytes): " + Shown(data_ + taken_, left));
                return false;
            }
            if (lf) {
                const size_t end = size_t(static_cast<const char*>(lf) - data_);
                *line = data_ + taken_;
                *length = end - taken_;
                if (*length > 0 && (*line)[*length - 1] == '\r') --*length;
                taken_ = end + 1;
                ++lineNumber_;
                return true;
            }
            if (!Refill()) return false;
        }
    }

    // Moves what is left of the buffer to its front and reads more behind it.
    bool Refill() {
        if (!file_ || atEnd_) {
            atEnd_ = true;
            return false;
        }
        const size_t left = size_ - taken_;
        // What is left is the start of one line, which NextLine holds to kLongestLine bytes.
        if (left > 0 && taken_ > 0) std::memmove(buffer_.data(), buffer_.data() + taken_, left);
        const size_t n = std::fread(buffer_.data() + left, 1, buffer_.size() - left, file_);
        data_ = buffer_.data();
        size_ = left + n;
        taken_ = 0;
        if (n == 0) {
            atEnd_ = true;
            if (std::ferror(file_)) Damage("cannot be read");
            return false;
        }
        return true;
    }

    bool AtEndOfBytes() {
        if (taken_ < size_) return false;
        if (!file_) return true;
        return !Refill() && size_ == taken_ && message_.empty();
    }

    const char* data_ = nullptr;
    size_t size_ = 0;
    size_t taken_ = 0;
    const char* lastLine_ = nullptr;
    uint64_t lastHash_ = 0;
    std::FILE* file_ = nullptr;
    std::vector<char> buffer_;
    bool atEnd_ = false;
    std::string name_;
    std::string message_;
    size_t lineNumber_ = 0;
    size_t entries_ = 0;
    uint64_t sum_ = 0;
    bool haveTime_ = false;
    char lastStamp_[kTimeLength] = {};
    int64_t lastTime_ = 0;
};

// Room for the entries that a file of `size` bytes can hold, up to kMostReservedEntries.
size_t EntriesToReserve(size_t size) {
    return std::min(size / (kEntryLineLength + 1), kMostReservedEntries);
}

// The entries of the reader's ledger into `ledger`, which gets room for `reserve` of them once
// the first entry has been read: a file that is no ledger from its first lines costs none.
LoadStatus ReadInto(LedgerReader& reader, size_t reserve, Ledger* ledger, std::string* message) {
    // Each entry goes into the table a few lines after it was read, its slot fetched from
    // memory meanwhile.
    constexpr size_t kAhead = 8;
    struct Pending {
        Ledger::Record record;
        size_t line;
    } pending[kAhead];
    size_t read = 0, inserted = 0;
    auto insertOne = [&] {
        const Pending& p = pending[inserted++ % kAhead];
        if (ledger->Insert(p.record.key, p.record.hash, p.record.time)) return true;
        reader.Damage("line " + std::to_string(p.line) + " repeats the key " +
                      KeyText(p.record.key));
        return false;
    };
    for (;;) {
        Pending& next = pending[read % kAhead];
        const LedgerReader::Step step = reader.Next(&next.record);
        bool whole = true;
        if (step == LedgerReader::kEntry) {
            if (read == 0) ledger->Reserve(reserve);
            next.line = reader.LineNumber();
            ledger->Prefetch(next.record.key);
            ++read;
            if (read - inserted < kAhead || insertOne()) continue;
            whole = false;
        }
        // The entries still pending come before the line that ended the reading: a key they
        // repeat is the first fault of the file.
        while (whole && inserted < read)
            whole = insertOne();
        if (whole && step == LedgerReader::kEnd) return LoadStatus::Loaded;
        ledger->Clear();
        if (message) *message = reader.Message();
        return LoadStatus::Damaged;
    }
}

// The lines of a new file, written through a buffer, with their check sum and count.
class LedgerWriter {
  public:
    explicit LedgerWriter(std::FILE* file) : file_(file) {
        buffer_.reserve(kReadChunk + 128);
        Line(kVersionLine, sizeof kVersionLine - 1);
    }
    void Entry(const Ledger::Record& record) {
        char line[kEntryLineLength];
        FormatEntryLine(line, record, stamp_);
        Line(line, sizeof line);
        ++count_;
    }
    // An entry line of a whole ledger, as it was read, with its hash.
    void EntryLine(const char* line, uint64_t lineHash) {
        sum_ = ChainLine(sum_, lineHash);
        Append(line, kEntryLineLength);
        ++count_;
    }
    // The closing line; false when anything could not be written.
    bool Close() {
        char end[64];
        char check[17];
        WriteHex(check, sum_);
        check[16] = '\0';
        std::snprintf(end, sizeof end, "%s%zu %s\r\n", kEndKind, count_, check);
        buffer_ += end;
        Flush();
        return ok_ && std::fflush(file_) == 0;
    }

  private:
    void Line(const char* line, size_t length) {
        sum_ = CheckLine(sum_, line, length);
        Append(line, length);
    }
    void Append(const char* line, size_t length) {
        buffer_.append(line, length);
        buffer_ += "\r\n";
        if (buffer_.size() >= kReadChunk) Flush();
    }
    void Flush() {
        if (std::fwrite(buffer_.data(), 1, buffer_.size(), file_) != buffer_.size()) ok_ = false;
        buffer_.clear();
    }

    std::FILE* file_;
    std::string buffer_;
    StampCache stamp_;
    uint64_t sum_ = 0;
    size_t count_ = 0;
    bool ok_ = true;
};

// The entries of the file at `path` (when it is a whole ledger, sorted as written) merged with
// `records`, which win for a key both have. False when the old file is not a whole sorted
// ledger; the writer then holds a part and must be started over.
bool WriteMerged(std::FILE* old, const char* path, const std::vector<Ledger::Record>& records,
                 LedgerWriter& writer) {
    LedgerReader reader(old, path);
    size_t next = 0;
    uint32_t previous = 0;
    for (;;) {
        Ledger::Record record;
        const LedgerReader::Step step = reader.Next(&record);
        if (step == LedgerReader::kDamaged) return false;
        if (step == LedgerReader::kEnd) break;
        const uint32_t packed = PackKey(record.key);
        if (packed <= previous) return false; // not as this library writes it
        previous = packed;
        while (next < records.size() && PackKey(records[next].key) < packed)
            writer.Entry(records[next++]);
        if (next < records.size() && PackKey(records[next].key) == packed)
            writer.Entry(records[next++]);
        else
            writer.EntryLine(reader.LastEntryLine(), reader.LastEntryHash());
    }
    while (next < records.size())
        writer.Entry(records[next++]);
    return true;
}

bool EndsWithSeparator(const std::string& path) {
    return !path.empty() && (path.back() == '/' || path.back() == platform::kPathSeparator);
}

} // namespace

LoadStatus ParseLedger(const char* data, size_t size, const char* name, Ledger* ledger,
                       std::string* message) {
    ledger->Clear();
    LedgerReader reader(data, size, name);
    return ReadInto(reader, EntriesToReserve(size), ledger, message);
}

LoadStatus LoadLedger(const char* path, Ledger* ledger, std::string* message) {
    ledger->Clear();
    if (platform::IsFolder(path)) {
        if (message)
            *message = std::string(path) +
                       ": is a folder, not a file; nothing sent to this scale could be "
                       "recorded, so it is sent nothing";
        return LoadStatus::Unusable;
    }
    errno = 0;
    std::FILE* file = std::fopen(path, "rb");
    if (!file) {
        if (errno == ENOENT) return LoadStatus::Missing;
        if (message)
            *message = std::string(path) + ": cannot be opened (" + std::strerror(errno) + ")" +
                       kAfterDamage;
        return LoadStatus::Damaged;
    }
    size_t reserve = 0;
    if (std::fseek(file, 0, SEEK_END) == 0) {
        const long length = std::ftell(file);
        if (length > 0) reserve = EntriesToReserve(size_t(length));
        std::rewind(file);
    }
    LedgerReader reader(file, path);
    const LoadStatus status = ReadInto(reader, reserve, ledger, message);
    std::fclose(file);
    return status;
}

std::string SerializeLedger(const Ledger& ledger) {
    std::string text;
    const std::vector<Ledger::Record> records = ledger.SortedRecords();
    text.reserve((records.size() + 2) * (kEntryLineLength + 2));
    text += kVersionLine;
    text += "\r\n";
    uint64_t sum = CheckLine(0, kVersionLine, sizeof kVersionLine - 1);
    char line[kEntryLineLength + 2];
    line[kEntryLineLength] = '\r';
    line[kEntryLineLength + 1] = '\n';
    StampCache stamp;
    for (const Ledger::Record& record : records) {
        FormatEntryLine(line, record, stamp);
        sum = CheckLine(sum, line, kEntryLineLength);
        text.append(line, sizeof line);
    }
    char end[64];
    char check[17];
    WriteHex(check, sum);
    check[16] = '\0';
    std::snprintf(end, sizeof end, "%s%zu %s\r\n", kEndKind, records.size(), check);
    text += end;
    return text;
}

bool SaveLedger(const char* path, bool keepFile, const std::vector<Ledger::Record>& records,
                std::string* message) {
    const std::string temporary = platform::UniqueTemporaryPath(path);
    auto failed = [&](const char* what) {
        std::remove(temporary.c_str());
        if (message) *message = temporary + ": " + what + "; " + path + " is left as it was";
        return false;
    };
    std::FILE* file = std::fopen(temporary.c_str(), "wb");
    if (!file) return failed("cannot be created");
    bool written = false;
    {
        std::FILE* old = keepFile ? std::fopen(path, "rb") : nullptr;
        LedgerWriter writer(file);
        bool merged = true;
        if (old) {
            merged = WriteMerged(old, path, records, writer);
        } else {
            for (const Ledger::Record& record : records)
                writer.Entry(record);
        }
        if (old) std::fclose(old);
        if (merged) {
            written = writer.Close();
        } else {
            // The old file is no whole ledger any more: start over with what this sync knows.
            std::fclose(file);
            file = std::fopen(temporary.c_str(), "wb");
            if (!file) return failed("cannot be created");
            LedgerWriter fresh(file);
            for (const Ledger::Record& record : records)
                fresh.Entry(record);
            written = fresh.Close();
        }
    }
    if (std::fclose(file) != 0) written = false;
    if (!written) return failed("cannot be written in full");
    if (!platform::RenameReplacing(temporary.c_str(), path))
        return failed("cannot be renamed over the ledger");
    return true;
}

bool SaveLedger(const Ledger& ledger, const char* path, std::string* message) {
    return SaveLedger(path, false, ledger.SortedRecords(), message);
}

bool ForgetLedger(const char* path) {
    errno = 0;
    if (std::remove(path) == 0) return true;
    return errno == ENOENT;
}

std::string LedgerFolderFor(const char* iniPath, const char* configuredFolder) {
    if (configuredFolder && configuredFolder[0] != '\0') return configuredFolder;
    std::string folder = iniPath ? iniPath : "";
    size_t cut = folder.find_last_of(std::string("/") + platform::kPathSeparator);
    folder.erase(cut == std::string::npos ? 0 : cut + 1);
    return folder + kDefaultLedgerFolder;
}

std::string LedgerFolder(const char* iniPath, std::string* problem) {
    const std::string configured = ConfiguredLedgerFolder(iniPath);
    if (problem) *problem = LedgerFolderProblem(configured, iniPath ? iniPath : "");
    return LedgerFolderFor(iniPath, configured.c_str());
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

std::string LedgerLockPath(const std::string& path) {
    return path + ".lock";
}

} // namespace ledger
