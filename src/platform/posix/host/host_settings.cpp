// Reading the machine's settings from the environment.  Every value is
// checked here, before anything is opened, so that a bad one is one clear
// line and exit code 1 instead of a surprise later in the run.
#include "platform/posix/host/host_settings.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace qx {
namespace {

bool ParseDrives(const Environment& env, Settings* out, std::string* error) {
  for (char letter = 'A'; letter <= 'Z'; ++letter) {
    std::string name = std::string("QUENDRIX_DRIVE_") + letter;
    auto value = env.Get(name);
    if (!value) continue;
    if (value->empty() || (*value)[0] != '/') {
      *error = name + " must be an absolute host directory, not \"" + *value + "\"";
      return false;
    }
    struct stat st;
    if (::stat(value->c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
      *error = name + ": \"" + *value + "\" is not a directory";
      return false;
    }
    std::string dir = *value;
    while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
    out->drives[letter - 'A'] = dir;
  }
  return true;
}

bool ParsePorts(const Environment& env, Settings* out, std::string* error) {
  for (size_t i = 0; i < out->com.size(); ++i) {
    std::string name = "QUENDRIX_COM" + std::to_string(i + 1);
    std::string text = env.Get(name).value_or("stdio");
    std::string why;
    if (!ParseLineSpec(text, &out->com[i], &why)) {
      *error = name + ": " + why;
      return false;
    }
  }
  return true;
}

bool ParseEms(const Environment& env, Settings* out, std::string* error) {
  auto value = env.Get("QUENDRIX_EMS_KB");
  if (!value) return true;
  char* end = nullptr;
  errno = 0;
  long kb = std::strtol(value->c_str(), &end, 10);
  // LIM 4.0 addresses at most 32 MiB; 16 KiB pages.
  if (value->empty() || *end != '\0' || errno != 0 || kb < 0 || kb > 32768 || kb % 16 != 0) {
    *error = "QUENDRIX_EMS_KB must be a multiple of 16 from 0 to 32768, not \"" + *value + "\"";
    return false;
  }
  out->ems_kb = static_cast<int>(kb);
  return true;
}

// 0 when `path` can be opened for appending (created when missing), else
// why not, as an errno value; the file itself is neither opened nor made.
int AppendableError(const std::string& path) {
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

bool ParseConsole(const Environment& env, Settings* out, std::string* error) {
  std::string value = env.Get("QUENDRIX_CONSOLE").value_or("auto");
  if (value == "auto") {
    out->console = Settings::ConsoleMode::kAuto;
  } else if (value == "tty") {
    out->console = Settings::ConsoleMode::kTty;
  } else if (value == "none") {
    out->console = Settings::ConsoleMode::kNone;
  } else if (!value.empty() && value.find('/') != std::string::npos) {
    // The log is written from the start: a path it cannot go to is a bad
    // value now, not a log that silently never appears.
    if (int err = AppendableError(value)) {
      *error = "QUENDRIX_CONSOLE: \"" + value + "\" cannot be written: " + std::strerror(err);
      return false;
    }
    out->console = Settings::ConsoleMode::kLogFile;
    out->console_log = value;
  } else {
    *error = "QUENDRIX_CONSOLE must be tty, none, auto or a log file path, not \"" + value + "\"";
    return false;
  }
  return true;
}

bool EndsWith(const std::string& s, const std::string& suffix) {
  if (s.size() < suffix.size()) return false;
  for (size_t i = 0; i < suffix.size(); ++i) {
    char c = s[s.size() - suffix.size() + i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != suffix[i]) return false;
  }
  return true;
}

bool ParseScreenDump(const Environment& env, Settings* out, std::string* error) {
  auto value = env.Get("QUENDRIX_SCREEN_DUMP");
  if (!value || value->empty()) return true;
  if (!EndsWith(*value, ".txt") && !EndsWith(*value, ".ans") && !EndsWith(*value, ".html")) {
    *error = "QUENDRIX_SCREEN_DUMP must end in .txt, .ans or .html, not \"" + *value + "\"";
    return false;
  }
  out->screen_dump = *value;
  return true;
}

// QUENDRIX_LAYOUT: one of the names BbsLayoutName gives.
bool ParseLayout(const Environment& env, Settings* out, std::string* error) {
  auto value = env.Get("QUENDRIX_LAYOUT");
  if (!value) return true;
  for (BbsLayoutChoice c :
       {BbsLayoutChoice::kAuto, BbsLayoutChoice::kWide, BbsLayoutChoice::kTg25}) {
    if (*value == BbsLayoutName(c)) {
      out->layout = c;
      return true;
    }
  }
  *error = "QUENDRIX_LAYOUT must be auto, wide or tg25, not \"" + *value + "\"";
  return false;
}

// A file the machine writes from the start (as the console's log): it must
// be creatable now, not found broken at the first byte for the caller.
bool ParseTranscript(const Environment& env, Settings* out, std::string* error) {
  auto value = env.Get("QUENDRIX_TRANSCRIPT");
  if (!value || value->empty()) return true;
  if (int err = AppendableError(*value)) {
    *error = "QUENDRIX_TRANSCRIPT: \"" + *value + "\" cannot be written: " + std::strerror(err);
    return false;
  }
  out->transcript = *value;
  return true;
}

// The path must fit a Unix socket address (sun_path: 108 bytes with the
// terminating NUL).
bool ParseMonitor(const Environment& env, Settings* out, std::string* error) {
  auto value = env.Get("QUENDRIX_MONITOR");
  if (!value || value->empty()) return true;
  if (value->size() > 107) {
    *error = "QUENDRIX_MONITOR must be a socket path of at most 107 bytes";
    return false;
  }
  out->monitor = *value;
  return true;
}

}  // namespace

bool LoadSettings(const Environment& env, Settings* out, std::string* error) {
  *out = Settings{};
  return ParseDrives(env, out, error) && ParsePorts(env, out, error) && ParseEms(env, out, error) &&
         ParseConsole(env, out, error) && ParseScreenDump(env, out, error) &&
         ParseLayout(env, out, error) && ParseTranscript(env, out, error) &&
         ParseMonitor(env, out, error);
}

}  // namespace qx
