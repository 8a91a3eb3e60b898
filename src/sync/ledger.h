// The ledger of one scale in memory: for every item register and every long text that the scale
// accepted, a hash of the exact bytes it received and when. Keys, the hash and the table only;
// the file is ledger_file.h, what a scale lacks ledger_diff.h.
//
// Pure: nothing here touches a file, connects to a scale or knows a job.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "encoding/register_slot.h"

namespace ledger {

constexpr size_t kWireRegisterSize = kRegisterTextSize; // the master address and 128 characters
constexpr size_t kAddressWidth = 2; // the master address in front of the slot's characters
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

bool ValidKey(const LedgerKey& key);
// A valid key in 32 bits, never 0; packed keys sort as the file does: kind, item code, sub code.
uint32_t PackKey(const LedgerKey& key);
LedgerKey UnpackKey(uint32_t packed);

// "item 000042 001" or "text 000042": a key as the lines of a ledger file begin with it.
std::string KeyText(const LedgerKey& key);

// Six digits of an item code; three characters of a sub code as "%03d" prints -99 to 999
// ("001", "-05"). False for anything else.
bool ReadItemCode(const char* text, uint32_t* itemCode);
bool ReadSubCode(const char* text, int32_t* subCode);

// The item key of an item register's characters (a slot's text, or a wire register after its
// address), at the places the encoding's register layout gives: false when they are not an
// item register ("AG", six digits of item code, a sub code of three characters).
bool ItemKeyOfRegister(const char* text, LedgerKey* key);

// A 64-bit hash of bytes, the same on every platform and build. It is part of the file format:
// changing it makes every ledger on disk look different (every item sent again), so it changes
// only with the format's version.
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
// False when `count` is 0 or the first register is not an item register.
bool EntriesForItem(const char* wire, size_t count, ItemEntries* entries);

// --- the table ------------------------------------------------------------------------------

class Ledger {
  public:
    struct Record {
        LedgerKey key;
        uint64_t hash;
        int64_t time; // UTC seconds since 1970
    };
    static constexpr size_t kNoSlot = ~size_t(0);
    static constexpr int64_t kLastTime = 0xFFFFFFFFll; // times are kept in 32 bits

    // Room for `count` keys without growing.
    void Reserve(size_t count);
    // Sets the key's hash and time, adding the key or replacing what it held.
    void Put(const LedgerKey& key, uint64_t hash, int64_t time);
    // Adds a key that is not in the ledger yet; false (and nothing changed) when it is.
    bool Insert(const LedgerKey& key, uint64_t hash, int64_t time);
    // Records a confirmed item: its item key and, when it has one, its text key.
    void RecordItem(const ItemEntries& entries, int64_t time);
    // Asks the processor to fetch the slot of `key` ahead of a Find, Insert or SlotOf of it: a
    // table of a few megabytes answers most lookups from memory, not from the caches.
    void Prefetch(const LedgerKey& key) const;
    // False when the key is not in the ledger; `record` (may be null) receives what it holds.
    bool Find(const LedgerKey& key, Record* record) const;
    size_t Size() const { return size_; }
    void Clear();
    // Every record, in no particular order.
    std::vector<Record> Records() const;
    // Every record in the file's order (kind, item code, sub code).
    std::vector<Record> SortedRecords() const;

    // The slots, for a pass that marks what it has seen: SlotOf gives a key's slot (kNoSlot when
    // the key is not held), SlotCount the number of slots, KeyAt the packed key in a slot (0
    // for an empty one).
    size_t SlotOf(const LedgerKey& key) const;
    size_t SlotCount() const { return slots_.size(); }
    uint32_t KeyAt(size_t slot) const { return slots_[slot].key; }
    uint64_t HashAt(size_t slot) const { return slots_[slot].hash; }

  private:
    struct Slot {
        uint64_t hash;
        uint32_t key;  // packed LedgerKey; 0 marks an empty slot
        uint32_t time; // UTC seconds
    };
    size_t FindSlot(uint32_t packed) const; // the slot holding `packed`, or the empty one for it
    void Grow(size_t capacity);

    std::vector<Slot> slots_; // open addressing, linear probing; a power of two, at most half full
    size_t size_ = 0;
};

} // namespace ledger
