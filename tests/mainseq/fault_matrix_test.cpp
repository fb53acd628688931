// The fault-injection matrix: one whole upload session (three received
// files, one of them a GIF and one with an extended description, a
// transfer log, an area listing with old entries, VERBOSE.DAT), run once
// clean to list its file operations, then once for every operation and
// every fault (file not found, access denied, disk full, EIO, a short read)
// with that one operation failing.  Each case must end as the program owes:
//   - an unchecked failure: exit code N and "Runtime error N" on the local
//     screen, naming the failed operation's file, N the fault's own code (2,
//     5, 101, the read fault 30) or what it leads to (100 for a short read,
//     101 for a write that stored nothing);
//   - a failed open of STATUS.DAT, LASTON.DAT or USER.LST: exit 6;
//   - a tested failure: the normal end (the transfer's exit code and the
//     closing line), where every upload offered to the caller is either
//     moved and listed or left in the receiving directory with "uploaded
//     voided." told to the caller, and one the failed directory search did
//     not find stays in the receiving directory; or, when the transfer
//     program's file test fails, "File Not Found." and the end with 0.
// Whatever the end, the listing is its old image or the old image with whole
// new entries at the top, VERBOSE.DAT holds only old records, free ones
// (a store that stopped between writing a record and marking it taken) and
// whole new ones, an entry's extended description is there, and every received file
// is still in the receiving directory or complete in its area.
// Then a second, clean session on the same files: every upload ends whole
// in its area with exactly one entry, nothing is left to receive, no work
// file (intent record or hidden copy) is left anywhere, and the inspector
// finds nothing (no VERBOSE.DAT record that no entry names).
// The table of cases goes to the test output and to fault_matrix.txt in the
// build directory.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <new>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "bbsdata/inspect.h"
#include "bbsdata/records.h"
#include "fakes/faulty_dos.h"
#include "fakes/test_machine.h"
#include "mainseq/main_sequence.h"
#include "support/bbs_fixture.h"

namespace qx {
namespace {

// Names each operation that reaches the FaultyDos below it: its kind and
// the path it concerns (for a handle, the path the handle was opened with).
class LabelDos final : public Dos {
 public:
  struct Op {
    DosOp kind;
    std::string path;
  };
  explicit LabelDos(Dos& inner) : inner_(inner) {}
  const std::vector<Op>& ops() const { return ops_; }

