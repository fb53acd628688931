// A process's tree read from /proc: the process, its children and theirs,
// and nobody else's.
#include "platform/posix/process/process_tree.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <string>
#include <thread>

namespace qx {
namespace {

// Ended: no longer in /proc, or a zombie waiting for whoever reaps it.
bool Gone(pid_t pid) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(f, line)) return true;
  const size_t close = line.rfind(')');
  return close != std::string::npos && line.compare(close, 3, ") Z") == 0;
}

bool Holds(const std::vector<pid_t>& tree, pid_t pid) {
  return std::find(tree.begin(), tree.end(), pid) != tree.end();
}

TEST(ProcessTreeTest, HoldsChildrenAndGrandchildrenOnly) {
  char dir[] = "/tmp/qx-tree-XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  const std::string odd = std::string(dir) + "/x) (y";
  ASSERT_EQ(symlink("/bin/sleep", odd.c_str()), 0);
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  const pid_t child = fork();
  if (child == 0) {
    // A grandchild whose name has blanks and brackets in it, as a
    // program's may: its parent is read after the last ')'.
    if (fork() == 0) {
      execl(odd.c_str(), odd.c_str(), "30", nullptr);
      _exit(127);
    }
    const char c = 'x';
    if (write(ready[1], &c, 1) != 1) _exit(1);
    pause();
    _exit(0);
  }
  close(ready[1]);
  char c;
  ASSERT_EQ(read(ready[0], &c, 1), 1);
  close(ready[0]);
  std::vector<pid_t> tree;
  for (int i = 0; i < 100 && tree.size() < 2; ++i) {  // the grandchild's exec
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    tree = ProcessTree(child);
  }
  EXPECT_EQ(tree.front(), child);
  EXPECT_EQ(tree.size(), 2u);
  EXPECT_FALSE(Holds(tree, getpid()));
  KillProcessTree(child);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFSIGNALED(status));
  for (int i = 0; i < 200 && !Gone(tree.back()); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(Gone(tree.back()));  // the grandchild went too
  unlink(odd.c_str());
  rmdir(dir);
}

}  // namespace
}  // namespace qx
