// The machine's settings, read from the environment like a DOS machine's
// CONFIG.SYS and drivers (the program itself reads only DSZLOG):
//   QUENDRIX_DRIVE_C .. _Z   host directory of a DOS drive
//   QUENDRIX_COM1 ..         transport of serial port N (default "stdio")
//   QUENDRIX_EMS_KB          expanded memory in KiB, 0 for none (4096)
//   QUENDRIX_CONSOLE         tty | none | auto | a log file path (auto)
//   QUENDRIX_SCREEN_DUMP     .txt, .ans or .html file for the final screen
//   QUENDRIX_LAYOUT          auto or a record layout's name (auto)
//   QUENDRIX_TRANSCRIPT      a file that receives every byte sent to the caller
//   QUENDRIX_MONITOR         Unix-domain socket for the node monitor
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "platform/caller_line.h"
#include "platform/environment.h"

namespace qx {

struct Settings {
  std::array<std::string, 26> drives;  // index 0 = A; empty = unmapped
  std::array<LineSpec, 8> com;         // index 0 = COM1
  int ems_kb = 4096;
  enum class ConsoleMode { kAuto, kTty, kNone, kLogFile };
  ConsoleMode console = ConsoleMode::kAuto;
  std::string console_log;      // kLogFile
  std::string screen_dump;      // empty = none
  std::string layout = "auto";  // "auto" or one of the names LoadSettings was given
  std::string transcript;       // empty = none
  std::string monitor;          // socket path; empty = none
};

// Reads and checks every setting.  On a bad value, false and a one-line
// message naming the variable.  `layouts` are the record layouts the
// program knows, the names QUENDRIX_LAYOUT may give besides "auto".
bool LoadSettings(const Environment& env, std::span<const std::string_view> layouts, Settings* out,
                  std::string* error);

}  // namespace qx
