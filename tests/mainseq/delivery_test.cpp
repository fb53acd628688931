// Settling the intent records that ended runs left, over real files: each
// state a delivery can be found in, and what the next run makes of it.  No
// case may lose the upload: it ends whole in the area with one entry, or
// untouched in the receiving directory, or (when neither can be done
// safely) where it was, with the record kept for a later run.
#include "mainseq/delivery.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <string>

#include "bbsdata/entry_builder.h"
#include "bbsdata/records.h"
#include "fakes/test_machine.h"
#include "mainseq/move_file.h"
#include "support/bbs_fixture.h"

namespace qx {
namespace {

const std::string kContent(25000, 'u');

// What VERBOSE.DAT record 1 (the slot the entry asked for) holds when the
// run ended, and what the record claims.  Record 0 is another upload's.
enum class Verbose {
  kNone,     // nothing claimed, the slot free
  kClaimed,  // claimed, killed before the write: the slot free
  kWritten,  // claimed and written
  kTaken,    // claimed, never written, another node's record there since
};

struct Left {
  const char* what;
  bool copy_placed;   // the copy already holds the target's name
  bool copy_linked;   // ...and its hidden name too (the link fallback)
  size_t copy_bytes;  // what the copy holds of the content
  bool source_there;
  bool listed;            // the listing already holds the entry
  int16_t listing_count;  // the header's count (-1: a damaged listing)
  Verbose verbose;
  // Afterwards:
  bool in_area, in_recv, record_kept;
  int entries;
};

class Recovery : public ::testing::Test {
 protected:
  std::string Host(const std::string& rel) { return tm.dir.Sub(rel); }
  ShortString Dos(const std::string& rel) { return ShortString("C:\\" + rel); }

  FileEntryRecord Entry() {
    FileEntryRecord e;
    e.FileName = "UP      .ZIP";
    e.Description = "left by a killed run";
    e.UploaderName = "SAMPLE CALLER";
    e.FileStatus = 1;
    e.VerbosePointer = 1;
    return e;
  }
  static VerboseRecord Lines(const char* first) {
    VerboseRecord v;
    v.Lines[0] = first;
    v.Lines[1] = "second line";
    return v;
  }
  static std::string Bytes(const VerboseRecord& v) {
    std::string b(kVerboseRecordSize, '\0');
    EncodeVerboseRecord(
        v, std::span<uint8_t, kVerboseRecordSize>(reinterpret_cast<uint8_t*>(b.data()), b.size()));
    return b;
  }
  std::string VerboseRecordAt(int32_t slot) {
    return ReadFile(Host("DATA/VERBOSE.DAT")).substr(slot * kVerboseRecordSize, kVerboseRecordSize);
  }

  // As another mount shows it, the device numbers differ: `device_shift`
  // is added to the recorded ones.
  FileIdentity IdentityOf(const std::string& path, uint64_t device_shift) {
    struct stat st;
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    return FileIdentity{static_cast<uint64_t>(st.st_dev) + device_shift,
                        static_cast<uint64_t>(st.st_ino),
                        1,
                        true,
                        static_cast<int64_t>(st.st_size),
                        static_cast<int64_t>(st.st_mtime)};
  }

