#include "encoding/items_file.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "encoding/extended_item_register.h"
#include "encoding/number_text.h"

using encoding::ReadDecimal;
using encoding::ReadInteger;

namespace {

// The texts of the line being read, each at its longest; they are then packed into the block.
struct LineTexts {
    char description[37];    // 36 characters
    char description2[37];   // 36 characters
    char dateText[11];       // 10 characters
    char secondDateText[11]; // 10 characters
    char shortText[14];      // 13 characters
    char longText[2050];     // 2048 characters, an added ESC and the terminator
};

// The fields of one line, split in place. The first field skips the separators in front of
// it; after it every separator ends exactly one field, so two in a row give an empty one.
class LineFields {
  public:
    LineFields(char* line, char separator) : separator_(separator) {
        while (*line == separator)
            ++line;
        if (*line != '\0') rest_ = line;
    }
    // The next field, or null when the line has no more.
    char* Next() {
        char* field = rest_;
        if (!field) return nullptr;
        char* end = std::strchr(field, separator_);
        if (end) {
            *end = '\0';
            rest_ = end + 1;
        } else {
            rest_ = nullptr;
        }
        return field;
    }

  private:
    char separator_;
    char* rest_ = nullptr;
};

// Copies at most `limit` characters of a field; the block part is zero-filled and has room
// for the limit and its terminator.
template <size_t N> void KeepText(char (&part)[N], const char* field, size_t limit) {
    static_assert(N >= 2, "room for a character and the terminator");
    if (limit > N - 1) limit = N - 1;
    size_t length = 0;
    while (length < limit && field[length] != '\0')
        ++length;
    std::memcpy(part, field, length);
    part[length] = '\0';
}

// The last field of a line: up to its first CR, at most 2048 characters.
void KeepLongText(char (&part)[2050], const char* field) {
    size_t length = 0;
    while (length < size_t(kLongTextLimit) && field[length] != '\0' && field[length] != '\r') {
        ++length;
    }
    std::memcpy(part, field, length);
    part[length] = '\0';
}

// Reads a file line by line, a line being whatever its length. A line ends after an LF; in a
// file without any LF (old Mac files) it ends after a CR. A CR inside a line of a file that has
// LFs ends nothing, as it never did (the long text is cut there). A line keeps its line end and
// any NUL bytes; the fields are read up to its first NUL.
class LineReader {
  public:
    explicit LineReader(std::FILE* file) : file_(file) {
        // One look through the file decides the line end.
        bool hasLf = false;
        while (!hasLf && Fill())
            hasLf = std::memchr(chunk_, '\n', end_) != nullptr;
        lineEnd_ = hasLf ? '\n' : '\r';
        std::rewind(file_);
        begin_ = end_ = 0;
    }

    // The next line into `line`; false at the end of the file.
    bool Next(std::string& line) {
        line.clear();
        for (;;) {
            if (begin_ == end_ && !Fill()) return !line.empty();
            const char* start = chunk_ + begin_;
            const void* found = std::memchr(start, lineEnd_, end_ - begin_);
            if (!found) {
                line.append(start, end_ - begin_);
                begin_ = end_;
                continue;
            }
            size_t length = size_t(static_cast<const char*>(found) - start) + 1;
            line.append(start, length);
            begin_ += length;
            return true;
        }
    }

  private:
    bool Fill() {
        begin_ = 0;
        end_ = std::fread(chunk_, 1, sizeof chunk_, file_);
        return end_ > 0;
    }

