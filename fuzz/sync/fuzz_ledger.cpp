// ParseLedger on any bytes: a ledger that loads writes itself back to the same entries, one
// that does not is empty and says why; never a crash.
#include <cstdint>
#include <string>

#include "../encoding/fuzz_check.h" // FUZZ_CHECK
#include "sync/ledger_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    ledger::Ledger loaded;
    std::string message;
    const char* bytes = reinterpret_cast<const char*>(data);
    // The entries of any bytes taken as registers: never read past them.
    ledger::ItemEntries entries;
    if (size >= ledger::kWireRegisterSize)
        ledger::EntriesForItem(bytes, size / ledger::kWireRegisterSize, &entries);

    ledger::LoadStatus status = ledger::ParseLedger(bytes, size, "fuzz.ledger", &loaded, &message);
    if (status != ledger::LoadStatus::Loaded) {
        FUZZ_CHECK(status == ledger::LoadStatus::Damaged);
        FUZZ_CHECK(loaded.Size() == 0);
        FUZZ_CHECK(message.rfind("fuzz.ledger: ", 0) == 0);
        return 0;
    }
    const std::string text = ledger::SerializeLedger(loaded);
    ledger::Ledger again;
    FUZZ_CHECK(ledger::ParseLedger(text.data(), text.size(), "again", &again, &message) ==
               ledger::LoadStatus::Loaded);
    FUZZ_CHECK(again.Size() == loaded.Size());
    FUZZ_CHECK(ledger::SerializeLedger(again) == text);
    for (const ledger::Ledger::Record& record : loaded.Records()) {
        ledger::Ledger::Record found;
        FUZZ_CHECK(again.Find(record.key, &found));
        FUZZ_CHECK(found.hash == record.hash && found.time == record.time);
    }
    return 0;
}
