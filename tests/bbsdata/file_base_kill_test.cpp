// SIGKILL at random moments while a process stores entries into a listing
// over the real host file system.  A host kills a door a few seconds after a
// hang-up, so whatever moment the kill hits, the listing must be byte for
// byte the image before the insert in progress or the one after it, and
// VERBOSE.DAT must hold each record free or whole (a record being written
// stays free until it is whole, and a partial record at the end is none).
//
// Each trial restores the same starting files, forks a child that stores
// kEntries entries one after another (each with a four-line extended
// description: first into free VERBOSE.DAT records, then appended), and
// kills it after a random delay in microseconds.  The child counts the
// stores that returned in shared memory; with c counted, the listing must be
// the reference image after c or c + 1 stores, and VERBOSE.DAT the matching
// one (VERBOSE.DAT is written before the listing, so a new VERBOSE.DAT with
// the old listing is an unreferenced record, not a fault).  The references
// come from one uninterrupted run of the same stores, checked first against
// the insert's rule.  Times: microseconds.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "bbsdata/file_base.h"
#include "fakes/test_machine.h"

namespace qx {
namespace {

constexpr int kTrials = 200;
constexpr int kEntries = 16;
constexpr int kOldEntries = 3;
constexpr int kVerboseRecords = 20;  // every third one free: 0, 3, ... 18

int64_t NowUs() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}

const uint8_t* Bytes(const std::string& s, size_t at = 0) {
  return reinterpret_cast<const uint8_t*>(s.data()) + at;
}

// The starting listing: a header with a recognisable fill, three entries and
// one stale record past the count.
std::string StartListing() {
  std::string file(kListingRecordSize, '\0');
  for (size_t i = 0; i < file.size(); ++i) file[i] = static_cast<char>(0x30 + i % 70);
  file[79] = kOldEntries;
  file[80] = 0;
  for (int i = 0; i <= kOldEntries; ++i) {
    std::string e(kListingRecordSize, static_cast<char>('a' + i));
    e[0] = 1;
    file += e;
  }
  return file;
}

std::string StartVerbose() {
  std::string file;
  for (int r = 0; r < kVerboseRecords; ++r) {
    std::string rec(kVerboseRecordSize, '\0');
    if (r % 3 != 0) {
      std::string line = "old record " + std::to_string(r);
      rec[0] = static_cast<char>(line.size());
      rec.replace(1, line.size(), line);
    }
    file += rec;
  }
  return file;
}

std::string EntryName(int k) {
  char name[16];
  std::snprintf(name, sizeof name, "K%03d.ZIP", k);
  return name;
}

// Full-length lines, so that a record written in pieces would show.
VerboseRecord VerboseOf(int k) {
  VerboseRecord v;
  for (int l = 0; l < 4; ++l) {
    std::string line = EntryName(k) + " line " + std::to_string(l) + " ";
    line.resize(50, static_cast<char>('A' + l));
    v.Lines[l] = ShortString(line);
  }
  return v;
}

FileEntryRecord EntryOf(int k, int32_t slot) {
  FileEntryRecord e;
  e.FileName = ShortString(EntryName(k));
  e.Description = ShortString("Stored while a kill may come, number " + std::to_string(k));
  e.UploaderName = "SAMPLE CALLER";
  e.UploadDate = "03/07/92";
  e.Blocks = static_cast<int16_t>(k + 1);
  e.VerbosePointer = slot;
  e.FileStatus = 1;
  return e;
}

class FileBaseKill : public ::testing::Test {
 protected:
  FileBaseKill() : m(t.machine()), data(t.dir.path + "/") {}

