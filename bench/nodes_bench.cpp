// Many-node benchmark: 1, 8, 32 and 64 doors at once uploading into one
// area, each with its own caller on a socket pair, its own working and
// receiving directories and three uploads of its own that the local
// transfer stand-in "receives".  Each node has a sample BBS of its own
// (made by mkbbs) whose DATA and FILES directories are links to the first
// node's: one file base, one area, one listing, as nodes share them.
//
// Printed for each count: the CPU time per node (the scheduler's, the door's
// whole run to its exit, read before it is reaped; its transfer program not
// counted) and its ratio against one node alone (goal at 64: <= 1.3x), and
// whether every upload has exactly one entry in the listing.  As a peer at
// the same count, the same nodes each with a file base of its own: what
// the machine itself adds when that many processes share its cores, which
// the door cannot take away.  Every count runs several times, the counts
// taking turns, each right after a few rounds of one node alone that its
// ratio is taken against, so a change in the shared machine's load weighs
// on a round and its peer alike; the medians are printed with the spread
// of the ratio over the runs.  Every node's directories and every round's
// file base are made before the first round, so each round sees the same
// directories whatever its count and nothing is removed in between.  Then
// the largest count once more under strace: the lock acquisitions on the
// listing per insert, those on its lock file (where the nodes queue) and
// those on the listing itself (taken too, for a door that locks only the
// listing; free by then).
// Usage: nodes_bench [max nodes] [runs]. Needs mkbbs, hslink_local, quendrix and strace.
#include <fcntl.h>
#include <signal.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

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

std::string Numbered(const char* stem, int n) {
  return stem + std::to_string(n);
}

// The door's CPU time over its whole run: read once it has ended, before it
// is reaped (the bench does not run it with a monitor, so it has one thread).
double CpuToTheEnd(DoorSession& s) {
  s.caller->WaitClosed();
  siginfo_t info{};
  if (waitid(P_PID, static_cast<id_t>(s.pid), &info, WEXITED | WNOWAIT) != 0) return -1;
  return ReadStats(s.pid).cpu_seconds;
}

