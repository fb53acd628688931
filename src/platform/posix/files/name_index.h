// The 8.3 names of a large host directory as a sorted list, and the file
// that keeps it between runs.
//
// The list holds the host name of every entry that is a valid 8.3 name
// (the only entries a plain 8.3 DOS name can reach without the directory's
// alias table), sorted by the upper-cased name and then by the host name:
// the first entry of an upper-cased name is the one DOS finds under it (the
// upper-case form when it is there, else the first in byte order).
//
// The file (little-endian; offset: width field):
//     0: 8 magic "QXNIX01" 1Ah
//     8: 8 device              16: 8 inode
//    24: 8 mtime seconds       32: 8 mtime nanoseconds
//    40: 8 ctime seconds       48: 8 ctime nanoseconds
//    56: 4 count of names      60: 4 check of the names (see NameCheck)
//    64: the names, 12 bytes each, NUL-padded, in the list's order
// The times are those of the directory in the state the names are of.  A
// file whose size, magic or check is off (a writer killed mid-write) is
// not an index.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/posix/files/dir_stamp.h"

namespace qx {

using IndexName = std::array<char, 12>;

constexpr uint32_t kNameIndexHeaderBytes = 64;

// A valid 8.3 host name as an entry; nothing for any other name.
std::optional<IndexName> IndexNameOf(std::string_view host);
std::string HostNameOf(const IndexName& n);

// The list's order.
bool IndexNameLess(const IndexName& a, const IndexName& b);

// A sorted list of names: a base that is never changed (a kept file mapped
// into memory, or the names of a read) and the changes made since.
class NameList {
 public:
  NameList() = default;
  // `base` must stay mapped while the list lives.
  explicit NameList(std::span<const IndexName> base) : base_(base) {}
  explicit NameList(std::vector<IndexName> unsorted);
  NameList(NameList&&) = default;  // the base stays where it was
  NameList& operator=(NameList&&) = default;
  NameList(const NameList&) = delete;
  NameList& operator=(const NameList&) = delete;

  // The host name DOS finds under upper-case 8.3 name `upper`, if any:
  // always a case form of `upper`, whatever a kept file held.
  std::optional<std::string> Owner(std::string_view upper) const;
  void Add(const IndexName& n);
  void Remove(const IndexName& n);
  bool changed() const { return changed_; }
  // Every name, in order.
  std::vector<IndexName> All() const;

 private:
  std::vector<IndexName> owned_;
  std::span<const IndexName> base_;
  std::vector<IndexName> added_, removed_;  // each sorted; added_ not in base_, removed_ in it
  bool changed_ = false;
};

// The check of the file: a 32-bit mix of its names' bytes.
uint32_t NameCheck(std::span<const IndexName> names);

// A kept file mapped read-only; empty when there is none or it is not
// whole.
class MappedNameIndex {
 public:
  MappedNameIndex() = default;
  ~MappedNameIndex();
  MappedNameIndex(MappedNameIndex&& o) noexcept;
  MappedNameIndex& operator=(MappedNameIndex&& o) noexcept;
  MappedNameIndex(const MappedNameIndex&) = delete;
  MappedNameIndex& operator=(const MappedNameIndex&) = delete;

  static MappedNameIndex Open(const std::string& path);
  bool ok() const { return map_ != nullptr; }
  const DirStamp& stamp() const { return stamp_; }
  std::span<const IndexName> names() const { return names_; }

 private:
  void* map_ = nullptr;
  size_t bytes_ = 0;
  DirStamp stamp_;
  std::span<const IndexName> names_;
};

// Writes the file for `names` of the directory at `stamp`, whole or not at
// all: into a new file beside `path` that then takes its name.
bool WriteNameIndex(const std::string& path, const DirStamp& stamp,
                    const std::vector<IndexName>& names);

// The file of the directory `stamp` is of, in index directory `index_dir`.
std::string NameIndexPath(const std::string& index_dir, const DirStamp& stamp);

}  // namespace qx
