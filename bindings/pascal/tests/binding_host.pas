{ The host that bindings/host_check.py runs: it uses nothing but the kestrolan unit. }
program binding_host;

{$IFDEF FPC}{$mode objfpc}{$H+}{$ENDIF}

uses {$IFDEF UNIX}cthreads,{$ENDIF} SysUtils, kestrolan;

var
  Texts: array of RawByteString;

{ Keeps the converted text alive until the program ends. }
function T(const S: UnicodeString): PAnsiChar;
begin
  SetLength(Texts, Length(Texts) + 1);
  Texts[High(Texts)] := AnsiText(S);
  Result := PAnsiChar(Texts[High(Texts)]);
end;

var
  EventCounts: array[1..9] of Int32;

{ On the library's threads: counts only, with no strings and no heap. }
procedure CountEvent(Event: PKestrolanEvent; User: Pointer);
  {$IFDEF MSWINDOWS}{$IFDEF CPU386}stdcall{$ELSE}cdecl{$ENDIF}{$ELSE}cdecl{$ENDIF};
begin
  if (Event^.Kind >= 1) and (Event^.Kind <= 9) then
    InterLockedIncrement(EventCounts[Event^.Kind]);
end;

var
  Scales: array[0..1] of TScaleConfig;
  Registers: array[0..1] of TRegisterElement;
  Item: TExtendedItemRecord;
  Image: array[0..259] of Byte;
  LongText: UnicodeString;
  Report: RawByteString;
  Record_: TKestrolanScaleReport;
  ReportFile: TextFile;
  I: Integer;
begin
  FillChar(Scales, SizeOf(Scales), 0);
  for I := 0 to 1 do
  begin
    Scales[I].MasterAddress := I + 1;
    Scales[I].IpAddress := T(UnicodeString(ParamStr(3 * I + 1)));
    Scales[I].RxPort := StrToInt(ParamStr(3 * I + 2));
    Scales[I].TxPort := StrToInt(ParamStr(3 * I + 3));
    Scales[I].Model := T('');
    Scales[I].Display := T('');
    Scales[I].Sections := T('');
    Scales[I].Group := 10 * (I + 1);
    Scales[I].LogsPath := T('');
  end;
  FillChar(Registers, SizeOf(Registers), 0);
  Registers[0].Text := T('X4..LONG TEXT');
  Registers[1].Text := T('L1LINE');
  WriteLn('version=', KestrolanVersion);
  FillChar(EventCounts, SizeOf(EventCounts), 0);
  KestrolanSetEventCallback(@CountEvent, nil);
  WriteLn('registers=', ResultText(RegistersSend(@Scales[0], 2, @Registers[0], 2, 0, 0)));
  KestrolanSetEventCallback(nil, nil);
  Report := StrPas(KestrolanLastReport);
  AssignFile(ReportFile, 'report.json');
  Rewrite(ReportFile);
  Write(ReportFile, Report);
  CloseFile(ReportFile);
  Write('records=');
  for I := 0 to KestrolanReportScaleCount - 1 do
  begin
    if KestrolanReportScale(I, @Record_) <> 0 then
      Halt(4);
    if I > 0 then
      Write(';');
    Write(PAnsiChar(@Record_.Address[0]), '/', PAnsiChar(@Record_.OutcomeText[0]), '/',
      Record_.Accepted, '/', Record_.Total, '/', Record_.RxPort);
  end;
  WriteLn;
  Write('events=');
  for I := 1 to 9 do
  begin
    Write(EventCounts[I]);
    if I < 9 then
      Write(',');
  end;
  WriteLn;

  LongText := '';
  for I := 1 to 10 do
    LongText := LongText + 'Curado 18 meses, ' + WideChar($00F1) + ' incluida. ';
  FillChar(Item, SizeOf(Item), 0);
  Item.RegisterKind := 'M';
  Item.ItemCode := 2001;
  Item.SubCode := 1;
  Item.Description := T('JAM' + WideChar($00D3) + 'N');
  Item.Description2 := T('');
  Item.DateText := T('');
  Item.SecondDateText := T('');
  Item.ShortText := T('');
  Item.LongText := T(LongText);
  WriteLn('items2=', ResultText(ItemsSend2(@Scales[0], 2, @Item, 1, 0, 0)));

  for I := 0 to High(Image) do
    Image[I] := I mod 256;
  WriteLn('image=', ResultText(MultiImageSendBytes(@Scales[0], 2, @Image[0], Length(Image), 0, 0)));
  WriteLn('datasend3=', ResultText(DataSend3(T(UnicodeString(GetCurrentDir + PathDelim)))));
end.
