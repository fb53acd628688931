// hslink_local: a transfer program for trying the door locally, without a
// caller.  Installed as HSLINK.EXE it takes the same command tail as the
// real one (-U<receive dir> -P<port> [options]) and "receives" the sample
// uploads: every regular file of the directory QUENDRIX_SAMPLE_UPLOADS names
// (default: samples/uploads of the source tree, two levels above this
// program in build/tools/) is copied into the receive directory under a
// unique upper-case 8.3 name, through a private staging directory so that
// no half-copied file is ever seen there, and logged in DSZLOG as received
// (H).  What it says goes to standard error: standard output may be the
// caller's line.  Exit code 0; 1 when the receive directory or the samples
// cannot be had.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "hslink_common.h"

namespace qx {
namespace {

using namespace hslink;  // NOLINT: the tools' shared part

namespace fs = std::filesystem;

std::string SampleDirectory() {
  if (const char* v = std::getenv("QUENDRIX_SAMPLE_UPLOADS"); v != nullptr && *v != '\0') return v;
  std::error_code ec;
  fs::path self = fs::read_symlink("/proc/self/exe", ec);
  return (self.parent_path() / ".." / ".." / "samples" / "uploads").lexically_normal().string();
}

std::vector<fs::path> Samples(const std::string& dir) {
  std::vector<fs::path> files;
  std::error_code ec;
  for (auto& e : fs::directory_iterator(dir, ec)) {
    if (e.is_regular_file() && !e.is_symlink()) files.push_back(e.path());
  }
  std::sort(files.begin(), files.end());
  return files;
}

constexpr const char* kHelp =
    "usage: hslink_local -U<receive dir> -P<port> [options]\n"
    "\n"
    "A transfer program for trying the door without a caller (install it as\n"
    "HSLINK.EXE): \"receives\" every file of QUENDRIX_SAMPLE_UPLOADS into the\n"
    "receive directory and logs each in DSZLOG.\n"
    "\n"
    "Exit codes: 0 when the samples were copied, 1 otherwise.\n";

int Main(int argc, char** argv) {
  if (AnsweredHelpOrVersion(argc, argv, "hslink_local", kHelp)) return 0;
  Options o;
  if (!ParseOptions(argc, argv, &o)) {
    Complain("usage: HSLINK -U<receive dir> -P<port> [options]");
    return 1;
  }
  std::string dir;
  if (!ReceiveDirectory(o.receive, &dir)) return 1;
  std::string source = SampleDirectory();
  std::vector<fs::path> samples = Samples(source);
  if (samples.empty()) {
    Complain("no sample uploads in " + source);
    return 1;
  }
  std::string staging = dir + "/.hslink-XXXXXX";
  if (::mkdtemp(staging.data()) == nullptr) {
    Complain("cannot make a staging directory in " + dir);
    return 1;
  }
  std::set<std::string> taken = TakenNames(dir);
  for (const fs::path& p : samples) {
    int64_t start = MonotonicMs();
    std::string staged = staging + "/" + p.filename().string();
    std::error_code ec;
    fs::copy_file(p, staged, ec);
    uint64_t size = ec ? 0 : fs::file_size(staged, ec);
    std::string name = ec ? "" : MoveIn(staged, p.filename().string(), dir, &taken);
    int64_t ms = std::max<int64_t>(MonotonicMs() - start, 1);
    LogLine(name.empty() ? 'E' : 'H', size, 0, size * 1000 / ms,
            StoredName(o.receive, name.empty() ? Candidate(p.filename().string(), 0) : name));
    std::fprintf(stderr, "%s %s\n", name.empty() ? "Failed:  " : "Received:", p.filename().c_str());
  }
  std::error_code ec;
  fs::remove_all(staging, ec);
  return 0;
}

}  // namespace
}  // namespace qx

int main(int argc, char** argv) {
  return qx::Main(argc, argv);
}
