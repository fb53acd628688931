// QUENDRIX_SCREEN_FILE's view, through the views table as the host machine
// builds it: the file holds the presented screen in the format its name
// gives, is replaced (never rewritten in place) only when the screen
// changed, and a view that cannot write leaves the run alone.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "fakes/test_machine.h"
#include "platform/posix/console/screen_render.h"
#include "platform/posix/console/screen_views.h"

namespace qx {
namespace {

ino_t InodeOf(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

TEST(ScreenFileViewTest, HoldsEachPresentedScreenInItsFormat) {
  TempDir dir;
  for (const std::string name : {"live.txt", "LIVE.ANS", "live.htm"}) {
    SCOPED_TRACE(name);
    const std::string path = dir.Sub(name);
    std::vector<std::string> failures;
    ScreenViews views(nullptr, {{"QUENDRIX_SCREEN_FILE", path}}, &failures);
    ASSERT_TRUE(failures.empty());
    ScreenConsole console(&views);
    console.Write("Processing file \"GAME.ZIP\"\r\n");
    console.Present();
    EXPECT_EQ(ReadFile(path), ScreenFormatOf(name)->render(console.screen()));

    const ino_t first = InodeOf(path);
    console.Present();  // nothing changed: the file stays as it is
    EXPECT_EQ(InodeOf(path), first);
    console.Write("\x01\xDB Successful.");
    console.Present();
    EXPECT_NE(InodeOf(path), first);  // a new file renamed over the old
    EXPECT_EQ(ReadFile(path), ScreenFormatOf(name)->render(console.screen()));
  }
  std::vector<std::string> left;
  for (const auto& e : std::filesystem::directory_iterator(dir.path)) left.push_back(e.path());
  EXPECT_EQ(left.size(), 3u) << "no temporary file stays behind";
}

TEST(ScreenFileViewTest, AViewThatCannotWriteLeavesTheOthersShowing) {
  TempDir dir;
  const std::string gone = dir.Sub("gone");
  ASSERT_EQ(::mkdir(gone.c_str(), 0755), 0);
  std::vector<std::string> failures;
  ScreenViews views(nullptr,
                    {{"QUENDRIX_SCREEN_FILE", gone + "/a.txt"},
                     {"QUENDRIX_SCREEN_FILE", dir.Sub("b.txt")},
                     {"QUENDRIX_NO_SUCH_VIEW", "x"}},
                    &failures);
  EXPECT_EQ(failures,
            (std::vector<std::string>{"QUENDRIX_NO_SUCH_VIEW: no such view; running without it"}));
  ASSERT_EQ(::rmdir(gone.c_str()), 0);  // the directory went after the check
  ScreenConsole console(&views);
  console.Write("still here");
  console.Present();
  EXPECT_EQ(ReadFile(dir.Sub("b.txt")), DumpText(console.screen()));
  ASSERT_EQ(::mkdir(gone.c_str(), 0755), 0);  // back: the next change is written
  console.Write("!");
  console.Present();
  EXPECT_EQ(ReadFile(gone + "/a.txt"), DumpText(console.screen()));
}

}  // namespace
}  // namespace qx
