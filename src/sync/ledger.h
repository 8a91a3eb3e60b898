// The ledger of one scale: for every item register and every long text that the scale accepted,
// a hash of the exact bytes it received and when. A sync compares an items file with it and
// sends the scale only what differs; the job records what the scale confirmed and saves the
// ledger when the scale's worker ends.
//
// Pure: files, hashes and keys only. Nothing here connects to a scale or knows a job.
// The file format is written down in docs/ledger.md; change kLedgerFormatVersion with it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "kestrolan.h"

namespace ledger {

constexpr int kLedgerFormatVersion = 1;
constexpr size_t kWireRegisterSize = 130;     // the master address and 128 register characters
constexpr uint32_t kLargestItemCode = 999999; // six digits in every item register
constexpr int kSmallestSubCode = -99;         // three characters: "-99" ...
constexpr int kLargestSubCode = 999;          // ... to "999"

// --- keys and hashes ------------------------------------------------------------------------

enum class KeyKind : uint8_t {
    ItemRegister, // the "AG" (or "AGM") register of an item: item code and sub code
    LongText,     // all "X4" registers of an item as one unit: item code only (sub code 0)
};

// The numbers as the item register carries them (its six-digit item code, its three-character
// sub code), not as the host wrote them: the scale files an item under what it receives, so
// item codes that the register cuts to the same six digits are one key, as they are one item
// on the scale. Text registers carry no sub code; a long-text key has sub code 0.
struct LedgerKey {
    KeyKind kind = KeyKind::ItemRegister;
    uint32_t itemCode = 0; // 0 to kLargestItemCode
    int32_t subCode = 0;   // kSmallestSubCode to kLargestSubCode; 0 for LongText

    bool operator==(const LedgerKey& other) const {
        return kind == other.kind && itemCode == other.itemCode && subCode == other.subCode;
    }
};

// A 64-bit hash of bytes, the same on every platform and build. It is part of the file format:
// changing it makes every ledger on disk look different (every item sent again), so it changes
// only with kLedgerFormatVersion.
uint64_t HashBytes(const void* data, size_t size);

struct LedgerEntry {
    LedgerKey key;
    uint64_t hash = 0;
};

// What one item gives the ledger of one scale.
struct ItemEntries {
    LedgerEntry itemRegister;
    bool hasText = false; // false when the item sent no text registers
    LedgerEntry longText; // valid when hasText
};

// The entries of one item for one scale, from the registers exactly as that scale receives them
// (kWireRegisterSize bytes each, back to back, master address and group included): the item
// register first, then its text registers in piece order. The item register's bytes give the
// item key's hash; the text registers, taken together as one run of bytes, the text key's.
// False when `count` is 0 or the first register is not an item register ("AG" after the
// address, six digits of item code, a sub code of three characters).
bool EntriesForItem(const char* wire, size_t count, ItemEntries* entries);

// --- time ------------------------------------------------------------------------------------

// Seconds since 1970-01-01T00:00:00Z. The ledger keeps times from 1970 to 2105.
int64_t UtcSecondsOf(int year, int month, int day, int hour, int minute, int second);
int64_t UtcSecondsNow();
// "2024-05-01T12:00:00Z"; `out` needs 21 bytes.
void FormatUtcTime(int64_t seconds, char* out);

// --- the ledger --------------------------------------------------------------------------------

struct FileDiff;
struct ItemEntries;

enum class LoadStatus {
    Loaded,  // the file was read
    Missing, // there was no file: a scale that has not been synced (no message)
    Damaged, // the file could not be read or is not a whole ledger: see the message
};

class Ledger {
  public:
    struct Record {
        LedgerKey key;
        uint64_t hash;
        int64_t time; // UTC seconds (UtcSecondsOf)
    };

    Ledger() = default;

    // Replaces the content with the file's. A damaged file (cut short, a line that is not an
    // entry, a repeated key, another format version, a count or check sum that does not match)
    // leaves the ledger empty and explains why in `message`, which names the path: an empty
    // ledger only means that the scale is sent everything again.
    LoadStatus Load(const char* path, std::string* message);
    // The same for the bytes of a file already in memory (`name` appears in the message).
    LoadStatus Parse(const char* data, size_t size, const char* name, std::string* message);

