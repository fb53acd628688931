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
  // Where the indexes of large file areas are kept between runs; empty =
  // nowhere.  The default is used only when it is a writable directory.
  std::string index_dir = "/var/cache/quendrix";
  // The views of the local screen asked for (posix/console/screen_views.h):
  // each one's variable and value.
  std::vector<std::pair<std::string, std::string>> views;
};

}  // namespace qx
