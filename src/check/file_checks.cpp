/*
 * Turns a scales INI file and an items file into a list of findings and sends nothing. Each file
 * is read twice: once as raw bytes, for line numbers and true field lengths, and once through the
 * readers that the sends use, for the values. The findings join both views, so the raw pass has to
 * split and skip lines just as those readers do. CheckConfiguredFiles runs the INI check first and
 * the items check second, and notes where each one's findings begin so that they can be given
 * their file's name. A problem in one line or scale rarely ends the check, so one run can report
 * many.
 */
#include "check/file_checks.h"

#include <sys/stat.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "check/item_checks.h"
#include "config/configured_input.h"
#include "config/ledger_folder.h"
#include "encoding/extended_item_register.h"
#include "platform/platform.h"

namespace check {
namespace {

// Binary mode keeps CR and LF as they stand in the file; SplitLines and the byte lengths depend on
// that. False means the file could not be opened; an empty file gives true and adds no bytes. The
// bytes are appended, so the caller passes an empty string.
bool ReadWholeFile(const char* path, std::string* bytes) {
    std::FILE* file = std::fopen(path, "rb");
    if (!file) return false;
    char chunk[65536];
    size_t n;
    while ((n = std::fread(chunk, 1, sizeof chunk, file)) > 0)
        bytes->append(chunk, n);
    std::fclose(file);
    return true;
}

// The lines of a file as the items readers split them: after each LF, or after each CR in a
// file without LF. Each keeps its line end.
std::vector<std::string> SplitLines(const std::string& bytes) {
    // One LF anywhere makes LF the only line end: "a\r\nb" gives "a\r\n" and "b". A blank line
    // stays in the list as its bare line end, so position plus one is the line number. A line end
    // at the very end of the file adds no empty last line.
    char end = bytes.find('\n') != std::string::npos ? '\n' : '\r';
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < bytes.size()) {
        size_t at = bytes.find(end, start);
        size_t stop = at == std::string::npos ? bytes.size() : at + 1;
        lines.push_back(bytes.substr(start, stop - start));
        start = stop;
    }
    return lines;
}

std::string Lower(std::string text) {
    // The cast matters: tolower is undefined for a negative char, which bytes above 127 are where
    // char is signed.
    for (char& c : text)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// Text of nothing but blanks gives an empty string, which IniLines then skips as an empty line.
std::string Trim(const std::string& text) {
    size_t first = text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos) return "";
    size_t last = text.find_last_not_of(" \t\r\n");
    return text.substr(first, last - first + 1);
}

// Where sections and keys stand in the INI file, for the line numbers of findings; the values
// themselves come from the profile reader.
struct IniLines {
    // Both maps are filled with emplace, so of a repeated section or key the first line is the one
    // reported.
    std::map<std::string, int64_t> sections;                    // lower-case name: line
    std::map<std::string, std::map<std::string, int64_t>> keys; // section, key: line

