// Building a directory's DOS name table and reading a directory into it;
// see name_table.h.
#include "platform/posix/files/name_table.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <set>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "platform/dos_name.h"
#include "platform/posix/files/drive_map.h"

namespace qx {

namespace {

// The key of an alias basis in a hash map.
std::string BasisKey(const AliasBasis& b) {
  return b.base + '\0' + b.ext;
}

struct TableBuilder {
  std::vector<NameEntry> done;
  std::vector<std::string> need_alias;
  std::unordered_set<std::string> used;

  // Real 8.3 names first: they win over every alias.  Of names differing
  // only in case, the upper-case one keeps the name, else the first in byte
  // order.  A name that was shown under an alias before keeps it (see
  // KeepPreviousAliases), even when its twin has gone meanwhile and its own
  // name would now be free: a search in progress still names it by that
  // alias.
  void TakeRealNames(std::vector<std::string>& hosts,
                     const std::map<std::string, std::string>& previous) {
    std::unordered_map<std::string, size_t> owner_of;  // upper-case name -> index in `done`
    owner_of.reserve(hosts.size());
    used.reserve(hosts.size() * 2);
    done.reserve(hosts.size());
    for (std::string& h : hosts) {
      if (!IsValid83(h) || previous.count(h) != 0) {
        need_alias.push_back(std::move(h));
        continue;
      }
      std::string upper = UpperAscii(h);
      auto [it, fresh] = owner_of.try_emplace(upper, done.size());
      if (fresh) {
        used.insert(upper);
        done.push_back(NameEntry{std::move(h), std::move(upper)});
        continue;
      }
      std::string& owner = done[it->second].host;
      const bool wins = owner != upper && (h == upper || h < owner);
      if (wins) std::swap(owner, h);
      need_alias.push_back(std::move(h));
    }
    std::sort(need_alias.begin(), need_alias.end());  // aliases are numbered in byte order
  }

  void KeepPreviousAliases(const std::map<std::string, std::string>& previous) {
    std::vector<std::string> rest;
    for (std::string& h : need_alias) {
      auto it = previous.find(h);
      if (it != previous.end() && IsValid83(it->second) && used.insert(it->second).second) {
        done.push_back(NameEntry{std::move(h), it->second});
      } else {
        rest.push_back(std::move(h));
      }
    }
    need_alias.swap(rest);
  }

  void NumberTheRest() {
    std::unordered_map<std::string, int> next;
    for (std::string& h : need_alias) {
      AliasBasis basis = AliasBasisOf(h);
      int& n = next.try_emplace(BasisKey(basis), 1).first->second;
      std::string alias = AliasName(basis, n);
      while (!used.insert(alias).second) alias = AliasName(basis, ++n);
      ++n;
      done.push_back(NameEntry{std::move(h), std::move(alias)});
    }
  }
};

// The table in no particular order.
std::vector<NameEntry> BuildUnsorted(std::vector<std::string> host_names,
                                     const std::map<std::string, std::string>& previous) {
  TableBuilder b;
  b.TakeRealNames(host_names, previous);
  b.KeepPreviousAliases(previous);
  b.NumberTheRest();
  return std::move(b.done);
}

}  // namespace

std::vector<NameEntry> BuildNameTable(std::vector<std::string> host_names,
                                      const std::map<std::string, std::string>& previous) {
  std::vector<NameEntry> table = BuildUnsorted(std::move(host_names), previous);
  std::sort(table.begin(), table.end(),
            [](const NameEntry& x, const NameEntry& y) { return x.dos < y.dos; });
  return table;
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

// Whether what was read at stamp `cached` may still be used now that the
// directory is at `now`: the same state, and, when it was read too soon
// after a change to be sure of it, not yet long enough ago for the clock
// to have moved on (then it is read once more).
bool Trusted(const DirStamp& cached, bool stale, bool racy, const DirStamp& now) {
  if (stale || !(cached == now)) return false;
  if (!racy) return true;
  timespec clock;
  ::clock_gettime(CLOCK_REALTIME, &clock);
  return Racy(now, clock);
}

}  // namespace

struct DirNames::Dir {
  DirStamp stamp;
  bool stale = false;  // read again before the next use
  bool racy = false;   // read too soon after a change to be sure of it
  std::unordered_map<std::string, std::string> host_of_dos;
  std::unordered_map<std::string, std::string> dos_of_host;
  // Upper-cased host name -> host name, of the entries shown under an
  // alias: the only ones a name can reach by its host name (see FindDosName).
  std::unordered_multimap<std::string, std::string> aliased;

