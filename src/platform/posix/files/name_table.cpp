// Building a directory's DOS name table and reading a directory into it;
// see name_table.h.
#include "platform/posix/files/name_table.h"

#include <dirent.h>
#include <sys/stat.h>
#include <time.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <set>
#include <unordered_map>

#include "platform/dos_name.h"

namespace qx {

namespace {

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
      for (const std::string* h : hosts) {
        if (*h == upper) owner = h;
      }
      done.push_back(NameEntry{*owner, upper});
      used.insert(upper);
      for (const std::string* h : hosts) {
        if (h != owner) need_alias.push_back(*h);
      }
    }
    std::sort(need_alias.begin(), need_alias.end());
  }

  void KeepPreviousAliases(const std::map<std::string, std::string>& previous) {
    std::vector<std::string> rest;
    for (const std::string& h : need_alias) {
      auto it = previous.find(h);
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

namespace {

bool ListHostNames(const std::string& dir, std::vector<std::string>* names) {
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) return false;
  errno = 0;
  while (dirent* e = ::readdir(d)) {
    if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) {
      names->emplace_back(e->d_name);
    }
  }
  int err = errno;
  ::closedir(d);
  errno = err;
  return err == 0;
}

}  // namespace

namespace {

// What tells one state of a directory from a later one.
struct DirStamp {
  dev_t dev = 0;
  ino_t ino = 0;
  timespec mtime{}, ctime{};
  bool operator==(const DirStamp& o) const {
    return dev == o.dev && ino == o.ino && mtime.tv_sec == o.mtime.tv_sec &&
           mtime.tv_nsec == o.mtime.tv_nsec && ctime.tv_sec == o.ctime.tv_sec &&
           ctime.tv_nsec == o.ctime.tv_nsec;
  }
};

bool StampOf(const std::string& dir, DirStamp* out) {
  struct stat st;
  if (::stat(dir.c_str(), &st) != 0) return false;
  *out = DirStamp{st.st_dev, st.st_ino, st.st_mtim, st.st_ctim};
  return true;
}

int64_t Nanos(const timespec& t) {
  return static_cast<int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
}

// File times come from a coarse clock: a change within this much of a
// directory's last one may leave its times as they were.
constexpr int64_t kTimeGrain = 50'000'000;

// True when `s` is too close to `now` for a later change to show in it.
bool Racy(const DirStamp& s, const timespec& now) {
  return Nanos(now) - std::max(Nanos(s.mtime), Nanos(s.ctime)) < kTimeGrain;
}

}  // namespace

struct DirNames::Dir {
  DirStamp stamp;
  bool stale = false;                              // read again before the next use
  std::map<std::string, std::string> host_of_dos;  // in DOS name order
  std::unordered_map<std::string, std::string> dos_of_host;
  // Upper-cased host name -> host name, of the entries shown under an
  // alias: the only ones a name can reach by its host name (see FindDosName).
  std::unordered_multimap<std::string, std::string> aliased;

  void Insert(const std::string& host, const std::string& dos) {
    host_of_dos.emplace_hint(host_of_dos.end(), dos, host);
    dos_of_host.emplace(host, dos);
    std::string upper = UpperAscii(host);
    if (upper != dos) aliased.emplace(std::move(upper), host);
  }
  void Erase(const std::string& host) {
    auto it = dos_of_host.find(host);
    if (it == dos_of_host.end()) return;
    host_of_dos.erase(it->second);
    auto [a, b] = aliased.equal_range(UpperAscii(host));
    for (; a != b; ++a) {
      if (a->second == host) {
        aliased.erase(a);
        break;
      }
    }
    dos_of_host.erase(it);
  }
  void Load(const std::vector<NameEntry>& table) {
    host_of_dos.clear();
    dos_of_host.clear();
    aliased.clear();
    dos_of_host.reserve(table.size());
    for (const NameEntry& e : table) Insert(e.host, e.dos);
  }
  // host name -> alias, for the next read.
  std::map<std::string, std::string> Aliases() const {
    std::map<std::string, std::string> out;
    for (const auto& [upper, host] : aliased) out.emplace(host, dos_of_host.at(host));
    return out;
  }
  // A name this process added, as a read would show it; false when it
  // would take a DOS name that another entry shows now (a read decides).
  bool Add(const std::string& host) {
    if (dos_of_host.count(host) != 0) return true;
    if (IsValid83(host)) {
      std::string upper = UpperAscii(host);
      if (host_of_dos.count(upper) != 0) return false;
      Insert(host, upper);
      return true;
    }
    AliasBasis basis = AliasBasisOf(host);
    int n = 1;
    while (host_of_dos.count(AliasName(basis, n)) != 0) ++n;
    Insert(host, AliasName(basis, n));
    return true;
  }
};

DirNames::DirNames() = default;
DirNames::~DirNames() = default;

DirNames::Dir* DirNames::Current(const std::string& host_dir) {
  std::unique_ptr<Dir>& d = dirs_[host_dir];
  DirStamp now;
  if (!StampOf(host_dir, &now)) return nullptr;
  if (d && !d->stale && d->stamp == now) return d.get();
  timespec started;
  ::clock_gettime(CLOCK_REALTIME, &started);
  std::vector<std::string> names;
  if (!ListHostNames(host_dir, &names)) return nullptr;
  ++reads_;
  std::map<std::string, std::string> previous;
  if (d) previous = d->Aliases();
  if (!d) d = std::make_unique<Dir>();
  d->Load(BuildNameTable(std::move(names), previous));
  d->stamp = now;
  d->stale = Racy(now, started);
  return d.get();
}

bool DirNames::Read(const std::string& host_dir, std::vector<NameEntry>* table) {
  Dir* d = Current(host_dir);
  if (d == nullptr) return false;
  table->clear();
  table->reserve(d->host_of_dos.size());
  for (const auto& [dos, host] : d->host_of_dos) table->push_back(NameEntry{host, dos});
  return true;
}

bool DirNames::Find(const std::string& host_dir, const std::string& name, bool* found,
                    std::string* host) {
  Dir* d = Current(host_dir);
  if (d == nullptr) return false;
  const std::string upper = UpperAscii(name);
  *found = true;
  if (auto it = d->host_of_dos.find(upper); it != d->host_of_dos.end()) {
    *host = it->second;
    return true;
  }
  // By host name: an exact match first, else the first in DOS name order.
  const std::string* blind = nullptr;
  for (auto [a, b] = d->aliased.equal_range(upper); a != b; ++a) {
    if (a->second == name) {
      *host = name;
      return true;
    }
    if (blind == nullptr || d->dos_of_host.at(a->second) < d->dos_of_host.at(*blind)) {
      blind = &a->second;
    }
  }
  *found = blind != nullptr;
  if (blind) *host = *blind;
  return true;
}

DirChange::DirChange(DirNames& names, std::string host_dir)
    : names_(names), dir_(std::move(host_dir)) {
  auto it = names_.dirs_.find(dir_);
  DirStamp now;
  current_ = it != names_.dirs_.end() && it->second && !it->second->stale && StampOf(dir_, &now) &&
             now == it->second->stamp;
}

DirChange::~DirChange() {
  auto it = names_.dirs_.find(dir_);
  if (it == names_.dirs_.end() || !it->second) return;
  DirNames::Dir& d = *it->second;
  if (!current_ || unknown_ || !StampOf(dir_, &d.stamp)) {
    d.stale = true;
    return;
  }
  for (const std::string& h : removed_) d.Erase(h);
  for (const std::string& h : added_) {
    if (!d.Add(h)) d.stale = true;
  }
}

}  // namespace qx
