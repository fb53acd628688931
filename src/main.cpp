// The program's entry: read the machine's settings, build the host machine,
// run the door, exit with its code.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "bbsdata/records.h"
#include "mainseq/main_sequence.h"
#include "mainseq/run_state.h"
#include "platform/posix/host/host_machine.h"
#include "platform/posix/host/host_settings.h"
#include "util/text_utils.h"

int main(int argc, char** argv) {
  qx::HostEnvironment env;
  qx::Settings settings;
  std::string error;
  if (!qx::LoadSettings(env, qx::BbsLayoutNames(), &settings, &error)) {
    std::fprintf(stderr, "quendrix: %s\n", error.c_str());
    return 1;
  }
  // PORT and BAUD read as the program itself reads them; with fewer than
  // four parameters it only shows its usage text.
  long baud = argc > 4 ? qx::StrToInt(qx::ShortString(argv[4])) : 0;
  long port = argc > 3 ? qx::StrToInt(qx::ShortString(argv[3])) : 1;
  qx::CallerLine line;
  if (!qx::CallerLine::Open(settings, port, baud, &line, &error)) {
    std::fprintf(stderr, "quendrix: %s\n", error.c_str());
    return 1;
  }
  qx::HostMachine host(settings, std::move(line));
  qx::Machine m = host.machine();
  qx::RunState* rs = qx::CreateRunState(m.memory);
  rs->LayoutSetting = qx::BbsLayoutNamed(settings.layout);  // null: auto
  std::vector<qx::ShortString> params;
  for (int i = 1; i < argc; ++i) params.emplace_back(argv[i]);
  return host.Run([&] { qx::RunQuendrix(m, *rs, params); });
}