    explicit IniLines(const std::string& bytes) {
        // Keys that stand before the first header are filed under the empty section name.
        std::string section;
        int64_t number = 0;
        for (const std::string& raw : SplitLines(bytes)) {
            ++number;
            std::string line = Trim(raw);
            // The number has already gone up, so blank and comment lines count without being
            // stored.
            if (line.empty() || line[0] == ';') continue;
            if (line[0] == '[') {
                // The second argument of substr is a length: in "[Scale01]" the bracket closes at
                // 8, so 7 characters from 1 give "scale01". Without a closing bracket the rest of
                // the line is the name.
                size_t close = line.find(']');
                section = Lower(Trim(
                    line.substr(1, close == std::string::npos ? std::string::npos : close - 1)));
                sections.emplace(section, number);
            } else if (size_t eq = line.find('='); eq != std::string::npos) {
                keys[section].emplace(Lower(Trim(line.substr(0, eq))), number);
            }
        }
    }
    // The line of the key, else that of the section's header, else -1. A missing key is thus
    // reported at the section where it belongs. The section must be passed in lower case; the key
    // is lowered here.
    int64_t Line(const std::string& section, const char* key) const {
        auto s = keys.find(section);
        if (s != keys.end()) {
            auto k = s->second.find(Lower(key));
            if (k != s->second.end()) return k->second;
        }
        auto h = sections.find(section);
        return h == sections.end() ? -1 : h->second;
    }
};

// Accepts exactly four decimal parts of 0 to 255 with single dots between them. Each turn of the
// loop reads one part and then needs either the end of the text or a dot; an empty text, a doubled
// dot or a dot at the end fails because the next part has no digits.
bool IsIpv4(const std::string& address) {
    int parts = 0;
    size_t at = 0;
    while (true) {
        size_t digits = 0;
        int value = 0;
        while (at < address.size() && std::isdigit(static_cast<unsigned char>(address[at]))) {
            value = value * 10 + (address[at] - '0');
            ++digits;
            ++at;
            // Stopping at the fourth digit also keeps value from overflowing on a long run of
            // digits.
            if (digits > 3) return false;
        }
        if (digits == 0 || value > 255) return false;
        ++parts;
        if (at == address.size()) return parts == 4;
        if (address[at] != '.' || parts == 4) return false;
        ++at;
    }
}

// A log path names a folder, or a file in a folder that exists.
bool LogPathUsable(const std::string& path) {
    struct stat info;
    if (stat(path.c_str(), &info) == 0) return true;
    // The path itself does not exist, so its parent decides: for "logs/a.txt" that is "logs". A
    // bare name has no parent to look at and counts as unusable.
    size_t cut = path.find_last_of("/\\");
    if (cut == std::string::npos) return false;
    // A separator at position 0 is the root, which must be kept as one character instead of
    // becoming an empty path.
    std::string folder = path.substr(0, cut == 0 ? 1 : cut);
    return stat(folder.c_str(), &info) == 0 && (info.st_mode & S_IFMT) == S_IFDIR;
}

// Builds the INI findings, looking up the line for each. It holds references only, so the findings
// and the lines must outlive it.
class IniCheck {
  public:
    IniCheck(Findings& findings, const IniLines& lines) : findings_(findings), lines_(lines) {}
    void Add(Severity severity, const std::string& section, const char* key, std::string value,
             std::string message) {
        Finding f;
        f.severity = severity;
        f.line = lines_.Line(section, key);
        // The field reads "scale01.IpAddress" for a key and just "scale01" when the key is empty,
        // which stands for the section as a whole.
        f.field = key[0] ? section + "." + key : section;
        f.value = std::move(value);
        f.message = std::move(message);
        findings_.Add(std::move(f));
    }

  private:
    Findings& findings_;
    const IniLines& lines_;
};

// A text field that the items reader itself cuts: its place on the line (from 1), its name and
// how many bytes the reader keeps.
struct ReaderCut {
    int field;
    const char* name;
    size_t kept;
};
// Field places and kept sizes must agree with the items readers, since the user is told these
// numbers. The names must match the field names of the record check, or AddReaderCuts reports the
// same field twice.
constexpr ReaderCut kItemsFileCuts[] = {{4, "description", 36}, {7, "dateText", 10}};
constexpr ReaderCut kExtendedFileCuts[] = {{5, "description", 36},
                                           {6, "description2", 36},
                                           {13, "dateText", 10},
                                           {14, "secondDateText", 10},
                                           {16, "shortText", 13}};

// The byte lengths of the fields of one line, split as the reader splits it (leading separators
// skipped, then every separator ends one field).
std::vector<size_t> FieldLengths(const std::string& line, size_t start, char separator) {
    // Separators after the start each close a field, so "a||b" gives 1, 0, 1. The start must
    // already be past the leading separators: "||12|abc" from 2 gives 2, 3.
    std::vector<size_t> lengths;
    while (true) {
        size_t end = line.find(separator, start);
        if (end == std::string::npos) {
            lengths.push_back(line.size() - start);
            return lengths;
        }
        lengths.push_back(end - start);
        start = end + 1;
    }
}

// Findings for what the reader cut without a word, unless the record check already named that
// field of that item (it then shows what the record kept).
template <size_t N>
void AddReaderCuts(const ReaderCut (&cuts)[N], const std::vector<std::vector<size_t>>& lengths,
                   const std::vector<int64_t>& lines, size_t firstNew, Findings& findings) {
    // Counting from firstNew, the list size before the record check ran, takes in only the
    // findings that check added for these items.
    std::set<std::pair<int64_t, std::string>> named;
    for (size_t k = firstNew; k < findings.List().size(); ++k)
        named.emplace(findings.List()[k].item, findings.List()[k].field);
    // The index is the item number, and lengths and lines run in step with it.
    for (size_t i = 0; i < lengths.size(); ++i) {
        for (const ReaderCut& cut : cuts) {
            // A line may end before this field; then nothing was cut.
            if (size_t(cut.field) > lengths[i].size()) continue;
            size_t length = lengths[i][size_t(cut.field) - 1];
            // A description of 40 bytes exceeds the 36 kept and is reported as "40 bytes"; one of
            // exactly 36 is not.
            if (length <= cut.kept || named.count({int64_t(i), cut.name})) continue;
            Finding f;
            f.item = int64_t(i);
            f.line = lines[i];
            f.field = cut.name;
            f.value = std::to_string(length) + " bytes";
            f.message = std::string(cut.name) + " has " + f.value +
                        ": the reader keeps the first " + std::to_string(cut.kept);
            findings.Add(std::move(f));
        }
    }
}

// Reads the whole file being checked; a file that cannot be read is an error finding of its own.
// A path over the configured files' limit is read by no send, so it is not read here either.
bool ReadCheckedFile(const char* path, std::string* bytes, Findings& findings,
                     const char* message) {
    // A null path is checked as an empty one, and the test below keeps it away from ReadWholeFile.
    // After a true return the callers may rely on a path that is not null.
    std::string problem = PathProblem(path ? path : "");
    if (path && problem.empty() && ReadWholeFile(path, bytes)) return true;
    Finding f;
    f.severity = Severity::Error;
    f.field = "file";
    f.value = path ? path : "";
    // A problem with the path itself is the more exact reason, so it replaces the caller's general
    // message.
    f.message = problem.empty() ? message : problem;
    findings.Add(std::move(f));
    return false;
}

} // namespace

