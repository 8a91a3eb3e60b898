/*
 * kestrolan.h - public interface of Kestrolan.dll (libkestrolan.so on Linux).
 *
 * A host sends item records, long item texts, ready-made registers and images to networked
 * retail scales, and receives registers from a scale. Every send call runs one job: one worker
 * thread per scale, and it returns when all of them have ended.
 *
 * Texts are NUL-terminated single-byte texts in the process's ANSI code page (Windows-1252 on
 * Linux). Records have the header's C layouts, checked below: the exact x64 ones, and on 32-bit
 * Windows the same fields with 4-byte pointers. The host owns every array and text
 * it passes; they must stay valid until the call returns. A text returned by a send entry point
 * is the calling thread's own buffer, owned by the library: it stays valid until that thread's
 * next send call of any kind (register, item, image or configured send).
 *
 * Every function, and the event callback, uses KESTROLAN_CALL: __stdcall on 32-bit Windows (the
 * convention of a Visual Basic Declare or a Delphi stdcall external), and the platform's C
 * convention elsewhere (on x64 Windows the one x64 convention, so Cdecl and Winapi/StdCall
 * declarations are the same). Every function is exported under its plain, undecorated name,
 * on 32-bit Windows too (no leading underscore, no @N suffix).
 *
 * One send job at a time per process: a send call (register, item, image or configured send)
 * made while another thread's send call runs waits until that call has returned, and then runs.
 * That wait includes a progress window left open until its user closes it (closeTime -1).
 * Reception calls do not wait for send jobs.
 */
#ifndef KESTROLAN_H
#define KESTROLAN_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(KESTROLAN_STATIC)
#define KESTROLAN_API
#elif defined(_WIN32)
#if defined(KESTROLAN_BUILDING)
#define KESTROLAN_API __declspec(dllexport)
#else
#define KESTROLAN_API __declspec(dllimport)
#endif
#else
#define KESTROLAN_API __attribute__((visibility("default")))
#endif

/* The calling convention of every export and of the event callback: __stdcall on 32-bit Windows,
 * empty everywhere else. */
#if defined(_WIN32) && !defined(_WIN64)
#define KESTROLAN_CALL __stdcall
#else
#define KESTROLAN_CALL
#endif

/* One scale of a send job (stride 64 bytes). */
typedef struct ScaleConfig {
    int32_t MasterAddress; /* 0 to 99: two-digit prefix of every register */
    int32_t reserved0;     /* padding, not read */
    const char* IpAddress; /* dotted IPv4 address, at most 19 characters */
    int32_t TxPort;        /* port for reconnections (INI default 3001) */
    int32_t RxPort;        /* port for the first connection (INI default 3000) */
    const char* Model;     /* "500RANGE" selects range mode 0 */
    const char* Display;   /* carried for the host */
    const char* Sections;  /* carried for the host */
    int32_t Group;         /* 0 to 99, written into "X4" registers */
    int32_t reserved1;     /* padding, not read */
    const char* LogsPath;  /* handed to every call of the communication library */
} ScaleConfig;

/* One ready-made register for RegistersSend (stride 16 bytes). */
typedef struct RegisterElement {
    const char* text; /* register type (2 characters) and body, without the address */
    uint64_t unused;  /* not read */
} RegisterElement;

/* One item (PLU) record for ItemsSend (stride 64 bytes). */
typedef struct ItemRecord {
    uint32_t itemCode;
    int32_t subCode;
    double amount;           /* sent in hundredths */
    const char* description; /* first 20 bytes are sent */
    int32_t singleDigit;
    int32_t fourDigits;
    const char* dateText; /* day, month, year separated by "/" or "." */
    int32_t closingDigit;
    int32_t extraNumber;  /* not sent; filled by the items file reader */
    int32_t extraNumber2; /* not sent; filled by the items file reader */
    int32_t reserved0;    /* padding, not read */
    const char* longText; /* not sent by ItemsSend */
} ItemRecord;

