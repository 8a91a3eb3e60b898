/*
 * Turns wire registers into ledger keys and hashes and keeps them, each with a time, in an
 * open-addressing hash table. EntriesForItem reads an item's key through ItemKeyOfRegister and
 * hashes the bytes; RecordItem then puts the entries into the table. The table works on packed
 * 32-bit keys, where zero marks an empty slot. Growth keeps at least half of the slots empty,
 * which is what ends the probing in FindSlot. Put and Insert may grow the table and move its
 * slots, so a slot number from SlotOf holds only until the next such call.
 */
#include "sync/ledger.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "encoding/register_layout.h"

namespace ledger {

namespace {

// --- hash ----------------------------------------------------------------------------------

constexpr uint64_t kMix1 = 0x9E3779B185EBCA87ull;
constexpr uint64_t kMix2 = 0xC2B2AE3D27D4EB4Full;
constexpr uint64_t kMix3 = 0x165667B19E3779F9ull;

// `bits` must be 1 to 63: with 0 the right shift would be by 64, which is undefined.
inline uint64_t RotateLeft(uint64_t v, int bits) {
    return (v << bits) | (v >> (64 - bits));
}

// Little-endian on every machine, so a ledger written on one reads the same on another.
inline uint64_t LoadWord(const unsigned char* p, size_t n) {
    // n is at most 8. The bytes 0x41 0x42 give 0x4241; the upper bytes that are not there count as
    // zero.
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
    // h carries over into the next word, so the order of the words counts.
    h ^= RotateLeft(word * kMix2, 31) * kMix1;
    return RotateLeft(h, 27) * kMix1 + kMix3;
}

// --- keys ----------------------------------------------------------------------------------

inline size_t SlotIndexOf(uint32_t packed, size_t mask) {
    // The item code starts at bit 11, so the low 11 bits of the product are the same for all items
    // with one sub code; the bits from 32 up depend on the whole key.
    return size_t((uint64_t(packed) * 0x9E3779B97F4A7C15ull) >> 32) & mask;
}

bool ReadDigits(const char* p, size_t n, uint32_t* value) {
    uint32_t v = 0;
    for (size_t i = 0; i < n; ++i) {
        // Stopping at the first other character keeps a short terminated text from being read past
        // its end; *value is set only on success.
        if (p[i] < '0' || p[i] > '9') return false;
        v = v * 10 + uint32_t(p[i] - '0');
    }
    *value = v;
    return true;
}

// Where the item register keeps what names the item. Both item layouts (the "AGM" of ItemsSend
// and the "AG" of ItemsSend2) put the type, the item code and the sub code at the same places;
// a test holds them to that.
struct ItemKeyPlaces {
    int type, itemCode, subCode;
};

const ItemKeyPlaces& KeyPlaces() {
    // Looked up once, on the first call; C++ guards a local static's initialization against
    // concurrent callers.
    static const ItemKeyPlaces places = [] {
        const encoding::RegisterLayout& layout = encoding::ExtendedItemRegisterLayout();
        return ItemKeyPlaces{encoding::FindField(layout, "type")->position,
                             encoding::FindField(layout, "itemCode")->position,
                             encoding::FindField(layout, "subCode")->position};
    }();
    return places;
}

} // namespace

bool ValidKey(const LedgerKey& key) {
    if (key.itemCode > kLargestItemCode) return false;
    if (key.kind == KeyKind::LongText) return key.subCode == 0;
    return key.subCode >= kSmallestSubCode && key.subCode <= kLargestSubCode;
}

// kind in bit 31, item code in bits 11 to 30, sub code + 100 (1 to 1099) in bits 0 to 10, so
// that 0 is never a key and the packed order is kind, item code, sub code.
uint32_t PackKey(const LedgerKey& key) {
    // Needs a key that ValidKey accepts, or the sub code runs into the item code: item 42 with sub
    // code 1949 would pack as item 43 with -99. Item 42 with sub code 1 gives 42 * 2048 + 101 =
    // 86117.
    return (key.kind == KeyKind::LongText ? 0x80000000u : 0u) | (key.itemCode << 11) |
           uint32_t(key.subCode + 100);
}

LedgerKey UnpackKey(uint32_t packed) {
    LedgerKey key;
    key.kind = (packed & 0x80000000u) ? KeyKind::LongText : KeyKind::ItemRegister;
    // The mask drops the kind bit. 86117 >> 11 is 42, and its low 11 bits are 101, so the sub code
    // is 1.
    key.itemCode = (packed >> 11) & 0xFFFFFu;
    key.subCode = int32_t(packed & 0x7FFu) - 100;
    return key;
}

bool ReadItemCode(const char* text, uint32_t* itemCode) {
    return ReadDigits(text, 6, itemCode);
}

bool ReadSubCode(const char* text, int32_t* subCode) {
    uint32_t digits = 0;
    if (text[0] == '-') {
        if (!ReadDigits(text + 1, 2, &digits)) return false;
        *subCode = -int32_t(digits);
        return true;
    }
    if (!ReadDigits(text, 3, &digits)) return false;
    *subCode = int32_t(digits);
    return true;
}

bool ItemKeyOfRegister(const char* text, LedgerKey* key) {
    const ItemKeyPlaces& at = KeyPlaces();
    // Comparing two letters admits both "AG" and "AGM". After a false return the key may be partly
    // written.
    if (text[at.type] != 'A' || text[at.type + 1] != 'G') return false;
    key->kind = KeyKind::ItemRegister;
    return ReadItemCode(text + at.itemCode, &key->itemCode) &&
           ReadSubCode(text + at.subCode, &key->subCode);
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

uint64_t HashBytes(const void* data, size_t size) {
    const unsigned char* p = static_cast<const unsigned char*>(data);
    // The size goes into the seed because the tail is padded with zeros: without it "a" and "a"
    // plus a zero byte would hash alike.
    uint64_t h = kMix3 ^ (uint64_t(size) * kMix1);
    size_t i = 0;
    for (; i + 8 <= size; i += 8)
        h = Absorb(h, LoadFullWord(p + i));
    if (i < size) h = Absorb(h, LoadWord(p + i, size - i));
    // A multiplication carries only upward, so the shifts bring the high bits down into the low
    // ones.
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
    LedgerKey key;
    if (!ItemKeyOfRegister(wire + kAddressWidth, &key)) return false;
    entries->itemRegister.key = key;
    // The hash starts at the master address, although the key is read behind it.
    entries->itemRegister.hash = HashBytes(wire, kWireRegisterSize);
    if (count > 1) {
        entries->hasText = true;
        // The sub code stays 0 from the reset above. With a count of 3 the hash covers the 260
        // bytes from offset 130.
        entries->longText.key.kind = KeyKind::LongText;
        entries->longText.key.itemCode = key.itemCode;
        entries->longText.hash =
            HashBytes(wire + kWireRegisterSize, (count - 1) * kWireRegisterSize);
    }
    return true;
}

// --- Ledger ----------------------------------------------------------------------------------

size_t Ledger::FindSlot(uint32_t packed) const {
    // The table must have slots here. No single key is ever removed, so reaching an empty slot
    // proves that the key is absent.
    const size_t mask = slots_.size() - 1;
    size_t i = SlotIndexOf(packed, mask);
    while (slots_[i].key != 0 && slots_[i].key != packed)
        i = (i + 1) & mask;
    return i;
}

void Ledger::Grow(size_t capacity) {
    std::vector<Slot> old;
    old.swap(slots_);
    slots_.assign(capacity, Slot{0, 0, 0});
    // A new capacity means a new mask, so each key has to be placed again.
    for (const Slot& slot : old)
        if (slot.key != 0) slots_[FindSlot(slot.key)] = slot;
}

void Ledger::Reserve(size_t count) {
    size_t capacity = slots_.empty() ? 64 : slots_.size();
    // Doubling keeps the power of two that the mask needs: 100 keys take an empty table to 256
    // slots. It never shrinks.
    while (capacity < count * 2)
        capacity *= 2;
    if (capacity != slots_.size()) Grow(capacity);
}

void Ledger::Put(const LedgerKey& key, uint64_t hash, int64_t time) {
    // Grows before the slot is taken, as growing would leave the reference dangling. With 32 keys
    // in 64 slots the next Put, even of a held key, doubles the table to 128.
    if ((size_ + 1) * 2 > slots_.size()) Grow(slots_.empty() ? 64 : slots_.size() * 2);
    const uint32_t packed = PackKey(key);
    Slot& slot = slots_[FindSlot(packed)];
    if (slot.key == 0) ++size_;
    slot.key = packed;
    slot.hash = hash;
    // Times outside the 32 bits are clamped: -5 is stored as 0.
    slot.time = uint32_t(std::min(std::max<int64_t>(time, 0), kLastTime));
}

bool Ledger::Insert(const LedgerKey& key, uint64_t hash, int64_t time) {
    if ((size_ + 1) * 2 > slots_.size()) Grow(slots_.empty() ? 64 : slots_.size() * 2);
    const uint32_t packed = PackKey(key);
    Slot& slot = slots_[FindSlot(packed)];
    if (slot.key != 0) return false;
    slot = Slot{hash, packed, uint32_t(std::min(std::max<int64_t>(time, 0), kLastTime))};
    ++size_;
    return true;
}

void Ledger::RecordItem(const ItemEntries& entries, int64_t time) {
    Put(entries.itemRegister.key, entries.itemRegister.hash, time);
    if (entries.hasText) Put(entries.longText.key, entries.longText.hash, time);
}

void Ledger::Prefetch(const LedgerKey& key) const {
#if defined(__GNUC__)
    if (slots_.empty() || !ValidKey(key)) return;
    // Fetches the first slot of the probe; a key displaced by collisions may lie further on.
    __builtin_prefetch(&slots_[SlotIndexOf(PackKey(key), slots_.size() - 1)]);
#else
    (void)key;
#endif
}

size_t Ledger::SlotOf(const LedgerKey& key) const {
    // The size check keeps FindSlot off a table without slots; ValidKey keeps an out-of-range key
    // from matching another key's packed bits.
    if (size_ == 0 || !ValidKey(key)) return kNoSlot;
    const size_t i = FindSlot(PackKey(key));
    return slots_[i].key == 0 ? kNoSlot : i;
}

bool Ledger::Find(const LedgerKey& key, Record* record) const {
    const size_t i = SlotOf(key);
    if (i == kNoSlot) return false;
    if (record) *record = Record{key, slots_[i].hash, int64_t(slots_[i].time)};
    return true;
}

void Ledger::Clear() {
    // The swap gives the memory back and leaves no slots, so the next Put or Insert starts again
    // at 64.
    std::vector<Slot>().swap(slots_);
    size_ = 0;
}

std::vector<Ledger::Record> Ledger::Records() const {
    std::vector<Record> records;
    records.reserve(size_);
    for (const Slot& slot : slots_)
        if (slot.key != 0) records.push_back(Record{UnpackKey(slot.key), slot.hash, slot.time});
    return records;
}

std::vector<Ledger::Record> Ledger::SortedRecords() const {
    std::vector<Slot> sorted;
    sorted.reserve(size_);
    for (const Slot& slot : slots_)
        if (slot.key != 0) sorted.push_back(slot);
    // Integer order is the file's order: the top bit puts items before texts, and the offset of
    // 100 puts sub code -99 before 0. Keys are unique, so the result does not depend on the sort
    // being stable.
    std::sort(sorted.begin(), sorted.end(),
              [](const Slot& a, const Slot& b) { return a.key < b.key; });
    std::vector<Record> records;
    records.reserve(sorted.size());
    for (const Slot& slot : sorted)
        records.push_back(Record{UnpackKey(slot.key), slot.hash, slot.time});
    return records;
}

} // namespace ledger
