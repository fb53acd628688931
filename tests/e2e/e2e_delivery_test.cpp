// Uploads delivered as one commit, on the built door.  strace stops the
// door at chosen system calls of the first upload's delivery: SIGKILL at
// each step (the source's open, after the copy, after its flush, after the
// rename, after the extended description's write, at the listing's rename,
// after the listing commit, after the erase, between the link and the
// unlink of a rename done without rename-without-replace), EIO from each
// flush, rename and erase of it (a power loss that the disk reports) and a
// full disk at its copy and its extended description's write (a full disk
// at every write is the fault matrix's, tests/mainseq).  A second session on the same BBS then runs
// to its end, and every upload must be in exactly one place: complete in its area with exactly one
// entry and its extended description (qxinspect
// --check sound, so no VERBOSE.DAT record that no entry names; the listing
// naming it once), with nothing left in the receiving directory and no
// intent record or hidden file behind.
//
// The moments are found in a clean traced session of the same BBS: the
// n-th call of the system call that begins the step, counted as strace
// counts for `when=`.  Also here: a target name that is taken but not
// writable is refused before anything is copied, and hidden copies that a
// killed run left are swept while a live run's copy stays.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <cstring>
#include <fstream>
#include <regex>
#include <sstream>

#include "e2e/e2e_hostile_kit.h"

