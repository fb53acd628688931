// What the hostile-input, signal-ladder and many-node tests of the built
// door share, on top of e2e_support.h:
//
//   - a snapshot of a directory tree (every entry by its path relative to
//     the root, without following links: type, size, modification time and
//     a hash of a regular file's bytes) and the list of what changed, so a
//     test can show that a session wrote nowhere but where it may;
//   - a dialogue driver: the caller's side of a whole session, answering
//     each prompt as it appears (the upload-stats key, the pause prompt, a
//     description per file, the verbose question and lines) until the door
//     closes the line;
//   - the inspector's --check problems as comparable lines.
//
// Units: milliseconds.  Everything is header-only: each test file includes it.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "e2e/e2e_support.h"

namespace qx::e2e::hostile {

namespace fs = std::filesystem;

inline int64_t MonoMs() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

inline void PauseMs(int ms) {
  struct timespec ts {
    ms / 1000, (ms % 1000) * 1000000L
  };
  while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
  }
}

// ---- tree snapshots ----------------------------------------------------------

// Relative path -> what stands there ("f <size> <mtime ns> <hash>", "d",
// "l <target>", "o <mode>" for anything else).
using Tree = std::map<std::string, std::string>;

inline Tree Snapshot(const std::string& root) {
  Tree tree;
  std::error_code ec;
  fs::recursive_directory_iterator it(root, fs::directory_options::none, ec), end;
  for (; !ec && it != end; it.increment(ec)) {
    const fs::path& p = it->path();
    std::string rel = p.lexically_relative(root).string();
    struct stat st;
    if (::lstat(p.c_str(), &st) != 0) continue;  // gone meanwhile
    if (S_ISREG(st.st_mode)) {
      size_t hash = st.st_size <= (64 << 20) ? std::hash<std::string>{}(ReadFile(p.string())) : 0;
      tree[rel] = "f " + std::to_string(st.st_size) + " " +
                  std::to_string(st.st_mtim.tv_sec * 1000000000LL + st.st_mtim.tv_nsec) + " " +
                  std::to_string(hash);
    } else if (S_ISDIR(st.st_mode)) {
      tree[rel] = "d";
    } else if (S_ISLNK(st.st_mode)) {
      tree[rel] = "l " + fs::read_symlink(p, ec).string();
    } else {
      tree[rel] = "o " + std::to_string(st.st_mode);
    }
  }
  return tree;
}

// "+path" made, "-path" gone, "~path" changed.
inline std::vector<std::string> Changes(const Tree& before, const Tree& after) {
  std::vector<std::string> out;
  for (const auto& [path, what] : before) {
    auto a = after.find(path);
    if (a == after.end()) {
      out.push_back("-" + path);
    } else if (a->second != what) {
      out.push_back("~" + path);
    }
  }
  for (const auto& [path, what] : after) {
    if (!before.count(path)) out.push_back("+" + path);
  }
  return out;
}

// Where a session on a BBS made by MakeBbs under `bbs_rel` may write: the
// area directories, the receive directory, the listings (and the hidden
// lock file beside each) and VERBOSE.DAT, and the door's own working
// directory.
inline bool MayChange(const std::string& path, const std::string& bbs_rel = "bbs",
                      const std::string& work_rel = "work") {
  auto under = [&](const std::string& prefix) { return path.rfind(prefix, 0) == 0; };
  auto ends = [&](const std::string& suffix) {
    return path.size() >= suffix.size() &&
           path.compare(path.size() - suffix.size(), suffix.size(), suffix) == 0;
  };
  if (under(work_rel + "/")) return true;
  if (under(bbs_rel + "/FILES/") || under(bbs_rel + "/TEMP/2/")) return true;
  if (under(bbs_rel + "/DATA/")) {
    const bool lock = under(bbs_rel + "/DATA/.") && ends(".Dir.lck");
    return ends(".Dir") || lock || ends("/VERBOSE.DAT");
  }
  return false;
}

inline std::vector<std::string> ForbiddenChanges(const Tree& before, const Tree& after,
                                                 const std::string& bbs_rel = "bbs",
                                                 const std::string& work_rel = "work") {
  std::vector<std::string> out;
  for (const std::string& c : Changes(before, after)) {
    if (!MayChange(c.substr(1), bbs_rel, work_rel)) out.push_back(c);
  }
  return out;
}

inline std::string Joined(const std::vector<std::string>& lines) {
  std::string out;
  for (const auto& l : lines) out += "  " + l + "\n";
  return out;
}

// ---- the inspector ------------------------------------------------------------