    std::FILE* file_;
    char lineEnd_ = '\n';
    char chunk_[16384];
    size_t begin_ = 0;
    size_t end_ = 0;
};

// A growing array of zero-filled elements in one std::malloc block, cut to its size at the end.
// Growth by half keeps the peak near what the items hold.
template <typename T> class GrowingArray {
  public:
    ~GrowingArray() { std::free(data_); }
    // Room for `more` elements after the current ones, zero-filled; null when out of memory.
    T* Extend(size_t more) {
        if (more > capacity_ - size_) {
            size_t wanted = capacity_ + capacity_ / 2;
            if (wanted < size_ + more) wanted = size_ + more;
            if (wanted < 256) wanted = 256;
            if (wanted > SIZE_MAX / sizeof(T)) return nullptr;
            T* grown = static_cast<T*>(std::realloc(data_, wanted * sizeof(T)));
            if (!grown) return nullptr;
            data_ = grown;
            capacity_ = wanted;
        }
        T* room = data_ + size_;
        std::memset(static_cast<void*>(room), 0, more * sizeof(T));
        size_ += more;
        return room;
    }
    size_t Size() const { return size_; }
    T* Data() { return data_; }
    // Gives up the block, cut to its size; null when empty.
    T* Release() {
        T* block = data_;
        if (block && size_ < capacity_) {
            T* cut = static_cast<T*>(std::realloc(block, size_ * sizeof(T)));
            if (cut) block = cut;
        }
        data_ = nullptr;
        size_ = capacity_ = 0;
        return block;
    }

  private:
    T* data_ = nullptr;
    size_t size_ = 0;
    size_t capacity_ = 0;
};

// Appends one text and its terminator to the packed texts.
bool PackText(GrowingArray<char>& texts, const char* text) {
    size_t length = std::strlen(text) + 1;
    char* room = texts.Extend(length);
    if (!room) return false;
    std::memcpy(room, text, length);
    return true;
}

// The texts each kind of record takes from its line, in the order they are packed.
bool PackTexts(GrowingArray<char>& texts, const LineTexts& line, const ItemRecord*) {
    return PackText(texts, line.description) && PackText(texts, line.dateText) &&
           PackText(texts, line.longText);
}

bool PackTexts(GrowingArray<char>& texts, const LineTexts& line, const ExtendedItemRecord*) {
    return PackText(texts, line.description) && PackText(texts, line.description2) &&
           PackText(texts, line.dateText) && PackText(texts, line.secondDateText) &&
           PackText(texts, line.shortText) && PackText(texts, line.longText);
}

// Takes the next packed text and moves the cursor past it.
const char* Unpack(const char*& cursor) {
    const char* text = cursor;
    cursor += std::strlen(cursor) + 1;
    return text;
}

void PointAtTexts(ItemRecord& record, const char*& cursor) {
    record.description = Unpack(cursor);
    record.dateText = Unpack(cursor);
    record.longText = Unpack(cursor);
}

void PointAtTexts(ExtendedItemRecord& record, const char*& cursor) {
    record.description = Unpack(cursor);
    record.description2 = Unpack(cursor);
    record.dateText = Unpack(cursor);
    record.secondDateText = Unpack(cursor);
    record.shortText = Unpack(cursor);
    record.longText = Unpack(cursor);
}

bool OnlySeparators(const std::string& line, char separator) {
    for (char c : line)
        if (c != separator) return false;
    return true;
}

// Fields 2 to 11 of an items-file line.
void StoreItemFields(LineFields& fields, ItemRecord& record, LineTexts& block) {
    for (int number = 2; number <= 11; ++number) {
        char* field = fields.Next();
        if (!field) return;
        switch (number) {
        case 2:
            record.subCode = ReadInteger(field);
            break;
        case 3:
            record.amount = ReadDecimal(field);
            break;
        case 4:
            KeepText(block.description, field, 36);
            break;
        case 5:
            record.singleDigit = ReadInteger(field);
            break;
        case 6:
            record.fourDigits = ReadInteger(field);
            break;
        case 7:
            KeepText(block.dateText, field, 10);
            break;
        case 8:
            record.closingDigit = ReadInteger(field);
            break;
        case 9:
            record.extraNumber = ReadInteger(field);
            break;
        case 10:
            record.extraNumber2 = ReadInteger(field);
            break;
        case 11:
            KeepLongText(block.longText, field);
            break;
        }
    }
}

// Fields 2 to 20 of an extended-items line; true when the line has its long text field.
bool StoreExtendedItemFields(LineFields& fields, ExtendedItemRecord& record, LineTexts& block) {
    for (int number = 2; number <= 20; ++number) {
        char* field = fields.Next();
        if (!field) return false;
        switch (number) {
        case 2:
            record.itemCode = uint32_t(ReadInteger(field));
            break;
        case 3:
            record.subCode = ReadInteger(field);
            break;
        case 4:
            record.amount = ReadDecimal(field);
            break;
        case 5:
            KeepText(block.description, field, 36);
            break;
        case 6:
            KeepText(block.description2, field, 36);
            break;
        case 7:
            record.singleDigit = ReadInteger(field);
            break;
        case 8:
            record.fourDigits = ReadInteger(field);
            break;
        case 9:
            record.twoDigitsA = ReadInteger(field);
            break;
        case 10:
            record.twoDigitsB = ReadInteger(field);
            break;
        case 11:
            record.twoDigitsC = ReadInteger(field);
            break;
        case 12:
            record.secondAmount = ReadDecimal(field);
            break;
        case 13:
            KeepText(block.dateText, field, 10);
            break;
        case 14:
            KeepText(block.secondDateText, field, 10);
            break;
        case 15:
            record.thirdAmount = ReadDecimal(field);
            break;
        case 16:
            KeepText(block.shortText, field, 13);
            break;
        case 17:
            record.twoDigitsD = ReadInteger(field);
            break;
        case 18:
            record.twoDigitsE = ReadInteger(field);
            break;
        case 19:
            record.closingDigit = ReadInteger(field);
            break;
        case 20:
            KeepLongText(block.longText, field);
            break;
        }
    }
    return true;
}

// The two readers' common frame: reads the file line by line and hands each line that has
// fields to storeLine(first field, the other fields, record, texts); the texts it leaves are
// then packed. Records of lines of nothing but separators follow the others, blank.
template <typename Record, typename StoreLine>
int32_t ReadRecords(std::FILE* file, char separator, Record** records, ItemTextBlock** blocks,
                    StoreLine storeLine) {
    if (!file) return 0;
    LineReader reader(file);
    GrowingArray<Record> recordArray;
    GrowingArray<char> texts;
    LineTexts lineTexts;
    std::string line;
    size_t linesWithoutFields = 0;
    bool readable = true;
    while (readable && reader.Next(line)) {
        if (recordArray.Size() + linesWithoutFields >= size_t(INT32_MAX)) break;
        LineFields fields(&line[0], separator);
        char* first = fields.Next();
        if (!first) {
            // A line of separators alone zeroes the result; one that a NUL ends before its
            // first field is skipped, so one damaged line does not cost the whole file.
            if (OnlySeparators(line, separator)) ++linesWithoutFields;
            continue;
        }
        Record* record = recordArray.Extend(1);
        if (!record) {
            readable = false;
            break;
        }
        std::memset(&lineTexts, 0, sizeof lineTexts);
        storeLine(first, fields, *record, lineTexts);
        readable = PackTexts(texts, lineTexts, record);
    }
    std::fclose(file);
    std::memset(&lineTexts, 0, sizeof lineTexts);
    for (size_t i = 0; readable && i < linesWithoutFields; ++i)
        readable =
            recordArray.Extend(1) && PackTexts(texts, lineTexts, static_cast<Record*>(nullptr));
    const size_t count = recordArray.Size();
    *records = nullptr;
    *blocks = nullptr;
    if (!readable || count == 0) return 0;
    Record* recordBlock = recordArray.Release();
    char* textBlock = texts.Release();
    const char* cursor = textBlock;
    for (size_t i = 0; i < count; ++i)
        PointAtTexts(recordBlock[i], cursor);
    *records = recordBlock;
    *blocks = reinterpret_cast<ItemTextBlock*>(textBlock);
    return linesWithoutFields == 0 ? int32_t(count) : 0;
}

} // namespace

