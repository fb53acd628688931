// DOS path resolution; see dos_path.h.
#include "platform/posix/files/dos_path.h"

#include <sys/stat.h>

#include <cerrno>
#include <string_view>
#include <vector>

#include "platform/dos_name.h"

namespace qx {

namespace {

// Splits the part of dir below floor into names; dir must begin with floor. With floor "/srv/c",
// "/srv/c/games/a" gives "games" and "a". The root "/" is its own separator, hence the special
// length.
std::vector<std::string> SplitHost(const std::string& dir, const std::string& floor) {
  std::vector<std::string> parts;
  std::string_view s(dir);
  s.remove_prefix(floor == "/" ? 1 : floor.size());
  while (!s.empty()) {
    if (s[0] == '/') {
      s.remove_prefix(1);
      continue;
    }
    size_t j = s.find('/');
    parts.emplace_back(s.substr(0, j));
    s.remove_prefix(j == std::string_view::npos ? s.size() : j);
  }
  return parts;
}

bool IsSeparator(char c) {
  return c == '\\' || c == '/';
}

// The start of a path relative to drive `letter`'s current directory (or its
// root when the current directory lies elsewhere).
PathStart DriveStart(const DriveMap& drives, char letter, std::string_view rest) {
  // A path such as C:\X begins at the drive's root with nothing below it. C:X begins in the
  // current directory if that lies on C:, otherwise at the root too.
  PathStart s{drives.root(letter), {}, rest};
  if (!rest.empty() && IsSeparator(rest[0])) return s;
  if (drives.DriveOfCurrentDir() == UpperAscii(letter)) {
    // The prefix to strip is the root that holds the current directory, as SplitHost requires.
    s.below = SplitHost(drives.current_dir(), drives.RootHoldingCurrentDir(letter));
  }
  return s;
}

// The path must not be empty, since p[0] is read at once; Walk checks that. A leading "/" means
// the host's root, but after a drive letter it is an ordinary separator, so C:/X starts at the
// root of C:.
DosError FindStart(const DriveMap& drives, std::string_view p, PathStart* out) {
  bool letter = (p[0] >= 'A' && p[0] <= 'Z') || (p[0] >= 'a' && p[0] <= 'z');
  if (p.size() >= 2 && letter && p[1] == ':') {
    if (drives.root(p[0]).empty()) return kDosPathNotFound;
    *out = DriveStart(drives, p[0], p.substr(2));
  } else if (p[0] == '/') {
    *out = PathStart{"/", {}, p};
  } else {
    // A relative name follows the drive the current directory is on, a leading backslash the
    // current drive letter.
    char cur = drives.DriveOfCurrentDir();
    if (p[0] == '\\') cur = drives.CurrentDriveLetter();
    // When that drive has no root, the path is taken on the host tree: from "/" after a backslash,
    // otherwise from the current directory.
    if (!drives.root(cur).empty()) {
      *out = DriveStart(drives, cur, p);
    } else {
      *out = PathStart{"/", {}, p};
      if (p[0] != '\\') out->below = SplitHost(drives.current_dir(), "/");
    }
  }
  return kDosOk;
}

// Runs of separators produce no empty names: "A\\B\" gives "A" and "B", with the trailing flag
// set.
std::vector<std::string> SplitDos(std::string_view rest, bool* trailing_separator) {
  std::vector<std::string> parts;
  *trailing_separator = !rest.empty() && IsSeparator(rest.back());
  std::string cur;
  for (char c : rest) {
    if (IsSeparator(c)) {
      if (!cur.empty()) parts.push_back(cur);
      cur.clear();
    } else {
      cur.push_back(c);
    }
  }
  if (!cur.empty()) parts.push_back(cur);
  return parts;
}

// A name as DOS takes it: trailing points dropped; false when it cannot name
// a file at all.
bool CleanName(std::string* name) {
  // A NUL inside the name would cut the host path short once it is passed as a C string.
  if (name->find('\0') != std::string::npos || HasWildcard(*name)) return false;
  while (!name->empty() && name->back() == '.') name->pop_back();
  // A name made only of points, such as "...", ends up empty and is refused.
  return !name->empty();
}

std::string JoinAll(const std::string& floor, const std::vector<std::string>& parts) {
  std::string d = floor;
  for (const std::string& p : parts) d = JoinHost(d, p);
  return d;
}

// The key of the walk from `start` through each leading run of `parts`:
// the start, then the names as given, upper-cased; one for no part at all.
std::vector<std::string> WalkKeys(const PathStart& start, const std::vector<std::string>& parts) {
  std::string key = start.floor;
  for (const std::string& b : start.below) key += '/' + b;
  key += '\0';
  std::vector<std::string> keys{key};
  for (const std::string& name : parts) {
    key += UpperAscii(name) + '\\';
    keys.push_back(key);
  }
  return keys;
}

bool IsDirectory(const std::string& path) {
  struct stat st;
  // stat() follows links, so a link to a directory can be walked through.
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

// The host file that names itself: an upper-case 8.3 host name always
// shows as itself, and no DOS name (a real 8.3 one or an alias) can be a
// name that is not 8.3, so a host file of exactly that name is the one it
// names.  Found, it also shows that `dir` is a directory.
bool DosPaths::FindItself(const std::string& dir, const std::string& name, bool plain,
                          std::string* host, mode_t* seen) {
  std::string own = plain ? UpperAscii(name) : name;
  struct stat st;
  if (::lstat(JoinHost(dir, own).c_str(), &st) != 0) return false;
  *host = std::move(own);
  if (seen != nullptr) *seen = st.st_mode;
  return true;
}

DosPaths::Lookup DosPaths::Find(const std::string& dir, const std::string& name, std::string* host,
                                bool itself_tried, mode_t* seen) {
  const bool plain = IsValid83(UpperAscii(name));
  if (seen != nullptr) *seen = 0;
  if (!itself_tried && FindItself(dir, name, plain, host, seen)) return Lookup::kFound;
  bool found = false;
  struct stat st;
  if (!names_.Find(dir, name, &found, host, plain)) {
    if (errno == EACCES && ::lstat(JoinHost(dir, name).c_str(), &st) == 0) {
      *host = name;  // searchable but not readable: only the exact name
      return Lookup::kFound;
    }
    return IsDirectory(dir) ? Lookup::kMissing : Lookup::kNoDir;
  }
  return found ? Lookup::kFound : Lookup::kMissing;
}

// The directories of a path, from its start: each name found case-blind.
// A run resolves the same directories again and again (the BBS's data
// directory for every record file, the BBS's own directory below it), so
// the walk to each directory on the way is kept by what it was given
// (case-blind), and a path goes on from the longest walk kept whose end is
// still a directory.  On success the last directory has been seen to be
// one, except where `kept` is given and comes back true: the whole walk was
// kept, and the caller is to see it (the name it looks up in it does, when
// found).  With `kept` given, a kept walk that the path goes on from is
// seen in the same way, by the next name found in it; when that name is
// not there, the walk is seen, and walked again without what was kept when
// its end is gone.
DosError DosPaths::WalkDirectories(const PathStart& start, const std::vector<std::string>& parts,
                                   std::vector<std::string>* stack, bool* kept) {
  const bool lazy = kept != nullptr;
  if (lazy) *kept = false;
  std::vector<std::string> keys = WalkKeys(start, parts);
  size_t next = 0;  // the first part still to walk
  bool seen = false, unseen = false;
  for (size_t i = keys.size(); i-- > 0;) {
    auto it = walks_.find(keys[i]);
    if (it == walks_.end() || (!lazy && !IsDirectory(JoinAll(start.floor, it->second)))) continue;
    *stack = it->second;
    next = i;
    seen = !lazy;
    unseen = lazy;
    if (lazy && i == parts.size()) {
      *kept = true;
      return kDosOk;
    }
    break;
  }
  for (; next < parts.size(); ++next) {
    std::string name = parts[next];
    const bool climbs = name == "." || name == "..";
    if (unseen && climbs && !IsDirectory(JoinAll(start.floor, *stack))) {
      *stack = start.below;
      return WalkDirectories(start, parts, stack, nullptr);
    }
    if (name == "..") {
      if (stack->empty()) return kDosPathNotFound;
      stack->pop_back();
      seen = false;
    } else if (name != ".") {
      std::string host;
      ++directory_lookups_;
      if (!CleanName(&name)) return kDosPathNotFound;
      const std::string dir = JoinAll(start.floor, *stack);
      mode_t mode = 0;  // as the lookup saw the name (a link shows as one)
      bool found = false;
      if (unseen) {
        found = FindItself(dir, name, IsValid83(UpperAscii(name)), &host, &mode);
        if (!found && !IsDirectory(dir)) {
          *stack = start.below;
          return WalkDirectories(start, parts, stack, nullptr);
        }
      }
      if (!found && Find(dir, name, &host, unseen, &mode) != Lookup::kFound) {
        return kDosPathNotFound;
      }
      stack->push_back(host);
      if (!S_ISDIR(mode) && !IsDirectory(JoinAll(start.floor, *stack))) return kDosPathNotFound;
      seen = true;
    }
    unseen = false;
    walks_[keys[next + 1]] = *stack;
  }
  if (!seen && !IsDirectory(JoinAll(start.floor, *stack))) return kDosPathNotFound;
  if (parts.empty()) walks_[keys[0]] = *stack;
  return kDosOk;
}

DosError DosPaths::Walk(const ShortString& path, bool last_is_pattern, ResolvedPath* out,
                        bool* unlooked) {
  std::string_view p = path.view();
  out->leaf_mode = 0;
  if (p.empty()) return kDosFileNotFound;
  if (p.find('\0') != std::string_view::npos) return kDosFileNotFound;
  PathStart start;
  if (DosError e = FindStart(drives_, p, &start)) return e;
  bool trailing = false;
  std::vector<std::string> parts = SplitDos(start.rest, &trailing);
  std::vector<std::string> stack = start.below;
  std::string last;
  if (!parts.empty() && !trailing) {
    last = parts.back();
    parts.pop_back();
  }
  bool kept = false;
  if (DosError e = WalkDirectories(start, parts, &stack, &kept)) return e;
  std::string leaf = last, host;
  const bool named = !last_is_pattern && last != "." && last != ".." && CleanName(&leaf);
  bool itself_tried = false;
  if (kept && named && unlooked != nullptr) {
    *unlooked = true;
    out->dir = JoinAll(start.floor, stack);
    out->leaf = IsValid83(UpperAscii(leaf)) ? UpperAscii(leaf) : leaf;
    out->found = true;
    return kDosOk;
  }
  if (kept && named) {
    itself_tried = true;
    if (FindItself(JoinAll(start.floor, stack), leaf, IsValid83(UpperAscii(leaf)), &host,
                   &out->leaf_mode)) {
      out->dir = JoinAll(start.floor, stack);
      out->leaf = host;
      out->found = true;
      return kDosOk;
    }
  }
  // A kept walk not seen yet is seen now, and walked again when its end is
  // no directory any more.
  if (kept && !IsDirectory(JoinAll(start.floor, stack))) {
    stack = start.below;
    itself_tried = false;
    if (DosError e = WalkDirectories(start, parts, &stack, nullptr)) return e;
  }
  bool climbed = false;
  if (!last_is_pattern && (last == "." || last == "..")) {
    if (last == ".." && stack.empty()) return kDosPathNotFound;
    if (last == "..") stack.pop_back();
    climbed = last == "..";
    last.clear();
  }
  out->dir = JoinAll(start.floor, stack);
  out->leaf.clear();
  out->found = true;
  if (climbed && !IsDirectory(out->dir)) return kDosPathNotFound;
  if (last_is_pattern) {
    out->leaf = last;
    return kDosOk;
  }
  if (last.empty()) return kDosOk;
  if (!named) return kDosFileNotFound;
  last = leaf;
  Lookup l = Find(out->dir, last, &host, itself_tried, &out->leaf_mode);
  if (l == Lookup::kNoDir) return kDosPathNotFound;
  out->found = l == Lookup::kFound;
  out->leaf = out->found ? host : last;
  return kDosOk;
}

DosError DosPaths::Resolve(const ShortString& path, ResolvedPath* out) {
  return Walk(path, false, out);
}

DosError DosPaths::ResolveUnlooked(const ShortString& path, ResolvedPath* out, bool* unlooked) {
  *unlooked = false;
  return Walk(path, false, out, unlooked);
}

DosError DosPaths::ResolveSearch(const ShortString& pattern, std::string* host_dir,
                                 std::string* last) {
  ResolvedPath r;
  // Walk reports an empty path or one with a NUL as file not found; a search turns that into path
  // not found.
  if (DosError e = Walk(pattern, true, &r)) return e == kDosFileNotFound ? kDosPathNotFound : e;
  *host_dir = r.dir;
  *last = r.leaf;
  return kDosOk;
}

std::string LastDosName(const ShortString& path) {
  std::string_view p = path.view();
  // The colon counts as a cut too, so "C:FILE.TXT" gives "FILE.TXT"; a path ending in a separator
  // gives an empty name.
  size_t cut = p.find_last_of("\\/:");
  return std::string(cut == std::string_view::npos ? p : p.substr(cut + 1));
}

}  // namespace qx
