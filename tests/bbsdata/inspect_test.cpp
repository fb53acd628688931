// Tests of the file-base inspector on real BBS trees written byte by byte:
// the area and listing views, every kind of problem the check finds (a table
// of broken trees, each compared with the exact list of problems), the check
// on a read-only tree, and the built qxinspect binary's exit codes and JSON.
#include "bbsdata/inspect.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <tuple>
#include <vector>

#include "fakes/test_machine.h"
#include "support/bbs_fixture.h"

namespace qx {
namespace {

namespace fs = std::filesystem;

// Builds one listing entry whose fields, apart from name, pointer and blocks, hold the same values
// for each entry, so a test can change one field and know the rest. The name is taken as given:
// callers pass the 12-character padded form, and tests of bad names overwrite file_name
// afterwards. A pointer of -1 means no extended description. The upload date and day are asserted
// again in the listing test, so they must change together with it.
EntryImage Entry(const std::string& name, int32_t pointer, int16_t blocks = 1) {
  EntryImage e;
  e.file_name = name;
  e.description = "about " + name;
  e.uploader_name = "JOHN DOE";
  e.upload_date = "03/07/92";
  e.upload_day = 2622;
  e.uploader_number = 1;
  e.file_points = 2;
  e.blocks = blocks;
  e.verbose_pointer = pointer;
  return e;
}

// A clean two-area file base:
//   area 0 "New Uploads" (coloured), listing C:\BBS\DATA\UPLOADS.Dir,
//     records 1..3 NEWEST.ZIP (verbose 2), MIDDLE.TXT, README (verbose 0);
//     NEWEST.ZIP lies on the disk as newest.zip
//   area 1 "GIF pictures", listing in its own directory, short GIF descriptions,
//     record 1 PIC.GIF
//   VERBOSE.DAT: record 0 two lines, record 1 free, record 2 lines 1 and 4
struct Tree {
  // Outer index is the area number. The entry at index i becomes record i + 1 of the listing,
  // because record 0 is the header: MIDDLE.TXT at index 1 is record 2 in the expected problems.
  std::vector<std::vector<EntryImage>> entries{
      {Entry("NEWEST  .ZIP", 2, 10), Entry("MIDDLE  .TXT", -1, 20), Entry("README  .   ", 0, 30)},
      {Entry("PIC     .GIF", -1)}};
  // Kept apart from the number of entries so that a header can claim a count its file does not
  // hold, such as 9 with three entries written.
  std::vector<int16_t> entry_counts{3, 1};
  // The index is the record number that a VerbosePointer names. A record whose four lines are
  // empty counts as free, and empty lines in the middle of a used one are part of its text.
  std::vector<std::array<std::string, 4>> verbose{
      {"first line", "second line", "", ""}, {"", "", "", ""}, {"gif", "", "", "last"}};
  // Host paths below the root. The lower-case newest.zip must still match the entry NEWEST.ZIP, or
  // the clean tree would report a missing file.
  std::vector<std::string> files{"FILES/UPLOADS/newest.zip", "FILES/UPLOADS/MIDDLE.TXT",
                                 "FILES/UPLOADS/README", "FILES/GIFS/PIC.GIF"};
};

// Host paths relative to the root, spelled with the same letter case as the DOS paths the tests
// expect back.
const char* const kListing0 = "BBS/DATA/UPLOADS.Dir";
const char* const kListing1 = "FILES/GIFS/GIFS.Dir";
const char* const kVerbose = "BBS/DATA/VERBOSE.DAT";

// Turns a Tree into files under root. WriteBbs lays down the common BBS files first, then the
// listings, VERBOSE.DAT and the area files are written from the Tree, so the Tree's bytes are the
// last ones written to those paths. A Tree may hold at most two areas, since there are two listing
// paths, and needs one entry count for each. Calling it again on the same root puts damaged files
// back.
void WriteTree(const std::string& root, const Tree& t) {
  BbsSpec s;
  // The 0x03 bytes with the byte after them are colour codes that the area view strips, leaving
  // "New Uploads". Area 1's two flag bits together give it a listing in its own directory and
  // short GIF descriptions; area 0 has neither.
  s.areas = {AreaSpec{"\x03\x05New \x03\x01Uploads", "UPLOADS", "C:\\FILES\\UPLOADS\\", 0},
             AreaSpec{"GIF pictures", "GIFS", "C:\\FILES\\GIFS\\", 4 | 16}};
  WriteBbs(root, s);
  const char* listings[] = {kListing0, kListing1};
  for (size_t a = 0; a < t.entries.size(); ++a) {
    // The header fills one record, so a listing of three entries has four records.
    std::string bytes = ListingHeaderBytes(t.entry_counts[a]);
    for (const EntryImage& e : t.entries[a]) bytes += EntryBytes(e);
    WriteFile(root + "/" + listings[a], bytes);
  }
  std::string verbose;
  // Records follow each other with no header, so the position in the vector equals the record
  // number on disk.
  for (const auto& lines : t.verbose) verbose += VerboseBytes(lines);
  WriteFile(root + "/" + kVerbose, verbose);
  for (const std::string& f : t.files) WriteFile(root + "/" + f, "content of " + f);
}

// googletest builds a new fixture object for each test, so each starts with its own TestMachine.
// The directory behind root() is what m.dos sees as drive C:, which lets a test write a host file
// and then read it through a DOS path.
class Inspect : public ::testing::Test {
 protected:
  // Uses EXPECT because the ASSERT macros can't be used in a function that returns a value. After
  // a failed load the test therefore goes on with whatever LoadBbs left in bbs.
  InspectedBbs Load() {
    InspectedBbs bbs;
    std::string error;
    EXPECT_TRUE(LoadBbs(m.dos, "C:\\BBS", &bbs, &error)) << error;
    return bbs;
  }
  std::string root() const { return m.dir.path; }
  TestMachine m;
};

TEST_F(Inspect, ListsAreasWithStrippedNamesFlagsAndCounts) {
  WriteTree(root(), Tree{});
  // Area 1 must still be summarised when its listing is gone: path and flags come from the area
  // record, and the failure shows up in listing_error alone.
  fs::remove(root() + "/" + kListing1);
  InspectedBbs bbs = Load();
  EXPECT_EQ(bbs.data_path, "C:\\BBS\\DATA\\");
  std::vector<AreaSummary> areas = ListAreas(m.dos, bbs);
  ASSERT_EQ(areas.size(), 2u);
  EXPECT_EQ(areas[0].name, "New Uploads");
  EXPECT_EQ(areas[0].listing_path, "C:\\BBS\\DATA\\UPLOADS.Dir");
  EXPECT_FALSE(areas[0].listing_in_area_path);
  EXPECT_FALSE(areas[0].short_gif_descriptions);
  EXPECT_EQ(areas[0].listing_error, kDosOk);
  EXPECT_EQ(areas[0].entry_count, 3);
  // One header plus three entries. This counts the records in the file, while entry_count is what
  // the header claims.
  EXPECT_EQ(areas[0].listing_records, 4);
  EXPECT_EQ(areas[1].listing_path, "C:\\FILES\\GIFS\\GIFS.Dir");
  EXPECT_TRUE(areas[1].listing_in_area_path);
  EXPECT_TRUE(areas[1].short_gif_descriptions);
  EXPECT_EQ(areas[1].listing_error, kDosFileNotFound);
  // With two areas the valid numbers are 0 and 1, so 2 is the first one past the end.
  EXPECT_FALSE(SummarizeArea(m.dos, bbs, 2).has_value());
  EXPECT_FALSE(SummarizeArea(m.dos, bbs, -1).has_value());
}

// Entries come back in record order, which is newest first, each with the lines its pointer names.
// The three entries cover a used record with gaps, a free record and a record with two lines.
TEST_F(Inspect, ListsEntriesNewestFirstWithTheirExtendedDescriptions) {
  Tree t;
  t.entries[0][1].verbose_pointer = 1;  // a free record: no lines
  WriteTree(root(), t);
  InspectedBbs bbs = Load();
  std::vector<ListedEntry> entries = ListEntries(m.dos, bbs, *SummarizeArea(m.dos, bbs, 0));
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[0].record, 1);
  EXPECT_EQ(entries[0].entry.FileName, "NEWEST  .ZIP");
  EXPECT_EQ(entries[0].entry.Blocks, 10);
  EXPECT_EQ(entries[0].entry.UploadDay, 2622);
  EXPECT_EQ(entries[0].entry.UploadDate, "03/07/92");
  EXPECT_EQ(entries[0].entry.FileStatus, 1);
  ASSERT_EQ(entries[0].verbose_lines.size(), 4u);  // cut after the last non-empty line
  EXPECT_EQ(entries[0].verbose_lines[0], "gif");
  EXPECT_EQ(entries[0].verbose_lines[3], "last");
  EXPECT_EQ(entries[1].entry.FileName, "MIDDLE  .TXT");
  EXPECT_TRUE(entries[1].verbose_lines.empty());
  EXPECT_EQ(entries[2].record, 3);
  // Record 0 holds two lines and two empty ones; the trailing empty ones are dropped.
  ASSERT_EQ(entries[2].verbose_lines.size(), 2u);
  EXPECT_EQ(entries[2].verbose_lines[1], "second line");
}

TEST_F(Inspect, ListingShorterThanItsCountShowsTheEntriesThatAreThere) {
  Tree t;
  // The header claims nine entries but three follow it, so reading has to stop at the end of the
  // file instead of trusting the count.
  t.entry_counts[0] = 9;
  WriteTree(root(), t);
  InspectedBbs bbs = Load();
  EXPECT_EQ(ListEntries(m.dos, bbs, *SummarizeArea(m.dos, bbs, 0)).size(), 3u);
}

// The padded form is eight name characters, a point at the ninth place and three extension
// characters, blanks filling each part on the right: 12 in all. README with a blank extension is
// valid, as are bytes above 0x7F and signs such as $ and ~.
TEST(PaddedNameFault, AcceptsPaddedDosNamesOnly) {
  struct Case {
    const char* name;
    bool ok;
  };
  const Case cases[] = {
      {"FOO     .ZIP", true},     {"README  .   ", true},       {"12345678.123", true},
      {"A_B-C~1 .$$$", true},     {"\x80\xE1      .TXT", true}, {"FOO.ZIP", false},  // not padded
      {"FOO     .ZIP ", false},    // 13 characters
      {"foo     .zip", false},     // lower case
      {"FO O    .ZIP", false},     // blank inside the name
      {"FOO     .Z P", false},     // blank inside the extension
      {"        .ZIP", false},     // no name
      {"FOO     ZZIP", false},     // no point
      {"FOO*    .ZIP", false},     // wildcard
      {"..\\X    .ZIP", false},    // a path
      {"FOO\x01    .ZIP", false},  // control character
      {"FOO.    .ZIP", false},     // second point
  };
  for (const Case& c : cases) {
    // The quotes in the message make leading and trailing blanks of a failing name visible.
    EXPECT_EQ(!PaddedNameFault(ShortString(c.name)).has_value(), c.ok) << '"' << c.name << '"';
  }
}

using Found = std::tuple<ProblemKind, int32_t, int32_t>;  // kind, area, record

// Leaves out the wording, so the table of broken trees compares kind, place and order without
// depending on message text. Area -1 means the problem belongs to no area, record -1 that it
// belongs to no record, and record 0 is the header.
std::vector<Found> Kinds(const std::vector<Problem>& problems) {
  std::vector<Found> out;
  for (const Problem& p : problems) out.emplace_back(p.kind, p.area, p.record);
  return out;
}

// Comparing this with an empty string checks that there are no problems and prints any that turn
// up.
std::string Lines(const std::vector<Problem>& problems) {
  std::string out;
  for (const Problem& p : problems) out += ProblemLine(p) + "\n";
  return out;
}

TEST_F(Inspect, CleanTreeHasNoProblems) {
  WriteTree(root(), Tree{});
  InspectedBbs bbs = Load();
  EXPECT_EQ(Lines(CheckFileBase(m.dos, bbs, std::nullopt)), "");
  EXPECT_EQ(Lines(CheckFileBase(m.dos, bbs, 1)), "");
}

TEST_F(Inspect, ChecksAReadOnlyTreeWithoutWriting) {
  WriteTree(root(), Tree{});
  for (const auto& e : fs::recursive_directory_iterator(root())) {
    // Directories keep their modes, because looking up files needs their search permission. An
    // open for writing would be refused on these files, so reading must ask for read access alone.
    if (e.is_regular_file()) ::chmod(e.path().c_str(), 0444);
  }
  InspectedBbs bbs = Load();
  EXPECT_EQ(Lines(CheckFileBase(m.dos, bbs, std::nullopt)), "");
  EXPECT_EQ(ListEntries(m.dos, bbs, *SummarizeArea(m.dos, bbs, 0)).size(), 3u);
}

// One row of the table: how to break a clean tree and the exact problems that must follow. Either
// function may be null when a row needs just the other.
struct BrokenCase {
  const char* what;
  std::function<void(Tree&)> change;               // before the tree is written
  std::function<void(const std::string&)> damage;  // after, on the host files
  // Empty checks the whole file base; a number limits the report to that area.
  std::optional<int32_t> only_area;
  // Compared as a whole, so an extra problem or a different order fails the row.
  std::vector<Found> expected;
};

// A path that does not exist is not an error here; the row then fails because its expected problem
// is absent.
void Remove(const std::string& path) {
  fs::remove(path);
}

TEST_F(Inspect, CheckFindsEachKindOfProblem) {
  using K = ProblemKind;
  // A shared pointer is reported once, at the first entry naming it: when README (area 0, record
  // 3) and PIC.GIF both point to record 0, the place is 0/3, but a check of area 1 alone reports
  // 1/1. With listing 0 gone, records 0 and 2 are not called unreferenced, since the entries
  // naming them can't be read. A badly formed name gives just that problem: the file on disk is
  // then neither missing nor unlisted.
  const std::vector<BrokenCase> cases = {
      {"listing missing",
       nullptr,
       [](auto& r) { Remove(r + "/" + kListing1); },
       {},
       {{K::kListingMissing, 1, -1}}},
      {"listing without header",
       nullptr,
       [](auto& r) { WriteFile(r + "/" + kListing1, "x"); },
       {},
       {{K::kListingNoHeader, 1, 0}}},
      {"count beyond the file",
       [](Tree& t) { t.entry_counts[0] = 4; },
       nullptr,
       {},
       {{K::kEntryCountBeyondFile, 0, 0}}},
      {"negative count",
       [](Tree& t) { t.entry_counts[1] = -1; },
       nullptr,
       {},
       {{K::kNegativeEntryCount, 1, 0}}},
      {"pointer at the record count",
       [](Tree& t) { t.entries[1][0].verbose_pointer = 3; },
       nullptr,
       {},
       {{K::kVerboseOutOfRange, 1, 1}}},
      {"pointer below -1",
       [](Tree& t) { t.entries[0][1].verbose_pointer = -2; },
       nullptr,
       {},
       {{K::kVerboseOutOfRange, 0, 2}}},
      {"pointer to a free record",
       [](Tree& t) { t.entries[0][1].verbose_pointer = 1; },
       nullptr,
       {},
       {{K::kVerboseFree, 0, 2}}},
      {"pointer shared within an area",
       [](Tree& t) { t.entries[0][1].verbose_pointer = 2; },
       nullptr,
       {},
       {{K::kVerboseShared, 0, 1}}},
      {"pointer shared across areas",
       [](Tree& t) { t.entries[1][0].verbose_pointer = 0; },
       nullptr,
       {},
       {{K::kVerboseShared, 0, 3}}},
      {"shared pointer seen from the other area",
       [](Tree& t) { t.entries[1][0].verbose_pointer = 0; },
       nullptr,
       1,
       {{K::kVerboseShared, 1, 1}}},
      {"a record in use that no entry names",
       [](Tree& t) { t.entries[0][0].verbose_pointer = -1; },
       nullptr,
       {},
       {{K::kVerboseUnreferenced, -1, -1}}},
      {"the listing naming the records missing: which are named cannot be told",
       nullptr,
       [](auto& r) { Remove(r + "/" + kListing0); },
       {},
       {{K::kListingMissing, 0, -1}}},
      {"name not padded",
       [](Tree& t) { t.entries[0][1].file_name = "MIDDLE.TXT"; },
       nullptr,
       {},
       {{K::kBadFileName, 0, 2}}},
      {"file missing from the area",
       nullptr,
       [](auto& r) { Remove(r + "/FILES/GIFS/PIC.GIF"); },
       {},
       {{K::kFileMissing, 1, 1}}},
      {"a directory in the file's place",
       nullptr,
       [](auto& r) {
         // The file has to go first, because create_directory fails where a regular file already
         // has the name.
         Remove(r + "/FILES/UPLOADS/README");
         fs::create_directory(r + "/FILES/UPLOADS/README");
       },
       {},
       {{K::kFileMissing, 0, 3}}},
      {"VERBOSE.DAT missing",
       nullptr,
       [](auto& r) { Remove(r + "/" + kVerbose); },
       {},
       {{K::kVerboseFileMissing, -1, -1},
        {K::kVerboseOutOfRange, 0, 1},
        {K::kVerboseOutOfRange, 0, 3}}},
      {"a name listed twice (the file it pushed out is then unlisted)",
       [](Tree& t) { t.entries[0][1].file_name = "NEWEST  .ZIP"; },
       nullptr,
       {},
       {{K::kUnlistedFile, 0, -1}, {K::kDuplicateEntry, 0, 2}}},
      {"a file without an entry, an area's own listing beside it is none",
       nullptr,
       [](auto& r) { WriteFile(r + "/FILES/GIFS/EXTRA.ZIP", "unlisted"); },
       {},
       {{K::kUnlistedFile, 1, -1}}},
      {"other area's problems are left out",
       [](Tree& t) { t.entry_counts[0] = 7; },
       [](auto& r) { Remove(r + "/FILES/UPLOADS/MIDDLE.TXT"); },
       1,
       {}},
      {"several problems in record order",
       [](Tree& t) {
         // The three changes are made out of order on purpose of the row: the report must still
         // run header, record 1, record 3.
         t.entries[0][2].file_name = "readme";
         // Valid pointers are 0 to 2. This also leaves record 2 of VERBOSE.DAT without an entry,
         // which a check limited to area 0 is expected not to mention.
         t.entries[0][0].verbose_pointer = 5;
         t.entry_counts[0] = 6;
       },
       nullptr,
       0,
       {{K::kEntryCountBeyondFile, 0, 0}, {K::kVerboseOutOfRange, 0, 1}, {K::kBadFileName, 0, 3}}},
  };
  // Each row gets its own TestMachine in place of the fixture's, so damage from one row can't
  // reach the next.
  for (const BrokenCase& c : cases) {
    SCOPED_TRACE(c.what);
    TestMachine tm;
    Tree t;
    // Calling an empty std::function throws, hence the tests here and before the damage step.
    if (c.change) c.change(t);
    WriteTree(tm.dir.path, t);
    if (c.damage) c.damage(tm.dir.path);
    InspectedBbs bbs;
    std::string error;
    // The trailing backslash is deliberate contrast to Load(), which passes the path without one;
    // both must work. A failed load ends the whole test, not just this row.
    ASSERT_TRUE(LoadBbs(tm.dos, "C:\\BBS\\", &bbs, &error)) << error;
    std::vector<Problem> found = CheckFileBase(tm.dos, bbs, c.only_area);
    EXPECT_EQ(Kinds(found), c.expected) << Lines(found);
  }
}

// Checks the wording that Kinds() drops. Removing VERBOSE.DAT leaves zero records, so even pointer
// 0 is out of range.
TEST_F(Inspect, ProblemLinesSayWhereAndWhat) {
  Tree t;
  t.entries[1][0].verbose_pointer = 0;
  t.entries[0][1].file_name = "MIDDLE.TXT";
  WriteTree(root(), t);
  fs::remove(root() + "/" + kVerbose);
  std::string lines = Lines(CheckFileBase(m.dos, Load(), std::nullopt));
  EXPECT_NE(lines.find("C:\\BBS\\DATA\\VERBOSE.DAT cannot be read (DOS error 2)\n"),
            std::string::npos)
      << lines;
  EXPECT_NE(lines.find("area 0, record 2: FileName \"MIDDLE.TXT\" is not in padded 8.3 form"),
            std::string::npos)
      << lines;
  EXPECT_NE(lines.find("area 0, record 3: VerbosePointer 0 is outside VERBOSE.DAT (0 records)"),
            std::string::npos)
      << lines;
}

TEST_F(Inspect, LoadFailsOnUnreadableStatusOrUploads) {
  WriteTree(root(), Tree{});
  InspectedBbs bbs;
  std::string error;
  // A host path is accepted as well as a DOS one.
  EXPECT_TRUE(LoadBbs(m.dos, ShortString(root() + "/BBS"), &bbs, &error)) << error;
  WriteFile(root() + "/BBS/STATUS.DAT", std::string(100, '\0'));  // shorter than a record
  EXPECT_FALSE(LoadBbs(m.dos, "C:\\BBS", &bbs, &error));
  EXPECT_NE(error.find("STATUS.DAT"), std::string::npos) << error;
  // Restores STATUS.DAT, so that the next failure can come from the missing UPLOADS.DAT alone.
  WriteTree(root(), Tree{});
  fs::remove(root() + "/BBS/DATA/UPLOADS.DAT");
  EXPECT_FALSE(LoadBbs(m.dos, "C:\\BBS", &bbs, &error));
  EXPECT_NE(error.find("UPLOADS.DAT"), std::string::npos) << error;
  EXPECT_FALSE(LoadBbs(m.dos, "D:\\BBS", &bbs, &error));  // unmapped drive
}

// The built tool, run the way a sysop runs it.
struct ToolRun {
  // Stays -1 when the shell did not exit normally, a value no expected exit code uses.
  int code = -1;
  std::string out, err;
};

// Runs the tool through the shell and collects exit code and both streams. The args are pasted in
// unquoted, so callers quote paths themselves and may add further shell commands. The env text
// stands directly before the drive variable and therefore needs its own trailing space. The root
// is put in single quotes and must not contain one.
ToolRun RunTool(const std::string& root, const std::string& args, const std::string& env = "") {
  // The output files lie in the root itself, outside the area directories, so a check does not see
  // them as unlisted files.
  const std::string out = root + "/tool.out", err = root + "/tool.err";
  const std::string cmd = env + "QUENDRIX_DRIVE_C='" + root +
                          "' '" QX_BUILD_DIR "/tools/qxinspect' " + args + " >'" + out + "' 2>'" +
                          err + "' </dev/null";
  int status = std::system(cmd.c_str());
  ToolRun r;
  if (WIFEXITED(status)) r.code = WEXITSTATUS(status);
  r.out = ReadFile(out);
  r.err = ReadFile(err);
  return r;
}

// Code 0 covers normal views, help and a passed check; 2 covers bad arguments, an unknown area and
// a BBS that can't be loaded. Code 1, for a failed check, has its own test.
TEST_F(Inspect, ToolExitCodes) {
  WriteTree(root(), Tree{});
  struct Case {
    std::string args;
    int code;
    const char* in_output;
  };
  const std::vector<Case> cases = {
      {"'C:\\BBS'", 0, "New Uploads"},
      {"'" + root() + "/BBS/'", 0, "GIF pictures"},
      {"'C:\\BBS' --area 0", 0, "NEWEST  .ZIP"},
      {"'C:\\BBS' --check", 0, "OK\n"},
      {"'C:\\BBS' --check --area 1", 0, "OK\n"},
      {"", 2, "BBS_PATH"},
      {"'C:\\BBS' --bogus", 2, ""},
      {"'C:\\BBS' --area x", 2, ""},
      {"'C:\\BBS' --area 2", 2, "no area 2"},
      {"'C:\\NOWHERE'", 2, "STATUS.DAT"},
      {"--help", 0, "--check"},
  };
  for (const Case& c : cases) {
    ToolRun r = RunTool(root(), c.args);
    EXPECT_EQ(r.code, c.code) << c.args << "\n" << r.out << r.err;
    // The streams are joined because help and listings are as welcome here as error messages,
    // whichever stream carries them.
    EXPECT_NE((r.out + r.err).find(c.in_output), std::string::npos) << c.args << "\n"
                                                                    << r.out << r.err;
  }
}

// Sysops keep files that no listing names: they are shown as information,
// and the check still passes.
TEST_F(Inspect, ToolCheckShowsUnlistedFilesWithoutFailing) {
  WriteTree(root(), Tree{});
  WriteFile(root() + "/FILES/UPLOADS/EXTRA.ZIP", "kept by the sysop");
  ToolRun r = RunTool(root(), "'C:\\BBS' --check");
  EXPECT_EQ(r.code, 0) << r.err;
  // The whole output is compared, so the information line must come before the final OK and
  // nothing else may appear.
  EXPECT_EQ(r.out, "information: area 0: file C:\\FILES\\UPLOADS\\EXTRA.ZIP has no entry\nOK\n");
  r = RunTool(root(), "'C:\\BBS' --check --json");
  nlohmann::json j = nlohmann::json::parse(r.out);
  EXPECT_EQ(j["ok"], true);
  ASSERT_EQ(j["problems"].size(), 1u);
  EXPECT_EQ(j["problems"][0]["kind"], "unlisted-file");
  EXPECT_EQ(j["problems"][0]["information"], true);
}

TEST_F(Inspect, ToolCheckReportsProblemsOneLineEachAndFails) {
  Tree t;
  // Five claimed against three written breaks area 0, and the unpadded name breaks area 1, giving
  // one problem in each.
  t.entry_counts[0] = 5;
  t.entries[1][0].file_name = "pic.gif";
  WriteTree(root(), t);
  ToolRun r = RunTool(root(), "'C:\\BBS' --check");
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.out,
            "area 0, header: EntryCount 5 but the listing holds only 3 entries\n"
            "area 1, record 1: FileName \"pic.gif\" is not in padded 8.3 form: 7 characters "
            "instead of 12\n");
  r = RunTool(root(), "'C:\\BBS' --check --json");
  EXPECT_EQ(r.code, 1);
  nlohmann::json j = nlohmann::json::parse(r.out);
  EXPECT_EQ(j["ok"], false);
  ASSERT_EQ(j["problems"].size(), 2u);
  EXPECT_EQ(j["problems"][0]["kind"], "entry-count-beyond-file");
  EXPECT_EQ(j["problems"][0]["area"], 0);
  EXPECT_EQ(j["problems"][0]["record"], 0);
  EXPECT_EQ(j["problems"][1]["kind"], "bad-file-name");
  // Limiting the check to area 1 drops the header problem of area 0 and leaves the bad name.
  ToolRun one = RunTool(root(), "'C:\\BBS' --check --area 1 --json");
  EXPECT_EQ(nlohmann::json::parse(one.out)["problems"].size(), 1u);
}

