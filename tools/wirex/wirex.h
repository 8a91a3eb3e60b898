// The ten functions of the communication library, as the stand-in exports them. Integers are
// 32-bit; a connection number and a server handle are the socket values themselves.
#pragma once

#include <cstdint>

#include "kestrolan.h" // KESTROLAN_CALL: the convention the library calls these with

#if defined(_WIN32)
#define WIREX_API extern "C"
#else
#define WIREX_API extern "C" __attribute__((visibility("default")))
#endif

WIREX_API int KESTROLAN_CALL ClientConnectEx2(const char* ip, int port, const char* logPath,
                                              int timeLimitSeconds);
WIREX_API int KESTROLAN_CALL ClientConnectFromEx2(const char* localIp, const char* ip, int port,
                                                  const char* logPath, int timeLimitSeconds);
WIREX_API int KESTROLAN_CALL ServerConnectEx2(int port, const char* logPath, int timeLimitSeconds);
// a3: listening address text (pointer) or 0 for 127.0.0.1; a4: port; a5: the only sender's
// address text (pointer) or 0 for any; a6: seconds to wait for the sender to connect; a7:
// seconds to wait for each register (both: 0 or less for no limit).
WIREX_API int KESTROLAN_CALL ServerConnectToEx2(int64_t a3, int a4, int64_t a5, int a6,
                                                const char* logPath, int a7);
WIREX_API int KESTROLAN_CALL ClientCloseEx2(int connection, const char* logPath);
WIREX_API int KESTROLAN_CALL ServerCloseEx2(int server, int mode, const char* logPath);
WIREX_API int KESTROLAN_CALL SendRegisterEx2(int connection, const char* data, int length,
                                             const char* logPath, int timeLimitSeconds,
                                             unsigned char rangeMode);
WIREX_API int KESTROLAN_CALL ReadRegisterEx2(int server, char* buffer, int* length,
                                             const char* logPath, int a7, unsigned char flag);
WIREX_API int KESTROLAN_CALL StopReceiving(int server, const char* logPath);
WIREX_API int KESTROLAN_CALL SaveLog(const char* logPath, const char* text);
