// What the transfer program stand-ins share: their command line, the
// receive directory (a DOS path through the QUENDRIX_DRIVE_* settings, or a
// host path; made when missing), the unique upper-case 8.3 names files get
// as they are moved in (never over an existing file, whatever its case),
// and the DSZLOG line in DSZ's layout.  Header-only: each tool is one
// program.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>

#include "bbsdata/records.h"
#include "platform/dos_name.h"
#include "platform/posix/files/host_dos.h"
#include "platform/posix/host/host_machine.h"
#include "platform/posix/host/host_settings.h"
#include "platform/posix/host/host_util.h"
#include "tool_main.h"
#include "util/text_utils.h"

namespace qx::hslink {

inline void Complain(const std::string& text) {
  std::fprintf(stderr, "HSLINK: %s\n", text.c_str());
}

struct Options {
  std::string receive;  // as given after -U
  int port = 1;
};

inline bool ParseOptions(int argc, char** argv, Options* o) {
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a.size() > 2 && a[0] == '-' && (a[1] == 'U' || a[1] == 'u')) o->receive = a.substr(2);
    if (a.size() > 2 && a[0] == '-' && (a[1] == 'P' || a[1] == 'p')) {
      o->port = StrToInt(ShortString(a.substr(2)));  // as the door reads PORT
    }
  }
  return !o->receive.empty();
}

// The receive directory on the host; made when it does not exist yet.
inline bool ReceiveDirectory(const std::string& given, std::string* host) {
  Settings settings;
  std::string error;
  HostEnvironment env;
  if (!LoadSettings(env, BbsLayoutNames(), &settings, &error)) {
    Complain(error);
    return false;
  }
  HostDos dos(settings.drives);
  std::string dir = given;
  while (dir.size() > 1 && (dir.back() == '\\' || dir.back() == '/')) dir.pop_back();
  if (dos.HostPath(ShortString(dir), host) == kDosOk) return true;
  size_t cut = dir.find_last_of("\\/");
  std::string parent_host;
  if (cut == std::string::npos ||
      dos.HostPath(ShortString(dir.substr(0, cut == 0 || dir[cut - 1] == ':' ? cut + 1 : cut)),
                   &parent_host) != kDosOk) {
    Complain("no receive directory " + given);
    return false;
  }
  *host = parent_host + "/" + dir.substr(cut + 1);
  if (::mkdir(host->c_str(), 0755) != 0 && errno != EEXIST) {
    Complain("cannot make " + *host + ": " + std::strerror(errno));
    return false;
  }
  return true;
}

// The n-th candidate 8.3 name for a sender's name, by the platform's rules
// for a host name DOS cannot show: n = 0 the name cut to 8.3 (upper case,
// blanks and points dropped, forbidden characters made "_"), then BASE~n.
inline std::string Candidate(const std::string& sender, int n) {
  const AliasBasis basis = AliasBasisOf(sender.substr(sender.find_last_of('/') + 1));
  if (n > 0) return AliasName(basis, n);
  return basis.ext.empty() ? basis.base : basis.base + "." + basis.ext;
}

inline std::set<std::string> TakenNames(const std::string& dir) {
  std::set<std::string> taken;
  if (DIR* d = ::opendir(dir.c_str())) {
    while (dirent* e = ::readdir(d)) {
      std::string n = e->d_name;
      for (char& c : n) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
      taken.insert(n);
    }
    ::closedir(d);
  }
  return taken;
}

// Moves `from` in under a free 8.3 name, never over an existing file.
inline std::string MoveIn(const std::string& from, const std::string& sender,
                          const std::string& dir, std::set<std::string>* taken) {
  for (int n = 0; n < 100000; ++n) {
    std::string name = Candidate(sender, n);
    if (taken->count(name)) continue;
    std::string to = dir + "/" + name;
    int r = ::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE);
    if (r != 0 && errno == EINVAL) {  // a file system without it
      r = ::link(from.c_str(), to.c_str());
      if (r == 0) ::unlink(from.c_str());
    }
    if (r == 0) {
      taken->insert(name);
      return name;
    }
    if (errno != EEXIST) return "";
    taken->insert(name);
  }
  return "";
}

inline void LogLine(char code, uint64_t size, unsigned bps, uint64_t cps, const std::string& name) {
  const char* path = std::getenv("DSZLOG");
  if (path == nullptr || *path == '\0') return;
  char line[600];
  int n = std::snprintf(line, sizeof line, "%c %6lu %5u bps %4lu cps %3u errors %5u %4u %s %d\r\n",
                        code, static_cast<unsigned long>(size), bps,
                        static_cast<unsigned long>(cps), 0u, 0u, 1024u, name.c_str(), -1);
  int fd = ::open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) return;
  ssize_t ignored = ::write(fd, line, std::min<size_t>(n, sizeof line - 1));
  (void)ignored;
  ::close(fd);
}

// The name a DSZLOG line gives: the receive directory as given, then the name.
inline std::string StoredName(const std::string& given, const std::string& name) {
  std::string prefix = given;
  if (!prefix.empty() && prefix.back() != '\\' && prefix.back() != '/') {
    bool dos = prefix.find('\\') != std::string::npos || prefix.find(':') != std::string::npos;
    prefix += dos ? "\\" : "/";
  }
  return prefix + name;
}

}  // namespace qx::hslink