TEST_F(Inspect, ToolJson) {
  Tree t;
  t.entries[0][0].description = "caf\x82 \xB3 ok";  // CP437 e-acute and a box line
  WriteTree(root(), t);
  ToolRun r = RunTool(root(), "'C:\\BBS' --check --json");
  EXPECT_EQ(r.code, 0) << r.err;
  // Both sides are parsed first, so spacing and key order do not matter.
  EXPECT_EQ(nlohmann::json::parse(r.out), nlohmann::json::parse(R"({"ok":true,"problems":[]})"));

  r = RunTool(root(), "'C:\\BBS' --json");
  ASSERT_EQ(r.code, 0) << r.err;
  nlohmann::json areas = nlohmann::json::parse(r.out);
  EXPECT_EQ(areas["data_path"], "C:\\BBS\\DATA\\");
  ASSERT_EQ(areas["areas"].size(), 2u);
  EXPECT_EQ(areas["areas"][0]["AreaName"], "New Uploads");
  EXPECT_EQ(areas["areas"][0]["EntryCount"], 3);
  EXPECT_EQ(areas["areas"][1]["ListingInAreaPath"], true);
  EXPECT_EQ(areas["areas"][1]["ShortGifDescriptions"], true);
  EXPECT_EQ(areas["areas"][1]["listing_path"], "C:\\FILES\\GIFS\\GIFS.Dir");

  r = RunTool(root(), "'C:\\BBS' --area 0 --json");
  ASSERT_EQ(r.code, 0) << r.err;
  nlohmann::json listing = nlohmann::json::parse(r.out);
  EXPECT_EQ(listing["area"]["number"], 0);
  const nlohmann::json& e = listing["entries"];
  ASSERT_EQ(e.size(), 3u);
  EXPECT_EQ(e[0]["record"], 1);
  EXPECT_EQ(e[0]["FileName"], "NEWEST  .ZIP");
  // JSON carries Unicode, so CP437 byte 0x82 becomes U+00E9 and 0xB3 becomes U+2502.
  EXPECT_EQ(e[0]["Description"], "caf\u00e9 \u2502 ok");
  EXPECT_EQ(e[0]["Blocks"], 10);
  EXPECT_EQ(e[0]["VerbosePointer"], 2);
  EXPECT_EQ(e[0]["verbose"], nlohmann::json::parse(R"(["gif","","","last"])"));
  EXPECT_EQ(e[1]["FileName"], "MIDDLE  .TXT");
  // An entry with pointer -1 still has the field, as an empty array.
  EXPECT_EQ(e[1]["verbose"], nlohmann::json::array());
  EXPECT_EQ(e[2]["FileName"], "README  .   ");
  for (const char* field : {"FilePoints", "AccessCount", "UploaderNumber", "UploaderName",
                            "UploadDate", "UploadDay", "FileStatus"}) {
    // Tests presence alone; the values are not compared here.
    EXPECT_TRUE(e[2].contains(field)) << field;
  }
}

