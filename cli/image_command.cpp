// "image": sends the bytes of a file to the scales of the INI file with MultiImageSendBytes and
// prints the braced report.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "command.h"
#include "config/configured_files.h"
#include "job_watch.h"
#include "kestrolan.h"

namespace cli {
namespace {

// The whole file; false when it cannot be read or does not fit the call's 32-bit length.
bool ReadImage(const std::string& path, std::vector<uint8_t>* bytes) {
    std::error_code error;
    if (!std::filesystem::is_regular_file(path, error)) return false;
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    in.seekg(0, std::ios::end);
    std::streamoff size = in.tellg();
    if (size < 0 || size > INT32_MAX) return false;
    in.seekg(0, std::ios::beg);
    bytes->resize(static_cast<size_t>(size));
    if (size > 0) in.read(reinterpret_cast<char*>(bytes->data()), size);
    return static_cast<bool>(in);
}

int Image(const std::vector<std::string>& arguments) {
    ScaleOptions options;
    OptionTable table;
    AddScaleOptions(table, &options);
    std::vector<std::string> operands;
    if (int code = ParseWithOperands("image", table, arguments, 1, "IMAGE_FILE", &operands))
        return code;
    const std::string& imagePath = operands[0];
    std::vector<uint8_t> image;
    if (!ReadImage(imagePath, &image)) {
        std::fprintf(stderr,
                     "kestrolan: image: cannot read %s (no such file, not a file, or 2 GiB or "
                     "more)\n",
                     imagePath.c_str());
        return 2;
    }
    ScalesIni ini;
    if (int code = ReadCommandIni("image", options.iniPath, &ini)) return code;
    int showWindow = options.showWindowGiven ? options.showWindow : ini.showWindow;
    int closeTime = options.closeTimeGiven ? options.closeTime : ini.closeTime;

    std::string text;
    const int ran = RunJob(
        options.send,
        [&] {
            return MultiImageSendBytes(ini.scales.data(), ini.ScaleCount(), image.data(),
                                       static_cast<int32_t>(image.size()), showWindow, closeTime);
        },
        &text);
    if (ran == 2) return 2;
    std::printf("%s\n", text.c_str());
    std::fflush(stdout);
    return ran == 0 && text.compare(0, 3, "{0}") == 0 ? 0 : 1;
}

void ImageHelp() {
    ScaleOptions options;
    OptionTable table;
    AddScaleOptions(table, &options);
    const std::string after =
        std::string(kCtrlCHelp) +
        "\nPrints the report {code}{result text}{bytes#bytes#...}: code 0 when every scale was\n"
        "reached, -1 when some failed (their addresses form the result text), -2 when the\n"
        "communication library is missing, then the bytes each scale accepted, in the order of\n"
        "the INI file. Exits 0 only for code 0, 1 otherwise (also when the INI file names no\n"
        "scales: nothing is sent), 2 on usage errors and files that cannot be read.\n";
    PrintHelp("image", "IMAGE_FILE",
              "Sends the bytes of IMAGE_FILE to every scale of the INI file, in chunks of 520\n"
              "bytes (MultiImageSendBytes); the library writes each scale's two-digit master\n"
              "address over the first two bytes of every complete 130-byte block it sends.\n",
              table, after.c_str());
}

} // namespace

const Command kImageCommand = {"image", "send the bytes of an image file", Image, ImageHelp};

} // namespace cli