// Section presence and line numbers come from the raw lines, the values from the profile reader.
// Only an unreadable file or a negative number of scales ends the check early; after other
// findings it goes on to the next key or scale.
void CheckScalesIniFile(const char* path, Findings& findings) {
    std::string bytes;
    if (!ReadCheckedFile(path, &bytes, findings,
                         "the scales INI file cannot be read: a configured send reads no scales"))
        return;
    IniLines lines(bytes);
    IniCheck check(findings, lines);
    const std::string profilePath = ProfilePath(path);
    platform::Profile profile(profilePath.c_str());
    if (!lines.sections.count("config"))
        check.Add(Severity::Error, "config", "", "", "there is no [config] section: no scales");
    // The job options of [config], as the reader of the sends takes them.
    const ScalesIni read = ReadScalesIni(profilePath.c_str());
    for (int i = 0; i < kIniJobOptionCount; ++i) {
        const IniJobOptionKey& key = kIniJobOptionKeys[i];
        const IniJobOptionValue& value = read.options[i];
        // An option that is absent is no fault; only one that is given and not valid is reported.
        if (!value.given || value.valid) continue;
        check.Add(Severity::Error, "config", key.key, value.text,
                  std::string(key.key) + " is not a whole number from " + std::to_string(key.low) +
                      " to " + std::to_string(key.high) +
                      ": the job ignores it and keeps the option it would have without it");
    }
    // A sync refuses a ledger folder it would have to cut, and fails every scale for it.
    const std::string ledgerFolder = ConfiguredLedgerFolder(profilePath.c_str());
    const std::string folderProblem = LedgerFolderProblem(ledgerFolder, path);
    if (!folderProblem.empty())
        check.Add(Severity::Error, "config", kLedgerFolderKey, ledgerFolder,
                  folderProblem + ": the sync fails every scale");
    int count = profile.Int("config", "scales", 0);
    if (count < 0) {
        check.Add(Severity::Error, "config", "scales", std::to_string(count),
                  "a negative number of scales: nothing is sent");
        return;
    }
    if (count == 0)
        check.Add(Severity::Warning, "config", "scales", "0", "no scales: nothing is sent");
    // The count is cut after the finding, so with scales=1200 the sections 1 to 999 are still
    // checked.
    if (count > 999) {
        check.Add(Severity::Error, "config", "scales", std::to_string(count),
                  "more than 999 scales: only the first 999 sections are read");
        count = 999;
    }

    // Each map keeps the first scale that used a value, so a third scale with the same value is
    // also reported against the first.
    std::map<int, int> masters;                    // master address: scale number
    std::map<std::pair<std::string, int>, int> rx; // address and RxPort: scale number
    std::map<std::pair<std::string, int>, int> tx; // address and TxPort: scale number
    for (int i = 1; i <= count; ++i) {
        char name[16];
        // At least two digits: 1 gives "scale01", 100 gives "scale100". The name is in lower case,
        // as the lookups in IniLines need.
        std::snprintf(name, sizeof name, "scale%02d", i);
        const std::string section = name;
        if (!lines.sections.count(section)) {
            check.Add(Severity::Error, section, "", "",
                      "scales=" + std::to_string(count) + " but there is no [" + section +
                          "] section: that scale is sent to with no address");
            // Going on here leaves one finding for the missing section, instead of one for each
            // default its keys would give.
            continue;
        }
        int master = profile.Int(name, "MasterAddress", 0);
        // One buffer serves both strings, so each value is copied out before the next read
        // overwrites it.
        char text[256];
        profile.String(name, "IpAddress", "", text, sizeof text);
        std::string ip = text;
        // Absent ports are checked as these defaults, so two scales with one address and no ports
        // collide on 3000.
        int txPort = profile.Int(name, "TxPort", 3001);
        int rxPort = profile.Int(name, "RxPort", 3000);
        int group = profile.Int(name, "Group", 0);
        profile.String(name, "LogsPath", "", text, sizeof text);
        std::string logs = text;
        auto named = [&](int other) {
            char s[16];
            std::snprintf(s, sizeof s, "[scale%02d]", other);
            return std::string(s);
        };

        // The emplace in the second condition also records the address, so one out of range never
        // enters the map. An absent MasterAddress reads as 0, and two scales without it are
        // reported as sharing 0.
        if (master < 0 || master > 99)
            check.Add(Severity::Error, section, "MasterAddress", std::to_string(master),
                      "MasterAddress outside 0 to 99: the scale is never contacted");
        else if (!masters.emplace(master, i).second)
            check.Add(Severity::Error, section, "MasterAddress", std::to_string(master),
                      "MasterAddress " + std::to_string(master) + " is also that of " +
                          named(masters[master]) + ": their statistics and logs mix");
        if (ip.empty()) {
            check.Add(Severity::Error, section, "IpAddress", "",
                      "no IpAddress: the scale cannot be reached");
        } else if (ip.find(';') != std::string::npos) {
            // Comes before the IPv4 test, which would also reject the semicolon but with a vaguer
            // reason.
            check.Add(Severity::Error, section, "IpAddress", ip,
                      "IpAddress holds \";\", which separates the failed scales in the result");
        } else if (!IsIpv4(ip)) {
            check.Add(Severity::Error, section, "IpAddress", ip,
                      "IpAddress is not a dotted IPv4 address");
        }
        if (txPort < 1 || txPort > 65535)
            check.Add(Severity::Error, section, "TxPort", std::to_string(txPort),
                      "TxPort outside 1 to 65535");
        if (rxPort < 1 || rxPort > 65535)
            check.Add(Severity::Error, section, "RxPort", std::to_string(rxPort),
                      "RxPort outside 1 to 65535");
        // Without this test all scales with no address would be reported as duplicates of each
        // other as well.
        if (!ip.empty()) {
            auto r = rx.emplace(std::make_pair(ip, rxPort), i);
            if (!r.second)
                check.Add(Severity::Error, section, "RxPort", ip + ":" + std::to_string(rxPort),
                          "address and RxPort are also those of " + named(r.first->second) +
                              ": the same scale is sent to twice at once");
            auto t = tx.emplace(std::make_pair(ip, txPort), i);
            // The pair is recorded either way, but reported only if the RxPort was not: two scales
            // alike in address and both ports give one finding, not two.
            if (!t.second && r.second)
                check.Add(Severity::Error, section, "TxPort", ip + ":" + std::to_string(txPort),
                          "address and TxPort are also those of " + named(t.first->second) +
                              ": reconnections reach the same scale");
        }
        if (group < 0 || group > 99)
            check.Add(Severity::Error, section, "Group", std::to_string(group),
                      "Group outside 0 to 99: text registers carry only two of its characters");
        if (!logs.empty() && !LogPathUsable(logs))
            check.Add(Severity::Warning, section, "LogsPath", logs,
                      "the log folder does not exist: the communication library's log is lost");
    }
}

