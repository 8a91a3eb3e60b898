#include "log/send_log.h"

#include <cmath>
#include <cstdio>
#include <atomic>
#include <cstring>

namespace {

// Process-wide: the original names every later log of the process after the first
// RegistersSend2, and a host sees that in the file names.
struct SendLogState {
    std::atomic<uint8_t> enabled{0};
    char stamp[kLogStampSize] = {}; // local "YYYY_MM_DD_hh_mm"; names the log files
};
SendLogState sendLog;

// Two scales of one job may share a master address, and so a statistics file.
platform::Lock statisticsLock;

constexpr char kSep = platform::kPathSeparator;

// "%.3f" with a '.' whatever LC_NUMERIC says: the statistics files are read by programs, and a
// host that switched the C locale to its own language must not turn the point into a comma.
void FormatFixed3(char* out, size_t size, double value) {
    char text[352]; // the longest finite double printed with three decimals, and some
    std::snprintf(text, sizeof text, "%.3f", value);
    if (!std::isfinite(value)) {
        std::snprintf(out, size, "%s", text);
        return;
    }
    // text is [-]digits<decimal point>ddd; the point may be any text the locale names.
    size_t length = std::strlen(text);
    size_t integerEnd = (text[0] == '-') ? 1 : 0;
    while (text[integerEnd] >= '0' && text[integerEnd] <= '9')
        ++integerEnd;
    if (length < integerEnd + 3) { // cannot happen with %.3f; keep what printf gave
        std::snprintf(out, size, "%s", text);
        return;
    }
    std::snprintf(out, size, "%.*s.%s", static_cast<int>(integerEnd), text, text + length - 3);
}

// Writes text with every '\n' as CR LF, as a Windows text-mode stream would.
void WriteWithLineEnds(std::FILE* file, const char* text) {
    while (*text) {
        const char* end = std::strchr(text, '\n');
        if (!end) {
            std::fwrite(text, 1, std::strlen(text), file);
            return;
        }
        std::fwrite(text, 1, static_cast<size_t>(end - text), file);
        std::fwrite("\r\n", 1, 2, file);
        text = end + 1;
    }
}

// Binary mode on both platforms: the line ends are written explicitly.
void AppendToLog(const ScaleConfig& scale, const char* prefix, const char* message) {
    char name[kLogFileNameSize];
    FormatLogFileName(name, sizeof name, sendLog.stamp, scale.MasterAddress, scale.IpAddress);
    std::FILE* file = std::fopen(name, "ab");
    if (!file) return;
    if (prefix) WriteWithLineEnds(file, prefix);
    WriteWithLineEnds(file, message ? message : "");
    std::fwrite("\r\n", 1, 2, file);
    std::fclose(file);
}

bool IsFileNameCharacter(char c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '.' ||
           c == '-' || c == '_';
}

} // namespace

void EnableSendLog(const platform::DateTime& local) {
    FormatLogStamp(sendLog.stamp, sizeof sendLog.stamp, local);
    sendLog.enabled = 1;
}

bool SendLogEnabled() {
    return sendLog.enabled.load() != 0;
}

int FormatLogStamp(char* buffer, size_t size, const platform::DateTime& local) {
    return std::snprintf(buffer, size, "%04d_%02d_%02d_%02d_%02d", local.year, local.month,
                         local.day, local.hour, local.minute);
}

int FormatTimeStampPrefix(char* buffer, size_t size, const platform::DateTime& utc) {
    return std::snprintf(buffer, size, "%02d/%02d/%04d %02d:%02d:%02d:%03d: ", utc.day, utc.month,
                         utc.year, utc.hour, utc.minute, utc.second, utc.millisecond);
}

