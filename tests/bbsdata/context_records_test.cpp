// Tests of the colour table taken from USER.LST record 0.
#include "bbsdata/context_records.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "bbsdata/records.h"
#include "fakes/test_machine.h"

namespace qx {
namespace {

TEST(ContextRecords, ColourTableComesFromRecordZero) {
  struct Case {
    const BbsLayout& layout;
    size_t record_size, colours_at;  // typed here from the layouts' declarations
  } cases[] = {{kWideLayout, 2089, 371}, {kTg25Layout, 893, 780}};
  for (const Case& c : cases) {
    SCOPED_TRACE(LayoutName(c.layout));
    TestMachine t;
    Machine m = t.machine();
    // Two records, so that reading the wrong one shows: record 0 holds 40 to 59, the caller's own
    // record 90 to 109.
    std::string users(2 * c.record_size, '\0');
    for (size_t i = 0; i < 20; ++i) {
      users[c.colours_at + i] = static_cast<char>(40 + i);                  // record 0
      users[c.record_size + c.colours_at + i] = static_cast<char>(90 + i);  // the caller's own
    }
    // Markers on both sides of the table: 'x' is 120, outside 40 to 59, so a read starting one
    // byte early or late fails at table[0] or table[19].
    users[c.colours_at - 1] = users[c.colours_at + 20] = 'x';
    WriteFile(t.dir.Sub("USER.LST"), users);
    std::array<uint8_t, 20> table{};
    LoadColourTable(m, c.layout, ShortString(t.dir.Sub("USER.LST")), table);
    for (int i = 0; i < 20; ++i) EXPECT_EQ(table[i], 40 + i);
  }
}

TEST(ContextRecords, ColourTableFailuresEndTheRun) {
  TestMachine t;
  Machine m = t.machine();
  std::array<uint8_t, 20> table{};
  struct Case {
    const char* what;
    std::string content;  // empty: no file
    bool read_only;
    int code;
  };
  // The 400 bytes would hold the wide layout's colours, which end at 371 + 20 = 391, yet the load
  // must fail: record 0 has to be whole.
  const Case cases[] = {{"missing", "", false, 2},
                        {"shorter than a record", std::string(400, 'u'), false, 100},
                        {"read-only", std::string(kUserRecordSize, 'u'), true, 5}};
  for (const Case& c : cases) {
    // The code in the name gives each case its own file, so no other case's file can stand in for
    // the missing one.
    std::string path = t.dir.Sub(std::string("U") + std::to_string(c.code) + ".LST");
    if (!c.content.empty()) WriteFile(path, c.content);
    // The mode changes only after the content is written, since a read-only file could refuse the
    // write.
    if (c.read_only) chmod(path.c_str(), 0444);
    EXPECT_EQ(RunToEnd([&] { LoadColourTable(m, kWideLayout, ShortString(path), table); }), c.code)
        << c.what;
  }
}

}  // namespace
}  // namespace qx
