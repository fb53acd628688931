// Area-size benchmark: the built door's uploads into an area that already
// holds 0, 10,000 and 32,000 files, as a Linux BBS host runs it (a sample
// BBS made by mkbbs, the local transfer stand-in "receiving" the three
// sample uploads, the caller on a socket pair, the indexes of large areas
// kept in a directory of the benchmark's own).  Each area has had one
// session before (three other uploads), as an upload area has: its figure
// is printed as "first" (the area's index is made at its end) and the
// timed session's as "again".  Printed for each size: the door's CPU time
// from the upload-stats prompt to its exit (the three uploads: dialogue,
// move, store; then the closing text and the index kept), per upload, and
// its ratio against the empty area measured in the same run (goal at
// 32,000: <= 1.5x); and, from one more session under strace, the directory
// reads (getdents64) of the whole session.  The area's files are
// upper-case 8.3 names, with one in twenty a long or lower-case name that
// DOS sees under an alias.  CPU time is the scheduler's; each figure is the
// median of several sessions.
// Usage: area_bench [repeats].  Needs mkbbs, hslink_local, quendrix and
// strace.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <regex>
#include <thread>

#include "door_session.h"

namespace {

using namespace qx::bench;

constexpr const char* kStatsPrompt = "Press any key for upload stats : ";

// `count` files in the general area's directory.
bool FillArea(const fs::path& bbs, int count) {
  const fs::path area = bbs / "FILES/GENERAL";
  for (int i = 0; i < count; ++i) {
    char name[64];
    if (i % 20 == 7) {
      std::snprintf(name, sizeof name, "Long file name %05d.zip", i);
    } else if (i % 20 == 13) {
      std::snprintf(name, sizeof name, "f%07d.txt", i);
    } else {
      std::snprintf(name, sizeof name, "F%07d.ZIP", i);
    }
    int fd = ::open((area / name).c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0) return false;
    ::close(fd);
  }
  return true;
}

struct Session {
  double upload_cpu = -1;  // seconds, the three uploads to the door's exit
  long getdents = -1;      // under strace only
};

// A sample BBS whose area holds `files` files, in `bbs`.
bool MakeArea(const fs::path& bbs, int files) {
  return MakeBbs(bbs) && FillArea(bbs, files);
}

// The uploads of the session before the timed one: the sample uploads
// under other names.
bool MakeEarlierUploads(const fs::path& dir) {
  std::error_code ec;
  fs::create_directories(dir, ec);
  const fs::path samples = SourceDir() / "samples/uploads";
  const std::pair<const char*, const char*> renames[] = {
      {"NOTES.TXT", "EARLIER.TXT"}, {"SUNSET.GIF", "EARLIER.GIF"}, {"TOOLS.ZIP", "EARLIER.ZIP"}};
  for (const auto& [from, to] : renames) {
    if (!fs::copy_file(samples / from, dir / to, fs::copy_options::overwrite_existing, ec)) {
      return false;
    }
  }
  return true;
}

// One session on the BBS in `bbs` (made by MakeArea): the stand-in
// "receives" the files of `uploads` (the sample uploads when empty).
Session RunOnce(const fs::path& bbs, const fs::path& work, bool traced,
                const fs::path& uploads = {}) {
  const fs::path trace = work.parent_path() / (work.filename().string() + ".strace");
  Session out;
  fs::remove_all(work);
  fs::create_directories(work);
  std::vector<std::string> prefix;
  if (traced) prefix = {"strace", "-f", "-qq", "-c", "-o", trace.string()};
  DoorSession s = StartDoor(bbs, work, prefix, "", uploads);
  if (!s.caller) return out;
  bool ok = s.caller->WaitFor(kStatsPrompt);
  ProcStats before = ReadStats(s.pid);
  ok = ok && AnswerDialogue(*s.caller);
  double cpu_at_exit = 0;
  const int code = WaitDoor(s, nullptr, &cpu_at_exit);
  if (!ok || code != 0) {
    std::fprintf(stderr, "a session on %s went wrong (exit %d); it sent:\n%s\n", bbs.c_str(), code,
                 s.caller->got().c_str());
    return out;
  }
  out.upload_cpu = cpu_at_exit - before.cpu_seconds;
  if (traced) {
    std::ifstream t(trace);
    std::regex row(R"(^\s*[\d.]+\s+[\d.]+\s+\d+\s+(\d+)\s+(\d+\s+)?getdents64\s*$)");
    std::smatch m;
    for (std::string line; std::getline(t, line);) {
      if (std::regex_match(line, m, row)) out.getdents = std::stol(m[1]);
    }
    if (out.getdents < 0) out.getdents = 0;
  }
  return out;
}

}  // namespace

