// DOS 8.3 names: validity, aliases, a directory's name table, wildcards.
#include <gtest/gtest.h>

#include "platform/dos_name.h"
#include "platform/posix/files/name_table.h"

namespace qx {
namespace {

TEST(DosNameTest, Valid83Names) {
  struct Case {
    const char* name;
    bool valid;
  } cases[] = {
      {"FOO.ZIP", true},          {"status.dat", true},
      {"README", true},           {"A", true},
      {"HSLINK.$$1", true},       {"NAME~1.EXT", true},
      {"12345678.123", true},     {"123456789", false},
      {"FOO.JPEG", false},        {"FOO.", false},
      {".partial", false},        {"A.B.C", false},
      {"Cool Demo.zip", false},   {"A+B.TXT", false},
      {"caf\xC3\xA9.txt", false}, {"", false},
  };
  for (const Case& c : cases) EXPECT_EQ(IsValid83(c.name), c.valid) << c.name;
}

TEST(DosNameTest, AliasOfLongNames) {
  struct Case {
    const char* host;
    int n;
    const char* alias;
  } cases[] = {
      {"Cool Demo 2024.zip", 1, "COOLDE~1.ZIP"},
      {".partial", 1, "PARTIA~1"},
      {"a.b.c.txt", 2, "ABC~2.TXT"},
      {"photo.jpeg", 1, "PHOTO~1.JPE"},
      {"caf\xC3\xA9 au lait.txt", 1, "CAF_AU~1.TXT"},  // one "_" for the two-byte letter
      {"a+b=c.txt", 1, "A_B_C~1.TXT"},
      {"verylongname.tar.gz", 12, "VERYL~12.GZ"},
      {"...", 1, "_~1"},
  };
  for (const Case& c : cases) EXPECT_EQ(AliasName(AliasBasisOf(c.host), c.n), c.alias) << c.host;
}

std::map<std::string, std::string> Table(std::vector<std::string> hosts,
                                         const std::map<std::string, std::string>& prev = {}) {
  std::map<std::string, std::string> m;
  for (const NameEntry& e : BuildNameTable(std::move(hosts), prev)) m[e.host] = e.dos;
  return m;
}

TEST(NameTableTest, RealNamesKeepTheirNameAliasesAreNumberedByHostName) {
  auto t = Table({"status.dat", "Cool Demo 2024.zip", "Cool Demo 2023.zip", "COOLDE~1.ZIP"});
  EXPECT_EQ(t["status.dat"], "STATUS.DAT");
  EXPECT_EQ(t["COOLDE~1.ZIP"], "COOLDE~1.ZIP");  // a real name: the aliases skip it
  EXPECT_EQ(t["Cool Demo 2023.zip"], "COOLDE~2.ZIP");
  EXPECT_EQ(t["Cool Demo 2024.zip"], "COOLDE~3.ZIP");
}

TEST(NameTableTest, NamesDifferingInCaseGetOneRealNameEach) {
  auto t = Table({"foo.zip", "FOO.ZIP", "Foo.Zip"});
  EXPECT_EQ(t["FOO.ZIP"], "FOO.ZIP");  // the upper-case one keeps it
  EXPECT_EQ(t["Foo.Zip"], "FOO~1.ZIP");
  EXPECT_EQ(t["foo.zip"], "FOO~2.ZIP");
  auto u = Table({"foo.zip", "Foo.zip"});  // none upper case: the first in byte order
  EXPECT_EQ(u["Foo.zip"], "FOO.ZIP");
  EXPECT_EQ(u["foo.zip"], "FOO~1.ZIP");
}

TEST(NameTableTest, EarlierAliasesStayWhileTheirFilesExist) {
  // B was shown as ~2 next to A; with A gone it stays ~2, and a newcomer
  // takes the lowest free number.
  auto t = Table({"Cool Demo B.zip", "Cool Demo C.zip"}, {{"Cool Demo B.zip", "COOLDE~2.ZIP"}});
  EXPECT_EQ(t["Cool Demo B.zip"], "COOLDE~2.ZIP");
  EXPECT_EQ(t["Cool Demo C.zip"], "COOLDE~1.ZIP");
  // A real name wins over a remembered alias.
  auto u = Table({"Cool Demo B.zip", "COOLDE~2.ZIP"}, {{"Cool Demo B.zip", "COOLDE~2.ZIP"}});
  EXPECT_EQ(u["Cool Demo B.zip"], "COOLDE~1.ZIP");
  // A case twin shown as FOO~1.ZIP keeps that alias after the other twin
  // has gone, although its own name is free now.
  auto v = Table({"foo.zip"}, {{"foo.zip", "FOO~1.ZIP"}});
  EXPECT_EQ(v["foo.zip"], "FOO~1.ZIP");
}

TEST(NameTableTest, FindsByShownNameThenByHostNameCaseBlind) {
  auto table = BuildNameTable({"foo.zip", "FOO.ZIP", "Cool Demo 2024.zip"}, {});
  EXPECT_EQ(FindDosName(table, "foo.zip")->host, "FOO.ZIP");  // DOS is case-blind
  EXPECT_EQ(FindDosName(table, "foo~1.zip")->host, "foo.zip");
  EXPECT_EQ(FindDosName(table, "COOL DEMO 2024.ZIP")->host, "Cool Demo 2024.zip");
  EXPECT_EQ(FindDosName(table, "COOLDE~1.ZIP")->host, "Cool Demo 2024.zip");
  EXPECT_EQ(FindDosName(table, "BAR.ZIP"), nullptr);
}

TEST(DosNameTest, WildcardsMatchLikeDos) {
  struct Case {
    const char* pattern;
    const char* name;
    bool match;
  } cases[] = {
      {"*.*", "FOO.ZIP", true},
      {"*.*", "README", true},
      {"*", "README", true},
      {"*", "FOO.ZIP", false},
      {"*.ZIP", "foo.zip", true},
      {"F?O.*", "FOO.ZIP", true},
      {"F?O.*", "FO.ZIP", false},
      {"FO??.*", "FO.ZIP", true},
      {"A*B.TXT", "AXYZ.TXT", true},
      {"*.", "README", true},
      {"*.", "A.B", false},
      {"FOO.ZIP", "FOO.ZIP", true},
      {"LONGFILENAME.TXT", "LONGFILE.TXT", true},
      {"?.?", "AB.C", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(MatchDosPattern(c.pattern, c.name), c.match) << c.pattern << " " << c.name;
  }
}

}  // namespace
}  // namespace qx
