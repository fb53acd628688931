// Reading a process tree from /proc; see process_tree.h.
#include "platform/posix/process/process_tree.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>

namespace qx {
namespace {

// Parent of `pid` from /proc/<pid>/stat ("pid (comm) state ppid ..."), or -1.
// Read with plain calls: a stream would bring the whole of the C++
// library's streams and locales into the door's image for this one line.
pid_t ParentOf(pid_t pid) {
  const std::string path = "/proc/" + std::to_string(pid) + "/stat";
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return -1;
  char buf[512];
  const ssize_t n = ::read(fd, buf, sizeof buf - 1);
  ::close(fd);
  if (n <= 0) return -1;
  const std::string line(buf, static_cast<size_t>(n));
  size_t close = line.rfind(')');
  if (close == std::string::npos || close + 4 > line.size()) return -1;
  return static_cast<pid_t>(std::strtol(line.c_str() + close + 4, nullptr, 10));
}

std::multimap<pid_t, pid_t> ChildrenByParent() {
  std::multimap<pid_t, pid_t> children;
  DIR* d = opendir("/proc");
  if (d == nullptr) return children;
  while (struct dirent* e = readdir(d)) {
    char* end = nullptr;
    long pid = std::strtol(e->d_name, &end, 10);
    // Only names that are a number to their last character are processes; others, such as "self",
    // are skipped.
    if (end == e->d_name || *end != '\0') continue;
    pid_t parent = ParentOf(static_cast<pid_t>(pid));
    // A process that ended since readdir saw it gives -1 and is left out.
    if (parent > 0) children.emplace(parent, static_cast<pid_t>(pid));
  }
  closedir(d);
  return children;
}

}  // namespace

std::vector<pid_t> ProcessTree(pid_t root) {
  std::multimap<pid_t, pid_t> children = ChildrenByParent();
  std::vector<pid_t> tree{root};
  // The list is its own work queue, so descendants follow level by level; push_back may move the
  // storage, hence an index.
  for (size_t i = 0; i < tree.size(); ++i) {
    auto [from, to] = children.equal_range(tree[i]);
    for (auto it = from; it != to; ++it) tree.push_back(it->second);
  }
  return tree;
}

void KillProcessTree(pid_t root) {
  for (pid_t pid : ProcessTree(root)) kill(pid, SIGKILL);
}

}  // namespace qx