/* One extended item record for ItemsSend2 (stride 128 bytes). */
typedef struct ExtendedItemRecord {
    char registerKind; /* 'A', 'B' or 'M' (anything else sends "AGM") */
    char reserved0[3];
    uint32_t itemCode;
    int32_t subCode;
    int32_t reserved1;
    double amount; /* sent in hundredths */
    const char* description;
    const char* description2;
    int32_t singleDigit;
    int32_t fourDigits;
    int32_t twoDigitsA;
    int32_t twoDigitsB;
    int32_t twoDigitsC;
    int32_t reserved2;
    double secondAmount; /* sent in hundredths */
    const char* dateText;
    const char* secondDateText;
    double thirdAmount;    /* sent in thousandths */
    const char* shortText; /* first 13 bytes are sent */
    int32_t twoDigitsD;
    int32_t twoDigitsE;
    int32_t closingDigit;
    int32_t reserved3;
    const char* longText; /* up to 2048 bytes, sent as "X400" text registers */
} ExtendedItemRecord;

/* Register and item sends. Each returns "OK", the IpAddress texts of the scales that failed
 * joined by ";", or "No Wirex.dll" (the calling thread's buffer, see above). closeTime is the
 * number of seconds the progress window stays open after the job (-1: until the user closes it). */
KESTROLAN_API const char* KESTROLAN_CALL RegistersSend(const ScaleConfig* scales,
                                                       int32_t scaleCount,
                                                       const RegisterElement* registers,
                                                       int32_t registerCount, int32_t showWindow,
                                                       int32_t closeTime);
/* RegistersSend with per-scale send logs (Logs\SendTest) and statistics (tmp\fich.NN),
 * which stay switched on for every later send of the process. */
KESTROLAN_API const char* KESTROLAN_CALL RegistersSend2(const ScaleConfig* scales,
                                                        int32_t scaleCount,
                                                        const RegisterElement* registers,
                                                        int32_t registerCount, int32_t showWindow,
                                                        int32_t closeTime);
KESTROLAN_API const char* KESTROLAN_CALL ItemsSend(const ScaleConfig* scales, int32_t scaleCount,
                                                   const ItemRecord* items, int32_t itemCount,
                                                   int32_t showWindow, int32_t closeTime);
KESTROLAN_API const char* KESTROLAN_CALL ItemsSend2(const ScaleConfig* scales, int32_t scaleCount,
                                                    const ExtendedItemRecord* items,
                                                    int32_t itemCount, int32_t showWindow,
                                                    int32_t closeTime);

/* Image send: returns "{code}{result text}{bytes#bytes#...}", code 0 (all OK), -1 (scales
 * failed) or -2 (no communication library), with the bytes each scale accepted (the calling
 * thread's buffer, see above). The first two bytes of every complete 130-byte block of data are
 * replaced by the scale's two-digit MasterAddress on the way; the host's array is not changed. */
KESTROLAN_API const char* KESTROLAN_CALL MultiImageSendBytes(const ScaleConfig* scales,
                                                             int32_t scaleCount,
                                                             const uint8_t* data, int32_t length,
                                                             int32_t showWindow, int32_t closeTime);

/* Configured sends: scales from .\kestrolanScales.ini, items from .\kestrolanItems.txt
 * (DataSend) or .\kestrolanItems2.txt (DataSend2, DataSend3 below prefix); the result is
 * also written to .\kestrolanResults.txt (the calling thread's buffer, see above). */
KESTROLAN_API const char* KESTROLAN_CALL DataSend(void);
KESTROLAN_API const char* KESTROLAN_CALL DataSend2(void);
KESTROLAN_API const char* KESTROLAN_CALL DataSend3(const char* prefix);

/* Reception, one register per call. *socket is 0 before the first call and is kept by the
 * host between calls. The arguments after buffer are handed to the communication library
 * unchanged; for the stand-in: listenAddress, the address of the listening address text (0:
 * 127.0.0.1); port; senderAddress, the address of the only sender's address text (0: any
 * sender); connectSeconds, the wait for a sender; readSeconds, the wait for each register (0 or
 * less: no limit); logPath. Returns 1 when a register is in buffer (130 bytes), else a code (see
 * docs/results.md). A reception may run while a send job runs on another thread. */
KESTROLAN_API int32_t KESTROLAN_CALL ReadRegister(int32_t* socket, uint8_t* buffer,
                                                  int64_t listenAddress, int32_t port,
                                                  int64_t senderAddress, int32_t connectSeconds,
                                                  int32_t readSeconds, const char* logPath);