// A raw pass first notes the line and field lengths of each record, then the reader of the sends
// makes the records. The vectors must hold one entry per record in the reader's order, because
// item i is looked up at index i in all of them.
void CheckItemsFile(const char* path, bool extended, unsigned codePage, Findings& findings) {
    std::string bytes;
    if (!ReadCheckedFile(path, &bytes, findings, "the items file cannot be read: nothing is sent"))
        return;
    // The line of each record, and what the reader cuts without saying so.
    const char separator = extended ? '|' : ',';
    const int longTextField = extended ? 20 : 11;
    std::vector<int64_t> lines;
    std::vector<size_t> rawLongText;
    std::vector<std::vector<size_t>> fieldLengths;
    int64_t number = 0;
    bool onlySeparators = false;
    for (const std::string& line : SplitLines(bytes)) {
        ++number;
        size_t at = line.find_first_not_of(separator);
        // Lines keep their line end, which is no separator, so the first case arises only on a
        // last line without one. A blank line is not skipped and takes an index. A line whose
        // first byte after the separators is NUL is skipped without a finding.
        if (at == std::string::npos || line[at] == '\0') {
            if (at == std::string::npos) {
                onlySeparators = true;
                Finding f;
                f.severity = Severity::Error;
                f.line = number;
                f.field = "line";
                f.message = "the line holds nothing but separators: the reader then gives no "
                            "items and nothing is sent";
                findings.Add(std::move(f));
            }
            continue;
        }
        lines.push_back(number);
        fieldLengths.push_back(FieldLengths(line, at, separator));
        // The long text is the last field, up to the first CR.
        size_t start = at;
        // Steps over one separator per field: ten of them lead to field 11. A line with too few
        // fields ends with npos and a length of 0.
        for (int field = 1; field < longTextField && start != std::string::npos; ++field) {
            start = line.find(separator, start);
            if (start != std::string::npos) ++start;
        }
        size_t length = 0;
        if (start != std::string::npos) {
            // The explicit length 2 is needed, as a plain literal would end at its NUL and leave
            // only CR to search for.
            size_t stop = line.find_first_of(std::string("\r\0", 2), start);
            length = (stop == std::string::npos ? line.size() : stop) - start;
        }
        rawLongText.push_back(length);
    }
    // The finding above already says that nothing is sent, so the records are not read.
    if (onlySeparators) return;

    ItemTextBlock* blocks = nullptr;
    int32_t count = 0;
    // Taken before the record check, so that AddReaderCuts can tell which findings that check
    // added.
    const size_t firstNew = findings.List().size();
    if (extended) {
        ExtendedItemRecord* records = nullptr;
        count = ReadConfiguredItems(path, ItemsSource::ExtendedItemsFile, codePage,
                                    reinterpret_cast<void**>(&records), &blocks);
        if (count > 0) CheckExtendedItemRecords(records, count, codePage, findings, &lines);
        if (count > 0) AddReaderCuts(kExtendedFileCuts, fieldLengths, lines, firstNew, findings);
        // The reader keeps 2048 bytes; say so unless the record check already did.
        for (int32_t i = 0; i < count && size_t(i) < rawLongText.size(); ++i) {
            if (rawLongText[size_t(i)] <= size_t(kLongTextLimit)) continue;
            // A record whose text is itself over the limit is left to the record check. The null
            // test must come first, since strlen needs a string.
            if (records[i].longText && std::strlen(records[i].longText) > size_t(kLongTextLimit))
                continue;
            Finding f;
            f.item = i;
            f.line = lines[size_t(i)];
            f.hasCode = true;
            f.code = records[i].itemCode;
            f.field = "longText";
            f.value = std::to_string(rawLongText[size_t(i)]) + " bytes";
            f.sent = std::to_string(kLongTextLimit) + " bytes";
            f.message = "longText has " + f.value + ": the reader keeps the first " + f.sent;
            findings.Add(std::move(f));
        }
        // The loop above still reads the records, so they are released only after it.
        ReleaseItemArrays(records, blocks);
    } else {
        ItemRecord* records = nullptr;
        count = ReadConfiguredItems(path, ItemsSource::ItemsFile, codePage,
                                    reinterpret_cast<void**>(&records), &blocks);
        if (count > 0) CheckItemRecords(records, count, codePage, findings, &lines);
        if (count > 0) AddReaderCuts(kItemsFileCuts, fieldLengths, lines, firstNew, findings);
        ReleaseItemArrays(records, blocks);
    }
    // Covers zero and negative counts alike. The path is not null here, as ReadCheckedFile has
    // already turned a null one away.
    if (count < 1) {
        Finding f;
        f.severity = Severity::Error;
        f.field = "file";
        f.value = path;
        f.message = "the items file holds no items: nothing is sent";
        findings.Add(std::move(f));
    }
}

// With a problem in the arguments there are no files worth reading, so that is the one finding
// added. Otherwise both files are checked, the items even when the INI file cannot be read.
void CheckConfiguredFiles(const ConfiguredFiles& files, unsigned codePage, Findings& findings) {
    if (!files.problem.empty()) {
        Finding f;
        f.severity = Severity::Error;
        f.field = "format";
        f.message = files.problem;
        findings.Add(std::move(f));
        return;
    }
    const size_t iniFrom = findings.List().size();
    CheckScalesIniFile(files.iniPath.c_str(), findings);
    findings.NameFile(iniFrom, files.iniPath);
    // Must be taken after the INI check and before the items check, as it marks where the second
    // file's findings start.
    const size_t itemsFrom = findings.List().size();
    CheckItemsFile(files.itemsPath.c_str(), files.source == ItemsSource::ExtendedItemsFile,
                   codePage, findings);
    findings.NameFile(itemsFrom, files.itemsPath);
}

} // namespace check
