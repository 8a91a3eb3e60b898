/* A 32-bit host as a Visual Basic Declare or a Delphi stdcall external makes one: it loads
 * Kestrolan.dll by name, finds every export by its plain name with GetProcAddress and calls it
 * through a __stdcall pointer of its own, and reads the stack pointer before and after each call.
 * A callee that did not take its arguments off the stack itself (or took too many) leaves the
 * pointer moved. The probe is shown to see such a move first, with a cdecl function of this
 * program called through a __stdcall pointer.
 *
 *   stdcall_host KESTROLAN_DEF     (the .def: every export it lists must be called here)
 * Prints one line per call; exits 0 when every call left the stack as it found it. */
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <windows.h>

#include "kestrolan.h"

static uintptr_t StackPointer(void) {
    uintptr_t sp;
    __asm__ volatile("movl %%esp, %0" : "=r"(sp)::"memory");
    return sp;
}

static int failures;
static int callbacks;
static const char* called[64];
static int calledCount;

/* Reads the stack pointer around one call statement and says whether it moved. */
#define PROBE(name, call)                                                                          \
    do {                                                                                           \
        uintptr_t before_ = StackPointer();                                                        \
        call;                                                                                      \
        uintptr_t after_ = StackPointer();                                                         \
        long moved_ = (long)(after_ - before_);                                                    \
        printf("%-26s stack %s (%+ld)\n", name, moved_ == 0 ? "kept" : "MOVED", moved_);           \
        if (moved_ != 0) ++failures;                                                               \
        if (calledCount < 64) called[calledCount++] = name;                                        \
    } while (0)

static HMODULE library;
static void* Find(const char* name) {
    FARPROC f = GetProcAddress(library, name);
    if (!f) {
        printf("%-26s not exported under its plain name\n", name);
        ++failures;
    }
    return (void*)f;
}

/* The convention the header gives the callback: the library calls it as __stdcall. */
static void __stdcall OnEvent(const KestrolanEvent* event, void* user) {
    (void)event;
    ++*(int*)user;
}

static int __cdecl CdeclTwo(int a, int b) {
    return a + b;
}

typedef const char*(__stdcall* SendFn)(const ScaleConfig*, int32_t, const void*, int32_t, int32_t,
                                       int32_t);
typedef const char*(__stdcall* TextFn)(void);
typedef const char*(__stdcall* PrefixFn)(const char*);
typedef const char*(__stdcall* CheckFn)(const void*, int32_t);
typedef const char*(__stdcall* FilesFn)(const char*, const char*, int32_t);
typedef int32_t(__stdcall* ReadFn)(int32_t*, uint8_t*, int64_t, int32_t, int64_t, int32_t, int32_t,
                                   const char*);
typedef int32_t(__stdcall* CancelReadFn)(const int32_t*, const char*);
typedef void(__stdcall* SetCallbackFn)(KestrolanEventCallback, void*);
typedef int32_t(__stdcall* IntFn)(void);
typedef int32_t(__stdcall* SetOptionFn)(int32_t, int64_t);
typedef int64_t(__stdcall* GetOptionFn)(int32_t);
typedef int32_t(__stdcall* ReportScaleFn)(int32_t, KestrolanScaleReport*);
typedef int(__stdcall* TwoFn)(int, int);

static void Expect(int ok, const char* what) {
    if (!ok) {
        printf("wrong: %s\n", what);
        ++failures;
    }
}

