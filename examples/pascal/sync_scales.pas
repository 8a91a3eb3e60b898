{ sync_scales: checks a scales INI file and an items file, refuses them when the checker finds
  an error, syncs them to every scale with live progress, and prints each scale's part of the
  job report. Ctrl-C, or a service stop (SIGTERM on Linux, Ctrl-Break for a console program run
  as a service on Windows), cancels the sync (the scales keep what they accepted and their
  ledgers record it; the next sync sends them the rest); a second one ends the program at once.

    sync_scales INI ITEMS [--extended]

  Exit codes: 0 every scale has everything; 1 a scale failed or the sync was cancelled; 2 the
  files have errors (nothing was sent); 3 usage. Built beside kestrolan.pas and libkestrolan.so
  (Kestrolan.dll) with
    fpc '-k-rpath=$ORIGIN' sync_scales.pas        (Linux)
    fpc sync_scales.pas                          (Windows)
  The JSON is read with fpjson, from Free Pascal's own units (Debian: fp-units-fcl). }
program sync_scales;

{$IFDEF FPC}{$mode objfpc}{$H+}{$ENDIF}

uses
  {$IFDEF UNIX}cthreads, BaseUnix, {$ENDIF}{$IFDEF MSWINDOWS}Windows, {$ENDIF}
  SysUtils, fpjson, jsonparser, kestrolan;

const
  MaxScales = 1000;

var
  { Written by the callback on the library's worker threads, read by the main thread: plain
    numbers only, since the callback must not touch strings or the heap. }
  Done, Total: array[0..MaxScales - 1] of Int64;
  Masters: array[0..MaxScales - 1] of Int32;
  Interrupts: LongInt = 0;
  SyncOver: LongInt = 0;
  SyncResult: UnicodeString;
  IniPath, ItemsPath: RawByteString;
  FileFormat: Int32;

procedure OnEvent(Event: PKestrolanEvent; User: Pointer);
  {$IFDEF MSWINDOWS}{$IFDEF CPU386}stdcall{$ELSE}cdecl{$ENDIF}{$ELSE}cdecl{$ENDIF};
var
  I: Int32;
begin
  I := Event^.ScaleIndex;
  if (I < 0) or (I >= MaxScales) then
    Exit;
  if (Event^.Kind = KestrolanEventConnected) or (Event^.Kind = KestrolanEventProgress) then
  begin
    Masters[I] := Event^.MasterAddress;
    Total[I] := Event^.Total;
    InterLockedExchange64(Done[I], Event^.Done);
  end;
end;

{ KestrolanCancel may be called from any thread, but not from a signal handler: on Linux a
  thread of ours takes the signal, which every other thread (the job's workers included) has
  blocked; Windows runs the console handler on a thread of its own. }
procedure Interrupted;
begin
  if InterLockedIncrement(Interrupts) > 1 then
  {$IFDEF MSWINDOWS}ExitProcess(130){$ELSE}FpExit(130){$ENDIF};
  KestrolanCancel;
end;

{$IFDEF MSWINDOWS}
function OnConsoleEvent(Kind: DWORD): BOOL; stdcall;
begin
  Result := (Kind = CTRL_C_EVENT) or (Kind = CTRL_BREAK_EVENT);
  if Result then
    Interrupted;
end;

procedure CatchInterrupts;
begin
  SetConsoleCtrlHandler(@OnConsoleEvent, True);
end;
{$ELSE}
function sigwait(Signals: PSigSet; Signal: PLongInt): LongInt; cdecl; external 'c';

var
  InterruptSignals: TSigSet;

function TakeInterrupts(Unused: Pointer): PtrInt;
var
  Signal: LongInt;
begin
  repeat
    if sigwait(@InterruptSignals, @Signal) = 0 then
      Interrupted;
  until False;
  Result := 0;
end;

procedure CatchInterrupts;
begin
  FpSigEmptySet(InterruptSignals);
  FpSigAddSet(InterruptSignals, SIGINT);
  FpSigAddSet(InterruptSignals, SIGTERM);
  FpSigProcMask(SIG_BLOCK, @InterruptSignals, nil);
  BeginThread(@TakeInterrupts, nil);
end;
{$ENDIF}

{ The sync on a thread of its own, so that the main thread can show its progress. }
function RunSync(Unused: Pointer): PtrInt;
begin
  SyncResult := ResultText(DataSyncFiles(PAnsiChar(IniPath), PAnsiChar(ItemsPath), FileFormat));
  InterLockedExchange(SyncOver, 1);
  Result := 0;
end;

procedure ShowProgress;
var
  Shown: array[0..MaxScales - 1] of Int64;
  I: Integer;
  D: Int64;
begin
  FillChar(Shown, SizeOf(Shown), 0);
  repeat
    Sleep(100);
    for I := 0 to MaxScales - 1 do
    begin
      D := InterLockedExchangeAdd64(Done[I], 0);
      if (Total[I] > 0) and (D <> Shown[I]) then
      begin
        WriteLn(SysUtils.Format('scale %.2d: progress %d of %d', [Masters[I], D, Total[I]]));
        Flush(Output);
        Shown[I] := D;
      end;
    end;
  until InterLockedExchangeAdd(SyncOver, 0) = 1;
end;

function Num(O: TJSONObject; const Key: String): Int64;
begin
  Result := O.Get(Key, Int64(-1));
end;

var
  Findings, Report, Scale: TJSONObject;
  List: TJSONArray;
  I: Integer;
  AllOk: Boolean;
  Line: Int64;
  Thread: TThreadID;
begin
  if (ParamCount < 2) or (ParamCount > 3) or ((ParamCount = 3) and (ParamStr(3) <> '--extended')) then
  begin
    WriteLn(StdErr, 'usage: sync_scales INI ITEMS [--extended]');
    Halt(3);
  end;
  { Paths go as the system names files (UTF-8 on Linux, the ANSI code page on Windows), which is
    how the command line hands them over; AnsiText is for the texts sent to the scales. }
  IniPath := ParamStr(1);
  ItemsPath := ParamStr(2);
  if ParamCount = 3 then
    FileFormat := KestrolanFormatExtendedItems
  else
    FileFormat := KestrolanFormatItems;
  CatchInterrupts;
  WriteLn('Kestrolan ', KestrolanVersion);

  Findings := GetJSON(StrPas(CheckFiles(PAnsiChar(IniPath), PAnsiChar(ItemsPath), FileFormat))) as TJSONObject;
  WriteLn(SysUtils.Format('check: %d errors, %d warnings', [Num(Findings, 'errors'), Num(Findings, 'warnings')]));
  List := Findings.Get('findings', TJSONArray(nil));
  if List <> nil then
    for I := 0 to List.Count - 1 do
      with List.Objects[I] do
      begin
        if (Find('line') <> nil) and (Find('line').JSONType = jtNumber) then
          Line := Get('line', Int64(0))
        else
          Line := 0;
        if Line > 0 then
          WriteLn(SysUtils.Format('  %s, line %d: %s', [Get('severity', ''), Line, Get('message', '')]))
        else
          WriteLn(SysUtils.Format('  %s: %s', [Get('severity', ''), Get('message', '')]));
      end;
  if Num(Findings, 'errors') <> 0 then
  begin
    WriteLn('not sent: the files have errors');
    Halt(2);
  end;

  { A scale that is switched off answers no connection try at all: with the defaults (10 s a
    try, 6 tries) the sync waits a minute before it can name it. Scales on a shop's own network
    answer within a second, so 3 s and 2 tries name a silent scale within about 6 s and still
    forgive one lost try. }
  KestrolanSetOption(KestrolanOptionConnectSeconds, 3);
  KestrolanSetOption(KestrolanOptionConnectTries, 2);
  KestrolanSetEventCallback(@OnEvent, nil);
  Thread := BeginThread(@RunSync, nil);
  ShowProgress;
  WaitForThreadTerminate(Thread, 0);
  KestrolanSetEventCallback(nil, nil);
  WriteLn('result: ', UTF8Encode(SyncResult));

  Report := GetJSON(StrPas(KestrolanLastReport)) as TJSONObject;
  if Report.Get('cancelled', False) then
    WriteLn('job cancelled');
  AllOk := SyncResult = 'OK';
  List := Report.Get('scales', TJSONArray(nil));
  if List <> nil then
    for I := 0 to List.Count - 1 do
    begin
      Scale := List.Objects[I];
      WriteLn(SysUtils.Format('scale %.2d %s %s, %d of %d accepted, sent %d, unchanged %d',
        [Num(Scale, 'master_address'), Scale.Get('address', ''), Scale.Get('outcome', ''),
         Num(Scale, 'accepted'), Num(Scale, 'total'), Num(Scale, 'sent'), Num(Scale, 'unchanged')]));
      if Scale.Find('ledger_not_saved') <> nil then
        WriteLn('  ledger not saved: ', Scale.Get('ledger_not_saved', ''));
      AllOk := AllOk and (Scale.Get('outcome', '') = 'ok') and (Scale.Find('ledger_not_saved') = nil);
    end;
  if AllOk then
    Halt(0);
  Halt(1);
end.