  std::string Path(const std::string& name) const { return t.dir.Sub(name); }
  void Restore() {
    for (const auto& e : std::filesystem::directory_iterator(t.dir.path)) {
      std::filesystem::remove(e.path());
    }
    WriteFile(Path("FILES.Dir"), StartListing());
    WriteFile(Path("VERBOSE.DAT"), StartVerbose());
  }
  // Store number k, as an upload does: the free slot, then the store.
  void StoreOne(int k) {
    int32_t slot = FindVerboseSlot(m, kWideLayout, data);
    StoreFileEntry(m, kWideLayout, ShortString(Path("FILES.Dir")), data, EntryOf(k, slot),
                   VerboseOf(k), nullptr);
  }
  // Files other than the listing, its lock file and VERBOSE.DAT.
  int StrayFiles() const {
    int n = 0;
    for (const auto& e : std::filesystem::directory_iterator(t.dir.path)) {
      std::string name = e.path().filename().string();
      if (name != "FILES.Dir" && name != ".FILES.Dir.lck" && name != "VERBOSE.DAT") ++n;
    }
    return n;
  }

  TestMachine t;
  Machine m;
  ShortString data;
};

// The reference after k stores, against the insert's rule: the count, the
// new entries newest first, the old records moved down unchanged, and each
// new entry's extended description whole where it points.
// VERBOSE.DAT as a store cut by the kill leaves it: `old`, with the record
// the store writes (where `old` and `next` part) written from its start up
// to some point with its first line's length byte still 0, so that the
// record is still free, or, when it was being appended, no whole record.
bool CutWhileFree(const std::string& now, const std::string& old, const std::string& next) {
  if (now.size() < old.size() || now.size() > next.size()) return false;
  size_t part = 0;
  while (part < old.size() && old[part] == next[part]) ++part;
  const size_t start = part / kVerboseRecordSize * kVerboseRecordSize;
  const size_t length_byte = start + kWideLayout.verbose.fields.front().offset;
  if (now.size() > length_byte && now[length_byte] != 0) return false;
  size_t cut = start;
  while (cut < now.size() && (now[cut] == next[cut] || cut == length_byte)) ++cut;
  if (now.compare(0, start, old, 0, start) != 0) return false;
  if (cut >= old.size()) return cut == now.size();  // appended up to the cut
  return now.compare(cut, std::string::npos, old, cut, std::string::npos) == 0;
}

void CheckReference(int k, const std::string& listing, const std::string& verbose) {
  SCOPED_TRACE("reference after " + std::to_string(k) + " stores");
  const std::string start = StartListing();
  // The stale record past the count goes at the first insert, under the
  // last old entry moved down.
  std::string tail = start.substr(kListingRecordSize, kOldEntries * kListingRecordSize);
  if (k == 0) tail = start.substr(kListingRecordSize);
  ASSERT_EQ(listing.size(), (k + 1) * kListingRecordSize + tail.size());
  EXPECT_EQ(listing.substr(0, 79), start.substr(0, 79));
  EXPECT_EQ(static_cast<uint8_t>(listing[79]) | static_cast<uint8_t>(listing[80]) << 8,
            kOldEntries + k);
  EXPECT_EQ(listing.substr(81, kListingRecordSize - 81), start.substr(81, kListingRecordSize - 81));
  EXPECT_EQ(listing.substr((k + 1) * kListingRecordSize), tail);
  ASSERT_EQ(verbose.size() % kVerboseRecordSize, 0u);
  for (int i = 0; i < k; ++i) {
    FileEntryRecord e = DecodeFileEntryRecord(std::span<const uint8_t, kListingRecordSize>(
        Bytes(listing, (k - i) * kListingRecordSize), kListingRecordSize));
    EXPECT_EQ(e.FileName.str(), EntryName(i));
    ASSERT_GE(e.VerbosePointer, 0);
    ASSERT_LT(static_cast<size_t>(e.VerbosePointer), verbose.size() / kVerboseRecordSize);
    VerboseRecord v = DecodeVerboseRecord(std::span<const uint8_t, kVerboseRecordSize>(
        Bytes(verbose, e.VerbosePointer * kVerboseRecordSize), kVerboseRecordSize));
    for (int l = 0; l < 4; ++l) EXPECT_EQ(v.Lines[l], VerboseOf(i).Lines[l]);
  }
}

TEST_F(FileBaseKill, KillDuringInsertsLeavesTheOldImageOrTheNew) {
  // The references, and the time one store takes here.
  Restore();
  std::vector<std::string> listings{ReadFile(Path("FILES.Dir"))};
  std::vector<std::string> verboses{ReadFile(Path("VERBOSE.DAT"))};
  int64_t started = NowUs();
  for (int k = 0; k < kEntries; ++k) {
    ASSERT_EQ(RunToEnd([&] { StoreOne(k); }), -1) << "store " << k;
    listings.push_back(ReadFile(Path("FILES.Dir")));
    verboses.push_back(ReadFile(Path("VERBOSE.DAT")));
  }
  const int64_t per_store_us = std::max<int64_t>(1, (NowUs() - started) / kEntries);
  for (int k = 0; k <= kEntries; ++k) CheckReference(k, listings[k], verboses[k]);
  if (HasFatalFailure()) return;

  auto* stored =
      static_cast<std::atomic<int>*>(mmap(nullptr, sizeof(std::atomic<int>), PROT_READ | PROT_WRITE,
                                          MAP_SHARED | MAP_ANONYMOUS, -1, 0));
  ASSERT_NE(stored, MAP_FAILED);
  // Kills spread over about three quarters of the run of stores.
  const uint32_t seed = 20261222;
  std::mt19937 random(seed);
  std::uniform_int_distribution<int64_t> delay(0, per_store_us * kEntries * 3 / 4);

  int old_image = 0, new_image = 0, after_last = 0, inconsistent = 0, stray_files = 0;
  int unreferenced_verbose = 0;
  for (int trial = 0; trial < kTrials; ++trial) {
    Restore();
    stored->store(0);
    int64_t wait_us = delay(random);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      for (int k = 0; k < kEntries; ++k) {
        if (RunToEnd([&] { StoreOne(k); }) != -1) _exit(1);
        stored->store(k + 1);
      }
      for (;;) pause();
    }
    struct timespec ts {
      static_cast<time_t>(wait_us / 1000000), static_cast<long>(wait_us % 1000000) * 1000
    };
    while (nanosleep(&ts, &ts) != 0) {
    }
    kill(pid, SIGKILL);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
    }
    ASSERT_TRUE(WIFSIGNALED(status)) << "trial " << trial << ": the child ended by itself";

