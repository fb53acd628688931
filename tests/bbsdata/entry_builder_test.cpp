// BuildFileEntry: the description dialogue driven from the local keyboard
// in local mode, on a BBS tree of hand-built records, and the sizes.
#include "bbsdata/entry_builder.h"

#include <gtest/gtest.h>

#include <string>

#include "fakes/test_machine.h"
#include "support/bbs_fixture.h"

namespace qx {
namespace {

// Builds an 11-byte GIF start with both sizes low byte first, so 640 becomes 0x80 0x02. The low
// three bits of the last byte carry the colours: 7 gives 0xF7, which the tests expect to see shown
// as 256c. The 20 zero bytes make the file longer than those 11 bytes.
std::string GifHeader(int width, int height, int colour_bits) {
  std::string h = "GIF89a";
  h.push_back(static_cast<char>(width & 0xFF));
  h.push_back(static_cast<char>(width >> 8));
  h.push_back(static_cast<char>(height & 0xFF));
  h.push_back(static_cast<char>(height >> 8));
  h.push_back(static_cast<char>(0xF0 | colour_bits));
  return h + std::string(20, '\0');
}

// The order of the members matters: m comes from tm, and d is built on m and state, so each must
// be declared after what it uses.
struct EntryBuilderTest : ::testing::Test {
  TestMachine tm;
  Machine m = tm.machine();
  DoorState state;
  Door d{m, state};
  BbsSpec setup;

  void SetUp() override {
    // Area 1 carries flag 0x10 and area 0 none. The GIF cases expect a 38-character description
    // field in area 1 and a 54-character one in area 0.
    setup.areas = {{"Plain files", "PLAIN", "C:\\FILES\\PLAIN\\", 0},
                   {"Pictures", "PICS", "C:\\FILES\\PICS\\", 0x10}};
    WriteBbs(tm.dir.path, setup);
    DoorSetup(d, 0, 0, 0, 60, "JOHN DOE", "QUENDRIX 1.00b5", true, 25);
  }

  // Area 0, SysOp area 5 and 4 kB a point are the defaults; a case that needs another area or flag
  // changes the returned copy before the call.
  EntryBuilderInput Input(const std::string& name, int64_t size) {
    EntryBuilderInput in;
    in.FoundName = name;
    in.FoundSize = size;
    in.ReceiveDir = "C:\\BBS\\TEMP\\2\\";
    in.FileBaseNumber = 0;
    in.KbPerFilePoint = 4;
    in.SysOpArea = 5;
    in.UserNumber = 1;
    in.UserName = "JOHN DOE";
    in.DataPath = setup.data_path;
    return in;
  }

