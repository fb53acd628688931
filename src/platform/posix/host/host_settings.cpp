// Reading the machine's settings from the environment.  Every value is
// checked here, before anything is opened, so that a bad one is one clear
// line and exit code 1 instead of a surprise later in the run.
//
// The settings are the rows of kSettings: the variable, what a good value
// is (the error says it), the default, and the parser that checks a value
// and stores it.  The views of the local screen bring their own variables
// (screen_views.h).  A new setting is a row, its parser and its field.
#include "platform/posix/host/host_settings.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <span>
#include <string_view>

#include "platform/posix/console/screen_render.h"
#include "platform/posix/console/screen_views.h"
#include "platform/posix/line/line_kinds.h"

namespace qx {
namespace {

// Where a value is parsed: the index'th variable of its row, and the record
// layouts the program knows (the names QUENDRIX_LAYOUT may give).
struct ParseAt {
  size_t index;
  std::span<const std::string_view> layouts;
};

// Checks value and stores it for its variable.  False with why, a text that
// follows the variable's name; an empty why says " must be <takes>, not
// "<value>"".
using Parser = bool (*)(const std::string& value, const ParseAt& at, Settings* out,
                        std::string* why);

bool ParseDrive(const std::string& value, const ParseAt& at, Settings* out, std::string* why) {
  if (value.empty() || value[0] != '/') return false;
  struct stat st;
  if (::stat(value.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    *why = ": \"" + value + "\" is not a directory";
    return false;
  }
  std::string dir = value;
  while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
  out->drives[at.index] = dir;
  return true;
}

bool ParsePort(const std::string& value, const ParseAt& at, Settings* out, std::string* why) {
  if (ParseLineSpec(value, &out->com[at.index], why)) return true;
  *why = ": " + *why;
  return false;
}

bool ParseEms(const std::string& value, const ParseAt&, Settings* out, std::string*) {
  char* end = nullptr;
  errno = 0;
  long kb = std::strtol(value.c_str(), &end, 10);
  // LIM 4.0 addresses at most 32 MiB; 16 KiB pages.
  if (value.empty() || *end != '\0' || errno != 0 || kb < 0 || kb > 32768 || kb % 16 != 0) {
    return false;
  }
  out->ems_kb = static_cast<int>(kb);
  return true;
}

// A file the machine writes from the start (the console's log, the
// transcript): it must be creatable now, not found broken at the first
// byte.  The file itself is neither opened nor made here.
bool Writable(const std::string& path, std::string* why) {
  if (int err = WritableFileError(path)) {
    *why = ": \"" + path + "\" cannot be written: " + std::strerror(err);
    return false;
  }
  return true;
}

bool ParseConsole(const std::string& value, const ParseAt&, Settings* out, std::string* why) {
  using Mode = Settings::ConsoleMode;
  if (value == "auto" || value == "tty" || value == "none") {
    out->console = value == "auto" ? Mode::kAuto : value == "tty" ? Mode::kTty : Mode::kNone;
    return true;
  }
  if (value.find('/') == std::string::npos || !Writable(value, why)) return false;
  out->console = Mode::kLogFile;
  out->console_log = value;
  return true;
}

bool ParseScreenDump(const std::string& value, const ParseAt&, Settings* out, std::string*) {
  if (!value.empty() && ScreenFormatOf(value) == nullptr) return false;
  out->screen_dump = value;
  return true;
}

// QUENDRIX_LAYOUT: "auto" or one of the layouts' names.
bool ParseLayout(const std::string& value, const ParseAt& at, Settings* out, std::string* why) {
  std::string accepted = "auto";
  for (size_t i = 0; i < at.layouts.size(); ++i) {
    if (value == at.layouts[i]) {
      out->layout = value;
      return true;
    }
    accepted += (i + 1 == at.layouts.size() ? " or " : ", ") + std::string(at.layouts[i]);
  }
  if (value == "auto") return true;
  *why = " must be " + accepted + ", not \"" + value + "\"";
  return false;
}

bool ParseTranscript(const std::string& value, const ParseAt&, Settings* out, std::string* why) {
  if (!value.empty() && !Writable(value, why)) return false;
  out->transcript = value;
  return true;
}

// The path must fit a Unix socket address (sun_path: 108 bytes with the
// terminating NUL).
bool ParseMonitor(const std::string& value, const ParseAt&, Settings* out, std::string* why) {
  if (value.size() > 107) {
    *why = " must be a socket path of at most 107 bytes";
    return false;
  }
  out->monitor = value;
  return true;
}

// QUENDRIX_INDEX_DIR: empty (no indexes kept) or a writable directory.
bool ParseIndexDir(const std::string& value, const ParseAt&, Settings* out, std::string* why) {
  out->index_dir = value;
  if (value.empty()) return true;
  struct stat st;
  if (value[0] != '/' || ::stat(value.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) ||
      ::faccessat(AT_FDCWD, value.c_str(), W_OK | X_OK, AT_EACCESS) != 0) {
    *why = " must be empty or a writable directory given from the root, not \"" + value + "\"";
    return false;
  }
  return true;
}

struct SettingRow {
  std::string_view name;      // the variable, or the stem of a family of them
  std::string_view suffixes;  // a family's: one variable per character; else ""
  std::string_view takes;     // a good value, for the error
  const char* fallback;       // the value when unset; nullptr: nothing then
  Parser parse;
};

const std::string& ScreenDumpTakes() {
  static const std::string takes = "a file name ending in " + ScreenFormatNames();
  return takes;
}

const SettingRow kSettings[] = {
    {"QUENDRIX_DRIVE_", "ABCDEFGHIJKLMNOPQRSTUVWXYZ", "an absolute host directory", nullptr,
     ParseDrive},
    {"QUENDRIX_COM", "12345678", "a port setting", "stdio", ParsePort},
    {"QUENDRIX_EMS_KB", "", "a multiple of 16 from 0 to 32768", nullptr, ParseEms},
    {"QUENDRIX_CONSOLE", "", "tty, none, auto or a log file path", "auto", ParseConsole},
    {"QUENDRIX_SCREEN_DUMP", "", ScreenDumpTakes(), nullptr, ParseScreenDump},
    {"QUENDRIX_LAYOUT", "", "auto or a record layout's name", nullptr, ParseLayout},
    {"QUENDRIX_TRANSCRIPT", "", "a file path", nullptr, ParseTranscript},
    {"QUENDRIX_MONITOR", "", "a socket path", nullptr, ParseMonitor},
    {"QUENDRIX_INDEX_DIR", "", "a writable directory", nullptr, ParseIndexDir},
};

bool LoadOne(const Environment& env, const SettingRow& row, const std::string& name,
             const ParseAt& at, Settings* out, std::string* error) {
  std::optional<std::string> value = env.Get(name);
  if (!value && row.fallback == nullptr) return true;
  const std::string text = value.value_or(row.fallback);
  std::string why;
  if (row.parse(text, at, out, &why)) return true;
  *error =
      name + (why.empty() ? " must be " + std::string(row.takes) + ", not \"" + text + "\"" : why);
  return false;
}

bool LoadViews(const Environment& env, Settings* out, std::string* error) {
  for (const ScreenViewKind& view : ScreenViewKinds()) {
    const std::string name(view.variable);
    std::optional<std::string> value = env.Get(name);
    if (!value || value->empty()) continue;
    std::string why;
    if (!view.check(*value, &why)) {
      *error = name + why;
      return false;
    }
    out->views.push_back({name, *value});
  }
  return true;
}

}  // namespace

int WritableFileError(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return EISDIR;
    return ::faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) == 0 ? 0 : errno;
  }
  if (errno != ENOENT) return errno;
  size_t slash = path.rfind('/');
  std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  return ::faccessat(AT_FDCWD, dir.c_str(), W_OK | X_OK, AT_EACCESS) == 0 ? 0 : errno;
}

bool LoadSettings(const Environment& env, std::span<const std::string_view> layouts, Settings* out,
                  std::string* error) {
  *out = Settings{};
  for (const SettingRow& row : kSettings) {
    if (row.suffixes.empty()) {
      if (!LoadOne(env, row, std::string(row.name), {0, layouts}, out, error)) return false;
      continue;
    }
    for (size_t i = 0; i < row.suffixes.size(); ++i) {
      std::string name = std::string(row.name) + row.suffixes[i];
      if (!LoadOne(env, row, name, {i, layouts}, out, error)) return false;
    }
  }
  return LoadViews(env, out, error);
}

}  // namespace qx
