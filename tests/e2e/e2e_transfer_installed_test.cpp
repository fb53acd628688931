// The newcomer's path through the README, with the installed programs only:
// `cmake --install` of this build tree into a fresh prefix, a sample BBS
// made by the installed mkbbs, the installed hslink_rz put in place with the
// README's `install -m 755` line, one session of the installed door run
// with the command line mkbbs prints, over a socket pair with a real sz
// upload, and the result read with the installed qxinspect; once all as
// root, once with the BBS run by an unprivileged user.
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "e2e/e2e_support.h"

namespace qx::e2e {
namespace {

namespace fs = std::filesystem;

std::vector<std::string> Words(const std::string& line) {
  std::istringstream in(line);
  std::vector<std::string> words;
  for (std::string w; in >> w;) words.push_back(w);
  return words;
}

// `cmake --install BUILD --prefix PREFIX`.
::testing::AssertionResult InstallInto(const std::string& prefix) {
  SpawnSpec install;
  install.argv = {QX_CMAKE_COMMAND, "--install", QX_BUILD_DIR, "--prefix", prefix};
  RunResult installed = RunProgram(install);
  if (installed.code == 0) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << installed.out << installed.err;
}

// Who runs the BBS: root, or an unprivileged BBS user ("nobody") while root
// installs the programs, so that HSLINK.EXE is root's and only executable
// for the user that runs the door.
constexpr uid_t kBbsUser = 65534;

void AsBbsUser(SpawnSpec* setup) {
  setup->argv.insert(setup->argv.begin(),
                     {"/usr/bin/setpriv", "--reuid=" + std::to_string(kBbsUser),
                      "--regid=" + std::to_string(kBbsUser), "--clear-groups", "--"});
}

class InstalledFor : public ::testing::TestWithParam<bool> {};

TEST_P(InstalledFor, NewcomerInstallsRunsOneSessionAndInspects) {
  const bool bbs_user = GetParam();
  if (bbs_user && ::geteuid() != 0) GTEST_SKIP() << "needs root to run as the BBS user";
  BecomeSubreaper();
  TempDir dir("install");
  std::string prefix = dir / "prefix";
  ASSERT_TRUE(InstallInto(prefix));
  if (bbs_user) {
    ::chmod(dir.path().c_str(), 0755);
    ASSERT_EQ(::chown(dir.path().c_str(), kBbsUser, kBbsUser), 0);
  }
  auto as_bbs = [&](SpawnSpec* setup) {
    if (bbs_user) AsBbsUser(setup);
  };
  for (const char* program :
       {"quendrix", "qxinspect", "qxmonitor", "qxsharecheck", "mkbbs", "hslink_rz", "tg-comspec"}) {
    std::string path = prefix + "/bin/" + program;
    EXPECT_EQ(::access(path.c_str(), X_OK), 0) << path << " not installed";
  }
  for (const char* page :
       {"quendrix", "qxinspect", "qxmonitor", "qxsharecheck", "mkbbs", "hslink_rz", "tg-comspec"}) {
    EXPECT_TRUE(fs::exists(prefix + "/share/man/man1/" + page + ".1.gz")) << page;
  }

  // mkbbs says how to run the door on the tree it made.
  std::string root = dir / "bbs";
  SpawnSpec mkbbs;
  mkbbs.argv = {prefix + "/bin/mkbbs", "--root", root};
  as_bbs(&mkbbs);
  RunResult made = RunProgram(mkbbs);
  ASSERT_EQ(made.code, 0) << made.err;
  size_t run_at = made.out.find("Run: ");
  ASSERT_NE(run_at, std::string::npos) << made.out;
  std::vector<std::string> command =
      Words(made.out.substr(run_at + 5, made.out.find('\n', run_at) - run_at - 5));
  ASSERT_EQ(command.size(), 5u) << made.out;
  ASSERT_EQ(command[0], "quendrix");
  command[0] = prefix + "/bin/quendrix";

  SpawnSpec put;
  put.argv = {"/usr/bin/install", "-m", "755", prefix + "/bin/hslink_rz",
              root + "/HSLINK/HSLINK.EXE"};
  ASSERT_EQ(RunProgram(put).code, 0);

  std::string upload = RandomBytes(100000, 11);
  ASSERT_TRUE(WriteFile(dir / "readme.zip", upload));
  if (bbs_user) {
    struct stat st;
    ASSERT_EQ(::stat((root + "/HSLINK/HSLINK.EXE").c_str(), &st), 0);
    ASSERT_EQ(st.st_uid, 0u) << "the transfer program is root's";
  }
  int line[2], sz_line[2];
  ASSERT_TRUE(SocketPair(line));
  ASSERT_TRUE(SocketPair(sz_line));
  SpawnSpec door;
  door.argv = command;
  door.fds = {{0, line[1]}, {1, line[1]}};
  door.env["DSZLOG"] = dir / "DSZLOG.TXT";
  door.cwd = dir.path();
  as_bbs(&door);
  Process quendrix(door);
  ::close(line[1]);
  ASSERT_GT(quendrix.pid(), 0) << quendrix.error();
  SpawnSpec sz;
  sz.argv = {"/usr/bin/sz", "-b", "readme.zip"};
  sz.fds = {{0, sz_line[1]}, {1, sz_line[1]}};
  sz.cwd = dir.path();
  Process sender(sz);
  ::close(sz_line[1]);
  {
    Relay relay(sz_line[0], line[0], {});
    ASSERT_EQ(sender.Wait(), 0);
    ASSERT_TRUE(relay.Join());
  }
  Caller caller(line[0]);
  caller.Watch(&quendrix);
  ASSERT_TRUE(DescribeOneUpload(caller, "README.ZIP", "Read me first"));
  EXPECT_EQ(quendrix.Wait(), 0);

  auto inspect = [&](std::vector<std::string> args) {
    SpawnSpec setup;
    setup.argv = {prefix + "/bin/qxinspect", command[1]};
    setup.argv.insert(setup.argv.end(), args.begin(), args.end());
    as_bbs(&setup);
    return RunProgram(setup);
  };
  RunResult areas = inspect({});
  EXPECT_EQ(areas.code, 0);
  EXPECT_NE(areas.out.find("General uploads"), std::string::npos) << areas.out;
  RunResult listing = inspect({"--area", "0"});
  EXPECT_EQ(listing.code, 0);
  EXPECT_NE(listing.out.find("README  .ZIP"), std::string::npos) << listing.out;
  EXPECT_NE(listing.out.find("Read me first"), std::string::npos) << listing.out;
  RunResult json = inspect({"--json"});
  EXPECT_FALSE(nlohmann::json::parse(json.out, nullptr, false).is_discarded());
  RunResult check = inspect({"--check"});
  EXPECT_EQ(check.code, 0) << check.out;
  EXPECT_EQ(ReadFile(root + "/FILES/GENERAL/README.ZIP"), upload);
  EXPECT_EQ(TakeStrayChildren(), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(BbsRunBy, InstalledFor, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return std::string(info.param ? "TheBbsUser" : "Root");
                         });

// A session over TCP with socat on both sides, nothing else: the host hands
// the accepted socket to the door as its stdio (nofork), the caller's socat
// runs sz and ends the call when sz is done.  The door then enters the file
// with the hang-up description and ends with the transfer's code, 0.
TEST(Installed, SocatHostAndCallerOverTcp) {
  BecomeSubreaper();
  TempDir dir("install-tcp");
  std::string prefix = dir / "prefix";
  ASSERT_TRUE(InstallInto(prefix));
  Bbs bbs = MakeBbs(dir / "bbs", {}, prefix + "/bin/mkbbs");
  ASSERT_TRUE(InstallTransfer(bbs, prefix + "/bin/hslink_rz"));
  std::string upload = RandomBytes(60000, 12);
  ASSERT_TRUE(WriteFile(dir / "demo.zip", upload));
  int port = 0;
  int probe = ListenLoopback(&port);  // a free port, given back at once
  ASSERT_GE(probe, 0);
  ::close(probe);

  SpawnSpec host;
  host.argv = {"/usr/bin/socat", "TCP-LISTEN:" + std::to_string(port) + ",bind=127.0.0.1,reuseaddr",
               "EXEC:" + prefix + "/bin/quendrix " + bbs.root + "/ 0 1 38400,nofork"};
  host.cwd = dir.path();
  Process door(host);
  ASSERT_GT(door.pid(), 0) << door.error();
  SpawnSpec caller;
  caller.argv = {"/usr/bin/socat",
                 "TCP:127.0.0.1:" + std::to_string(port) + ",retry=600,interval=0.05",
                 "EXEC:/usr/bin/sz -b demo.zip"};
  caller.cwd = dir.path();
  Process sender(caller);
  ASSERT_GT(sender.pid(), 0) << sender.error();
  EXPECT_EQ(sender.Wait(), 0);
  EXPECT_EQ(door.Wait(), 0);

  nlohmann::json area = Inspect(bbs, 0, prefix + "/bin/qxinspect");
  ASSERT_FALSE(area.is_null());
  EXPECT_EQ(area["entries"][0]["FileName"], "DEMO    .ZIP");
  EXPECT_EQ(area["entries"][0]["Description"],
            "Uploaded via HS\\Link and QUENDRIX - hungup after transfer");
  EXPECT_EQ(ReadFile(bbs.area_dir("GENERAL") + "/DEMO.ZIP"), upload);
  EXPECT_EQ(CheckBase(bbs, prefix + "/bin/qxinspect").code, 0);
  EXPECT_EQ(TakeStrayChildren(), std::vector<std::string>{});
}

}  // namespace
}  // namespace qx::e2e
