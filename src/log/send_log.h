// Per-scale send logs (Logs\SendTest) and statistics files (tmp\fich.NN), written while the
// send log is switched on.
//
// Neither folder is ever created here: a host switches a kind of file on by creating its folder
// beside itself, and a missing folder only loses the lines. Every line end is CR LF on every
// platform, so a log written on Linux has the same bytes as one written on Windows.
#pragma once

#include <cstddef>
#include <cstdint>

#include "encoding/register_slot.h"
#include "kestrolan.h"
#include "platform/platform.h"

// The process-wide switch and stamp: RegistersSend2's job turns the switch on and stamps the
// log with the local time it starts at; every later register send of the process logs under
// them (the switch is never cleared). Called by a job's own thread before its workers start,
// under the job lock, so the workers read a stamp that no one writes meanwhile.
void EnableSendLog(const platform::DateTime& local);
// Whether a register job writes its send log and statistics files.
bool SendLogEnabled();

// The status field of a statistics file.
enum ProgressStatus : int32_t {
    Completed = 0,
    SendFailed = 1,
    ReconnectFailed = 2,
    ConnectFailed = 3,
};

// Statistics of one scale's send loop.
struct ScaleProgress {
    int32_t status;
    int32_t sent;
    double averageSeconds;
    double totalSeconds;
};

// --- the messages of a scale's send, in the order the worker writes them --------------------
// Windows-1252 bytes. The hex escapes are split where a hex digit follows ("\xED" "ar").

constexpr const char* kLogNewProcess = "Se inicia nuevo proceso";
constexpr const char* kLogConnecting = "Se procede a realizar la conexi\xF3n";
constexpr const char* kLogConnectFailed =
    "Proceso Abortado. No se ha podido establecer la conexi\xF3n";
// printf format with registerTotal.
constexpr const char* kLogConnectedFormat =
    "Se ha establecido la conexi\xF3n correctamente. Se env\xED"
    "ar\xE1n %d registros";
// printf format with the number of registers accepted so far (1, 2, 3...).
constexpr const char* kLogRegisterSentFormat = "Se ha enviado el registro: %d";
constexpr const char* kLogClosingSocket = "Se procede a cerrar el socket";
// The two closing messages end in two line ends of their own.
constexpr const char* kLogFinished = "[Proceso finalizado. Se han enviado todos los registros]\n\n";
constexpr const char* kLogAborted =
    "[Proceso abortado. Error en el env\xEDo de datos. Se ha perdido la conexi\xF3n]\n\n";
constexpr const char* kLogResultOk = "[Resultado: Proceso finalizado correctamente]";
constexpr const char* kLogResultError =
    "[Resultado: ERROR en el env\xEDo de datos. Se ha perdido la conexi\xF3n]";

constexpr int kLogFileNameSize = 200;
constexpr int kLogBannerLength = 67;
// Enough for every message above with its numbers, and for the statistics line.
constexpr int kLogMessageSize = 256;

// --- what the send log sink calls ------------------------------------------------------------

// Appends one line to the scale's send log: time-stamped (UTC) when stamped is non-zero,
// plain otherwise. Opens and closes the file around the line; a file that cannot be opened
// loses the line.
void AppendLogLine(const ScaleConfig& scale, const char* message, int stamped);
// The opening and closing banners of a scale's part of the log.
void AppendOpeningBanner(const ScaleConfig& scale);
void AppendClosingBanner(const ScaleConfig& scale);
// Replaces tmp\fich.NN with the line of the figures. A master address outside 0 to 99 names
// no file and writes nothing.
void WriteStatistics(int masterAddress, const ScaleProgress& figures);
// A scale's finished figures: writes its statistics file under the statistics lock, so that of
// two scales with one master address the one that finishes last leaves its own whole figures.
void PublishStatistics(int masterAddress, const ScaleProgress& figures);

// "[Registros Enviados: sent/total]   |   [Tiempo Medio:\t...(ms)]   |   [Tiempo Total: ...(s)]"
// with the mean in milliseconds (averageSeconds x 1000) and the total in seconds, three decimals
// and a decimal point whatever the C locale. Returns the formatted length, as snprintf does.
int FormatStatisticsLine(char* buffer, size_t size, int sent, int total, double averageSeconds,
                         double totalSeconds);

// --- the pieces, for RegistersSend2 and for tests --------------------------------------------

// logStamp: local "YYYY_MM_DD_hh_mm".
int FormatLogStamp(char* buffer, size_t size, const platform::DateTime& local);
// The prefix of a time-stamped line without its message: "DD/MM/YYYY hh:mm:ss:mmm: ".
int FormatTimeStampPrefix(char* buffer, size_t size, const platform::DateTime& utc);
// The file-name form of a scale's address text: digits, letters, '.', '-' and '_' stay, every
// other character becomes '_', and each ".." becomes "__", so that the text can never leave
// the log folder or name a drive or a stream. A dotted IPv4 address is unchanged. At most
// kLogAddressNameMax characters are kept; a null text gives an empty name.
constexpr int kLogAddressNameMax = 64;
void AddressForFileName(char* buffer, size_t size, const char* address);
// ".\Logs\SendTest\<stamp>_<NN>_<address>.txt" (./Logs/SendTest/... on POSIX).
int FormatLogFileName(char* buffer, size_t size, const char* stamp, int masterAddress,
                      const char* address);
// "tmp\fich.NN" (tmp/fich.NN on POSIX).
int FormatStatisticsFileName(char* buffer, size_t size, int masterAddress);
// "status;sent;average;total" with three decimals and a decimal point, no line end.
int FormatStatisticsRecord(char* buffer, size_t size, int status, int sent, double averageSeconds,
                           double totalSeconds);