/* ReadRegister that acknowledges every read with one ACK byte, from now on for every read. */
KESTROLAN_API int32_t KESTROLAN_CALL ReadRegisterEx(int32_t* socket, uint8_t* buffer,
                                                    int64_t listenAddress, int32_t port,
                                                    int64_t senderAddress, int32_t connectSeconds,
                                                    int32_t readSeconds, const char* logPath);
/* Asks a waiting ReadRegister (on another thread) to stop; 31 when done or nothing to do. */
KESTROLAN_API int32_t KESTROLAN_CALL CancelReadRegister(const int32_t* socket, const char* logPath);

/* ---- Second stage: entry points beyond the original ones -------------------------------- */

/* DataSend, DataSend2 and DataSend3 that send each scale, in file order, only the items whose
 * registers (as that scale receives them, its address and group included) differ from what it
 * last accepted, as its ledger records it: one file per scale in the folder that the INI's
 * config key ledgerFolder names (254 characters at most: a longer one is refused, never cut,
 * and every scale fails), or kestrolanLedgers beside the INI. A scale that was not reached
 * keeps its ledger, so the next sync sends it everything it missed. Same files, same
 * result text and results file as the DataSend of the same number. The text is the library's,
 * valid until the calling thread's next send call. */
KESTROLAN_API const char* KESTROLAN_CALL DataSync(void);
KESTROLAN_API const char* KESTROLAN_CALL DataSync2(void);
KESTROLAN_API const char* KESTROLAN_CALL DataSync3(const char* prefix);

/* Checks item records before they are sent, under the ANSI code page a send of this process
 * would use: every value that the registers would cut or clamp, negative numbers in fields
 * without a sign, amounts that are not numbers or are infinite, dates that are not dates, texts
 * cut to their fields, bytes the code page cannot show, long texts beyond 2048 bytes, and item
 * codes that collide on the scale. Returns JSON (see docs/check.md):
 * {"findings":[{"severity","item","line","code","field","value","sent","message"}...],
 *  "errors":N,"warnings":N}. Nothing is sent. A null array or a count below 1 gives no findings.
 * The text is the calling thread's own buffer, valid until that thread's next CheckItems or
 * CheckItems2 call. */
KESTROLAN_API const char* KESTROLAN_CALL CheckItems(const ItemRecord* items, int32_t count);
/* CheckItems for the extended records of ItemsSend2, their long texts included. */
KESTROLAN_API const char* KESTROLAN_CALL CheckItems2(const ExtendedItemRecord* items,
                                                     int32_t count);

/* Job report, events, cancel and version. */

/* One event of a send job, handed to the host's callback. Fields are only ever added at the
 * end; `size` says how many bytes of this struct the library filled. */
typedef struct KestrolanEvent {
    int32_t size;          /* sizeof(KestrolanEvent) as the library was built */
    int32_t kind;          /* KESTROLAN_EVENT_* */
    int32_t scaleIndex;    /* index into the job's scales; -1 for job events */
    int32_t masterAddress; /* the scale's MasterAddress; 0 for job events */
    const char* ipAddress; /* the host's IpAddress text (null for job events); valid during the
                              callback only */
    int64_t done;          /* registers or image chunks accepted so far */
    int64_t total;         /* registers or image chunks the scale is to receive */
    int32_t code;          /* SCALE_FINISHED: KESTROLAN_OUTCOME_*; RETRY, RECONNECT, PASSED_OVER:
                              the communication library's answer; else 0 */
    int32_t reserved;
} KestrolanEvent;

#define KESTROLAN_EVENT_JOB_STARTED 1 /* on the host's thread, before any worker starts */
#define KESTROLAN_EVENT_CONNECTING 2  /* the first connection try of a scale */
#define KESTROLAN_EVENT_CONNECTED 3   /* `total` is what the scale is to receive */
/* PROGRESS: per scale the first and the last accepted register or chunk, and between them one
 * about every 50th, at most one per percent: 2 for 40, 7 for 300, 21 for 1,000, 101 for 5,000 or
 * more. When the scale passed a register over, `done` never reaches `total`, and only
 * SCALE_FINISHED has the final count. */
