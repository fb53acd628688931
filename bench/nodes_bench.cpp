// Many-node benchmark: 1, 8, 32 and 64 doors at once uploading into one
// area, each with its own caller on a socket pair, its own working and
// receiving directories and three uploads of its own that the local
// transfer stand-in "receives".  Each node has a sample BBS of its own
// (made by mkbbs) whose DATA and FILES directories are links to the first
// node's: one file base, one area, one listing, as nodes share them.  Printed for each count: the
// CPU time per node (mean and the largest; the scheduler's, the whole run of the door) and its
// ratio against one node alone measured in the same run (goal at 64: <= 1.3x), and whether every
// upload has exactly one entry in the listing.  Then the largest count once more under strace: the
// lock acquisitions on the listing per insert, those on its lock file (where the nodes queue) and
// those on the listing itself (taken too, for a door that locks only the listing; free by then).
// Usage: nodes_bench [max nodes]. Needs mkbbs, hslink_local, quendrix and strace.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <set>
#include <thread>

#include "bbsdata/records.h"
#include "door_session.h"

namespace {

using namespace qx::bench;

constexpr const char* kStatsPrompt = "Press any key for upload stats : ";

struct NodeResult {
  double cpu = -1;
  bool ok = false;
};

std::string UploadName(int node, int file) {
  char name[32];
  std::snprintf(name, sizeof name, "N%03dF%d.TXT", node % 1000, file % 10);
  return name;
}

// Each node's three uploads, in a directory of its own.
bool MakeUploads(const fs::path& root, int nodes) {
  for (int n = 0; n < nodes; ++n) {
    const fs::path dir = root / ("uploads" + std::to_string(n));
    fs::create_directories(dir);
    for (int f = 0; f < kSampleUploads; ++f) {
      std::ofstream out(dir / UploadName(n, f));
      out << std::string(2000 + 100 * f, static_cast<char>('a' + f));
      if (!out) return false;
    }
  }
  return true;
}

NodeResult RunNode(const fs::path& root, const fs::path& bbs, int n,
                   const std::vector<std::string>& prefix) {
  NodeResult r;
  const fs::path work = root / ("work" + std::to_string(n));
  fs::create_directories(work);
  DoorSession s = StartDoor(bbs, work, prefix, "", root / ("uploads" + std::to_string(n)));
  if (!s.caller) return r;
  bool ok = s.caller->WaitFor(kStatsPrompt, 120000) && AnswerDialogue(*s.caller);
  ProcStats stats = ReadStats(s.pid);
  r.ok = WaitDoor(s) == 0 && ok;
  r.cpu = stats.cpu_seconds;
  return r;
}

// The names in the general area's listing, each with how often it is there.
std::map<std::string, int> ListedNames(const fs::path& bbs) {
  std::ifstream in(bbs / "DATA/GENERAL.Dir", std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::map<std::string, int> names;
  const size_t rs = qx::kListingRecordSize;
  if (bytes.size() < rs) return names;
  const int count = static_cast<uint8_t>(bytes[79]) | static_cast<uint8_t>(bytes[80]) << 8;
  for (int i = 1; i <= count && (i + 1) * rs <= bytes.size(); ++i) {
    const size_t at = i * rs;
    std::string name = bytes.substr(at + 1, static_cast<uint8_t>(bytes[at]));
    std::string plain;
    for (char c : name) {
      if (c != ' ') plain += c;
    }
    ++names[plain];
  }
  return names;
}

struct Round {
  double mean_cpu = 0, max_cpu = 0;
  bool all_ok = true, each_once = true;
};

// The nodes' BBS roots: node 0's whole, the others linking to its file base.
bool MakeNodeBbses(const fs::path& root, int nodes) {
  const fs::path first = root / "bbs0";
  if (!MakeBbs(first)) return false;
  for (int n = 1; n < nodes; ++n) {
    const fs::path bbs = root / ("bbs" + std::to_string(n));
    if (!MakeBbs(bbs)) return false;
    std::error_code ec;
    for (const char* shared : {"DATA", "FILES"}) {
      fs::remove_all(bbs / shared);
      fs::create_directory_symlink(first / shared, bbs / shared, ec);
      if (ec) return false;
    }
  }
  return true;
}

Round RunRound(const fs::path& root, int nodes, const std::vector<std::string>& prefix,
               const std::string& trace_base) {
  Round out;
  const fs::path bbs = root / "bbs0";
  if (!MakeNodeBbses(root, nodes)) {
    out.all_ok = false;
    return out;
  }
  std::map<std::string, int> before = ListedNames(bbs);
  std::vector<NodeResult> results(static_cast<size_t>(nodes));
  std::vector<std::thread> threads;
  for (int n = 0; n < nodes; ++n) {
    std::vector<std::string> p = prefix;
    if (!p.empty()) p.insert(p.end(), {"-o", trace_base + std::to_string(n)});
    threads.emplace_back(
        [&, n, p] { results[n] = RunNode(root, root / ("bbs" + std::to_string(n)), n, p); });
  }
  for (auto& t : threads) t.join();
  for (const NodeResult& r : results) {
    out.all_ok = out.all_ok && r.ok;
    out.mean_cpu += r.cpu / nodes;
    out.max_cpu = std::max(out.max_cpu, r.cpu);
  }
  std::map<std::string, int> after = ListedNames(bbs);
  for (int n = 0; n < nodes; ++n) {
    for (int f = 0; f < kSampleUploads; ++f) {
      if (after[UploadName(n, f)] != 1) out.each_once = false;
    }
  }
  if (after.size() != before.size() + static_cast<size_t>(nodes * kSampleUploads)) {
    out.each_once = false;
  }
  return out;
}

// Exclusive flock calls in the traces on the listing's lock file and on
// the listing itself (strace -y names each descriptor's file).
void CountLocks(const std::string& trace_base, int nodes, long* queue, long* listing) {
  *queue = *listing = 0;
  for (int n = 0; n < nodes; ++n) {
    std::ifstream t(trace_base + std::to_string(n));
    for (std::string line; std::getline(t, line);) {
      if (line.find("flock(") == std::string::npos || line.find("LOCK_EX") == std::string::npos) {
        continue;
      }
      if (line.find(".GENERAL.Dir.lck>") != std::string::npos) {
        ++*queue;
      } else if (line.find("/GENERAL.Dir>") != std::string::npos) {
        ++*listing;
      }
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  const int most = argc > 1 ? std::max(1, std::atoi(argv[1])) : 64;
  const fs::path root = NewTempDir("qx-nodes-bench");
  if (root.empty()) return 2;
  if (!MakeUploads(root, most)) return 2;
  bool ok = true;
  double alone = 0;
  std::printf("N doors at once into one area, %d uploads each\n", kSampleUploads);
  for (int nodes : {1, 8, 32, 64}) {
    if (nodes > most) break;
    // One node alone is the peer: the median of several rounds, as the
    // shared machine's load moves a single figure.
    Round r = RunRound(root, nodes, {}, "");
    if (nodes == 1) {
      std::vector<double> rounds = {r.mean_cpu};
      for (int i = 0; i < 4; ++i) rounds.push_back(RunRound(root, 1, {}, "").mean_cpu);
      r.mean_cpu = r.max_cpu = alone = MedianOf(rounds);
    }
    ok = ok && r.all_ok && r.each_once;
    std::printf(
        "  %2d nodes: CPU per node %6.2f ms (largest %6.2f ms), ratio %.2fx against one "
        "node alone%s; sessions %s, every upload entered once: %s\n",
        nodes, r.mean_cpu * 1000, r.max_cpu * 1000, alone > 0 ? r.mean_cpu / alone : 0.0,
        nodes == 64 ? " (goal <= 1.3x)" : "", r.all_ok ? "ok" : "FAILED",
        r.each_once ? "yes" : "NO");
  }
  const int traced = std::min(most, 64);
  const std::string base = (root / "flock.").string();
  Round r = RunRound(root, traced, {"strace", "-f", "-qq", "-y", "-e", "trace=flock"}, base);
  long queue = 0, listing = 0;
  CountLocks(base, traced, &queue, &listing);
  const double inserts = traced * kSampleUploads;
  std::printf(
      "  %2d nodes under strace: %.2f queued acquisitions per insert (on the lock file; "
      "goal <= 1.5), %.2f acquisitions of the listing itself per insert; every upload "
      "entered once: %s\n",
      traced, queue / inserts, listing / inserts, r.each_once ? "yes" : "NO");
  fs::remove_all(root);
  return ok ? 0 : 1;
}
