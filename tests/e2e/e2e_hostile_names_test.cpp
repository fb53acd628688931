// The built door on a receive directory that a remote sender filled with
// hostile names: long names; blanks, '*', '?', control bytes (an ANSI
// clear-screen and a bell among them) and UTF-8 in names; names that
// collide once they are shown as 8.3 aliases (two long names and the real
// 8.3 names their aliases would take; and, in a test of its own, two names
// that differ only in case);
// symbolic links to a file outside the BBS, to a directory outside, to the
// BBS's own STATUS.DAT and to nothing;
// a subdirectory; a named pipe; and two files that vanish after the count:
// one while the door waits at the upload-stats prompt, one while its own
// description is being asked for.
//
// The outcome owed: exit code 0; every regular file that stayed is moved
// into the area exactly once (its bytes found once among the new files)
// with one listing entry; the vanished ones are counted but not entered,
// the one that vanished under its own prompt is reported as voided; the
// links, the directory and the pipe are neither listed nor moved nor
// followed, and what they point at is untouched; no byte of a name's
// control characters reaches the caller; the file base passes --check; and
// nothing changed outside the BBS's directories and the door's own.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "e2e/e2e_hostile_kit.h"

namespace qx::e2e {
namespace {

using namespace hostile;  // NOLINT: the shared test kit

struct Named {
  const char* name;
  const char* why;
};

// Regular files the sender left, by host name.
const Named kRegular[] = {
    {"an upload whose name goes on and on and on and on and on and on and on and on and on and "
     "on and on and on and on and on and on and on and on and on and on and on and on and on.zip",
     "a 200-character name"},
    {"with space.zip", "blanks"},
    {"star*.txt", "an asterisk"},
    {"what?.txt", "a question mark"},
    {"ctl\x01\x1b[2J\x07.txt", "control bytes, an ANSI clear-screen and a bell"},
    {"caf\xC3\xA9 \xE2\x98\x95.txt", "UTF-8"},
    {"\xFF\xFE.bin", "bytes that are not UTF-8"},
    {"Long File Name One.zip", "a long name"},
    {"Long File Name Two.zip", "a long name with the same alias stem"},
    {"LONGFI~1.ZIP", "the real 8.3 name the first alias would take"},
    {"longfi~2.zip", "the same, in lower case"},
    {"GONE1.TXT", "vanishes at the upload-stats prompt"},
    {"GONE2.TXT", "vanishes while its own description is asked"},
};

std::string ContentOf(int i) {
  return "upload number " + std::to_string(i) + " " + RandomBytes(200 + i, i);
}

std::map<std::string, std::string> FilesIn(const std::string& dir) {
  std::map<std::string, std::string> files;
  for (const auto& e : fs::directory_iterator(dir)) {
    if (e.is_regular_file() && !e.is_symlink()) files[e.path().filename()] = ReadFile(e.path());
  }
  return files;
}

TEST(HostileNames, EveryRealFileEnteredOnceNothingElseTouched) {
  BecomeSubreaper();
  Bed bed("hostile-names");
  const Bbs& bbs = bed.bbs();
  const std::string receive = bbs.receive();
  for (size_t i = 0; i < std::size(kRegular); ++i) {
    ASSERT_TRUE(WriteFile(receive + "/" + kRegular[i].name, ContentOf(static_cast<int>(i))))
        << kRegular[i].why;
  }
  fs::create_symlink(bed.dir() / "outside/target.txt", receive + "/LINK.TXT");
  fs::create_symlink(bed.dir() / "outside", receive + "/LINKDIR");
  fs::create_symlink(bbs.Path("STATUS.DAT"), receive + "/LINKCFG.DAT");
  fs::create_symlink(bed.dir() / "outside/none.txt", receive + "/LINKNONE.TXT");
  fs::create_directories(receive + "/SUBDIR");
  ASSERT_TRUE(WriteFile(receive + "/SUBDIR/INNER.TXT", "inside a subdirectory"));
  ASSERT_EQ(::mkfifo((receive + "/PIPE.GIF").c_str(), 0644), 0);
  std::map<std::string, std::string> area_before = FilesIn(bbs.area_dir("GENERAL"));
  size_t entries_before = Inspect(bbs, 0)["entries"].size();

  ASSERT_TRUE(bed.Start());
  Dialogue talk(bed.caller(), false);
  bool gone2_removed = false;
  talk.before = [&](const std::string& prompt, const std::string& file) {
    if (prompt == Dialogue::kStats) ::unlink((receive + "/GONE1.TXT").c_str());
    if (prompt == Dialogue::kDescription && file == "GONE2.TXT" && !gone2_removed) {
      gone2_removed = ::unlink((receive + "/GONE2.TXT").c_str()) == 0;
    }
  };
  talk.describe = [](const std::string& file) {
    return Reply{"Sent as " + file, {"extended text of " + file}};
  };
  ASSERT_TRUE(talk.Run()) << bed.Diagnostics();
  ASSERT_EQ(bed.Finish(), 0) << bed.Diagnostics();
  EXPECT_TRUE(gone2_removed) << "GONE2.TXT was never asked for" << bed.Diagnostics();

  // Every regular file but the two vanished ones is in the area once.
  std::map<std::string, std::string> area_after = FilesIn(bbs.area_dir("GENERAL"));
  std::map<std::string, int> seen;  // content -> times found among the new files
  for (const auto& [name, bytes] : area_after) {
    if (!area_before.count(name)) ++seen[bytes];
  }
  size_t expected_moved = 0;
  for (size_t i = 0; i < std::size(kRegular); ++i) {
    bool vanished = std::string(kRegular[i].name).rfind("GONE", 0) == 0;
    EXPECT_EQ(seen[ContentOf(static_cast<int>(i))], vanished ? 0 : 1) << kRegular[i].why;
    if (!vanished) ++expected_moved;
  }
  nlohmann::json listing = Inspect(bbs, 0);
  EXPECT_EQ(listing["entries"].size(), entries_before + expected_moved);

  // The count saw all regular files; the voided one is reported.
  const std::string& seen_by_caller = bed.caller().received();
  std::string count = "# files uploaded .... : " + std::to_string(std::size(kRegular)) + " file";
  EXPECT_NE(seen_by_caller.find(count), std::string::npos) << bed.Diagnostics();
  EXPECT_NE(seen_by_caller.find("Error moving file - uploaded voided."), std::string::npos);
  EXPECT_NE(seen_by_caller.find("Files successful .... : " + std::to_string(expected_moved)),
            std::string::npos);

  // Links, the directory and the pipe: not listed, not moved, not followed.
  for (const char* hidden : {"LINK", "SUBDIR", "INNER", "PIPE"}) {
    EXPECT_EQ(seen_by_caller.find(hidden), std::string::npos) << hidden << " was shown";
  }
  EXPECT_TRUE(fs::is_symlink(receive + "/LINK.TXT"));
  EXPECT_TRUE(fs::is_symlink(receive + "/LINKDIR"));
  EXPECT_EQ(ReadFile(receive + "/SUBDIR/INNER.TXT"), "inside a subdirectory");
  EXPECT_EQ(ReadFile(bed.dir() / "outside/target.txt"), "a file outside the BBS\n");
  for (const auto& [content, times] : seen) {
    EXPECT_NE(content, "a file outside the BBS\n") << "the link's target was copied in";
  }
  std::vector<std::string> left;
  for (const auto& e : fs::directory_iterator(receive)) left.push_back(e.path().filename());
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{"LINK.TXT", "LINKCFG.DAT", "LINKDIR", "LINKNONE.TXT",
                                            "PIPE.GIF", "SUBDIR"}));