namespace qx::e2e {
namespace {

using namespace hostile;  // NOLINT: the shared test kit

const std::map<std::string, std::string>& Uploads() {
  static const std::map<std::string, std::string> files = {{"ALPHA.ZIP", RandomBytes(60000, 7)},
                                                           {"BETA.TXT", RandomBytes(3000, 8)}};
  return files;
}

// One session on `bed`'s BBS with the uploads given, the door started
// under `prefix` (a tracer) when there is one; the door's exit code.
// `through`, when given, is the same BBS as another host reaches it.
int Session(Bed& bed, const std::vector<std::string>& prefix, bool put_uploads = true,
            std::function<Reply(const std::string&)> describe = nullptr,
            const Bbs* through = nullptr) {
  const Bbs& bbs = through ? *through : bed.bbs();
  if (put_uploads) {
    for (const auto& [name, bytes] : Uploads()) WriteFile(bbs.receive() + "/" + name, bytes);
  }
  SpawnSpec setup = DoorSpec(bbs, bed.work());
  setup.argv.insert(setup.argv.begin(), prefix.begin(), prefix.end());
  if (!prefix.empty()) {
    // The leak checker of a sanitizer build cannot work under ptrace.
    const char* asan = std::getenv("ASAN_OPTIONS");
    setup.env["ASAN_OPTIONS"] =
        std::string(asan ? asan : "") + (asan && *asan ? ":" : "") + "detect_leaks=0";
  }
  StdioDoor session(setup);
  Dialogue talk(session.caller, false);
  talk.tolerate_gone = true;
  if (describe) talk.describe = describe;
  talk.Run();
  std::optional<int> code = session.door.Wait();
  return code ? *code : -1;
}

// Each upload described with an extended line, so that every delivery
// writes VERBOSE.DAT.
Reply Described(const std::string& file) {
  return Reply{"About " + file, {"an extended line"}};
}

// The 1-based count, among the calls named `call` in the trace, of the
// first one whose line contains `needle` (after the `after`-th line that
// contains `after_needle`, when given); 0 when none.
int Ordinal(const std::string& trace, const std::string& call, const std::string& needle) {
  std::istringstream in(trace);
  int n = 0;
  for (std::string line; std::getline(in, line);) {
    if (line.rfind(call + "(", 0) != 0) continue;
    ++n;
    if (line.find(needle) != std::string::npos) return n;
  }
  return 0;
}

enum class Copies { kEither, kUnnamed, kHidden };

struct Moment {
  const char* name;
  const char* call;    // the system call at whose entry the door is stopped
  const char* needle;  // what its traced line holds (paths below the BBS)
  const char* action;  // strace's: signal=SIGKILL, error=EIO, error=ENOSPC
  int first_code;      // the stopped session's exit code
  // A fault injected into every call of its kind in both sessions traced,
  // such as "renameat2:error=EINVAL" (no rename without replace); or none.
  const char* always = nullptr;
  // The one file (below the BBS) whose calls alone are traced and counted,
  // for a call that other files see a varying number of times (write); or
  // none.
  const char* only = nullptr;
  // The kind of copy the moment is in: either, or only where the area's
  // file system makes copies without a name, or only where it cannot.
  Copies copies = Copies::kEither;
};

// The first upload in name order is ALPHA.ZIP; each has an extended
// description.  Opens and erases of a received file are relative to the
// receiving directory ("…/TEMP/2>, \"ALPHA.ZIP\"").
constexpr const char* kSource = "/TEMP/2>, \"ALPHA.ZIP\"";
constexpr int kKilled = 137, kIoError = 101, kVoided = 0;
// The copy in the area, named or not: "…/FILES/GENERAL/.qx-Ab12Cd>" or
// "…/FILES/GENERAL/#1234 (deleted)>"; the directory itself is "…/GENERAL>".
constexpr const char* kCopy = "/FILES/GENERAL/";

// Whether the file system of `dir` makes files without a name (O_TMPFILE),
// as the door's copies are then made.
bool MakesUnnamedFiles(const std::string& dir) {
  const int fd = ::open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd >= 0) ::close(fd);
  return fd >= 0;
}
const Moment kMoments[] = {
    {"KillAtTheSourcesOpen", "openat", kSource, "signal=SIGKILL", kKilled},
    {"KillAfterTheCopy", "fsync", kCopy, "signal=SIGKILL", kKilled},
    {"KillAfterTheFlush", "fsync", ".dlv>", "signal=SIGKILL", kKilled},
    {"KillAtTheCopysNaming", "linkat", kCopy, "signal=SIGKILL", kKilled, nullptr, nullptr,
     Copies::kUnnamed},
    {"KillAfterTheRename", "fsync", "/FILES/GENERAL>", "signal=SIGKILL", kKilled},
    {"KillAfterTheVerboseWrite", "fsync", "/DATA/VERBOSE.DAT>", "signal=SIGKILL", kKilled},
    {"KillAtTheListingsRename", "rename", "/DATA/.GENERAL.Dir.", "signal=SIGKILL", kKilled},
    {"KillAfterTheListingCommit", "unlinkat", kSource, "signal=SIGKILL", kKilled},
    {"KillAfterTheErase", "unlinkat", ".dlv\"", "signal=SIGKILL", kKilled},
    {"KillBeforeTheLinkFallbacksUnlink", "unlink", "/FILES/GENERAL/.qx-", "signal=SIGKILL", kKilled,
     "renameat2:error=EINVAL", nullptr, Copies::kHidden},
    {"PowerLossAtTheCopysFlush", "fsync", kCopy, "error=EIO", kIoError},
    {"PowerLossAtTheIntentsFlush", "fsync", ".dlv>", "error=EIO", kIoError},
    {"PowerLossAtTheAreasFlush", "fsync", "/FILES/GENERAL>", "error=EIO", kIoError},
    {"PowerLossAtTheVerboseFlush", "fsync", "/DATA/VERBOSE.DAT>", "error=EIO", kIoError},
    {"PowerLossAtTheListingsFlush", "fsync", "/DATA/.GENERAL.Dir.", "error=EIO", kIoError},
    {"PowerLossAtTheReceiveDirsFlush", "fsync", "/TEMP/2>", "error=EIO", kIoError},
    {"IoErrorAtTheListingsRename", "rename", "/DATA/.GENERAL.Dir.", "error=EIO", kIoError},
    {"IoErrorAtTheSourcesErase", "unlinkat", kSource, "error=EIO", kIoError},
    {"DiskFullAtTheCopy", "copy_file_range", kCopy, "error=ENOSPC", kVoided},
    {"DiskFullAtTheVerboseWrite", "write", "/DATA/VERBOSE.DAT>", "error=ENOSPC", kIoError, nullptr,
     "DATA/VERBOSE.DAT"},
};

void PrintTo(const Moment& m, std::ostream* os) {
  *os << m.name;
}

// Every upload complete in area 0's directory with exactly one entry and
// its extended description, the file base sound (no VERBOSE.DAT record that
// no entry names), and nothing of the deliveries left behind.
void ExpectDelivered(const Bbs& bbs) {
  for (const std::string& p : Problems(bbs)) ADD_FAILURE() << "--check: " << p;
  nlohmann::json listing = Inspect(bbs, 0);
  ASSERT_FALSE(listing.is_null());
  std::map<std::string, int> entries;
  std::map<std::string, nlohmann::json> verbose;
  for (const auto& e : listing["entries"]) {
    std::string name = e["FileName"].get<std::string>();
    name.erase(std::remove(name.begin(), name.end(), ' '), name.end());
    ++entries[name];
    verbose[name] = e["verbose"];
  }
  for (const auto& [name, bytes] : Uploads()) {
    EXPECT_EQ(entries[name], 1) << name;
    EXPECT_EQ(verbose[name], nlohmann::json::array({"an extended line"})) << name;
    EXPECT_EQ(ReadFile(bbs.area_dir("GENERAL") + "/" + name), bytes) << name;
    EXPECT_FALSE(fs::exists(bbs.receive() + "/" + name)) << name;
  }
  for (const std::string& dir : {bbs.Path("DATA"), bbs.area_dir("GENERAL"), bbs.receive()}) {
    for (const auto& e : fs::directory_iterator(dir)) {
      std::string n = e.path().filename();
      EXPECT_NE(n.rfind(".qx-", 0), 0u) << "left behind: " << e.path();
    }
  }
}

// strace for the moment: the call traced (and any always tampered with).
std::vector<std::string> Trace(const std::string& out, const Moment& m, const Bed& bed) {
  // A call is tampered with only while it is traced.
  std::string traced = m.call;
  if (m.always != nullptr) {
    traced += "," + std::string(m.always).substr(0, std::strcspn(m.always, ":"));
  }
  std::vector<std::string> argv = {"/usr/bin/strace", "-o", out, "-y", "-e", "trace=" + traced};
  if (m.always != nullptr) argv.insert(argv.end(), {"-e", std::string("inject=") + m.always});
  if (m.only != nullptr) argv.insert(argv.end(), {"-P", bed.bbs().Path(m.only)});
  return argv;
}

// Beds made under `base` (TempDir's TMPDIR) while it lives.
class BedsUnder {
 public:
  explicit BedsUnder(const std::string& base) {
    const char* old = std::getenv("TMPDIR");
    had_ = old != nullptr;
    if (had_) old_ = old;
    if (!base.empty()) ::setenv("TMPDIR", base.c_str(), 1);
  }
  ~BedsUnder() {
    if (had_) {
      ::setenv("TMPDIR", old_.c_str(), 1);
    } else {
      ::unsetenv("TMPDIR");
    }
  }