  DosError Open(const ShortString& path, OpenMode mode, DosHandle* h) override {
    Log(DosOp::kOpen, path.str());
    return Opened(inner_.Open(path, mode, h), path.str(), h);
  }
  DosError Create(const ShortString& path, uint8_t attr, DosHandle* h) override {
    Log(DosOp::kCreate, path.str());
    return Opened(inner_.Create(path, attr, h), path.str(), h);
  }
  DosError Read(DosHandle h, void* buf, uint32_t count, uint32_t* got) override {
    Log(DosOp::kRead, Of(h));
    return inner_.Read(h, buf, count, got);
  }
  DosError Write(DosHandle h, const void* buf, uint32_t count, uint32_t* put) override {
    Log(DosOp::kWrite, Of(h));
    return inner_.Write(h, buf, count, put);
  }
  DosError Seek(DosHandle h, int64_t offset) override {
    Log(DosOp::kSeek, Of(h));
    return inner_.Seek(h, offset);
  }
  DosError FileSize(DosHandle h, int64_t* size) override {
    Log(DosOp::kFileSize, Of(h));
    return inner_.FileSize(h, size);
  }
  DosError Close(DosHandle h) override {
    Log(DosOp::kClose, Of(h));
    return inner_.Close(h);
  }
  DosError Commit(DosHandle h) override {
    Log(DosOp::kCommit, Of(h));
    return inner_.Commit(h);
  }
  DosError Delete(const ShortString& path) override {
    Log(DosOp::kDelete, path.str());
    return inner_.Delete(path);
  }
  DosError Rename(const ShortString& from, const ShortString& to) override {
    Log(DosOp::kRename, from.str() + " -> " + to.str());
    return inner_.Rename(from, to);
  }
  DosError CreateTemp(const ShortString& dir, ShortString* path, DosHandle* h) override {
    Log(DosOp::kCreateTemp, dir.str());
    DosError e = inner_.CreateTemp(dir, path, h);
    return Opened(e, e == kDosOk ? path->str() : dir.str(), h);
  }
  DosError CreateWorkFile(const ShortString& dir, const ShortString& tag, ShortString* path,
                          DosHandle* h) override {
    Log(DosOp::kCreateWork, dir.str());
    DosError e = inner_.CreateWorkFile(dir, tag, path, h);
    return Opened(e, e == kDosOk ? path->str() : dir.str(), h);
  }
  DosError ListWorkFiles(const ShortString& dir, const ShortString& tag,
                         std::vector<ShortString>* paths) override {
    Log(DosOp::kListWork, dir.str() + "*" + tag.str());
    return inner_.ListWorkFiles(dir, tag, paths);
  }
  DosError OpenNoFollow(const ShortString& path, OpenMode mode, DosHandle* h) override {
    Log(DosOp::kOpenNoFollow, path.str());
    return Opened(inner_.OpenNoFollow(path, mode, h), path.str(), h);
  }
  DosError Identify(DosHandle h, FileIdentity* id) override {
    Log(DosOp::kIdentify, Of(h));
    return inner_.Identify(h, id);
  }
  DosError CommitDirectory(const ShortString& dir) override {
    Log(DosOp::kCommitDir, dir.str());
    return inner_.CommitDirectory(dir);
  }
  DosError DeleteIfSame(const ShortString& path, DosHandle h) override {
    Log(DosOp::kDeleteIfSame, path.str());
    return inner_.DeleteIfSame(path, h);
  }
  DosError TryLockExclusive(DosHandle h) override {
    Log(DosOp::kLock, Of(h));
    return inner_.TryLockExclusive(h);
  }
  DosError GetAttr(const ShortString& path, uint8_t* attr) override {
    Log(DosOp::kGetAttr, path.str());
    return inner_.GetAttr(path, attr);
  }
  DosError SetAttr(const ShortString& path, uint8_t attr) override {
    Log(DosOp::kSetAttr, path.str());
    return inner_.SetAttr(path, attr);
  }
  DosError FindFirst(const ShortString& pattern, uint8_t attr, SearchRec* rec) override {
    Log(DosOp::kFindFirst, pattern.str());
    search_ = pattern.str();
    return inner_.FindFirst(pattern, attr, rec);
  }
  DosError FindNext(SearchRec* rec) override {
    Log(DosOp::kFindNext, search_);
    return inner_.FindNext(rec);
  }
  void FindClose(SearchRec* rec) override {
    Log(DosOp::kFindClose, search_);
    inner_.FindClose(rec);
  }
  int64_t DiskFreeBytes(uint8_t drive) override {
    Log(DosOp::kDiskFree, std::string(1, static_cast<char>('@' + drive)) + ":");
    return inner_.DiskFreeBytes(drive);
  }
  char CurrentDriveLetter() override {
    Log(DosOp::kCurrentDrive, "");
    return inner_.CurrentDriveLetter();
  }
  DosError HostPath(const ShortString& path, std::string* host) override {
    Log(DosOp::kHostPath, path.str());
    return inner_.HostPath(path, host);
  }
  DosError LockExclusive(DosHandle h) override {
    Log(DosOp::kLock, Of(h));
    return inner_.LockExclusive(h);
  }
  bool SameFile(DosHandle h, const ShortString& path) override {
    Log(DosOp::kSameFile, Of(h));
    return inner_.SameFile(h, path);
  }
  DosError ReplaceContents(DosHandle h, const ShortString& path,
                           std::span<const uint8_t> bytes) override {
    Log(DosOp::kReplace, path.str());
    return inner_.ReplaceContents(h, path, bytes);
  }
  DosError ProgramFile(const ShortString& path) override {
    Log(DosOp::kProgramFile, path.str());
    return inner_.ProgramFile(path);
  }
  DosError CreateUnnamedFile(const ShortString& dir, DosHandle* h) override {
    Log(DosOp::kCreateUnnamed, dir.str());
    return Opened(inner_.CreateUnnamedFile(dir, h), dir.str(), h);
  }
  DosError CreateLinkableFile(const ShortString& dir, DosHandle* h) override {
    Log(DosOp::kCreateLinkable, dir.str());
    return Opened(inner_.CreateLinkableFile(dir, h), dir.str(), h);
  }
  DosError LinkFile(DosHandle h, const ShortString& path) override {
    Log(DosOp::kLinkFile, path.str());
    return inner_.LinkFile(h, path);
  }
  DosError ReplaceFromFile(DosHandle h, const ShortString& path, DosHandle from) override {
    Log(DosOp::kReplaceFrom, path.str());
    return inner_.ReplaceFromFile(h, path, from);
  }
  DosError ReplaceSpliced(DosHandle h, const ShortString& path,
                          std::span<const Part> parts) override {
    Log(DosOp::kReplaceSpliced, path.str());
    return inner_.ReplaceSpliced(h, path, parts);
  }
  DosError LockQueue(const ShortString& path, DosHandle* h) override {
    Log(DosOp::kLockQueue, path.str());
    return Opened(inner_.LockQueue(path, h), path.str(), h);
  }

 private:
  void Log(DosOp kind, std::string path) { ops_.push_back(Op{kind, std::move(path)}); }
  DosError Opened(DosError e, const std::string& path, DosHandle* h) {
    if (e == kDosOk) handles_[*h] = path;
    return e;
  }
  std::string Of(DosHandle h) const {
    auto it = handles_.find(h);
    return it == handles_.end() ? "handle " + std::to_string(h) : it->second;
  }

