// The host's signal ladder on the built door: real BBS hosts end a door
// after a hang-up with SIGHUP, then SIGTERM a step later, then SIGKILL a
// step after that (the step is 5 s on real hosts).  Each trial starts a real
// session and climbs the ladder at a random moment of it, sending each rung
// to the door's pid only while the door still runs.
//
// A trial's set-up is drawn from its number: the caller's line (a socket on
// stdio, a pty named as a device, a pty on stdio, a raw telnet socket that
// the door relays), the transfer program (the local stand-in that copies
// three uploads in, one that sleeps, one that ignores SIGHUP and SIGTERM,
// the rz stand-in waiting for a sender), expanded memory on or off (off:
// the swap file QUENDRIX.$$$ in the working directory), the caller's think
// times and the moment.
//
// Checks after each trial:
//   - the exit code is a designed one: 0; the ERRORLEVEL the door printed;
//     143 after SIGTERM; 137 after SIGKILL;
//   - with steps of 2 s or more (the full form), a door whose transfer
//     program honours SIGHUP ends within a step of SIGHUP, without SIGTERM;
//   - the file base passes qxinspect --check, and every upload is either
//     still in the receive directory or complete in the area, once; after
//     SIGKILL, a second session (its caller gone at once) must leave every
//     upload in the area with exactly one entry;
//   - no process the door started outlives it (this test is the
//     subreaper of everything it starts);
//   - on a pty, the terminal settings are back as they were, unless
//     SIGKILL ended the door (nothing can run then);
//   - QUENDRIX.$$$ and HSLINK.$$1 are gone, unless SIGKILL ended the door.
//     The swap file (expanded memory off) exists from just before the
//     transfer program starts until the exit chain deletes it, so SIGKILL
//     at any moment after that leaves it; every other end runs the exit
//     chain.  The transfer log's work file lives only inside one step
//     without a wait, which SIGTERM never interrupts.  With expanded
//     memory on there is never a swap file.
//
// Settings (environment): QX_LADDER_TRIALS (10), QX_LADDER_STEP_MS (2000),
// QX_LADDER_SEED (1), QX_LADDER_REPORT (a file each trial appends its line
// to).  scripts/harden runs the full form: 100 trials at 5000 ms, sharded.
#include <fcntl.h>
#include <pty.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "e2e/e2e_hostile_kit.h"

