// The built door on BBS files whose text fields carry a length byte above
// their capacity (255, with the field's bytes filled to its end), in the
// configuration, the caller's record, the area record, the listing's
// entries and VERBOSE.DAT.  A field never yields more than its capacity, so
// each case has one designed outcome: the text cut at its capacity, or, in
// STATUS.DAT and the area's record, the run refused with 6 before the
// transfer, one line naming the file, the record and the field.
//
// Checked for each: the exit code and the text that shows the outcome; the
// BBS's context files unchanged; no file made in the data directory; the
// listing's earlier records byte for byte as they were (behind the new
// entry when one was stored); a verbose record the door did not take
// unchanged; the inspector finds what it found before and nothing more; and
// nothing changed outside the BBS's directories.
#include <ostream>
#include <string>
#include <vector>

#include "e2e/e2e_hostile_kit.h"

namespace qx::e2e {
namespace {

using namespace hostile;  // NOLINT: the shared test kit

constexpr size_t kListingRecord = 146;
constexpr size_t kVerboseRecord = 204;

struct Case {
  const char* name;
  const char* file;  // relative to the BBS
  size_t length_at;  // offset of the length byte
  size_t capacity;
  char fill;
  int exit_code;
  std::string shown;  // in the caller's bytes or the console log
  bool stored;        // the upload gets its entry
  char last = 0;      // when set, the field's last byte
};

std::vector<Case> Cases() {
  const std::string name36 = "SAMPLE CALLER" + std::string(23, 'N');
  return {
      {"UserName", "DATA/USER.LST", 2089 + 0, 36, 'N', 0,
       "Thank you for the file(s), " + name36 + "!", true},
      // STATUS.DAT and the area's record are refused before the transfer.
      {"HsLinkDir", "STATUS.DAT", 5588, 77, 'H', 6,
       "STATUS.DAT: HsLinkDir is 255 characters long, over its room of 77", false},
      {"AreaName", "DATA/UPLOADS.DAT", 0, 40, 'A', 6,
       "UPLOADS.DAT, record 0: AreaName is 255 characters long, over its room of 40", false},
      {"ListingName", "DATA/UPLOADS.DAT", 41, 12, 'L', 6,
       "UPLOADS.DAT, record 0: ListingName is 255 characters long, over its room of 12", false},
      {"AreaPath", "DATA/UPLOADS.DAT", 54, 108, 'P', 6,
       "UPLOADS.DAT, record 0: AreaPath is 255 characters long, over its room of 108", false, '\\'},
      {"EntryDescription", "DATA/GENERAL.Dir", kListingRecord + 13, 60, 'D', 0, "Successful.",
       true},
      {"EntryFileName", "DATA/GENERAL.Dir", 2 * kListingRecord + 0, 12, 'F', 0, "Successful.",
       true},
      {"EntryUploader", "DATA/GENERAL.Dir", 3 * kListingRecord + 83, 36, 'U', 0, "Successful.",
       true},
      {"EntryDate", "DATA/GENERAL.Dir", kListingRecord + 120, 8, '9', 0, "Successful.", true},
      {"VerboseLine", "DATA/VERBOSE.DAT", kVerboseRecord + 0, 50, 'V', 0, "Successful.", true},
  };
}

// Sets the length byte to 255 and fills the field behind its text.
bool Overfill(const std::string& path, const Case& c) {
  std::string bytes = ReadFile(path);
  if (bytes.size() < c.length_at + 1 + c.capacity) return false;
  size_t used = static_cast<uint8_t>(bytes[c.length_at]);
  for (size_t i = used; i < c.capacity; ++i) bytes[c.length_at + 1 + i] = c.fill;
  if (c.last) bytes[c.length_at + c.capacity] = c.last;
  bytes[c.length_at] = static_cast<char>(0xFF);
  return WriteFile(path, bytes);
}

std::vector<std::string> Records(const std::string& bytes, size_t size) {
  std::vector<std::string> out;
  for (size_t at = 0; at + size <= bytes.size(); at += size) out.push_back(bytes.substr(at, size));
  return out;
}

// The problems found before the run, with the listing's entries one place
// further down for each entry stored at the top.
std::vector<std::string> Shifted(std::vector<std::string> problems, size_t added) {
  const std::string entry = "area 0, record ";
  for (std::string& p : problems) {
    if (p.rfind(entry, 0) != 0) continue;
    const size_t end = p.find(':', entry.size());
    const int record = std::stoi(p.substr(entry.size(), end - entry.size()));
    p = entry + std::to_string(record + static_cast<int>(added)) + p.substr(end);
  }
  return problems;
}

// The case's name, for test names and messages (its bytes are no sight).
void PrintTo(const Case& c, std::ostream* os) {
  *os << c.name;
}

class HostileRecords : public ::testing::TestWithParam<Case> {};

TEST_P(HostileRecords, FieldCutAtItsCapacity) {
  const Case& c = GetParam();
  BecomeSubreaper();
  Bed bed("hostile-records");
  const Bbs& bbs = bed.bbs();
  ASSERT_TRUE(WriteFile(bbs.receive() + "/REC.ZIP", RandomBytes(3000, 5)));
  ASSERT_TRUE(Overfill(bbs.Path(c.file), c)) << c.file;
  std::vector<std::string> problems_before = Problems(bbs);
  std::vector<std::string> listing_before =
      Records(ReadFile(bbs.Path("DATA/GENERAL.Dir")), kListingRecord);
  std::vector<std::string> verbose_before =
      Records(ReadFile(bbs.Path("DATA/VERBOSE.DAT")), kVerboseRecord);
  Tree data_before = Snapshot(bbs.Path("DATA"));

  ASSERT_TRUE(bed.Start());
  Dialogue talk(bed.caller(), false);
  talk.describe = [](const std::string&) { return Reply{"A record test", {"its extended line"}}; };
  ASSERT_TRUE(talk.Run()) << bed.Diagnostics();
  EXPECT_EQ(bed.Finish(), c.exit_code) << bed.Diagnostics();

  std::string seen = bed.caller().received() + ReadFile(bed.work() + "/console.log");
  EXPECT_NE(seen.find(c.shown), std::string::npos) << c.shown << bed.Diagnostics();
  EXPECT_EQ(seen.find(std::string(c.capacity + 1, c.fill)), std::string::npos)
      << "more than the field's capacity was shown";

  // The listing: the earlier records kept byte for byte behind the new one.
  std::vector<std::string> listing_after =
      Records(ReadFile(bbs.Path("DATA/GENERAL.Dir")), kListingRecord);
  size_t added = c.stored ? 1 : 0;
  ASSERT_EQ(listing_after.size(), listing_before.size() + added);
  for (size_t i = 1; i < listing_before.size(); ++i) {
    EXPECT_EQ(listing_after[i + added], listing_before[i]) << "listing record " << i;
  }
  if (c.stored) {
    nlohmann::json entry = Inspect(bbs, 0)["entries"][0];
    EXPECT_EQ(entry["FileName"], "REC     .ZIP");
    EXPECT_LE(entry["UploaderName"].get<std::string>().size(), 36u);
    int slot = entry["VerbosePointer"];
    ASSERT_GE(slot, 0);
    if (static_cast<size_t>(slot) < verbose_before.size()) {
      EXPECT_EQ(verbose_before[slot][0], '\0') << "took verbose record " << slot << ", in use";
    }
    std::vector<std::string> verbose_after =
        Records(ReadFile(bbs.Path("DATA/VERBOSE.DAT")), kVerboseRecord);
    for (size_t i = 0; i < verbose_before.size(); ++i) {
      if (static_cast<int>(i) != slot) {
        EXPECT_EQ(verbose_after[i], verbose_before[i]) << "verbose record " << i;
      }
    }
    ASSERT_FALSE(entry["verbose"].empty());
    EXPECT_EQ(entry["verbose"][0], "its extended line");
  } else {
    EXPECT_EQ(Records(ReadFile(bbs.Path("DATA/VERBOSE.DAT")), kVerboseRecord), verbose_before);
  }

  for (const std::string& change : Changes(data_before, Snapshot(bbs.Path("DATA")))) {
    // Only the lock file that the listing's writers queue on may be new.
    const bool lock = change.size() > 9 && change.compare(change.size() - 8, 8, ".Dir.lck") == 0;
    EXPECT_TRUE(change[0] != '+' || lock) << "made in the data directory: " << change;
  }
  EXPECT_EQ(Problems(bbs), Shifted(problems_before, added));
  EXPECT_EQ(bed.Forbidden(), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(LengthAboveCapacity, HostileRecords, ::testing::ValuesIn(Cases()),
                         [](const ::testing::TestParamInfo<Case>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
}  // namespace qx::e2e
