// Drive letters and the current directory; see drive_map.h.
#include "platform/posix/files/drive_map.h"

#include <limits.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

#include "platform/dos_name.h"

namespace qx {

// Treats host directories as text in one absolute form, which the helpers here build on and
// compare. DriveMap brings each mapped root to that form once, keeps its real path beside it, and
// finds the current drive by testing the current directory against both spellings. The longest
// root that holds it wins.
std::string NormalizeHostDir(const std::string& dir) {
  std::string abs = dir;
  if (abs.empty() || abs[0] != '/') {
    std::vector<char> buf(4096);
    std::string cwd = ::getcwd(buf.data(), buf.size()) ? buf.data() : "/";
    abs = cwd + "/" + abs;
  }
  std::vector<std::string> parts;
  size_t i = 0;
  while (i < abs.size()) {
    size_t j = abs.find('/', i);
    if (j == std::string::npos) j = abs.size();
    std::string part = abs.substr(i, j - i);
    if (part == "..") {
      // At the root ".." has nothing to take away and is ignored: "/a/../../b" becomes "/b".
      if (!parts.empty()) parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    i = j + 1;
  }
  std::string out;
  for (const std::string& p : parts) out += "/" + p;
  return out.empty() ? "/" : out;
}

std::string JoinHost(const std::string& dir, const std::string& name) {
  if (dir == "/") return "/" + name;
  return dir + "/" + name;
}

std::string DirectoryOfHost(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == 0 || slash == std::string::npos ? "/" : path.substr(0, slash);
}

bool HostDirWithin(const std::string& dir, const std::string& root) {
  if (root == "/") return true;
  // The character after the prefix must end a component: "/srv/bbs2" begins with "/srv/bbs" but is
  // not within it. When the prefix matches, dir is at least as long as root, so the index is in
  // range.
  return dir.compare(0, root.size(), root) == 0 &&
         (dir.size() == root.size() || dir[root.size()] == '/');
}

DriveMap::DriveMap(std::array<std::string, 26> drives) : drives_(std::move(drives)) {
  for (int i = 0; i < 26; ++i) {
    if (drives_[i].empty()) continue;
    drives_[i] = NormalizeHostDir(drives_[i]);
    char real[PATH_MAX];
    // A root that realpath cannot resolve, such as one that does not exist, keeps its mapped
    // spelling.
    real_[i] = ::realpath(drives_[i].c_str(), real) ? real : drives_[i];
  }
  set_current_dir(".");
}

const std::string& DriveMap::root(char letter) const {
  static const std::string kNone;
  if (letter >= 'a' && letter <= 'z') letter = static_cast<char>(letter - 32);
  if (letter < 'A' || letter > 'Z') return kNone;
  return drives_[letter - 'A'];
}

void DriveMap::set_current_dir(const std::string& host_dir) {
  current_dir_ = NormalizeHostDir(host_dir);
}

const std::string& DriveMap::RootHoldingCurrentDir(char letter) const {
  static const std::string kNone;
  const std::string& r = root(letter);
  // An empty root also covers letters outside A to Z, so the index into real_ below stays within 0
  // to 25.
  if (r.empty()) return kNone;
  if (HostDirWithin(current_dir_, r)) return r;
  const std::string& real = real_[UpperAscii(letter) - 'A'];
  return HostDirWithin(current_dir_, real) ? real : kNone;
}

char DriveMap::DriveOfCurrentDir() const {
  char best = 0;
  size_t best_len = 0;
  for (char letter = 'A'; letter <= 'Z'; ++letter) {
    const std::string& r = RootHoldingCurrentDir(letter);
    // Only a strictly longer root replaces the best, so of two drives with equally long roots the
    // earlier letter wins.
    if (!r.empty() && (best == 0 || r.size() > best_len)) {
      best = letter;
      best_len = r.size();
    }
  }
  return best;
}

char DriveMap::CurrentDriveLetter() const {
  char d = DriveOfCurrentDir();
  return d != 0 ? d : 'C';
}

}  // namespace qx