namespace qx::e2e {
namespace {

using namespace hostile;  // NOLINT: the shared test kit

int EnvInt(const char* name, int fallback) {
  const char* v = std::getenv(name);
  return v && *v ? std::atoi(v) : fallback;
}

int Trials() {
  return EnvInt("QX_LADDER_TRIALS", 10);
}
int StepMs() {
  return EnvInt("QX_LADDER_STEP_MS", 2000);
}

enum class LineKind { kSocket, kPtyDevice, kPtyStdio, kTelnet };
enum class ChildKind { kCopies, kSleeps, kStubborn, kRz };

const char* Name(LineKind k) {
  switch (k) {
    case LineKind::kSocket:
      return "socket";
    case LineKind::kPtyDevice:
      return "pty-device";
    case LineKind::kPtyStdio:
      return "pty-stdio";
    case LineKind::kTelnet:
      return "telnet";
  }
  return "?";
}

const char* Name(ChildKind k) {
  switch (k) {
    case ChildKind::kCopies:
      return "copies";
    case ChildKind::kSleeps:
      return "sleeps";
    case ChildKind::kStubborn:
      return "stubborn";
    case ChildKind::kRz:
      return "rz";
  }
  return "?";
}

struct Plan {
  int trial;
  LineKind line;
  ChildKind child;
  bool ems;
  int moment_ms;  // from the door's start to SIGHUP
  int think_ms;   // the caller's longest pause before an answer
  uint32_t seed;
};

Plan PlanOf(int trial) {
  uint32_t seed = static_cast<uint32_t>(EnvInt("QX_LADDER_SEED", 1)) * 100003u + trial;
  std::mt19937 gen(seed);
  // Any four trials in a row meet every transfer program, any sixteen every
  // pair of line and program; the first ten already give rz a pty.
  Plan p{trial,
         static_cast<LineKind>((trial + 3 * (trial / 4)) % 4),
         static_cast<ChildKind>(trial % 4),
         trial % 3 != 0,
         0,
         0,
         seed};
  // Two trials in eight (a sleeping and a waiting rz transfer program) are
  // hung up at once, while the door is still getting the transfer program
  // started; the rest at any moment of the session.
  bool early = trial % 8 == 1 || trial % 8 == 3;
  p.moment_ms = std::uniform_int_distribution<int>(early ? 1 : 0, early ? 8 : 2500)(gen);
  p.think_ms = std::uniform_int_distribution<int>(0, 250)(gen);
  return p;
}

// The uploads: a text, a GIF header and 4 MiB of random bytes (its move
// takes long enough to be hit).
std::map<std::string, std::string> Uploads(uint32_t seed) {
  std::string gif = std::string("GIF89a\x80\x02\xE0\x01\xF7\x00\x00", 13) + RandomBytes(3000, seed);
  return {{"NOTES.TXT", "notes " + RandomBytes(900, seed + 1)},
          {"PICTURE.GIF", gif},
          {"BIG.BIN", RandomBytes(4 << 20, seed + 2)}};
}

std::string Script(ChildKind k) {
  switch (k) {
    case ChildKind::kSleeps:
      return "#!/bin/sh\nexec sleep 60\n";
    case ChildKind::kStubborn:
      return "#!/bin/sh\ntrap '' HUP TERM\nsleep 60\nexit 0\n";
    default:
      return "";
  }
}

bool SameTermios(const termios& a, const termios& b) {
  return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
         a.c_lflag == b.c_lflag && std::equal(a.c_cc, a.c_cc + NCCS, b.c_cc);
}

bool ExistsCaseBlind(const std::string& dir, const std::string& upper) {
  for (const auto& e : fs::directory_iterator(dir)) {
    std::string n = e.path().filename();
    std::transform(n.begin(), n.end(), n.begin(), ::toupper);
    if (n == upper) return true;
  }
  return false;
}

// The last "Exiting with ERRORLEVEL N" of the console log, or -1.
int PrintedErrorlevel(const std::string& log) {
  size_t at = log.rfind("Exiting with ERRORLEVEL ");
  return at == std::string::npos ? -1 : std::atoi(log.c_str() + at + 24);
}

// Every process left behind, the descendants of the first ones included
// (they come to this subreaper once their parents are gone), each killed.
std::vector<std::string> TakeAllStrays() {
  std::vector<std::string> all;
  for (int quiet = 0; quiet < 3;) {
    std::vector<std::string> now = TakeStrayChildren();
    quiet = now.empty() ? quiet + 1 : 0;
    all.insert(all.end(), now.begin(), now.end());
    PauseMs(30);
  }
  return all;
}

class Trial {
 public:
  explicit Trial(const Plan& plan) : plan_(plan), bed_("ladder") {}

  void Run() {
    const Bbs& bbs = bed_.bbs();
    uploads_ = Uploads(plan_.seed);
    ASSERT_NO_FATAL_FAILURE(InstallChild());
    ASSERT_NO_FATAL_FAILURE(OpenLine());
    Dialogue talk(*caller_, plan_.line == LineKind::kTelnet);
    std::mt19937 think(plan_.seed);
    talk.think = &think;
    talk.think_max_ms = plan_.think_ms;
    talk.tolerate_gone = true;
    std::atomic<bool> door_done{false};
    talk.until = [&] { return door_done.load(); };
    talk.describe = [](const std::string& file) {
      return Reply{"Ladder upload " + file, {"extended line one of " + file, "and line two"}};
    };

    bed_.Mark();
    door_ = Process(setup_);
    for (int fd : door_fds_) ::close(fd);
    ASSERT_GT(door_.pid(), 0) << door_.error();
    std::thread caller_side([&] { talk.Run(10 * kWaitMs); });
    Climb();
    door_done = true;
    caller_side.join();
    if (code_ == 137) {
      forbidden_ = bed_.Forbidden();  // before the settling session installs its program
      SettlingRun();
    }
    Check(bbs);
  }