  // No control byte of a name went to the caller.
  EXPECT_EQ(seen_by_caller.find("[2J"), std::string::npos);
  EXPECT_EQ(seen_by_caller.find('\x01'), std::string::npos);
  EXPECT_EQ(seen_by_caller.find('\x07'), std::string::npos);

  EXPECT_EQ(Problems(bbs), std::vector<std::string>{});
  EXPECT_EQ(bed.Forbidden(), std::vector<std::string>{});
}

// Two valid 8.3 names that differ only in case: one is shown as it is, the
// other under an alias, and that alias must keep naming it after its twin
// has been moved out (the per-file loop opens each file by the name the
// search showed).
TEST(HostileNames, CaseTwinsAreBothEntered) {
  BecomeSubreaper();
  Bed bed("hostile-twins");
  const Bbs& bbs = bed.bbs();
  ASSERT_TRUE(WriteFile(bbs.receive() + "/dup.txt", "the lower-case twin"));
  ASSERT_TRUE(WriteFile(bbs.receive() + "/DUP.TXT", "the upper-case twin"));
  size_t entries_before = Inspect(bbs, 0)["entries"].size();
  ASSERT_TRUE(bed.Start());
  Dialogue talk(bed.caller(), false);
  ASSERT_TRUE(talk.Run()) << bed.Diagnostics();
  ASSERT_EQ(bed.Finish(), 0) << bed.Diagnostics();
  EXPECT_EQ(talk.files().size(), 2u);
  EXPECT_EQ(bed.caller().received().find("uploaded voided"), std::string::npos)
      << bed.Diagnostics();
  EXPECT_TRUE(fs::is_empty(bbs.receive()));
  EXPECT_EQ(Inspect(bbs, 0)["entries"].size(), entries_before + 2);
  EXPECT_EQ(Problems(bbs), std::vector<std::string>{});
  EXPECT_EQ(bed.Forbidden(), std::vector<std::string>{});
}

}  // namespace
}  // namespace qx::e2e
