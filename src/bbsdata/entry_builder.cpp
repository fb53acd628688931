// BuildFileEntry and its sizes; see entry_builder.h.
#include "bbsdata/entry_builder.h"

#include <algorithm>

#include "bbsdata/dates.h"
#include "bbsdata/file_base.h"
#include "bbsdata/gif_reader.h"
#include "platform/pc_colours.h"
#include "util/text_utils.h"

namespace qx {

namespace {

// The GIF specification of the file being described, read only from the
// file the search saw.
ShortString GifSpecificationOf(Machine& m, const EntryBuilderInput& in) {
  // Without a recorded identity a null pointer is passed in place of the file's identity.
  return GifSpecification(m, in.ReceiveDir + in.FoundName,
                          in.FoundIdentity ? &*in.FoundIdentity : nullptr);
}

constexpr uint8_t kEnter = 13;

void EmptyLine(Door& d) {
  DoorWrite(d, "", 1);
}

// Paints an input field of `width` blanks in the current colour and puts
// the cursor back at its start.
void PaintField(Door& d, int16_t width) {
  DoorWrite(d, RepeatChar(width, ' ') + RepeatChar(width, 8), 0);
}

// One-line description attempts until something is typed or the caller is
// gone.  Returns the description without its SysOp marker.
ShortString ReadDescription(Door& d, const EntryBuilderInput& in, bool gif, int16_t limit,
                            bool may_go_to_sysop, bool& sys_op_only) {
  ShortString description;
  do {
    DoorWrite(d, "D:", 0);
    DoorSetColor(d, TextAttr(kLightCyan, kBlue));
    // The specification is printed in the field's colour in front of the blanks, so the caller
    // types behind it. `limit` counts the typed characters alone.
    if (gif) DoorWrite(d, GifSpecificationOf(d.m, in), 0);
    PaintField(d, limit);
    description = DoorReadLine(d, limit, false);
    bool marked = !description.empty() && description[0] == '\\';
    // Set anew on each attempt, so a marker from a rejected line does not carry over. A lone "\"
    // counts as marked, becomes empty below and makes the loop ask again.
    sys_op_only = may_go_to_sysop && (marked || in.UploadsToSysOp);
    if (marked) description = description.substr(1);
    DoorSetColor(d, kLightBlue);
    EmptyLine(d);
  } while (description.empty() && !d.s.HungUp);
  return description;
}

// The yes/no question: "Y" or "N"; Enter and a hang-up count as "N".
bool AskVerbose(Door& d) {
  EmptyLine(d);
  DoorSetColor(d, kLightRed);
  DoorWrite(d, "Leave a verbose description? [No]: ", 0);
  DoorSetColor(d, kLightCyan);
  for (;;) {
    // Tested before each wait, so the loop also ends when the caller is gone and no valid key will
    // come.
    if (d.s.HungUp) return false;
    uint8_t key = DoorWaitKey(d);
    if (key >= 'a' && key <= 'z') key = static_cast<uint8_t>(key - 'a' + 'A');
    if (key == 'Y') return true;
    if (key == 'N' || key == kEnter) return false;
  }
}

// The lines are as long as the layout's verbose record holds them.
void ReadVerboseLines(Door& d, const BbsLayout& layout, VerboseRecord& verbose) {
  const auto width = static_cast<int16_t>(TextCapacity(layout.verbose, "Lines[0]"));
  DoorSetColor(d, kLightBlue);
  DoorWrite(d, "You may use up to four lines of 50 characters each, blank line ends.", 2);
  for (int i = 0; i < 4; ++i) {
    DoorWrite(d, IntToStr(i + 1) + ":", 0);
    DoorSetColor(d, TextAttr(kLightGreen, kBlue));
    PaintField(d, width);
    verbose.Lines[i] = DoorReadLine(d, width, false);
    DoorSetColor(d, kLightBlue);
    EmptyLine(d);
    // An empty line ends the input and stays stored as empty; if it is the first one,
    // ExtendedDescription saves nothing.
    if (verbose.Lines[i].empty() || d.s.HungUp) break;
  }
}

int32_t ExtendedDescription(Door& d, const EntryBuilderInput& in, VerboseRecord& verbose) {
  // All four lines are cleared because ReadVerboseLines may stop early and would leave old text in
  // the rest.
  for (auto& line : verbose.Lines) line.clear();
  if (!AskVerbose(d)) {
    DoorWrite(d, "No", 1);
    return -1;
  }
  DoorWrite(d, "Yes", 2);
  ReadVerboseLines(d, *in.Layout, verbose);
  // This only finds a slot, without reserving it. StoreFileEntry looks again under the file's lock
  // and takes another slot if this one has been filled meanwhile.
  if (!verbose.Lines[0].empty()) return FindVerboseSlot(d.m, *in.Layout, in.DataPath);
  EmptyLine(d);
  d.m.console.SetForeground(kLightRed);
  DoorWrite(d, "No verbose description saved.", 1);
  return -1;
}

void FillFields(Machine& m, const EntryBuilderInput& in, FileEntryRecord& entry) {
  entry.UploaderNumber = in.UserNumber;
  entry.UploaderName = in.UserName.substr(0, TextCapacity(in.Layout->entry, "UploaderName"));
  int32_t today = TodayDayNumber(m);
  ShortString date = DateText(today);
  // Drops the century: "03/07/2024" gives "03/07/" and "24", so "03/07/24".
  entry.UploadDate = date.substr(0, 6) + date.substr(8, 2);
  // Days since 1 January 1985, which itself is day 0; the clamp keeps the value within the signed
  // 16-bit field.
  int32_t day = today - DayNumber(1, 1, 1985);
  entry.UploadDay = static_cast<int16_t>(std::clamp<int32_t>(day, -32768, kCountLimit));
  entry.AccessCount = 0;
  entry.Blocks = BlocksOfSize(in.FoundSize);
  entry.FilePoints = FilePointsOf(in.FoundSize, in.KbPerFilePoint);
  entry.FileStatus = 1;
}

}  // namespace

int16_t BlocksOfSize(int64_t size) {
  // Adding half a block rounds to the nearest: 63 bytes give 0 blocks, 64 give 1 and 200 give 2.
  int64_t blocks = (std::max<int64_t>(size, 0) + 64) / 128;
  return static_cast<int16_t>(std::min<int64_t>(blocks, kCountLimit));
}

int16_t FilePointsOf(int64_t size, uint8_t kb_per_point) {
  int64_t blocks = (std::max<int64_t>(size, 0) + 64) / 128;
  if (blocks <= 0 || kb_per_point == 0) return 0;
  // A point is worth 8 x kb_per_point blocks; both sides are doubled so that half a point can be
  // added in whole numbers. For 100,000 bytes at 10 KB a point, 781 blocks give (1562 + 80) / 160
  // = 10. The blocks are recomputed here because BlocksOfSize holds its result at 32767.
  int64_t points = (2 * blocks + 8 * kb_per_point) / (16 * kb_per_point);
  return static_cast<int16_t>(std::min<int64_t>(points, kCountLimit));
}

UploadAreaRecord BuildFileEntry(Door& d, const EntryBuilderInput& in, FileEntryRecord& entry,
                                VerboseRecord& verbose, bool& sys_op_only) {
  EmptyLine(d);
  if (sys_op_only && in.SysOpArea != kNoSysOpArea) {
    DoorSetColor(d, kLightBlue);
    DoorWrite(d, "Enter a single \"\\\" in front of the description if it is for the SysOp ONLY.",
              1);
  } else {
    sys_op_only = false;
  }
  // Kept apart because ReadDescription overwrites `sys_op_only` with the caller's choice, while
  // each attempt still needs to know whether that choice was open.
  const bool may_go_to_sysop = sys_op_only;
  // Read before the prompt, since the area's flags decide the length limit announced there.
  UploadAreaRecord area = ReadUploadArea(d.m, *in.Layout, in.DataPath, in.FileBaseNumber);
  const bool gif = IsGifName(entry.FileName);
  const int16_t limit = (gif && (area.AreaFlags & kAreaShortGifDescriptions)) ? 38 : 54;

  d.m.console.SetForeground(kLightBlue);
  DoorWrite(
      d, "Please enter a one line description, up to " + IntToStr(limit) + " characters in length.",
      2);
  ShortString description = ReadDescription(d, in, gif, limit, may_go_to_sysop, sys_op_only);
  entry.VerbosePointer = ExtendedDescription(d, in, verbose);
  const int capacity = TextCapacity(in.Layout->entry, "Description");
  if (gif) {
    // The specification goes in front, so when the two together exceed the field, the cut below
    // takes the end of the typed text.
    description = GifSpecificationOf(d.m, in).substr(0, capacity) + description;
  }
  entry.Description = description.substr(0, capacity);
  FillFields(d.m, in, entry);
  return area;
}

}  // namespace qx