#define KESTROLAN_EVENT_PROGRESS 4
#define KESTROLAN_EVENT_RETRY 5          /* a register or chunk refused and sent again */
#define KESTROLAN_EVENT_RECONNECT 6      /* the link was lost and is made again on TxPort */
#define KESTROLAN_EVENT_PASSED_OVER 7    /* a register or chunk the scale rejected */
#define KESTROLAN_EVENT_SCALE_FINISHED 8 /* `code` the outcome, `done` the final count */
#define KESTROLAN_EVENT_JOB_FINISHED 9   /* on the host's thread; `code` is 1 when cancelled */

#define KESTROLAN_OUTCOME_OK 0               /* every register or chunk accepted or passed over */
#define KESTROLAN_OUTCOME_CONNECT_FAILED 1   /* no connection on RxPort */
#define KESTROLAN_OUTCOME_RECONNECT_FAILED 2 /* the link was lost and not made again */
#define KESTROLAN_OUTCOME_SEND_FAILED 3      /* a register or chunk still refused after its tries */
#define KESTROLAN_OUTCOME_NO_LIBRARY 4       /* the communication library could not be loaded */
#define KESTROLAN_OUTCOME_INVALID_ADDRESS 5  /* a MasterAddress outside 0 to 99 */
#define KESTROLAN_OUTCOME_NOT_STARTED 6      /* the scale's worker never ran */
#define KESTROLAN_OUTCOME_CANCELLED 7        /* KestrolanCancel stopped it before the end */

/* Called with every event of every send job (the original entry points included). Scale
 * events come on that scale's worker thread, job events on the thread that called the send;
 * calls for different scales may run at the same time. `event` and its texts are valid only
 * during the call. The worker waits for the callback, so it should copy what it needs, post
 * it to its own thread, or call KestrolanCancel, and return. A send entry point called from
 * inside the callback (on either thread) runs nothing and returns at once: every scale it names
 * is failed in its result and not_started in its report, whose "error" says why, and the
 * running job goes on. A callback that hands a send to another thread and waits for it still
 * hangs the process: that send waits for the running job, which waits for the callback. An
 * exception thrown by the callback is caught and dropped, except on 32-bit Windows, where an
 * exception cannot leave the host's module (each module unwinds only its own frames): there it
 * ends the process, so a callback must catch its own. */
typedef void(KESTROLAN_CALL* KestrolanEventCallback)(const KestrolanEvent* event, void* user);

/* Sets the callback and its `user` pointer for the jobs that start after it (a job reads it
 * once at its start, so a change during a job takes effect with the next job). Null removes it. */
KESTROLAN_API void KESTROLAN_CALL KestrolanSetEventCallback(KestrolanEventCallback callback,
                                                            void* user);

/* Asks the running send job to stop, from any thread (the callback included). Each worker
 * stops before its next register or chunk, or between its connection tries; scales that did
 * not get everything are failed in the result text and `cancelled` in the report. The job's
 * call returns within the closing pause (0.5 s) plus one register. Returns 1 when a running
 * job was asked to stop, 0 when none ran. */
KESTROLAN_API int32_t KESTROLAN_CALL KestrolanCancel(void);

/* The report of the last finished send job of the process (any send entry point), in JSON
 * (UTF-8): the job, one object per scale and the encoding warnings (see docs/report.md). The
 * calling thread's copy, valid until its next KestrolanLastReport call; "" before the first
 * job. A job's report is there once its send call has returned. */
KESTROLAN_API const char* KESTROLAN_CALL KestrolanLastReport(void);

/* One scale of the last job's report as a fixed record, for hosts without a JSON reader (a
 * Visual Basic Type, a Delphi record): no pointers, so it is the same 76 bytes on x86 and x64.
 * Texts are NUL-terminated and cut to their arrays. */
typedef struct KestrolanScaleReport {
    int32_t masterAddress;
    char address[20]; /* the scale's IpAddress as the host gave it (at most 19 bytes kept) */
    int32_t txPort;
    int32_t rxPort;
    int32_t outcome;       /* KESTROLAN_OUTCOME_* */
    char outcomeText[20];  /* the report's name of the outcome: "ok", "connect_failed", ... */
    int32_t accepted;      /* registers or image chunks the scale accepted */
    int32_t total;         /* registers or image chunks it was to receive */
    int32_t retries;       /* sends repeated after a refusal */
    int32_t reconnections; /* links made again on TxPort */
    int32_t passedOver;    /* registers or chunks the scale rejected and that were skipped */
} KestrolanScaleReport;

