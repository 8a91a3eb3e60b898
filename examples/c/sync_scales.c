/*
 * sync_scales: checks a scales INI file and an items file, refuses them when the checker finds
 * an error, syncs them to every scale with live progress, and prints each scale's part of the
 * job report (the library's fixed record of each scale: no JSON to read). Ctrl-C cancels the sync
 * (the scales keep what they accepted; the next sync sends them the rest); a second Ctrl-C ends the
 * program at once.
 *
 *   sync_scales INI ITEMS [--extended]
 *
 * Exit codes: 0 every scale has everything; 1 a scale failed or the sync was cancelled; 2 the
 * files have errors (nothing was sent); 3 usage.
 *
 * Linux:   cc -I<include> sync_scales.c -L<lib> -lkestrolan -pthread '-Wl,-rpath,$ORIGIN'
 * Windows: x86_64-w64-mingw32-gcc -I<include> sync_scales.c -L<lib> -lKestrolan -o sync_scales.exe
 *          (32-bit: i686-w64-mingw32-gcc with the x86 folder's library)
 * with libkestrolan.so (Kestrolan.dll) and the communication library beside the program.
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "kestrolan.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <pthread.h>
#include <signal.h>
#endif

/* ---- Reading the checker's findings (JSON): it writes one object per finding, so finding a key
 * inside an object's bounds is enough here (a host with a JSON library uses that instead). */

/* The end of the JSON value at p (one past it): strings, objects and arrays are skipped whole. */
static const char* ValueEnd(const char* p) {
    int depth = 0;
    do {
        if (*p == '"') {
            for (++p; *p && *p != '"'; ++p)
                if (*p == '\\' && p[1]) ++p;
        } else if (*p == '{' || *p == '[') {
            ++depth;
        } else if (*p == '}' || *p == ']') {
            --depth;
        } else if (depth == 0 && (*p == ',' || *p == '\0')) {
            return p;
        }
        if (*p) ++p;
    } while (*p && depth > 0);
    return p;
}

/* The value of "key" inside [begin, end), or null. */
static const char* Find(const char* begin, const char* end, const char* key) {
    char pattern[64];
    snprintf(pattern, sizeof pattern, "\"%s\":", key);
    size_t n = strlen(pattern);
    for (const char* p = begin; p + n <= end; ++p)
        if (memcmp(p, pattern, n) == 0) return p + n;
    return NULL;
}

static long long Number(const char* begin, const char* end, const char* key) {
    const char* v = Find(begin, end, key);
    return v ? strtoll(v, NULL, 10) : -1;
}

/* The text of "key", its escapes undone (\uXXXX beyond ASCII as '?'), cut to size. */
static void Text(const char* begin, const char* end, const char* key, char* out, size_t size) {
    const char* v = Find(begin, end, key);
    size_t n = 0;
    if (v && *v == '"') {
        for (++v; *v && *v != '"' && n + 1 < size; ++v) {
            char c = *v;
            if (c == '\\') {
                c = *++v;
                if (c == 'u') {
                    long code = strtol((char[5]){v[1], v[2], v[3], v[4], 0}, NULL, 16);
                    c = code < 0x80 ? (char)code : '?';
                    v += 4;
                } else if (c == 'n' || c == 't') {
                    c = ' ';
                }
            }
            out[n++] = c;
        }
    }
    out[n] = '\0';
}

/* Calls each(begin, end) for every object of the array "key" of the document. */
static void EachObject(const char* json, const char* key,
                       void (*each)(const char* begin, const char* end)) {
    const char* p = Find(json, json + strlen(json), key);
    if (!p || *p != '[') return;
    for (++p; *p && *p != ']';) {
        if (*p == '{') {
            const char* end = ValueEnd(p);
            each(p, end);
            p = end;
        } else {
            ++p;
        }
    }
}

/* ---- Checking */

static void PrintFinding(const char* begin, const char* end) {
    char severity[16], message[400];
    Text(begin, end, "severity", severity, sizeof severity);
    Text(begin, end, "message", message, sizeof message);
    long long line = Number(begin, end, "line");
    if (line > 0)
        printf("  %s, line %lld: %s\n", severity, line, message);
    else
        printf("  %s: %s\n", severity, message);
}

/* ---- Progress: the callback runs on the library's worker threads, several at once; each
 * printf is one call, so lines never mix, and the worker waits only for that line. */