  Dos& inner_;
  std::vector<Op> ops_;
  std::map<DosHandle, std::string> handles_;
  std::string search_;
};

constexpr int kTransferExit = 3;
const char* const kUploads[] = {"NOTES.TXT", "PIC.GIF", "README.ZIP"};

std::string Pattern(size_t size, int seed) {
  std::string s(size, '\0');
  for (size_t i = 0; i < size; ++i) s[i] = static_cast<char>((i * 37 + seed) & 0xFF);
  return s;
}

std::string GifBytes() {
  std::string g = "GIF89a";
  g += std::string("\x80\x02\xE0\x01\xF7", 5);  // 640 x 480, 256 colours
  g += Pattern(4989, 5);
  return g;
}

const std::string kDszLog =
    "H  5000 2400 bps PIC.GIF\r\n"
    "h  1234 2400 bps SENT.ZIP\r\n"
    "H  3000 2400 bps NOTES.TXT\r\n"
    "l     0 2400 bps LOST.ZIP\r\n";
const std::string kDszLogFiltered =
    "h  1234 2400 bps SENT.ZIP\r\n"
    "l     0 2400 bps LOST.ZIP\r\n";

// What the files of the tree hold after a run.
struct Snapshot {
  std::map<std::string, std::string> files;  // path below the root -> bytes
  const std::string* Get(const std::string& rel) const {
    auto it = files.find(rel);
    return it == files.end() ? nullptr : &it->second;
  }
};

Snapshot TakeSnapshot(const std::string& root) {
  Snapshot s;
  for (const auto& e : std::filesystem::recursive_directory_iterator(root)) {
    if (e.is_regular_file()) {
      s.files[std::filesystem::relative(e.path(), root).string()] = ReadFile(e.path().string());
    }
  }
  return s;
}

// One run of the session on a fresh machine, with operation `fail_at`
// (1 = the first; 0 = none) failing with `fault`.
struct SessionRun {
  int exit_code = -1;
  std::string console, caller;
  std::vector<LabelDos::Op> ops;
  int faulty_calls = 0, injected = 0;
  bool transferred = false;        // the transfer program ran
  std::vector<std::string> check;  // the inspector's faults in the files afterwards
  Snapshot before, after;
  // What a second, clean session on the same files left wrong (see Rerun).
  std::vector<std::string> rerun;
};

const std::string kListing = "BBS/DATA/PLAIN.Dir";
const std::string kVerbose = "BBS/DATA/VERBOSE.DAT";
const std::string kLog = "BBS/DSZ.LOG";
const std::string kRecv = "BBS/TEMP/2/";
const std::string kArea = "FILES/PLAIN/";

std::vector<std::string> CheckProblems(Dos& dos) {
  std::vector<std::string> out;
  InspectedBbs bbs;
  std::string error;
  if (!LoadBbs(dos, "C:\\BBS", &bbs, &error)) out.push_back(error);
  for (const Problem& p : CheckFileBase(dos, bbs, std::nullopt)) {
    if (!p.information) out.push_back(ProblemLine(p));
  }
  return out;
}

// After the failed session, a clean one on the same files (its transfer
// receives nothing new unless the first never ran it; the caller describes
// what is left in the receiving directory): every upload then whole in the
// area with exactly one entry, none left to receive, no work file (intent
// record or hidden copy) anywhere, and the file base sound (no VERBOSE.DAT
// record that no entry names).
std::vector<std::string> Rerun(TestMachine& tm, Machine& m, RunState* rs,
                               const std::vector<std::pair<std::string, std::string>>& files,
                               bool transferred) {
  std::vector<std::string> out;
  tm.child.behaviour = [&](const FakeChildRunner::Call&) {
    if (!transferred) {
      for (const auto& [name, bytes] : files) WriteFile(tm.dir.Sub(kRecv + name), bytes);
    }
    return kTransferExit;
  };
  const std::map<std::string, std::string> dialogue = {{"NOTES.TXT", "Notes\ryline one\r\r"},
                                                       {"PIC.GIF", "A picture\rn"},
                                                       {"README.ZIP", "Read me\rn"}};
  std::string keys;
  for (const auto& [name, bytes] : files) {
    if (!transferred || PathExists(tm.dir.Sub(kRecv + name))) keys += dialogue.at(name);
  }
  const int64_t now = tm.clock.elapsed_ms();
  tm.caller.SendAt(now + 1000, "  ");
  tm.caller.SendAt(now + 2000, keys);
  new (rs) RunState();
  std::vector<ShortString> params = {"C:\\BBS", "0", "1", "2400"};
  const int code = RunToEnd([&] { RunQuendrix(m, *rs, params); });
  if (code != kTransferExit) out.push_back("the second session ended with " + std::to_string(code));
  const std::string listing = ReadFile(tm.dir.Sub(kListing));
  for (const auto& [name, bytes] : files) {
    if (PathExists(tm.dir.Sub(kRecv + name))) out.push_back(name + " still to be received");
    if (ReadFile(tm.dir.Sub(kArea + name)) != bytes) out.push_back(name + " not whole in the area");
    std::string padded = name.substr(0, name.find('.'));
    padded.resize(8, ' ');
    padded += "." + name.substr(name.find('.') + 1);
    padded.resize(12, ' ');
    int entries = 0;
    for (size_t n = 1; (n + 1) * kListingRecordSize <= listing.size(); ++n) {
      entries += listing.compare(n * kListingRecordSize + 1, 12, padded) == 0;
    }
    if (entries != 1) out.push_back(name + " has " + std::to_string(entries) + " entries");
  }
  for (const char* dir : {"BBS/DATA", "FILES/PLAIN", "BBS/TEMP/2"}) {
    for (const auto& e : std::filesystem::directory_iterator(tm.dir.Sub(dir))) {
      if (e.path().filename().string().starts_with(".qx-")) {
        out.push_back("left behind: " + e.path().filename().string());
      }
    }
  }
  for (const std::string& p : CheckProblems(tm.dos)) out.push_back("--check: " + p);
  return out;
}

// The copies a move makes: without a name, as on the local file system, or
// hidden files, as where the file system cannot make files without a name.
enum class Copies { kUnnamed, kHidden };

SessionRun RunSession(int fail_at, Fault fault, bool rerun = false,
                      Copies copies = Copies::kUnnamed) {
  TestMachine tm;
  FaultyDos faulty(tm.dos);
  if (copies == Copies::kHidden) faulty.LackLinkableFiles();
  LabelDos label(faulty);
  Machine m = tm.machine(label);
  void* at = tm.memory.Allocate(sizeof(RunState), alignof(RunState));
  EXPECT_NE(at, nullptr);
  RunState* rs = new (at) RunState();

  BbsSpec setup;
  setup.areas = {{"Plain files", "PLAIN", "C:\\FILES\\PLAIN\\", 0, 2}};
  WriteBbs(tm.dir.path, setup);
  // The files the old entries name are in the area, and the used VERBOSE.DAT
  // records (0 and 2) theirs, as on a sound base.
  std::string old_listing = ReadFile(tm.dir.Sub(kListing));
  for (size_t n = 1; (n + 1) * kListingRecordSize <= old_listing.size(); ++n) {
    std::span<uint8_t, kListingRecordSize> at(
        reinterpret_cast<uint8_t*>(old_listing.data()) + n * kListingRecordSize,
        kListingRecordSize);
    FileEntryRecord e = DecodeFileEntryRecord(at);
    if (n <= 2) e.VerbosePointer = static_cast<int32_t>(2 * (n - 1));
    EncodeFileEntryRecord(e, at);
    std::string name;
    for (char c : e.FileName.str()) {
      if (c != ' ') name += c;
    }
    WriteFile(tm.dir.Sub(kArea + name), "an old upload");
  }
  WriteFile(tm.dir.Sub(kListing), old_listing);
  WriteFile(tm.dir.Sub(kLog), kDszLog);
  tm.env.Set("DSZLOG", tm.dir.Sub(kLog));
  const std::vector<std::pair<std::string, std::string>> files = {
      {"NOTES.TXT", Pattern(3000, 1)}, {"PIC.GIF", GifBytes()}, {"README.ZIP", Pattern(9000, 2)}};
  tm.child.behaviour = [&](const FakeChildRunner::Call&) {
    for (const auto& [name, bytes] : files) WriteFile(tm.dir.Sub(kRecv + name), bytes);
    return kTransferExit;
  };
  // Two keys for the two pauses, then the dialogues in name order.
  tm.caller.SendAt(1000, "  ");
  tm.caller.SendAt(2000, "Notes\ryline one\rline two\r\r");
  tm.caller.SendAt(3000, "A picture\rn");
  tm.caller.SendAt(4000, "Read me\rn");

  SessionRun r;
  r.before = TakeSnapshot(tm.dir.path);
  for (const auto& [name, bytes] : files) r.before.files[kRecv + name] = bytes;
  if (fail_at > 0) faulty.FailCall(fail_at, fault);
  std::vector<ShortString> params = {"C:\\BBS", "0", "1", "2400"};
  r.exit_code = RunToEnd([&] { RunQuendrix(m, *rs, params); });
  r.console = tm.console.transcript();
  r.caller = tm.caller.received();
  r.ops = label.ops();
  for (LabelDos::Op& op : r.ops) {  // host paths below the machine's root, from "/"
    for (size_t at; (at = op.path.find(tm.dir.path)) != std::string::npos;) {
      op.path.erase(at, tm.dir.path.size());
    }
  }
  r.faulty_calls = faulty.calls();
  r.injected = faulty.faults_injected();
  r.after = TakeSnapshot(tm.dir.path);
  r.transferred = !tm.child.calls.empty();
  r.check = CheckProblems(tm.dos);
  if (rerun) r.rerun = Rerun(tm, m, rs, files, r.transferred);
  return r;
}

const char* FaultName(Fault f) {
  switch (f) {
    case Fault::kFileNotFound:
      return "not found";
    case Fault::kAccessDenied:
      return "denied";
    case Fault::kDiskFull:
      return "disk full";
    case Fault::kIoError:
      return "EIO";
    case Fault::kShortRead:
      return "short read";
    case Fault::kCutWrite:
      return "cut write";
  }
  return "?";
}

// Runtime error codes a fault may lead to.
std::set<int> CodesOf(Fault f) {
  switch (f) {
    case Fault::kFileNotFound:
      return {2};
    case Fault::kAccessDenied:
      return {5};
    case Fault::kDiskFull:
      return {101};
    case Fault::kIoError:
      return {30, 101};
    case Fault::kShortRead:
      return {100};
    case Fault::kCutWrite:
      return {101};
  }
  return {};
}

int Count(const std::string& haystack, const std::string& needle) {
  int n = 0;
  for (size_t p = haystack.find(needle); p != std::string::npos; p = haystack.find(needle, p + 1)) {
    ++n;
  }
  return n;
}

// A text with the random part of the machine's temporary names (".qx-" and
// six characters) made "??????", so that runs compare.
std::string Stable(std::string text) {
  for (size_t at = text.find(".qx-"); at != std::string::npos; at = text.find(".qx-", at + 1)) {
    text.replace(at + 4, std::min<size_t>(6, text.size() - at - 4), "??????");
  }
  return text;
}

std::string Record(const std::string& image, size_t n, size_t size) {
  return image.size() >= (n + 1) * size ? image.substr(n * size, size) : std::string();
}

// The clean run's results, against which every faulty run is judged.
struct Reference {
  std::string listing_before, listing_after, verbose_before, verbose_after;
  std::map<std::string, std::set<std::string>> entries;  // file name -> allowed entry images
  std::map<std::string, std::string> received;           // file name -> bytes
};

std::string PlainName(const std::string& padded) {
  std::string out;
  for (char c : padded) {
    if (c != ' ') out += c;
  }
  return out;
}

Reference MakeReference(const SessionRun& clean) {
  Reference ref;
  ref.listing_before = *clean.before.Get(kListing);
  ref.listing_after = *clean.after.Get(kListing);
  ref.verbose_before = *clean.before.Get(kVerbose);
  ref.verbose_after = *clean.after.Get(kVerbose);
  for (size_t n = 1; n <= std::size(kUploads); ++n) {
    std::string image = Record(ref.listing_after, n, kListingRecordSize);
    std::span<const uint8_t, kListingRecordSize> bytes(
        reinterpret_cast<const uint8_t*>(image.data()), kListingRecordSize);
    FileEntryRecord e = DecodeFileEntryRecord(bytes);
    const std::string name = PlainName(e.FileName.str());
    ref.entries[name].insert(image);
    // Without its picture size (a failed probe), the description is the
    // caller's text alone.
    const std::string description = e.Description.str();
    if (description.starts_with("(")) {
      e.Description = description.substr(description.find(')') + 2);
      std::string other(kListingRecordSize, '\0');
      EncodeFileEntryRecord(e, std::span<uint8_t, kListingRecordSize>(
                                   reinterpret_cast<uint8_t*>(other.data()), kListingRecordSize));
      ref.entries[name].insert(other);
    }
  }
  for (const char* name : kUploads) ref.received[name] = *clean.before.Get(kRecv + name);
  return ref;
}

struct Verdict {
  std::string outcome;
  std::vector<std::string> problems, notes;
};

// The listing: old, or whole new entries on top of the old ones.  Gives
// the names listed anew and their verbose pointers.
void CheckListing(const Reference& ref, const SessionRun& r, Verdict& v,
                  std::map<std::string, int32_t>* listed) {
  const std::string* now = r.after.Get(kListing);
  if (now == nullptr) {
    v.problems.push_back("listing lost");
    return;
  }
  if (*now == ref.listing_before) return;
  const size_t rs = kListingRecordSize;
  const std::string old_entries = ref.listing_before.substr(rs);
  if (now->size() < ref.listing_before.size() || now->size() % rs != 0 ||
      !now->ends_with(old_entries)) {
    v.problems.push_back("listing half-written");
    return;
  }
  const size_t added = (now->size() - ref.listing_before.size()) / rs;
  const int16_t old_count =
      GetI16(reinterpret_cast<const uint8_t*>(ref.listing_before.data()) + 79);
  std::string header = ref.listing_before.substr(0, rs);
  PutLE(header, 79, old_count + static_cast<int>(added), 2);
  if (now->substr(0, rs) != header) v.problems.push_back("listing count wrong");
  for (size_t n = 1; n <= added; ++n) {
    std::string image = now->substr(n * rs, rs);
    FileEntryRecord e = DecodeFileEntryRecord(std::span<const uint8_t, kListingRecordSize>(
        reinterpret_cast<const uint8_t*>(image.data()), kListingRecordSize));
    const std::string name = PlainName(e.FileName.str());
    auto it = ref.entries.find(name);
    if (it == ref.entries.end() || !it->second.contains(image) || listed->contains(name)) {
      v.problems.push_back("listing entry " + std::to_string(n) + " wrong");
      continue;
    }
    (*listed)[name] = e.VerbosePointer;
  }
}

// VERBOSE.DAT: every record old, free or as the clean run wrote it; every
// entry's extended description is there.
void CheckVerbose(const Reference& ref, const SessionRun& r,
                  const std::map<std::string, int32_t>& listed, Verdict& v) {
  const std::string* now = r.after.Get(kVerbose);
  if (now == nullptr) {
    v.problems.push_back("VERBOSE.DAT lost");
    return;
  }
  const size_t rs = kVerboseRecordSize;
  if (now->size() % rs != 0 ||
      now->size() > std::max(ref.verbose_after.size(), ref.verbose_before.size())) {
    v.problems.push_back("VERBOSE.DAT half-written");
    return;
  }
  const size_t first_line = kWideLayout.verbose.fields.front().offset;
  for (size_t n = 0; n * rs < now->size(); ++n) {
    std::string rec = now->substr(n * rs, rs);
    if (rec[first_line] != 0 && rec != Record(ref.verbose_before, n, rs) &&
        rec != Record(ref.verbose_after, n, rs)) {
      v.problems.push_back("VERBOSE.DAT record " + std::to_string(n) + " mixed");
    }
  }
  for (const auto& [name, pointer] : listed) {
    if (pointer < 0) continue;
    if (Record(*now, pointer, rs) != Record(ref.verbose_after, pointer, rs)) {
      v.problems.push_back(name + ": its extended description is missing");
    }
  }
}

// The received files: in the receiving directory, or complete in the area.
void CheckReceived(const Reference& ref, const SessionRun& r, Verdict& v) {
  if (!r.transferred) return;  // nothing was received
  for (const auto& [name, bytes] : ref.received) {
    const std::string* in_recv = r.after.Get(kRecv + name);
    const std::string* in_area = r.after.Get(kArea + name);
    if (in_recv != nullptr && *in_recv != bytes) v.problems.push_back(name + " changed in place");
    if (in_area != nullptr && *in_area != bytes) v.problems.push_back(name + " half-moved");
    if (in_recv == nullptr && in_area == nullptr) v.problems.push_back(name + " lost");
  }
}

// Files neither there before nor after the clean run (left-over work and
// partial files), and the transfer log's state.
void NoteLeftovers(const SessionRun& clean, const SessionRun& r, Verdict& v) {
  for (const auto& [rel, bytes] : r.after.files) {
    if (clean.before.Get(rel) == nullptr && clean.after.Get(rel) == nullptr) {
      v.notes.push_back("left " + Stable(rel));
    }
  }
  const std::string* log = r.after.Get(kLog);
  if (log == nullptr || (*log != kDszLog && *log != kDszLogFiltered)) v.notes.push_back("log cut");
}

// The end the program owes for this case.  The notice names the file of
// the failed operation.
void CheckEnd(const LabelDos::Op& op, Fault fault, const SessionRun& r,
              const std::map<std::string, int32_t>& listed, Verdict& v) {
  const std::string closing = "Exiting with ERRORLEVEL " + std::to_string(kTransferExit);
  const size_t notice = r.console.find("Runtime error ");
  if (notice != std::string::npos) {
    const int n = std::atoi(r.console.c_str() + notice + 14);
    v.outcome = "runtime error " + std::to_string(n);
    if (n != r.exit_code) v.problems.push_back("exit " + std::to_string(r.exit_code));
    if (!CodesOf(fault).contains(n)) v.problems.push_back("not this fault's code");
    const std::string line =
        Stable(r.console.substr(notice, r.console.find('\r', notice) - notice));
    if (!op.path.empty() && line.find(Stable(op.path)) == std::string::npos) {
      v.problems.push_back("the notice names another file: " + line);
    }
    // Whatever failed, a delivery is one commit: each upload is untouched
    // in the receiving directory or in its area with its entry.
    for (const char* name : kUploads) {
      const bool moved = r.after.Get(kArea + name) != nullptr;
      const bool left = r.after.Get(kRecv + name) != nullptr;
      if (moved != listed.contains(name) || (moved && left)) {
        v.problems.push_back(std::string(name) + " half delivered");
      }
    }
    return;
  }
  if (r.exit_code == 6) {
    v.outcome = "exit 6";
    const bool context = op.path.ends_with("STATUS.DAT") || op.path.ends_with("LASTON.DAT") ||
                         op.path.ends_with("USER.LST");
    if (op.kind != DosOp::kOpen || !context) v.problems.push_back("exit 6 for another file");
    return;
  }
  if (!r.transferred && r.exit_code == 0 &&
      r.console.find("File Not Found.") != std::string::npos &&
      r.console.find("Exiting with ERRORLEVEL 0") != std::string::npos) {
    v.outcome = "no transfer, exit 0";  // the transfer program was not found
    return;
  }
  if (r.exit_code == kTransferExit && r.console.find(closing) != std::string::npos) {
    int voided = 0, offered = 0;
    for (const char* name : kUploads) {
      const bool moved = r.after.Get(kArea + name) != nullptr;
      const bool left = r.after.Get(kRecv + name) != nullptr;
      const bool processed =
          r.caller.find("Processing file \"" + std::string(name) + "\"") != std::string::npos;
      if (processed) ++offered;
      if (moved && listed.contains(name) && !left && processed) continue;
      if (!moved && !listed.contains(name) && left) {
        voided += processed;
        continue;
      }
      // The source's name held another file at the last step: that file
      // is left alone, and the local screen says so.
      if (moved && listed.contains(name) && left &&
          r.console.find("Not the file that was received: C:\\BBS\\TEMP\\2\\" +
                         std::string(name)) != std::string::npos) {
        continue;
      }
      v.problems.push_back(std::string(name) + " neither stored nor voided");
    }
    const int told = Count(r.caller, "uploaded voided.");
    v.outcome = voided == 0 ? "completed" : "completed, " + std::to_string(voided) + " voided";
    if (offered < 3) v.outcome += ", " + std::to_string(3 - offered) + " not offered";
    if (told != voided) v.problems.push_back("caller told " + std::to_string(told) + " voided");
    if (Count(r.console, "Error opening ") > 0) v.notes.push_back("move error line");
    return;
  }
  v.outcome = "exit " + std::to_string(r.exit_code);
  v.problems.push_back("an end the program does not owe");
}

Verdict Judge(const SessionRun& clean, const Reference& ref, const LabelDos::Op& op, Fault fault,
              const SessionRun& r) {
  Verdict v;
  std::map<std::string, int32_t> listed;
  CheckListing(ref, r, v, &listed);
  CheckVerbose(ref, r, listed, v);
  CheckReceived(ref, r, v);
  CheckEnd(op, fault, r, listed, v);
  NoteLeftovers(clean, r, v);
  for (const std::string& p : r.check) v.problems.push_back("--check: " + p);
  for (const std::string& note : v.notes) {
    // A transfer log cut by a failed rewrite, or a partial copy left in an
    // area by a run that ended during the move, is a broken outcome.
    if (note == "log cut" || note.starts_with("left " + kArea)) {
      v.problems.push_back(note);
    }
  }
  return v;
}

std::string Join(const std::vector<std::string>& items) {
  std::string out;
  for (const std::string& s : items) out += (out.empty() ? "" : "; ") + s;
  return out;
}

const SessionRun& CleanRun(Copies copies = Copies::kUnnamed) {
  // Each is run the first time it is asked for.
  if (copies == Copies::kHidden) {
    static const SessionRun hidden = RunSession(0, Fault::kFileNotFound, false, Copies::kHidden);
    return hidden;
  }
  static const SessionRun unnamed = RunSession(0, Fault::kFileNotFound);
  return unnamed;
}

// The judge itself: each way of breaking the files or the end, made by hand
// on the clean run's results, is found.
TEST(FaultMatrix, TheChecksFindBrokenFiles) {
  const SessionRun& clean = CleanRun();
  ASSERT_EQ(clean.exit_code, kTransferExit) << clean.console;
  const Reference ref = MakeReference(clean);
  const size_t ls = kListingRecordSize, vs = kVerboseRecordSize;
  struct Case {
    const char* name;
    std::function<void(SessionRun&)> breakage;
    std::string problem;
  };
  const Case cases[] = {
      {"listing cut inside an entry",
       [&](SessionRun& r) { r.after.files[kListing].resize(ref.listing_after.size() - 10); },
       "listing half-written"},
      {"entries added, count kept",
       [&](SessionRun& r) { r.after.files[kListing].replace(0, ls, ref.listing_before, 0, ls); },
       "listing count wrong"},
      {"an old entry overwritten", [&](SessionRun& r) { r.after.files[kListing].back() ^= 1; },
       "listing half-written"},
      {"VERBOSE.DAT record half new",
       [&](SessionRun& r) {
         std::string& v = r.after.files[kVerbose];
         for (size_t n = 0; n * vs < v.size(); ++n) {
           if (Record(v, n, vs) != Record(ref.verbose_before, n, vs)) v[n * vs + vs - 1] ^= 1;
         }
       },
       "mixed"},
      {"extended description not written",
       [&](SessionRun& r) { r.after.files[kVerbose] = ref.verbose_before; },
       "extended description is missing"},
      {"VERBOSE.DAT cut", [&](SessionRun& r) { r.after.files[kVerbose].pop_back(); },
       "VERBOSE.DAT half-written"},
      {"a moved file cut", [&](SessionRun& r) { r.after.files[kArea + "PIC.GIF"].resize(100); },
       "PIC.GIF half-moved"},
      {"a received file gone", [&](SessionRun& r) { r.after.files.erase(kArea + "README.ZIP"); },
       "README.ZIP lost"},
      {"moved but not listed", [&](SessionRun& r) { r.after.files[kListing] = ref.listing_before; },
       "NOTES.TXT neither stored nor voided"},
      {"voided without telling the caller",
       [&](SessionRun& r) {
         r.after.files.erase(kArea + "PIC.GIF");
         r.after.files[kRecv + "PIC.GIF"] = ref.received.at("PIC.GIF");
         std::string& l = r.after.files[kListing];
         for (size_t n = 1; n * ls < l.size(); ++n) {
           if (l.compare(n * ls + 1, 3, "PIC") == 0) l.erase(n * ls, ls);
         }
         PutLE(l, 79, GetI16(reinterpret_cast<const uint8_t*>(l.data()) + 79) - 1, 2);
       },
       "caller told 0 voided"},
      {"a runtime error with another code",
       [&](SessionRun& r) {
         r.console += "Runtime error 5: writing C:\\BBS\\DATA\\PLAIN.Dir";
         r.exit_code = 5;
       },
       "not this fault's code"},
      {"a notice naming another file",
       [&](SessionRun& r) {
         r.console += "Runtime error 101: writing C:\\BBS\\DATA\\VERBOSE.DAT";
         r.exit_code = 101;
       },
       "the notice names another file"},
      {"a runtime error after the move, before the entry",
       [&](SessionRun& r) {
         r.after.files[kListing] = ref.listing_before;
         r.console += "Runtime error 101: writing C:\\BBS\\DATA\\PLAIN.Dir";
         r.exit_code = 101;
       },
       "NOTES.TXT half delivered"},
      {"a door stop", [&](SessionRun& r) { r.exit_code = 0; }, "an end the program does not owe"},
      {"a fault the inspector finds",
       [&](SessionRun& r) {
         r.check.push_back("area 0, record 1: file C:\\FILES\\PLAIN\\X is missing");
       },
       "--check: area 0"},
      {"exit 6 for another file", [&](SessionRun& r) { r.exit_code = 6; },
       "exit 6 for another file"},
  };
  const LabelDos::Op op{DosOp::kWrite, "C:\\BBS\\DATA\\PLAIN.Dir"};
  EXPECT_EQ(Join(Judge(clean, ref, op, Fault::kIoError, clean).problems), "");
  for (const Case& c : cases) {
    SessionRun broken = clean;
    c.breakage(broken);
    const std::string problems = Join(Judge(clean, ref, op, Fault::kIoError, broken).problems);
    EXPECT_NE(problems.find(c.problem), std::string::npos) << c.name << ": " << problems;
  }
}

// Every operation of the clean session failed in turn with every fault,
// each followed by a session that must leave the base sound; the table
// goes to `report` in the build directory.
void EveryOperationFailsInTurn(Copies copies, const char* report) {
  const SessionRun& clean = CleanRun(copies);
  ASSERT_EQ(clean.exit_code, kTransferExit) << clean.console;
  ASSERT_EQ(clean.injected, 0);
  ASSERT_EQ(static_cast<int>(clean.ops.size()), clean.faulty_calls);
  // The clean session stored all three uploads, one with its extended lines.
  const Reference ref = MakeReference(clean);
  ASSERT_EQ(ref.listing_after.size(), ref.listing_before.size() + 3 * kListingRecordSize);
  ASSERT_NE(ref.verbose_after, ref.verbose_before);
  for (const char* name : kUploads) {
    ASSERT_EQ(clean.after.Get(kArea + name) != nullptr, true) << name;
    ASSERT_EQ(ref.entries.at(name).empty(), false) << name;
  }

  std::ostringstream table;
  table << "Fault matrix: " << clean.ops.size() << " file operations in the clean session\n";
  table << "  op kind       path                                 fault       outcome"
           "                  consistent  notes\n";
  int cases = 0, failures = 0, log_cut = 0, leftovers = 0;
  std::map<std::string, int> outcomes;
  for (size_t i = 0; i < clean.ops.size(); ++i) {
    const LabelDos::Op& op = clean.ops[i];
    if (op.kind == DosOp::kFindClose || op.kind == DosOp::kCurrentDrive) continue;  // never fail
    for (Fault fault : {Fault::kFileNotFound, Fault::kAccessDenied, Fault::kDiskFull,
                        Fault::kIoError, Fault::kShortRead}) {
      if (fault == Fault::kShortRead && op.kind != DosOp::kRead) continue;  // no effect
      const SessionRun r = RunSession(static_cast<int>(i) + 1, fault, true, copies);
      Verdict v = Judge(clean, ref, op, fault, r);
      if (r.injected != 1) v.problems.push_back("the fault was not injected");
      for (const std::string& p : r.rerun) v.problems.push_back("then: " + p);
      ++cases;
      ++outcomes[v.outcome];
      for (const std::string& note : v.notes) {
        if (note == "log cut") ++log_cut;
        if (note.starts_with("left ")) ++leftovers;
      }
      const bool ok = v.problems.empty();
      if (!ok) ++failures;
      char line[400];
      std::snprintf(line, sizeof line, "%4zu %-10s %-36.36s %-11s %-24s %-11s %s\n", i + 1,
                    DosOpName(op.kind), Stable(op.path).c_str(), FaultName(fault),
                    v.outcome.c_str(), ok ? "yes" : "NO", Join(ok ? v.notes : v.problems).c_str());
      table << line;
      if (!ok)
        ADD_FAILURE() << "operation " << i + 1 << " (" << DosOpName(op.kind) << " " << op.path
                      << "), " << FaultName(fault) << ": " << Join(v.problems);
    }
  }
  table << cases << " cases, " << failures << " inconsistent, " << log_cut
        << " with the transfer log cut, " << leftovers << " left-over work files; outcomes:";
  for (const auto& [outcome, n] : outcomes) table << " " << outcome << " " << n << ";";
  table << "\n";
  std::cout << table.str();
  std::ofstream(std::string(QX_BUILD_DIR) + "/" + report) << table.str();
  EXPECT_EQ(failures, 0);
}

TEST(FaultMatrix, EveryOperationOfASessionFailsInTurn) {
  EveryOperationFailsInTurn(Copies::kUnnamed, "fault_matrix.txt");
}

TEST(FaultMatrix, EveryOperationOfASessionFailsInTurnWithHiddenCopies) {
  EveryOperationFailsInTurn(Copies::kHidden, "fault_matrix_hidden.txt");
}

}  // namespace
}  // namespace qx