// A length byte written over a text field's capacity, in each kind of file.
void PutByte(const std::string& path, size_t offset, uint8_t value) {
  // Rewrites the whole file with one byte changed and its size kept. The offset must lie inside
  // the file, as the index is not checked.
  std::string bytes = ReadFile(path);
  bytes[offset] = static_cast<char>(value);
  WriteFile(path, bytes);
}

// Offsets are record number times record size plus the field's place. A VERBOSE.DAT record is 4
// lines of 51 bytes, a length byte and 50 characters, so record 1's second line starts at 204 + 51
// = 255. In the listing, record 2 starts at 292, and Description follows the 13 bytes of FileName,
// at 305. Loading must still succeed with these bytes in place, or the check could not report
// them.
TEST_F(Inspect, CheckFindsTextsOverTheirCapacity) {
  WriteTree(root(), Tree{});
  PutByte(root() + "/BBS/STATUS.DAT", 5588, 90);                     // HsLinkDir, 77
  PutByte(root() + "/BBS/DATA/USER.LST", 2089 + 0, 40);              // record 1's UserName, 36
  PutByte(root() + "/" + std::string(kVerbose), 204 + 51, 60);       // record 1's second line, 50
  PutByte(root() + "/" + std::string(kListing0), 2 * 146 + 13, 70);  // record 2's Description, 60
  PutByte(root() + "/BBS/DATA/UPLOADS.DAT", 237 + 0, 45);            // area 1's AreaName, 40
  InspectedBbs bbs = Load();
  EXPECT_EQ(Lines(CheckFileBase(m.dos, bbs, std::nullopt)),
            "C:\\BBS\\STATUS.DAT record 0: HsLinkDir's length byte 90 is over its capacity 77\n"
            "C:\\BBS\\DATA\\USER.LST record 1: UserName's length byte 40 is over its capacity 36\n"
            "C:\\BBS\\DATA\\VERBOSE.DAT record 1: Lines[1]'s length byte 60 is over its capacity "
            "50\n"
            "area 0, record 2: Description's length byte 70 is over its capacity 60\n"
            "area 1: UPLOADS.DAT: AreaName's length byte 45 is over its capacity 40\n");
  // Limiting to one area also leaves out the problems of the files shared by the whole BBS.
  std::vector<Problem> one = CheckFileBase(m.dos, bbs, 1);
  ASSERT_EQ(one.size(), 1u);
  EXPECT_EQ(ProblemKindName(one[0].kind), std::string("text-over-capacity"));
}