/* The number of scales of the last finished send job's report (what KestrolanLastReport gives,
 * 0 before the first job). It also takes the calling thread's copy of those scales, which
 * KestrolanReportScale reads: a job finishing on another thread meanwhile does not change the
 * indexes under the caller. */
KESTROLAN_API int32_t KESTROLAN_CALL KestrolanReportScaleCount(void);
/* Fills *out with scale `index` (0 to count - 1, in the job's order) of the calling thread's
 * copy (taken by its last KestrolanReportScaleCount; by this call when the thread has none yet).
 * Returns 0, or -1 for an index out of range or a null out (then *out is not written). */
KESTROLAN_API int32_t KESTROLAN_CALL KestrolanReportScale(int32_t index, KestrolanScaleReport* out);

/* The library's version, "major.minor.patch.build" as its version resource says. */
KESTROLAN_API const char* KESTROLAN_CALL KestrolanVersion(void);

/* Options of later jobs, process-wide, read when a job starts (a change during a job takes
 * effect with the next one). KestrolanSetOption returns 0 when set, -1 for an unknown option and
 * -2 for a value out of range (the option keeps its value). The defaults are the original
 * behaviour. They govern the send jobs (registers, items, images, configured sends and syncs);
 * reception (ReadRegister, ReadRegisterEx) keeps its own limits. */
/* CONNECT_SECONDS: time limit of one connection try, 1..60, default 10.
 * CONNECT_TRIES: tries of a connection or reconnection, 1..20, default 6.
 * ANSWER_SECONDS: time limit of one register's answer, 1..60, default 10.
 * MAX_WORKERS: scales served at once, 0 = as many as the process can hold (default), else
 * 1..100000; the other scales wait and start as others end. A scale that waited is no failure:
 * its outcome is its own, and the report's "workers" says how many waited and how long. */
#define KESTROLAN_OPTION_CONNECT_SECONDS 1
#define KESTROLAN_OPTION_CONNECT_TRIES 2
#define KESTROLAN_OPTION_ANSWER_SECONDS 3
#define KESTROLAN_OPTION_MAX_WORKERS 4
KESTROLAN_API int32_t KESTROLAN_CALL KestrolanSetOption(int32_t option, int64_t value);
/* The option's value now; -1 for an unknown option. */
KESTROLAN_API int64_t KESTROLAN_CALL KestrolanGetOption(int32_t option);

/* Configured work on named files, independent of the process's current folder. `format` 1: a
 * comma-separated items file (as kestrolanItems.txt, read as DataSend reads it); 2: an extended
 * items file (as kestrolanItems2.txt, as DataSend2). The results file goes beside the INI, the
 * ledgers where the INI says (beside it by default). The texts are the calling thread's own,
 * valid until its next call of the same function. */
#define KESTROLAN_FORMAT_ITEMS 1
#define KESTROLAN_FORMAT_EXTENDED_ITEMS 2
/* As DataSend / DataSend2 on these files: returns the result text. */
KESTROLAN_API const char* KESTROLAN_CALL DataSendFiles(const char* iniPath, const char* itemsPath,
                                                       int32_t format);
/* As DataSync / DataSync2 on these files: returns the result text. */
KESTROLAN_API const char* KESTROLAN_CALL DataSyncFiles(const char* iniPath, const char* itemsPath,
                                                       int32_t format);
/* JSON: per scale what a sync of these files would send now, and why; connects nothing and
 * sends nothing. */
KESTROLAN_API const char* KESTROLAN_CALL DataSyncPlan(const char* iniPath, const char* itemsPath,
                                                      int32_t format);
/* JSON findings as CheckItems gives them, for the INI and the items file, with file lines. */
KESTROLAN_API const char* KESTROLAN_CALL CheckFiles(const char* iniPath, const char* itemsPath,
                                                    int32_t format);

#ifdef __cplusplus
}
#endif

/* The layouts are a binary interface: the x64 ones, then the x86 ones (4-byte pointers, 8-byte
 * aligned doubles as 32-bit Windows compilers lay them out), then the report record, which is the
 * same on both. */
