// File-move benchmark: MoveFile as a session runs it (the figures after
// every 10,240-byte block go to the local screen and to the caller's line;
// the delivery record and the listing entry a session adds around the move
// are not part of it) against its peers measured in the same run:
//   - on one file system: cp(1) and rm(1) of the same file;
//   - across file systems, from the disk to a tmpfs (/dev/shm, when there
//     is one): cp(1) to the tmpfs, and mv(1), which also removes the source
//     (rm(1) of the source alone shows what that removal costs);
//   - in both: the durable peer, which does what the move does for a power
//     loss: cp(1), then sync(1) of the copy and of its directory, rm(1),
//     then sync(1) of the source's directory (the move flushes the copy
//     and its directory before it erases the source, and the erasure after).
// For files of 256 MiB and 1 GiB (or the sizes in MiB given as arguments).
// Prints each time (the median of several runs, in milliseconds) and
// MoveFile's throughput as a fraction of each peer's (goal >= 0.9x).  For
// every run the source is in the page cache and already on the disk, as an
// upload received a moment before is (removing a file whose writing-back
// is still under way waits for it, a cost of the disk, not of the move).
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "bench_machine.h"
#include "door/door.h"
#include "mainseq/move_file.h"

namespace qx {
namespace {

namespace fs = std::filesystem;
constexpr int kRepeats = 5;

using bench::BenchMachine;
using bench::Median;
using bench::Millis;

// A fresh source, in the page cache and on the disk.
void FreshSource(const std::string& master, const std::string& source) {
  fs::copy_file(master, source, fs::copy_options::overwrite_existing);
  int fd = ::open(source.c_str(), O_RDONLY);
  if (fd >= 0) {
    ::fsync(fd);
    ::close(fd);
  }
}

bool WritePattern(const std::string& path, size_t bytes) {
  std::vector<char> block(1 << 20);
  for (size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>(i * 131);
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) return false;
  bool ok = true;
  for (size_t done = 0; ok && done < bytes; done += block.size()) {
    ok = ::write(fd, block.data(), block.size()) == static_cast<ssize_t>(block.size());
  }
  ::close(fd);
  return ok;
}

std::string Quoted(const std::string& path) {
  return "'" + path + "'";
}

struct Peer {
  const char* name;
  std::string command;
  bool compared = true;  // false: a part of another peer's work, shown for its time
};

struct Times {
  double move_ms = 0;
  std::vector<double> peer_ms;  // one per peer
};

// One destination: MoveFile from `source` to `target` against each peer, a
// shell command doing the same with the system's tools, in rounds (a move,
// then each peer once) so that the machine's state changes alike for all.
Times Compare(Door& d, const std::string& master, const std::string& source,
              const std::string& target, const std::vector<Peer>& peers, int* bad) {
  std::vector<double> move_ms;
  std::vector<std::vector<double>> peer_ms(peers.size());
  for (int r = 0; r < kRepeats; ++r) {
    FreshSource(master, source);
    fs::remove(target);
    move_ms.push_back(Millis([&] {
      if (MoveFile(d, ShortString(source), ShortString(target)) != kMoveDone) ++*bad;
    }));
    if (fs::file_size(target) != fs::file_size(master) || fs::exists(source)) ++*bad;
    for (size_t p = 0; p < peers.size(); ++p) {
      FreshSource(master, source);
      fs::remove(target);
      peer_ms[p].push_back(Millis([&] {
        if (std::system(peers[p].command.c_str()) != 0) ++*bad;
      }));
    }
  }
  fs::remove(target);
  fs::remove(source);
  Times t{Median(move_ms), {}};
  for (const std::vector<double>& v : peer_ms) t.peer_ms.push_back(Median(v));
  return t;
}

void Print(const char* what, size_t mib, const std::vector<Peer>& peers, const Times& t) {
  const double m = static_cast<double>(mib);
  std::printf("  %-16s MoveFile %34s %8.1f ms %7.1f MiB/s\n", what, "", t.move_ms,
              m * 1000 / t.move_ms);
  for (size_t p = 0; p < peers.size(); ++p) {
    if (!peers[p].compared) {
      std::printf("  %-16s %-43s %8.1f ms\n", "", peers[p].name, t.peer_ms[p]);
      continue;
    }
    std::printf("  %-16s %-43s %8.1f ms %7.1f MiB/s | MoveFile %.2fx\n", "", peers[p].name,
                t.peer_ms[p], m * 1000 / t.peer_ms[p], t.peer_ms[p] / t.move_ms);
  }
}

// The peers of a move from `source` to `target`: the plain tools, and the
// durable ones that, like the move, have the copy and its directory on the
// disk before the source goes, and the source's removal on the disk after.
std::vector<Peer> Peers(const std::string& source, const std::string& target, bool across) {
  const std::string s = Quoted(source), t = Quoted(target);
  const std::string sdir = Quoted(fs::path(source).parent_path().string());
  const std::string tdir = Quoted(fs::path(target).parent_path().string());
  const std::string durable =
      "cp " + s + " " + t + " && sync " + t + " " + tdir + " && rm " + s + " && sync " + sdir;
  if (!across) {
    return {{"cp + rm", "cp " + s + " " + t + " && rm " + s},
            {"cp + sync copy, dir + rm + sync dir", durable}};
  }
  return {{"cp", "cp " + s + " " + t},
          {"rm (the source's removal alone)", "rm " + s, false},
          {"mv", "mv " + s + " " + t},
          {"cp + sync copy, dir + rm + sync dir", durable}};
}

int Run(int argc, char** argv) {
  std::vector<size_t> sizes;
  for (int i = 1; i < argc; ++i) sizes.push_back(std::strtoul(argv[i], nullptr, 10));
  if (sizes.empty()) sizes = {256, 1024};
  const std::string dir =
      (fs::temp_directory_path() / ("qx-move-bench-" + std::to_string(getpid()))).string();
  const bool have_tmpfs = fs::is_directory("/dev/shm");
  const std::string shm = "/dev/shm/qx-move-bench-" + std::to_string(getpid());
  fs::create_directories(dir);
  if (have_tmpfs) fs::create_directories(shm);
  BenchMachine bm(dir);
  Machine m = bm.machine();
  DoorState state;
  state.LocalMode = false;  // the figures go to the caller's line as well
  Door d{m, state};
  const std::string source = dir + "/SOURCE.BIN", master = dir + "/MASTER.BIN";
  int bad = 0;
  std::printf("MoveFile as a session runs it against the system's tools (goal >= 0.9x)\n");
  for (size_t mib : sizes) {
    if (!WritePattern(master, mib << 20)) {
      std::perror(master.c_str());
      return 1;
    }
    std::printf("%zu MiB\n", mib);
    const std::string same = dir + "/TARGET.BIN";
    const std::vector<Peer> one = Peers(source, same, false);
    Print("one file system", mib, one, Compare(d, master, source, same, one, &bad));
    if (have_tmpfs) {
      const std::string across = shm + "/TARGET.BIN";
      const std::vector<Peer> two = Peers(source, across, true);
      Print("disk to tmpfs", mib, two, Compare(d, master, source, across, two, &bad));
    }
    fs::remove(master);
  }
  fs::remove_all(dir);
  if (have_tmpfs) fs::remove_all(shm);
  if (!have_tmpfs) std::printf("  (no tmpfs at /dev/shm: the move across was not measured)\n");
  if (bad) std::printf("  [a move or copy failed]\n");
  return bad ? 1 : 0;
}

}  // namespace
}  // namespace qx

int main(int argc, char** argv) {
  return qx::Run(argc, argv);
}