// A Telegard 2.5 file base: told from its caller files, read with 2.5's
// capacities (dlpath holds 40), named by the tool, refused under the other
// layout's setting.
TEST_F(Inspect, Tg25FileBase) {
  BbsSpec s;
  s.layout = &kFixtureTg25;
  s.areas = {AreaSpec{"Uploads", "UPLOADS", "C:\\FILES\\UPLOADS\\", 0, 0}};
  WriteBbs(root(), s);
  InspectedBbs bbs = Load();
  ASSERT_NE(bbs.layout, nullptr);
  // Layouts are compared by address, so the loaded BBS must point to the kTg25Layout object
  // itself.
  EXPECT_EQ(bbs.layout, &kTg25Layout);
  ASSERT_EQ(bbs.areas.size(), 1u);
  EXPECT_EQ(bbs.areas[0].AreaPath, "C:\\FILES\\UPLOADS\\");
  EXPECT_EQ(bbs.areas[0].UploadPath, "C:\\FILES\\UPLOADS\\");
  PutByte(root() + "/BBS/DATA/UPLOADS.DAT", 54, 41);
  // Loads again, because bbs was read before the byte was changed. 41 is the smallest length over
  // the capacity of 40.
  EXPECT_EQ(Lines(CheckFileBase(m.dos, Load(), 0)),
            "area 0: UPLOADS.DAT: AreaPath's length byte 41 is over its capacity 40\n");

  ToolRun r = RunTool(root(), "'C:\\BBS'");
  EXPECT_EQ(r.code, 0) << r.err;
  // Searching backwards from position 0 can match at the start alone, so this tests for a prefix.
  EXPECT_EQ(r.out.rfind("Layout: tg25\n", 0), 0u) << r.out;
  r = RunTool(root(), "'C:\\BBS' --json");
  EXPECT_EQ(nlohmann::json::parse(r.out)["layout"], "tg25");
  // The setting forces the wide layout, whose LASTON.DAT records are 74 bytes; 82 is not a
  // multiple of 74, so loading is refused.
  r = RunTool(root(), "'C:\\BBS'", "QUENDRIX_LAYOUT=wide ");
  EXPECT_EQ(r.code, 2);
  EXPECT_EQ(r.err,
            "qxinspect: Record layout unknown: C:\\BBS\\DATA\\LASTON.DAT is 82 bytes, not whole "
            "records of wide (74 bytes)\n");
}

