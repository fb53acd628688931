// The run-wide state: everything the main sequence keeps for the whole run,
// in one trivially copyable record.  It is placed at the start of the
// run-state arena (the program's memory block), which is what the swapping
// launcher moves out and back while the transfer program runs; nothing of
// the run lives anywhere else.
#pragma once

#include <array>
#include <cstdint>
#include <new>
#include <type_traits>

#include "bbsdata/records.h"
#include "door/door.h"
#include "platform/memory_block.h"
#include "platform/short_string.h"
#include "swap/swap.h"

namespace qx {

constexpr int kMaxParams = 32;

struct RunState {
  // Command line: ParamCount parameters, Params[1..ParamCount].
  int32_t ParamCount = 0;
  std::array<ShortString, kMaxParams + 1> Params;
  ShortString ExtraOptions;
  ShortString HeaderText;

  // The machine's layout setting, and the layout the BBS's files are in.
  BbsLayoutChoice LayoutSetting = BbsLayoutChoice::kAuto;
  BbsLayoutChoice Layout = BbsLayoutChoice::kWide;
  StatusRecord Status;
  LastOnRecord LastOn;
  UserRecord User;
  StringRecord Strings;
  std::array<uint8_t, 20> ColourTable{};

  DoorState Door;
  SwapState Swap;

  // Upload processing.
  int32_t FoundCount = 0;
  int64_t FoundBytes = 0;  // summed in 64 bits: totals above 2 GiB stay right
  int32_t MovedCount = 0;
  int16_t TransferRate = 0;
  int16_t SelectedArea = 0;
  bool SysOpOnly = false;
  FileEntryRecord Entry;
  VerboseRecord Verbose;
  UploadAreaRecord Area;

  uint8_t ExitCode = 0;
};

static_assert(std::is_trivially_copyable_v<RunState>);

}  // namespace qx

namespace qx {

// Places a fresh RunState at the start of the arena (the program's data
// segment); nullptr when the arena cannot hold it.
inline RunState* CreateRunState(MemoryBlock& memory) {
  void* at = memory.Allocate(sizeof(RunState), alignof(RunState));
  return at ? new (at) RunState() : nullptr;
}

}  // namespace qx
