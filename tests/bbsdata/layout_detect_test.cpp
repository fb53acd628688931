// Detection where the files' sizes leave two layouts: the caller's record,
// read in each, decides; and the plain check that tells a sane record.
// Records are placed by hand at offsets typed from the layouts'
// declarations.
#include "bbsdata/layout_detect.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "fakes/test_machine.h"

namespace qx {
namespace {

void Put16(std::string& b, size_t at, int v) {
  b[at] = static_cast<char>(v & 0xFF);
  b[at + 1] = static_cast<char>((v >> 8) & 0xFF);
}
void PutName(std::string& b, size_t at, const std::string& name) {
  b[at] = static_cast<char>(name.size());
  b.replace(at + 1, name.size(), name);
}

// A caller record of 2.5 (893 bytes: name at 0, tltoday at 761) or of the
// door's own layout (2089 bytes: name at 0, TimeLeft at 2061).
struct Caller {
  int number;  // -1: none
  bool wide;
};

// STATUS.DAT of 5666 bytes fits wide and tg25; STRING.DAT is missing;
// LASTON.DAT of 74 x 82 bytes and USER.LST of 2089 x 893 bytes fit both.
// Wide reads the user number at 41, 2.5 at 39.
LayoutVerdict DetectWith(const std::vector<Caller>& callers) {
  TestMachine t;
  Machine m = t.machine();
  std::string last_on(74 * 82, '\0'), users(2089 * 893, '\0');
  for (const Caller& c : callers) {
    if (c.number < 0) continue;
    Put16(last_on, c.wide ? 41 : 39, c.number);
    const size_t at = static_cast<size_t>(c.number) * (c.wide ? 2089 : 893);
    PutName(users, at, c.wide ? "WIDE CALLER" : "DOS CALLER");
    Put16(users, at + (c.wide ? 2061 : 761), 45);
  }
  WriteFile(t.dir.Sub("LASTON.DAT"), last_on);
  WriteFile(t.dir.Sub("USER.LST"), users);
  std::string status(5666, '\0');
  PutName(status, 0, t.dir.path + "/");
  WriteFile(t.dir.Sub("STATUS.DAT"), status);
  const std::vector<uint8_t> bytes(status.begin(), status.end());
  return DetectBbsLayout(m.dos, StatusFile{ShortString("STATUS.DAT"), 5666, bytes}, nullptr);
}

TEST(LayoutDetect, WhereTheSizesFitTwoLayoutsTheCallersRecordDecides) {
  const struct {
    const char* label;
    std::vector<Caller> callers;
    const BbsLayout* picked;
    const char* refusal_ends;
  } cases[] = {
      {"2.5's caller", {{5, false}}, &kTg25Layout, ""},
      {"the wide caller", {{2, true}}, &kWideLayout, ""},
      {"both read sanely",
       {{5, false}, {2, true}},
       nullptr,
       ", and the caller's record reads sanely in wide, tg25 alike"},
      {"neither reads sanely",
       {},
       nullptr,
       ", and the caller's record reads sanely in none of them"},
      // 2.5's number names no record of the wide layout's 893.
      {"a number past the records", {{2000, false}}, &kTg25Layout, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const LayoutVerdict v = DetectWith(c.callers);
    EXPECT_EQ(v.layout, c.picked) << v.refusal;
    if (c.picked != nullptr) continue;
    EXPECT_TRUE(
        v.refusal.starts_with("Record layout undecided: STATUS.DAT 5666 bytes (wide, tg25)"))
        << v.refusal;
    EXPECT_TRUE(v.refusal.ends_with(std::string("STRING.DAT cannot be opened") + c.refusal_ends))
        << v.refusal;
  }
}

TEST(LayoutDetect, ASaneCallerRecordHasAPrintableNameATimeLeftOfADayAndNoStrayFlag) {
  const struct {
    const char* label;
    const BbsLayout* layout;
    std::function<void(std::string&)> change;
    bool sane;
  } cases[] = {
      {"as written", &kTg25Layout, nullptr, true},
      {"a whole day left", &kTg25Layout, [](std::string& r) { Put16(r, 761, 1440); }, true},
      {"more than a day", &kTg25Layout, [](std::string& r) { Put16(r, 761, 1441); }, false},
      {"negative time", &kTg25Layout, [](std::string& r) { Put16(r, 761, -1); }, false},
      {"empty name", &kTg25Layout, [](std::string& r) { r[0] = 0; }, false},
      {"name over its capacity", &kTg25Layout, [](std::string& r) { r[0] = 37; }, false},
      {"control byte in the name", &kTg25Layout, [](std::string& r) { r[3] = '\x1B'; }, false},
      {"CP437 letters in the name", &kTg25Layout, [](std::string& r) { r[3] = '\x8E'; }, true},
      // 2.5's set of 24 flags is 3 bytes, all of them elements; the port's
      // 4 bytes hold 8 bits past the last element.
      {"2.5's last flag", &kTg25Layout, [](std::string& r) { r[378] = '\x80'; }, true},
      {"the port's stray flag", &kTg25LinuxLayout, [](std::string& r) { r[385] = 1; }, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const bool port = c.layout == &kTg25LinuxLayout;
    std::string r(port ? 900 : 893, '\0');
    PutName(r, 0, "JANE ROE");
    Put16(r, port ? 768 : 761, 60);
    if (c.change) c.change(r);
    const std::vector<uint8_t> bytes(r.begin(), r.end());
    EXPECT_EQ(CallerRecordIsSane(*c.layout, bytes), c.sane);
  }
}

}  // namespace
}  // namespace qx
