/*
 * Places the run state in the test machine's arena, runs the whole program on it, and scripts the
 * fake transfer program's files and exit code.
 */
#include "bbs_session.h"

#include <new>
#include <stdexcept>

#include "mainseq/main_sequence.h"

namespace qx {

BbsSession::BbsSession() : m(tm.machine()) {
  void* at = tm.memory.Allocate(sizeof(RunState), alignof(RunState));
  if (at == nullptr) throw std::runtime_error("the arena has no room for the run state");
  rs = new (at) RunState();
}

int BbsSession::RunProgram(const std::vector<std::string>& args) {
  std::vector<ShortString> params(args.begin(), args.end());
  return RunToEnd([&] { RunQuendrix(m, *rs, params); });
}

void BbsSession::Transfer(std::vector<std::pair<std::string, std::string>> files, int exit_code) {
  // The copies of `files` and `exit_code` outlive this call, as the stored lambda runs later;
  // `this` must still be valid then.
  tm.child.behaviour = [this, files, exit_code](const FakeChildRunner::Call&) {
    for (const auto& [name, bytes] : files) {
      WriteFile(Recv(name), bytes);
      StampFile(Recv(name), 1992, 3, 6, 21, 45);
    }
    return exit_code;
  };
}

}  // namespace qx
