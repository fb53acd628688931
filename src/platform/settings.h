// The machine's settings, read from the environment like a DOS machine's
// CONFIG.SYS and drivers (the program itself reads only DSZLOG):
//   QUENDRIX_DRIVE_C .. _Z   host directory of a DOS drive
//   QUENDRIX_COM1 ..         transport of serial port N (default "stdio")
//   QUENDRIX_EMS_KB          expanded memory in KiB, 0 for none (4096)
//   QUENDRIX_CONSOLE         tty | none | auto | a log file path (auto)
//   QUENDRIX_SCREEN_DUMP     .txt, .ans or .html file for the final screen
//   QUENDRIX_LAYOUT          auto | wide | tg25: the BBS's record layout (auto)
//   QUENDRIX_TRANSCRIPT      a file that receives every byte sent to the caller
//   QUENDRIX_MONITOR         Unix-domain socket for the node monitor
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "platform/caller_line.h"
#include "platform/environment.h"

namespace qx {

// Which layout the BBS's records are in: detected from the files' sizes, or
// one forced by the sysop.  wide: USER.LST records of 2089 bytes, the door's
// own; tg25: Telegard 2.5's, records of 893 bytes.
enum class BbsLayoutChoice : uint8_t { kAuto, kWide, kTg25 };
// "auto", "wide", "tg25": the setting's values.
constexpr const char* BbsLayoutName(BbsLayoutChoice choice) {
  switch (choice) {
    case BbsLayoutChoice::kWide:
      return "wide";
    case BbsLayoutChoice::kTg25:
      return "tg25";
    case BbsLayoutChoice::kAuto:
      break;
  }
  return "auto";
}

struct Settings {
  std::array<std::string, 26> drives;  // index 0 = A; empty = unmapped
  std::array<LineSpec, 8> com;         // index 0 = COM1
  int ems_kb = 4096;
  enum class ConsoleMode { kAuto, kTty, kNone, kLogFile };
  ConsoleMode console = ConsoleMode::kAuto;
  std::string console_log;  // kLogFile
  std::string screen_dump;  // empty = none
  BbsLayoutChoice layout = BbsLayoutChoice::kAuto;
  std::string transcript;  // empty = none
  std::string monitor;     // socket path; empty = none
};

}  // namespace qx
