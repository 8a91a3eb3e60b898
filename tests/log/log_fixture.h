// What the send-log contract programs share: the Logs/SendTest and tmp folders beside the
// program, reading the files back, and the expected lines of one scale's part of a log with
// the clock taken out.
#pragma once

#include <gtest/gtest.h>

#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <string>
#include <vector>

#include "kestrolan.h"

namespace logtest {

namespace fs = std::filesystem;

// A relative path, so it follows the current directory of the process.
inline fs::path LogFolder() {
    return fs::path("Logs") / "SendTest";
}

// Removing a folder that does not exist is no error, so this works on the first run as well as
// after a test that left files behind.
inline void FreshFolders() {
    fs::remove_all("Logs");
    fs::remove_all("tmp");
    fs::create_directories(LogFolder());
    fs::create_directories("tmp");
}

// Binary mode keeps each "\r\n" as it is in the file, which the byte comparisons rely on. A file
// that cannot be opened reads as an empty string.
inline std::string ReadAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline std::vector<std::string> LogFileNames() {
    std::vector<std::string> names;
    // Iterating over a missing folder would throw; here it counts as no logs. The order of the
    // names is unspecified, so tests with several files should not rely on it.
    if (!fs::exists(LogFolder())) return names;
    for (const fs::directory_entry& e : fs::directory_iterator(LogFolder()))
        names.push_back(e.path().filename().string());
    return names;
}

// The local minute as the library stamps it.
inline std::string LocalStampNow() {
    std::time_t now = std::time(nullptr);
    std::tm parts = *std::localtime(&now);
    char text[64];
    // Gives 16 characters, such as "2031_04_09_07_05", the length the tests cut from the front of
    // a file name. The minute can turn between two calls, so a caller comparing stamps has to
    // allow for that.
    std::snprintf(text, sizeof text, "%04d_%02d_%02d_%02d_%02d", parts.tm_year + 1900,
                  parts.tm_mon + 1, parts.tm_mday, parts.tm_hour, parts.tm_min);
    return text;
}

// Replaces the time stamps of the lines by "<T>" and the two times of the statistics line by
// "<ms>" and "<s>", so that a log can be compared byte for byte.
inline std::string WithoutClock(const std::string& log) {
    // The patterns demand the exact digit counts. A time in another form is left standing and
    // makes the comparison fail, so the format is still checked although the values are not.
    static const std::regex stamp(
        "[0-3][0-9]/[01][0-9]/[0-9]{4} [0-2][0-9]:[0-5][0-9]:[0-5][0-9]:[0-9]{3}: ");
    static const std::regex mean("Medio:\t[0-9]+[.][0-9]{3}[(]ms[)]");
    static const std::regex total("Total: [0-9]+[.][0-9]{3}[(]s[)]");
    std::string out = std::regex_replace(log, stamp, "<T>");
    out = std::regex_replace(out, mean, "Medio:\t<ms>(ms)");
    return std::regex_replace(out, total, "Total: <s>(s)");
}

// Completed does not mean that every register was accepted: a job can finish with 9 of 10.
enum class Outcome { Completed, ConnectFailed, SendFailed };

// One scale's part of a log, as WithoutClock leaves it.
inline std::string ExpectedPart(Outcome outcome, int total, int accepted) {
    const std::string stars(67, '*');
    std::string s = stars + "\r\n";
    s += "<T>Se inicia nuevo proceso\r\n";
    s += "<T>Se procede a realizar la conexi\xF3n\r\n";
    // Without a connection there is no register line, no socket line and no statistics line; the
    // part ends right after the abort message.
    if (outcome == Outcome::ConnectFailed) {
        s += "<T>Proceso Abortado. No se ha podido establecer la conexi\xF3n\r\n";
        return s + stars + "\r\n\r\n\r\n\r\n\r\n";
    }
    // The literal is split after \xED because a hex escape takes in every hex digit that follows,
    // and the "a" of the next piece is one.
    s += "<T>Se ha establecido la conexi\xF3n correctamente. Se env\xED"
         "ar\xE1n " +
         std::to_string(total) + " registros\r\n";
    // Numbers the accepted registers without gaps, so a skipped register does not leave a hole in
    // the count.
    for (int i = 1; i <= accepted; ++i)
        s += "<T>Se ha enviado el registro: " + std::to_string(i) + "\r\n";
    s += "<T>Se procede a cerrar el socket\r\n";
    if (outcome == Outcome::Completed)
        s += "<T>[Proceso finalizado. Se han enviado todos los registros]\r\n\r\n\r\n";
    else
        s += "<T>[Proceso abortado. Error en el env\xEDo de datos. Se ha perdido la "
             "conexi\xF3n]\r\n\r\n\r\n";
    s += "<T>[Registros Enviados: " + std::to_string(accepted) + "/" + std::to_string(total) +
         "]   |   [Tiempo Medio:\t<ms>(ms)]   |   [Tiempo Total: <s>(s)]\r\n";
    if (outcome == Outcome::Completed)
        s += "<T>[Resultado: Proceso finalizado correctamente]\r\n";
    else
        s += "<T>[Resultado: ERROR en el env\xEDo de datos. Se ha perdido la conexi\xF3n]\r\n";
    return s + stars + "\r\n\r\n\r\n\r\n\r\n";
}

// A job's scales and registers, kept alive for the call.
struct Job {
    // The scales point into ips and the registers into texts, so neither list of strings may
    // change once the constructor is done. A copied Job would still point into the strings of the
    // one it was copied from.
    std::vector<std::string> ips;
    std::vector<ScaleConfig> scales;
    std::vector<std::string> texts;
    std::vector<RegisterElement> registers;

    Job(std::vector<std::pair<int, std::string>> scaleList, int registerCount) {
        ips.reserve(scaleList.size());
        for (auto& s : scaleList) {
            ips.push_back(s.second);
            ScaleConfig scale{};
            scale.MasterAddress = s.first;
            scale.TxPort = 3001;
            scale.RxPort = 3000;
            scale.Model = "";
            scale.Display = "";
            scale.Sections = "";
            scale.LogsPath = "";
            scales.push_back(scale);
        }
        // Pointers are taken once the strings are all in place; a vector that grew afterwards
        // could move them and leave the pointers dangling. The same holds for texts and registers
        // below.
        for (size_t i = 0; i < scales.size(); ++i)
            scales[i].IpAddress = ips[i].c_str();
        for (int i = 0; i < registerCount; ++i)
            texts.push_back("L2" + std::to_string(1000 + i));
        for (const std::string& t : texts)
            registers.push_back(RegisterElement{t.c_str(), 0});
    }
    // Turns logging on for the rest of the process, so a later Send logs too.
    std::string Send2() {
        return RegistersSend2(scales.data(), static_cast<int32_t>(scales.size()), registers.data(),
                              static_cast<int32_t>(registers.size()), 0, 0);
    }
    std::string Send() {
        return RegistersSend(scales.data(), static_cast<int32_t>(scales.size()), registers.data(),
                             static_cast<int32_t>(registers.size()), 0, 0);
    }
};

// Master address 7 gives "_07_" between the stamp and the address. The address goes in unchanged,
// so this does not predict the name for one with path characters.
inline std::string LogName(const std::string& stamp, int master, const std::string& ip) {
    char number[16];
    std::snprintf(number, sizeof number, "%02d", master);
    return stamp + "_" + number + "_" + ip + ".txt";
}

} // namespace logtest
