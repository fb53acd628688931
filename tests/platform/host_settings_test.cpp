// LoadSettings: each variable's default, a good value of each kind, and the
// one-line error for a bad one (the first bad one wins).
#include "platform/posix/host/host_settings.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <string_view>
#include <vector>

#include "fakes/test_machine.h"
#include "platform/posix/console/screen_render.h"

namespace qx {
namespace {

using Vars = std::vector<std::pair<std::string, std::string>>;

// The record layouts' names as the program hands them in.
const std::vector<std::string_view> kLayouts = {"wide", "tg25"};

// Builds a new MapEnvironment for each call, so LoadSettings sees the listed variables and no
// others. A variable left out of `vars` is unset, which differs from one listed with an empty
// value: an unset QUENDRIX_EMS_KB gives 4096, while "" is an error.
bool Load(const Vars& vars, Settings* s, std::string* error) {
  MapEnvironment env;
  for (const auto& [name, value] : vars) env.Set(name, value);
  return LoadSettings(env, kLayouts, s, error);
}

TEST(LoadSettingsTest, DefaultsWhenNothingIsSet) {
  Settings s;
  std::string error;
  ASSERT_TRUE(Load({}, &s, &error)) << error;
  for (const std::string& d : s.drives) EXPECT_EQ(d, "");
  for (const LineSpec& com : s.com) EXPECT_EQ(com.text, "stdio");
  EXPECT_EQ(s.ems_kb, 4096);
  EXPECT_EQ(s.console, Settings::ConsoleMode::kAuto);
  EXPECT_EQ(s.layout, "auto");
  EXPECT_EQ(s.screen_dump, "");
  EXPECT_EQ(s.transcript, "");
  EXPECT_EQ(s.monitor, "");
  EXPECT_EQ(s.index_dir, "/var/cache/quendrix");
  EXPECT_TRUE(s.views.empty());
}

TEST(LoadSettingsTest, GoodValuesAreStored) {
  // The directory has to exist while Load runs, because LoadSettings checks paths against the
  // host: a drive must be a directory and a log file must be writable.
  TempDir dir;
  Settings s;
  std::string error;
  ASSERT_TRUE(Load({{"QUENDRIX_DRIVE_C", dir.path + "//"},
                    {"QUENDRIX_DRIVE_Z", "/"},
                    {"QUENDRIX_COM2", "fd:5,telnet"},
                    {"QUENDRIX_EMS_KB", "0"},
                    {"QUENDRIX_CONSOLE", dir.Sub("console.log")},
                    {"QUENDRIX_SCREEN_DUMP", dir.Sub("END.HTM")},
                    {"QUENDRIX_LAYOUT", "tg25"},
                    {"QUENDRIX_TRANSCRIPT", ""},
                    {"QUENDRIX_INDEX_DIR", dir.path},
                    {"QUENDRIX_SCREEN_FILE", dir.Sub("live.ans")}},
                   &s, &error))
      << error;
  // The index is the drive letter's distance from A, so C is 2 and Z is 25. Trimming stops at the
  // root: "/" for drive Z stays "/" and does not become empty, which would read as an unmapped
  // drive.
  EXPECT_EQ(s.drives[2], dir.path);  // trailing slashes go
  EXPECT_EQ(s.drives[25], "/");
  // COM numbers start at 1 and the array at 0, so QUENDRIX_COM2 lands in com[1], while com[0]
  // keeps its default.
  EXPECT_TRUE(s.com[1].telnet);
  EXPECT_EQ(s.com[0].text, "stdio");
  // Zero is the low end of the accepted range and must not be taken for "unset", which would give
  // 4096.
  EXPECT_EQ(s.ems_kb, 0);
  // A value that is none of the words tty, none and auto is taken as a path: it selects the log
  // file mode and is kept in console_log.
  EXPECT_EQ(s.console, Settings::ConsoleMode::kLogFile);
  EXPECT_EQ(s.console_log, dir.Sub("console.log"));
  EXPECT_EQ(s.screen_dump, dir.Sub("END.HTM"));
  EXPECT_EQ(s.layout, "tg25");
  EXPECT_EQ(s.transcript, "");  // empty: none
  EXPECT_EQ(s.index_dir, dir.path);
  // The whole list is compared, so the screen dump, which has its own field, must not turn up here
  // as a second view.
  EXPECT_EQ(s.views, (Vars{{"QUENDRIX_SCREEN_FILE", dir.Sub("live.ans")}}));
}

TEST(LoadSettingsTest, ABadValueIsOneLineNamingItsVariable) {
  TempDir dir;
  // An existing plain file serves three cases: as a drive, as the index directory, and as the
  // parent in "/x" below it, where the host answers "Not a directory".
  const std::string file = dir.Sub("plain");
  ::close(::open(file.c_str(), O_CREAT | O_WRONLY, 0644));
  const std::string formats = ScreenFormatNames();
  // Each error is compared in full. The monitor path is "/" plus 107 letters, 108 bytes and so one
  // over the limit. The last case lists the bad QUENDRIX_EMS_KB first yet expects the drive's
  // error, so the order of listing does not decide which one is reported.
  struct Case {
    Vars vars;
    std::string error;
  } cases[] = {
      {{{"QUENDRIX_DRIVE_C", "tg"}},
       "QUENDRIX_DRIVE_C must be an absolute host directory, not \"tg\""},
      {{{"QUENDRIX_DRIVE_D", file}}, "QUENDRIX_DRIVE_D: \"" + file + "\" is not a directory"},
      {{{"QUENDRIX_COM8", "stdio,ansi"}},
       "QUENDRIX_COM8: unknown option \"ansi\" (telnet or utf8)"},
      {{{"QUENDRIX_EMS_KB", "100"}},
       "QUENDRIX_EMS_KB must be a multiple of 16 from 0 to 32768, not \"100\""},
      {{{"QUENDRIX_EMS_KB", ""}},
       "QUENDRIX_EMS_KB must be a multiple of 16 from 0 to 32768, not \"\""},
      {{{"QUENDRIX_CONSOLE", "screen"}},
       "QUENDRIX_CONSOLE must be tty, none, auto or a log file path, not \"screen\""},
      {{{"QUENDRIX_CONSOLE", dir.path}},
       "QUENDRIX_CONSOLE: \"" + dir.path + "\" cannot be written: Is a directory"},
      {{{"QUENDRIX_SCREEN_DUMP", "end.png"}},
       "QUENDRIX_SCREEN_DUMP must be a file name ending in " + formats + ", not \"end.png\""},
      {{{"QUENDRIX_LAYOUT", "TG25"}}, "QUENDRIX_LAYOUT must be auto, wide or tg25, not \"TG25\""},
      {{{"QUENDRIX_TRANSCRIPT", file + "/x"}},
       "QUENDRIX_TRANSCRIPT: \"" + file + "/x\" cannot be written: Not a directory"},
      {{{"QUENDRIX_MONITOR", "/" + std::string(107, 's')}},
       "QUENDRIX_MONITOR must be a socket path of at most 107 bytes"},
      {{{"QUENDRIX_INDEX_DIR", "cache"}},
       "QUENDRIX_INDEX_DIR must be empty or a writable directory given from the root, not "
       "\"cache\""},
      {{{"QUENDRIX_INDEX_DIR", file}},
       "QUENDRIX_INDEX_DIR must be empty or a writable directory given from the root, not \"" +
           file + "\""},
      {{{"QUENDRIX_SCREEN_FILE", "live.gif"}},
       "QUENDRIX_SCREEN_FILE must be a file name ending in " + formats + ", not \"live.gif\""},
      {{{"QUENDRIX_EMS_KB", "7"}, {"QUENDRIX_DRIVE_C", "x"}},
       "QUENDRIX_DRIVE_C must be an absolute host directory, not \"x\""},
  };
  for (const Case& c : cases) {
    // Settings and error are new for each case, so text left by an earlier case cannot satisfy a
    // later one.
    Settings s;
    std::string error;
    EXPECT_FALSE(Load(c.vars, &s, &error)) << c.error;
    EXPECT_EQ(error, c.error);
  }
}

// QUENDRIX_LAYOUT takes "auto" or one of the layout names it is given, and
// its error text lists exactly those.
TEST(LoadSettingsTest, TheLayoutSettingTakesTheNamesItIsGiven) {
  // These names differ from kLayouts, so the test calls LoadSettings directly instead of going
  // through Load. Three of them show both the comma and the "or" in the error text.
  const std::vector<std::string_view> names = {"one", "two-x", "three"};
  const struct {
    const char* value;  // null: unset
    bool ok;
    // Holds the expected layout when `ok` is true and the expected error text otherwise. "TWO-X"
    // fails although "two-x" is listed, because names are matched with their case.
    const char* layout_or_error;
  } cases[] = {
      {nullptr, true, "auto"},
      {"auto", true, "auto"},
      {"two-x", true, "two-x"},
      {"three", true, "three"},
      {"TWO-X", false, "QUENDRIX_LAYOUT must be auto, one, two-x or three, not \"TWO-X\""},
      {"", false, "QUENDRIX_LAYOUT must be auto, one, two-x or three, not \"\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value ? c.value : "unset");
    MapEnvironment env;
    // A null value skips Set, which keeps "unset" (the default, auto) apart from the empty string,
    // which is refused.
    if (c.value) env.Set("QUENDRIX_LAYOUT", c.value);
    Settings s;
    std::string error;
    ASSERT_EQ(LoadSettings(env, names, &s, &error), c.ok) << error;
    EXPECT_EQ(c.ok ? s.layout : error, c.layout_or_error);
  }
}

}  // namespace
}  // namespace qx