int32_t ReadItemsFile(std::FILE* file, ItemRecord** records, ItemTextBlock** blocks) {
    return ReadRecords<ItemRecord>(
        file, ',', records, blocks,
        [](char* first, LineFields& fields, ItemRecord& record, LineTexts& block) {
            record.itemCode = uint32_t(ReadInteger(first));
            StoreItemFields(fields, record, block);
        });
}

int32_t ReadExtendedItemsStream(std::FILE* file, unsigned codePage, ExtendedItemRecord** records,
                                ItemTextBlock** blocks) {
    return ReadRecords<ExtendedItemRecord>(
        file, '|', records, blocks,
        [codePage](char* first, LineFields& fields, ExtendedItemRecord& record, LineTexts& block) {
            record.registerKind = first[0];
            bool hasLongText = StoreExtendedItemFields(fields, record, block);
            // The scale finds the end of a long text by its ESC, except under code page 936.
            // A line without the field keeps an empty text, as every field it lacks.
            if (hasLongText && codePage != 936 && !std::strchr(block.longText, kTextEnd)) {
                size_t length = std::strlen(block.longText);
                block.longText[length] = kTextEnd;
                block.longText[length + 1] = '\0';
            }
        });
}

void ReleaseItemArrays(void* records, ItemTextBlock* blocks) {
    std::free(records);
    std::free(static_cast<void*>(blocks));
}