void AddressForFileName(char* buffer, size_t size, const char* address) {
    if (size == 0) return;
    size_t limit = size - 1;
    if (limit > static_cast<size_t>(kLogAddressNameMax)) limit = kLogAddressNameMax;
    size_t n = 0;
    if (address) {
        for (size_t i = 0; address[i] && n < limit; ++i) {
            char c = address[i];
            if (!IsFileNameCharacter(c)) {
                c = '_';
            } else if (c == '.' && address[i + 1] == '.') {
                // Both dots of the pair go; the next character is looked at afresh.
                buffer[n++] = '_';
                if (n < limit) buffer[n++] = '_';
                ++i;
                continue;
            }
            buffer[n++] = c;
        }
    }
    buffer[n] = '\0';
}

int FormatLogFileName(char* buffer, size_t size, const char* stamp, int masterAddress,
                      const char* address) {
    char safe[kLogAddressNameMax + 1];
    AddressForFileName(safe, sizeof safe, address);
    return std::snprintf(buffer, size, ".%cLogs%cSendTest%c%s_%02d_%s.txt", kSep, kSep, kSep,
                         stamp ? stamp : "", masterAddress, safe);
}

int FormatStatisticsFileName(char* buffer, size_t size, int masterAddress) {
    return std::snprintf(buffer, size, "tmp%cfich.%02d", kSep, masterAddress);
}

int FormatStatisticsRecord(char* buffer, size_t size, int status, int sent, double averageSeconds,
                           double totalSeconds) {
    char average[400], total[400];
    FormatFixed3(average, sizeof average, averageSeconds);
    FormatFixed3(total, sizeof total, totalSeconds);
    return std::snprintf(buffer, size, "%d;%d;%s;%s", status, sent, average, total);
}

int FormatStatisticsLine(char* buffer, size_t size, int sent, int total, double averageSeconds,
                         double totalSeconds) {
    char average[400], overall[400];
    FormatFixed3(average, sizeof average, averageSeconds * 1000.0);
    FormatFixed3(overall, sizeof overall, totalSeconds);
    return std::snprintf(buffer, size,
                         "[Registros Enviados: %d/%d]   |   [Tiempo Medio:\t%s(ms)]   |   "
                         "[Tiempo Total: %s(s)]",
                         sent, total, average, overall);
}

void AppendLogLine(const ScaleConfig& scale, const char* message, int stamped) {
    if (!stamped) {
        AppendToLog(scale, nullptr, message);
        return;
    }
    char prefix[64];
    FormatTimeStampPrefix(prefix, sizeof prefix, platform::UtcNow());
    AppendToLog(scale, prefix, message);
}

void AppendOpeningBanner(const ScaleConfig& scale) {
    char banner[kLogBannerLength + 1];
    std::memset(banner, '*', kLogBannerLength);
    banner[kLogBannerLength] = '\0';
    AppendLogLine(scale, banner, 0);
}

void AppendClosingBanner(const ScaleConfig& scale) {
    char banner[kLogBannerLength + 5];
    std::memset(banner, '*', kLogBannerLength);
    std::memcpy(banner + kLogBannerLength, "\n\n\n\n", 5); // with the terminator
    AppendLogLine(scale, banner, 0);
}

void WriteStatistics(int masterAddress, const ScaleProgress& entry) {
    if (!ValidMasterAddress(masterAddress)) return;
    char name[kLogFileNameSize];
    FormatStatisticsFileName(name, sizeof name, masterAddress);
    char line[kLogMessageSize * 4];
    FormatStatisticsRecord(line, sizeof line, entry.status, entry.sent, entry.averageSeconds,
                           entry.totalSeconds);
    std::FILE* file = std::fopen(name, "wb");
    if (!file) return;
    WriteWithLineEnds(file, line);
    std::fwrite("\r\n", 1, 2, file);
    std::fclose(file);
}

void PublishStatistics(int masterAddress, const ScaleProgress& figures) {
    if (!ValidMasterAddress(masterAddress)) return;
    platform::LockGuard guard(statisticsLock);
    WriteStatistics(masterAddress, figures);
}
