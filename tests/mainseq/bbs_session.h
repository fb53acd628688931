// A whole run of the program on its own test machine and BBS tree.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "fakes/test_machine.h"
#include "mainseq/run_state.h"
#include "support/bbs_fixture.h"

namespace qx {

// One run on its own test machine, the run state in the arena.
struct BbsSession {
  BbsSession();
  TestMachine tm;
  Machine m;
  BbsSpec setup;
  RunState* rs = nullptr;

  void Write() { WriteBbs(tm.dir.path, setup); }
  // Runs the whole program with these parameters; the exit code.
  int RunProgram(const std::vector<std::string>& args);
  std::string Host(const std::string& rel) const { return tm.dir.Sub(rel); }
  std::string Recv(const std::string& name) const { return tm.dir.Sub("BBS/TEMP/2/" + name); }
  // The transfer program leaves `files` (name, bytes) in the receiving
  // directory, stamped 03/06/1992 09:45p local time, and ends with the code.
  void Transfer(std::vector<std::pair<std::string, std::string>> files, int exit_code);
};

}  // namespace qx