  void Insert(const std::string& host, const std::string& dos) {
    host_of_dos.emplace(dos, host);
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
    host_of_dos.reserve(table.size());
    for (const NameEntry& e : table) Insert(e.host, e.dos);
  }
  // host name -> alias, for the next read.
  std::map<std::string, std::string> Aliases() const {
    std::map<std::string, std::string> out;
    for (const auto& [upper, host] : aliased) out.emplace(host, dos_of_host.at(host));
    return out;
  }
  // The names the directory holds now, read again: those that came and
  // went since the table was made applied as a fresh read would show them
  // (the new ones in byte order, as a read numbers their aliases); false
  // when one would change another entry's DOS name (a read decides).
  bool Update(const std::vector<std::string>& names) {
    std::vector<const std::string*> added;
    size_t kept = 0;
    for (const std::string& h : names) {
      if (dos_of_host.count(h) != 0) {
        ++kept;
      } else {
        added.push_back(&h);
      }
    }
    if (kept < dos_of_host.size()) {
      const std::unordered_set<std::string_view> present(names.begin(), names.end());
      std::vector<std::string> gone;
      for (const auto& [host, dos] : dos_of_host) {
        if (present.count(host) == 0) gone.push_back(host);
      }
      for (const std::string& h : gone) Erase(h);
    }
    std::sort(added.begin(), added.end(),
              [](const std::string* x, const std::string* y) { return *x < *y; });
    return std::all_of(added.begin(), added.end(),
                       [this](const std::string* h) { return Add(*h); });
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

namespace {

// Whether `host`, the owner of its upper-cased name at the last read, owns
// it still: it is there, and none of the name's case forms that come before
// it in byte order (the only entries that could take the name from it) is.
// False, without looking, when more than a few forms would have to be
// looked up.
bool StillOwns(const std::string& host_dir, const std::string& host) {
  constexpr int kMostForms = 8;
  std::vector<size_t> letters;
  for (size_t i = 0; i < host.size(); ++i) {
    if ((host[i] >= 'A' && host[i] <= 'Z') || (host[i] >= 'a' && host[i] <= 'z')) {
      letters.push_back(i);
    }
  }
  // A form before `host` has its first difference at a letter `host` has
  // in lower case, that letter in upper case there, any case after it.
  std::vector<std::string> before;
  for (size_t k = 0; k < letters.size(); ++k) {
    if (host[letters[k]] < 'a') continue;
    const size_t later = letters.size() - k - 1;
    if (later >= 31 || before.size() + (size_t{1} << later) > kMostForms) return false;
    std::string form = host;
    form[letters[k]] = static_cast<char>(host[letters[k]] - 'a' + 'A');
    for (uint32_t mask = 0; mask < (1u << later); ++mask) {
      for (size_t b = 0; b < later; ++b) {
        const char c = host[letters[k + 1 + b]];
        const char upper = c >= 'a' ? static_cast<char>(c - 'a' + 'A') : c;
        form[letters[k + 1 + b]] = (mask >> b & 1) ? static_cast<char>(upper - 'A' + 'a') : upper;
      }
      before.push_back(form);
    }
  }
  struct stat st;
  if (::lstat(JoinHost(host_dir, host).c_str(), &st) != 0) return false;
  for (const std::string& form : before) {
    if (::lstat(JoinHost(host_dir, form).c_str(), &st) == 0 || errno != ENOENT) return false;
  }
  return true;
}

}  // namespace

// A plain 8.3 name that the last read of a directory, changed since, gave
// to an entry of its own name: answered by looking up that entry and the
// forms that could take its name, not by reading the directory again (other
// nodes change a shared directory all the time; a listing replaced by a
// rename keeps its name).
bool DirNames::KeptOwner(const std::string& host_dir, const std::string& upper, const DirStamp& now,
                         std::string* host) {
  auto it = dirs_.find(host_dir);
  if (it == dirs_.end() || !it->second || !IsValid83(upper) ||
      upper.find('~') != std::string::npos) {
    return false;
  }
  const Dir& d = *it->second;
  if (Trusted(d.stamp, d.stale, d.racy, now)) return false;  // the table answers
  auto owner = d.host_of_dos.find(upper);
  if (owner == d.host_of_dos.end() || !StillOwns(host_dir, owner->second)) return false;
  ++kept_;
  *host = owner->second;
  return true;
}

DirNames::Dir* DirNames::Current(const std::string& host_dir, const DirStamp& now) {
  std::unique_ptr<Dir>& d = dirs_[host_dir];
  if (d && Trusted(d->stamp, d->stale, d->racy, now)) return d.get();
  timespec started;
  ::clock_gettime(CLOCK_REALTIME, &started);
  std::vector<std::string> names;
  if (!ListHostNames(host_dir, &names)) return nullptr;
  ++reads_;
  std::map<std::string, std::string> previous;
  if (d) {
    previous = d->Aliases();
    if (!d->Update(names)) d->Load(BuildUnsorted(std::move(names), previous));
  } else {
    d = std::make_unique<Dir>();
    d->Load(BuildUnsorted(std::move(names), previous));
  }
  d->stamp = now;
  d->stale = false;
  d->racy = Racy(now, started);
  return d.get();
}

bool DirNames::Read(const std::string& host_dir, std::vector<NameEntry>* table) {
  DirStamp now;
  if (!StampOf(host_dir, &now)) return false;
  Dir* d = Current(host_dir, now);
  if (d == nullptr) return false;
  table->clear();
  table->reserve(d->host_of_dos.size());
  for (const auto& [dos, host] : d->host_of_dos) table->push_back(NameEntry{host, dos});
  std::sort(table->begin(), table->end(),
            [](const NameEntry& x, const NameEntry& y) { return x.dos < y.dos; });
  return true;
}

// Every case form of an upper-case 8.3 name, each looked up on the host:
// the one DOS finds under the name (the first in byte order; the upper-case
// one comes first of all), or none.  Exact while no entry of the directory
// has been shown under an alias this run, which is when it is used.
std::optional<std::string> DirNames::ProbeCaseForms(const std::string& host_dir,
                                                    const std::string& upper, bool upper_absent) {
  std::vector<size_t> letters;
  for (size_t i = 0; i < upper.size(); ++i) {
    if (upper[i] >= 'A' && upper[i] <= 'Z') letters.push_back(i);
  }
  std::optional<std::string> first;
  std::string form = upper;
  struct stat st;
  // Looked up relative to the directory, not walked from the root each time.
  const int dir = ::open(host_dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return first;
  for (uint32_t mask = upper_absent ? 1 : 0; mask < (1u << letters.size()); ++mask) {
    for (size_t b = 0; b < letters.size(); ++b) {
      const char c = upper[letters[b]];
      form[letters[b]] = (mask >> b & 1) ? static_cast<char>(c - 'A' + 'a') : c;
    }
    if ((!first || form < *first) && ::fstatat(dir, form.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
      first = form;
      if (mask == 0) break;  // the upper-case one owns the name
    }
  }
  ::close(dir);
  ++probes_;
  return first;
}

namespace {

// How many case forms an upper-case name has: two for each letter.
uint32_t CaseForms(const std::string& upper) {
  const auto letters =
      std::count_if(upper.begin(), upper.end(), [](char c) { return c >= 'A' && c <= 'Z'; });
  return letters >= 31 ? ~0u : 1u << letters;
}

}  // namespace

bool DirNames::Find(const std::string& host_dir, const std::string& name, bool* found,
                    std::string* host, bool upper_absent) {
  const std::string upper = UpperAscii(name);
  // A plain 8.3 name in a large directory that has no table yet, or one of
  // few case forms in any such directory, is looked up by its case forms
  // (at most 2^11 of them) instead of reading the whole directory; its
  // answer is kept while the directory stays as it was.
  auto known = dirs_.find(host_dir);
  if ((known == dirs_.end() || !known->second) && IsValid83(upper) &&
      upper.find('~') == std::string::npos) {
    struct stat st;
    if (::stat(host_dir.c_str(), &st) != 0) return false;
    const bool large = st.st_size > kLargeDirectoryBytes;
    // A name of many case forms in a large directory: its index answers,
    // when the directory has an exact one.
    std::optional<std::string> owner;
    if (large && CaseForms(upper) > kFewCaseForms && indexes_.Owner(host_dir, upper, &owner)) {
      *found = owner.has_value();
      if (*found) *host = *owner;
      return true;
    }
    if (large || CaseForms(upper) <= kFewCaseForms) {
      Probes& p = probes_of_[host_dir];
      const DirStamp now{st.st_dev, st.st_ino, st.st_mtim, st.st_ctim};
      if (!Trusted(p.stamp, p.stale, p.racy, now)) {
        p.answers.clear();
        p.stamp = now;
        timespec clock;
        ::clock_gettime(CLOCK_REALTIME, &clock);
        p.stale = false;
        p.racy = Racy(now, clock);
      }
      auto it = p.answers.find(upper);
      if (it == p.answers.end())
        it = p.answers.emplace(upper, ProbeCaseForms(host_dir, upper, upper_absent)).first;
      *found = it->second.has_value();
      if (*found) *host = *it->second;
      return true;
    }
  }
  DirStamp now;
  if (!StampOf(host_dir, &now)) return false;
  if (KeptOwner(host_dir, upper, now, host)) {
    *found = true;
    return true;
  }
  Dir* d = Current(host_dir, now);
  if (d == nullptr) return false;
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

bool DirNames::HiddenNames(const std::string& host_dir, std::vector<std::string>* names) {
  DirStamp now;
  if (!StampOf(host_dir, &now)) return false;
  Hidden& h = hidden_of_[host_dir];
  if (h.stamp.ino == 0 || !Trusted(h.stamp, h.stale, h.racy, now)) {
    timespec started;
    ::clock_gettime(CLOCK_REALTIME, &started);
    DIR* d = ::opendir(host_dir.c_str());
    if (d == nullptr) return false;
    h.names.clear();
    errno = 0;
    while (dirent* e = ::readdir(d)) {
      if (e->d_name[0] == '.' && std::strcmp(e->d_name, ".") != 0 &&
          std::strcmp(e->d_name, "..") != 0) {
        h.names.insert(e->d_name);
      }
    }
    const int err = errno;
    ::closedir(d);
    errno = err;
    if (err != 0) {
      hidden_of_.erase(host_dir);
      return false;
    }
    ++reads_;
    h.stamp = now;
    h.stale = false;
    h.racy = Racy(now, started);
  }
  names->assign(h.names.begin(), h.names.end());
  return true;
}

DirChange::DirChange(DirNames& names, std::string host_dir)
    : names_(names), dir_(std::move(host_dir)) {
  auto it = names_.dirs_.find(dir_);
  auto p = names_.probes_of_.find(dir_);
  auto h = names_.hidden_of_.find(dir_);
  if ((it == names_.dirs_.end() || !it->second) && p == names_.probes_of_.end() &&
      h == names_.hidden_of_.end()) {
    return;
  }
  DirStamp now;
  if (!StampOf(dir_, &now)) return;
  hidden_current_ = h != names_.hidden_of_.end() && !h->second.stale && now == h->second.stamp;
  current_ =
      it != names_.dirs_.end() && it->second && !it->second->stale && now == it->second->stamp;
  probes_current_ = p != names_.probes_of_.end() && !p->second.stale && now == p->second.stamp;
}

DirChange::~DirChange() {
  DirStamp after;
  const bool stamped = StampOf(dir_, &after);
  if (auto p = names_.probes_of_.find(dir_); p != names_.probes_of_.end()) {
    DirNames::Probes& probes = p->second;
    if (!probes_current_ || unknown_ || !stamped) {
      probes.stale = true;
    } else {
      for (const auto* names : {&added_, &removed_}) {
        for (const std::string& h : *names) probes.answers.erase(UpperAscii(h));
      }
      probes.stamp = after;
    }
  }
  if (auto h = names_.hidden_of_.find(dir_); h != names_.hidden_of_.end()) {
    DirNames::Hidden& hidden = h->second;
    if (!hidden_current_ || unknown_ || !stamped) {
      hidden.stale = true;
    } else {
      for (const std::string& n : removed_) hidden.names.erase(n);
      for (const std::string& n : added_) {
        if (!n.empty() && n[0] == '.') hidden.names.insert(n);
      }
      hidden.stamp = after;
    }
  }
  auto it = names_.dirs_.find(dir_);
  if (it == names_.dirs_.end() || !it->second) return;
  DirNames::Dir& d = *it->second;
  if (!current_ || unknown_ || !stamped) {
    d.stale = true;
    return;
  }
  d.stamp = after;
  for (const std::string& h : removed_) d.Erase(h);
  std::sort(added_.begin(), added_.end());  // a read numbers new aliases in byte order
  for (const std::string& h : added_) {
    if (!d.Add(h)) d.stale = true;
  }
}

}  // namespace qx