 private:
  bool had_ = false;
  std::string old_;
};

// The session stopped at the moment, then the next one on the same BBS.
// With `mounts`, the BBS lies on the first with DOS paths on drive E:, the
// stopped session runs through the first and the next through the second,
// as another host that shares the file base would settle it.
void StopThenRerun(const Moment& m, const std::vector<std::string>& mounts) {
  BedsUnder under(mounts.empty() ? "" : mounts[0]);
  const std::vector<std::string> options =
      mounts.empty() ? std::vector<std::string>{} : std::vector<std::string>{"--drive", "E"};
  int when = 0;
  {
    Bed clean("deliver-clean", options);
    const bool unnamed = MakesUnnamedFiles(clean.bbs().area_dir("GENERAL"));
    if (m.copies != Copies::kEither && unnamed != (m.copies == Copies::kUnnamed)) {
      GTEST_SKIP() << "the area's file system makes " << (unnamed ? "unnamed" : "only hidden")
                   << " copies";
    }
    const std::string trace = clean.work() + "/trace";
    ASSERT_EQ(Session(clean, Trace(trace, m, clean), true, Described), 0) << clean.Diagnostics();
    when = Ordinal(ReadFile(trace), m.call, m.needle);
    ASSERT_GT(when, 0) << "no " << m.call << " with " << m.needle << " in:\n" << ReadFile(trace);
  }
  Bed bed("deliver", options);
  std::vector<std::string> strace = Trace("/dev/null", m, bed);
  strace.insert(strace.end(), {"-e", std::string("inject=") + m.call + ":" + m.action +
                                         ":when=" + std::to_string(when)});
  EXPECT_EQ(Session(bed, strace, true, Described), m.first_code) << bed.Diagnostics();
  std::optional<Bbs> other;
  if (!mounts.empty()) {
    const std::string root = mounts[1] + bed.bbs().root.substr(mounts[0].size());
    other = Bbs{root, {{"QUENDRIX_DRIVE_E", root}}};
  }
  EXPECT_EQ(Session(bed, {}, false, Described, other ? &*other : nullptr), 0) << bed.Diagnostics();
  ExpectDelivered(bed.bbs());
}

class KillThenRerun : public ::testing::TestWithParam<Moment> {};

TEST_P(KillThenRerun, LeavesEveryUploadInOnePlaceWithOneEntry) {
  StopThenRerun(GetParam(), {});
}

INSTANTIATE_TEST_SUITE_P(Delivery, KillThenRerun, ::testing::ValuesIn(kMoments),
                         [](const auto& info) { return std::string(info.param.name); });

// The same on two mounts of one network file system; skipped without them.
class KilledDelivery : public ::testing::TestWithParam<Moment> {};

TEST_P(KilledDelivery, SettledThroughTheOtherMount) {
  const std::vector<std::string> mounts = ShareMounts();
  if (mounts.size() < 2) GTEST_SKIP() << "QX_SHARE_MOUNTS does not name two mounts";
  StopThenRerun(GetParam(), mounts);
}

INSTANTIATE_TEST_SUITE_P(SharedMounts, KilledDelivery, ::testing::ValuesIn(kMoments),
                         [](const auto& info) { return std::string(info.param.name); });

// A target name that is taken by something the door may not write: the
// move refuses it at once, before a byte is copied (no percentage shown),
// and the upload stays in the receiving directory.
TEST(Delivery, ATakenTargetNameIsRefusedBeforeTheCopy) {
  struct Case {
    const char* what;
    std::function<void(const std::string& path)> take;
  } cases[] = {
      {"a read-only file", [](const std::string& p) { WriteFile(p, "theirs", 0444); }},
      {"a directory", [](const std::string& p) { fs::create_directory(p); }},
      {"another owner's file",
       [](const std::string& p) {
         WriteFile(p, "theirs", 0444);
         if (::chown(p.c_str(), 65534, 65534) != 0) { /* not root: the mode does it */
         }
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Bed bed("deliver-taken");
    const std::string target = bed.bbs().area_dir("GENERAL") + "/ALPHA.ZIP";
    c.take(target);
    ASSERT_EQ(Session(bed, {}), 0) << bed.Diagnostics();
    const std::string transcript = ReadFile(bed.work() + "/transcript");
    const std::string progress = "\" - Progress:   0%\b\b\b\b";
    size_t at = transcript.find(progress);
    ASSERT_NE(at, std::string::npos);
    EXPECT_EQ(transcript.substr(at + progress.size(), 36), "Error moving file - uploaded voided.");
    EXPECT_EQ(ReadFile(bed.bbs().receive() + "/ALPHA.ZIP"), Uploads().at("ALPHA.ZIP"));
    EXPECT_NE(ReadFile(bed.work() + "/console.log").find("Error opening target file: "),
              std::string::npos);
  }
}

// A listing whose count is damaged is found before the move: each upload
// stays in the receiving directory, the listing and VERBOSE.DAT keep every
// byte (no extended description that no entry points to), and the caller is
// told the upload was voided.
TEST(Delivery, ADamagedListingVoidsTheUploadBeforeTheMove) {
  struct Case {
    const char* what;
    int16_t count;
  } cases[] = {{"a negative count", -3}, {"a count beyond the file", 500}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Bed bed("deliver-damaged");
    nlohmann::json areas = Inspect(bed.bbs());
    ASSERT_FALSE(areas.is_null());
    const std::string listing = areas["areas"][0]["listing_path"].get<std::string>();
    const std::string verbose = bed.bbs().Path("DATA/VERBOSE.DAT");
    std::string bytes = ReadFile(listing);
    ASSERT_GE(bytes.size(), 146u);
    bytes[79] = static_cast<char>(c.count & 0xFF);
    bytes[80] = static_cast<char>((c.count >> 8) & 0xFF);
    ASSERT_TRUE(WriteFile(listing, bytes));
    const std::string verbose_before = ReadFile(verbose);
    ASSERT_EQ(Session(bed, {}, true,
                      [](const std::string& f) {
                        return Reply{"About " + f, {"an extended line"}};
                      }),
              0)
        << bed.Diagnostics();
    EXPECT_EQ(ReadFile(listing), bytes);
    EXPECT_EQ(ReadFile(verbose), verbose_before);
    for (const auto& [name, content] : Uploads()) {
      EXPECT_EQ(ReadFile(bed.bbs().receive() + "/" + name), content) << name;
      EXPECT_FALSE(fs::exists(bed.bbs().area_dir("GENERAL") + "/" + name)) << name;
    }
    const std::string transcript = ReadFile(bed.work() + "/transcript");
    size_t voided = 0;
    for (size_t at = 0; (at = transcript.find("uploaded voided.", at)) != std::string::npos; ++at) {
      ++voided;
    }
    EXPECT_EQ(voided, Uploads().size());
    EXPECT_NE(ReadFile(bed.work() + "/console.log").find("Listing is damaged"), std::string::npos);
  }
}

// A received file of 3 GiB shows its size in the list and the totals (the
// directory search's 32 bits read unsigned).  Its target name is taken, so
// nothing of it is copied.
TEST(Delivery, SizesOfTwoToFourGigabytesShowAsTheyAre) {
  Bed bed("deliver-big");
  const std::string big = bed.bbs().receive() + "/BIG.BIN";
  int fd = ::open(big.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::ftruncate(fd, 3LL << 30), 0);  // sparse
  ::close(fd);
  fs::create_directory(bed.bbs().area_dir("GENERAL") + "/BIG.BIN");
  ASSERT_EQ(Session(bed, {}, false), 0) << bed.Diagnostics();
  const std::string transcript = ReadFile(bed.work() + "/transcript");
  EXPECT_NE(transcript.find("BIG.BIN       3,221,225,472  "), std::string::npos);
  EXPECT_NE(transcript.find("File size uploaded .. : 3,221,225,472 bytes"), std::string::npos);
}

// Hidden copies in the area: one a killed run left (no lock) is swept by
// the next delivery there; one a live run holds under its lock stays.
TEST(Delivery, StaleHiddenCopiesAreSweptAndLiveOnesKept) {
  Bed bed("deliver-sweep");
  const std::string area = bed.bbs().area_dir("GENERAL");
  if (MakesUnnamedFiles(area)) GTEST_SKIP() << "the door makes no hidden copies here";
  ASSERT_TRUE(WriteFile(area + "/.qx-Stale1", std::string(5000, 's')));
  ASSERT_TRUE(WriteFile(area + "/.qx-Live22", std::string(5000, 'l')));
  int live = ::open((area + "/.qx-Live22").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(live, 0);
  ASSERT_EQ(::flock(live, LOCK_EX), 0);
  ASSERT_EQ(Session(bed, {}), 0) << bed.Diagnostics();
  EXPECT_FALSE(fs::exists(area + "/.qx-Stale1"));
  EXPECT_TRUE(fs::exists(area + "/.qx-Live22"));
  ::close(live);
}

}  // namespace
}  // namespace qx::e2e
