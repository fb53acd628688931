// ProcessUploads and its steps; see process_uploads.h.
#include "mainseq/process_uploads.h"

#include <optional>

#include "bbsdata/bbs_paths.h"
#include "bbsdata/entry_builder.h"
#include "bbsdata/file_base.h"
#include "bbsdata/macros.h"
#include "mainseq/bullet_line.h"
#include "mainseq/delivery.h"
#include "mainseq/move_file.h"
#include "platform/pc_colours.h"
#include "platform/record_file.h"
#include "util/text_utils.h"

namespace qx {

namespace {

constexpr uint8_t kCountAttr = kAttrReadOnly | kAttrHidden | kAttrSystem | kAttrArchive;  // 0x27
constexpr uint8_t kListAttr = kAttrArchive;                                               // 0x20

ShortString ReceiveDir(const RunState& rs) {
  return ReceiveDirOf(rs.Status);
}

// Sizes as DOS reports them are 32 bits; read unsigned so that files of
// 2 to 4 GiB show their size.
int64_t SizeOf(const SearchRec& rec) {
  return static_cast<uint32_t>(rec.Size);
}

ShortString Bytes64(int64_t n) {
  return GroupThousands(IntToStr64(n));
}

void CountFiles(Machine& m, RunState& rs) {
  rs.FoundCount = 0;
  rs.FoundBytes = 0;
  rs.MovedCount = 0;
  SearchRec rec;
  for (DosError e = m.dos.FindFirst(ReceiveDir(rs) + "*.*", kCountAttr, &rec); e == kDosOk;
       e = m.dos.FindNext(&rec)) {
    ++rs.FoundCount;
    rs.FoundBytes += SizeOf(rec);
  }
  m.dos.FindClose(&rec);
}

void PauseForStats(Door& d) {
  DoorWrite(d, "", 1);
  DoorSetColor(d, kLightMagenta);
  DoorWrite(d, "  Press any key for upload stats : ", 0);
  if (DoorWaitKey(d) != 0) DoorBackOver(d, 33, ' ');
}

void FilterLogStep(Machine& m, Door& d) {
  std::optional<std::string> log = m.env.Get("DSZLOG");
  if (!log || log->empty()) return;
  DoorWrite(d, "Processing uploads from DSZLOG : ", 0);
  FilterTransferLog(m, ShortString(*log));
  DoorBackOver(d, 35, ' ');
}

void ListFiles(Machine& m, RunState& rs, Door& d) {
  DoorWrite(d, "Uploads detected :", 2);
  SearchRec rec;
  for (DosError e = m.dos.FindFirst(ReceiveDir(rs) + "*.*", kListAttr, &rec); e == kDosOk;
       e = m.dos.FindNext(&rec)) {
    DoorSetColor(d, kLightGrey);
    DoorWrite(d, "  " + PadRight(rec.Name, 12, ' ') + "  ", 0);
    DoorWrite(d, PadLeft(Bytes64(SizeOf(rec)), 8, ' '), 0);
    DosStamp t = UnpackDosTime(rec.Time);
    DoorWrite(d,
              "  " + TwoDigits(t.month) + "/" + TwoDigits(t.day) + "/" + IntToStr(t.year) + " " +
                  FormatTime(t.hour, t.minute),
              1);
  }
  m.dos.FindClose(&rec);
}

void FirstTotals(RunState& rs, Door& d) {
  DoorWrite(d, "", 1);
  BulletLine(d, rs.User, "# files uploaded .... : " + IntToStr(rs.FoundCount) + " files", 1);
  BulletLine(d, rs.User, "File size uploaded .. : " + Bytes64(rs.FoundBytes) + " bytes", 1);
  DoorWrite(d, "", 1);
  MacroContext context{rs.User.UserName, rs.User.RealName, rs.Args.FileBaseText};
  ShowPausePrompt(d, rs.ColourTable, rs.Strings.PausePrompt, context);
}

EntryBuilderInput BuilderInput(const RunState& rs, const SearchRec& rec) {
  EntryBuilderInput in;
  in.FoundName = rec.Name;
  in.FoundSize = SizeOf(rec);
  in.ReceiveDir = ReceiveDir(rs);
  in.FileBaseNumber = rs.Args.FileBase;
  in.KbPerFilePoint = rs.Status.KbPerFilePoint;
  in.SysOpArea = rs.Status.SysOpArea;
  in.UserNumber = rs.LastOn.UserNumber;
  in.UserName = rs.User.UserName;
  in.UploadsToSysOp = rs.User.UploadsToSysOp;
  in.DataPath = rs.Status.DataPath;
  in.Layout = &BbsLayoutOf(rs.Layout);
  in.FoundIdentity = rec.Identity;
  return in;
}

ShortString ListingPath(const RunState& rs) {
  return ListingPathOf(rs.Area, rs.Status.DataPath);
}

// Why a listing cannot take one more entry, for the local screen; empty
// when it can.
const char* ListingRefusal(ListingState state) {
  switch (state) {
    case ListingState::kUsable:
      return "";
    case ListingState::kFull:
      // The listing counts its entries in 16 bits: one more would overflow it.
      return "Listing is full: upload left in receiving directory.";
    default:
      return "Listing is damaged: upload left in receiving directory.";
  }
}

// The move and its closing text, which overwrites the percentage.  The
// entry is stored before the caller is told "Successful.", and the source
// erased after it is stored (see delivery.h).
void MoveAndStore(Machine& m, RunState& rs, Door& d, const ShortString& plain,
                  const SearchRec& rec) {
  ShortString source = ReceiveDir(rs) + plain;
  ShortString target = rs.Area.AreaPath + plain;
  ShortString listing = ListingPath(rs);
  if (FileExists(m, target)) {
    DoorWrite(d, "Already exists in directory - uploaded voided.", 1);
    return;
  }
  // A listing that cannot take the entry is found before the move, so the
  // file stays where it is for the SysOp.
  if (const char* refusal = ListingRefusal(CheckListing(m, listing)); *refusal != 0) {
    m.console.Write(refusal);
    m.console.NewLine();
    DoorWrite(d, "Error moving file - uploaded voided.", 1);
    return;
  }
  Delivery delivery(m, rs.Status.DataPath, listing, rs.Entry, rs.Verbose, rec.Identity,
                    rs.Status.KbPerFilePoint);
  if (MoveFile(d, source, target, &delivery) != kMoveDone) {
    DoorWrite(d, "Error moving file - uploaded voided.", 1);
    return;
  }
  DoorWrite(d, "Successful.", 1);
  ++rs.MovedCount;
}

// `file` counts the uploads from 1, for the node monitor.
void ProcessOneFile(Machine& m, RunState& rs, Door& d, const SearchRec& rec, int file) {
  m.monitor.SetActivity(Activity::kDescribing, file, rs.FoundCount);
  rs.Entry.FileName = PaddedFileName(rec.Name);
  const ShortString plain = RemoveSpaces(rs.Entry.FileName);
  DoorClearScreen(d);
  DoorWrite(d, "", 2);
  BulletLine(d, rs.User, "Processing file \"" + plain + "\"", 1);
  rs.SysOpOnly = true;
  const EntryBuilderInput in = BuilderInput(rs, rec);
  const UploadAreaRecord base_area = BuildFileEntry(d, in, rs.Entry, rs.Verbose, rs.SysOpOnly);
  if (d.s.HungUp) {
    rs.Entry.Description = kHungUpDescription;
    rs.Entry.VerbosePointer = -1;
    rs.Verbose.Lines[0].clear();
  }
  int32_t area = rs.SysOpOnly ? rs.Status.SysOpArea : rs.Args.FileBase;
  // The dialogue has read the file base's own record; only another area is
  // read again.
  rs.Area =
      area == in.FileBaseNumber ? base_area : ReadUploadArea(m, *in.Layout, in.DataPath, area);
  rs.SelectedArea = static_cast<int16_t>(area);
  DoorWrite(d, "", 1);
  BulletLine(d, rs.User, "Moving file to \"", 0);
  WriteColoured(d, rs.ColourTable, rs.Area.AreaName, 0);
  DoorSetColor(d, kLightCyan);
  DoorWrite(d, "\" - Progress:   0%\x08\x08\x08\x08", 0);
  m.monitor.SetActivity(Activity::kMoving, file, rs.FoundCount);
  MoveAndStore(m, rs, d, plain, rec);
}

void ProcessEachFile(Machine& m, RunState& rs, Door& d) {
  rs.TransferRate = 100;
  RecordFile uploads(m, kUploadAreaRecordSize);
  uploads.Open(rs.Status.DataPath + "UPLOADS.DAT");
  uploads.Close();
  SearchRec rec;
  int file = 0;
  for (DosError e = m.dos.FindFirst(ReceiveDir(rs) + "*.*", kListAttr, &rec); e == kDosOk;
       e = m.dos.FindNext(&rec)) {
    ProcessOneFile(m, rs, d, rec, ++file);
  }
  m.dos.FindClose(&rec);
}

void FinalStatistics(RunState& rs, Door& d) {
  DoorClearScreen(d);
  DoorWrite(d, "", 2);
  BulletLine(d, rs.User, "Addition of files completed.", 2);
  BulletLine(d, rs.User, "# files uploaded .... : " + IntToStr(rs.FoundCount) + " file(s)", 1);
  if (rs.MovedCount != rs.FoundCount) {
    BulletLine(d, rs.User, "Files successful .... : " + IntToStr(rs.MovedCount) + " file(s)", 1);
  }
  BulletLine(d, rs.User, "File size uploaded .. : " + Bytes64(rs.FoundBytes) + " bytes", 1);
  BulletLine(d, rs.User, "Transfer rate ....... : " + IntToStr(rs.TransferRate) + " cps", 1);
}

void ThanksAndCredit(RunState& rs, Door& d) {
  DoorWrite(d, "", 1);
  DoorSetColor(d, kYellow);
  DoorWrite(d, "Thank you for the file(s), " + rs.User.UserName + "!", 1);
  DoorWrite(d, "You will receive file ", 0);
  DoorWrite(d, rs.Status.UseCreditRatio != 0 ? "credit" : "points", 0);
  DoorWrite(d, " as soon as the SysOp validates the file(s).", 1);
}

}  // namespace

void ProcessUploads(Machine& m, RunState& rs, Door& d) {
  // Deliveries that ended runs left half done are settled first, so that
  // none of their sources is counted again as a new upload.
  RecoverDeliveries(m, rs.Status.DataPath);
  CountFiles(m, rs);
  if (rs.FoundCount == 0) {
    BulletLine(d, rs.User, "No files were found in receiving directory, assuming no uploads.", 1);
    return;
  }
  PauseForStats(d);
  FilterLogStep(m, d);
  ListFiles(m, rs, d);
  FirstTotals(rs, d);
  ProcessEachFile(m, rs, d);
  FinalStatistics(rs, d);
  ThanksAndCredit(rs, d);
}

}  // namespace qx
