// Decorators for the launcher's tests: a DOS that records what it is asked
// (write and read sizes, the drive whose free space is asked) and can make
// chosen calls fail, an expanded memory without a page frame, a memory
// block that refuses to be cut or to grow back; and whether a page is in
// memory.
#pragma once

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <optional>
#include <vector>

#include "platform/dos.h"
#include "platform/ems.h"
#include "platform/memory_block.h"

namespace qx {

class ProbeDos final : public Dos {
 public:
  explicit ProbeDos(Dos& inner) : in_(inner) {}

  std::vector<uint32_t> writes, reads;
  std::vector<uint8_t> free_asked;
  std::optional<int64_t> free_bytes;  // what DiskFreeBytes answers, when set
  bool hide_ems_device = false;
  int short_write_at = -1;  // this write (0-based) stores one byte less
  bool fail_seek = false;

  DosError Open(const ShortString& p, OpenMode m, DosHandle* h) override {
    if (hide_ems_device && p == "EMMXXXX0") return kDosFileNotFound;
    return in_.Open(p, m, h);
  }
  DosError Create(const ShortString& p, uint8_t a, DosHandle* h) override {
    return in_.Create(p, a, h);
  }
  DosError Read(DosHandle h, void* b, uint32_t c, uint32_t* got) override {
    reads.push_back(c);
    return in_.Read(h, b, c, got);
  }
  DosError Write(DosHandle h, const void* b, uint32_t c, uint32_t* put) override {
    if (c == 0) return in_.Write(h, b, c, put);  // a cut to length, not an image block
    bool cut = static_cast<int>(writes.size()) == short_write_at;
    writes.push_back(c);
    return in_.Write(h, b, cut ? c - 1 : c, put);
  }
  DosError Seek(DosHandle h, int64_t o) override {
    return fail_seek ? kDosInvalidHandle : in_.Seek(h, o);
  }
  DosError FileSize(DosHandle h, int64_t* s) override { return in_.FileSize(h, s); }
  DosError Close(DosHandle h) override { return in_.Close(h); }
  DosError Commit(DosHandle h) override { return in_.Commit(h); }
  DosError Delete(const ShortString& p) override { return in_.Delete(p); }
  DosError GetAttr(const ShortString& p, uint8_t* a) override { return in_.GetAttr(p, a); }
  DosError SetAttr(const ShortString& p, uint8_t a) override { return in_.SetAttr(p, a); }
  DosError FindFirst(const ShortString& p, uint8_t a, SearchRec* r) override {
    return in_.FindFirst(p, a, r);
  }
  DosError FindNext(SearchRec* r) override { return in_.FindNext(r); }
  void FindClose(SearchRec* r) override { in_.FindClose(r); }
  int64_t DiskFreeBytes(uint8_t d) override {
    free_asked.push_back(d);
    return free_bytes ? *free_bytes : in_.DiskFreeBytes(d);
  }
  char CurrentDriveLetter() override { return in_.CurrentDriveLetter(); }
  DosError HostPath(const ShortString& p, std::string* h) override { return in_.HostPath(p, h); }
  DosError LockExclusive(DosHandle h) override { return in_.LockExclusive(h); }
  DosError TryLockExclusive(DosHandle h) override { return in_.TryLockExclusive(h); }
  bool SameFile(DosHandle h, const ShortString& p) override { return in_.SameFile(h, p); }
  DosError ProgramFile(const ShortString& p) override { return in_.ProgramFile(p); }
  DosError ReplaceContents(DosHandle h, const ShortString& p, std::span<const uint8_t> b) override {
    return in_.ReplaceContents(h, p, b);
  }
  DosError ReplaceSpliced(DosHandle h, const ShortString& p, std::span<const Part> b) override {
    return in_.ReplaceSpliced(h, p, b);
  }
  DosError LockQueue(const ShortString& p, DosHandle* h) override { return in_.LockQueue(p, h); }

 private:
  Dos& in_;
};

// An expanded memory whose page frame can be made unobtainable.
class NoFrameEms final : public ExpandedMemory {
 public:
  explicit NoFrameEms(ExpandedMemory& inner) : in_(inner) {}
  bool Present() override { return in_.Present(); }
  uint8_t PageFrame(uint16_t*) override { return 0x80; }
  uint8_t Allocate(uint16_t p, uint16_t* h) override { return in_.Allocate(p, h); }
  uint8_t Map(uint16_t h, uint16_t l, uint8_t p) override { return in_.Map(h, l, p); }
  uint8_t Free(uint16_t h) override { return in_.Free(h); }
  uint8_t SaveMap(uint16_t h) override { return in_.SaveMap(h); }
  uint8_t RestoreMap(uint16_t h) override { return in_.RestoreMap(h); }
  uint8_t MoveToHandle(uint16_t h, uint32_t o, const uint8_t* from, uint32_t n) override {
    return in_.MoveToHandle(h, o, from, n);
  }
  uint8_t MoveFromHandle(uint16_t h, uint32_t o, uint8_t* to, uint32_t n) override {
    return in_.MoveFromHandle(h, o, to, n);
  }
  uint8_t* Frame() override { return in_.Frame(); }

 private:
  ExpandedMemory& in_;
};

// The test machine's memory block, which a test can make refuse to be cut
// or to grow back.
class StubbornMemory final : public MemoryBlock {
 public:
  explicit StubbornMemory(MemoryBlock& inner) : in_(inner) {}
  uint8_t* base() override { return in_.base(); }
  size_t used() const override { return in_.used(); }
  void* Allocate(size_t size, size_t align) override { return in_.Allocate(size, align); }
  bool Cut() override { return cut_ok && in_.Cut(); }
  bool Grow() override { return grow_ok && in_.Grow(); }
  bool cut_ok = true;
  bool grow_ok = true;

 private:
  MemoryBlock& in_;
};

// True when the page holding `p` is in memory in this process (a cut block's
// pages are given back; only an inaccessible reservation stays).
inline bool PageMapped(const void* p) {
  unsigned char vec = 0;
  uintptr_t page = reinterpret_cast<uintptr_t>(p) & ~(static_cast<uintptr_t>(getpagesize()) - 1);
  return mincore(reinterpret_cast<void*>(page), 1, &vec) == 0 && (vec & 1) != 0;
}

}  // namespace qx