  // The files as a run that ended at that moment left them, and the
  // delivery it recorded.
  DeliveryIntent Files(const Left& c, uint64_t device_shift = 0) {
    std::filesystem::remove_all(tm.dir.path);
    std::filesystem::create_directories(Host("DATA"));
    std::filesystem::create_directories(Host("RECV"));
    std::filesystem::create_directories(Host("AREA"));
    std::string listing = ListingHeaderBytes(c.listing_count);
    if (c.listed) {
      std::string e(kListingRecordSize, '\0');
      EncodeFileEntryRecord(Entry(), std::span<uint8_t, kListingRecordSize>(
                                         reinterpret_cast<uint8_t*>(e.data()), e.size()));
      listing += e;
    }
    WriteFile(Host("DATA/FILES.Dir"), listing);
    const char* at_one = c.verbose == Verbose::kWritten ? "ours"
                         : c.verbose == Verbose::kTaken ? "theirs, later"
                                                        : "";
    WriteFile(Host("DATA/VERBOSE.DAT"), Bytes(Lines("theirs")) + Bytes(Lines(at_one)));
    WriteFile(Host("RECV/UP.ZIP"), kContent);
    const std::string copy = c.copy_placed ? "AREA/UP.ZIP" : "AREA/.qx-abc123";
    WriteFile(Host(copy), kContent.substr(0, c.copy_bytes));
    if (c.copy_linked) {
      EXPECT_EQ(::link(Host(copy).c_str(), Host("AREA/.qx-abc123").c_str()), 0);
    }
    DeliveryIntent d;
    d.file = MovedFile{Dos("RECV\\UP.ZIP"),
                       Dos("AREA\\.qx-abc123"),
                       Dos("AREA\\UP.ZIP"),
                       IdentityOf(Host("RECV/UP.ZIP"), device_shift),
                       IdentityOf(Host(copy), device_shift),
                       static_cast<int64_t>(kContent.size())};
    d.listing = Dos("DATA\\FILES.Dir");
    d.data_path = Dos("DATA\\");
    d.entry = Entry();
    d.verbose = Lines("ours");
    d.verbose_slot = c.verbose == Verbose::kNone ? -1 : 1;
    if (!c.source_there) std::filesystem::remove(Host("RECV/UP.ZIP"));
    return d;
  }

  // A record as a run left it (its lock released, as a killed run's is).
  void Record(const std::vector<uint8_t>& bytes) {
    ShortString path;
    DosHandle h = kNoHandle;
    ASSERT_EQ(tm.dos.CreateWorkFile(Dos("DATA\\"), ".dlv", &path, &h), kDosOk);
    uint32_t put = 0;
    ASSERT_EQ(tm.dos.Write(h, bytes.data(), static_cast<uint32_t>(bytes.size()), &put), kDosOk);
    ASSERT_EQ(tm.dos.Close(h), kDosOk);
  }
  void Leave(const Left& c, uint64_t device_shift = 0) {
    Record(EncodeDeliveryIntent(Files(c, device_shift)));
  }

  int Records() {
    int n = 0;
    for (const auto& e : std::filesystem::directory_iterator(Host("DATA"))) {
      n += e.path().filename().string().ends_with(".dlv");
    }
    return n;
  }

  int Entries() {
    std::string l = ReadFile(Host("DATA/FILES.Dir"));
    return GetI16(reinterpret_cast<const uint8_t*>(l.data()) + 79);
  }
  // The newest entry's verbose pointer.
  int32_t NewestPointer() {
    std::string l = ReadFile(Host("DATA/FILES.Dir"));
    return DecodeFileEntryRecord(
               std::span<const uint8_t, kListingRecordSize>(
                   reinterpret_cast<const uint8_t*>(l.data()) + kListingRecordSize,
                   kListingRecordSize))
        .VerbosePointer;
  }

  // Where the upload is, its entry and the VERBOSE.DAT records: one place,
  // one entry whose record holds its lines, no record of its own that no
  // entry names, nobody else's record touched.
  void ExpectSettled(const Left& c) {
    EXPECT_EQ(PathExists(Host("AREA/UP.ZIP")), c.in_area);
    if (c.in_area) {
      EXPECT_EQ(ReadFile(Host("AREA/UP.ZIP")), kContent);
    }
    EXPECT_EQ(PathExists(Host("RECV/UP.ZIP")), c.in_recv);
    EXPECT_FALSE(PathExists(Host("AREA/.qx-abc123")));
    EXPECT_EQ(Records(), c.record_kept ? 1 : 0);
    EXPECT_EQ(Entries(), c.entries);
    EXPECT_EQ(VerboseRecordAt(0), Bytes(Lines("theirs")));
    if (c.verbose == Verbose::kTaken) {
      EXPECT_EQ(VerboseRecordAt(1), Bytes(Lines("theirs, later")));
    }
    const size_t records = ReadFile(Host("DATA/VERBOSE.DAT")).size() / kVerboseRecordSize;
    if (c.entries == 1) {
      EXPECT_EQ(VerboseRecordAt(NewestPointer()), Bytes(Lines("ours")));
      EXPECT_EQ(records, c.verbose == Verbose::kTaken ? 3u : 2u);
    } else if (!c.record_kept) {
      for (size_t r = 0; r < records; ++r) EXPECT_NE(VerboseRecordAt(r), Bytes(Lines("ours")));
    }
  }

