// Files as the program uses them, over the DOS services, with the run-time's
// automatic stop: every operation not named "Try" that fails ends the run as
// an unchecked I/O failure through RuntimeError.
//
// RecordFile: fixed-size records, record n at byte n * size, always opened
// with read-and-write access (a file the process may not write counts as one
// that cannot be opened).  A read past the end is error 100, a short write
// 101, an operation on a file that is not open 103.
// ByteFile: a file of single bytes with block reads and writes; a write that
// stores fewer bytes than asked (a full disk) is not an error: BlockWrite
// returns what was stored, as DOS does.
// TextFile: read-only for reading, created or emptied for writing, CR LF
// line ends.
#pragma once

#include <cstdint>
#include <string_view>

#include "platform/machine.h"
#include "platform/short_string.h"

namespace qx {

// The unchecked-failure notice on the local console, "Runtime error N: " +
// what failed + " " + path, then Halt(N).
[[noreturn]] void RuntimeError(Machine& m, uint16_t code, std::string_view what,
                               const ShortString& path);
// RuntimeError unless e is kDosOk: the check of an operation the program
// does not recover from.
inline void Check(Machine& m, DosError e, std::string_view what, const ShortString& path) {
  if (e != kDosOk) RuntimeError(m, e, what, path);
}

class RecordFile {
 public:
  RecordFile(Machine& m, uint32_t record_size) : m_(m), size_(record_size) {}
  ~RecordFile();  // closes without a check, if still open
  RecordFile(const RecordFile&) = delete;
  RecordFile& operator=(const RecordFile&) = delete;

  DosError TryOpen(const ShortString& path);  // the program tests the result
  void Open(const ShortString& path);
  // Takes over a file opened elsewhere with read-and-write access; `path`
  // names it in failure notices.
  void Attach(DosHandle handle, const ShortString& path);
  void Rewrite(const ShortString& path);  // create or empty
  void Seek(int32_t record);
  void Read(void* record);
  void Write(const void* record);
  int32_t Count();  // whole records in the file
  void Close();
  bool is_open() const { return handle_ != kNoHandle; }
  DosHandle handle() const { return handle_; }
  const ShortString& path() const { return path_; }

 private:
  Machine& m_;
  uint32_t size_;
  DosHandle handle_ = kNoHandle;
  ShortString path_;
};

class ByteFile {
 public:
  explicit ByteFile(Machine& m) : m_(m) {}
  ~ByteFile();
  ByteFile(const ByteFile&) = delete;
  ByteFile& operator=(const ByteFile&) = delete;

  DosError TryOpen(const ShortString& path);      // read-and-write
  DosError TryOpenRead(const ShortString& path);  // read-only
  // Read-and-write, the last name taken as it is (a link is not followed;
  // the GIF reader's).
  DosError TryOpenNoFollow(const ShortString& path);
  DosError TryRewrite(const ShortString& path);
  // Creates a new, uniquely named file in directory `dir`; path() names it.
  DosError TryRewriteUnique(const ShortString& dir);
  // Creates a new file in directory `dir` that has no name until it is
  // linked (Dos::CreateLinkableFile); path() is `name`, for notices.
  DosError TryRewriteLinkable(const ShortString& dir, const ShortString& name);
  uint32_t BlockRead(void* buf, uint32_t count);         // bytes read
  uint32_t BlockWrite(const void* buf, uint32_t count);  // bytes stored
  // BlockRead of up to `count` bytes and BlockWrite of them into `to`, done
  // by the machine's copy: bytes read, with the bytes stored in `put`.
  uint32_t CopyTo(ByteFile& to, uint32_t count, uint32_t* put);
  int64_t Size();
  void Close();
  void Erase(const ShortString& path);  // delete, unchecked
  bool is_open() const { return handle_ != kNoHandle; }
  DosHandle handle() const { return handle_; }
  const ShortString& path() const { return path_; }

 private:
  Machine& m_;
  DosHandle handle_ = kNoHandle;
  ShortString path_;
};

class TextFile {
 public:
  explicit TextFile(Machine& m) : m_(m) {}
  ~TextFile();
  TextFile(const TextFile&) = delete;
  TextFile& operator=(const TextFile&) = delete;

  DosError TryReset(const ShortString& path);  // open for reading, tested
  void Reset(const ShortString& path);
  void Rewrite(const ShortString& path);  // create or empty, for writing
  // Takes over a file opened elsewhere, for reading or for writing; `path`
  // names it in failure notices.
  void Attach(DosHandle handle, const ShortString& path, bool writing);
  bool Eof();
  // Reads one line without its end (CR LF, LF or CR alone); a longer line
  // than 255 is cut and the rest of it skipped.
  ShortString ReadLine();
  void WriteLine(const ShortString& line);  // with CR LF
  void Close();
  void Erase(const ShortString& path);

 private:
  void Fill();
  Machine& m_;
  DosHandle handle_ = kNoHandle;
  ShortString path_;
  bool writing_ = false;
  uint8_t buf_[4096];
  uint32_t pos_ = 0, len_ = 0;
  bool eof_ = false;
};

}  // namespace qx
