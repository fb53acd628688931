// Many nodes on one file base: N sessions of the built door at once, each
// its own caller (user number and name), each uploading F files with an
// extended description into the same area.
//
// The layout, as a multi-node BBS shares its files: one BBS ("shared") holds
// the areas; the area used is Utilities, whose listing lives in the area's
// own directory, so every node reaches the same listing through the same
// area record.  Each node is a BBS of its own ("nodeK": its STATUS.DAT, its
// DATA directory with its own LASTON.DAT, USER.LST and STRING.DAT, its own
// receive directory and transfer program), whose DATA/UPLOADS.DAT and
// DATA/VERBOSE.DAT are symbolic links to the shared ones: the area records
// and the pool of extended descriptions are the same for all nodes.  Each
// node's transfer program is the local stand-in, copying the node's uploads
// into its receive directory.
//
// Afterwards the shared listing holds every upload exactly once, with the
// uploader and the extended description that node gave it; no two entries
// share a verbose record; the area holds every file, byte for byte; the
// shared base passes qxinspect --check; nothing was written elsewhere.  The wall time and the
// throughput are printed (and appended to QX_NODES_REPORT when set).
//
// Nodes may also share one transfer log (DSZLOG): their transfer programs
// end together, so that every node reaches the log's filter at once; each
// ends with its own transfer program's code and enters all its uploads, and
// the log is filtered to the lines every node kept.
//
// Settings (environment): QX_NODES (2), QX_NODE_FILES (20).  scripts/harden
// runs the full form, 8 nodes of 20 files.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "e2e/e2e_hostile_kit.h"

namespace qx::e2e {
namespace {

using namespace hostile;  // NOLINT: the shared test kit

constexpr int kArea = 2;  // Utilities: the listing in the area's directory

int EnvInt(const char* name, int fallback) {
  const char* v = std::getenv(name);
  return v && *v ? std::atoi(v) : fallback;
}

std::string FileName(int node, int file) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "N%02dF%03d.TXT", node % 100, file % 1000);
  return buf;
}

std::string UserName(int node) {
  return "NODE " + std::to_string(node) + " CALLER";
}
std::string FirstLine(const std::string& file) {
  return "extended text of " + file;
}

struct Node {
  int number = 0;
  Bbs bbs;
  std::string work;
  std::unique_ptr<Caller> caller;
  Process door;
  int code = -1;
  std::string error;
};

class Nodes : public ::testing::Test {
 protected:
  void SetUp() override {
    BecomeSubreaper();
    nodes_ = EnvInt("QX_NODES", 2);
    files_ = EnvInt("QX_NODE_FILES", 20);
    shared_ = MakeBbs(dir_ / "shared", {"--entries", "0"});
  }

  // The shared BBS on a network file system mounted more than once (the
  // mounts' directories, QX_SHARE_MOUNTS="A:B"), made through the first
  // with DOS paths on drive E:, which each node maps to the shared BBS
  // through its own mount, as hosts that share a drive do.
  void MakeSharedOnMounts(const std::vector<std::string>& mounts, int round) {
    const std::string rel =
        "qx-nodes-" + std::to_string(::getpid()) + "-" + std::to_string(round) + "/shared";
    shared_ = MakeBbs(mounts[0] + "/" + rel, {"--entries", "0", "--drive", "E"});
    through_.clear();
    for (const std::string& m : mounts) {
      through_.push_back(Bbs{m + "/" + rel, {{"QUENDRIX_DRIVE_E", m + "/" + rel}}});
    }
  }

  // The shared BBS as node k reaches it.
  const Bbs& SharedFor(int k) const {
    return through_.empty() ? shared_ : through_[k % through_.size()];
  }

  // Node k: a BBS of its own (under `base`) whose area records and verbose
  // pool are the shared ones.
  void MakeNode(Node* n, const std::string& base) {
    std::string root = base + "/node" + std::to_string(n->number);
    n->bbs = MakeBbs(root, {"--user-number", std::to_string(n->number), "--user-name",
                            UserName(n->number), "--entries", "0"});
    const Bbs& shared = SharedFor(n->number);
    n->bbs.env = shared.env;
    for (const char* shared_file : {"DATA/UPLOADS.DAT", "DATA/VERBOSE.DAT"}) {
      fs::remove(n->bbs.Path(shared_file));
      fs::create_symlink(shared.Path(shared_file), n->bbs.Path(shared_file));
    }
    std::string uploads = root + "/uploads";
    fs::create_directories(uploads);
    for (int f = 1; f <= files_; ++f) {
      ASSERT_TRUE(WriteFile(uploads + "/" + FileName(n->number, f), Content(n->number, f)));
    }
    ASSERT_TRUE(InstallTransfer(n->bbs, BuildPath("tools/hslink_local")));
    n->work = root + "/work";
    fs::create_directories(n->work);
  }

  static std::string Content(int node, int file) {
    return FileName(node, file) + " " + RandomBytes(2000 + 97 * file, node * 1000 + file);
  }