NodeResult RunNode(const fs::path& root, int n, const std::vector<std::string>& prefix) {
  NodeResult r;
  DoorSession s = StartDoor(root / Numbered("bbs", n), root / Numbered("work", n), prefix, "",
                            root / Numbered("uploads", n));
  if (!s.caller) return r;
  bool ok = s.caller->WaitFor(kStatsPrompt, 120000) && AnswerDialogue(*s.caller);
  r.cpu = CpuToTheEnd(s);
  r.ok = WaitDoor(s) == 0 && ok && r.cpu >= 0;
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

// One round: how many nodes, whether they share one file base, and the
// file bases it starts from (each made before the first round).
struct RoundSpec {
  int nodes = 1;
  bool shared = true;
  fs::path bases;  // its file bases: 0, or 0 .. nodes-1 when not shared
  fs::path Base(int n) const { return bases / std::to_string(shared ? 0 : n); }
};

// The nodes' BBS roots, made once: their DATA and FILES directories are
// links, pointed at each round's file bases in turn.  Nothing is removed
// between rounds: a file system that has just freed many inodes makes new
// files dearer for a while, and that would weigh on one count more than
// on another.
bool MakeNodeDirs(const fs::path& root, int nodes) {
  std::error_code ec;
  for (int n = 0; n < nodes; ++n) {
    const fs::path bbs = root / Numbered("bbs", n);
    fs::create_directories(root / Numbered("work", n), ec);
    if (ec || !MakeBbs(bbs)) return false;
    for (const char* name : {"DATA", "FILES"}) fs::remove_all(bbs / name);
  }
  fs::create_directories(root / "traces", ec);
  return !ec && MakeUploads(root, nodes);
}

bool MakeBases(const RoundSpec& r) {
  for (int n = 0; n < (r.shared ? 1 : r.nodes); ++n) {
    if (!RunQuietly({(BuildDir() / "tools/mkbbs").string(), "--root", r.Base(n).string()})) {
      return false;
    }
  }
  return true;
}

// The round's nodes pointed at its file bases.
bool PointNodes(const fs::path& root, const RoundSpec& r) {
  for (int n = 0; n < r.nodes; ++n) {
    const fs::path bbs = root / Numbered("bbs", n);
    for (const char* name : {"DATA", "FILES"}) {
      std::error_code ec;
      fs::remove(bbs / name, ec);
      fs::create_directory_symlink(r.Base(n) / name, bbs / name, ec);
      if (ec) return false;
    }
    std::error_code ec;
    fs::remove(root / Numbered("work", n) / "DSZLOG.TXT", ec);
  }
  return true;
}

// Whether each of nodes `first` .. `last` has its uploads in the listing
// once (`after`, as against `before`), and nothing else was added to it.
bool EachOnce(const std::map<std::string, int>& before, const std::map<std::string, int>& after,
              int first, int last) {
  size_t added = 0;
  for (int n = first; n <= last; ++n) {
    for (int f = 0; f < kSampleUploads; ++f) {
      auto it = after.find(UploadName(n, f));
      if (it == after.end() || it->second != 1) return false;
      ++added;
    }
  }
  return after.size() == before.size() + added;
}

Round RunRound(const fs::path& root, const RoundSpec& plan, const std::vector<std::string>& prefix,
               const std::string& trace_base) {
  Round out;
  const int nodes = plan.nodes;
  if (!PointNodes(root, plan)) {
    out.all_ok = out.each_once = false;
    return out;
  }
  const int listings = plan.shared ? 1 : nodes;
  std::vector<std::map<std::string, int>> before;
  for (int l = 0; l < listings; ++l) before.push_back(ListedNames(plan.Base(l)));
  std::vector<NodeResult> results(static_cast<size_t>(nodes));
  std::vector<std::thread> threads;
  for (int n = 0; n < nodes; ++n) {
    std::vector<std::string> p = prefix;
    if (!p.empty()) p.insert(p.end(), {"-o", trace_base + std::to_string(n)});
    threads.emplace_back([&, n, p] { results[n] = RunNode(root, n, p); });
  }
  for (auto& t : threads) t.join();
  for (const NodeResult& r : results) {
    out.all_ok = out.all_ok && r.ok;
    out.mean_cpu += r.cpu / nodes;
    out.max_cpu = std::max(out.max_cpu, r.cpu);
  }
  for (int l = 0; l < listings; ++l) {
    const int last = plan.shared ? nodes - 1 : l;
    out.each_once = out.each_once && EachOnce(before[l], ListedNames(plan.Base(l)), l, last);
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

// One count's rounds: the nodes sharing one area, the same nodes each with
// a file base of its own, and one node alone just before them; each
// round's ratio is taken against the alone rounds next to it.
struct Series {
  std::vector<double> shared, own, ratio, own_ratio, largest;
  bool ok = true;
};

void Keep(bool* ok, const Round& r) {
  *ok = *ok && r.all_ok && r.each_once;
}

void PrintCount(int nodes, const Series& s, double alone) {
  std::vector<double> ratios = s.ratio;
  std::sort(ratios.begin(), ratios.end());
  std::printf(
      "  %2d nodes: CPU per node %6.2f ms (largest %6.2f ms), %.2fx one node alone (%.2f ms)%s, "
      "runs %.2f-%.2fx; sessions and every upload entered once: %s\n",
      nodes, MedianOf(s.shared) * 1000, MedianOf(s.largest) * 1000, MedianOf(s.ratio), alone * 1000,
      nodes == 64 ? " (goal <= 1.3x)" : "", ratios.front(), ratios.back(), s.ok ? "yes" : "NO");
  std::printf(
      "            each with a file base of its own: %6.2f ms, %.2fx one node alone "
      "(what the machine adds at this count); one area shared: %.2fx that\n",
      MedianOf(s.own) * 1000, MedianOf(s.own_ratio), MedianOf(s.shared) / MedianOf(s.own));
}

}  // namespace

int main(int argc, char** argv) {
  const int most = argc > 1 ? std::max(1, std::atoi(argv[1])) : 64;
  const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
  const fs::path root = NewTempDir("qx-nodes-bench");
  if (root.empty() || !MakeNodeDirs(root, most)) return 2;
  std::vector<int> counts;
  for (int nodes : {8, 32, 64}) {
    if (nodes <= most) counts.push_back(nodes);
  }
  if (counts.empty()) counts.push_back(most);
  std::printf("N doors at once into one area, %d uploads each, %d runs of each count\n",
              kSampleUploads, runs);
  // The counts take turns, and each is measured right after one node alone
  // (the median of a few rounds), so a change in the shared machine's load
  // weighs on a round and its peer alike.
  constexpr int kAloneRounds = 3;
  std::vector<RoundSpec> plan;
  for (int run = 0; run < runs; ++run) {
    for (int nodes : counts) {
      for (int i = 0; i < kAloneRounds; ++i) plan.push_back({1, true, {}});
      plan.push_back({nodes, true, {}});
      plan.push_back({nodes, false, {}});
    }
  }
  plan.push_back({counts.back(), true, {}});  // under strace
  for (size_t k = 0; k < plan.size(); ++k) {
    plan[k].bases = root / "bases" / std::to_string(k);
    if (!MakeBases(plan[k])) return 2;
  }
  std::map<int, Series> series;
  std::vector<double> alone_all;
  bool alone_ok = true;
  for (size_t k = 0; k + 1 < plan.size(); k += kAloneRounds + 2) {
    std::vector<double> alone;
    for (int i = 0; i < kAloneRounds; ++i) {
      Round r = RunRound(root, plan[k + i], {}, "");
      Keep(&alone_ok, r);
      alone.push_back(r.mean_cpu);
      alone_all.push_back(r.mean_cpu);
    }
    const double peer = MedianOf(alone);
    Series& s = series[plan[k + kAloneRounds].nodes];
    Round shared = RunRound(root, plan[k + kAloneRounds], {}, "");
    Round own = RunRound(root, plan[k + kAloneRounds + 1], {}, "");
    Keep(&s.ok, shared);
    Keep(&s.ok, own);
    s.shared.push_back(shared.mean_cpu);
    s.largest.push_back(shared.max_cpu);
    s.own.push_back(own.mean_cpu);
    s.ratio.push_back(shared.mean_cpu / peer);
    s.own_ratio.push_back(own.mean_cpu / peer);
  }
  std::printf("   1 node alone: CPU %6.2f ms; sessions and every upload entered once: %s\n",
              MedianOf(alone_all) * 1000, alone_ok ? "yes" : "NO");
  bool ok = alone_ok;
  for (int nodes : counts) {
    PrintCount(nodes, series[nodes], MedianOf(alone_all));
    ok = ok && series[nodes].ok;
  }
  const int traced = plan.back().nodes;
  const std::string base = (root / "traces/flock.").string();
  Round r = RunRound(root, plan.back(), {"strace", "-f", "-qq", "-y", "-e", "trace=flock"}, base);
  long queue = 0, listing = 0;
  CountLocks(base, traced, &queue, &listing);
  const double inserts = traced * kSampleUploads;
  std::printf(
      "  %2d nodes under strace: %.2f queued acquisitions per insert (on the lock file; "
      "goal <= 1.5), %.2f acquisitions of the listing itself per insert; every upload "
      "entered once: %s\n",
      traced, queue / inserts, listing / inserts, r.each_once ? "yes" : "NO");
  fs::remove_all(root);
  return ok && r.each_once ? 0 : 1;
}