// --check's problems, one line each; empty when the file base is sound.
inline std::vector<std::string> Problems(const Bbs& bbs) {
  RunResult r = CheckBase(bbs);
  std::vector<std::string> out;
  if (r.code == 0) return out;
  size_t start = 0;
  while (start < r.out.size()) {
    size_t nl = r.out.find('\n', start);
    if (nl == std::string::npos) nl = r.out.size();
    if (nl > start) out.push_back(r.out.substr(start, nl - start));
    start = nl + 1;
  }
  if (out.empty()) out.push_back("qxinspect --check exit " + std::to_string(r.code) + ": " + r.err);
  return out;
}

// ---- the caller's side of a session ---------------------------------------------

struct Reply {
  std::string description;           // keys typed at "D:"; Enter follows
  std::vector<std::string> verbose;  // extended lines; none: Enter at the question
  bool wire = false;                 // the description goes to the line unescaped
  bool silent = false;               // nothing typed at the first "D:" (the test types)
};

// Answers every prompt of a session until the door closes the line.  A
// description prompt that comes again for the same file (the first answer
// held nothing the line editor keeps) is answered "retry".
class Dialogue {
 public:
  // The prompts, as the caller sees them.
  static constexpr const char* kStats = "Press any key for upload stats : ";
  static constexpr const char* kFile = "Processing file \"";
  static constexpr const char* kDescription = "D:";
  static constexpr const char* kVerboseQuestion = "[No]: ";
  static constexpr const char* kVerboseLines = "blank line ends.";

  Dialogue(Caller& caller, bool telnet) : caller_(caller), telnet_(telnet) {
    ::signal(SIGPIPE, SIG_IGN);  // a door that is gone is an error from write()
  }

  // The answer for a file (its name as the door shows it).
  std::function<Reply(const std::string& file)> describe = [](const std::string& file) {
    return Reply{"File " + file, {}};
  };
  // Called when a prompt has appeared, before it is answered.
  std::function<void(const std::string& prompt, const std::string& file)> before;
  std::string pause_text = ", press any key";  // mkbbs's default pause prompt
  // Think time before each answer: uniform in [0, think_max_ms].
  std::mt19937* think = nullptr;
  int think_max_ms = 0;
  // A line that no longer takes bytes is not a failure (the door was killed).
  bool tolerate_gone = false;
  // When set and true, Run() ends (the line may stay open, as a pty does).
  std::function<bool()> until;

  ::testing::AssertionResult Run(int timeout_ms = kWaitMs) {
    int64_t deadline = MonoMs() + timeout_ms;
    for (;;) {
      if (Step()) continue;
      if (caller_.closed() || (until && until())) return ::testing::AssertionSuccess();
      if (MonoMs() > deadline) {
        return ::testing::AssertionFailure()
               << "the session did not end in " << timeout_ms << " ms; last bytes:\n"
               << Tail();
      }
      caller_.Collect(10);
    }
  }

  const std::vector<std::string>& files() const { return files_; }
  int answers() const { return answers_; }

  // Raw bytes to the line (from any thread); false when it takes no more,
  // which is a failure unless `may_fail` (or tolerate_gone).  From the
  // dialogue's own thread (`reading`) it takes what the door sends while it
  // waits, as a terminal does: the door's buffers are bounded, so a caller
  // who only writes is pushed back until the door gives up on it.
  bool Send(std::string_view bytes, bool may_fail = false, bool reading = false) {
    size_t done = 0;
    while (done < bytes.size()) {
      ssize_t n = ::write(caller_.fd(), bytes.data() + done, bytes.size() - done);
      if (n > 0) {
        done += static_cast<size_t>(n);
      } else if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
        pollfd p{caller_.fd(), POLLOUT, 0};
        if (stop_sending_) return false;
        ::poll(&p, 1, reading ? 0 : 100);
        if (reading && !(p.revents & POLLOUT)) caller_.Collect(10);
      } else {
        if (!tolerate_gone && !may_fail) ADD_FAILURE() << "the caller's line does not take bytes";
        return false;
      }
    }
    return true;
  }
  void StopSending() { stop_sending_ = true; }

 private:
  std::string Tail() const {
    const std::string& r = caller_.received();
    return r.size() > 800 ? r.substr(r.size() - 800) : r;
  }

  void Keys(const std::string& keys, bool wire = false) {
    if (think && think_max_ms > 0) {
      PauseMs(std::uniform_int_distribution<int>(0, think_max_ms)(*think));
    }
    Send(telnet_ && !wire ? TelnetEscape(keys) : keys, false, true);
  }

  // Handles the earliest prompt behind pos_; false when none is complete yet.
  bool Step() {
    const std::string& r = caller_.received();
    struct Hit {
      size_t at = std::string::npos;
      std::string text;
    } best;
    for (const std::string& t :
         {std::string(kStats), pause_text, std::string(kFile), std::string(kDescription),
          std::string(kVerboseQuestion), std::string(kVerboseLines)}) {
      size_t at = r.find(t, pos_);
      if (at < best.at) best = {at, t};
    }
    if (best.at == std::string::npos) return false;
    size_t after = best.at + best.text.size();
    if (best.text == kFile) {
      size_t quote = r.find('"', after);
      if (quote == std::string::npos) return false;  // the name is not complete yet
      file_ = r.substr(after, quote - after);
      files_.push_back(file_);
      attempts_ = 0;
      reply_ = describe(file_);
      pos_ = quote + 1;
      return true;
    }
    pos_ = after;
    if (before) before(best.text, file_);
    ++answers_;
    if (best.text == kDescription) {
      if (attempts_++ == 0) {
        if (!reply_.silent) Keys(reply_.description + "\r", reply_.wire);
      } else {
        Keys("retry\r");
      }
    } else if (best.text == kVerboseQuestion) {
      Keys(reply_.verbose.empty() ? "\r" : "y");
    } else if (best.text == kVerboseLines) {
      std::string keys;
      for (const auto& line : reply_.verbose) keys += line + "\r";
      if (reply_.verbose.size() < 4) keys += "\r";
      Keys(keys);
    } else {
      Keys(" ");
    }
    return true;
  }

  Caller& caller_;
  bool telnet_;
  size_t pos_ = 0;
  std::string file_;
  Reply reply_;
  int attempts_ = 0;
  int answers_ = 0;
  std::vector<std::string> files_;
  std::atomic<bool> stop_sending_{false};
};