    const int c = stored->load();
    const std::string listing = ReadFile(Path("FILES.Dir"));
    const std::string verbose = ReadFile(Path("VERBOSE.DAT"));
    const int next = std::min(c + 1, kEntries);
    bool listing_old = listing == listings[c], listing_new = listing == listings[next];
    bool verbose_old = verbose == verboses[c] || CutWhileFree(verbose, verboses[c], verboses[next]),
         verbose_new = verbose == verboses[next];
    // The new listing needs its extended description; the old one may have
    // a new record that nothing points at yet.
    bool sound = (listing_old && (verbose_old || verbose_new)) || (listing_new && verbose_new);
    if (!sound) {
      ++inconsistent;
      ADD_FAILURE() << "trial " << trial << " (kill after " << wait_us << " us, " << c
                    << " stores counted): listing " << (listing_old ? "old" : "")
                    << (listing_new ? "new" : "") << (listing_old || listing_new ? "" : "neither")
                    << " (" << listing.size() << " bytes), VERBOSE.DAT "
                    << (verbose_old ? "old" : "") << (verbose_new ? "new" : "")
                    << (verbose_old || verbose_new ? "" : "neither");
    } else if (c == kEntries) {
      ++after_last;
    } else if (listing_new && !listing_old) {
      ++new_image;
    } else {
      ++old_image;
      if (verbose_new && !verbose_old) ++unreferenced_verbose;
    }
    stray_files += StrayFiles();
  }
  munmap(stored, sizeof(std::atomic<int>));
  EXPECT_EQ(inconsistent, 0);
  std::printf(
      "[   KILLS  ] trials %d (seed %u, %lld us per store): old image %d (of which a new "
      "unreferenced verbose record %d), new image %d, after the last store %d, inconsistent %d; "
      "left-over temporary files %d\n",
      kTrials, seed, static_cast<long long>(per_store_us), old_image, unreferenced_verbose,
      new_image, after_last, inconsistent, stray_files);
}

}  // namespace
}  // namespace qx
