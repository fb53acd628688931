// The main sequence; see main_sequence.h.
#include "mainseq/main_sequence.h"

#include <algorithm>
#include <array>
#include <optional>
#include <vector>

#include "bbsdata/context_records.h"
#include "bbsdata/layout_detect.h"
#include "door/door.h"
#include "mainseq/bullet_line.h"
#include "mainseq/launch_transfer.h"
#include "mainseq/process_uploads.h"
#include "platform/pc_colours.h"
#include "platform/record_file.h"
#include "swap/swap.h"
#include "util/text_utils.h"

namespace qx {

namespace {

constexpr const char* kUsageLines[] = {
    "",
    " Usage: QUENDRIX BBS_PATH FILEBASE# PORT BAUD [Options]",
    "",
    "    BBS_PATH   is the path to your STATUS.DAT file",
    "    FILEBASE#  is the number of the filebase as defined in Telegard",
    "    PORT       is the comport to run HSLINK on",
    "    BAUD       is the baudrate used internally in QUENDRIX",
    "",
    "    [Options]  any HSLINK specific command line",
};

// Reached before any file is read or the transfer program started, so exit code 5 means that
// nothing was done.
[[noreturn]] void UsageExit(Machine& m) {
  for (const char* line : kUsageLines) LocalLine(m, line);
  ErrorExit(m, 5);
}

// A context file that cannot be opened, or whose texts cannot be used.
constexpr uint8_t kContextUnusableExit = 6;

[[noreturn]] void OpenFailed(Machine& m, const ShortString& dir, const char* name) {
  m.console.NewLine();
  LocalLine(m, " Error opening file: " + UpperCase(dir) + name);
  ErrorExit(m, kContextUnusableExit);
}

// One record of a context file, opened with the tested open (the one the
// detection made): a file that cannot be opened ends the run with 6 and
// names the file.  The file is left open in `file`.
std::vector<uint8_t> ReadTested(Machine& m, ContextFiles& files, RecordFile& file,
                                const ShortString& dir, const char* name, uint32_t size,
                                int32_t record) {
  if (files.Take(dir + name, file) != kDosOk) OpenFailed(m, dir, name);
  std::vector<uint8_t> bytes(size);
  // A negative record number names no record: its read fails.
  if (record < 0) RuntimeError(m, kDosReadPastEnd, "reading", dir + name);
  file.Seek(record);
  file.Read(bytes.data());
  return bytes;
}

// STATUS.DAT's first bytes, as many as a record of any layout takes, with
// the tested open.  Its size is part of what tells the layout.
std::vector<uint8_t> ReadStatusFile(Machine& m, const ShortString& dir, int64_t* size) {
  ByteFile file(m);
  if (file.TryOpen(dir + "STATUS.DAT") != kDosOk) OpenFailed(m, dir, "STATUS.DAT");
  *size = file.Size();
  std::vector<uint8_t> bytes(static_cast<size_t>(std::clamp<int64_t>(*size, 0, kStatusRecordRoom)));
  if (file.BlockRead(bytes.data(), static_cast<uint32_t>(bytes.size())) != bytes.size())
    RuntimeError(m, kDosReadPastEnd, "reading", dir + "STATUS.DAT");
  file.Close();
  return bytes;
}

// A record whose text field cannot be used ends the run with 6 before any
// of its paths is used: one line names the file, the record where the file
// has several, and the field.
[[noreturn]] void TextRefused(Machine& m, const ShortString& path, int32_t record,
                              const TextFault& fault) {
  ShortString where = record < 0 ? ShortString() : ShortString(", record ") + IntToStr(record);
  m.console.NewLine();
  LocalLine(m, " Unusable " + path + where + ": " + ShortString(DescribeTextFault(fault)));
  ErrorExit(m, kContextUnusableExit);
}

// The records of UPLOADS.DAT an upload may go to: the file base's and the
// SysOp's area.  A file or record that is not there is left to the step
// that reads it, as before.
void CheckAreaTexts(Machine& m, const RunState& rs, const BbsLayout& layout) {
  const ShortString path = rs.Status.DataPath + "UPLOADS.DAT";
  RecordFile f(m, layout.areas.size);
  if (f.TryOpen(path) != kDosOk) return;
  std::vector<uint8_t> bytes(layout.areas.size);
  for (int32_t area : {rs.Args.FileBase, static_cast<int32_t>(rs.Status.SysOpArea)}) {
    if (area < 0 || area >= f.Count()) continue;
    f.Seek(area);
    f.Read(bytes.data());
    if (std::optional<TextFault> fault = FirstTextFault(layout.areas, bytes)) {
      f.Close();
      TextRefused(m, path, area, *fault);
    }
  }
  f.Close();
}

// The BBS's layout, or the end of the run with its one line when the files
// do not tell it.
const BbsLayout& LayoutOf(Machine& m, const RunState& rs, ContextFiles& files,
                          const StatusFile& status) {
  LayoutVerdict v = DetectBbsLayout(files, status, rs.LayoutSetting);
  if (v.layout != nullptr) return *v.layout;
  m.console.NewLine();
  m.console.Write(" " + v.refusal);
  m.console.NewLine();
  ErrorExit(m, kLayoutRefusedExit);
}

bool CallerUsesAnsi(const RunState& rs) {
  return rs.User.Ansi;
}

// Needs both `rs.User` and `rs.LastOn` filled in: the user number comes from the last-on record,
// the rest from the user record.
void BuildHeaderText(RunState& rs) {
  const UserRecord& u = rs.User;
  rs.HeaderText = "USER: " + u.UserName + " #" + IntToStr(rs.LastOn.UserNumber) +
                  " \xB3 UL: " + IntToStr(u.Uploads) + "-" + IntToStr(u.UploadKb) +
                  "k  DL:" + IntToStr(u.Downloads) + "-" + IntToStr(u.DownloadKb) +
                  "k \xB3 TL: " + IntToStr(u.TimeLeft);
}

void AnnounceTransfer(Machine& m, const RunState& rs) {
  // From row 1, four line ends put the message on row 5, clear of the header bar on row 2.
  m.console.GotoXY(1, 1);
  for (int i = 0; i < 4; ++i) m.console.NewLine();
  LocalLine(m, "Running \"" + rs.Status.HsLinkDir + "HSLINK.EXE\"");
}

// An end request (SIGTERM, SIGINT) that came while the transfer program ran
// or during the pause is taken as soon as the image is back.
void Transfer(Machine& m, RunState& rs) {
  // False means only that there was no file to run. A child that failed to start still gives true,
  // as LaunchTransfer has shown its own line for that. Either way the run goes on to the uploads.
  if (!LaunchTransfer(m, rs, rs.Status.HsLinkDir + "HSLINK.EXE")) {
    m.console.Write("File Not Found.");
    m.console.WriteChar(7);
    m.console.NewLine();
    m.console.Present();
    m.clock.Delay(3000);
  }
  CheckTerminateRequest(m);
}

void SetUpDoor(Machine& m, RunState& rs, Door& d) {
  m.console.ClearWindow();
  const int32_t baud = rs.Args.Baud;
  DoorSetup(d, rs.Args.Port, baud, baud, rs.User.TimeLeft, rs.User.UserName, kDoorTitle,
            CallerUsesAnsi(rs), 25);
  DoorClearScreen(d);
  rs.Door.HaltOnCarrierLoss = false;
  m.monitor.SetTimeEnds(TimeEndsSteadyMs(d));
  m.monitor.SetActivity(Activity::kUploads);
}

[[noreturn]] void Closing(Machine& m, Door& d, RunState& rs) {
  CheckTerminateRequest(m);
  DoorWrite(d, "", 1);
  DoorSetColor(d, kLightGrey);
  m.console.SetForeground(kYellow);
  // The run ends with the transfer program's exit code, not one of its own, and the line below
  // shows the same number that Halt gets.
  rs.ExitCode = m.child.LastExitCode();
  m.monitor.SetActivity(Activity::kDone);
  LocalLine(m, "Exiting with ERRORLEVEL " + IntToStr(rs.ExitCode) + " at " + TodayDate(m) + " " +
                   ClockTime(m));
  m.console.SetForeground(kLightGrey);
  Halt(m.exit_chain, rs.ExitCode);
}

}  // namespace

void ErrorExit(Machine& m, uint8_t code) {
  m.console.NewLine();
  LocalLine(m, " Exiting " + ShortString(kVersionText) + ".  [E:" + IntToStr(code) + "]");
  // The message is presented before the 2.5 s delay, so that it can be read before the halt.
  m.console.Present();
  m.clock.Delay(2500);
  Halt(m.exit_chain, code);
}

// Takes `params[0]` to `params[3]` unchecked; RunQuendrix has turned away anything shorter.
void TakeCommandLine(RunState& rs, std::span<const ShortString> params) {
  CommandLine& a = rs.Args;
  a = CommandLine{};
  a.BbsPath = params[0];
  a.FileBaseText = params[1];
  a.FileBase = StrToInt(a.FileBaseText);
  // The port is kept twice: as typed for the transfer program's tail, and as a number for the door
  // and the monitor.
  a.PortText = params[2];
  a.Port = StrToInt(a.PortText);
  a.Baud = StrToInt(params[3]);
  // Each option brings its own leading blank: "-A" and "-B" give " -A -B". TransferTail adds
  // another, so port 1 yields "-P1  -A -B".
  for (size_t i = 4; i < params.size(); ++i) a.ExtraOptions += " " + params[i];
}

void LoadBbsContext(Machine& m, RunState& rs) {
  const ShortString bbs = AddBackslash(rs.Args.BbsPath);
  int64_t status_size = 0;
  const std::vector<uint8_t> status = ReadStatusFile(m, bbs, &status_size);
  const ShortString status_path = bbs + "STATUS.DAT";
  // Each caller file is opened once: the detection reads it, the loading
  // then takes it over.
  ContextFiles files(m.dos, OpenMode::kReadWrite);
  const BbsLayout& layout = LayoutOf(m, rs, files, StatusFile{status_path, status_size, status});
  if (std::optional<TextFault> fault = FirstTextFault(layout.status, status)) {
    TextRefused(m, status_path, -1, *fault);
  }
  rs.Layout = &layout;
  rs.Status = Decode(layout.status, status);
  CheckAreaTexts(m, rs, layout);
  const ShortString& data = rs.Status.DataPath;
  RecordFile last_on(m, layout.last_on.size), user(m, layout.user.size);
  rs.LastOn = Decode(layout.last_on,
                     ReadTested(m, files, last_on, data, "LASTON.DAT", layout.last_on.size, 0));
  last_on.Close();
  rs.User = Decode(layout.user, ReadTested(m, files, user, data, "USER.LST", layout.user.size,
                                           rs.LastOn.UserNumber));
  BuildHeaderText(rs);

  RecordFile strings(m, layout.strings.size);
  std::vector<uint8_t> bytes(layout.strings.size);
  Check(m, files.Take(data + "STRING.DAT", strings), "cannot open", data + "STRING.DAT");
  strings.Seek(0);
  strings.Read(bytes.data());
  strings.Close();
  rs.Strings = Decode(layout.strings, bytes);

  RecordFile verbose(m, layout.verbose.size);
  verbose.Open(data + "VERBOSE.DAT");
  verbose.Close();

  LoadColourTable(layout, user, rs.ColourTable);
  user.Close();
}

void DrawHeaderBar(Machine& m, RunState& rs) {
  m.console.ClearWindow();
  // The text fills columns 2 to 79 between the two frame characters: 60 characters get 18 blanks,
  // and 78 get none.
  if (rs.HeaderText.size() < 78) {
    rs.HeaderText += RepeatChar(static_cast<int16_t>(78 - rs.HeaderText.size()), ' ');
  }
  PutText(m, 1, 2, "\xDD", kLightBlue, kBlue);
  PutText(m, 80, 2, "\xDE", kLightBlue, kBlue);
  PutText(m, 2, 2, rs.HeaderText, kLightCyan, kBlue);
}

void ShowBanner(Door& d, RunState& rs) {
  DoorWrite(d, "", 1);
  d.m.console.SetForeground(kYellow);
  // Line ends of 0 keep this line open, so the three differently coloured parts stand side by
  // side.
  DoorWrite(d, "QUENDRIX v1.00b5 Wide Beta ", 0);
  DoorSetColor(d, kLightMagenta);
  DoorWrite(d, "\xF9 March 7th, 1992 \xF9", 0);
  DoorSetColor(d, kLightCyan);
  DoorWrite(d, " QUENDRIX", 1);
  DoorSetColor(d, kCyan);
  DoorWrite(d, "A QUENDRIX door for Telegard systems, free for sysops.", 1);
  DoorWrite(d, "", 1);
  DoorSetColor(d, kLightBlue);
  BulletLine(d, rs.User, "Bidirectional file transfer completed.", 1);
}

void RunQuendrix(Machine& m, RunState& rs, std::span<const ShortString> params) {
  SwapLauncher launcher{m, rs.Swap};
  m.console.SetTextAttr(TextAttr(kCyan, kBlack));
  // Installed ahead of the parameter check, because even the usage exit halts through the exit
  // chain.
  SwapInstallExitProc(launcher);

  if (params.size() < 4) UsageExit(m);
  TakeCommandLine(rs, params);
  LoadBbsContext(m, rs);
  m.monitor.SetCaller(rs.User.UserName.view(), rs.Args.Port);
  DrawHeaderBar(m, rs);
  AnnounceTransfer(m, rs);
  m.monitor.SetActivity(Activity::kTransfer);
  Transfer(m, rs);

  // The door is set up only once the transfer program has returned; until then all messages go to
  // the local screen alone.
  Door d{m, rs.Door};
  SetUpDoor(m, rs, d);
  ShowBanner(d, rs);
  ProcessUploads(m, rs, d);
  Closing(m, d, rs);
}

}  // namespace qx
