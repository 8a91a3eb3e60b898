/*
 * Writes the plan of a sync for each scale as one compact JSON document, piece by piece and
 * without a document tree. SyncPlanJson makes all the plans first, then runs WriteDocument over
 * them twice: once with a JsonText that only counts bytes, once with one that appends to a string
 * reserved at that size. Both runs must see the same input, so the plans and the preview may not
 * change between them.
 */
#include "sync/sync_plan_json.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include <nlohmann/json.hpp>

#include "check/findings.h"
#include "sync/sync_preview.h"

namespace {

// JSON text as a compact dump of the same document would give it, appended to a string, or
// only counted when there is none.
class JsonText {
  public:
    explicit JsonText(std::string* text) : text_(text) {}
    size_t Size() const { return size_; }

    // The other writing methods all end here, so the counting run and the writing run come to the
    // same size.
    void Raw(const char* bytes, size_t length) {
        size_ += length;
        if (text_) text_->append(bytes, length);
    }
    // Leaves out the literal's terminating zero, so a one-character literal adds one byte. Meant
    // for literals only: a char buffer would be written at its full array length.
    template <size_t N> void Raw(const char (&literal)[N]) { Raw(literal, N - 1); }
    // `"name":`, after a comma unless it is the object's first.
    void Key(const char* name, bool first = false) {
        if (!first) Raw(",");
        Raw("\"");
        // Names go out unescaped, so they must hold no quote, backslash or control character.
        Raw(name, std::strlen(name));
        Raw("\":");
    }
    // A UTF-8 text. Printable ASCII without quote or backslash is written as it is; anything
    // else is escaped by the JSON library itself, so that the text is the library's to the byte.
    void String(const std::string& utf8) {
        bool plain = true;
        // Bytes from 0x80 up fail the test whether char is signed (they are below 0x20) or
        // unsigned (they are not below 0x7F).
        for (char c : utf8)
            plain = plain && c >= 0x20 && c < 0x7F && c != '"' && c != '\\';
        if (plain) {
            Raw("\"");
            Raw(utf8.data(), utf8.size());
            Raw("\"");
        } else {
            // The dump brings its own quotes. It throws on invalid UTF-8, so the text has to be
            // UTF-8 already.
            const std::string escaped = nlohmann::ordered_json(utf8).dump();
            Raw(escaped.data(), escaped.size());
        }
    }
    void Number(long long value) {
        // The longest 64-bit value takes 20 characters, such as -9223372036854775808, and the
        // terminator one more.
        char digits[24];
        Raw(digits, size_t(std::snprintf(digits, sizeof digits, "%lld", value)));
    }
    // With two overloads an int argument would be ambiguous, which is why callers cast.
    void Number(unsigned long long value) {
        char digits[24];
        Raw(digits, size_t(std::snprintf(digits, sizeof digits, "%llu", value)));
    }

