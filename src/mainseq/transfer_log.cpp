// The transfer log's filter; see transfer_log.h.
#include "mainseq/transfer_log.h"

#include <string>

#include "mainseq/bullet_line.h"
#include "platform/record_file.h"

namespace qx {

namespace {

constexpr uint32_t kWorkBlock = 64 * 1024;
const ShortString kWorkFileLabel = "the log's work file";

// Takes the log's lock, waiting a bounded time for another holder; false
// when it stays held.
bool LockLog(Machine& m, DosHandle h, const ShortString& path) {
  DosError e = m.dos.TryLockExclusive(h);
  if (e == kDosOk) return true;
  if (e != kDosLockViolation) RuntimeError(m, e, "locking", path);
  LocalLineNow(m, "Waiting for the lock on " + path + " ...");
  for (int waited = 0; waited < kLogLockWaitSeconds * 1000; waited += kLogLockRetryMs) {
    CheckTerminateRequest(m);
    m.clock.Delay(kLogLockRetryMs);
    e = m.dos.TryLockExclusive(h);
    if (e == kDosOk) return true;
    if (e != kDosLockViolation) RuntimeError(m, e, "locking", path);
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
    if (buf_.size() >= kWorkBlock) Flush();
  }
  void Flush() {
    uint32_t put = 0;
    auto n = static_cast<uint32_t>(buf_.size());
    DosError e = m_.dos.Write(h_, buf_.data(), n, &put);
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
  out.Flush();
}

void CloseChecked(Machine& m, DosHandle h, const ShortString& path) {
  if (DosError e = m.dos.Close(h)) RuntimeError(m, e, "closing", path);
}

}  // namespace

void FilterTransferLog(Machine& m, const ShortString& log_path) {
  DosHandle read_handle = kNoHandle;
  if (m.dos.OpenNoFollow(log_path, OpenMode::kRead, &read_handle) != kDosOk) return;
  TextFile log(m);
  log.Attach(read_handle, log_path, false);
  DosHandle rewrite = kNoHandle;
  if (DosError e = m.dos.OpenNoFollow(log_path, OpenMode::kReadWrite, &rewrite)) {
    RuntimeError(m, e, "cannot open", log_path);
  }
  if (!LockLog(m, rewrite, log_path)) {
    m.dos.Close(rewrite);
    return;
  }
  DosHandle work = kNoHandle;
  if (DosError e = m.dos.CreateUnnamedFile("", &work))
    RuntimeError(m, e, "creating", kWorkFileLabel);
  CopyKeptLines(m, log, work);
  log.Close();
  if (DosError e = m.dos.ReplaceFromFile(rewrite, log_path, work)) {
    RuntimeError(m, e, "writing", log_path);
  }
  CloseChecked(m, work, kWorkFileLabel);
  CloseChecked(m, rewrite, log_path);
}

}  // namespace qx
