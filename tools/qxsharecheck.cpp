// qxsharecheck: what a sysop runs on two mounts of one shared directory
// (the same file base as two hosts see it) before putting nodes there.  It
// checks, with probe files of its own that it removes, the guarantees the
// door relies on between nodes:
//
//   same directory      a file made through one is there through the other
//   flock excludes      an exclusive flock taken through one keeps the
//                       other's out, and its release lets the other in
//   rename seen at once a file renamed over a name through one is the file
//                       that name opens through the other, at once (after
//                       the other has looked at the old one)
//   close-to-open       what one wrote and closed, the other reads whole
//   inode numbers alike the same file has the same inode number through both
//
// Each is tried in both directions, --rounds times where a cache could
// hide a fault some of the time.  One line per guarantee says whether it
// holds; exit 0 when all hold, 1 when one does not, 2 for a usage error or a
// directory that cannot be written.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "tool_main.h"

namespace qx {
namespace {

constexpr int kExitHold = 0;
constexpr int kExitFails = 1;
constexpr int kExitUsage = 2;

// One guarantee's verdict: rounds tried, rounds failed, the first fault.
struct Verdict {
  explicit Verdict(const char* n) : name(n) {}
  const char* name;
  int tried = 0;
  int failed = 0;
  std::string fault;
  void Round(bool ok, const std::string& why) {
    ++tried;
    if (ok) return;
    if (failed++ == 0) fault = why;
  }
};

std::string Errno(const char* what) {
  return std::string(what) + ": " + std::strerror(errno);
}

// A file descriptor closed with its scope.
class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  bool ok() const { return fd_ >= 0; }

 private:
  int fd_;
};

// Writes the file whole and closes it, the close checked: a network file
// system may report a failed write only there.
bool WriteAll(const std::string& path, const std::string& bytes) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  size_t at = 0;
  while (at < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + at, bytes.size() - at);
    if (n <= 0) {
      ::close(fd);
      return false;
    }
    at += static_cast<size_t>(n);
  }
  return ::close(fd) == 0;
}

// The whole file, or nothing with `error` set.
bool ReadAll(const std::string& path, std::string* bytes, std::string* error) {
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.ok()) {
    *error = Errno("open");
    return false;
  }
  bytes->clear();
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n < 0) {
      *error = Errno("read");
      return false;
    }
    if (n == 0) return true;
    bytes->append(buf, static_cast<size_t>(n));
  }
}

class ShareCheck {
 public:
  ShareCheck(std::string a, std::string b, int rounds)
      : dir_{std::move(a), std::move(b)}, rounds_(rounds), random_(std::random_device{}()) {}
  ~ShareCheck() {
    for (const std::string& name : made_) ::unlink(Path(0, name).c_str());
  }

  // False when the first directory cannot take a probe file.
  bool Run(std::vector<Verdict>* out) {
    std::string name = NewName();
    if (!WriteAll(Path(0, name), "probe")) {
      std::fprintf(stderr, "qxsharecheck: cannot write in %s: %s\n", dir_[0].c_str(),
                   std::strerror(errno));
      return false;
    }
    Verdict same{"same directory"};
    struct stat st;
    same.Round(::stat(Path(1, name).c_str(), &st) == 0,
               "a file made in " + dir_[0] + " is not in " + dir_[1]);
    out->push_back(same);
    Verdict lock{"flock excludes"}, rename{"rename seen at once"}, close{"close-to-open"},
        inode{"inode numbers alike"};
    if (same.failed == 0) {
      for (int from = 0; from < 2; ++from) {
        Locks(name, from, &lock);
        Inodes(name, from, &inode);
        for (int r = 0; r < rounds_; ++r) {
          Renames(name, from, &rename);
          CloseToOpen(name, from, &close);
        }
      }
    }
    for (Verdict* v : {&lock, &rename, &close, &inode}) out->push_back(*v);
    return true;
  }

 private:
  std::string Path(int side, const std::string& name) const { return dir_[side] + "/" + name; }

  std::string NewName() {
    char name[32];
    std::snprintf(name, sizeof name, ".qx-share-%08x", static_cast<unsigned>(random_()));
    made_.push_back(name);
    return name;
  }

  std::string Content(size_t min_size) {
    std::string s(min_size + random_() % 4096, '\0');
    for (char& c : s) c = static_cast<char>(random_());
    return s;
  }

  void Locks(const std::string& name, int from, Verdict* v) {
    const int to = 1 - from;
    Fd holder(::open(Path(from, name).c_str(), O_RDWR | O_CLOEXEC));
    Fd other(::open(Path(to, name).c_str(), O_RDWR | O_CLOEXEC));
    if (!holder.ok() || !other.ok()) return v->Round(false, Errno("open"));
    if (::flock(holder.get(), LOCK_EX | LOCK_NB) != 0) return v->Round(false, Errno("flock"));
    int kept_out = ::flock(other.get(), LOCK_EX | LOCK_NB);
    v->Round(kept_out != 0 && errno == EWOULDBLOCK,
             kept_out == 0
                 ? "a lock taken through " + dir_[from] + " did not keep " + dir_[to] + " out"
                 : Errno("flock"));
    ::flock(holder.get(), LOCK_UN);
    v->Round(::flock(other.get(), LOCK_EX | LOCK_NB) == 0,
             "a lock let go through " + dir_[from] + " still keeps " + dir_[to] + " out (" +
                 std::strerror(errno) + ")");
  }

