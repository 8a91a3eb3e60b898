#include "encoding/items_file.h"

#include <cstdlib>
#include <cstring>

#include "encoding/extended_item_register.h"
#include "encoding/number_text.h"
#include "platform/platform.h"

using encoding::ReadDecimal;
using encoding::ReadInteger;

namespace {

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

// Counts the lines of a file as fgets reads them with a buffer of `lineSize` bytes: a longer
// line is read in pieces, each one a line of its own.
int32_t CountLines(std::FILE* file, char* line, int lineSize) {
    int32_t count = 0;
    while (count < INT32_MAX && std::fgets(line, lineSize, file))
        ++count;
    std::rewind(file);
    return count;
}

template <typename Record>
bool AllocateArrays(int32_t count, Record** records, ItemTextBlock** blocks) {
    *records = nullptr;
    *blocks = nullptr;
    if (count < 1) return false;
    Record* recordArray = static_cast<Record*>(std::calloc(size_t(count), sizeof(Record)));
    auto* blockArray =
        static_cast<ItemTextBlock*>(std::calloc(size_t(count), sizeof(ItemTextBlock)));
    if (!recordArray || !blockArray) {
        std::free(recordArray);
        std::free(blockArray);
        return false;
    }
    *records = recordArray;
    *blocks = blockArray;
    return true;
}

void PointAtTexts(ItemRecord& record, ItemTextBlock& block) {
    record.description = block.description;
    record.dateText = block.dateText;
    record.longText = block.longText;
}

void PointAtTexts(ExtendedItemRecord& record, ItemTextBlock& block) {
    record.description = block.description;
    record.description2 = block.description2;
    record.dateText = block.dateText;
    record.secondDateText = block.secondDateText;
    record.shortText = block.shortText;
    record.longText = block.longText;
}

// Fields 2 to 11 of an items-file line.
void StoreItemFields(LineFields& fields, ItemRecord& record, ItemTextBlock& block) {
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
bool StoreExtendedItemFields(LineFields& fields, ExtendedItemRecord& record, ItemTextBlock& block) {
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

// The two readers' common frame: counts the lines, allocates the arrays and hands each line
// that has fields to storeLine(first field, the other fields, record, block).
template <typename Record, int LineSize, typename StoreLine>
int32_t ReadRecords(std::FILE* file, char separator, Record** records, ItemTextBlock** blocks,
                    StoreLine storeLine) {
    if (!file) return 0;
    char line[LineSize];
    int32_t count = CountLines(file, line, sizeof line);
    Record* recordArray = nullptr;
    ItemTextBlock* blockArray = nullptr;
    bool readable = AllocateArrays(count, &recordArray, &blockArray);
    bool everyLineHasFields = true;
    int32_t index = 0;
    // The count bounds the items even if the file has grown since it was counted.
    while (readable && index < count && std::fgets(line, sizeof line, file)) {
        LineFields fields(line, separator);
        char* first = fields.Next();
        if (!first) {
            everyLineHasFields = false;
            continue;
        }
        PointAtTexts(recordArray[index], blockArray[index]);
        storeLine(first, fields, recordArray[index], blockArray[index]);
        ++index;
    }
    // Records of lines without fields, or gone since the count, point at their empty texts.
    for (int32_t i = index; readable && i < count; ++i)
        PointAtTexts(recordArray[i], blockArray[i]);
    std::fclose(file);
    *records = recordArray;
    *blocks = blockArray;
    return readable && everyLineHasFields ? count : 0;
}

} // namespace

int32_t ReadItemsFile(std::FILE* file, ItemRecord** records, ItemTextBlock** blocks) {
    return ReadRecords<ItemRecord, kItemsLineSize>(
        file, ',', records, blocks,
        [](char* first, LineFields& fields, ItemRecord& record, ItemTextBlock& block) {
            record.itemCode = uint32_t(ReadInteger(first));
            StoreItemFields(fields, record, block);
        });
}

int32_t ReadExtendedItemsStream(std::FILE* file, unsigned codePage, ExtendedItemRecord** records,
                                ItemTextBlock** blocks) {
    return ReadRecords<ExtendedItemRecord, kExtendedItemsLineSize>(
        file, '|', records, blocks,
        [codePage](char* first, LineFields& fields, ExtendedItemRecord& record,
                   ItemTextBlock& block) {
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

int32_t ReadExtendedItemsFile(const char* prefix, ExtendedItemRecord** records,
                              ItemTextBlock** blocks) {
    char path[1024];
    int length = std::snprintf(path, sizeof path, "%s.%ckestrolanItems2.txt", prefix ? prefix : "",
                               platform::kPathSeparator);
    if (length < 0 || length >= int(sizeof path)) return 0;
    std::FILE* file = std::fopen(path, "rb");
    if (!file) return 0;
    return ReadExtendedItemsStream(file, platform::AnsiCodePage(), records, blocks);
}

void ReleaseItemArrays(void* records, ItemTextBlock* blocks) {
    std::free(records);
    std::free(blocks);
}
