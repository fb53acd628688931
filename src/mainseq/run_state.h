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

// The command line, read once at the start (TakeCommandLine): the numbers
// the program works with and the texts it shows or passes on as typed.
struct CommandLine {
  ShortString BbsPath;       // BBS_PATH, the directory of STATUS.DAT
  ShortString FileBaseText;  // FILEBASE# as typed (the "@P" macro shows it)
  int32_t FileBase = 0;      // FILEBASE#, the upload area: a record of UPLOADS.DAT
  ShortString PortText;      // PORT as typed, passed on to the transfer program
  int32_t Port = 0;          // PORT, the serial port (1 = the first)
  int32_t Baud = 0;          // BAUD; 0: the caller sits at the local console
  ShortString ExtraOptions;  // parameters 5 to n, each after one blank
};

struct RunState {
  CommandLine Args;
  ShortString HeaderText;

  // The layout the machine's setting forces (null: detected), and the
  // layout the BBS's files are in.
  const BbsLayout* LayoutSetting = nullptr;
  const BbsLayout* Layout = &kWideLayout;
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
