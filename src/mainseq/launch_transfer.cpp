// The transfer launch; see launch_transfer.h.
//
// The child starts with the signal dispositions the program found at its
// start (the host child runner does that), which is what the DOS program's
// interrupt vector swap around the child gave it.
#include "mainseq/launch_transfer.h"

#include "bbsdata/bbs_paths.h"
#include "mainseq/bullet_line.h"
#include "swap/swap.h"
#include "util/text_utils.h"

namespace qx {

namespace {

constexpr int kOrdinaryTailMax = 126;

// The ordinary execution: the whole memory block stays while the child runs.
// The path goes whole: DOS's 79 characters are no limit of a host path.
uint16_t RunOrdinary(Machine& m, const ShortString& path, const ShortString& tail) {
  return m.child.Exec(path, tail.substr(0, kOrdinaryTailMax));
}

}  // namespace

ShortString TransferTail(const RunState& rs) {
  return "-U" + ReceiveDirOf(rs.Status) + " -P" + rs.Args.PortText + " " + rs.Args.ExtraOptions;
}

bool LaunchTransfer(Machine& m, RunState& rs, const ShortString& program_path) {
  // A program need not be writable: the test is that it is a file to run.
  if (program_path.empty() || m.dos.ProgramFile(program_path) != kDosOk) return false;
  SwapLauncher launcher{m, rs.Swap};
  rs.Swap.EmsAllowed = true;
  const uint8_t* heap_top = m.memory.base() + m.memory.used();
  bool swapped = PrepareSwap(launcher, heap_top, kSwapFileName);
  if (swapped) {
    LocalLine(m, "Swapped " + GroupThousands(IntToStr(rs.Swap.SwapSize)) + " bytes out of memory.");
  } else {
    LocalLine(m, "Unable to allocate swap space, executing normally.");
  }
  m.console.Present();  // the sysop sees the line while the child runs
  // Built on the stack, outside the arena that the swap moves out.
  const ShortString path = program_path;
  const ShortString tail = TransferTail(rs);
  uint16_t error = 0;
  bool image_left = false;
  if (swapped) error = SwapExecChild(launcher, path, tail, &image_left);
  // When the image never left, the child has not run: it runs in full memory.
  if (!image_left) error = RunOrdinary(m, path, tail);
  // The child wrote to the sysop's terminal: the screen is drawn anew.
  m.console.RedrawAll();
  if (error != 0) {
    LocalLine(m, "Unable to run " + path + ": DOS error " + IntToStr(error) + ".");
  }
  return true;
}

}  // namespace qx
