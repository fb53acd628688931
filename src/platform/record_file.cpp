// Record, byte and text files over the DOS services, with the automatic
// stop for unchecked failures; see record_file.h.
#include "platform/record_file.h"

#include <string>

namespace qx {

namespace {

// Run-time error numbers of text files used the wrong way round.
constexpr uint16_t kNotOpenForInput = 104;
constexpr uint16_t kNotOpenForOutput = 105;

// A close error is dropped here, so a destructor or a reopen does not end the run over it. Storing
// kNoHandle makes a second call do nothing.
void CloseQuietly(Machine& m, DosHandle* h) {
  if (*h != kNoHandle) m.dos.Close(*h);
  *h = kNoHandle;
}

}  // namespace

// Halt does not come back, so the notice has to go out first. The checks below rely on this: they
// have no return after a failure, and the code that follows may assume the check passed.
void RuntimeError(Machine& m, uint16_t code, std::string_view what, const ShortString& path) {
  std::string line = "Runtime error " + std::to_string(code) + ": " + std::string(what);
  line += " " + path.str();
  m.console.Write(line);
  m.console.NewLine();
  Halt(m.exit_chain, static_cast<uint8_t>(code));
}

// ---- RecordFile ----

RecordFile::~RecordFile() {
  CloseQuietly(m_, &handle_);
}

// The file held before is closed first, and path_ takes the new name even when the open fails, so
// path() then names the file that was tried.
DosError RecordFile::TryOpen(const ShortString& path) {
  CloseQuietly(m_, &handle_);
  path_ = path;
  return m_.dos.Open(path, OpenMode::kReadWrite, &handle_);
}

void RecordFile::Open(const ShortString& path) {
  if (DosError e = TryOpen(path)) RuntimeError(m_, e, "cannot open", path);
}

// The handle passed in must not be the one already held, since that one is closed before the new
// one is stored. From here on this object closes it.
void RecordFile::Attach(DosHandle handle, const ShortString& path) {
  CloseQuietly(m_, &handle_);
  handle_ = handle;
  path_ = path;
}

void RecordFile::Rewrite(const ShortString& path) {
  CloseQuietly(m_, &handle_);
  path_ = path;
  if (DosError e = m_.dos.Create(path, 0, &handle_)) RuntimeError(m_, e, "creating", path);
}

void RecordFile::Seek(int32_t record) {
  if (!is_open()) RuntimeError(m_, kDosFileNotOpen, "seeking", path_);
  // The record number is widened before the multiplication, so offsets beyond 32 bits come out
  // right: record 40000000 of size 128 is byte 5120000000.
  if (DosError e = m_.dos.Seek(handle_, static_cast<int64_t>(record) * size_)) {
    RuntimeError(m_, e, "seeking", path_);
  }
}

void RecordFile::Read(void* record) {
  if (!is_open()) RuntimeError(m_, kDosFileNotOpen, "reading", path_);
  uint32_t got = 0;
  if (DosError e = m_.dos.Read(handle_, record, size_, &got)) RuntimeError(m_, e, "reading", path_);
  // A partial last record counts as past the end: with a size of 128 and 100 bytes left, got is
  // 100 and the run stops.
  if (got < size_) RuntimeError(m_, kDosReadPastEnd, "reading", path_);
}

void RecordFile::Write(const void* record) {
  if (!is_open()) RuntimeError(m_, kDosFileNotOpen, "writing", path_);
  uint32_t put = 0;
  if (DosError e = m_.dos.Write(handle_, record, size_, &put)) {
    RuntimeError(m_, e, "writing", path_);
  }
  if (put < size_) RuntimeError(m_, kDosDiskWriteError, "writing", path_);
}

int32_t RecordFile::Count() {
  if (!is_open()) RuntimeError(m_, kDosFileNotOpen, "seeking", path_);
  int64_t bytes = 0;
  if (DosError e = m_.dos.FileSize(handle_, &bytes)) RuntimeError(m_, e, "seeking", path_);
  // The division drops a partial record at the end: 1000 bytes at size 128 give 7. A record size
  // of 0 gives 0 instead of dividing by zero.
  return size_ == 0 ? 0 : static_cast<int32_t>(bytes / size_);
}

void RecordFile::Close() {
  if (!is_open()) RuntimeError(m_, kDosFileNotOpen, "closing", path_);
  DosError e = m_.dos.Close(handle_);
  // The handle is forgotten before the error is looked at, so neither a failed close nor the
  // destructor hands the same handle to DOS a second time.
  handle_ = kNoHandle;
  if (e) RuntimeError(m_, e, "closing", path_);
}

// ---- ByteFile ----

ByteFile::~ByteFile() {
  CloseQuietly(m_, &handle_);
}

DosError ByteFile::TryOpen(const ShortString& path) {
  CloseQuietly(m_, &handle_);
  path_ = path;
  return m_.dos.Open(path, OpenMode::kReadWrite, &handle_);
}

DosError ByteFile::TryOpenRead(const ShortString& path) {
  CloseQuietly(m_, &handle_);
  path_ = path;
  return m_.dos.Open(path, OpenMode::kRead, &handle_);
}

DosError ByteFile::TryOpenNoFollow(const ShortString& path) {
  CloseQuietly(m_, &handle_);
  path_ = path;
  return m_.dos.OpenNoFollow(path, OpenMode::kReadWrite, &handle_);
}

DosError ByteFile::TryRewrite(const ShortString& path) {
  CloseQuietly(m_, &handle_);
  path_ = path;
  return m_.dos.Create(path, 0, &handle_);
}

DosError ByteFile::TryRewriteUnique(const ShortString& dir) {
  CloseQuietly(m_, &handle_);
  path_ = dir;
  // path_ holds the directory until CreateTemp, which gets its address, puts the new file's name
  // there.
  return m_.dos.CreateTemp(dir, &path_, &handle_);
}

DosError ByteFile::TryRewriteLinkable(const ShortString& dir, const ShortString& name) {
  CloseQuietly(m_, &handle_);
  path_ = name;
  return m_.dos.CreateLinkableFile(dir, &handle_);
}

// Fewer bytes than asked for is no error here, unlike in RecordFile::Read: the caller has to
// compare the result with count.
uint32_t ByteFile::BlockRead(void* buf, uint32_t count) {
  if (!is_open()) RuntimeError(m_, kDosFileNotOpen, "reading", path_);
  uint32_t got = 0;
  if (DosError e = m_.dos.Read(handle_, buf, count, &got)) RuntimeError(m_, e, "reading", path_);
  return got;
}

uint32_t ByteFile::BlockWrite(const void* buf, uint32_t count) {
  if (!is_open()) RuntimeError(m_, kDosFileNotOpen, "writing", path_);
  uint32_t put = 0;
  if (DosError e = m_.dos.Write(handle_, buf, count, &put)) RuntimeError(m_, e, "writing", path_);
  return put;
}

// Both files must be open, and each failure is reported under the path of the file it belongs to;
// target_failed tells which side broke. `put` is set only when the copy succeeds.
uint32_t ByteFile::CopyTo(ByteFile& to, uint32_t count, uint32_t* put) {
  if (!is_open()) RuntimeError(m_, kDosFileNotOpen, "reading", path_);
  if (!to.is_open()) RuntimeError(m_, kDosFileNotOpen, "writing", to.path_);
  CopyCount c;
  if (DosError e = m_.dos.CopyData(handle_, to.handle_, count, &c)) {
    if (c.target_failed) RuntimeError(m_, e, "writing", to.path_);
    RuntimeError(m_, e, "reading", path_);
  }
  *put = c.put;
  return c.got;
}

int64_t ByteFile::Size() {
  if (!is_open()) RuntimeError(m_, kDosFileNotOpen, "seeking", path_);
  int64_t bytes = 0;
  if (DosError e = m_.dos.FileSize(handle_, &bytes)) RuntimeError(m_, e, "seeking", path_);
  return bytes;
}

void ByteFile::Close() {
  if (!is_open()) RuntimeError(m_, kDosFileNotOpen, "closing", path_);
  DosError e = m_.dos.Close(handle_);
  handle_ = kNoHandle;
  if (e) RuntimeError(m_, e, "closing", path_);
}

// Works by name alone: the file this object may hold open, and its path_, stay as they are.
void ByteFile::Erase(const ShortString& path) {
  if (DosError e = m_.dos.Delete(path)) RuntimeError(m_, e, "erasing", path);
}

// ---- TextFile ----

TextFile::~TextFile() {
  CloseQuietly(m_, &handle_);
}

// Emptying the buffer and clearing eof_ matters when the object is reused: otherwise bytes or the
// end mark of the previous file would show up in the new one.
DosError TextFile::TryReset(const ShortString& path) {
  CloseQuietly(m_, &handle_);
  path_ = path;
  writing_ = false;
  pos_ = len_ = 0;
  eof_ = false;
  return m_.dos.Open(path, OpenMode::kRead, &handle_);
}

void TextFile::Reset(const ShortString& path) {
  if (DosError e = TryReset(path)) RuntimeError(m_, e, "cannot open", path);
}

void TextFile::Rewrite(const ShortString& path) {
  CloseQuietly(m_, &handle_);
  path_ = path;
  writing_ = true;
  pos_ = len_ = 0;
  eof_ = false;
  if (DosError e = m_.dos.Create(path, 0, &handle_)) RuntimeError(m_, e, "creating", path);
}

void TextFile::Attach(DosHandle handle, const ShortString& path, bool writing) {
  CloseQuietly(m_, &handle_);
  handle_ = handle;
  path_ = path;
  writing_ = writing;
  pos_ = len_ = 0;
  eof_ = false;
}

// Replaces the whole buffer, so it may be called only when pos_ has reached len_; unread bytes
// would be lost. A read of 0 bytes sets eof_, and later calls then return without asking DOS
// again.
void TextFile::Fill() {
  if (eof_) return;
  uint32_t got = 0;
  if (DosError e = m_.dos.Read(handle_, buf_, sizeof buf_, &got)) {
    RuntimeError(m_, e, "reading", path_);
  }
  pos_ = 0;
  len_ = got;
  eof_ = got == 0;
}

// May read ahead: when the buffer is used up, the end is known only after another read. The bytes
// fetched stay in the buffer for ReadLine.
bool TextFile::Eof() {
  if (handle_ == kNoHandle) RuntimeError(m_, kDosFileNotOpen, "reading", path_);
  if (writing_) RuntimeError(m_, kNotOpenForInput, "reading", path_);
  if (pos_ < len_) return false;
  Fill();
  return pos_ >= len_;
}

ShortString TextFile::ReadLine() {
  if (handle_ == kNoHandle) RuntimeError(m_, kDosFileNotOpen, "reading", path_);
  if (writing_) RuntimeError(m_, kNotOpenForInput, "reading", path_);
  ShortString line;
  for (;;) {
    if (pos_ >= len_) Fill();
    // Still nothing after a Fill means the end of the file. A last line without a line end is
    // returned as it is; at the very end the result is empty, just like a blank line, so callers
    // need Eof to tell them apart.
    if (pos_ >= len_) break;
    uint8_t c = buf_[pos_++];
    if (c == '\n') break;
    if (c == '\r') {
      // The CR may be the last byte in the buffer with its LF still in the file. Without this
      // refill that LF would be read as an extra blank line by the next call.
      if (pos_ >= len_) Fill();
      if (pos_ < len_ && buf_[pos_] == '\n') ++pos_;
      break;
    }
    line.push_back(c);  // stops growing at 255: the rest of the line is skipped
  }
  return line;
}

void TextFile::WriteLine(const ShortString& line) {
  if (handle_ == kNoHandle) RuntimeError(m_, kDosFileNotOpen, "writing", path_);
  if (!writing_) RuntimeError(m_, kNotOpenForOutput, "writing", path_);
  // Text and line end go out in one write with no buffering, so Close has nothing left to flush.
  // An empty line is 2 bytes, one of 255 characters 257.
  std::string bytes = line.str() + "\r\n";
  uint32_t put = 0;
  auto n = static_cast<uint32_t>(bytes.size());
  if (DosError e = m_.dos.Write(handle_, bytes.data(), n, &put)) {
    RuntimeError(m_, e, "writing", path_);
  }
  if (put < n) RuntimeError(m_, kDosDiskWriteError, "writing", path_);
}

void TextFile::Close() {
  if (handle_ == kNoHandle) RuntimeError(m_, kDosFileNotOpen, "closing", path_);
  DosError e = m_.dos.Close(handle_);
  handle_ = kNoHandle;
  if (e) RuntimeError(m_, e, "closing", path_);
}

void TextFile::Erase(const ShortString& path) {
  if (DosError e = m_.dos.Delete(path)) RuntimeError(m_, e, "erasing", path);
}

}  // namespace qx