  void Inodes(const std::string& name, int from, Verdict* v) {
    struct stat a, b;
    if (::stat(Path(from, name).c_str(), &a) != 0 ||
        ::stat(Path(1 - from, name).c_str(), &b) != 0) {
      return v->Round(false, Errno("stat"));
    }
    v->Round(a.st_ino == b.st_ino, "inode " + std::to_string(a.st_ino) + " through " + dir_[from] +
                                       " is " + std::to_string(b.st_ino) + " through " +
                                       dir_[1 - from]);
  }

  // The other side looks at the name (and so may cache it), then this side
  // renames a new file over it; the other must open the new one at once.
  void Renames(const std::string& name, int from, Verdict* v) {
    const int to = 1 - from;
    std::string seen, error;
    Fd looked(::open(Path(to, name).c_str(), O_RDONLY | O_CLOEXEC));
    struct stat st;
    if (::stat(Path(to, name).c_str(), &st) != 0) return v->Round(false, Errno("stat"));
    const std::string fresh = NewName(), bytes = Content(16);
    if (!WriteAll(Path(from, fresh), bytes)) return v->Round(false, Errno("write"));
    struct stat made;
    if (::stat(Path(from, fresh).c_str(), &made) != 0 ||
        ::rename(Path(from, fresh).c_str(), Path(from, name).c_str()) != 0) {
      return v->Round(false, Errno("rename"));
    }
    made_.pop_back();
    struct stat after;
    bool same_inode = ::stat(Path(to, name).c_str(), &after) == 0 && after.st_ino == made.st_ino;
    bool read = ReadAll(Path(to, name), &seen, &error);
    v->Round(same_inode && read && seen == bytes,
             !read ? error
                   : "after a rename through " + dir_[from] + ", " + dir_[to] +
                         " still showed the file it had looked at");
  }

  // What one side wrote and closed, the other reads whole, at once: a new
  // content, then (after the other has read it, as a node reads a record
  // file) a record rewritten in place, the size unchanged.
  void CloseToOpen(const std::string& name, int from, Verdict* v) {
    const int to = 1 - from;
    std::string bytes = Content(100000), seen, error;
    if (!WriteAll(Path(from, name), bytes)) return v->Round(false, Errno("write"));
    bool read = ReadAll(Path(to, name), &seen, &error);
    v->Round(read && seen == bytes, Misread(read, error, bytes, seen, from, "written"));
    const std::string record = Content(0).substr(0, 204);
    const size_t at = random_() % (bytes.size() - record.size());
    bytes.replace(at, record.size(), record);
    if (!Rewrite(Path(from, name), at, record)) return v->Round(false, Errno("pwrite"));
    read = ReadAll(Path(to, name), &seen, &error);
    v->Round(read && seen == bytes, Misread(read, error, bytes, seen, from, "rewritten in place"));
  }

  // Writes `record` at `at` of the file, which keeps its size; the close checked.
  static bool Rewrite(const std::string& path, size_t at, const std::string& record) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) return false;
    bool put = ::pwrite(fd, record.data(), record.size(), static_cast<off_t>(at)) ==
               static_cast<ssize_t>(record.size());
    return ::close(fd) == 0 && put;
  }

  std::string Misread(bool read, const std::string& error, const std::string& bytes,
                      const std::string& seen, int from, const char* how) const {
    if (!read) return error;
    return std::to_string(bytes.size()) + " bytes " + how + " and closed through " + dir_[from] +
           " read as " + std::to_string(seen.size()) +
           (seen.size() == bytes.size() ? " other bytes" : " bytes") + " through " + dir_[1 - from];
  }

  std::string dir_[2];
  int rounds_;
  std::mt19937 random_;
  std::vector<std::string> made_;
};

int Main(int argc, char** argv) {
  CLI::App app{
      "Checks that two mounts of one directory share it as nodes need.\n"
      "Exit codes: 0 every guarantee holds, 1 one does not, 2 usage error or a directory that "
      "cannot be used.",
      "qxsharecheck"};
  app.set_version_flag("--version", std::string("qxsharecheck ") + kToolVersion);
  std::string a, b;
  int rounds = 20;
  app.add_option("DIR1", a, "the shared directory through one mount")
      ->required()
      ->check(CLI::ExistingDirectory);
  app.add_option("DIR2", b, "the same directory through the other")
      ->required()
      ->check(CLI::ExistingDirectory);
  app.add_option("--rounds", rounds, "tries of each guarantee a cache could hide")
      ->check(CLI::Range(1, 10000));
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    int code = app.exit(e);
    return code == 0 ? kExitHold : kExitUsage;
  }
  std::vector<Verdict> verdicts;
  if (!ShareCheck(a, b, rounds).Run(&verdicts)) return kExitUsage;
  bool all = true;
  std::printf("%s and %s:\n", a.c_str(), b.c_str());
  for (const Verdict& v : verdicts) {
    if (v.tried == 0) {
      std::printf("  %-20s not tried\n", v.name);
      all = false;
    } else if (v.failed == 0) {
      std::printf("  %-20s holds (%d of %d)\n", v.name, v.tried, v.tried);
    } else {
      std::printf("  %-20s FAILS in %d of %d: %s\n", v.name, v.failed, v.tried, v.fault.c_str());
      all = false;
    }
  }
  std::printf("%s\n", all ? "All hold: nodes may share a file base here."
                          : "Not every guarantee holds: do not put nodes on these two.");
  return all ? kExitHold : kExitFails;
}

}  // namespace
}  // namespace qx

int main(int argc, char** argv) {
  return qx::GuardedMain("qxsharecheck", qx::kExitUsage, [&] { return qx::Main(argc, argv); });
}