  TestMachine tm;
  Machine m = tm.machine();
};

// Each state, recorded through this mount and through another (whose
// device numbers differ).
TEST_F(Recovery, EachStateEndsWithTheUploadInOnePlace) {
  const size_t all = kContent.size();
  using V = Verbose;
  const Left cases[] = {
      {"copied whole, not placed", false, false, all, true, false, 0, V::kNone, true, false, false,
       1},
      {"copy cut short", false, false, 1000, true, false, 0, V::kNone, false, true, false, 0},
      {"placed, no entry", true, false, all, true, false, 0, V::kNone, true, false, false, 1},
      {"placed by a link, its hidden name left", true, true, all, true, false, 0, V::kNone, true,
       false, false, 1},
      {"placed, its verbose record claimed", true, false, all, true, false, 0, V::kClaimed, true,
       false, false, 1},
      {"placed, its verbose record written", true, false, all, true, false, 0, V::kWritten, true,
       false, false, 1},
      {"placed, the claimed record taken since", true, false, all, true, false, 0, V::kTaken, true,
       false, false, 1},
      {"placed and listed", true, false, all, true, true, 1, V::kWritten, true, false, false, 1},
      {"listed and erased", true, false, all, false, true, 1, V::kWritten, true, false, false, 1},
      {"placed, the listing damaged", true, false, all, true, false, -1, V::kWritten, false, true,
       false, -1},
      {"placed, the listing damaged, the source gone", true, false, all, false, false, -1,
       V::kWritten, true, false, true, -1},
  };
  for (uint64_t device_shift : {0, 1}) {
    for (const Left& c : cases) {
      SCOPED_TRACE(std::string(c.what) + (device_shift ? ", from another mount" : ""));
      ASSERT_NO_FATAL_FAILURE(Leave(c, device_shift));
      RecoverDeliveries(m, Dos("DATA\\"));
      ExpectSettled(c);
    }
  }
}

// The older record ("QXDLV01": devices, no sizes or times, no claim), as
// its layout is documented, is settled too, from any mount.
TEST_F(Recovery, OldRecordsAreSettled) {
  const size_t all = kContent.size();
  const Left cases[] = {
      {"copied whole, not placed", false, false, all, true, false, 0, Verbose::kNone, true, false,
       false, 1},
      {"placed, no entry", true, false, all, true, false, 0, Verbose::kNone, true, false, false, 1},
      {"listed and erased", true, false, all, false, true, 1, Verbose::kWritten, true, false, false,
       1},
  };
  for (const Left& c : cases) {
    SCOPED_TRACE(c.what);
    DeliveryIntent d = Files(c, 7);
    std::vector<uint8_t> b(kOldDeliveryIntentSize, 0);
    auto text = [&](size_t at, const ShortString& s) {
      b[at] = static_cast<uint8_t>(s.size());
      std::memcpy(&b[at + 1], s.view().data(), s.size());
    };
    auto u64 = [&](size_t at, uint64_t v) {
      for (int i = 0; i < 8; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
    };
    std::memcpy(b.data(), "QXDLV01\x1A", 8);
    text(8, d.file.source);
    u64(264, d.file.source_id.device);
    u64(272, d.file.source_id.inode);
    text(280, d.file.copy);
    u64(536, d.file.copy_id.device);
    u64(544, d.file.copy_id.inode);
    text(552, d.file.target);
    u64(808, static_cast<uint64_t>(d.file.size));
    text(816, d.listing);
    text(1072, d.data_path);
    EncodeFileEntryRecord(d.entry, std::span<uint8_t, kListingRecordSize>(&b[1328], 146));
    EncodeVerboseRecord(d.verbose, std::span<uint8_t, kVerboseRecordSize>(&b[1474], 204));
    uint32_t h = 2166136261u;
    for (size_t i = 0; i < 1678; ++i) h = (h ^ b[i]) * 16777619u;
    PutI32(&b[1678], static_cast<int32_t>(h));
    ASSERT_NO_FATAL_FAILURE(Record(b));
    RecoverDeliveries(m, Dos("DATA\\"));
    ExpectSettled(c);
  }
}

// A claim torn by a kill names no record; the delivery is settled all the
// same.
TEST_F(Recovery, ATornClaimStillSettles) {
  const Left c{"placed, the claim torn", true, false, kContent.size(), true, false, 0,
               Verbose::kClaimed,        true, false, false,           1};
  std::vector<uint8_t> bytes = EncodeDeliveryIntent(Files(c));
  ASSERT_EQ(bytes.size(), kDeliveryClaimedSize);
  bytes.resize(kDeliveryIntentSize + 3);
  ASSERT_NO_FATAL_FAILURE(Record(bytes));
  RecoverDeliveries(m, Dos("DATA\\"));
  ExpectSettled(c);
}

// A received file cut or grown after the search (and before its move) is
// entered with the size that was copied: its blocks and points are those of
// the file in the area.
TEST_F(Recovery, TheEntryCountsWhatWasCopied) {
  const struct Case {
    const char* what;
    size_t size;
  } cases[] = {{"grown", 90000}, {"cut to nothing", 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Files({"before its move", false, false, 0, true, false, 0, Verbose::kNone, true, false, false,
           1});
    std::filesystem::remove(Host("AREA/.qx-abc123"));
    SearchRec rec;
    ASSERT_EQ(tm.dos.FindFirst(Dos("RECV\\UP.ZIP"), kAttrArchive, &rec), kDosOk);
    tm.dos.FindClose(&rec);
    FileEntryRecord entry = Entry();
    entry.Blocks = BlocksOfSize(kContent.size());
    entry.FilePoints = FilePointsOf(kContent.size(), 4);
    std::filesystem::resize_file(Host("RECV/UP.ZIP"), c.size);
    DoorState state;
    Door d{m, state};
    {
      Delivery delivery(m, Dos("DATA\\"), Dos("DATA\\FILES.Dir"), entry, Lines("ours"),
                        rec.Identity, 4);
      ASSERT_EQ(MoveFile(d, Dos("RECV\\UP.ZIP"), Dos("AREA\\UP.ZIP"), &delivery), kMoveDone);
    }
    std::string l = ReadFile(Host("DATA/FILES.Dir"));
    FileEntryRecord stored = DecodeFileEntryRecord(std::span<const uint8_t, kListingRecordSize>(
        reinterpret_cast<const uint8_t*>(l.data()) + kListingRecordSize, kListingRecordSize));
    EXPECT_EQ(std::filesystem::file_size(Host("AREA/UP.ZIP")), c.size);
    EXPECT_EQ(stored.Blocks, BlocksOfSize(static_cast<int64_t>(c.size)));
    EXPECT_EQ(stored.FilePoints, FilePointsOf(static_cast<int64_t>(c.size), 4));
  }
}

// A record whose run still lives (its lock is held) is left alone, and so
// are its files; one cut short by a kill while it was written goes.
TEST_F(Recovery, LiveRecordsStayAndCutOnesGo) {
  ASSERT_NO_FATAL_FAILURE(Leave({"live", false, false, kContent.size(), true, false, 0,
                                 Verbose::kNone, false, true, true, 0}));
  DosHandle live = kNoHandle;
  std::vector<ShortString> records;
  ASSERT_EQ(tm.dos.ListWorkFiles(Dos("DATA\\"), ".dlv", &records), kDosOk);
  ASSERT_EQ(records.size(), 1u);
  ASSERT_EQ(tm.dos.Open(records[0], OpenMode::kRead, &live), kDosOk);
  ASSERT_EQ(tm.dos.LockExclusive(live), kDosOk);
  RecoverDeliveries(m, Dos("DATA\\"));
  EXPECT_EQ(Records(), 1);
  EXPECT_TRUE(PathExists(Host("AREA/.qx-abc123")));
  EXPECT_TRUE(PathExists(Host("RECV/UP.ZIP")));
  tm.dos.Close(live);

  WriteFile(tm.dir.Sub("DATA/" + records[0].str().substr(records[0].str().rfind('\\') + 1)), "cut");
  RecoverDeliveries(m, Dos("DATA\\"));
  EXPECT_EQ(Records(), 0);
  EXPECT_TRUE(PathExists(Host("RECV/UP.ZIP")));
  EXPECT_EQ(Entries(), 0);
}

}  // namespace
}  // namespace qx