  std::string ReportLine() const {
    char buf[512];
    std::snprintf(buf, sizeof buf,
                  "trial %3d  line %-10s child %-8s ems %-3s moment %4d ms  signals %-13s exit %3d"
                  " after %5d ms  %s%s",
                  plan_.trial, Name(plan_.line), Name(plan_.child), plan_.ems ? "on" : "off",
                  plan_.moment_ms, sent_.empty() ? "none" : sent_.c_str(), code_, after_ms_,
                  faults_.empty() ? "ok" : ("FAULTS: " + Joined(faults_)).c_str(), notes_.c_str());
    std::string line = buf;
    std::replace(line.begin(), line.end(), '\n', ' ');
    return line;
  }

 private:
  void InstallChild() {
    const Bbs& bbs = bed_.bbs();
    if (plan_.child == ChildKind::kCopies) {
      std::string samples = bed_.dir() / "samples";
      fs::create_directories(samples);
      for (const auto& [name, bytes] : uploads_)
        ASSERT_TRUE(WriteFile(samples + "/" + name, bytes));
      ASSERT_TRUE(InstallTransfer(bbs, BuildPath("tools/hslink_local")));
      spec_env_["QUENDRIX_SAMPLE_UPLOADS"] = samples;
      return;
    }
    for (const auto& [name, bytes] : uploads_) {
      ASSERT_TRUE(WriteFile(bbs.receive() + "/" + name, bytes));
    }
    if (plan_.child == ChildKind::kRz) {
      ASSERT_TRUE(InstallTransfer(bbs, BuildPath("tools/hslink_rz")));
    } else {
      ASSERT_TRUE(InstallTransferScript(bbs, Script(plan_.child)));
    }
  }

