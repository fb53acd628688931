// The program's entry: read the machine's settings, build the host machine,
// run the door, exit with its code.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "mainseq/main_sequence.h"
#include "mainseq/run_state.h"
#include "platform/posix/host/host_machine.h"

int main(int argc, char** argv) {
  qx::HostEnvironment env;
  qx::Settings settings;
  std::string error;
  if (!qx::LoadSettings(env, &settings, &error)) {
    std::fprintf(stderr, "quendrix: %s\n", error.c_str());
    return 1;
  }
  long baud = argc > 4 ? std::strtol(argv[4], nullptr, 10) : 0;
  long port = argc > 3 ? std::strtol(argv[3], nullptr, 10) : 1;
  qx::HostMachine host(settings, baud, port);
  qx::Machine m = host.machine();
  qx::RunState* rs = qx::CreateRunState(m.memory);
  if (rs != nullptr) rs->LayoutSetting = settings.layout;
  std::vector<qx::ShortString> params;
  for (int i = 1; i < argc; ++i) params.emplace_back(argv[i]);
  return host.Run([&] { qx::RunQuendrix(m, *rs, params); });
}