// The text view shows an extended description up to its first empty line,
// as Telegard does; the JSON keeps every line.
TEST_F(Inspect, ExtendedDescriptionShownUpToItsFirstEmptyLine) {
  WriteTree(root(), Tree{});  // NEWEST.ZIP's record: "gif", "", "", "last"
  InspectedBbs bbs = Load();
  std::vector<ListedEntry> entries = ListEntries(m.dos, bbs, *SummarizeArea(m.dos, bbs, 0));
  // ListEntries keeps the inner empty lines and ShownVerboseLines cuts at the first, so the four
  // lines here become one below.
  ASSERT_EQ(entries[0].verbose_lines.size(), 4u);
  std::vector<ShortString> shown = ShownVerboseLines(entries[0]);
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0], "gif");
  EXPECT_EQ(ShownVerboseLines(entries[2]).size(), 2u);  // README: two lines, both shown
  ToolRun r = RunTool(root(), "'C:\\BBS' --area 0");
  EXPECT_NE(r.out.find("      gif\n"), std::string::npos) << r.out;
  // Searches the whole output, so no other text of the fixture's area 0 may contain this word.
  EXPECT_EQ(r.out.find("last"), std::string::npos) << r.out;
}

}  // namespace
}  // namespace qx

namespace qx {
namespace {

// Columns of a UTF-8 line: one per character.
size_t Columns(const std::string& line) {
  size_t n = 0;
  // UTF-8 continuation bytes have the form 10xxxxxx and are skipped: U+00E9 is the bytes C3 A9 and
  // counts once.
  for (unsigned char c : line) n += (c & 0xC0) != 0x80;
  return n;
}

// The entry table with a full description (60) and uploader (36) fits the
// terminal's width, or 80 columns when the output is not a terminal, and
// the description's words all show, in order.
TEST_F(Inspect, ToolTableFitsTheTerminalsWidth) {
  Tree t;
  const std::string words = "alpha bravo charlie delta echo foxtrot golf hotel india juliet ki";
  ASSERT_EQ(words.size(), 65u);
  // The cut falls inside "juliet", so the last word to find is "juli".
  t.entries[0][0].description = words.substr(0, 60);
  t.entries[0][0].uploader_name = std::string(36, 'U');
  WriteTree(root(), t);
  const struct {
    const char* name;
    int terminal_columns;  // 0: not a terminal
    size_t width;
  } cases[] = {{"pipe", 0, 80}, {"terminal of 120", 120, 120}, {"terminal of 100", 100, 100}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string args = "'C:\\BBS' --area 0";
    ToolRun r;
    if (c.terminal_columns == 0) {
      r = RunTool(root(), args);
    } else {
      // Through a terminal of that width: script(1) gives the tool a pty.
      const std::string inner = "stty cols " + std::to_string(c.terminal_columns) +
                                " rows 50; QUENDRIX_DRIVE_C='" + root() +
                                "' '" QX_BUILD_DIR "/tools/qxinspect' " + args;
      // Turns each single quote into '\'' so that the inner command, which has quotes of its own,
      // survives inside one single-quoted argument.
      std::string quoted;
      for (char ch : inner) quoted += ch == '\'' ? std::string("'\\''") : std::string(1, ch);
      // RunTool puts the tool at the front of its command line, so that run is spent on a
      // discarded --help and script follows after the semicolon. The redirections RunTool appends
      // then apply to script, and the drive variable must be set again in the inner command.
      r = RunTool(root(), "--help >/dev/null; script -qec '" + quoted + "' /dev/null");
      // For the terminal cases the code just tells whether any output came.
      r.code = r.out.empty() ? -1 : 0;
    }
    ASSERT_EQ(r.code, 0) << r.err;
    std::string text = r.out;
    // A terminal ends lines with CR LF, and a leftover CR would count as a column.
    text.erase(std::remove(text.begin(), text.end(), '\r'), text.end());
    std::istringstream lines(text);
    std::string joined;
    for (std::string line; std::getline(lines, line);) {
      EXPECT_LE(Columns(line), c.width) << line;
      // Joining the lines lets the word search below run across the places where the description
      // was wrapped.
      joined += line + " ";
    }
    size_t at = 0;
    // Each search starts where the previous word was found, which enforces the order while
    // allowing text of other columns in between. args is reused to hold the word; the next case
    // sets it anew.
    for (std::istringstream w(words.substr(0, 60)); w >> args;) {
      at = joined.find(args, at);
      EXPECT_NE(at, std::string::npos) << args << " in\n" << text;
    }
  }
}

}  // namespace
}  // namespace qx
