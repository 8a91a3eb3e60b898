{ Kestrolan for Free Pascal and Delphi hosts: the declarations of kestrolan.h and helpers for
  texts. The host process may be 64-bit or 32-bit (with the library of its own architecture).
  Every function is stdcall in a 32-bit Windows process and cdecl elsewhere, as the library
  declares it, and exported under its plain name; the library is Kestrolan.dll on Windows and libkestrolan.so on Linux (found as the
  system finds libraries). On Windows the program's folder is searched first; on Linux build
  with '-k-rpath=$ORIGIN' so that the program finds libkestrolan.so beside it:
    fpc -Fu<folder of this unit> -Fl<folder of libkestrolan.so> '-k-rpath=$ORIGIN' program.pas

  Texts are single-byte texts in the process's ANSI code page on Windows and in Windows-1252 on
  Linux. Free Pascal's AnsiString is UTF-8 on Linux, so pass every text through AnsiText, which
  converts explicitly, and read returned texts with ResultText. Paths (the INI, the items file,
  a prefix, a log folder) are not texts of the scale: pass them as the file system names them
  (as ParamStr gives them), not through AnsiText. A returned text is the calling thread's buffer
  in the library, valid until that thread's next send call. }
unit kestrolan;

{$IFDEF FPC}{$mode objfpc}{$H+}{$ENDIF}

{ 32-bit Windows: stdcall calls, and the records' 4-byte pointers with C's padding. CPU386 is
  what Delphi and Free Pascal both define for x86. }
{$IFDEF MSWINDOWS}{$IFDEF CPU386}{$DEFINE KESTROLAN_X86}{$ENDIF}{$ENDIF}

interface

const
{$IFDEF MSWINDOWS}
  KestrolanLibrary = 'Kestrolan.dll';
{$ELSE}
  KestrolanLibrary = 'libkestrolan.so';
{$ENDIF}
  RegisterSize = 130;

type
  { One scale of a send job (64 bytes; 44 in a 32-bit process). }
  TScaleConfig = packed record
    MasterAddress: Int32;  { 0 to 99 }
    Reserved0: Int32;
    IpAddress: PAnsiChar;  { at most 19 characters }
    TxPort: Int32;         { reconnections (3001) }
    RxPort: Int32;         { first connection (3000) }
    Model: PAnsiChar;      { '500RANGE' selects range mode 0 }
    Display: PAnsiChar;
    Sections: PAnsiChar;
    Group: Int32;          { 0 to 99, replaces the two characters after 'X4' }
    Reserved1: Int32;
    LogsPath: PAnsiChar;
  end;
  PScaleConfig = ^TScaleConfig;

  { One ready-made register (16 bytes): type and body, without the address. }
  TRegisterElement = packed record
    Text: PAnsiChar;
    Unused: UInt64;
  end;
  PRegisterElement = ^TRegisterElement;

  { One item record for ItemsSend (64 bytes; 56 in a 32-bit process). }
  TItemRecord = packed record
    ItemCode: UInt32;
    SubCode: Int32;
    Amount: Double;          { sent in hundredths }
    Description: PAnsiChar;  { first 20 bytes are sent }
    SingleDigit: Int32;
    FourDigits: Int32;
    DateText: PAnsiChar;     { '25/12/2024' }
    ClosingDigit: Int32;
    ExtraNumber: Int32;
    ExtraNumber2: Int32;
    Reserved0: Int32;
    LongText: PAnsiChar;     { not sent by ItemsSend }
{$IFDEF KESTROLAN_X86}
    Reserved1: Int32;        { C's tail padding: the record keeps its Double aligned to 8 }
{$ENDIF}
  end;
  PItemRecord = ^TItemRecord;

  { One extended item record for ItemsSend2 (128 bytes; 104 in a 32-bit process). }
  TExtendedItemRecord = packed record
    RegisterKind: AnsiChar;  { 'A', 'B' or 'M' }
    Reserved0: array[0..2] of Byte;
    ItemCode: UInt32;
    SubCode: Int32;
    Reserved1: Int32;
    Amount: Double;
    Description: PAnsiChar;
    Description2: PAnsiChar;
    SingleDigit: Int32;
    FourDigits: Int32;
    TwoDigitsA: Int32;
    TwoDigitsB: Int32;
    TwoDigitsC: Int32;
    Reserved2: Int32;
    SecondAmount: Double;
    DateText: PAnsiChar;
    SecondDateText: PAnsiChar;
    ThirdAmount: Double;     { sent in thousandths }
    ShortText: PAnsiChar;    { first 13 bytes are sent }
    TwoDigitsD: Int32;
    TwoDigitsE: Int32;
    ClosingDigit: Int32;
    Reserved3: Int32;
    LongText: PAnsiChar;     { up to 2048 bytes, as 'X400' text registers }
  end;
  PExtendedItemRecord = ^TExtendedItemRecord;

  { One event of a send job (48 bytes), valid only during the callback. }
  TKestrolanEvent = packed record
    Size: Int32;           { SizeOf(TKestrolanEvent) as the library was built }
    Kind: Int32;           { KestrolanEvent... below }
    ScaleIndex: Int32;     { index into the job's scales; -1 for job events }
    MasterAddress: Int32;
    IpAddress: PAnsiChar;  { the host's IpAddress text; nil for job events }
{$IFDEF KESTROLAN_X86}
    Reserved0: Int32;      { C's padding before the Int64 }
{$ENDIF}
    Done: Int64;           { registers or image chunks accepted so far }
    Total: Int64;
    Code: Int32;           { ScaleFinished: KestrolanOutcome...; JobFinished: 1 when cancelled;
                             Retry, Reconnect, PassedOver: the communication library's answer }
    Reserved: Int32;
  end;
  PKestrolanEvent = ^TKestrolanEvent;

  { One scale of the last job's report as a fixed record (76 bytes everywhere), for hosts that
    read no JSON: KestrolanReportScale fills it. Texts are NUL-terminated. }
  TKestrolanScaleReport = packed record
    MasterAddress: Int32;
    Address: array[0..19] of AnsiChar;     { the scale's IpAddress, cut to 19 bytes }
    TxPort: Int32;
    RxPort: Int32;
    Outcome: Int32;                        { KestrolanOutcome... }
    OutcomeText: array[0..19] of AnsiChar; { 'ok', 'connect_failed', ... }
    Accepted: Int32;
    Total: Int32;
    Retries: Int32;
    Reconnections: Int32;
    PassedOver: Int32;
  end;
  PKestrolanScaleReport = ^TKestrolanScaleReport;

  { Called on the library's worker threads (job events on the thread that called the send),
    several at once. Keep it short and touch only what is safe from any thread (e.g.
    InterlockedIncrement); with Free Pascal on Linux put cthreads first in the program's uses
    clause before the callback uses strings or the heap. It may call KestrolanCancel but must
    not start a send. }
  TKestrolanEventCallback = procedure(Event: PKestrolanEvent; User: Pointer); {$IFDEF KESTROLAN_X86}stdcall{$ELSE}cdecl{$ENDIF};

const
  KestrolanEventJobStarted = 1;
  KestrolanEventConnecting = 2;
  KestrolanEventConnected = 3;
  KestrolanEventProgress = 4;
  KestrolanEventRetry = 5;
  KestrolanEventReconnect = 6;
  KestrolanEventPassedOver = 7;
  KestrolanEventScaleFinished = 8;
  KestrolanEventJobFinished = 9;

  { The report spells these ok, connect_failed, reconnect_failed, ... }
  KestrolanOutcomeOk = 0;
  KestrolanOutcomeConnectFailed = 1;
  KestrolanOutcomeReconnectFailed = 2;
  KestrolanOutcomeSendFailed = 3;
  KestrolanOutcomeNoLibrary = 4;
  KestrolanOutcomeInvalidAddress = 5;
  KestrolanOutcomeNotStarted = 6;
  KestrolanOutcomeCancelled = 7;

  KestrolanOptionConnectSeconds = 1; { time limit of one connection try, 1..60 (10) }
  KestrolanOptionConnectTries = 2;   { tries of a connection or reconnection, 1..20 (6) }
  KestrolanOptionAnswerSeconds = 3;  { time limit of one register's answer, 1..60 (10) }
  KestrolanOptionMaxWorkers = 4;     { scales served at once, 0 = no limit (0) }

  KestrolanFormatItems = 1;          { comma-separated, as kestrolanItems.txt }
  KestrolanFormatExtendedItems = 2;  { as kestrolanItems2.txt }

function RegistersSend(Scales: PScaleConfig; ScaleCount: Int32; Registers: PRegisterElement;
  RegisterCount, ShowWindow, CloseTime: Int32): PAnsiChar; {$IFDEF KESTROLAN_X86}stdcall{$ELSE}cdecl{$ENDIF};
  external KestrolanLibrary name 'RegistersSend';
function RegistersSend2(Scales: PScaleConfig; ScaleCount: Int32; Registers: PRegisterElement;
  RegisterCount, ShowWindow, CloseTime: Int32): PAnsiChar; {$IFDEF KESTROLAN_X86}stdcall{$ELSE}cdecl{$ENDIF};
  external KestrolanLibrary name 'RegistersSend2';
function ItemsSend(Scales: PScaleConfig; ScaleCount: Int32; Items: PItemRecord;
  ItemCount, ShowWindow, CloseTime: Int32): PAnsiChar; {$IFDEF KESTROLAN_X86}stdcall{$ELSE}cdecl{$ENDIF};
  external KestrolanLibrary name 'ItemsSend';
function ItemsSend2(Scales: PScaleConfig; ScaleCount: Int32; Items: PExtendedItemRecord;
  ItemCount, ShowWindow, CloseTime: Int32): PAnsiChar; {$IFDEF KESTROLAN_X86}stdcall{$ELSE}cdecl{$ENDIF};
  external KestrolanLibrary name 'ItemsSend2';
{ Each scale receives Data with the first two bytes of every complete 130-byte block replaced
  by its two-digit MasterAddress; Data itself is not changed. }
function MultiImageSendBytes(Scales: PScaleConfig; ScaleCount: Int32; Data: PByte;
  Length, ShowWindow, CloseTime: Int32): PAnsiChar; {$IFDEF KESTROLAN_X86}stdcall{$ELSE}cdecl{$ENDIF};
  external KestrolanLibrary name 'MultiImageSendBytes';
function DataSend: PAnsiChar; {$IFDEF KESTROLAN_X86}stdcall{$ELSE}cdecl{$ENDIF}; external KestrolanLibrary name 'DataSend';
function DataSend2: PAnsiChar; {$IFDEF KESTROLAN_X86}stdcall{$ELSE}cdecl{$ENDIF}; external KestrolanLibrary name 'DataSend2';
function DataSend3(Prefix: PAnsiChar): PAnsiChar; {$IFDEF KESTROLAN_X86}stdcall{$ELSE}cdecl{$ENDIF}; external KestrolanLibrary name 'DataSend3';

{ Socket: 0 before the first call, kept between calls. Buffer: 130 bytes. ListenAddress and
  SenderAddress are addresses of texts (PtrInt(PAnsiChar(...))), or 0. }
function ReadRegister(Socket: PInt32; Buffer: PByte; ListenAddress: Int64; Port: Int32;
  SenderAddress: Int64; ConnectSeconds, ReadSeconds: Int32; LogPath: PAnsiChar): Int32; {$IFDEF KESTROLAN_X86}stdcall{$ELSE}cdecl{$ENDIF};
  external KestrolanLibrary name 'ReadRegister';
function ReadRegisterEx(Socket: PInt32; Buffer: PByte; ListenAddress: Int64; Port: Int32;
  SenderAddress: Int64; ConnectSeconds, ReadSeconds: Int32; LogPath: PAnsiChar): Int32; {$IFDEF KESTROLAN_X86}stdcall{$ELSE}cdecl{$ENDIF};
  external KestrolanLibrary name 'ReadRegisterEx';
function CancelReadRegister(Socket: PInt32; LogPath: PAnsiChar): Int32; {$IFDEF KESTROLAN_X86}stdcall{$ELSE}cdecl{$ENDIF};
  external KestrolanLibrary name 'CancelReadRegister';

{ Sets the callback for the send jobs that start from now on (a job takes it at its start);
  nil removes it. }
procedure KestrolanSetEventCallback(Callback: TKestrolanEventCallback; User: Pointer); {$IFDEF KESTROLAN_X86}stdcall{$ELSE}cdecl{$ENDIF};
  external KestrolanLibrary name 'KestrolanSetEventCallback';
{ Asks the running send job to stop, from any thread; 1 when a job was running, else 0. }
function KestrolanCancel: Int32; {$IFDEF KESTROLAN_X86}stdcall{$ELSE}cdecl{$ENDIF}; external KestrolanLibrary name 'KestrolanCancel';
{ The JSON report of the last send job (UTF-8; '' before the first job), the library's
  buffer until the next job starts: copy it, e.g. UTF8Decode(StrPas(KestrolanLastReport)). }
function KestrolanLastReport: PAnsiChar; {$IFDEF KESTROLAN_X86}stdcall{$ELSE}cdecl{$ENDIF}; external KestrolanLibrary name 'KestrolanLastReport';
{ 'major.minor.patch.build'. }
function KestrolanVersion: PAnsiChar; {$IFDEF KESTROLAN_X86}stdcall{$ELSE}cdecl{$ENDIF}; external KestrolanLibrary name 'KestrolanVersion';

{ As DataSend, DataSend2 and DataSend3, sending each scale only the items its ledger lacks. }
function DataSync: PAnsiChar; {$IFDEF KESTROLAN_X86}stdcall{$ELSE}cdecl{$ENDIF}; external KestrolanLibrary name 'DataSync';
function DataSync2: PAnsiChar; {$IFDEF KESTROLAN_X86}stdcall{$ELSE}cdecl{$ENDIF}; external KestrolanLibrary name 'DataSync2';
function DataSync3(Prefix: PAnsiChar): PAnsiChar; {$IFDEF KESTROLAN_X86}stdcall{$ELSE}cdecl{$ENDIF}; external KestrolanLibrary name 'DataSync3';

{ JSON findings for the records (UTF-8), the calling thread's buffer until its next CheckItems or
  CheckItems2 call. Nothing is sent. }
function CheckItems(Items: PItemRecord; Count: Int32): PAnsiChar; {$IFDEF KESTROLAN_X86}stdcall{$ELSE}cdecl{$ENDIF};
  external KestrolanLibrary name 'CheckItems';
function CheckItems2(Items: PExtendedItemRecord; Count: Int32): PAnsiChar; {$IFDEF KESTROLAN_X86}stdcall{$ELSE}cdecl{$ENDIF};
  external KestrolanLibrary name 'CheckItems2';

{ Options of the jobs that start later: 0 set, -1 unknown option, -2 value out of range. }
function KestrolanSetOption(Option: Int32; Value: Int64): Int32; {$IFDEF KESTROLAN_X86}stdcall{$ELSE}cdecl{$ENDIF};
  external KestrolanLibrary name 'KestrolanSetOption';
{ The option's value; -1 for an unknown option. }
function KestrolanGetOption(Option: Int32): Int64; {$IFDEF KESTROLAN_X86}stdcall{$ELSE}cdecl{$ENDIF};
  external KestrolanLibrary name 'KestrolanGetOption';

{ The last report's scales as records: the count (it also takes this thread's copy of them),
  then each by index from 0; KestrolanReportScale returns 0, or -1 for an index out of range. }
function KestrolanReportScaleCount: Int32; {$IFDEF KESTROLAN_X86}stdcall{$ELSE}cdecl{$ENDIF};
  external KestrolanLibrary name 'KestrolanReportScaleCount';
function KestrolanReportScale(Index: Int32; Report: PKestrolanScaleReport): Int32;
  {$IFDEF KESTROLAN_X86}stdcall{$ELSE}cdecl{$ENDIF};
  external KestrolanLibrary name 'KestrolanReportScale';

{ Configured work on named files, whatever the current folder; Format is KestrolanFormatItems or
  KestrolanFormatExtendedItems. DataSendFiles and DataSyncFiles return the result text; the
  results file goes beside the INI. DataSyncPlan (what a sync would send each scale now, sending
  nothing) and CheckFiles (the findings of the INI and the items file, with file lines) return
  JSON. Each text is the calling thread's until its next call of the same function. }
function DataSendFiles(IniPath, ItemsPath: PAnsiChar; Format: Int32): PAnsiChar; {$IFDEF KESTROLAN_X86}stdcall{$ELSE}cdecl{$ENDIF};
  external KestrolanLibrary name 'DataSendFiles';
function DataSyncFiles(IniPath, ItemsPath: PAnsiChar; Format: Int32): PAnsiChar; {$IFDEF KESTROLAN_X86}stdcall{$ELSE}cdecl{$ENDIF};
  external KestrolanLibrary name 'DataSyncFiles';
function DataSyncPlan(IniPath, ItemsPath: PAnsiChar; Format: Int32): PAnsiChar; {$IFDEF KESTROLAN_X86}stdcall{$ELSE}cdecl{$ENDIF};
  external KestrolanLibrary name 'DataSyncPlan';
function CheckFiles(IniPath, ItemsPath: PAnsiChar; Format: Int32): PAnsiChar; {$IFDEF KESTROLAN_X86}stdcall{$ELSE}cdecl{$ENDIF};
  external KestrolanLibrary name 'CheckFiles';

{ A text in the library's code page; keep the result in a variable while the library reads it.
  Raises an exception for a character that the code page cannot hold. }
function AnsiText(const S: UnicodeString): RawByteString;
{ A text that the library returned, converted back. }
function ResultText(P: PAnsiChar): UnicodeString;

implementation

uses SysUtils;

{$IFNDEF MSWINDOWS}
const
  { Windows-1252 at $80 to $9F; the rest is Latin-1. 0 marks an unassigned byte. }
  High1252: array[$80..$9F] of Word = (
    $20AC, 0, $201A, $0192, $201E, $2026, $2020, $2021, $02C6, $2030, $0160, $2039, $0152, 0,
    $017D, 0, 0, $2018, $2019, $201C, $201D, $2022, $2013, $2014, $02DC, $2122, $0161, $203A,
    $0153, 0, $017E, $0178);
{$ENDIF}

function AnsiText(const S: UnicodeString): RawByteString;
{$IFDEF MSWINDOWS}
var
  A: AnsiString;
begin
  A := AnsiString(S); { the process's ANSI code page }
  if UnicodeString(A) <> S then
    raise EConvertError.Create('text not in the ANSI code page');
  Result := A;
end;
{$ELSE}
var
  I, B: Integer;
  C: Word;
begin
  SetLength(Result, Length(S));
  for I := 1 to Length(S) do
  begin
    C := Ord(S[I]);
    B := -1;
    if (C > 0) and ((C < $80) or ((C >= $A0) and (C <= $FF))) then
      B := C
    else if C <> 0 then
    begin
      B := $80;
      while (B <= $9F) and (High1252[B] <> C) do
        Inc(B);
      if B > $9F then
        B := -1;
    end;
    if B < 0 then
      raise EConvertError.CreateFmt('U+%.4x is not in Windows-1252', [C]);
    Result[I] := AnsiChar(B);
  end;
end;
{$ENDIF}

function ResultText(P: PAnsiChar): UnicodeString;
{$IFDEF MSWINDOWS}
begin
  Result := UnicodeString(AnsiString(P));
end;
{$ELSE}
var
  I: Integer;
  B: Byte;
begin
  SetLength(Result, StrLen(P));
  for I := 1 to Length(Result) do
  begin
    B := Ord(P[I - 1]);
    if (B >= $80) and (B <= $9F) and (High1252[B] <> 0) then
      Result[I] := WideChar(High1252[B])
    else
      Result[I] := WideChar(B);
  end;
end;
{$ENDIF}

initialization
{$IFDEF KESTROLAN_X86}
  if (SizeOf(TScaleConfig) <> 44) or (SizeOf(TRegisterElement) <> 16) or
     (SizeOf(TItemRecord) <> 56) or (SizeOf(TExtendedItemRecord) <> 104) or
     (SizeOf(TKestrolanEvent) <> 48) or (SizeOf(TKestrolanScaleReport) <> 76) then
{$ELSE}
  if (SizeOf(TScaleConfig) <> 64) or (SizeOf(TRegisterElement) <> 16) or
     (SizeOf(TItemRecord) <> 64) or (SizeOf(TExtendedItemRecord) <> 128) or
     (SizeOf(TKestrolanEvent) <> 48) or (SizeOf(TKestrolanScaleReport) <> 76) then
{$ENDIF}
    raise Exception.Create('kestrolan: record layouts do not match the library');
end.
