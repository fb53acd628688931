// Settling the intent records that ended runs left, over real files: each
// state a delivery can be found in, and what the next run makes of it.  No
// case may lose the upload: it ends whole in the area with one entry, or
// untouched in the receiving directory, or (when neither can be done
// safely) where it was, with the record kept for a later run.
#include "mainseq/delivery.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <string>

#include "bbsdata/records.h"
#include "fakes/test_machine.h"
#include "support/bbs_fixture.h"

namespace qx {
namespace {

const std::string kContent(25000, 'u');

struct Left {
  const char* what;
  bool copy_placed;   // the copy already holds the target's name
  size_t copy_bytes;  // what the copy holds of the content
  bool source_there;
  bool listed;            // the listing already holds the entry
  int16_t listing_count;  // the header's count (-1: a damaged listing)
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
    return e;
  }

  FileIdentity IdentityOf(const std::string& path) {
    struct stat st;
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    return FileIdentity{static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino), 1,
                        true};
  }

  // The files as a run that ended at that moment left them, and its record
  // (its lock released, as a killed run's is).
  void Leave(const Left& c) {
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
    WriteFile(Host("DATA/VERBOSE.DAT"), "");
    WriteFile(Host("RECV/UP.ZIP"), kContent);
    const std::string copy = c.copy_placed ? "AREA/UP.ZIP" : "AREA/.qx-abc123";
    WriteFile(Host(copy), kContent.substr(0, c.copy_bytes));
    DeliveryIntent d;
    d.file = MovedFile{Dos("RECV\\UP.ZIP"),    Dos("AREA\\.qx-abc123"),
                       Dos("AREA\\UP.ZIP"),    IdentityOf(Host("RECV/UP.ZIP")),
                       IdentityOf(Host(copy)), static_cast<int64_t>(kContent.size())};
    d.listing = Dos("DATA\\FILES.Dir");
    d.data_path = Dos("DATA\\");
    d.entry = Entry();
    if (!c.source_there) std::filesystem::remove(Host("RECV/UP.ZIP"));
    std::array<uint8_t, kDeliveryIntentSize> bytes;
    EncodeDeliveryIntent(d, bytes);
    ShortString path;
    DosHandle h = kNoHandle;
    ASSERT_EQ(tm.dos.CreateWorkFile(Dos("DATA\\"), ".dlv", &path, &h), kDosOk);
    uint32_t put = 0;
    ASSERT_EQ(tm.dos.Write(h, bytes.data(), kDeliveryIntentSize, &put), kDosOk);
    ASSERT_EQ(tm.dos.Close(h), kDosOk);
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

  TestMachine tm;
  Machine m = tm.machine();
};

TEST_F(Recovery, EachStateEndsWithTheUploadInOnePlace) {
  const Left cases[] = {
      {"copied whole, not placed", false, kContent.size(), true, false, 0, true, false, false, 1},
      {"copy cut short", false, 1000, true, false, 0, false, true, false, 0},
      {"placed, no entry", true, kContent.size(), true, false, 0, true, false, false, 1},
      {"placed and listed", true, kContent.size(), true, true, 1, true, false, false, 1},
      {"listed and erased", true, kContent.size(), false, true, 1, true, false, false, 1},
      {"placed, the listing damaged", true, kContent.size(), true, false, -1, false, true, false,
       -1},
      {"placed, the listing damaged, the source gone", true, kContent.size(), false, false, -1,
       true, false, true, -1},
  };
  for (const Left& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_NO_FATAL_FAILURE(Leave(c));
    RecoverDeliveries(m, kWideLayout, Dos("DATA\\"));
    EXPECT_EQ(PathExists(Host("AREA/UP.ZIP")), c.in_area);
    if (c.in_area) {
      EXPECT_EQ(ReadFile(Host("AREA/UP.ZIP")), kContent);
    }
    EXPECT_EQ(PathExists(Host("RECV/UP.ZIP")), c.in_recv);
    EXPECT_FALSE(PathExists(Host("AREA/.qx-abc123")));
    EXPECT_EQ(Records(), c.record_kept ? 1 : 0);
    EXPECT_EQ(Entries(), c.entries);
  }
}

// A record whose run still lives (its lock is held) is left alone, and so
// are its files; one cut short by a kill while it was written goes.
TEST_F(Recovery, LiveRecordsStayAndCutOnesGo) {
  ASSERT_NO_FATAL_FAILURE(
      Leave({"live", false, kContent.size(), true, false, 0, false, true, true, 0}));
  DosHandle live = kNoHandle;
  std::vector<ShortString> records;
  ASSERT_EQ(tm.dos.ListWorkFiles(Dos("DATA\\"), ".dlv", &records), kDosOk);
  ASSERT_EQ(records.size(), 1u);
  ASSERT_EQ(tm.dos.Open(records[0], OpenMode::kRead, &live), kDosOk);
  ASSERT_EQ(tm.dos.LockExclusive(live), kDosOk);
  RecoverDeliveries(m, kWideLayout, Dos("DATA\\"));
  EXPECT_EQ(Records(), 1);
  EXPECT_TRUE(PathExists(Host("AREA/.qx-abc123")));
  EXPECT_TRUE(PathExists(Host("RECV/UP.ZIP")));
  tm.dos.Close(live);

  WriteFile(tm.dir.Sub("DATA/" + records[0].str().substr(records[0].str().rfind('\\') + 1)), "cut");
  RecoverDeliveries(m, kWideLayout, Dos("DATA\\"));
  EXPECT_EQ(Records(), 0);
  EXPECT_TRUE(PathExists(Host("RECV/UP.ZIP")));
  EXPECT_EQ(Entries(), 0);
}

}  // namespace
}  // namespace qx
