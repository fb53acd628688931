// The transfer log's filter; see transfer_log.h.
#include "mainseq/transfer_log.h"

#include <string>

#include "mainseq/bullet_line.h"
#include "platform/record_file.h"

namespace qx {

namespace {

// Cuts the transfer log down to the lines that begin with a lowercase e, h or l. The log is opened
// twice, for reading and for rewriting, and the lock is taken on the second handle. Kept lines
// gather in an unnamed work file, which replaces the log's contents only after the last line is
// written. A log that cannot be opened for reading, or stays locked, is left alone.
constexpr uint32_t kWorkBlock = 64 * 1024;
const ShortString kWorkFileLabel = "the log's work file";

// The wait for the log's lock: one bounded time, however often the log is
// re-opened meanwhile, and one notice.
struct LockWait {
  int waited_ms = 0;
  bool told = false;
};

// Takes the log's lock, waiting for another holder within the time left;
// false when it stays held.
bool LockLog(Machine& m, DosHandle h, const ShortString& path, LockWait& wait) {
  for (;;) {
    DosError e = m.dos.TryLockExclusive(h);
    if (e == kDosOk) return true;
    if (e != kDosLockViolation) RuntimeError(m, e, "locking", path);
    if (wait.waited_ms >= kLogLockWaitSeconds * 1000) break;
    if (!wait.told) LocalLineNow(m, "Waiting for the lock on " + path + " ...");
    wait.told = true;
    CheckTerminateRequest(m);
    m.clock.Delay(kLogLockRetryMs);
    wait.waited_ms += kLogLockRetryMs;
  }
  LocalLineNow(m, "Still locked after " + ShortString(std::to_string(kLogLockWaitSeconds)) +
                      " seconds: " + path + " left as it is.");
  return false;
}

// The kept lines, CR LF ended, written to the work file in blocks.
class WorkWriter {
 public:
  WorkWriter(Machine& m, DosHandle h) : m_(m), h_(h) { buf_.reserve(kWorkBlock); }
  void Line(const ShortString& line) {
    buf_.append(line.view());
    buf_ += "\r\n";
    // Tested after the append, so a block may exceed 65,536 bytes: 65,530 held plus an
    // 80-character line and CR LF goes out as 65,612.
    if (buf_.size() >= kWorkBlock) Flush();
  }
  void Flush() {
    uint32_t put = 0;
    auto n = static_cast<uint32_t>(buf_.size());
    DosError e = m_.dos.Write(h_, buf_.data(), n, &put);
    // A write can succeed yet store too little; counted as an error, so a cut-off work file is not
    // taken for a whole one.
    if (e == kDosOk && put < n) e = kDosDiskWriteError;
    if (e != kDosOk) RuntimeError(m_, e, "writing", kWorkFileLabel);
    buf_.clear();
  }

 private:
  Machine& m_;
  DosHandle h_;
  std::string buf_;
};

void CopyKeptLines(Machine& m, TextFile& log, DosHandle work) {
  WorkWriter out(m, work);
  while (!log.Eof()) {
    ShortString line = log.ReadLine();
    if (!line.empty() && (line[0] == 'e' || line[0] == 'h' || line[0] == 'l')) out.Line(line);
  }
  // Writes the remainder below one block, which nothing else would flush.
  out.Flush();
}

void CloseChecked(Machine& m, DosHandle h, const ShortString& path) {
  if (DosError e = m.dos.Close(h)) RuntimeError(m, e, "closing", path);
}

// The log open twice (to read, and to replace under its lock), both the
// file its name holds when the lock is had.
struct LockedLog {
  DosHandle read = kNoHandle;
  DosHandle rewrite = kNoHandle;
};

void CloseBoth(Machine& m, LockedLog& log) {
  m.dos.Close(log.read);
  m.dos.Close(log.rewrite);
}

// Opens and locks the log.  A node that held the lock meanwhile may have
// replaced the log: the file locked is then no longer the one the name
// holds, and the log is opened again (that node's kept lines stay, so the
// log is filtered once more, to the same lines).  False when the log cannot
// be read, or stays locked.
bool OpenLockedLog(Machine& m, const ShortString& path, LockedLog& log) {
  LockWait wait;
  for (;;) {
    if (m.dos.OpenNoFollow(path, OpenMode::kRead, &log.read) != kDosOk) return false;
    if (DosError e = m.dos.OpenNoFollow(path, OpenMode::kReadWrite, &log.rewrite)) {
      RuntimeError(m, e, "cannot open", path);
    }
    if (!LockLog(m, log.rewrite, path, wait)) {
      CloseBoth(m, log);
      return false;
    }
    if (m.dos.SameFile(log.rewrite, path) && m.dos.SameFile(log.read, path)) return true;
    CloseBoth(m, log);
  }
}

}  // namespace

void FilterTransferLog(Machine& m, const ShortString& log_path) {
  LockedLog locked;
  if (!OpenLockedLog(m, log_path, locked)) return;
  TextFile log(m);
  log.Attach(locked.read, log_path, false);
  DosHandle work = kNoHandle;
  if (DosError e = m.dos.CreateUnnamedFile("", &work))
    RuntimeError(m, e, "creating", kWorkFileLabel);
  CopyKeptLines(m, log, work);
  log.Close();
  if (DosError e = m.dos.ReplaceFromFile(locked.rewrite, log_path, work)) {
    RuntimeError(m, e, "writing", log_path);
  }
  CloseChecked(m, work, kWorkFileLabel);
  CloseChecked(m, locked.rewrite, log_path);
}

}  // namespace qx
