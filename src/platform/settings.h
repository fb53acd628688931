// The machine's settings, read from the environment like a DOS machine's
// CONFIG.SYS and drivers (the program itself reads only DSZLOG).  The
// variables, their values and defaults are the table of
// posix/host/host_settings.cpp; the README lists them for the sysop.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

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
  // The views of the local screen asked for (posix/console/screen_views.h):
  // each one's variable and value.
  std::vector<std::pair<std::string, std::string>> views;
};

}  // namespace qx
