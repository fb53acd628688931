// Every program's command line as a shell user meets it: `--help` (exit 0,
// the usage on standard output, nothing on standard error) and `--version`
// (its name and release), and the usage errors with the codes each program
// documents.  The door with fewer than four parameters keeps showing its own
// usage text with its own code, 5, as a BBS expects.
#include <sys/stat.h>

#include <string>
#include <vector>

#include "e2e/e2e_support.h"

namespace qx::e2e {
namespace {

struct Program {
  const char* name;
  const char* path;       // in the build tree
  const char* help_text;  // a line of its --help
};
const Program kPrograms[] = {
    {"quendrix", "quendrix", "usage: quendrix BBS_PATH FILEBASE# PORT BAUD [Options]"},
    {"qxinspect", "tools/qxinspect", "BBS_PATH"},
    {"qxmonitor", "tools/qxmonitor", "attach"},
    {"mkbbs", "tools/mkbbs", "--root"},
    {"hslink_rz", "tools/hslink_rz", "usage: hslink_rz -U<receive dir> -P<port> [options]"},
    {"hslink_local", "tools/hslink_local", "usage: hslink_local -U<receive dir>"},
    {"qxsharecheck", "tools/qxsharecheck", "DIR1"},
    {"tg-comspec", "tools/tg-comspec", "usage: tg-comspec /c COMMAND [ARGUMENTS]"},
};

TEST(CommandLine, EveryProgramAnswersHelpAndVersionOnStandardOutput) {
  for (const Program& p : kPrograms) {
    SpawnSpec help;
    help.argv = {BuildPath(p.path), "--help"};
    RunResult h = RunProgram(help);
    EXPECT_EQ(h.code, 0) << p.name << " --help";
    EXPECT_NE(h.out.find(p.help_text), std::string::npos) << p.name << ": " << h.out;
    EXPECT_NE(h.out.find("Exit codes"), std::string::npos) << p.name << ": " << h.out;
    EXPECT_EQ(h.err, "") << p.name << " --help";

    SpawnSpec version;
    version.argv = {BuildPath(p.path), "--version"};
    RunResult v = RunProgram(version);
    EXPECT_EQ(v.code, 0) << p.name << " --version";
    EXPECT_EQ(v.out, std::string(p.name) + " " + QX_VERSION + "\n");
    EXPECT_EQ(v.err, "") << p.name << " --version";
  }
}

struct UsageCase {
  const char* path;
  std::vector<std::string> args;
  std::vector<std::pair<std::string, std::string>> env;
  int code;
  const char* says;  // on standard error
};

TEST(CommandLine, UsageErrorsEndWithTheDocumentedCodes) {
  TempDir dir("cli");
  Bbs bbs = MakeBbs(dir / "bbs");
  const std::string door_usage = " Usage: QUENDRIX BBS_PATH FILEBASE# PORT BAUD [Options]";
  const std::vector<UsageCase> cases = {
      // The door: its own usage text for fewer than four parameters, a
      // lone --help among them included, and 1 for what the machine refuses.
      {"quendrix", {}, {}, 5, door_usage.c_str()},
      {"quendrix", {bbs.root, "0", "1"}, {}, 5, door_usage.c_str()},
      {"quendrix", {"--help", "0"}, {}, 5, door_usage.c_str()},
      {"quendrix", {bbs.root, "0", "9", "38400"}, {}, 1, "quendrix: "},
      {"quendrix", {bbs.root, "0", "1", "0"}, {{"QUENDRIX_EMS_KB", "17"}}, 1, "QUENDRIX_EMS_KB"},
      {"tools/qxinspect", {}, {}, 2, "BBS_PATH"},
      {"tools/qxinspect", {bbs.root, "--area", "x"}, {}, 2, "--area"},
      {"tools/qxinspect", {dir / "nothing-here"}, {}, 2, "STATUS.DAT"},
      {"tools/qxmonitor", {}, {}, 1, "subcommand"},
      {"tools/qxmonitor", {"watch", "/tmp"}, {}, 1, "subcommand"},
      {"tools/mkbbs", {}, {}, 2, "--root is required"},
      {"tools/mkbbs", {"--root", dir / "b2", "--layout", "tg99"}, {}, 2, "tg99"},
      {"tools/mkbbs", {"--root", dir / "b3", "--entries", "-1"}, {}, 2, "--entries"},
      {"tools/mkbbs", {"--root", "/proc/self/no-such/bbs"}, {}, 1, "mkbbs: "},
      {"tools/hslink_rz", {"-P1"}, {}, 1, "usage: HSLINK -U<receive dir>"},
      {"tools/hslink_rz", {"--help", "-P1"}, {}, 1, "usage: HSLINK -U<receive dir>"},
      {"tools/hslink_local", {}, {}, 1, "usage: HSLINK -U<receive dir>"},
      {"tools/qxsharecheck", {dir.path()}, {}, 2, "DIR2"},
      {"tools/qxsharecheck", {dir.path(), dir / "nothing-here"}, {}, 2, "nothing-here"},
      {"tools/tg-comspec", {"quendrix"}, {}, 1, "/c expected"},
  };
  for (const UsageCase& c : cases) {
    SpawnSpec run;
    run.argv = {BuildPath(c.path)};
    run.argv.insert(run.argv.end(), c.args.begin(), c.args.end());
    for (const auto& [name, value] : c.env) run.env[name] = value;
    run.env["QUENDRIX_CONSOLE"] = "none";  // the door's usage text on standard error
    run.cwd = dir.path();
    RunResult r = RunProgram(run);
    std::string shown = std::string(c.path) + " with " + std::to_string(c.args.size()) + " words";
    EXPECT_EQ(r.code, c.code) << shown << "\n" << r.err;
    EXPECT_NE(r.err.find(c.says), std::string::npos) << shown << ": " << r.err;
  }
}

// mkbbs's closing "Run:" line is the door's whole command line for the
// tree, the drive map included, quoted for the shell: pasted alone into a
// shell it runs the door on that tree.  Here the caller hangs up at once
// (the line is /dev/null, and no HSLINK.EXE is there), so the file mkbbs put
// into the receive directory is entered with the hang-up description.
TEST(CommandLine, MkbbsRunLineRunsPastedAlone) {
  TempDir dir("cli-run");
  ASSERT_EQ(::mkdir((dir / "in").c_str(), 0755), 0);
  ASSERT_TRUE(WriteFile(dir / "in/DEMO.TXT", "hello"));
  const std::vector<std::pair<std::string, std::vector<std::string>>> trees = {
      {"it's a bbs", {}},
      {"tg25", {"--layout", "tg25", "--drive", "C"}},
      {"tg 25's", {"--layout", "tg25", "--drive", "D"}},
  };
  for (const auto& [name, options] : trees) {
    const std::string root = dir / name;
    SpawnSpec make;
    make.argv = {BuildPath("tools/mkbbs"), "--root", root + "/", "--receive", dir / "in"};
    make.argv.insert(make.argv.end(), options.begin(), options.end());
    RunResult made = RunProgram(make);
    ASSERT_EQ(made.code, 0) << made.err;
    size_t at = made.out.find("\nRun: ");
    ASSERT_NE(at, std::string::npos) << made.out;
    const std::string line = made.out.substr(at + 6, made.out.find('\n', at + 1) - at - 6);

    SpawnSpec pasted;
    pasted.argv = {"/bin/sh", "-c", line};
    pasted.env["PATH"] = BuildPath("") + ":/usr/bin:/bin";
    pasted.env["QUENDRIX_CONSOLE"] = "none";
    pasted.cwd = dir.path();
    RunResult ran = RunProgram(pasted);
    EXPECT_EQ(ran.code, 0) << line << "\n" << ran.err;
    EXPECT_EQ(ReadFile(root + "/FILES/GENERAL/DEMO.TXT"), "hello") << line;
  }
}

}  // namespace
}  // namespace qx::e2e