  // A record still holding the previous upload's values.
  static FileEntryRecord Stale(const std::string& padded) {
    // The values differ from what a finished entry should hold, so a field that BuildFileEntry
    // forgets to set shows up. Byte78 and Tail are the opposite: FillsEveryOtherField expects them
    // to come through unchanged.
    FileEntryRecord e;
    e.FileName = padded;
    e.Description = "previous upload";
    e.VerbosePointer = 9;
    e.FilePoints = e.AccessCount = e.Blocks = 99;
    e.Byte78 = 0x5A;
    e.Tail.fill(0x6B);
    return e;
  }
  static VerboseRecord StaleVerbose() {
    VerboseRecord v;
    for (auto& l : v.Lines) l = "a longer previous line";
    return v;
  }
  // The transcript keeps growing over the cases of one test, so a case notes its size before the
  // call and looks only at what was added after that.
  const std::string& Shown() { return tm.console.transcript(); }
};

// Each key script answers the description prompt and then the question about a verbose
// description, where Enter or n means no. In "\r\\\r\\Mine\r\r" the empty line and the lone
// backslash are both asked again, "\Mine" is taken as "Mine", and the last Enter declines: three
// prompts. Only the accepted attempt counts for the SysOp choice, so a lone backslash followed by
// " plain" leaves the entry public.
TEST_F(EntryBuilderTest, DescriptionAndSysOpChoice) {
  struct Case {
    const char* label;
    uint8_t sysop_area;
    bool uploads_to_sysop;
    const char* keys;
    const char* description;
    bool sysop_only, sentence;
    int prompts;  // "D:" shown
  } cases[] = {
      {"backslash marks it", 5, false, "\\For you\r\r", "For you", true, true, 1},
      {"no SysOp area", 255, false, "\\For you\rn", "For you", false, false, 1},
      {"caller's flag", 5, true, "plain words\rN", "plain words", true, true, 1},
      {"flag, marker still removed", 5, true, "\\x\r\r", "x", true, true, 1},
      {"empty and lone marker retry", 5, false, "\r\\\r\\Mine\r\r", "Mine", true, true, 3},
      {"second backslash stays", 5, false, "\\\\x\r\r", "\\x", true, true, 1},
      {"last attempt decides", 5, false, "\\\r plain\r\r", " plain", false, true, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    size_t before = Shown().size();
    EntryBuilderInput in = Input("FOO.ZIP", 1000);
    in.SysOpArea = c.sysop_area;
    in.UploadsToSysOp = c.uploads_to_sysop;
    FileEntryRecord entry = Stale("FOO     .ZIP");
    VerboseRecord verbose = StaleVerbose();
    // Starts as true so that the cases expecting false fail if the builder leaves the flag
    // untouched.
    bool sysop = true;
    // The keys must be queued before the call, because the dialogue reads them while it runs.
    tm.keys.Push(c.keys);
    BuildFileEntry(d, in, entry, verbose, sysop);
    std::string shown = Shown().substr(before);
    EXPECT_EQ(entry.Description, c.description);
    EXPECT_EQ(sysop, c.sysop_only);
    EXPECT_EQ(shown.find("for the SysOp ONLY.") != std::string::npos, c.sentence);
    int prompts = 0;
    for (size_t p = shown.find("D:"); p != std::string::npos; p = shown.find("D:", p + 1)) {
      ++prompts;
    }
    EXPECT_EQ(prompts, c.prompts);
    EXPECT_NE(shown.find("up to 54 characters in length."), std::string::npos);
    // Declining must replace the stale pointer 9 with -1 and empty the stale lines, or the entry
    // would point at the previous upload's text.
    EXPECT_EQ(entry.VerbosePointer, -1);
    for (const auto& line : verbose.Lines) EXPECT_TRUE(line.empty());
  }
}

// The scripts give "d" as the description and then answer the verbose question. An empty line ends
// the text early, while a fourth line ends it without a further Enter. The saving cases all expect
// pointer 1 although they run one after another, so building an entry must not use up the record
// it picks.
TEST_F(EntryBuilderTest, ExtendedDescription) {
  struct Case {
    const char* label;
    const char* keys;
    const char* echo;
    std::array<const char*, 4> lines;
    int32_t pointer;
    bool not_saved;
  } cases[] = {
      {"enter is no", "d\r\r", "No\r\n", {"", "", "", ""}, -1, false},
      {"other keys ignored", "d\rqx7Yline\r\r", "Yes\r\n", {"line", "", "", ""}, 1, false},
      {"three lines", "d\rYone\rtwo\rthree\r\r", "Yes\r\n", {"one", "two", "three", ""}, 1, false},
      {"four lines end it", "d\rya\rb\rc\rd\r", "Yes\r\n", {"a", "b", "c", "d"}, 1, false},
      {"empty first line", "d\ry\r", "Yes\r\n", {"", "", "", ""}, -1, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    size_t before = Shown().size();
    FileEntryRecord entry = Stale("FOO     .ZIP");
    VerboseRecord verbose = StaleVerbose();
    bool sysop = false;
    tm.keys.Push(c.keys);
    BuildFileEntry(d, Input("FOO.ZIP", 1000), entry, verbose, sysop);
    std::string shown = Shown().substr(before);
    // The echo must follow the prompt directly, which also proves that the ignored keys q, x and 7
    // print nothing.
    EXPECT_NE(shown.find(std::string("Leave a verbose description? [No]: ") + c.echo),
              std::string::npos);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(verbose.Lines[i], c.lines[i]) << i;
    EXPECT_EQ(entry.VerbosePointer, c.pointer);
    EXPECT_EQ(shown.find("No verbose description saved.") != std::string::npos, c.not_saved);
    // Four lines are the most: no fifth prompt.
    EXPECT_EQ(shown.find("5:"), std::string::npos);
  }
}

// The specification takes 15 characters, blanks included, and the typed text follows it. In area 0
// the 54 typed characters would make 69, so only the first 45 are kept and the stored description
// is 60 long. In area 1, 15 + 38 = 53 fits whole.
TEST_F(EntryBuilderTest, GifSpecificationInFrontOfTheDescription) {
  // This is the host's path for the ReceiveDir that Input() sets, so the builder finds the
  // pictures written here.
  const std::string recv = tm.dir.Sub("BBS/TEMP/2/");
  WriteFile(recv + "VGA.GIF", GifHeader(640, 480, 7));
  WriteFile(recv + "XGA.GIF", GifHeader(1024, 768, 7));
  // Only 8 bytes, which ends after the width; the upload must still go through, with no
  // specification and the full text.
  WriteFile(recv + "TINY.GIF", "GIF89a\x80\x02");
  const std::string t54(54, 'a'), t38(38, 'b');
  struct Case {
    const char* label;
    const char* name;
    int32_t area;
    std::string typed;
    int limit;
    std::string field, description;  // what stands in front of the field; what is stored
  } cases[] = {
      {"short area", "VGA.GIF", 1, t38, 38, "(640x480,256c) ", "(640x480,256c) " + t38},
      {"plain area loses the tail", "VGA.GIF", 0, t54, 54, "(640x480,256c) ",
       "(640x480,256c) " + t54.substr(0, 45)},
      {"exactly 15, no blank", "XGA.GIF", 1, "text", 38, "(1024x768,256c)", "(1024x768,256c)text"},
      {"too short to read", "TINY.GIF", 1, "tiny", 38, "", "tiny"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    size_t before = Shown().size();
    EntryBuilderInput in = Input(c.name, 5000);
    in.FileBaseNumber = c.area;
    // The entry's name is blank-padded to eight characters before the dot, "VGA     .GIF", while
    // FoundName stays as found, "VGA.GIF".
    std::string padded = c.name;
    padded = padded.substr(0, padded.find('.'));
    padded.resize(8, ' ');
    padded += ".GIF";
    FileEntryRecord entry = Stale(padded);
    VerboseRecord verbose;
    bool sysop = false;
    tm.keys.Push(c.typed + "\rn");
    BuildFileEntry(d, in, entry, verbose, sysop);
    std::string shown = Shown().substr(before);
    EXPECT_EQ(entry.Description.str(), c.description);
    EXPECT_NE(shown.find("up to " + std::to_string(c.limit) + " characters"), std::string::npos);
    // The field shows the GIF specification in front of the blanks.
    EXPECT_NE(shown.find("D:" + c.field + std::string(c.limit, ' ')), std::string::npos);
  }
}

// The date and day count come from the machine's clock. From 1 January 1985 to 1 January 1992 is 7
// * 365 + 1 = 2556 days, and 31 + 29 + 6 more reach 7 March: 2622. The 10240 bytes make 80 blocks
// of 128.
TEST_F(EntryBuilderTest, FillsEveryOtherField) {
  FileEntryRecord entry = Stale("FOO     .ZIP");
  VerboseRecord verbose;
  bool sysop = false;
  tm.keys.Push("d\rn");
  BuildFileEntry(d, Input("FOO.ZIP", 10240), entry, verbose, sysop);
  EXPECT_EQ(entry.FileName, "FOO     .ZIP");
  EXPECT_EQ(entry.UploaderNumber, 1);
  EXPECT_EQ(entry.UploaderName, "JOHN DOE");
  EXPECT_EQ(entry.UploadDate, "03/07/92");
  EXPECT_EQ(entry.UploadDay, 2622);
  EXPECT_EQ(entry.AccessCount, 0);
  EXPECT_EQ(entry.Blocks, 80);
  EXPECT_EQ(entry.FilePoints, 3);  // 80 blocks = 10 kB at 4 kB a point: 2.5
  EXPECT_EQ(entry.FileStatus, 1);
  // The builder must leave these bytes of the record as it got them.
  EXPECT_EQ(entry.Byte78, 0x5A);
  EXPECT_EQ(entry.Tail[0], 0x6B);
  EXPECT_EQ(entry.Tail[9], 0x6B);
}

// The day count is signed 16-bit: past 18 September 2074 it is held at
// 32767 instead of wrapping to a date before 1985.
TEST(EntryDatesTest, UploadDateAndDayCount) {
  struct Case {
    DateTime today;
    const char* date;
    int16_t day;
  } cases[] = {
      {{1992, 3, 7, 12, 0, 0, 0}, "03/07/92", 2622},
      {{1985, 1, 1, 0, 0, 0, 0}, "01/01/85", 0},
      {{2074, 9, 18, 0, 0, 0, 0}, "09/18/74", 32767},
      {{2080, 1, 1, 0, 0, 0, 0}, "01/01/80", 32767},
  };
  // The clock is set when the machine is made, so each date needs its own machine, BBS tree and
  // door.
  for (const Case& c : cases) {
    TestMachine tm(c.today);
    Machine m = tm.machine();
    BbsSpec setup;
    setup.areas = {{"Plain files", "PLAIN", "C:\\FILES\\PLAIN\\", 0}};
    WriteBbs(tm.dir.path, setup);
    DoorState state;
    Door d{m, state};
    DoorSetup(d, 0, 0, 0, 60, "JOHN DOE", "QUENDRIX 1.00b5", true, 25);
    EntryBuilderInput in;
    in.FoundName = "A.ZIP";
    in.ReceiveDir = "C:\\BBS\\TEMP\\2\\";
    in.DataPath = setup.data_path;
    FileEntryRecord entry;
    entry.FileName = "A       .ZIP";
    VerboseRecord verbose;
    bool sysop = false;
    tm.keys.Push("d\rn");
    BuildFileEntry(d, in, entry, verbose, sysop);
    // The text date is not held back with the day count: in 2080 it still reads 01/01/80 while the
    // count stays at 32767.
    EXPECT_EQ(entry.UploadDate, c.date) << c.date;
    EXPECT_EQ(entry.UploadDay, c.day) << c.date;
  }
}

// A block is 128 bytes and a half rounds up: 63 bytes give 0, 64 give 1, 191 still 1 and 192 give
// 2. The block count reaches its limit between 4194239 bytes (32767.49 blocks) and 4194240
// (32767.5). A rate of 0 kB a point gives no points instead of a division by zero.
TEST(EntrySizesTest, BlocksAndPointsHalvesUpAndHeldAt32767) {
  struct Case {
    int64_t size;
    uint8_t kb;
    int16_t blocks, points;
  } cases[] = {
      {50, 4, 0, 0},
      {63, 4, 0, 0},
      {64, 4, 1, 0},
      {191, 4, 1, 0},
      {192, 4, 2, 0},
      {10240, 4, 80, 3},
      {10240, 0, 80, 0},
      {4194239, 1, 32767, 4096},
      // From here the block count no longer fits 16 bits: held, never negative.
      {4194240, 1, 32767, 4096},
      {8388480, 1, 32767, 8192},
      {4294967295LL, 1, 32767, 32767},
      {4294967295LL, 255, 32767, 16448},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(BlocksOfSize(c.size), c.blocks) << c.size;
    // Points must come from the size, not from the held block count: 8388480 bytes at 1 kB a point
    // are 8191.9, so 8192, where 32767 blocks would give only 4096.
    EXPECT_EQ(FilePointsOf(c.size, c.kb), c.points) << c.size << " kb " << int(c.kb);
  }
}

}  // namespace
}  // namespace qx
