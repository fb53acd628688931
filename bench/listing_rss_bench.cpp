// Large-listing benchmark: the built door's whole upload session (a sample
// BBS made by mkbbs, the three sample uploads) with the general area's
// listing as mkbbs writes it, and again with that listing grown to 256 MiB
// (bytes behind its last entry, which every insert keeps).  Printed: the
// door's peak resident memory (as the kernel kept it to the door's end) in both,
// and their ratio (goal: under 16 MiB with the large listing), and the
// door's CPU time in both.  Usage: listing_rss_bench [MiB].  Needs mkbbs,
// hslink_local and quendrix.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <thread>

#include "door_session.h"

namespace {

using namespace qx::bench;

struct Figures {
  long rss_kib = -1;
  double cpu = -1;
  int64_t listing_bytes = 0;
};

// Grows the listing to `bytes` with a recognisable fill behind its end.
bool GrowListing(const fs::path& listing, int64_t bytes) {
  int fd = ::open(listing.c_str(), O_WRONLY | O_APPEND);
  if (fd < 0) return false;
  std::vector<char> block(1 << 20, 'x');
  int64_t size = static_cast<int64_t>(fs::file_size(listing));
  bool ok = true;
  while (ok && size < bytes) {
    const size_t n = static_cast<size_t>(std::min<int64_t>(bytes - size, block.size()));
    ok = ::write(fd, block.data(), n) == static_cast<ssize_t>(n);
    size += static_cast<int64_t>(n);
  }
  ::close(fd);
  return ok;
}

Figures Session(const fs::path& dir, int64_t listing_bytes) {
  Figures f;
  const fs::path bbs = dir / "bbs", work = dir / "work";
  fs::remove_all(work);
  fs::create_directories(work);
  if (!MakeBbs(bbs)) return f;
  const fs::path listing = bbs / "DATA/GENERAL.Dir";
  if (listing_bytes > 0 && !GrowListing(listing, listing_bytes)) return f;
  f.listing_bytes = static_cast<int64_t>(fs::file_size(listing));
  DoorSession s = StartDoor(bbs, work);
  if (!s.caller) return f;
  const bool ok =
      s.caller->WaitFor("Press any key for upload stats : ") && AnswerDialogue(*s.caller);
  const ProcStats stats = ReadStats(s.pid);
  long rss = -1;
  if (WaitDoor(s, &rss) != 0 || !ok) {
    std::fprintf(stderr, "a session went wrong; it sent:\n%s\n", s.caller->got().c_str());
    return f;
  }
  f.rss_kib = rss;
  f.cpu = stats.cpu_seconds;
  return f;
}

}  // namespace

int main(int argc, char** argv) {
  const int64_t mib = argc > 1 ? std::max(1, std::atoi(argv[1])) : 256;
  const fs::path dir = NewTempDir("qx-listing-bench");
  if (dir.empty()) return 2;
  const Figures plain = Session(dir, 0);
  const Figures large = Session(dir, mib << 20);
  fs::remove_all(dir);
  if (plain.rss_kib < 0 || large.rss_kib < 0) return 1;
  std::printf("a session of %d uploads\n", kSampleUploads);
  std::printf("  listing of %10lld bytes: peak RSS %6.2f MiB, CPU %7.2f ms\n",
              static_cast<long long>(plain.listing_bytes), plain.rss_kib / 1024.0,
              plain.cpu * 1000);
  std::printf("  listing of %10lld bytes: peak RSS %6.2f MiB, CPU %7.2f ms\n",
              static_cast<long long>(large.listing_bytes), large.rss_kib / 1024.0,
              large.cpu * 1000);
  std::printf("  RSS ratio %.2fx (goal: under 16 MiB with the large listing: %s)\n",
              static_cast<double>(large.rss_kib) / plain.rss_kib,
              large.rss_kib < 16 * 1024 ? "yes" : "no");
  return 0;
}