  private:
    std::string* text_;
    size_t size_ = 0;
};

void WriteScale(JsonText& out, int32_t index, const ScaleConfig& scale, const SyncTable& table,
                const ScaleSyncPlan& plan) {
    out.Raw("{");
    out.Key("index", true);
    out.Number(static_cast<long long>(index));
    out.Key("master_address");
    out.Number(static_cast<long long>(scale.MasterAddress));
    out.Key("address");
    out.String(check::AsUtf8(scale.IpAddress ? scale.IpAddress : ""));
    out.Key("rx_port");
    out.Number(static_cast<long long>(scale.RxPort));
    out.Key("tx_port");
    out.Number(static_cast<long long>(scale.TxPort));
    out.Key("ledger");
    out.String(check::AsUtf8(plan.ledgerPath));
    if (plan.loadStatus == ledger::LoadStatus::Damaged) {
        out.Key("ledger_damaged");
        out.String(check::AsUtf8(plan.loadMessage));
    }
    if (plan.loadStatus == ledger::LoadStatus::Unusable) {
        out.Key("ledger_unusable");
        out.String(check::AsUtf8(plan.loadMessage));
    }
    out.Key("to_send");
    // Counted from the list itself, so it matches the length of the send array below.
    out.Number(static_cast<unsigned long long>(plan.items.size()));
    out.Key("unchanged");
    out.Number(static_cast<unsigned long long>(plan.unchanged));
    out.Key("stale");
    out.Number(static_cast<unsigned long long>(plan.stale.size()));
    out.Key("send");
    out.Raw("[");
    for (size_t i = 0; i < plan.items.size(); ++i) {
        // Made for one item at a time, and again in the second run, so the texts of a long list
        // are not all held at once.
        const PreviewItem item = PreviewItemOf(table, plan.items[i]);
        if (i > 0) out.Raw(",");
        out.Raw("{");
        out.Key("line", true);
        out.Number(static_cast<long long>(item.line));
        out.Key("register");
        out.String(item.registerType);
        out.Key("item_code");
        out.String(item.itemCode);
        out.Key("sub_code");
        out.String(item.subCode);
        out.Key("reason");
        out.String(item.reason);
        out.Raw("}");
    }
    out.Raw("]");
    out.Key("stale_items");
    out.Raw("[");
    for (size_t i = 0; i < plan.stale.size(); ++i) {
        const ledger::LedgerKey& key = plan.stale[i];
        if (i > 0) out.Raw(",");
        out.Raw("{");
        out.Key("kind", true);
        out.String(key.kind == ledger::KeyKind::LongText ? "text" : "item");
        out.Key("item_code");
        out.Number(static_cast<unsigned long long>(key.itemCode));
        out.Key("sub_code");
        out.Number(static_cast<long long>(key.subCode));
        out.Raw("}");
    }
    out.Raw("]}");
}

void WriteDocument(JsonText& out, const ConfiguredFiles& files, const SyncPreview& preview,
                   const std::vector<ScaleSyncPlan>& plans) {
    out.Raw("{");
    out.Key("ini", true);
    out.String(check::AsUtf8(files.iniPath));
    out.Key("items");
    out.String(check::AsUtf8(files.itemsPath));
    if (preview.FilesRead()) {
        out.Key("ledgers");
        out.String(check::AsUtf8(preview.LedgerFolder()));
    }
    out.Key("scales");
    out.Raw("[");
    // When the files could not be opened there are no plans, so neither Scale nor Table is asked
    // for and the array is written empty.
    for (size_t i = 0; i < plans.size(); ++i) {
        if (i > 0) out.Raw(",");
        WriteScale(out, static_cast<int32_t>(i), preview.Scale(static_cast<int32_t>(i)),
                   preview.Table(), plans[i]);
    }
    out.Raw("]");
    if (!preview.Error().empty()) {
        out.Key("error");
        out.String(check::AsUtf8(preview.Error()));
    }
    out.Raw("}");
}

} // namespace

std::string SyncPlanJson(const ConfiguredFiles& files, bool full) {
    SyncPreview preview;
    std::vector<ScaleSyncPlan> plans;
    if (preview.Open(files)) {
        plans.resize(static_cast<size_t>(preview.ScaleCount()));
        for (int32_t i = 0; i < preview.ScaleCount(); ++i) {
            ScaleSyncPlan& plan = plans[static_cast<size_t>(i)];
            preview.Plan(i, full, &plan);
            // The text needs of a plan only its items and stale keys.
            std::vector<int32_t>().swap(plan.order);
            // Adding items one by one can leave spare capacity, and the plans of all scales are
            // held together until the text is done.
            plan.items.shrink_to_fit();
            plan.stale.shrink_to_fit();
        }
    }
    JsonText measure(nullptr);
    WriteDocument(measure, files, preview, plans);
    std::string text;
    // With the exact size reserved, the second run appends without reallocating and copying a
    // growing text.
    text.reserve(measure.Size());
    JsonText out(&text);
    WriteDocument(out, files, preview, plans);
    return text;
}
