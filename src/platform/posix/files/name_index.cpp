// The sorted list of a directory's 8.3 names and its kept file; see
// name_index.h.
#include "platform/posix/files/name_index.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/dos_name.h"
#include "platform/posix/files/drive_map.h"

namespace qx {

namespace {

// dos_name.h's upper case, inline: it runs for every byte of every name.
inline char Upper(char c) {
  return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

constexpr char kMagic[8] = {'Q', 'X', 'N', 'I', 'X', '0', '1', 0x1A};

// The header's fields: the offset of each.
struct HeaderLayout {
  uint32_t magic = 0, dev = 8, ino = 16, mtime_sec = 24, mtime_nsec = 32, ctime_sec = 40,
           ctime_nsec = 48, count = 56, check = 60;
};
constexpr HeaderLayout kHeader;

// Writes the low byte first on any host: 0x1234 in two bytes becomes 34h 12h. Bits of `v` beyond
// `bytes` are dropped.
void PutLe(uint8_t* p, uint64_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
uint64_t GetLe(const uint8_t* p, int bytes) {
  uint64_t v = 0;
  for (int i = bytes - 1; i >= 0; --i) v = v << 8 | p[i];
  return v;
}

void PutStamp(uint8_t* h, const DirStamp& s) {
  PutLe(h + kHeader.dev, s.dev, 8);
  PutLe(h + kHeader.ino, s.ino, 8);
  // A time before 1970 is negative; it is stored as its two's complement bits, which GetStamp's
  // cast turns back.
  PutLe(h + kHeader.mtime_sec, static_cast<uint64_t>(s.mtime.tv_sec), 8);
  PutLe(h + kHeader.mtime_nsec, static_cast<uint64_t>(s.mtime.tv_nsec), 8);
  PutLe(h + kHeader.ctime_sec, static_cast<uint64_t>(s.ctime.tv_sec), 8);
  PutLe(h + kHeader.ctime_nsec, static_cast<uint64_t>(s.ctime.tv_nsec), 8);
}

DirStamp GetStamp(const uint8_t* h) {
  DirStamp s;
  s.dev = static_cast<dev_t>(GetLe(h + kHeader.dev, 8));
  s.ino = static_cast<ino_t>(GetLe(h + kHeader.ino, 8));
  s.mtime.tv_sec = static_cast<time_t>(GetLe(h + kHeader.mtime_sec, 8));
  s.mtime.tv_nsec = static_cast<long>(GetLe(h + kHeader.mtime_nsec, 8));
  s.ctime.tv_sec = static_cast<time_t>(GetLe(h + kHeader.ctime_sec, 8));
  s.ctime.tv_nsec = static_cast<long>(GetLe(h + kHeader.ctime_nsec, 8));
  return s;
}

// The list's order on upper-cased names alone.
int CompareUpper(const IndexName& a, std::string_view upper) {
  // Both sides are compared as if NUL-padded, so a shorter name comes before a longer one that
  // begins with it. `upper` must be in upper case already; only the entry is converted.
  for (size_t i = 0; i < a.size(); ++i) {
    const char x = Upper(a[i]);
    const char y = i < upper.size() ? upper[i] : '\0';
    if (x != y) return static_cast<unsigned char>(x) < static_cast<unsigned char>(y) ? -1 : 1;
  }
  // A key longer than an entry can hold equals none, so it is placed after an entry that matches
  // its first 12 bytes.
  return upper.size() > a.size() ? -1 : 0;
}

// The names of `names` (sorted) from the first of upper-cased form `upper`
// (or that would follow it) on.
std::span<const IndexName> FromFirstOf(std::span<const IndexName> names, std::string_view upper) {
  // Searching by the upper-cased name alone works because the list is sorted by it first: all case
  // forms of a name stand together, and this finds the first of them.
  auto it = std::lower_bound(
      names.begin(), names.end(), upper,
      [](const IndexName& n, std::string_view u) { return CompareUpper(n, u) < 0; });
  return names.subspan(static_cast<size_t>(it - names.begin()));
}

bool Contains(std::span<const IndexName> sorted, const IndexName& n) {
  return std::binary_search(sorted.begin(), sorted.end(), n, IndexNameLess);
}

// Each true when `v` changed.
bool InsertSorted(std::vector<IndexName>* v, const IndexName& n) {
  auto it = std::lower_bound(v->begin(), v->end(), n, IndexNameLess);
  if (it != v->end() && *it == n) return false;
  v->insert(it, n);
  return true;
}

bool EraseSorted(std::vector<IndexName>* v, const IndexName& n) {
  auto it = std::lower_bound(v->begin(), v->end(), n, IndexNameLess);
  if (it == v->end() || *it != n) return false;
  v->erase(it);
  return true;
}

}  // namespace

std::optional<IndexName> IndexNameOf(std::string_view host) {
  if (!IsValid83(host)) return std::nullopt;
  // The zeroed array supplies the NUL padding that comparison and NameCheck rely on. The copy fits
  // because a valid 8.3 name has at most 12 bytes.
  IndexName n{};
  std::memcpy(n.data(), host.data(), host.size());
  return n;
}

std::string HostNameOf(const IndexName& n) {
  // A name of full length, such as LONGNAME.TXT, fills all 12 bytes and has no NUL, hence the
  // bounded length.
  return std::string(n.data(), strnlen(n.data(), n.size()));
}

bool IndexNameLess(const IndexName& a, const IndexName& b) {
  for (size_t i = 0; i < a.size(); ++i) {
    const auto x = static_cast<unsigned char>(Upper(a[i]));
    const auto y = static_cast<unsigned char>(Upper(b[i]));
    if (x != y) return x < y;
  }
  // Among case forms of one name the bytes decide: README.TXT comes before Readme.txt, as 'E'
  // (45h) is less than 'e' (65h).
  return std::memcmp(a.data(), b.data(), a.size()) < 0;
}

NameList::NameList(std::vector<IndexName> unsorted) : owned_(std::move(unsorted)) {
  // Sorted by a key of the upper-cased name and the host name side by
  // side, as three big-endian words: the list's order in three integer
  // comparisons.
  struct Key {
    uint64_t w[3];
    bool operator<(const Key& o) const {
      return w[0] != o.w[0] ? w[0] < o.w[0] : w[1] != o.w[1] ? w[1] < o.w[1] : w[2] < o.w[2];
    }
    bool operator==(const Key& o) const {
      return w[0] == o.w[0] && w[1] == o.w[1] && w[2] == o.w[2];
    }
  };
  std::vector<Key> keys(owned_.size());
  for (size_t i = 0; i < owned_.size(); ++i) {
    unsigned char bytes[24];
    // Bytes 0 to 11 are the upper-cased name and 12 to 23 the host name, so the middle word holds
    // the last four of one and the first four of the other. The order must stay that of
    // IndexNameLess, or the binary searches miss names.
    for (size_t k = 0; k < 12; ++k) bytes[k] = static_cast<unsigned char>(Upper(owned_[i][k]));
    std::memcpy(bytes + 12, owned_[i].data(), 12);
    for (int w = 0; w < 3; ++w) {
      uint64_t v = 0;
      for (int b = 0; b < 8; ++b) v = v << 8 | bytes[w * 8 + b];
      keys[i].w[w] = v;
    }
  }
  std::sort(keys.begin(), keys.end());
  keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
  owned_.resize(keys.size());
  for (size_t i = 0; i < keys.size(); ++i) {
    for (size_t k = 0; k < 12; ++k) {
      const size_t at = 12 + k;  // the host name's bytes
      // Host byte 0 is key byte 12: word 1, shifted right by 56 - 8 * 4 = 24.
      owned_[i][k] = static_cast<char>(keys[i].w[at / 8] >> (56 - 8 * (at % 8)));
    }
  }
  // The base views the vector's own buffer, so it is set after the last resize and `owned_` must
  // not change afterwards. Moving the list hands the buffer over, and the view stays good.
  base_ = owned_;
}

std::optional<std::string> NameList::Owner(std::string_view upper) const {
  const IndexName* best = nullptr;
  if (auto a = FromFirstOf(added_, upper); !a.empty() && CompareUpper(a.front(), upper) == 0) {
    best = &a.front();
  }
  // The first of the base's names that is still there.
  for (const IndexName& n : FromFirstOf(base_, upper)) {
    if (CompareUpper(n, upper) != 0) break;
    // With FOO.TXT removed and Foo.txt still there, the search goes on to Foo.txt, which now owns
    // the name.
    if (Contains(removed_, n)) continue;
    if (best == nullptr || IndexNameLess(n, *best)) best = &n;
    break;
  }
  if (best == nullptr) return std::nullopt;
  return HostNameOf(*best);
}

void NameList::Add(const IndexName& n) {
  // A name of the base is there unless `removed_` lists it, so adding it only takes that mark
  // back; any other name goes into `added_`. Adding a name twice changes nothing. `changed_` stays
  // set even when a later Remove undoes the addition.
  changed_ |= Contains(base_, n) ? EraseSorted(&removed_, n) : InsertSorted(&added_, n);
}

void NameList::Remove(const IndexName& n) {
  changed_ |= Contains(base_, n) ? InsertSorted(&removed_, n) : EraseSorted(&added_, n);
}

std::vector<IndexName> NameList::All() const {
  std::vector<IndexName> out;
  out.reserve(base_.size() + added_.size());
  auto a = added_.begin();
  for (const IndexName& n : base_) {
    // A merge of two sorted lists: the added names that come before `n` go out first. No name
    // comes out twice, since `added_` holds none of the base's.
    for (; a != added_.end() && IndexNameLess(*a, n); ++a) out.push_back(*a);
    if (!Contains(removed_, n)) out.push_back(n);
  }
  out.insert(out.end(), a, added_.end());
  return out;
}

uint32_t NameCheck(std::span<const IndexName> names) {
  // Eight bytes at a time, each word multiplied into the state: whole-file
  // damage (a hole, a cut, stale pages) shows, at a few cycles a name.
  uint64_t h = 0x9E3779B97F4A7C15ull ^ names.size();
  const auto* p = reinterpret_cast<const unsigned char*>(names.data());
  const size_t bytes = names.size_bytes();
  size_t i = 0;
  for (; i + 8 <= bytes; i += 8) {
    uint64_t w;
    std::memcpy(&w, p + i, 8);
    h = (h ^ w) * 0x100000001B3ull;
    // Multiplication carries differences only towards the high bits; the shift brings them down
    // again.
    h ^= h >> 29;
  }
  // An odd count of names leaves four bytes over: three names are 36 bytes, four words and these.
  for (; i < bytes; ++i) h = (h ^ p[i]) * 0x100000001B3ull;
  return static_cast<uint32_t>(h ^ (h >> 32));
}

MappedNameIndex::~MappedNameIndex() {
  if (map_ != nullptr) ::munmap(map_, bytes_);
}

MappedNameIndex::MappedNameIndex(MappedNameIndex&& o) noexcept
    : map_(o.map_), bytes_(o.bytes_), stamp_(o.stamp_), names_(o.names_) {
  // Without this both objects would unmap the same memory. The mapping itself does not move, so
  // the copied span stays valid.
  o.map_ = nullptr;
  o.names_ = {};
}

MappedNameIndex& MappedNameIndex::operator=(MappedNameIndex&& o) noexcept {
  if (this != &o) {
    // Spans taken from names() before the assignment end with the old mapping.
    if (map_ != nullptr) ::munmap(map_, bytes_);
    map_ = o.map_;
    bytes_ = o.bytes_;
    stamp_ = o.stamp_;
    names_ = o.names_;
    o.map_ = nullptr;
    o.names_ = {};
  }
  return *this;
}

MappedNameIndex MappedNameIndex::Open(const std::string& path) {
  MappedNameIndex out;
  // O_NONBLOCK keeps the open from waiting on a FIFO under this name; the test for a regular file
  // then turns it down.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) return out;
  struct stat st;
  // The size test also ensures that the header fields read below lie inside the mapping.
  const bool regular = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) &&
                       st.st_size >= static_cast<off_t>(kNameIndexHeaderBytes);
  void* map = regular
                  ? ::mmap(nullptr, static_cast<size_t>(st.st_size), PROT_READ, MAP_PRIVATE, fd, 0)
                  : MAP_FAILED;
  ::close(fd);
  // The mapping outlives the closed descriptor. Every failure returns an object whose ok() is
  // false.
  if (map == MAP_FAILED) return out;
  const auto bytes = static_cast<size_t>(st.st_size);
  const auto* h = static_cast<const uint8_t*>(map);
  const uint64_t count = GetLe(h + kHeader.count, 4);
  const std::span<const IndexName> names(
      reinterpret_cast<const IndexName*>(h + kNameIndexHeaderBytes),
      (bytes - kNameIndexHeaderBytes) / sizeof(IndexName));
  // The size must match exactly: three names make 64 + 3 * 12 = 100 bytes. The count is held in 64
  // bits, so the product cannot overflow. Whether the stamp fits the directory is not tested here;
  // stamp() hands it to the caller.
  if (std::memcmp(h + kHeader.magic, kMagic, sizeof kMagic) != 0 ||
      bytes != kNameIndexHeaderBytes + count * sizeof(IndexName) ||
      GetLe(h + kHeader.check, 4) != NameCheck(names)) {
    ::munmap(map, bytes);
    return out;
  }
  out.map_ = map;
  out.bytes_ = bytes;
  out.stamp_ = GetStamp(h);
  out.names_ = names;
  return out;
}

bool WriteNameIndex(const std::string& path, const DirStamp& stamp,
                    const std::vector<IndexName>& names) {
  std::vector<uint8_t> header(kNameIndexHeaderBytes, 0);
  std::memcpy(header.data() + kHeader.magic, kMagic, sizeof kMagic);
  PutStamp(header.data(), stamp);
  PutLe(header.data() + kHeader.count, names.size(), 4);
  PutLe(header.data() + kHeader.check, NameCheck(names), 4);
  std::string temp = path + ".XXXXXX";
  // mkostemp puts the name it chose into `temp`, which the rename and unlink below use. It creates
  // the file with mode 0600, hence the fchmod that lets others read it.
  const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
  if (fd < 0) return false;
  ::fchmod(fd, 0644);
  const size_t bytes = names.size() * sizeof(IndexName);
  bool ok = ::write(fd, header.data(), header.size()) == static_cast<ssize_t>(header.size());
  const auto* p = reinterpret_cast<const uint8_t*>(names.data());
  for (size_t done = 0; ok && done < bytes;) {
    const ssize_t n = ::write(fd, p + done, bytes - done);
    if (n <= 0) {
      // An interrupted write is tried again from the same place; any other error, or a write of
      // nothing, ends the loop.
      ok = n < 0 && errno == EINTR;
      continue;
    }
    done += static_cast<size_t>(n);
  }
  // close stands first so that it runs even after a failed write; its own error counts as a
  // failure too.
  ok = ::close(fd) == 0 && ok;
  // The temporary file is in the same directory, so the rename replaces an older index in one step
  // and an open finds either the old file or the new one.
  ok = ok && ::rename(temp.c_str(), path.c_str()) == 0;
  if (!ok) ::unlink(temp.c_str());
  return ok;
}

std::string NameIndexPath(const std::string& index_dir, const DirStamp& stamp) {
  char name[64];
  // Device 801h and inode 1234h give D801-1234.QXI. The times are not part of the name, so a
  // changed directory's new index replaces its old one.
  std::snprintf(name, sizeof name, "D%llx-%llx.QXI", static_cast<unsigned long long>(stamp.dev),
                static_cast<unsigned long long>(stamp.ino));
  return JoinHost(index_dir, name);
}

}  // namespace qx
