// The DOS names of one host directory's entries, and the reader that keeps
// them for the run.
//
// Every entry keeps its own name, upper-cased, when that is a valid 8.3 name
// and no other entry claims it; of several entries whose names differ only
// in case, the one already in upper case keeps it, otherwise the first in
// byte order.  Every other entry gets an alias BASE~N.EXT (dos_name.h):
// first the alias it was shown under before, when that is still free, then,
// in byte order of the host names, the lowest N not taken by a real name or
// an earlier alias.  The result depends only on the names (and the earlier
// aliases), so it is the same every time for the same directory.
#pragma once

#include <sys/types.h>
#include <time.h>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/posix/files/dir_indexes.h"
#include "platform/posix/files/dir_stamp.h"

namespace qx {

struct NameEntry {
  std::string host;  // the host file name
  std::string dos;   // what DOS shows: upper-case 8.3 name or alias
};

// `host_names`: every entry of the directory but "." and "..".
// `previous`: host name -> alias it was shown under before.
// The table comes sorted by the DOS name.
std::vector<NameEntry> BuildNameTable(std::vector<std::string> host_names,
                                      const std::map<std::string, std::string>& previous);

// The entry a DOS name names: an entry shown under it (either case), else
// one whose host name equals it case-blind (an exact match first).
const NameEntry* FindDosName(const std::vector<NameEntry>& table, const std::string& name);

// The DOS name tables of the directories this run has looked into, each
// read from the host at most once and kept while the directory stays as it
// was: a table is checked against the directory's identity and its change
// and modification times before it is used, and read again when another
// process changed the directory.  The changes this process makes itself
// (DirChange below) are applied to the table, which stays current.  A
// directory that was changed too recently for its times to tell a later
// change (the clock behind them is coarse) is read again on its next use.
// The aliases shown stay for the run, so an alias keeps naming its file
// while other files come and go (a search that moves files out of the
// directory one by one still opens each remaining file by the alias it
// listed).
class DirNames {
 public:
  DirNames();
  ~DirNames();
  DirNames(const DirNames&) = delete;
  DirNames& operator=(const DirNames&) = delete;

  // The directory's table, sorted by DOS name (a copy: for searches); false (errno set) when the
  // directory cannot be read.
  bool Read(const std::string& host_dir, std::vector<NameEntry>* table);
  // The host name that DOS name `name` names in the directory (as
  // FindDosName finds it): true with *found; false (errno set) when the
  // directory cannot be read.  `upper_absent`: the caller has just looked
  // up the name's upper-case form itself and found nothing there, so a
  // lookup of case forms need not ask for it again.
  bool Find(const std::string& host_dir, const std::string& name, bool* found, std::string* host,
            bool upper_absent = false);
  // The names in the directory that begin with a point (hidden ones: work
  // files, copies), in byte order; false (errno set) when the directory
  // cannot be read.  Kept like a table, without making one.
  bool HiddenNames(const std::string& host_dir, std::vector<std::string>* names);
  // How many times a directory was read from the host, and how many times
  // a name's case forms were looked up instead (for tests).
  uint64_t reads() const { return reads_; }
  uint64_t probes() const { return probes_; }
  // How many times a name's owner was looked up instead of reading the
  // directory it was read from again (for tests).
  uint64_t kept() const { return kept_; }
  // The kept indexes of large directories (dir_indexes.h): where their
  // files go (empty: none are kept), and what they did (for tests).
  void set_index_dir(std::string dir) { indexes_.set_index_dir(std::move(dir)); }
  DirIndexes& indexes() { return indexes_; }

  // A directory larger than this (its size as the host gives it) is not
  // read for a plain 8.3 name: its case forms are looked up instead.
  static constexpr int64_t kLargeDirectoryBytes = 64 * 1024;
  // Nor is any directory for a plain 8.3 name of this many case forms or
  // fewer (up to four letters: TMP, SRV, BBS, 2): looking them up costs
  // less than reading the directory.
  static constexpr uint32_t kFewCaseForms = 16;

 private:
  friend class DirChange;
  struct Dir;
  // The answers of case-form lookups in one directory, for one state of it.
  struct Probes {
    DirStamp stamp;
    bool stale = false, racy = false;
    std::unordered_map<std::string, std::optional<std::string>> answers;  // by upper-case name
  };
  struct Hidden {
    DirStamp stamp;
    bool stale = false, racy = false;
    std::set<std::string> names;
  };
  std::optional<std::string> ProbeCaseForms(const std::string& host_dir, const std::string& upper,
                                            bool upper_absent);
  // The current table of `host_dir` (whose stamp is `now`), read when
  // needed; null when the directory cannot be read.
  Dir* Current(const std::string& host_dir, const DirStamp& now);
  // The owner of plain 8.3 name `upper` by the last read, when it still owns it.
  bool KeptOwner(const std::string& host_dir, const std::string& upper, const DirStamp& now,
                 std::string* host);
  std::map<std::string, std::unique_ptr<Dir>> dirs_;
  std::map<std::string, Probes> probes_of_;
  std::map<std::string, Hidden> hidden_of_;
  uint64_t reads_ = 0, probes_ = 0, kept_ = 0;
  DirIndexes indexes_;
};

// A change this process makes in one host directory, told to its table:
// made around the change, given the names the change adds and removes.
// When the table was current just before the change, the names are applied
// to it and it takes the directory's new times; otherwise (or when a name
// would change another entry's DOS name) the table is read again on its
// next use.
class DirChange {
 public:
  DirChange(DirNames& names, std::string host_dir);
  ~DirChange();
  DirChange(const DirChange&) = delete;
  DirChange& operator=(const DirChange&) = delete;
  void Added(const std::string& host_name) { added_.push_back(host_name); }
  void Removed(const std::string& host_name) { removed_.push_back(host_name); }
  // Names came or went that are not known here: the table is read again.
  void Unknown() { unknown_ = true; }

 private:
  DirNames& names_;
  std::string dir_;
  bool current_ = false, probes_current_ = false, hidden_current_ = false, unknown_ = false;
  std::vector<std::string> added_, removed_;
};

}  // namespace qx