  void Start(Node* n) {
    int sv[2];
    ASSERT_TRUE(SocketPair(sv));
    SpawnSpec setup = DoorSpec(n->bbs, n->work, kArea);
    setup.env["QUENDRIX_SAMPLE_UPLOADS"] = n->bbs.root + "/uploads";
    if (!shared_log_.empty()) setup.env["DSZLOG"] = shared_log_;
    setup.fds[0] = setup.fds[1] = sv[1];
    int err =
        ::open((n->work + "/door.err").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    setup.fds[2] = err;
    n->door = Process(setup);
    ::close(err);
    ::close(sv[1]);
    n->caller = std::make_unique<Caller>(sv[0]);
    ASSERT_GT(n->door.pid(), 0) << n->door.error();
  }

  static void Talk(Node* n) {
    Dialogue talk(*n->caller, false);
    talk.describe = [](const std::string& file) {
      return Reply{"Uploaded by its node: " + file, {FirstLine(file), "second line of " + file}};
    };
    ::testing::AssertionResult ran = talk.Run(10 * kWaitMs);
    if (!ran) n->error = ran.message();
    std::optional<int> code = n->door.Wait(kWaitMs);
    n->code = code ? *code : -1;
  }

  // One round: every node uploads its files at once; each upload must be
  // entered once, with its node's uploader and verbose record.
  void Round(const std::string& base);

  TempDir dir_{"nodes"};
  Bbs shared_;
  std::vector<Bbs> through_;  // the shared BBS through each mount, when on mounts
  std::string shared_log_;    // the DSZLOG of every node, when they share one
  int nodes_ = 0;
  int files_ = 0;
};

void Nodes::Round(const std::string& base) {
  std::vector<Node> nodes(nodes_);
  for (int k = 0; k < nodes_; ++k) {
    nodes[k].number = k + 1;
    ASSERT_NO_FATAL_FAILURE(MakeNode(&nodes[k], base));
  }
  Tree before = Snapshot(base);
  int64_t start = MonoMs();
  for (Node& n : nodes) ASSERT_NO_FATAL_FAILURE(Start(&n));
  std::vector<std::thread> talkers;
  for (Node& n : nodes) talkers.emplace_back(Talk, &n);
  for (std::thread& t : talkers) t.join();
  int64_t wall = MonoMs() - start;
  for (const Node& n : nodes) {
    EXPECT_EQ(n.code, 0) << "node " << n.number << " " << n.error << DoorDiagnostics(n.work);
  }

  // The shared listing: each upload once, its node's uploader and text.
  nlohmann::json listing = Inspect(shared_, kArea);
  std::map<std::string, int> times;
  std::set<int> slots;
  int shared_slots = 0, wrong = 0;
  for (const auto& e : listing["entries"]) {
    std::string name = e["FileName"];
    name.erase(std::remove(name.begin(), name.end(), ' '), name.end());
    ++times[name];
    int slot = e["VerbosePointer"];
    if (slot < 0 || !slots.insert(slot).second) ++shared_slots;
    int node = std::atoi(name.c_str() + 1);
    bool right = e["UploaderName"] == UserName(node) && e["UploaderNumber"] == node &&
                 !e["verbose"].empty() && e["verbose"][0] == FirstLine(name);
    if (!right) ++wrong;
    EXPECT_TRUE(right) << e.dump();
  }
  int lost = 0, duplicated = 0;
  std::string area = shared_.area_dir("UTILS");
  for (int k = 1; k <= nodes_; ++k) {
    for (int f = 1; f <= files_; ++f) {
      std::string name = FileName(k, f);
      if (times[name] == 0) ++lost;
      if (times[name] > 1) duplicated += times[name] - 1;
      EXPECT_TRUE(ReadFile(area + "/" + name) == Content(k, f)) << name << " is not in the area";
    }
  }
  int total = nodes_ * files_;
  EXPECT_EQ(static_cast<int>(listing["entries"].size()), total);
  EXPECT_EQ(lost, 0);
  EXPECT_EQ(duplicated, 0);
  EXPECT_EQ(shared_slots, 0) << "entries without a verbose record of their own";
  EXPECT_EQ(Problems(shared_), std::vector<std::string>{});
  // Nothing written but the shared area and verbose pool, and each node's
  // receive and working directories.
  std::vector<std::string> outside;
  for (const std::string& c : Changes(before, Snapshot(base))) {
    bool ok = MayChange(c.substr(1), "shared", "shared/none");
    for (const Node& n : nodes) {
      std::string node = "node" + std::to_string(n.number);
      ok = ok || MayChange(c.substr(1), node, node + "/work");
    }
    if (!ok) outside.push_back(c);
  }
  EXPECT_EQ(outside, std::vector<std::string>{});

  char line[300];
  std::snprintf(line, sizeof line,
                "%snodes %d x %d files: %zu entries, lost %d, duplicated %d, shared verbose %d, "
                "wrong %d; wall %lld ms, %.1f entries/s",
                through_.empty() ? "" : "on two mounts: ", nodes_, files_,
                listing["entries"].size(), lost, duplicated, shared_slots, wrong,
                static_cast<long long>(wall), wall > 0 ? total * 1000.0 / wall : 0.0);
  std::printf("%s\n", line);
  if (const char* report = std::getenv("QX_NODES_REPORT"); report && *report) {
    if (FILE* f = std::fopen(report, "a")) {
      std::fprintf(f, "%s\n", line);
      std::fclose(f);
    }
  }
}

TEST_F(Nodes, EveryUploadEnteredOnceWithItsOwnVerboseRecord) {
  Round(dir_.path());
}

// The same rounds with the shared BBS on a network file system mounted
// twice (scripts/harden share sets QX_SHARE_MOUNTS and QX_SHARE_ROUNDS),
// the nodes alternately on each mount; skipped without the mounts.
using SharedMounts = Nodes;

TEST_F(SharedMounts, RoundsOfNodesOnTwoMountsEnterEveryUploadOnce) {
  const std::vector<std::string> dirs = ShareMounts();
  if (dirs.size() < 2) GTEST_SKIP() << "QX_SHARE_MOUNTS does not name two mounts";
  if (std::getenv("QX_NODE_FILES") == nullptr) files_ = 5;
  for (int r = 1; r <= EnvInt("QX_SHARE_ROUNDS", 1); ++r) {
    SCOPED_TRACE("round " + std::to_string(r));
    MakeSharedOnMounts(dirs, r);
    const std::string base = dir_ / ("round" + std::to_string(r));
    fs::create_directories(base);
    ASSERT_NO_FATAL_FAILURE(Round(base));
    if (::testing::Test::HasFailure()) break;
    fs::remove_all(fs::path(shared_.root).parent_path());
  }
}

// Eight nodes (at least) on one DSZLOG.  Each node's transfer program is
// hslink_local followed by a line of its own that the filter keeps (a
// download, "h"), then a wait until every node's program has got that far,
// and an exit code of its own.
TEST_F(Nodes, NodesSharingOneTransferLogAllFilterItAndEnterTheirUploads) {
  const int count = std::max(nodes_, 8);
  files_ = 3;
  shared_log_ = dir_ / "DSZLOG.TXT";
  const std::string barrier = dir_ / "arrived";
  fs::create_directories(barrier);
  std::vector<Node> nodes(count);
  std::string kept;
  for (int k = 0; k < count; ++k) {
    Node& n = nodes[k];
    n.number = k + 1;
    ASSERT_NO_FATAL_FAILURE(MakeNode(&n, dir_.path()));
    std::string line = "h 1024 downloaded by node " + std::to_string(n.number);
    kept += line + "\r\n";
    ASSERT_TRUE(InstallTransferScript(
        n.bbs, "#!/bin/sh\n'" + BuildPath("tools/hslink_local") + "' \"$@\" || exit 99\n" +
                   "printf '" + line + "\\r\\n' >> '" + shared_log_ + "'\n" + "touch '" + barrier +
                   "/" + std::to_string(n.number) + "'\n" + "while [ $(ls '" + barrier +
                   "' | wc -l) -lt " + std::to_string(count) + " ]; do sleep 0.01; done\n" +
                   "exit " + std::to_string(20 + n.number) + "\n"));
  }
  for (Node& n : nodes) ASSERT_NO_FATAL_FAILURE(Start(&n));
  std::vector<std::thread> talkers;
  for (Node& n : nodes) talkers.emplace_back(Talk, &n);
  for (std::thread& t : talkers) t.join();

  for (const Node& n : nodes) {
    EXPECT_EQ(n.code, 20 + n.number)
        << "node " << n.number << " " << n.error << DoorDiagnostics(n.work);
  }
  std::multiset<std::string> entered;
  nlohmann::json listing = Inspect(shared_, kArea);
  for (const auto& e : listing["entries"]) {
    std::string name = e["FileName"];
    name.erase(std::remove(name.begin(), name.end(), ' '), name.end());
    entered.insert(name);
  }
  std::multiset<std::string> uploaded;
  for (int k = 1; k <= count; ++k) {
    for (int f = 1; f <= files_; ++f) uploaded.insert(FileName(k, f));
  }
  EXPECT_EQ(entered, uploaded);
  // Every node's kept line once, and no
  // line of an upload ("H") left.
  std::string log = ReadFile(shared_log_);
  std::multiset<std::string> lines, expected;
  for (size_t at = 0, end; (end = log.find("\r\n", at)) != std::string::npos; at = end + 2) {
    lines.insert(log.substr(at, end - at));
  }
  for (size_t at = 0, end; (end = kept.find("\r\n", at)) != std::string::npos; at = end + 2) {
    expected.insert(kept.substr(at, end - at));
  }
  EXPECT_EQ(lines, expected) << log;
  EXPECT_EQ(Problems(shared_), std::vector<std::string>{});
}

}  // namespace
}  // namespace qx::e2e