#if defined(__cplusplus)
#define KESTROLAN_STATIC_ASSERT(c, m) static_assert(c, m)
#else
#define KESTROLAN_STATIC_ASSERT(c, m) _Static_assert(c, m)
#endif
#if INTPTR_MAX == INT64_MAX
KESTROLAN_STATIC_ASSERT(sizeof(ScaleConfig) == 64, "ScaleConfig is 64 bytes");
KESTROLAN_STATIC_ASSERT(offsetof(ScaleConfig, MasterAddress) == 0, "MasterAddress");
KESTROLAN_STATIC_ASSERT(offsetof(ScaleConfig, IpAddress) == 8, "IpAddress");
KESTROLAN_STATIC_ASSERT(offsetof(ScaleConfig, TxPort) == 16, "TxPort");
KESTROLAN_STATIC_ASSERT(offsetof(ScaleConfig, RxPort) == 20, "RxPort");
KESTROLAN_STATIC_ASSERT(offsetof(ScaleConfig, Model) == 24, "Model");
KESTROLAN_STATIC_ASSERT(offsetof(ScaleConfig, Display) == 32, "Display");
KESTROLAN_STATIC_ASSERT(offsetof(ScaleConfig, Sections) == 40, "Sections");
KESTROLAN_STATIC_ASSERT(offsetof(ScaleConfig, Group) == 48, "Group");
KESTROLAN_STATIC_ASSERT(offsetof(ScaleConfig, LogsPath) == 56, "LogsPath");

KESTROLAN_STATIC_ASSERT(sizeof(RegisterElement) == 16, "RegisterElement is 16 bytes");
KESTROLAN_STATIC_ASSERT(offsetof(RegisterElement, text) == 0, "text");
KESTROLAN_STATIC_ASSERT(offsetof(RegisterElement, unused) == 8, "unused");

KESTROLAN_STATIC_ASSERT(sizeof(ItemRecord) == 64, "ItemRecord is 64 bytes");
KESTROLAN_STATIC_ASSERT(offsetof(ItemRecord, itemCode) == 0, "itemCode");
KESTROLAN_STATIC_ASSERT(offsetof(ItemRecord, subCode) == 4, "subCode");
KESTROLAN_STATIC_ASSERT(offsetof(ItemRecord, amount) == 8, "amount");
KESTROLAN_STATIC_ASSERT(offsetof(ItemRecord, description) == 16, "description");
KESTROLAN_STATIC_ASSERT(offsetof(ItemRecord, singleDigit) == 24, "singleDigit");
KESTROLAN_STATIC_ASSERT(offsetof(ItemRecord, fourDigits) == 28, "fourDigits");
KESTROLAN_STATIC_ASSERT(offsetof(ItemRecord, dateText) == 32, "dateText");
KESTROLAN_STATIC_ASSERT(offsetof(ItemRecord, closingDigit) == 40, "closingDigit");
KESTROLAN_STATIC_ASSERT(offsetof(ItemRecord, extraNumber) == 44, "extraNumber");
KESTROLAN_STATIC_ASSERT(offsetof(ItemRecord, extraNumber2) == 48, "extraNumber2");
KESTROLAN_STATIC_ASSERT(offsetof(ItemRecord, longText) == 56, "longText");