static void KESTROLAN_CALL OnEvent(const KestrolanEvent* e, void* user) {
    (void)user;
    switch (e->kind) {
    case KESTROLAN_EVENT_CONNECTED:
        printf("scale %02d %s: connected, %lld to send\n", e->masterAddress, e->ipAddress,
               (long long)e->total);
        break;
    case KESTROLAN_EVENT_PROGRESS:
        printf("scale %02d %s: progress %lld of %lld\n", e->masterAddress, e->ipAddress,
               (long long)e->done, (long long)e->total);
        break;
    case KESTROLAN_EVENT_RECONNECT:
        printf("scale %02d %s: reconnecting\n", e->masterAddress, e->ipAddress);
        break;
    default:
        return;
    }
    fflush(stdout);
}

/* ---- Ctrl-C: KestrolanCancel may be called from any thread, but not from a signal handler,
 * so on Linux a thread of ours takes the signal (blocked everywhere else, the job's workers
 * included) and cancels there; Windows runs the console handler on a thread of its own. */

static volatile int interrupts;

static void Interrupted(void) {
    if (++interrupts > 1) _Exit(130);
    fprintf(stderr, "cancelling (Ctrl-C again ends at once)\n");
    KestrolanCancel();
}

#ifdef _WIN32
static BOOL WINAPI OnConsoleEvent(DWORD kind) {
    if (kind != CTRL_C_EVENT && kind != CTRL_BREAK_EVENT) return FALSE;
    Interrupted();
    return TRUE;
}

static void CatchInterrupts(void) {
    SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
}
#else
static sigset_t interruptSignals;

static void* TakeInterrupts(void* unused) {
    (void)unused;
    for (;;) {
        int signal = 0;
        if (sigwait(&interruptSignals, &signal) == 0) Interrupted();
    }
    return NULL;
}

static void CatchInterrupts(void) {
    sigemptyset(&interruptSignals);
    sigaddset(&interruptSignals, SIGINT);
    sigaddset(&interruptSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &interruptSignals, NULL);
    pthread_t thread;
    pthread_create(&thread, NULL, TakeInterrupts, NULL);
    pthread_detach(thread);
}
#endif

/* ---- The report: each scale's fixed record, no JSON to read */

/* Prints each scale of the last job; returns how many did not get everything. */
static int PrintScales(void) {
    int failed = 0, cancelled = 0;
    int count = KestrolanReportScaleCount();
    for (int i = 0; i < count; ++i) {
        KestrolanScaleReport scale;
        if (KestrolanReportScale(i, &scale) != 0) continue;
        printf("scale %02d %s %s, %d of %d accepted, %d retries, %d reconnections\n",
               scale.masterAddress, scale.address, scale.outcomeText, scale.accepted, scale.total,
               scale.retries, scale.reconnections);
        if (scale.outcome != KESTROLAN_OUTCOME_OK) ++failed;
        if (scale.outcome == KESTROLAN_OUTCOME_CANCELLED) ++cancelled;
    }
    if (cancelled) printf("job cancelled\n");
    return failed;
}

int main(int argc, char** argv) {
    if (argc < 3 || (argc == 4 && strcmp(argv[3], "--extended") != 0) || argc > 4) {
        fprintf(stderr, "usage: sync_scales INI ITEMS [--extended]\n");
        return 3;
    }
    const char* ini = argv[1];
    const char* items = argv[2];
    int format = argc == 4 ? KESTROLAN_FORMAT_EXTENDED_ITEMS : KESTROLAN_FORMAT_ITEMS;
    setvbuf(stdout, NULL, _IONBF, 0); /* progress lines as they happen */
    CatchInterrupts();
    printf("Kestrolan %s\n", KestrolanVersion());

    const char* findings = CheckFiles(ini, items, format);
    const char* end = findings + strlen(findings);
    long long errors = Number(findings, end, "errors");
    printf("check: %lld errors, %lld warnings\n", errors, Number(findings, end, "warnings"));
    EachObject(findings, "findings", PrintFinding);
    if (errors != 0) {
        printf("not sent: the files have errors\n");
        return 2;
    }

    /* A scale that is switched off answers no connection try at all: with the defaults (10 s a
     * try, 6 tries) its worker waits a minute before the sync can name it, and the program with
     * it (60.4 s, measured). Scales on a shop's own network answer within a second, so 3 s and
     * 2 tries name a silent scale within about 6 s and still forgive one lost try. */
    KestrolanSetOption(KESTROLAN_OPTION_CONNECT_SECONDS, 3);
    KestrolanSetOption(KESTROLAN_OPTION_CONNECT_TRIES, 2);

    KestrolanSetEventCallback(OnEvent, NULL);
    const char* result = DataSyncFiles(ini, items, format);
    printf("result: %s\n", result);
    KestrolanSetEventCallback(NULL, NULL);

    int scalesFailed = PrintScales();
    return scalesFailed == 0 && strcmp(result, "OK") == 0 ? 0 : 1;
}