/* Every name the .def exports must have been called above. */
static void ExpectEveryExportCalled(const char* defPath) {
    FILE* def = fopen(defPath, "r");
    if (!def) {
        printf("cannot read %s\n", defPath);
        ++failures;
        return;
    }
    char line[256];
    int exports = 0;
    while (fgets(line, sizeof line, def)) {
        char name[128];
        if (sscanf(line, " %127[A-Za-z0-9_]", name) != 1 || !strcmp(name, "LIBRARY") ||
            !strcmp(name, "EXPORTS"))
            continue;
        ++exports;
        int found = 0;
        for (int i = 0; i < calledCount; ++i)
            found |= !strcmp(called[i], name);
        if (!found) {
            printf("%-26s exported but not called by this host\n", name);
            ++failures;
        }
    }
    fclose(def);
    printf("%d exports in the .def\n", exports);
}

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    setvbuf(stdout, NULL, _IONBF, 0);

    /* The probe itself: a cdecl callee through a __stdcall pointer leaves the arguments. */
    {
        /* volatile: the compiler must call through the pointer, not the function it knows. */
        TwoFn volatile wrong = (TwoFn)(void*)CdeclTwo;
        uintptr_t before = StackPointer();
        int sum = wrong(2, 3);
        uintptr_t after = StackPointer();
        printf("probe: a cdecl callee through a __stdcall pointer moved the stack by %+ld\n",
               (long)(after - before));
        Expect(sum == 5 && after != before, "the probe sees a callee of the other convention");
    }

    library = LoadLibraryA("Kestrolan.dll");
    if (!library) {
        printf("Kestrolan.dll not loaded (%lu)\n", GetLastError());
        return 3;
    }
    const char* text = NULL;
    int32_t code = 0;

    /* No communication library lies beside this program: every scale of a send fails with
     * "No Wirex.dll" at once, and reception fails at once. */
    ScaleConfig scale;
    memset(&scale, 0, sizeof scale);
    scale.MasterAddress = 7;
    scale.IpAddress = "10.255.255.1";
    scale.TxPort = 3001;
    scale.RxPort = 3000;
    scale.Model = scale.Display = scale.Sections = scale.LogsPath = "";
    RegisterElement reg = {"X1", 0};
    ItemRecord item;
    memset(&item, 0, sizeof item);
    item.itemCode = 1;
    item.description = item.dateText = item.longText = "";
    ExtendedItemRecord extended;
    memset(&extended, 0, sizeof extended);
    extended.registerKind = 'A';
    extended.description = extended.description2 = extended.dateText = "";
    extended.secondDateText = extended.shortText = extended.longText = "";
    uint8_t image[130];
    memset(image, '0', sizeof image);

    SetCallbackFn setCallback = (SetCallbackFn)Find("KestrolanSetEventCallback");
    if (setCallback) PROBE("KestrolanSetEventCallback", setCallback(OnEvent, &callbacks));

    SendFn send = (SendFn)Find("RegistersSend");
    if (send) PROBE("RegistersSend", text = send(&scale, 1, &reg, 1, 0, 0));
    Expect(text && !strcmp(text, "No Wirex.dll"), "RegistersSend's result");
    Expect(callbacks >= 3, "the library called the __stdcall callback (job, scale, job)");
    if ((send = (SendFn)Find("RegistersSend2")))
        PROBE("RegistersSend2", send(NULL, 0, NULL, 0, 0, 0));
    if ((send = (SendFn)Find("ItemsSend"))) PROBE("ItemsSend", send(&scale, 1, &item, 1, 0, 0));
    if ((send = (SendFn)Find("ItemsSend2")))
        PROBE("ItemsSend2", send(&scale, 1, &extended, 1, 0, 0));
    if ((send = (SendFn)Find("MultiImageSendBytes")))
        PROBE("MultiImageSendBytes", text = send(&scale, 1, image, sizeof image, 0, 0));
    Expect(text && text[0] == '{', "MultiImageSendBytes gives its braced reply");

    IntFn count = (IntFn)Find("KestrolanReportScaleCount");
    if (count) PROBE("KestrolanReportScaleCount", code = count());
    Expect(code == 1, "the last report has the image job's one scale");
    ReportScaleFn reportScale = (ReportScaleFn)Find("KestrolanReportScale");
    KestrolanScaleReport record;
    memset(&record, 0, sizeof record);
    if (reportScale) PROBE("KestrolanReportScale", code = reportScale(0, &record));
    Expect(code == 0 && record.masterAddress == 7 && !strcmp(record.address, "10.255.255.1") &&
               record.outcome == KESTROLAN_OUTCOME_NO_LIBRARY &&
               !strcmp(record.outcomeText, "no_library") && record.rxPort == 3000 &&
               record.txPort == 3001,
           "the record of the scale");
    if (reportScale) Expect(reportScale(1, &record) == -1, "an index out of range gives -1");

    TextFn plain;
    if ((plain = (TextFn)Find("DataSend"))) PROBE("DataSend", plain());
    if ((plain = (TextFn)Find("DataSend2"))) PROBE("DataSend2", plain());
    if ((plain = (TextFn)Find("DataSync"))) PROBE("DataSync", plain());
    if ((plain = (TextFn)Find("DataSync2"))) PROBE("DataSync2", plain());
    PrefixFn prefixed;
    if ((prefixed = (PrefixFn)Find("DataSend3"))) PROBE("DataSend3", prefixed("P"));
    if ((prefixed = (PrefixFn)Find("DataSync3"))) PROBE("DataSync3", prefixed("P"));

    CheckFn check;
    if ((check = (CheckFn)Find("CheckItems"))) PROBE("CheckItems", text = check(&item, 1));
    Expect(text && strstr(text, "\"findings\""), "CheckItems gives its findings");
    if ((check = (CheckFn)Find("CheckItems2"))) PROBE("CheckItems2", check(&extended, 1));
    FilesFn files;
    if ((files = (FilesFn)Find("DataSendFiles")))
        PROBE("DataSendFiles", files("no.ini", "no.txt", 1));
    if ((files = (FilesFn)Find("DataSyncFiles")))
        PROBE("DataSyncFiles", files("no.ini", "no.txt", 2));
    if ((files = (FilesFn)Find("DataSyncPlan")))
        PROBE("DataSyncPlan", files("no.ini", "no.txt", 1));
    if ((files = (FilesFn)Find("CheckFiles"))) PROBE("CheckFiles", files("no.ini", "no.txt", 1));

    int32_t socket = 0;
    uint8_t buffer[130];
    ReadFn read;
    if ((read = (ReadFn)Find("ReadRegister")))
        PROBE("ReadRegister", read(&socket, buffer, 0, 3999, 0, 1, 1, ""));
    if ((read = (ReadFn)Find("ReadRegisterEx")))
        PROBE("ReadRegisterEx", read(&socket, buffer, 0, 3999, 0, 1, 1, ""));
    CancelReadFn cancelRead = (CancelReadFn)Find("CancelReadRegister");
    if (cancelRead) PROBE("CancelReadRegister", cancelRead(&socket, ""));

    IntFn cancel = (IntFn)Find("KestrolanCancel");
    if (cancel) PROBE("KestrolanCancel", code = cancel());
    Expect(code == 0, "no job runs to cancel");
    if ((plain = (TextFn)Find("KestrolanLastReport"))) PROBE("KestrolanLastReport", text = plain());
    Expect(text && text[0] == '{', "the report is JSON");
    if ((plain = (TextFn)Find("KestrolanVersion"))) PROBE("KestrolanVersion", text = plain());
    Expect(text && strchr(text, '.'), "the version");
    SetOptionFn setOption = (SetOptionFn)Find("KestrolanSetOption");
    /* An int64_t argument takes two stack slots: the callee must take both. */
    if (setOption)
        PROBE("KestrolanSetOption", code = setOption(KESTROLAN_OPTION_CONNECT_SECONDS, 7));
    Expect(code == 0, "KestrolanSetOption sets");
    GetOptionFn getOption = (GetOptionFn)Find("KestrolanGetOption");
    int64_t value = 0;
    if (getOption) PROBE("KestrolanGetOption", value = getOption(KESTROLAN_OPTION_CONNECT_SECONDS));
    Expect(value == 7, "KestrolanGetOption gives the 64-bit value back");
    if (setCallback) setCallback(NULL, NULL);

    ExpectEveryExportCalled(argv[1]);
    printf("%s\n", failures ? "FAILED" : "every call kept the stack");
    return failures ? 1 : 0;
}