KESTROLAN_STATIC_ASSERT(sizeof(ExtendedItemRecord) == 128, "ExtendedItemRecord is 128 bytes");
KESTROLAN_STATIC_ASSERT(offsetof(ExtendedItemRecord, registerKind) == 0, "registerKind");
KESTROLAN_STATIC_ASSERT(offsetof(ExtendedItemRecord, itemCode) == 4, "itemCode");
KESTROLAN_STATIC_ASSERT(offsetof(ExtendedItemRecord, subCode) == 8, "subCode");
KESTROLAN_STATIC_ASSERT(offsetof(ExtendedItemRecord, amount) == 16, "amount");
KESTROLAN_STATIC_ASSERT(offsetof(ExtendedItemRecord, description) == 24, "description");
KESTROLAN_STATIC_ASSERT(offsetof(ExtendedItemRecord, description2) == 32, "description2");
KESTROLAN_STATIC_ASSERT(offsetof(ExtendedItemRecord, singleDigit) == 40, "singleDigit");
KESTROLAN_STATIC_ASSERT(offsetof(ExtendedItemRecord, fourDigits) == 44, "fourDigits");
KESTROLAN_STATIC_ASSERT(offsetof(ExtendedItemRecord, twoDigitsA) == 48, "twoDigitsA");
KESTROLAN_STATIC_ASSERT(offsetof(ExtendedItemRecord, twoDigitsB) == 52, "twoDigitsB");
KESTROLAN_STATIC_ASSERT(offsetof(ExtendedItemRecord, twoDigitsC) == 56, "twoDigitsC");
KESTROLAN_STATIC_ASSERT(offsetof(ExtendedItemRecord, secondAmount) == 64, "secondAmount");
KESTROLAN_STATIC_ASSERT(offsetof(ExtendedItemRecord, dateText) == 72, "dateText");
KESTROLAN_STATIC_ASSERT(offsetof(ExtendedItemRecord, secondDateText) == 80, "secondDateText");
KESTROLAN_STATIC_ASSERT(offsetof(ExtendedItemRecord, thirdAmount) == 88, "thirdAmount");
KESTROLAN_STATIC_ASSERT(offsetof(ExtendedItemRecord, shortText) == 96, "shortText");
KESTROLAN_STATIC_ASSERT(offsetof(ExtendedItemRecord, twoDigitsD) == 104, "twoDigitsD");
KESTROLAN_STATIC_ASSERT(offsetof(ExtendedItemRecord, twoDigitsE) == 108, "twoDigitsE");
KESTROLAN_STATIC_ASSERT(offsetof(ExtendedItemRecord, closingDigit) == 112, "closingDigit");
KESTROLAN_STATIC_ASSERT(offsetof(ExtendedItemRecord, longText) == 120, "longText");
#elif INTPTR_MAX == INT32_MAX && defined(_WIN32)
KESTROLAN_STATIC_ASSERT(sizeof(ScaleConfig) == 44, "ScaleConfig is 44 bytes on x86");
KESTROLAN_STATIC_ASSERT(offsetof(ScaleConfig, MasterAddress) == 0, "MasterAddress");
KESTROLAN_STATIC_ASSERT(offsetof(ScaleConfig, IpAddress) == 8, "IpAddress");
KESTROLAN_STATIC_ASSERT(offsetof(ScaleConfig, TxPort) == 12, "TxPort");
KESTROLAN_STATIC_ASSERT(offsetof(ScaleConfig, RxPort) == 16, "RxPort");
KESTROLAN_STATIC_ASSERT(offsetof(ScaleConfig, Model) == 20, "Model");
KESTROLAN_STATIC_ASSERT(offsetof(ScaleConfig, Display) == 24, "Display");
KESTROLAN_STATIC_ASSERT(offsetof(ScaleConfig, Sections) == 28, "Sections");
KESTROLAN_STATIC_ASSERT(offsetof(ScaleConfig, Group) == 32, "Group");
KESTROLAN_STATIC_ASSERT(offsetof(ScaleConfig, LogsPath) == 40, "LogsPath");

KESTROLAN_STATIC_ASSERT(sizeof(RegisterElement) == 16, "RegisterElement is 16 bytes on x86");
KESTROLAN_STATIC_ASSERT(offsetof(RegisterElement, text) == 0, "text");
KESTROLAN_STATIC_ASSERT(offsetof(RegisterElement, unused) == 8, "unused");

KESTROLAN_STATIC_ASSERT(sizeof(ItemRecord) == 56, "ItemRecord is 56 bytes on x86");
KESTROLAN_STATIC_ASSERT(offsetof(ItemRecord, itemCode) == 0, "itemCode");
KESTROLAN_STATIC_ASSERT(offsetof(ItemRecord, subCode) == 4, "subCode");
KESTROLAN_STATIC_ASSERT(offsetof(ItemRecord, amount) == 8, "amount");
KESTROLAN_STATIC_ASSERT(offsetof(ItemRecord, description) == 16, "description");
KESTROLAN_STATIC_ASSERT(offsetof(ItemRecord, singleDigit) == 20, "singleDigit");
KESTROLAN_STATIC_ASSERT(offsetof(ItemRecord, fourDigits) == 24, "fourDigits");
KESTROLAN_STATIC_ASSERT(offsetof(ItemRecord, dateText) == 28, "dateText");
KESTROLAN_STATIC_ASSERT(offsetof(ItemRecord, closingDigit) == 32, "closingDigit");
KESTROLAN_STATIC_ASSERT(offsetof(ItemRecord, extraNumber) == 36, "extraNumber");
KESTROLAN_STATIC_ASSERT(offsetof(ItemRecord, extraNumber2) == 40, "extraNumber2");
KESTROLAN_STATIC_ASSERT(offsetof(ItemRecord, longText) == 48, "longText");

