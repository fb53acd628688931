// Building a directory's DOS name table and reading a directory into it;
// see name_table.h.
#include "platform/posix/files/name_table.h"

#include <dirent.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <set>

#include "platform/dos_name.h"

namespace qx {

namespace {

// The three steps must run in the order they stand here: each claims its names in `used`, so an
// earlier step wins, and need_alias hands on the host names still without one.
struct TableBuilder {
  std::vector<NameEntry> done;
  std::vector<std::string> need_alias;  // in byte order
  std::set<std::string> used;

  // Real 8.3 names first: they win over every alias.  A name that was shown
  // under an alias before keeps it (see KeepPreviousAliases), even when its
  // twin has gone meanwhile and its own name would now be free: a search in
  // progress still names it by that alias.
  void TakeRealNames(const std::vector<std::string>& sorted,
                     const std::map<std::string, std::string>& previous) {
    std::map<std::string, std::vector<const std::string*>> by_upper;
    for (const std::string& h : sorted) {
      if (IsValid83(h) && previous.find(h) == previous.end()) {
        by_upper[UpperAscii(h)].push_back(&h);
      } else {
        need_alias.push_back(h);
      }
    }
    for (auto& [upper, hosts] : by_upper) {
      const std::string* owner = hosts.front();
      // Of Readme.txt and readme.txt the first stays owner; with README.TXT among them that one
      // takes the name, and the other two go to need_alias.
      for (const std::string* h : hosts) {
        if (*h == upper) owner = h;
      }
      done.push_back(NameEntry{*owner, upper});
      used.insert(upper);
      for (const std::string* h : hosts) {
        if (h != owner) need_alias.push_back(*h);
      }
    }
    // The losers were appended after the names that are no 8.3 names, so the byte order that the
    // numbering relies on has to be restored.
    std::sort(need_alias.begin(), need_alias.end());
  }

  void KeepPreviousAliases(const std::map<std::string, std::string>& previous) {
    std::vector<std::string> rest;
    for (const std::string& h : need_alias) {
      auto it = previous.find(h);
      // The insert stands last because it claims the alias: it fails when a real name or an
      // earlier entry holds it, and the host name then gets a new number.
      if (it != previous.end() && IsValid83(it->second) && used.insert(it->second).second) {
        done.push_back(NameEntry{h, it->second});
      } else {
        rest.push_back(h);
      }
    }
    need_alias.swap(rest);
  }

  void NumberTheRest() {
    std::map<AliasBasis, int> next;
    for (const std::string& h : need_alias) {
      AliasBasis basis = AliasBasisOf(h);
      // n refers into the map, so the next host name of the same basis goes on from there. If a
      // real name holds number 1, the first gets 2 and the second tries 3.
      int& n = next.try_emplace(basis, 1).first->second;
      std::string alias = AliasName(basis, n);
      while (!used.insert(alias).second) alias = AliasName(basis, ++n);
      ++n;
      done.push_back(NameEntry{h, alias});
    }
  }
};

}  // namespace

std::vector<NameEntry> BuildNameTable(std::vector<std::string> host_names,
                                      const std::map<std::string, std::string>& previous) {
  std::sort(host_names.begin(), host_names.end());
  TableBuilder b;
  b.TakeRealNames(host_names, previous);
  b.KeepPreviousAliases(previous);
  b.NumberTheRest();
  std::sort(b.done.begin(), b.done.end(),
            [](const NameEntry& x, const NameEntry& y) { return x.dos < y.dos; });
  return std::move(b.done);
}

const NameEntry* FindDosName(const std::vector<NameEntry>& table, const std::string& name) {
  std::string upper = UpperAscii(name);
  // Needs the table in the DOS name order BuildNameTable leaves it in.
  auto it = std::lower_bound(table.begin(), table.end(), upper,
                             [](const NameEntry& e, const std::string& n) { return e.dos < n; });
  if (it != table.end() && it->dos == upper) return &*it;
  const NameEntry* blind = nullptr;
  for (const NameEntry& e : table) {
    if (e.host == name) return &e;
    if (blind == nullptr && EqualNoCase(e.host, name)) blind = &e;
  }
  return blind;
}

static bool ListHostNames(const std::string& dir, std::vector<std::string>* names) {
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) return false;
  // readdir returns null both at the end and on an error; only errno tells them apart, so it
  // starts at 0.
  errno = 0;
  while (dirent* e = ::readdir(d)) {
    if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) {
      names->emplace_back(e->d_name);
    }
  }
  // Kept across closedir, which may change it, for the caller of Read.
  int err = errno;
  ::closedir(d);
  errno = err;
  return err == 0;
}

bool DirNames::Read(const std::string& host_dir, std::vector<NameEntry>* table) {
  std::vector<std::string> names;
  if (!ListHostNames(host_dir, &names)) return false;
  auto& remembered = aliases_[host_dir];
  *table = BuildNameTable(std::move(names), remembered);
  // Cleared only now that the table has been built from it; the refill forgets files that are
  // gone.
  remembered.clear();
  for (const NameEntry& e : *table) {
    // A name shown as itself must stay out: TakeRealNames denies a remembered host name its real
    // name.
    if (e.dos != UpperAscii(e.host)) remembered.emplace(e.host, e.dos);
  }
  return true;
}

}  // namespace qx