// Every BBS is made before the first session and none is removed until the
// last has run, and the sizes take turns: what the host's file system does
// after many files are made or removed (an allocator passing over inodes
// freed moments ago) then weighs on every size alike, not on whichever
// came after a removal.
int main(int argc, char** argv) {
  const int repeats = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  const fs::path dir = NewTempDir("qx-area-bench");
  if (dir.empty()) return 2;
  const fs::path indexes = dir / "indexes", earlier = dir / "earlier";
  fs::create_directories(indexes);
  setenv("QUENDRIX_INDEX_DIR", indexes.c_str(), 1);
  const std::vector<int> sizes = {0, 10000, 32000};
  auto bbs_of = [&](size_t size, int r) {
    return dir / ("bbs-" + std::to_string(sizes[size]) + "-" + std::to_string(r));
  };
  bool ok = MakeEarlierUploads(earlier);
  // Sessions 0..repeats-1 are timed; session `repeats` runs under strace.
  for (size_t i = 0; ok && i < sizes.size(); ++i) {
    for (int r = 0; ok && r <= repeats; ++r) ok = MakeArea(bbs_of(i, r), sizes[i]);
  }
  if (!ok) {
    std::fprintf(stderr, "could not make the sample BBSes in %s\n", dir.c_str());
    fs::remove_all(dir);
    return 2;
  }
  // A directory's times are trusted once the clock behind them has moved
  // on: as in an area that was not changed this very moment.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  std::vector<std::vector<double>> first(sizes.size()), again(sizes.size());
  for (int r = 0; r <= repeats; ++r) {
    for (size_t i = 0; i < sizes.size(); ++i) {
      Session s = RunOnce(bbs_of(i, r), dir / "work", false, earlier);
      if (s.upload_cpu < 0) ok = false;
      first[i].push_back(s.upload_cpu * 1000);
    }
  }
  for (int r = 0; r < repeats; ++r) {
    for (size_t i = 0; i < sizes.size(); ++i) {
      Session s = RunOnce(bbs_of(i, r), dir / "work", false);
      if (s.upload_cpu < 0) ok = false;
      again[i].push_back(s.upload_cpu * 1000);
    }
  }
  std::printf(
      "uploads into an area of N files (%d sample uploads a session, CPU from the stats prompt to "
      "the door's exit, median of %d)\n",
      kSampleUploads, repeats);
  const double empty_first = MedianOf(first[0]), empty_again = MedianOf(again[0]);
  for (size_t i = 0; i < sizes.size(); ++i) {
    const Session traced = RunOnce(bbs_of(i, repeats), dir / "work", true);
    const double ms = MedianOf(again[i]), ms_first = MedianOf(first[i]);
    std::printf(
        "  %6d files: %7.2f ms CPU, %6.2f ms per upload, ratio %.2fx against the empty area%s; "
        "first session %7.2f ms, ratio %.2fx; getdents64 calls in a session: %ld\n",
        sizes[i], ms, ms / kSampleUploads, empty_again > 0 ? ms / empty_again : 0.0,
        sizes[i] == 32000 ? " (goal <= 1.5x)" : "", ms_first,
        empty_first > 0 ? ms_first / empty_first : 0.0, traced.getdents);
  }
  fs::remove_all(dir);
  return ok ? 0 : 1;
}