KESTROLAN_STATIC_ASSERT(sizeof(ExtendedItemRecord) == 104,
                        "ExtendedItemRecord is 104 bytes on x86");
KESTROLAN_STATIC_ASSERT(offsetof(ExtendedItemRecord, registerKind) == 0, "registerKind");
KESTROLAN_STATIC_ASSERT(offsetof(ExtendedItemRecord, itemCode) == 4, "itemCode");
KESTROLAN_STATIC_ASSERT(offsetof(ExtendedItemRecord, subCode) == 8, "subCode");
KESTROLAN_STATIC_ASSERT(offsetof(ExtendedItemRecord, amount) == 16, "amount");
KESTROLAN_STATIC_ASSERT(offsetof(ExtendedItemRecord, description) == 24, "description");
KESTROLAN_STATIC_ASSERT(offsetof(ExtendedItemRecord, description2) == 28, "description2");
KESTROLAN_STATIC_ASSERT(offsetof(ExtendedItemRecord, singleDigit) == 32, "singleDigit");
KESTROLAN_STATIC_ASSERT(offsetof(ExtendedItemRecord, fourDigits) == 36, "fourDigits");
KESTROLAN_STATIC_ASSERT(offsetof(ExtendedItemRecord, twoDigitsA) == 40, "twoDigitsA");
KESTROLAN_STATIC_ASSERT(offsetof(ExtendedItemRecord, twoDigitsB) == 44, "twoDigitsB");
KESTROLAN_STATIC_ASSERT(offsetof(ExtendedItemRecord, twoDigitsC) == 48, "twoDigitsC");
KESTROLAN_STATIC_ASSERT(offsetof(ExtendedItemRecord, secondAmount) == 56, "secondAmount");
KESTROLAN_STATIC_ASSERT(offsetof(ExtendedItemRecord, dateText) == 64, "dateText");
KESTROLAN_STATIC_ASSERT(offsetof(ExtendedItemRecord, secondDateText) == 68, "secondDateText");
KESTROLAN_STATIC_ASSERT(offsetof(ExtendedItemRecord, thirdAmount) == 72, "thirdAmount");
KESTROLAN_STATIC_ASSERT(offsetof(ExtendedItemRecord, shortText) == 80, "shortText");
KESTROLAN_STATIC_ASSERT(offsetof(ExtendedItemRecord, twoDigitsD) == 84, "twoDigitsD");
KESTROLAN_STATIC_ASSERT(offsetof(ExtendedItemRecord, twoDigitsE) == 88, "twoDigitsE");
KESTROLAN_STATIC_ASSERT(offsetof(ExtendedItemRecord, closingDigit) == 92, "closingDigit");
KESTROLAN_STATIC_ASSERT(offsetof(ExtendedItemRecord, longText) == 100, "longText");
#endif
KESTROLAN_STATIC_ASSERT(sizeof(KestrolanScaleReport) == 76, "KestrolanScaleReport is 76 bytes");
KESTROLAN_STATIC_ASSERT(offsetof(KestrolanScaleReport, address) == 4, "address");
KESTROLAN_STATIC_ASSERT(offsetof(KestrolanScaleReport, txPort) == 24, "txPort");
KESTROLAN_STATIC_ASSERT(offsetof(KestrolanScaleReport, outcome) == 32, "outcome");
KESTROLAN_STATIC_ASSERT(offsetof(KestrolanScaleReport, outcomeText) == 36, "outcomeText");
KESTROLAN_STATIC_ASSERT(offsetof(KestrolanScaleReport, accepted) == 56, "accepted");
KESTROLAN_STATIC_ASSERT(offsetof(KestrolanScaleReport, passedOver) == 72, "passedOver");

#endif /* KESTROLAN_H */
