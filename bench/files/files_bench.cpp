// What reading the files of a configured send costs: the peak memory of the two items-file
// readers for 200,000 lines, and the time to read a scales INI of 10,000 sections.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "encoding/items_file.h"
#include "config/scales_ini.h"
#include "support/process_figures.h"

namespace {

using bench::StatusKilobytes;

// Puts a running number from 1 in front of the same text, so the first plain line starts
// "1,1,2.50". Binary mode keeps the "\r\n" of the text as written on any platform.
void WriteFile(const char* name, const std::string& line, int lines) {
    std::FILE* file = std::fopen(name, "wb");
    for (int i = 0; i < lines; ++i)
        std::fprintf(file, "%d%s", i + 1, line.c_str());
    std::fclose(file);
}

// Record cannot be deduced from the arguments, so callers name it; Read is deduced and must accept
// a file and the two output pointers and return the record count.
template <typename Record, typename Read>
void MeasureItems(const char* what, const char* name, const std::string& line, int lines,
                  Read read) {
    WriteFile(name, line, lines);
    // The peak is reset after the file has been written, so that producing the input does not
    // count, and the resident size read next is the base that is subtracted.
    bench::ResetPeakResident();
    const long before = StatusKilobytes("VmRSS:");
    Record* records = nullptr;
    ItemTextBlock* blocks = nullptr;
    int32_t count = read(std::fopen(name, "rb"), &records, &blocks);
    // The high-water mark also shows memory that the reader used and gave back before returning,
    // which the current resident size would miss.
    const long peak = StatusKilobytes("VmHWM:");
    ReleaseItemArrays(records, blocks);
    // Both figures come from the same growth in kilobytes: 20,000 KB over 200,000 lines prints as
    // +19.5 MB and 102 bytes per line.
    std::printf("%s: %d lines, %d records, peak RSS +%.1f MB (%.0f bytes per line)\n", what, lines,
                count, (peak - before) / 1024.0, (peak - before) * 1024.0 / lines);
}

} // namespace

int main() {
    const int lines = 200000;
    MeasureItems<ItemRecord>("items file", "bench_items.txt",
                             ",1,2.50,PAN INTEGRAL,1,3,25/12/2024,0,7,8,pan de centeno\r\n", lines,
                             ReadItemsFile);
    // The lambda fixes the code page at 1252, which brings this reader to the three-argument form
    // that MeasureItems calls.
    MeasureItems<ExtendedItemRecord>(
        "extended items file", "bench_items2.txt",
        "|A|7|1.50|PAN|INTEGRAL|1|3|4|5|6|12.345|25/12/2024|5.3.24|0.25|CORTO|9|10|8|texto "
        "largo del pan\r\n",
        lines, [](std::FILE* file, ExtendedItemRecord** records, ItemTextBlock** blocks) {
            return ReadExtendedItemsStream(file, 1252, records, blocks);
        });

    const int sections = 10000;
    std::FILE* ini = std::fopen("bench_scales.ini", "wb");
    std::fprintf(ini, "[config]\r\nscales=%d\r\nshowWindow=0\r\ncloseTime=0\r\n", sections);
    for (int i = 1; i <= sections; ++i)
        std::fprintf(ini,
                     "[scale%02d]\r\nMasterAddress=%d\r\nIpAddress=10.%d.%d.%d\r\nTxPort=3001\r\n"
                     "RxPort=3000\r\nModel=MODEL-X\r\nDisplay=1\r\nSections=1\r\nGroup=%d\r\n"
                     "LogsPath=C:\\\\Logs\\\\scale%d\\\\\r\n",
                     i, i % 100, i / 65536, (i / 256) % 256, i % 256, i % 10, i);
    // Closing flushes the buffered text, so the reader finds the complete file and the writing
    // stays outside the timing.
    std::fclose(ini);
    const auto start = std::chrono::steady_clock::now();
    ScalesIni read = ReadScalesIni("bench_scales.ini");
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // Shows the sections written beside the scales read, so that a time from an incomplete read
    // can be recognized.
    std::printf("scales INI: %d sections, %d scales read, %.3f s\n", sections, read.ScaleCount(),
                seconds);
    return 0;
}