    // The file's bytes: the version line, the records sorted by kind, item code and sub code,
    // and the closing line with their number and check sum.
    std::string Serialize() const;
    // Writes the file at `path` as path + ".tmp" in the same folder, flushed and closed, then
    // renamed over `path`: a reader, or a host killed at any moment, finds the old ledger or
    // the new one, never a part. On failure the old file is left as it was, the temporary
    // file is removed, and `message` says what failed.
    bool Save(const char* path, std::string* message) const;
    // Deletes the file (a scale that was replaced): the next sync sends it everything. True
    // when the file is gone, also when there was none.
    static bool Forget(const char* path);

    // Sets the key's hash and time, adding the key or replacing what it held.
    void Put(const LedgerKey& key, uint64_t hash, int64_t time);
    // Records a confirmed item: its item key and, when it has one, its text key.
    void RecordItem(const ItemEntries& entries, int64_t time);
    // False when the key is not in the ledger; `record` (may be null) receives what it holds.
    bool Find(const LedgerKey& key, Record* record) const;
    size_t Size() const { return size_; }
    void Clear();
    // Every record, in no particular order.
    std::vector<Record> Records() const;

  private:
    friend FileDiff DiffItems(const Ledger& ledger, const std::vector<ItemEntries>& items);
    struct Slot {
        uint64_t hash;
        uint32_t key;  // packed LedgerKey; 0 marks an empty slot
        uint32_t time; // UTC seconds
    };
    size_t FindSlot(uint32_t packed) const; // the slot holding `packed`, or the empty one for it
    void Grow();

    std::vector<Slot> slots_; // open addressing, linear probing; a power of two, at most half full
    size_t size_ = 0;
};

// --- what a scale lacks ----------------------------------------------------------------------

// Why an item must be sent; a combination of the bits.
enum SendReason : unsigned {
    kSendNothing = 0,
    kSendNew = 1,             // the ledger has no item key for it
    kSendRegisterChanged = 2, // its item register's bytes differ
    kSendTextChanged = 4,     // its long text differs, or the ledger has none for it
};
// "new", "register changed", "text changed", "register and text changed", or "" for nothing.
const char* SendReasonText(unsigned reasons);

// Whether the item must be sent to the scale of this ledger, and why. An item whose item key is
// missing is only kSendNew. An item without text registers never differs by its text: a long
// text that the scale still holds from an earlier file shows up as a stale key instead.
unsigned DiffItem(const Ledger& ledger, const ItemEntries& entries);

struct FileDiff {
    std::vector<unsigned> reasons; // per item of the file, in its order (DiffItem)
    size_t toSend = 0;             // items with a reason
    // Keys of the ledger that no item of the file has (items the file dropped, texts it no
    // longer carries): reported, never removed, as the scale still holds them.
    std::vector<LedgerKey> stale;
};
FileDiff DiffItems(const Ledger& ledger, const std::vector<ItemEntries>& items);

// Whether a sent item may be recorded: only when every one of its `registerCount` registers
// (the item register, index 0, and each text register after it) is among the accepted
// indexes. A register passed over, refused or never sent keeps the item unconfirmed, so the
// next sync sends it again. Indexes outside 0 to registerCount - 1 are ignored.
bool ItemConfirmed(size_t registerCount, const std::vector<size_t>& acceptedIndexes);

// --- where the files go -------------------------------------------------------------------------

constexpr char kLedgerFolderKey[] = "ledgerFolder"; // in section "config" of the scales INI
constexpr char kDefaultLedgerFolder[] = "kestrolanLedgers";

// The folder of a scales INI's ledgers: the INI's `ledgerFolder` when it names one (used as
// written, like the INI's other paths), otherwise "kestrolanLedgers" in the INI's own folder.
std::string LedgerFolder(const char* iniPath);
// The same from a folder already read (empty: none named) and the INI path.
std::string LedgerFolderFor(const char* iniPath, const char* configuredFolder);
// <folder><separator><address>_<RxPort>_<TxPort>.ledger, the address made safe for a file
// name as the send logs do it, so that the address text can never leave the folder.
std::string LedgerPath(const std::string& folder, const ScaleConfig& scale);

} // namespace ledger