  void OpenLine() {
    setup_ = DoorSpec(bed_.bbs(), bed_.work());
    for (const auto& [k, v] : spec_env_) setup_.env[k] = v;
    if (!plan_.ems) {
      // The swap file goes to the current directory and its free space is
      // asked of the current drive: the working directory must lie on one.
      setup_.env["QUENDRIX_EMS_KB"] = "0";
      setup_.env["QUENDRIX_DRIVE_C"] = bed_.dir().path();
    }
    int err = ::open((bed_.work() + "/door.err").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    setup_.fds[2] = err;
    door_fds_.push_back(err);
    if (plan_.line == LineKind::kSocket || plan_.line == LineKind::kTelnet) {
      int sv[2];
      ASSERT_TRUE(SocketPair(sv));
      caller_ = std::make_unique<Caller>(sv[0], plan_.line == LineKind::kTelnet);
      door_fds_.push_back(sv[1]);
      if (plan_.line == LineKind::kTelnet) {
        setup_.fds[5] = sv[1];
        setup_.env["QUENDRIX_COM1"] = "fd:5,telnet";
      } else {
        setup_.fds[0] = setup_.fds[1] = sv[1];
      }
      return;
    }
    int master = -1;
    char name[128];
    ASSERT_EQ(::openpty(&master, &slave_, name, nullptr, nullptr), 0);
    ::fcntl(master, F_SETFD, FD_CLOEXEC);
    ::fcntl(slave_, F_SETFD, FD_CLOEXEC);
    ASSERT_EQ(tcgetattr(slave_, &before_), 0);
    caller_ = std::make_unique<Caller>(master);
    if (plan_.line == LineKind::kPtyDevice) {
      setup_.env["QUENDRIX_COM1"] = name;
    } else {
      setup_.fds[0] = setup_.fds[1] = slave_;
    }
  }

  // SIGHUP at the moment, then SIGTERM and SIGKILL a step apart, each only
  // while the door runs.
  void Climb() {
    std::optional<int> code = door_.Wait(plan_.moment_ms);
    int64_t last_signal = 0;
    for (int sig : {SIGHUP, SIGTERM, SIGKILL}) {
      if (code) break;
      last_signal = MonoMs();
      door_.Signal(sig);
      sent_ += std::string(sent_.empty() ? "" : ",") + (sig == SIGHUP    ? "HUP"
                                                        : sig == SIGTERM ? "TERM"
                                                                         : "KILL");
      code = door_.Wait(sig == SIGKILL ? kWaitMs : StepMs());
    }
    // A door that ends by itself is given its whole session.
    if (!code) code = door_.Wait(kWaitMs);
    code_ = code ? *code : -1;
    if (last_signal) after_ms_ = static_cast<int>(MonoMs() - last_signal);
  }

  // After SIGKILL, the next session on the BBS (a caller who hangs up at
  // once, a transfer that brings nothing) settles what the killed one left
  // half done and delivers what is still waiting: then every upload must
  // be in the area with exactly one entry.
  void SettlingRun() {
    settled_ = InstallTransferScript(bed_.bbs(), "#!/bin/sh\nexit 0\n");
    int sv[2];
    if (!settled_ || !SocketPair(sv)) return Fault("the settling session did not start");
    SpawnSpec setup = DoorSpec(bed_.bbs(), bed_.work());
    setup.fds[0] = setup.fds[1] = sv[1];
    Process door(setup);
    ::close(sv[1]);
    ::close(sv[0]);
    std::optional<int> code = door.Wait();
    if (code != 0) Fault("the settling session ended with " + std::to_string(code.value_or(-1)));
    notes_ += "  (settled by a second session)";
  }

  void Fault(const std::string& what) { faults_.push_back(what); }

  void Check(const Bbs& bbs) {
    bool killed = code_ == 137 && sent_.find("KILL") != std::string::npos;
    bool termed = sent_.find("TERM") != std::string::npos;
    std::string log = ReadFile(bed_.work() + "/console.log");
    int printed = PrintedErrorlevel(log);
    if (code_ < 0) Fault("the door did not end");
    if (log.find("Running \"") != std::string::npos && log.find("Swapped ") == std::string::npos) {
      Fault("the transfer ran without swapping");
    }
    // SIGHUP in the first milliseconds, before the door has its handlers,
    // ends it as it ends any program: nothing of the run has happened yet.
    bool hup_at_start = code_ == 129 && !sent_.empty() && log.find("Running") == std::string::npos;
    if (!(code_ == 0 || killed || hup_at_start || (termed && code_ == 143) ||
          (printed >= 0 && code_ == printed))) {
      Fault("exit code " + std::to_string(code_) + " is not a designed one");
    }
    for (const std::string& stray : TakeAllStrays()) Fault("left running: " + stray);
    // With the hosts' real step, a door whose transfer program honours
    // SIGHUP has entered the uploads and ended before SIGTERM comes.
    if (StepMs() >= 2000 && plan_.child != ChildKind::kStubborn && termed) {
      Fault("SIGHUP did not end the door within a step: the host needed SIGTERM");
    }
    if (slave_ >= 0) {
      termios after{};
      tcgetattr(slave_, &after);
      if (!killed && !SameTermios(before_, after)) {
        char diff[160];
        std::snprintf(diff, sizeof diff,
                      "terminal settings not restored (iflag %x->%x oflag %x->%x lflag %x->%x)",
                      before_.c_iflag, after.c_iflag, before_.c_oflag, after.c_oflag,
                      before_.c_lflag, after.c_lflag);
        Fault(diff);
      }
      ::close(slave_);
    }
    for (const char* name : {"QUENDRIX.$$$", "HSLINK.$$1"}) {
      if (!killed && ExistsCaseBlind(bed_.work(), name)) Fault(std::string(name) + " left");
      if (killed && ExistsCaseBlind(bed_.work(), name))
        notes_ += std::string("  (") + name + " left by SIGKILL)";
      if (plan_.ems && std::string(name) == "QUENDRIX.$$$" && ExistsCaseBlind(bed_.work(), name)) {
        Fault("a swap file with expanded memory on");
      }
    }
    for (const std::string& p : Problems(bbs)) Fault("--check: " + p);
    CheckUploads(bbs);
    for (const std::string& c : settled_ ? forbidden_ : bed_.Forbidden()) {
      Fault("changed outside the BBS: " + c);
    }
  }

  // Each upload once: in the receive directory or, complete, in the area;
  // after a settling session, in the area with exactly one entry.
  void CheckUploads(const Bbs& bbs) {
    std::map<std::string, int> where;  // content hash -> copies
    std::vector<std::string> strange, in_area, waiting;
    auto scan = [&](const std::string& dir, bool area) {
      for (const auto& e : fs::directory_iterator(dir)) {
        if (!e.is_regular_file()) continue;
        std::string name = e.path().filename();
        if (area && name.rfind("OLD", 0) == 0) continue;  // the sample listing's files
        std::string bytes = ReadFile(e.path());
        bool known = false;
        for (const auto& [n, content] : uploads_) known = known || content == bytes;
        if (known) {
          ++where[bytes];
          (area ? in_area : waiting).push_back(name);
        } else {
          strange.push_back(dir.substr(bed_.dir().path().size()) + "/" + name);
        }
      }
    };
    scan(bbs.receive(), false);
    scan(bbs.area_dir("GENERAL"), true);
    for (const std::string& s : strange) Fault("a file that is no upload: " + s);
    if (settled_) {
      for (const std::string& name : waiting) Fault(name + " still waits after a settling session");
      std::map<std::string, int> entries;
      nlohmann::json listing = Inspect(bbs, 0);
      for (const auto& e : listing.is_null() ? nlohmann::json::array() : listing["entries"]) {
        std::string n = e["FileName"].get<std::string>();
        n.erase(std::remove(n.begin(), n.end(), ' '), n.end());
        ++entries[n];
      }
      for (const std::string& name : in_area) {
        if (entries[name] != 1) Fault(name + " has " + std::to_string(entries[name]) + " entries");
      }
    }
    // The copying stand-in may have been stopped before it brought a file.
    bool transfer_done = plan_.child != ChildKind::kCopies;
    for (const auto& [name, content] : uploads_) {
      int n = where[content];
      if (n > 1 || (n == 0 && transfer_done)) {
        Fault(name + " found " + std::to_string(n) + " times");
      }
    }
  }

  Plan plan_;
  Bed bed_;
  std::map<std::string, std::string> uploads_;
  std::map<std::string, std::string> spec_env_;
  SpawnSpec setup_;
  std::vector<int> door_fds_;
  std::unique_ptr<Caller> caller_;
  int slave_ = -1;
  termios before_{};
  Process door_;
  std::string sent_;
  int code_ = -1;
  int after_ms_ = -1;  // from the last rung sent to the door's end
  std::string notes_;
  std::vector<std::string> faults_;
  bool settled_ = false;  // a second session ran after SIGKILL
  std::vector<std::string> forbidden_;
};

class Ladder : public ::testing::TestWithParam<int> {};

TEST_P(Ladder, Trial) {
  BecomeSubreaper();
  Trial trial(PlanOf(GetParam()));
  trial.Run();
  std::string line = trial.ReportLine();
  std::printf("%s\n", line.c_str());
  if (const char* report = std::getenv("QX_LADDER_REPORT"); report && *report) {
    FILE* f = std::fopen(report, "a");
    if (f) {
      std::fprintf(f, "%s\n", line.c_str());
      std::fclose(f);
    }
  }
  EXPECT_EQ(line.find("FAULTS"), std::string::npos) << line;
}

INSTANTIATE_TEST_SUITE_P(Signals, Ladder, ::testing::Range(0, Trials()));

}  // namespace
}  // namespace qx::e2e
