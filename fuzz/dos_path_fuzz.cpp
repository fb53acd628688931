// The DOS path resolver and the 8.3 name maker.
// Byte 0 even: the rest is a DOS path, resolved (and resolved as a search
// pattern) against a fixed tree on drives C and D whose names need aliases,
// differ only in case, hold blanks and UTF-8.  Checked: a path that is not a
// host path ("/...") never resolves outside its drive; the last name is one
// host name (no "/", not "." or ".."); a name found exists on the host.
// Byte 0 odd: the rest is a directory's host names, split at NUL bytes.
// Checked: every entry gets a valid 8.3 name, unique case-blind, that finds
// it again, and matches itself and "*.*"; every alias basis is made of DOS
// name characters and fits 8.3.
#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "platform/dos_name.h"
#include "platform/posix/files/dos_path.h"
#include "platform/posix/files/drive_map.h"
#include "platform/posix/files/name_table.h"

namespace qx {
namespace {

struct Tree {
  std::string c, d;
  Tree() {
    const std::string root = FuzzHost().dir.Sub("paths");
    c = root + "/c";
    d = root + "/d";
    for (const char* f : {"STATUS.DAT", "readme", "Long File Name.text", "a b.txt", "A B.TXT",
                          "caf\xC3\xA9.gif", "SUB/x.zip", "SUB/Deeper Dir/inner.dat", "SUB/.hidden",
                          "lower/UPPER.TXT", "lower/upper.txt"}) {
      WriteFile(c + "/" + f, "x");
    }
    WriteFile(d + "/FILES/ONE.ZIP", "x");
  }
};

bool Under(const std::string& dir, const std::string& root) {
  return HostDirWithin(dir, root);
}

void CheckResolved(const Tree& t, const ShortString& path, const ResolvedPath& r) {
  const bool host_path = !path.empty() && path[0] == '/';
  if (!host_path) {
    FuzzCheck(Under(r.dir, t.c) || Under(r.dir, t.d), "a DOS path stays on its drive");
  }
  FuzzCheck(r.leaf.find('/') == std::string::npos, "the last name is one name");
  FuzzCheck(r.leaf != "." && r.leaf != "..", "the last name is not . or ..");
  if (r.found) {
    struct stat st;
    FuzzCheck(::lstat(r.host().c_str(), &st) == 0, "a found name exists");
  }
}

void Paths(const std::string& text) {
  static Tree tree;
  std::array<std::string, 26> drives;
  drives['C' - 'A'] = tree.c;
  drives['D' - 'A'] = tree.d;
  DosPaths paths(drives);
  paths.drives().set_current_dir(tree.c + "/SUB");
  const ShortString path(text);
  ResolvedPath r;
  if (paths.Resolve(path, &r) == kDosOk) CheckResolved(tree, path, r);
  std::string dir, last;
  if (paths.ResolveSearch(path, &dir, &last) == kDosOk && !(text.size() && text[0] == '/')) {
    FuzzCheck(Under(dir, tree.c) || Under(dir, tree.d), "a search stays on its drive");
  }
}

void Names(const std::string& text) {
  std::set<std::string> unique;
  size_t start = 0;
  for (size_t i = 0; i <= text.size(); ++i) {
    if (i < text.size() && text[i] != '\0') continue;
    std::string name = text.substr(start, i - start);
    start = i + 1;
    if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos) {
      continue;
    }
    unique.insert(name);
    AliasBasis b = AliasBasisOf(name);
    FuzzCheck(b.base.size() <= 8 && b.ext.size() <= 3, "an alias basis fits 8.3");
    for (char c : b.base + b.ext) {
      FuzzCheck(IsDosNameChar(static_cast<uint8_t>(c)), "an alias basis of DOS characters");
    }
    for (int n : {1, 9, 10, 12345, 999999}) {
      FuzzCheck(IsValid83(AliasName(b, n)), "an alias is a valid 8.3 name");
    }
  }
  std::vector<std::string> hosts(unique.begin(), unique.end());
  std::vector<NameEntry> table = BuildNameTable(hosts, {});
  FuzzCheck(table.size() == hosts.size(), "one entry per host name");
  std::set<std::string> shown;
  for (const NameEntry& e : table) {
    FuzzCheck(IsValid83(e.dos), "every entry has a valid 8.3 name");
    FuzzCheck(shown.insert(UpperAscii(e.dos)).second, "DOS names are unique case-blind");
    const NameEntry* found = FindDosName(table, e.dos);
    FuzzCheck(found != nullptr && found->host == e.host, "a DOS name finds its entry");
    FuzzCheck(MatchDosPattern(e.dos, e.dos), "a name matches itself");
    FuzzCheck(MatchDosPattern("*.*", e.dos), "*.* matches every name");
  }
  // Shown before: the same table when the aliases are handed back.
  std::map<std::string, std::string> previous;
  for (const NameEntry& e : table) previous[e.host] = e.dos;
  std::vector<NameEntry> again = BuildNameTable(hosts, previous);
  for (size_t i = 0; i < table.size(); ++i) {
    FuzzCheck(again[i].host == table[i].host && again[i].dos == table[i].dos,
              "aliases shown before are kept");
  }
}

}  // namespace
}  // namespace qx

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const std::string rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  if (data[0] % 2 == 0) {
    qx::Paths(rest);
  } else {
    qx::Names(rest);
  }
  return 0;
}
