// A child's whole process tree, read from /proc: the child and every
// process descended from it (a transfer program that is a shell script has
// its own children).  Used to end a child that did not end when asked.
#pragma once

#include <sys/types.h>

#include <vector>

namespace qx {

// `root` and its descendants, root first.
std::vector<pid_t> ProcessTree(pid_t root);
// SIGKILL to every process of the tree (taken before any of them dies, so
// that none is missed when its parent goes first).
void KillProcessTree(pid_t root);

}  // namespace qx
