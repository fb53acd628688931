// Tests of the file base on real files: reading an area, the free verbose
// slot, and the insertion of an entry at the top of a listing, including
// failures, other nodes working on the same files, and the listing's mode.
#include "bbsdata/file_base.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "bbsdata/record_fields.h"
#include "fakes/faulty_dos.h"
#include "fakes/test_machine.h"

namespace qx {
namespace {

// A listing record by hand: a recognisable fill and, for entries, a name.
std::string HeaderBytes(int16_t count) {
  std::string h(kListingRecordSize, '\0');
  for (size_t i = 0; i < h.size(); ++i) h[i] = static_cast<char>(0xA0 + i % 50);
  h[79] = static_cast<char>(count & 0xFF);
  h[80] = static_cast<char>((count >> 8) & 0xFF);
  return h;
}
std::string EntryBytes(char tag) {
  std::string e(kListingRecordSize, tag);
  e[0] = 1;  // FileName of length 1: the tag
  return e;
}
std::string VerboseBytes(const std::string& first_line) {
  std::string v(kVerboseRecordSize, '\0');
  v[0] = static_cast<char>(first_line.size());
  v.replace(1, first_line.size(), first_line);
  return v;
}
std::string Record(const std::string& file, size_t size, int n) {
  return file.substr(n * size, size);
}

FileEntryRecord NewEntry(const std::string& name, int32_t verbose_pointer = -1) {
  FileEntryRecord e;
  e.FileName = ShortString(name);
  e.Description = "new";
  e.VerbosePointer = verbose_pointer;
  e.FileStatus = 1;
  return e;
}

class FileBase : public ::testing::Test {
 protected:
  FileBase() : m(t.machine()), data(t.dir.path + "/") {}
  std::string Path(const std::string& name) const { return t.dir.Sub(name); }
  ShortString Listing() const { return ShortString(Path("FILES.Dir")); }
  void Store(const FileEntryRecord& e, const VerboseRecord& v = {}, int32_t* used = nullptr) {
    StoreFileEntry(m, kWideLayout, Listing(), data, e, v, used);
  }
  // The names in the directory.
  std::set<std::string> Left() const {
    std::set<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(t.dir.path)) {
      names.insert(e.path().filename().string());
    }
    return names;
  }
  // The listing and the lock file its writers queue on, which stays.
  static std::set<std::string> ListingAndLock() { return {"FILES.Dir", ".FILES.Dir.lck"}; }
  TestMachine t;
  Machine m;
  ShortString data;
};

TEST_F(FileBase, InsertMovesEntriesDownAndKeepsTheRest) {
  struct Case {
    const char* what;
    int16_t count;
    std::string entries;  // tags of records 1.. in the file
    std::string want;     // tags of records 1.. afterwards ('N' = the new entry)
  };
  const Case cases[] = {
      {"empty listing", 0, "", "N"},
      {"three entries", 3, "abc", "Nabc"},
      {"records past the count", 2, "abxyz", "Nabyz"},  // record 3 overwritten, 4 and 5 kept
      {"only the header, count 0, stale records", 0, "xy", "Ny"},
  };
  for (const Case& c : cases) {
    std::string file = HeaderBytes(c.count);
    for (char tag : c.entries) file += EntryBytes(tag);
    WriteFile(Path("FILES.Dir"), file);
    Store(NewEntry("N"));
    std::string after = ReadFile(Path("FILES.Dir"));
    ASSERT_EQ(after.size(), (c.want.size() + 1) * kListingRecordSize) << c.what;
    std::string want_header = HeaderBytes(static_cast<int16_t>(c.count + 1));
    EXPECT_EQ(Record(after, kListingRecordSize, 0), want_header) << c.what;
    for (size_t i = 0; i < c.want.size(); ++i) {
      std::string rec = Record(after, kListingRecordSize, static_cast<int>(i) + 1);
      if (c.want[i] == 'N') {
        EXPECT_EQ(rec.substr(0, 2), std::string("\x01N", 2)) << c.what;
        EXPECT_EQ(rec.substr(131, 4), "\xFF\xFF\xFF\xFF") << c.what;
        EXPECT_EQ(rec[135], 1) << c.what;
      } else {
        EXPECT_EQ(rec, EntryBytes(c.want[i])) << c.what << " record " << i + 1;
      }
    }
  }
}

TEST_F(FileBase, NoVerbosePointerLeavesVerboseDatAlone) {
  WriteFile(Path("FILES.Dir"), HeaderBytes(0));
  int32_t used = 99;
  Store(NewEntry("N"), VerboseRecord{}, &used);  // no VERBOSE.DAT exists: not opened
  EXPECT_EQ(used, -1);
  EXPECT_FALSE(PathExists(Path("VERBOSE.DAT")));
}

TEST_F(FileBase, FindVerboseSlotTakesTheHighestFreeRecord) {
  struct Case {
    std::string records;  // '.' free, 'u' used
    int32_t slot;
  };
  const Case cases[] = {{"", 0},      {"uuuuu", 5},
                        {"u.u.u", 3}, {".uuu", 0},
                        {"..", 1},    {std::string(170, 'u') + "." + std::string(400, 'u'), 170}};
  for (const Case& c : cases) {
    std::string file;
    for (char r : c.records) file += VerboseBytes(r == 'u' ? "used" : "");
    file += "xx";  // a partial record at the end is not a record
    WriteFile(Path("VERBOSE.DAT"), file);
    EXPECT_EQ(FindVerboseSlot(m, kWideLayout, data), c.slot) << c.records;
    // Reads that deliver less than asked change nothing.
    for (int n = 1; n <= 3; ++n) {
      FaultyDos faulty(t.dos);
      faulty.FailCall(DosOp::kRead, n, Fault::kShortRead);
      Machine fm = t.machine(faulty);
      EXPECT_EQ(FindVerboseSlot(fm, kWideLayout, data), c.slot) << c.records << " short read " << n;
    }
  }
}

TEST_F(FileBase, VerboseRecordIsWrittenAndPointedAt) {
  WriteFile(Path("FILES.Dir"), HeaderBytes(0));
  WriteFile(Path("VERBOSE.DAT"), VerboseBytes("a") + VerboseBytes("") + VerboseBytes("c"));
  VerboseRecord v;
  v.Lines[0] = "first";
  v.Lines[3] = "last";
  int32_t used = -5;
  Store(NewEntry("N", 1), v, &used);
  EXPECT_EQ(used, 1);
  std::string verbose = ReadFile(Path("VERBOSE.DAT"));
  ASSERT_EQ(verbose.size(), 3 * kVerboseRecordSize);
  std::string rec = Record(verbose, kVerboseRecordSize, 1);
  EXPECT_EQ(rec.substr(0, 6),
            "\x05"
            "first");
  EXPECT_EQ(rec.substr(153, 5),
            "\x04"
            "last");
  std::string entry = Record(ReadFile(Path("FILES.Dir")), kListingRecordSize, 1);
  EXPECT_EQ(entry.substr(131, 4), std::string("\x01\0\0\0", 4));
}

TEST_F(FileBase, SlotTakenMeanwhileMovesToTheNextFreeOne) {
  WriteFile(Path("FILES.Dir"), HeaderBytes(0));
  WriteFile(Path("VERBOSE.DAT"), VerboseBytes("a") + VerboseBytes("") + VerboseBytes("c"));
  int32_t slot = FindVerboseSlot(m, kWideLayout, data);
  ASSERT_EQ(slot, 1);
  // Another node fills record 1 and appends record 3 before we store.
  WriteFile(Path("VERBOSE.DAT"),
            VerboseBytes("a") + VerboseBytes("other") + VerboseBytes("c") + VerboseBytes("d"));
  VerboseRecord v;
  v.Lines[0] = "mine";
  int32_t used = -1;
  Store(NewEntry("N", slot), v, &used);
  EXPECT_EQ(used, 4);  // none free: a new record at the end
  std::string verbose = ReadFile(Path("VERBOSE.DAT"));
  EXPECT_EQ(Record(verbose, kVerboseRecordSize, 1).substr(0, 6), "\x05other");
  EXPECT_EQ(Record(verbose, kVerboseRecordSize, 4).substr(0, 5), "\x04mine");
  std::string entry = Record(ReadFile(Path("FILES.Dir")), kListingRecordSize, 1);
  EXPECT_EQ(entry.substr(131, 4), std::string("\x04\0\0\0", 4));
}

TEST_F(FileBase, ListingKeepsItsMode) {
  WriteFile(Path("FILES.Dir"), HeaderBytes(0));
  ASSERT_EQ(chmod(Path("FILES.Dir").c_str(), 0604), 0);
  Store(NewEntry("N"));
  struct stat st {};
  ASSERT_EQ(stat(Path("FILES.Dir").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0604u);
  EXPECT_EQ(Left(), ListingAndLock());  // no temporary file left behind
}

TEST_F(FileBase, UncheckedFailures) {
  struct Case {
    const char* what;
    std::string listing;  // empty: no listing file
    int code;
  };
  const Case cases[] = {
      {"missing listing", "", 2},
      {"no header record", std::string(100, 'h'), 100},
      {"count beyond the records", HeaderBytes(3) + EntryBytes('a'), 100},
      {"negative count", HeaderBytes(-2) + EntryBytes('a'), 100},
  };
  // The entry has an extended description: a listing that cannot take the
  // entry leaves none behind in VERBOSE.DAT that no entry points to.
  const std::string verbose = VerboseBytes("kept");
  VerboseRecord v;
  v.Lines[0] = "extended";
  for (const Case& c : cases) {
    std::filesystem::remove(Path("FILES.Dir"));
    if (!c.listing.empty()) WriteFile(Path("FILES.Dir"), c.listing);
    WriteFile(Path("VERBOSE.DAT"), verbose);
    EXPECT_EQ(RunToEnd([&] { Store(NewEntry("N", 1), v); }), c.code) << c.what;
    EXPECT_EQ(ReadFile(Path("VERBOSE.DAT")), verbose) << c.what;
    if (c.listing.empty()) {
      EXPECT_FALSE(PathExists(Path("FILES.Dir"))) << "a listing is never created";
    } else {
      EXPECT_EQ(ReadFile(Path("FILES.Dir")), c.listing) << c.what;
    }
  }
}

TEST_F(FileBase, FullListing) {
  WriteFile(Path("FILES.Dir"), HeaderBytes(32766) + std::string(32766u * kListingRecordSize, 'e'));
  EXPECT_FALSE(ListingIsFull(m, kWideLayout, Listing()));
  Store(NewEntry("N"));
  EXPECT_TRUE(ListingIsFull(m, kWideLayout, Listing()));
  std::string before = ReadFile(Path("FILES.Dir"));
  EXPECT_NE(RunToEnd([&] { Store(NewEntry("M")); }), -1);  // never wraps to -32768
  EXPECT_EQ(ReadFile(Path("FILES.Dir")), before);
}

// Every DOS call of one store failed in turn, with each kind of fault (a
// cut write too, as a kill leaves one): the run either completes with the
// new listing or ends with an error code and leaves the old one or the new;
// never a mix, never a failure passed over; and every record of VERBOSE.DAT
// free or whole.
TEST_F(FileBase, EachFailedCallLeavesTheOldListingOrTheNew) {
  const std::string old_listing = HeaderBytes(2) + EntryBytes('a') + EntryBytes('b');
  const std::string old_verbose = VerboseBytes("x") + VerboseBytes("");
  VerboseRecord v;
  v.Lines[0] = "extended";
  v.Lines[3] = "and its last line, in the second half of the record";
  auto fresh = [&] {
    WriteFile(Path("FILES.Dir"), old_listing);
    WriteFile(Path("VERBOSE.DAT"), old_verbose);
  };
  fresh();
  FaultyDos counter(t.dos);
  Machine counted = t.machine(counter);
  StoreFileEntry(counted, kWideLayout, Listing(), data, NewEntry("N", 1), v, nullptr);
  const std::string new_listing = ReadFile(Path("FILES.Dir"));
  const std::string new_record = Record(ReadFile(Path("VERBOSE.DAT")), kVerboseRecordSize, 1);
  const int calls = counter.calls();
  ASSERT_GT(calls, 5);
  auto free_or_whole = [&](const std::string& file) {
    for (size_t n = 0; (n + 1) * kVerboseRecordSize <= file.size(); ++n) {
      const std::string r = Record(file, kVerboseRecordSize, static_cast<int>(n));
      if (r[0] != 0 && r != Record(old_verbose, kVerboseRecordSize, static_cast<int>(n)) &&
          r != new_record) {
        return false;
      }
    }
    return true;
  };
  for (Fault fault : {Fault::kIoError, Fault::kDiskFull, Fault::kAccessDenied, Fault::kShortRead,
                      Fault::kCutWrite}) {
    for (int n = 1; n <= calls; ++n) {
      fresh();
      FaultyDos faulty(t.dos);
      faulty.FailCall(n, fault);
      Machine fm = t.machine(faulty);
      int code = RunToEnd(
          [&] { StoreFileEntry(fm, kWideLayout, Listing(), data, NewEntry("N", 1), v, nullptr); });
      std::string listing = ReadFile(Path("FILES.Dir"));
      SCOPED_TRACE("call " + std::to_string(n) + " fault " + std::to_string(int(fault)));
      if (code == -1) {
        EXPECT_EQ(listing, new_listing);
      } else {
        EXPECT_GT(code, 0);  // a failure after the rename (the close) leaves the new one
        EXPECT_TRUE(listing == old_listing || listing == new_listing);
      }
      EXPECT_TRUE(free_or_whole(ReadFile(Path("VERBOSE.DAT"))));
    }
  }
}

// Runs `body` in a child process; returns its exit status.
int InChild(const std::function<int()>& body) {
  pid_t pid = fork();
  if (pid == 0) _exit(body());
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

TEST_F(FileBase, FullDiskLeavesTheOldListing) {
  std::string old = HeaderBytes(2) + EntryBytes('a') + EntryBytes('b');
  WriteFile(Path("FILES.Dir"), old);
  int code = InChild([&] {
    signal(SIGXFSZ, SIG_IGN);
    struct rlimit limit {
      kListingRecordSize * 2, kListingRecordSize * 2
    };
    setrlimit(RLIMIT_FSIZE, &limit);
    return RunToEnd([&] { Store(NewEntry("N")); });
  });
  EXPECT_GT(code, 0);
  EXPECT_NE(code, 255);  // ended through the unchecked-failure path, not -1
  EXPECT_EQ(ReadFile(Path("FILES.Dir")), old);
  EXPECT_EQ(Left(), ListingAndLock());  // no new content left behind
}

TEST_F(FileBase, TwoNodesStoringAtOnceBothLand) {
  constexpr int kPerNode = 40;
  WriteFile(Path("FILES.Dir"), HeaderBytes(0));
  WriteFile(Path("VERBOSE.DAT"), VerboseBytes("x") + VerboseBytes(""));
  auto node = [&](char tag) {
    return InChild([&, tag] {
      for (int i = 0; i < kPerNode; ++i) {
        std::string name = std::string(1, tag) + std::to_string(i);
        VerboseRecord v;
        v.Lines[0] = ShortString(name);
        int32_t slot = FindVerboseSlot(m, kWideLayout, data);
        if (RunToEnd([&] { Store(NewEntry(name, slot), v); }) != -1) return 1;
      }
      return 0;
    });
  };
  pid_t first = fork();
  if (first == 0) _exit(node('A'));
  int b = node('B');
  int status = 0;
  waitpid(first, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(b, 0);

  std::string listing = ReadFile(Path("FILES.Dir"));
  ListingHeader h = DecodeListingHeader(std::span<const uint8_t, kListingRecordSize>(
      reinterpret_cast<const uint8_t*>(listing.data()), kListingRecordSize));
  ASSERT_EQ(h.EntryCount, 2 * kPerNode);
  ASSERT_EQ(listing.size(), (2u * kPerNode + 1) * kListingRecordSize);
  std::string verbose = ReadFile(Path("VERBOSE.DAT"));
  std::set<std::string> names;
  std::set<int32_t> pointers;
  for (int i = 1; i <= h.EntryCount; ++i) {
    FileEntryRecord e = DecodeFileEntryRecord(std::span<const uint8_t, kListingRecordSize>(
        reinterpret_cast<const uint8_t*>(listing.data()) + i * kListingRecordSize,
        kListingRecordSize));
    names.insert(e.FileName.str());
    pointers.insert(e.VerbosePointer);
    // Each entry's extended description is its own.
    ASSERT_LT(static_cast<size_t>(e.VerbosePointer), verbose.size() / kVerboseRecordSize);
    VerboseRecord v = DecodeVerboseRecord(std::span<const uint8_t, kVerboseRecordSize>(
        reinterpret_cast<const uint8_t*>(verbose.data()) + e.VerbosePointer * kVerboseRecordSize,
        kVerboseRecordSize));
    EXPECT_EQ(v.Lines[0], e.FileName);
  }
  EXPECT_EQ(names.size(), 2u * kPerNode);
  EXPECT_EQ(pointers.size(), 2u * kPerNode);
}

// A store waits for the node whose turn it is (holding the lock file,
// which stays the same file from store to store) and for an older door
// that locks the listing itself; it then stores once.
TEST_F(FileBase, AStoreWaitsForTheQueueAndForTheListingsOwnLock) {
  for (const char* held : {".FILES.Dir.lck", "FILES.Dir"}) {
    SCOPED_TRACE(held);
    WriteFile(Path("FILES.Dir"), HeaderBytes(0));
    Store(NewEntry("A"));
    struct stat lock_before {};
    ASSERT_EQ(stat(Path(".FILES.Dir.lck").c_str(), &lock_before), 0);
    const std::string before = ReadFile(Path("FILES.Dir"));
    int other = open(Path(held).c_str(), O_RDONLY);
    ASSERT_EQ(flock(other, LOCK_EX), 0);
    pid_t node = fork();
    if (node == 0) {
      close(other);  // the other node's lock is not this one's
      _exit(RunToEnd([&] { Store(NewEntry("B")); }) == -1 ? 0 : 1);
    }
    usleep(150 * 1000);
    EXPECT_EQ(ReadFile(Path("FILES.Dir")), before) << "stored while another node held the lock";
    close(other);
    int status = 0;
    waitpid(node, &status, 0);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    const std::string after = ReadFile(Path("FILES.Dir"));
    EXPECT_EQ(after.size(), 3u * kListingRecordSize);
    EXPECT_EQ(Record(after, kListingRecordSize, 1).substr(0, 2), std::string("\x01", 1) + "B");
    struct stat lock_after {};
    ASSERT_EQ(stat(Path(".FILES.Dir.lck").c_str(), &lock_after), 0);
    EXPECT_EQ(lock_after.st_ino, lock_before.st_ino);
  }
}

TEST_F(FileBase, ReadUploadArea) {
  std::string file;
  for (char tag : {'a', 'b'}) {
    std::string r(kUploadAreaRecordSize, '\0');
    r[0] = 4;
    r.replace(1, 4, std::string("Area"));
    r[5] = tag;
    r[0] = 5;
    r[163] = 0x14;
    file += r;
  }
  // Area 1's path: a length byte of 60 over 60 characters.
  file[kUploadAreaRecordSize + 54] = 60;
  file.replace(kUploadAreaRecordSize + 55, 60, std::string(60, 'p'));
  WriteFile(Path("UPLOADS.DAT"), file);
  EXPECT_EQ(ReadUploadArea(m, kWideLayout, data, 1).AreaName, "Areab");
  EXPECT_EQ(ReadUploadArea(m, kWideLayout, data, 0).AreaFlags, 0x14);
  EXPECT_EQ(ReadUploadArea(m, kTg25Layout, data, 0).AreaFlags, 0x14);
  // The wide layout's path may run up to AreaFlags; Telegard 2.5's dlpath
  // holds 40.
  EXPECT_EQ(ReadUploadArea(m, kWideLayout, data, 1).AreaPath, std::string(60, 'p'));
  EXPECT_EQ(ReadUploadArea(m, kTg25Layout, data, 1).AreaPath, std::string(40, 'p'));
  for (int32_t area : {2, -1, 32768, 70000}) {
    EXPECT_EQ(RunToEnd([&] { ReadUploadArea(m, kWideLayout, data, area); }), 100) << area;
  }
  std::filesystem::remove(Path("UPLOADS.DAT"));
  EXPECT_EQ(RunToEnd([&] { ReadUploadArea(m, kWideLayout, data, 0); }), 2);
}

// ---- a layout of the file base's own --------------------------------------

namespace other {
using H = ListingHeader;
using E = FileEntryRecord;
using V = VerboseRecord;
// A made-up Telegard whose listing records are 140 bytes (EntryCount at 0,
// the verbose pointer at 130) and whose verbose records are 3 lines of 40
// (123 bytes).  Every offset below is typed here, not taken from a table.
constexpr FieldSpec<H> kHeader[] = {FieldInt16<&H::EntryCount>(0, "EntryCount")};
constexpr FieldSpec<E> kEntry[] = {
    FieldText<&E::FileName>(2, 12, "FileName"),
    FieldText<&E::Description>(20, 60, "Description"),
    FieldText<&E::UploaderName>(90, 36, "UploaderName"),
    FieldInt32<&E::VerbosePointer>(130, "VerbosePointer"),
    FieldByte<&E::FileStatus>(139, "FileStatus"),
};
constexpr FieldSpec<V> kVerbose[] = {
    FieldTextElement<&V::Lines, 0>(0, 40, "Lines[0]"),
    FieldTextElement<&V::Lines, 1>(41, 40, "Lines[1]"),
    FieldTextElement<&V::Lines, 2>(82, 40, "Lines[2]"),
};
const BbsLayout kLayout{"other",
                        kWideLayout.status,
                        kWideLayout.last_on,
                        kWideLayout.user,
                        kWideLayout.strings,
                        kWideLayout.areas,
                        MakeLayout(140, kHeader),
                        MakeLayout(140, kEntry),
                        MakeLayout(123, kVerbose)};
}  // namespace other

// The file base follows the layout it is given: record sizes, the header's
// count, the entry's fields, the verbose record's first line.
TEST_F(FileBase, EveryRecordFollowsTheLayoutsTables) {
  std::string header(140, 'h'), old(140, 'o');
  header[0] = 1, header[1] = 0;  // one entry
  WriteFile(Path("FILES.Dir"), header + old);
  std::string verbose(3 * 123, 'v');
  verbose[123] = 0;  // record 1 free
  WriteFile(Path("VERBOSE.DAT"), verbose);
  const BbsLayout& l = other::kLayout;

  EXPECT_EQ(FindVerboseSlot(m, l, data), 1);
  EXPECT_EQ(CheckListing(m, l, Listing()), ListingState::kUsable);
  FileEntryRecord e = NewEntry("NEW.ZIP", 1);
  VerboseRecord v;
  v.Lines[0] = "first";
  int32_t used = -2;
  StoreFileEntry(m, l, Listing(), data, e, v, &used);
  EXPECT_EQ(used, 1);

  const std::string listing = ReadFile(Path("FILES.Dir"));
  ASSERT_EQ(listing.size(), 3 * 140u);
  EXPECT_EQ(listing.substr(0, 2), std::string("\x02\x00", 2));
  EXPECT_EQ(listing.substr(2, 138), header.substr(2));
  EXPECT_EQ(Record(listing, 140, 2), old);
  const std::string entry = Record(listing, 140, 1);
  EXPECT_EQ(entry.substr(2, 8), "\x07NEW.ZIP");
  EXPECT_EQ(entry.substr(20, 4), "\x03new");
  EXPECT_EQ(entry.substr(130, 4), std::string("\x01\x00\x00\x00", 4));
  EXPECT_EQ(entry[139], 1);
  const std::string pool = ReadFile(Path("VERBOSE.DAT"));
  ASSERT_EQ(pool.size(), 3 * 123u);
  EXPECT_EQ(pool.substr(123, 6),
            "\x05"
            "first");
  EXPECT_EQ(pool.substr(0, 123), verbose.substr(0, 123));
  EXPECT_EQ(ListingHoldsEntry(m, l, Listing(), NewEntry("NEW.ZIP", 7)), std::optional<bool>(true));
  EXPECT_EQ(ListingHoldsEntry(m, l, Listing(), NewEntry("OTHER.ZIP", 1)),
            std::optional<bool>(false));
}

}  // namespace
}  // namespace qx
