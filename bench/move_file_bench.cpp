// File-move benchmark: MoveFile of a 256 MiB file (10,240-byte blocks, the
// percentage after every block) against cp(1) on the same file system.
// Prints MoveFile's throughput as a fraction of cp's (goal >= 0.7).  Times
// are the median of several repetitions, in milliseconds; the source is in
// the page cache for both.  A second MoveFile figure without the local
// screen shows what the progress display costs.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "bench_machine.h"
#include "door/door.h"
#include "mainseq/move_file.h"

namespace qx {
namespace {

constexpr size_t kFileSize = 256u << 20;
constexpr int kRepeats = 3;

using bench::BenchMachine;
using bench::Median;
using bench::Millis;

bool WritePattern(const std::string& path) {
  std::vector<char> block(1 << 20);
  for (size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>(i * 131);
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) return false;
  bool ok = true;
  for (size_t done = 0; ok && done < kFileSize; done += block.size()) {
    ok = ::write(fd, block.data(), block.size()) == static_cast<ssize_t>(block.size());
  }
  ::close(fd);
  return ok;
}

int Run() {
  namespace fs = std::filesystem;
  const std::string dir =
      (fs::temp_directory_path() / ("qx-move-bench-" + std::to_string(getpid()))).string();
  fs::create_directories(dir);
  BenchMachine bm(dir);
  Machine m = bm.machine();
  DoorState state;
  Door d{m, state};
  const std::string source = dir + "/SOURCE.BIN", target = dir + "/TARGET.BIN";
  const std::string master = dir + "/MASTER.BIN";
  if (!WritePattern(master)) {
    std::perror(master.c_str());
    return 1;
  }
  const std::string cp = "cp '" + master + "' '" + target + "'";
  std::vector<double> move_ms, quiet_ms, cp_ms;
  int bad = 0;
  for (int r = 0; r < kRepeats; ++r) {
    fs::copy_file(master, source, fs::copy_options::overwrite_existing);
    fs::remove(target);
    move_ms.push_back(Millis([&] {
      if (MoveFile(d, ShortString(source), ShortString(target)) != kMoveDone) ++bad;
    }));
    fs::copy_file(master, source, fs::copy_options::overwrite_existing);
    fs::remove(target);
    state.LocalOutput = false;
    quiet_ms.push_back(Millis([&] {
      if (MoveFile(d, ShortString(source), ShortString(target)) != kMoveDone) ++bad;
    }));
    state.LocalOutput = true;
    fs::remove(target);
    cp_ms.push_back(Millis([&] {
      if (std::system(cp.c_str()) != 0) ++bad;
    }));
  }
  fs::remove_all(dir);
  const double t_move = Median(move_ms), t_quiet = Median(quiet_ms), t_cp = Median(cp_ms);
  const double mib = static_cast<double>(kFileSize) / (1 << 20);
  std::printf("move of a %.0f MiB file\n", mib);
  std::printf("  MoveFile                  %8.1f ms  %7.1f MiB/s\n", t_move, mib * 1000 / t_move);
  std::printf("  MoveFile, no local screen %8.1f ms  %7.1f MiB/s\n", t_quiet, mib * 1000 / t_quiet);
  std::printf("  cp                        %8.1f ms  %7.1f MiB/s\n", t_cp, mib * 1000 / t_cp);
  std::printf("  MoveFile's throughput is %.2fx cp's (goal >= 0.7x)%s\n", t_cp / t_move,
              bad ? "  [a move or copy failed]" : "");
  return bad ? 1 : 0;
}

}  // namespace
}  // namespace qx

int main() {
  return qx::Run();
}