// The door's stderr goes to work/door.err; the console log and that file
// for failure messages.
inline std::string DoorDiagnostics(const std::string& work) {
  std::string log = ReadFile(work + "/console.log");
  if (log.size() > 3000) log = log.substr(log.size() - 3000);
  return "\n--- console log (end):\n" + log + "\n--- door stderr:\n" + ReadFile(work + "/door.err");
}

// A test bed: DIR/bbs (a sample BBS whose transfer program ends with 0),
// DIR/work (the door's current directory), DIR/outside/target.txt and
// DIR/canary/keep.txt (which no session may touch).  Start() snapshots the
// whole of DIR, then runs the door on a socket pair: on stdio, or on fd 5
// as a raw telnet socket.
class Bed {
 public:
  explicit Bed(const std::string& tag, const std::vector<std::string>& mkbbs_options = {})
      : dir_(tag) {
    bbs_ = MakeBbs(dir_ / "bbs", mkbbs_options);
    fs::create_directories(work());
    fs::create_directories(dir_ / "outside");
    fs::create_directories(dir_ / "canary");
    WriteFile(dir_ / "outside/target.txt", "a file outside the BBS\n");
    WriteFile(dir_ / "canary/keep.txt", "canary\n");
    InstallTransferScript(bbs_, "#!/bin/sh\nexit 0\n");
  }

  const TempDir& dir() const { return dir_; }
  const Bbs& bbs() const { return bbs_; }
  std::string work() const { return dir_ / "work"; }
  Caller& caller() { return *caller_; }
  Process& door() { return door_; }

  ::testing::AssertionResult Start(bool telnet = false, int area = 0,
                                   const std::map<std::string, std::string>& env = {}) {
    Mark();
    int sv[2];
    if (!SocketPair(sv)) return ::testing::AssertionFailure() << "socketpair";
    SpawnSpec setup = DoorSpec(bbs_, work(), area);
    for (const auto& [k, v] : env) setup.env[k] = v;
    if (telnet) {
      setup.fds[5] = sv[1];
      setup.env["QUENDRIX_COM1"] = "fd:5,telnet";
    } else {
      setup.fds[0] = setup.fds[1] = sv[1];
    }
    int err =
        ::open((work() + "/door.err").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    setup.fds[2] = err;
    door_ = Process(setup);
    ::close(err);
    ::close(sv[1]);
    caller_ = std::make_unique<Caller>(sv[0], telnet);
    if (door_.pid() < 0) return ::testing::AssertionFailure() << door_.error();
    return ::testing::AssertionSuccess();
  }

  // The door's exit code once it has ended (-1 on time-out).
  int Finish(int timeout_ms = kWaitMs) {
    std::optional<int> code = door_.Wait(timeout_ms);
    return code ? *code : -1;
  }

  // What Forbidden() compares with: the tree now.
  void Mark() { before_ = Snapshot(dir_.path()); }
  std::vector<std::string> Forbidden() const {
    return ForbiddenChanges(before_, Snapshot(dir_.path()));
  }
  std::string Diagnostics() const { return DoorDiagnostics(work()); }

 private:
  TempDir dir_;
  Bbs bbs_;
  std::unique_ptr<Caller> caller_;
  Process door_;
  Tree before_;
};

}  // namespace qx::e2e::hostile
